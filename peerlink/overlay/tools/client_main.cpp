// murkel-test-client ADDRESS PORT: reaches a murkel server like a client
// would. It reads the printed address, fetches the relay map (from
// MURKEL_DERP_MAP_URL when set), pings the node through the relay, reports
// the endpoints of its advertisement on standard error, and then works like
// netcat: standard input goes to TCP port PORT of the node, what comes back
// goes to standard output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "peerlink/client.h"
#include "peerlink/support/format.h"

int main(int argc, char** argv) {
  using namespace murkel;
  using namespace std::chrono_literals;
  if (argc != 3) {
    std::fputs("usage: murkel-test-client <address> <port>\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int port = std::atoi(argv[2]);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "murkel-test-client: bad port %s\n", argv[2]);
    return 2;
  }
  const char* verbose = std::getenv("MURKEL_EXPOSE_VERBOSE");
  PeerClient::Options options;
  if (verbose != nullptr && verbose[0] == '1') options.logf = Logf::to(generalLogger());

  auto [ctx, cancel] = withTimeout(Context::background(), 20s);
  auto client = PeerClient::connect(ctx, argv[1], options);
  if (!client) {
    std::fprintf(stderr, "murkel-test-client: %s\n", client.error().text().c_str());
    return 1;
  }
  {
    auto [adCtx, adCancel] = withTimeout(ctx, 2s);
    if (auto endpoints = (*client)->waitEndpoints(adCtx)) {
      std::string line = "endpoints:";
      for (const AddrPort& endpoint : *endpoints) line += " " + endpoint.String();
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    adCancel();
  }
  auto conn = (*client)->dialTCP(ctx, static_cast<std::uint16_t>(port));
  cancel();
  if (!conn) {
    std::fprintf(stderr, "murkel-test-client: %s\n", conn.error().text().c_str());
    return 1;
  }
  std::shared_ptr<overlay::TCPConn> stream = *conn;
  std::thread up([stream] {
    std::uint8_t buffer[32 * 1024];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      if (writeAll(*stream, std::span(buffer, static_cast<std::size_t>(n)))) break;
    }
    stream->CloseWrite();
  });
  std::uint8_t buffer[32 * 1024];
  for (;;) {
    auto n = stream->Read(buffer);
    if (!n) break;
    for (std::size_t done = 0; done < *n;) {
      const ssize_t w = ::write(STDOUT_FILENO, buffer + done, *n - done);
      if (w <= 0) std::_Exit(1);
      done += static_cast<std::size_t>(w);
    }
  }
  // The other direction ends with standard input; netcat waits for both.
  up.join();
  stream->Close();
  std::_Exit(0);
}
