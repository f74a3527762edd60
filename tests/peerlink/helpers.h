// Shared test helpers: running programs and the relay-map test server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "peerlink/overlay/keys.h"
#include "peerlink/support/conn.h"

namespace murkel::testing {

// Every wait for an event gives up after this: a safety net against a hang,
// never a time a passing test relies on, however busy the machine.
inline constexpr std::chrono::seconds kWait{60};

// The key whose bytes count up from `first`.
overlay::Key32 countingKey(std::uint8_t first);

// Everything the connection delivers up to its end of file.
std::string readToEnd(Conn& conn);

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv to its end with the given standard input; extra environment
// entries are "NAME=value".
Outcome run(const std::vector<std::string>& argv, const std::string& input = "",
            const std::vector<std::string>& environment = {});

// A child process with pipes to its standard streams.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // One line of standard output without its newline; empty on timeout or end.
  std::string readLine(std::chrono::milliseconds timeout);
  // Everything written to standard error so far (keeps reading it).
  std::string stderrText();
  void writeStdin(const std::string& text);
  // What is left on standard output, once the child has ended.
  std::string stdoutRest();
  void closeStdin();
  void signal(int number);
  // Exit status (128 + signal when killed), or -1 when it does not end in time.
  int wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void pumpStderr();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_, errBuffer_;
  int status_ = -1;
};

// The relay-map server of the tests (a Python script) on 127.0.0.1.
class MapServer {
 public:
  // mode: "ok", "500" or "big"; map is the JSON document it serves.
  explicit MapServer(const std::string& map, const std::string& mode = "ok");
  ~MapServer();
  std::string url() const;
  void setMode(const std::string& mode);
  // One entry per request: its headers, one "Name: value" per line.
  std::vector<std::string> requests();

 private:
  std::string dir_;
  Child* child_ = nullptr;
  int port_ = 0;
};

// Threads and open descriptors of a running process (from /proc, where
// there is one).
int threadsOf(pid_t pid);
int descriptorsOf(pid_t pid);

std::string tempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// Runs a Python snippet with Debian's interpreter; the snippet reads
// argv[1..] and prints its answer.
std::string python(const std::string& code, const std::vector<std::string>& args);

}  // namespace murkel::testing
