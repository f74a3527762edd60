// murkel-test-relay [PORT]: a relay server of the engine stand-in on
// 127.0.0.1. Prints "port N" once it listens and serves until its standard
// input ends or SIGINT or SIGTERM arrives. For tests, the environment
// variable MURKEL_RELAY_HANDSHAKE_TIMEOUT sets the handshake timeout in
// milliseconds (above 0, at most a day; anything else is ignored).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "peerlink/overlay/relayserver.h"

namespace {

// A decimal number from `min` to `max`, nothing else.
std::optional<long long> parseNumber(std::string_view text, long long min, long long max) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<long long> port = argc == 2 ? parseNumber(argv[1], 0, 65535) : 0;
  if (argc > 2 || !port) {
    std::fputs("usage: murkel-test-relay [port]\n", stderr);
    return 2;
  }
  const char* timeoutText = std::getenv("MURKEL_RELAY_HANDSHAKE_TIMEOUT");
  const std::optional<long long> timeoutMs =
      timeoutText != nullptr ? parseNumber(timeoutText, 1, 24LL * 3600 * 1000) : std::nullopt;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const char* verbose = std::getenv("MURKEL_EXPOSE_VERBOSE");
  murkel::Logf logf = verbose != nullptr && verbose[0] == '1' ? murkel::Logf::to(murkel::generalLogger())
                                                               : murkel::Logf::discard();
  murkel::overlay::RelayServer relay(
      logf, timeoutMs ? std::chrono::milliseconds(*timeoutMs) : murkel::overlay::defaultHandshakeTimeout);
  if (murkel::Error err = relay.start(static_cast<std::uint16_t>(*port))) {
    std::fprintf(stderr, "murkel-test-relay: %s\n", err.text().c_str());
    return 1;
  }
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  // Printed once every thread of the idle relay runs.
  std::printf("port %u\n", relay.port());
  std::fflush(stdout);
  int number = 0;
  sigwait(&stop, &number);
  relay.close();
  std::_Exit(0);
}
