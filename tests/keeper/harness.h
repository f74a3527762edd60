// Drives the real vostra binary: processes on pseudo-terminals, plain runs
// with captured output, raw socket clients, all with deadlines.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostra {
class OutputQueue;
}

namespace vostra::test {

using Millis = std::chrono::milliseconds;
// Every wait for an event gives up after this: a safety net against a hang,
// never a time a passing test relies on, however busy the machine.
inline constexpr Millis kWait{60000};

// Polls `condition` every few milliseconds until it holds or time runs out.
bool waitFor(const std::function<bool()>& condition, Millis limit = kWait);

// A private directory under /tmp, removed with everything in it; sessions
// whose sockets lie inside are ended first.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Pids of processes whose title is "vostra: session <path>".
std::vector<pid_t> daemonPids(const std::string& socket_path);
std::optional<pid_t> daemonPid(const std::string& socket_path, Millis limit = kWait);
// SIGTERM to every daemon of the path, then waits until they are gone.
void endSessions(const std::string& socket_path);
bool processGone(pid_t pid);
std::string processCmdline(pid_t pid);
std::string readProcFile(const std::string& path);
int openDescriptorCount(pid_t pid);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;  // extra NAME=VALUE entries
  std::string stdin_file = "/dev/null";
  std::string cwd;
  int umask = -1;  // left as it is when negative
  // A larger stack limit lets the kernel take longer argument lists.
  std::size_t stack_limit = 0;
  // PtyProcess: standard output goes here instead of the pseudo-terminal.
  int stdout_fd = -1;
  // PtyProcess: signals blocked in the program, as a parent may leave them.
  std::vector<int> blocked_signals;
  // How long runVostra waits for the program to end before killing it.
  Millis limit = kWait;
};

// Runs vostra (argv[0] is the binary) to its end, with a deadline.
RunResult runVostra(const std::vector<std::string>& args, const RunOptions& options = {});

// vostra on a fresh pseudo-terminal, like a user in a terminal window.
class PtyProcess {
 public:
  PtyProcess(const std::vector<std::string>& args, std::uint16_t cols = 80, std::uint16_t rows = 24,
             const RunOptions& options = {});
  ~PtyProcess();

  pid_t pid() const { return pid_; }
  // Everything read so far.
  const std::string& output() const { return output_; }
  // Reads until the output holds `text` (after `from`), or time runs out.
  bool waitForOutput(const std::string& text, Millis limit = kWait, std::size_t from = 0);
  void readAvailable(Millis limit = Millis(0));
  void write(const std::string& bytes);
  // Writes until all bytes are taken or the terminal takes nothing for
  // `quiet` (reading the output meanwhile); returns how many were taken.
  std::size_t writeUntilStalled(const std::string& bytes, Millis quiet);
  void resize(std::uint16_t cols, std::uint16_t rows);
  void signal(int signal_number);
  // Closes the user's side of the terminal (the client then reads an error).
  void closeTerminal();
  // The terminal's attributes as the client left them.
  bool terminalAttributes(struct termios& out) const;
  // The exit status (or 128 + signal) once everything the process wrote has
  // been read; nullopt when it did not end in time.
  std::optional<int> waitExit(Millis limit = kWait);

 private:
  void readToEnd(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// A raw connection to a session socket.
class RawClient {
 public:
  explicit RawClient(const std::string& socket_path);
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void sendBytes(const std::string& bytes);
  void sendFrame(std::uint8_t type, const std::string& payload);
  void sendWindowSize(std::uint16_t cols, std::uint16_t rows);
  // The next frame (type, payload); nullopt on end of file or time out.
  std::optional<std::pair<std::uint8_t, std::string>> readFrame(Millis limit = kWait);
  // Reads data frames until their payloads contain `text`.
  bool waitForData(const std::string& text, Millis limit = kWait);
  // Same for floods: keeps only a short tail of the data; counts the bytes.
  bool drainUntil(const std::string& text, std::size_t& total, Millis limit = kWait);
  // Until the first reply: concatenated data and the reply payload.
  std::optional<std::pair<std::string, std::string>> readUntilReply(Millis limit = kWait);
  // True when the daemon closed the connection (reads reach end of file).
  bool waitClosed(Millis limit = kWait);
  void close();
  const std::string& data() const { return data_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::string data_;
};

// Sessions here start their commands with `read x`, so that everything they
// print comes as live output after the first client's repaint. Waits until
// the client is attached, then sends that line.
bool startCommand(PtyProcess& client);

// A unix stream socket bound at `path` (not listening yet), or -1.
int bindUnixSocket(const std::string& path);

std::string frame(std::uint8_t type, const std::string& payload);
// Everything a daemon-side client queue holds, as one string.
std::string queuedBytes(const OutputQueue& queue);
std::string commandPayload(const std::vector<std::string>& words);

}  // namespace vostra::test
