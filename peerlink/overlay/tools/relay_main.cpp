// murkel-test-relay [PORT]: a relay server of the engine stand-in on
// 127.0.0.1. Prints "port N" once it listens and serves until its standard
// input ends or SIGINT or SIGTERM arrives.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "peerlink/overlay/relayserver.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: murkel-test-relay [port]\n", stderr);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const char* verbose = std::getenv("MURKEL_EXPOSE_VERBOSE");
  murkel::Logf logf = verbose != nullptr && verbose[0] == '1' ? murkel::Logf::to(murkel::generalLogger())
                                                               : murkel::Logf::discard();
  murkel::overlay::RelayServer relay(logf);
  if (murkel::Error err = relay.start(argc == 2 ? static_cast<std::uint16_t>(std::atoi(argv[1])) : 0)) {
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
