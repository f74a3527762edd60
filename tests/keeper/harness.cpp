/*
 * Drives the vostra binary from tests in two ways: as a plain child with its output piped
 * (runVostra), or under a pseudo-terminal (PtyProcess). RawClient talks to a session socket in raw
 * frames: a type byte, a 32-bit little-endian length, then the payload. Session daemons are found
 * through /proc by their process title "vostra: session <socket>", and they are ended with
 * SIGTERM, then SIGKILL if they hang. Every wait is bounded by a deadline, and it either polls
 * descriptors or rechecks every 2 ms. TempDir makes a directory under /tmp; on destruction it ends
 * the sessions inside it and then deletes the tree.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "keeper/output_queue.h"
#include "platform/pty.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vostra::test {

namespace {

using Clock = std::chrono::steady_clock;

// The result serves as a poll timeout. A deadline already past gives 0, so poll only checks what
// is ready.
int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The pointers point into the given strings, with a closing null as execve needs. The strings must
// outlive the result and stay unmodified.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// An entry is dropped when its name up to and including '=' matches an extra entry; then the
// extras are appended. With the extra "TERM=dumb", the inherited "TERM=xterm" is replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) {
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& x : extra) env.push_back(x);
  return env;
}

// A normal exit yields its code, and death by a signal yields 128 plus the signal number: SIGKILL
// (9) gives 137. Any other state gives nullopt.
std::optional<int> decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return std::nullopt;
}

// Polls waitpid without blocking every 2 ms. It gives nullopt on a waitpid error or at the
// deadline, and it never kills the child.
std::optional<int> waitChild(pid_t pid, Millis limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) return decodeStatus(raw);
    if (done < 0) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(2));
  }
}

// The path is truncated to fit sun_path. The zeroed address keeps the last byte as the terminating
// NUL.
struct sockaddr_un unixAddress(const std::string& path) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// By the name in its folder, as the walk stands in it: a tree may be deeper
// than a whole path can name.
int removeEntry(const char* path, const struct stat*, int, struct FTW* walk) { return ::remove(path + walk->base); }

// Waits for a process sent SIGTERM to go; one that hangs is killed.
void endProcess(pid_t pid) {
  // Waits for the default limit of waitFor, then once more after SIGKILL.
  if (waitFor([&] { return processGone(pid); })) return;
  kill(pid, SIGKILL);
  waitFor([&] { return processGone(pid); });
}

}  // namespace

// The condition is tested before the deadline, so it runs at least once even with a zero limit. It
// also still counts if it turns true on the last pass.
bool waitFor(const std::function<bool()>& condition, Millis limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(2));
  }
}

// If mkdtemp fails, the path falls back to /tmp, which the destructor then never deletes.
TempDir::TempDir() {
  char pattern[] = "/tmp/vk.XXXXXX";
  char* made = mkdtemp(pattern);
  path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
  // End every session that lives in this directory.
  DIR* proc = opendir("/proc");
  std::vector<pid_t> pids;
  if (proc != nullptr) {
    while (struct dirent* entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::string line = processCmdline(pid);
      // The prefix ends with '/', so only sessions whose socket lies inside this directory match,
      // not ones in a sibling whose name merely starts the same way.
      if (line.rfind("vostra: session " + path_ + "/", 0) == 0) pids.push_back(pid);
    }
    closedir(proc);
  }
  // Every match gets SIGTERM before any is waited for, so they shut down side by side.
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) endProcess(pid);
  // FTW_DEPTH removes contents before their folder, and FTW_PHYS keeps symbolic links from being
  // followed. FTW_CHDIR makes the base names in removeEntry resolve. At most 16 descriptors are
  // held open during the walk.
  if (path_ != "/tmp") nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_CHDIR);
}

// Reads a /proc file; empty when the process has gone meanwhile.
std::string readProcFile(const std::string& path) {
  // Reads until end of file or the first error, keeping whatever arrived before it.
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

std::string processCmdline(pid_t pid) {
  std::string text = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool processGone(pid_t pid) {
  std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The state letter sits two bytes after the last ')', and rfind is used because the command name
  // may itself contain ')'. A missing or truncated file, or the state Z (zombie) or X (dead),
  // counts as gone.
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// Counts the open descriptors by their entries, skipping "." and "..". It returns -1 if the
// directory cannot be opened.
int openDescriptorCount(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count;
}

std::vector<pid_t> daemonPids(const std::string& socket_path) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  std::string title = "vostra: session " + socket_path;
  while (struct dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // Needs an exact title, unlike the prefix match in TempDir, and skips zombies.
    if (pid > 0 && !processGone(pid) && processCmdline(pid) == title) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

std::optional<pid_t> daemonPid(const std::string& socket_path, Millis limit) {
  std::optional<pid_t> found;
  waitFor(
      [&] {
        auto pids = daemonPids(socket_path);
        // Succeeds only when exactly one live daemon exists; none or several keep it waiting until
        // the limit.
        if (pids.size() == 1) found = pids[0];
        return found.has_value();
      },
      limit);
  return found;
}

void endSessions(const std::string& socket_path) {
  // Each daemon is terminated and waited for in turn.
  for (pid_t pid : daemonPids(socket_path)) {
    kill(pid, SIGTERM);
    endProcess(pid);
  }
}

RunResult runVostra(const std::vector<std::string>& args, const RunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  RunResult result;
  // Close-on-exec, so that runs started from several threads at once do not
  // hold each other's pipes open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  std::vector<std::string> argv{VOSTRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith(options.env);
  pid_t pid = fork();
  if (pid == 0) {
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.stack_limit != 0) {
      struct rlimit limit {options.stack_limit, options.stack_limit};
      setrlimit(RLIMIT_STACK, &limit);
    }
    // If stdin_file cannot be opened, in is -1 and dup2 fails, so the child keeps the inherited
    // standard input.
    int in = open(options.stdin_file.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    // Exit codes 99 (chdir failed) and 98 (execve failed) come from the harness itself, not from
    // the binary.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(99);
    auto a = cStrings(argv);
    auto e = cStrings(env);
    execve(a[0], a.data(), e.data());
    _exit(98);
  }
  // The parent closes its write ends so that its reads see end of file once the child and anything
  // it leaves running close theirs.
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = Clock::now() + options.limit;
  bool outOpen = true, errOpen = true;
  char chunk[65536];
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    // poll ignores negative descriptors, so a stream that has ended is no longer watched. The loop
    // stops when both have ended or the deadline passes.
    struct pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, millisLeft(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, chunk, sizeof(chunk));
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // The child gets at least 100 ms to be reaped even if the deadline has passed. After that it is
  // killed and waited for up to kWait, and the status stays -1 if it is never reaped.
  std::optional<int> status = waitChild(pid, Millis(std::max(millisLeft(deadline), 100)));
  if (!status) {
    kill(pid, SIGKILL);
    status = waitChild(pid, kWait);
  }
  result.status = status.value_or(-1);
  return result;
}

PtyProcess::PtyProcess(const std::vector<std::string>& args, std::uint16_t cols, std::uint16_t rows,
                       const RunOptions& options) {
  std::vector<std::string> argv{VOSTRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith(options.env);
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  pid_ = platformForkPty(&master_, &ws);
  if (pid_ == 0) {
    // Only standard output is redirected; standard input and error stay on the terminal.
    if (options.stdout_fd >= 0) dup2(options.stdout_fd, STDOUT_FILENO);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : options.blocked_signals) sigaddset(&blocked, number);
    // A blocked signal mask survives execve, so the binary starts with these signals blocked.
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(99);
    auto a = cStrings(argv);
    auto e = cStrings(env);
    execve(a[0], a.data(), e.data());
    _exit(98);
  }
  // A non-blocking master makes reads and writes return EAGAIN instead of hanging; every wait
  // below relies on poll for blocking.
  if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  // The child is killed only if waitExit never reaped it.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitChild(pid_, kWait);
  }
  if (master_ >= 0) ::close(master_);
}

// Appends whatever arrives until poll finds nothing in the time left, a read ends or fails, or the
// deadline passes. A limit of 0 drains only what is ready now.
void PtyProcess::readAvailable(Millis limit) {
  auto deadline = Clock::now() + limit;
  char chunk[65536];
  for (;;) {
    struct pollfd fd = {master_, POLLIN, 0};
    int ready = poll(&fd, 1, millisLeft(deadline));
    if (ready <= 0) return;
    ssize_t got = read(master_, chunk, sizeof(chunk));
    if (got <= 0) return;
    output_.append(chunk, static_cast<std::size_t>(got));
    if (Clock::now() >= deadline) return;
  }
}

// Reads until the terminal reports that no process holds its other side:
// what a process wrote just before it ended may reach us only after it has
// been reaped.
void PtyProcess::readToEnd(std::chrono::steady_clock::time_point deadline) {
  char chunk[65536];
  while (master_ >= 0) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, millisLeft(deadline)) <= 0) return;
    ssize_t got = read(master_, chunk, sizeof(chunk));
    if (got > 0) {
      output_.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return;
    }
  }
}

bool PtyProcess::waitForOutput(const std::string& text, Millis limit, std::size_t from) {
  auto deadline = Clock::now() + limit;
  char chunk[65536];
  for (;;) {
    if (output_.find(text, from) != std::string::npos) return true;
    // Only new output can hold it now: searching all of a flood again
    // after every read would make the wait quadratic.
    from = std::max(from, output_.size() - std::min(output_.size(), text.size()));
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, millisLeft(deadline)) <= 0) return false;
    ssize_t got = read(master_, chunk, sizeof(chunk));
    // EAGAIN after poll reported readiness is retried. End of file or another error ends the wait
    // with false.
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return false;
    output_.append(chunk, static_cast<std::size_t>(got));
  }
}

void PtyProcess::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EAGAIN) {
      // Draining output while the terminal is full keeps a child that echoes back from blocking
      // both sides. Any other write error ends the write silently.
      readAvailable(Millis(1));
      continue;
    }
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

std::size_t PtyProcess::writeUntilStalled(const std::string& bytes, Millis quiet) {
  std::size_t done = 0;
  auto lastProgress = Clock::now();
  // Stops once quiet passes with no byte written, and returns how many bytes went in. The output
  // is drained each pass.
  while (done < bytes.size() && Clock::now() - lastProgress < quiet) {
    ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      lastProgress = Clock::now();
    } else if (put < 0 && errno != EAGAIN) {
      break;
    }
    readAvailable(Millis(1));
  }
  return done;
}

void PtyProcess::resize(std::uint16_t cols, std::uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ioctl(master_, TIOCSWINSZ, &ws);
  // The size is set on the terminal, and SIGWINCH is also sent straight to the child.
  kill(pid_, SIGWINCH);
}

void PtyProcess::signal(int signal_number) { kill(pid_, signal_number); }

void PtyProcess::closeTerminal() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PtyProcess::terminalAttributes(struct termios& out) const { return tcgetattr(master_, &out) == 0; }

std::optional<int> PtyProcess::waitExit(Millis limit) {
  // The status is cached, so later calls return it at once. Each pass drains output so that the
  // child is not blocked writing. After reaping, output is read to the end within the same
  // deadline.
  if (status_) return status_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    readAvailable(Millis(0));
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = decodeStatus(raw);
      readToEnd(deadline);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Millis(2));
  }
}

RawClient::RawClient(const std::string& socket_path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = unixAddress(socket_path);
  // On failure fd_ is -1: sends then fail and stop, and readFrame returns nullopt.
  if (connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::sendBytes(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. The loop gives up
    // silently at the first failure.
    ssize_t put = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

void RawClient::sendFrame(std::uint8_t type, const std::string& payload) { sendBytes(frame(type, payload)); }

void RawClient::sendWindowSize(std::uint16_t cols, std::uint16_t rows) {
  // The payload holds rows then columns, each as 16 bits little-endian, then four zero bytes.
  // 80×24 gives 18 00 50 00 00 00 00 00, sent as frame type 2.
  std::string payload{static_cast<char>(rows & 0xff), static_cast<char>(rows >> 8),
                      static_cast<char>(cols & 0xff), static_cast<char>(cols >> 8), 0, 0, 0, 0};
  sendFrame(2, payload);
}

std::optional<std::pair<std::uint8_t, std::string>> RawClient::readFrame(Millis limit) {
  auto deadline = Clock::now() + limit;
  char chunk[65536];
  for (;;) {
    // A frame is the type byte plus a 4-byte little-endian length, as in 01 03 00 00 00 "abc". A
    // partial frame stays in buffer_ for the next call. The result is nullopt on timeout, on
    // close, or when not connected.
    if (buffer_.size() >= 5) {
      std::uint32_t length = static_cast<std::uint8_t>(buffer_[1]) | static_cast<std::uint8_t>(buffer_[2]) << 8 |
                             static_cast<std::uint8_t>(buffer_[3]) << 16 |
                             static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer_[4])) << 24;
      if (buffer_.size() >= 5 + length) {
        std::pair<std::uint8_t, std::string> out{static_cast<std::uint8_t>(buffer_[0]), buffer_.substr(5, length)};
        buffer_.erase(0, 5 + length);
        // Payloads of type 1 also collect in data_, which waitForData searches.
        if (out.first == 1) data_ += out.second;
        return out;
      }
    }
    struct pollfd fd = {fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&fd, 1, millisLeft(deadline)) <= 0) return std::nullopt;
    ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool RawClient::waitForData(const std::string& text, Millis limit) {
  auto deadline = Clock::now() + limit;
  std::size_t from = 0;
  while (data_.find(text, from) == std::string::npos) {
    // Only the last text.size() bytes of old data are searched again, so a match split across
    // frames is still found.
    from = data_.size() - std::min(data_.size(), text.size());
    if (!readFrame(Millis(millisLeft(deadline)))) return false;
  }
  return true;
}

bool RawClient::drainUntil(const std::string& text, std::size_t& total, Millis limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    std::size_t before = data_.size();
    if (!readFrame(Millis(millisLeft(deadline)))) return false;
    total += data_.size() - before;
    if (data_.find(text) != std::string::npos) return true;
    // Once data_ grows past the bound, it is cut to its last text.size() bytes. Memory stays
    // bounded during a flood, and a split match is still found. total still counts every byte.
    if (data_.size() > 4 * text.size() + 65536) data_.erase(0, data_.size() - text.size());
  }
}

std::optional<std::pair<std::string, std::string>> RawClient::readUntilReply(Millis limit) {
  auto deadline = Clock::now() + limit;
  std::string data;
  for (;;) {
    // Gathers type-1 data until a type-6 frame, then returns that data with the frame's payload.
    // Frames of other types are skipped.
    auto next = readFrame(Millis(millisLeft(deadline)));
    if (!next) return std::nullopt;
    if (next->first == 1) data += next->second;
    if (next->first == 6) return std::make_pair(data, next->second);
  }
}

bool RawClient::waitClosed(Millis limit) {
  auto deadline = Clock::now() + limit;
  char chunk[65536];
  for (;;) {
    struct pollfd fd = {fd_, POLLIN, 0};
    if (poll(&fd, 1, millisLeft(deadline)) <= 0) return false;
    ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
    // An orderly end of file or a reset counts as closed; any data received meanwhile is
    // discarded.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0) return false;
  }
}

bool startCommand(PtyProcess& client) {
  // The client clears the screen once in raw mode, right before it sends its
  // attach frame; the line typed after it follows that frame.
  if (!client.waitForOutput("\x1b[H\x1b[J")) return false;
  // Sends a carriage return once the screen clear shows the attach frame is out.
  client.write("\r");
  return true;
}

int bindUnixSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = unixAddress(path);
  // Returns -1 if socket or bind fails. The socket is bound but not listening.
  if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

std::string frame(std::uint8_t type, const std::string& payload) {
  std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  // Builds the same layout that readFrame parses.
  std::string out{static_cast<char>(type), static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                  static_cast<char>((length >> 16) & 0xff), static_cast<char>(length >> 24)};
  return out + payload;
}

std::string queuedBytes(const OutputQueue& queue) {
  std::string out;
  // Appends the queue's pieces in the order forEachPiece gives them.
  queue.forEachPiece([&](std::span<const std::uint8_t> piece) { out.append(piece.begin(), piece.end()); });
  return out;
}

std::string commandPayload(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += w;
    // Every word, the last included, is followed by a NUL: {"a","bc"} gives "a\0bc\0".
    out.push_back('\0');
  }
  return out;
}

}  // namespace vostra::test
