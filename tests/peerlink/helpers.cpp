/*
 * Helpers for the peer-link tests: spawning programs with piped standard streams, counting a
 * process's threads and descriptors through /proc, temporary files, and a Python relay-map server.
 * Child owns the process and the parent's ends of its three pipes. readLine and wait drain stderr
 * as they go, so a chatty child does not block on a full pipe. run feeds input, closes stdin and
 * waits. MapServer talks to its script only through files in its own temporary directory: the
 * script reads map.json and mode, writes requests, and announces its port on its first stdout
 * line.
 */
#include "helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace murkel::testing {

namespace {

// A child that ends early must not take the test binary down with it.
const bool ignoreBrokenPipes = [] {
  ::signal(SIGPIPE, SIG_IGN);
  // Running this in a static initializer sets the ignore before any test starts, so writing to a
  // child's closed stdin fails with EPIPE instead of raising a signal.
  return true;
}();

// The pointers alias the strings' buffers, so the strings must outlive the result; the trailing
// null ends the array as posix_spawn requires.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// False covers poll timeout, end of file and read errors alike; callers loop while it returns true
// to drain what is ready.
bool readSome(int fd, std::string& into, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Bytes count up from first and wrap past 255, so first 250 gives 250 to 255, then 0, 1 and so on.
overlay::Key32 countingKey(std::uint8_t first) {
  overlay::Key32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::string readToEnd(Conn& conn) {
  std::string out;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = conn.Read(buffer);
    if (!n) {
      EXPECT_TRUE(n.error().is(ErrorKind::EndOfFile)) << n.error().text();
      return out;
    }
    out.append(reinterpret_cast<char*>(buffer), *n);
  }
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  for (int* ends : {in, out, err}) {
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    // Close-on-exec keeps every pipe end out of the child except the dup2 copies on 0, 1 and 2.
    for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : environment) {
      // An inherited variable is dropped when an extra one has the same name up to and including
      // '='; the extras are appended afterwards. For example, an inherited PATH=/bin is replaced
      // by an extra PATH=/x.
      if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  auto argvC = cStrings(args);
  auto envC = cStrings(env);
  if (posix_spawn(&pid_, argvC[0], &actions, &attributes, argvC.data(), envC.data()) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are already closed here, so out_ and err_ reach end of file once no process
  // holds their write ends.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  // A child that was never reaped is killed and reaped here.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(kWait);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Returns "" on timeout, or when stdout has hung up with nothing left, so a final line without a
// newline is never returned. Reads go in slices of at most 100 ms, with stderr drained between
// them.
std::string Child::readLine(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t newline = outBuffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = outBuffer_.substr(0, newline);
      outBuffer_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pumpStderr();
    if (!readSome(out_, outBuffer_, static_cast<int>(std::min<long>(left.count(), 100)))) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) return "";
    }
  }
}

void Child::pumpStderr() {
  while (readSome(err_, errBuffer_, 0)) {
  }
}

std::string Child::stderrText() {
  pumpStderr();
  return errBuffer_;
}

void Child::writeStdin(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
    // Stops silently on a write error; with SIGPIPE ignored, a child that closed its stdin yields
    // an error here rather than a signal.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string Child::stdoutRest() {
  while (readSome(out_, outBuffer_, 0)) {
  }
  return std::exchange(outBuffer_, "");
}

void Child::closeStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::signal(int number) { ::kill(pid_, number); }

int Child::wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A signal death maps to 128 plus the signal, so SIGKILL gives 137. The status is cached and
      // returned at once on later calls, while -1 means the child was still running at the
      // timeout.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      pumpStderr();
      return status_;
    }
    pumpStderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

Outcome run(const std::vector<std::string>& argv, const std::string& input,
            const std::vector<std::string>& environment) {
  Child child(argv, environment);
  // Closing stdin after writing the whole input lets the child see its input end.
  child.writeStdin(input);
  child.closeStdin();
  Outcome outcome;
  outcome.status = child.wait(kWait);
  outcome.out = child.stdoutRest();
  outcome.err = child.stderrText();
  return outcome;
}

int threadsOf(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // atoi skips the whitespace after the label. -1 means the label, or the file itself, was
    // missing.
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

int descriptorsOf(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

std::string tempDir() {
  char pattern[] = "/tmp/peerlink-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp");
  return dir;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

MapServer::MapServer(const std::string& map, const std::string& mode) : dir_(tempDir()) {
  writeFile(dir_ + "/map.json", map);
  writeFile(dir_ + "/mode", mode);
  child_ = new Child({"/usr/bin/python3", std::string(MURKEL_TEST_DIR) + "/derpmap_server.py", dir_});
  const std::string line = child_->readLine(kWait);
  // Anything other than "port N" on the first line means the script did not start, and its stderr
  // goes into the exception.
  if (line.rfind("port ", 0) != 0) throw std::runtime_error("relay-map server did not start: " + child_->stderrText());
  port_ = std::atoi(line.c_str() + 5);
}

MapServer::~MapServer() {
  delete child_;
  std::filesystem::remove_all(dir_);
}

std::string MapServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/derpmap.json"; }

// The tests rely on the script reading this file per request, so a new mode applies without a
// restart.
void MapServer::setMode(const std::string& mode) { writeFile(dir_ + "/mode", mode); }

// A requests file that does not exist yet reads as empty and gives no entries.
std::vector<std::string> MapServer::requests() {
  std::vector<std::string> out;
  std::istringstream lines(readFile(dir_ + "/requests"));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// args become sys.argv[1:]; a non-zero exit throws with the script's stderr.
std::string python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome = run(argv);
  if (outcome.status != 0) throw std::runtime_error("python failed: " + outcome.err);
  return outcome.out;
}

}  // namespace murkel::testing
