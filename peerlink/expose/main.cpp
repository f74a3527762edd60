// murkel-expose: gives one local unix socket an address on the overlay.
// It prints one line ("address mk…" or "error …") and joins every overlay
// TCP connection to port 80 of its node address to a fresh connection to
// the socket, until a signal, the end of standard input or the loss of its
// parent stops it.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "peerlink/address.h"
#include "peerlink/backend.h"
#include "peerlink/derpmap.h"
#include "peerlink/proxy.h"
#include "peerlink/server.h"
#include "peerlink/support/context.h"
#include "peerlink/support/format.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/timer.h"

namespace {

using namespace murkel;
using namespace std::chrono_literals;

constexpr Duration startBudget = 30s;
constexpr Duration relayWait = 10s;
constexpr Duration relayPoll = 50ms;
constexpr Duration parentPoll = 1s;
constexpr Duration shutdownGrace = 2s;

// Set once standard input has ended, so that a stop while starting can log
// why: a parent that gives /dev/null as input stops the program at once.
// The stdout line stays the same for every stop, as a parent may compare it.
std::atomic<bool> inputEnded{false};

LineLogger& programLogger() {
  static LineLogger* const logger = new LineLogger("murkel-expose: ", STDERR_FILENO);
  return *logger;
}

void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Cancels the context on SIGINT or SIGTERM; later signals change nothing.
// The signals must already be blocked in every thread.
void startSignalThread(std::function<void()> cancel, const sigset_t& signals) {
  std::thread([cancel = std::move(cancel), signals] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) == 0) cancel();
    }
  }).detach();
}

void drainStdin(const std::function<void()>& cancel) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking standard input has nothing yet; that is not its end.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    break;
  }
  inputEnded = true;
  cancel();
}

void exitWithParent(std::function<void()> cancel) {
  std::thread([cancel] { drainStdin(cancel); }).detach();
  const pid_t parent = ::getppid();
  for (;;) {
    std::this_thread::sleep_for(parentPoll);
    if (::getppid() != parent) {
      cancel();
      return;
    }
  }
}

bool waitForRelay(const Context& ctx, const Server& server) {
  auto [waitCtx, cancel] = withTimeout(ctx, relayWait);
  ScopedCancel cancelOnReturn(cancel);
  for (;;) {
    if (auto backend = server.backend()) {
      const overlay::Status status = backend->Status();
      if (status.Self && !status.Self->Relay.empty()) return true;
    }
    if (waitCtx.waitUntil(Clock::now() + relayPoll)) return false;
  }
}

struct Started {
  std::shared_ptr<Server> server;
  std::shared_ptr<listener> web;
  Addr address;
};

Result<Started> listen(const Context& stopCtx, const Logf& logf) {
  auto [ctx, cancel] = withTimeout(stopCtx, startBudget);
  ScopedCancel cancelOnReturn(cancel);

  ConnInfo choice;
  choice.RegionID = -1;
  if (Error err = choice.Expand(ctx, {expandForServer{}})) return failWith(errorf("choosing a relay: %w", err));
  const overlay::DERPRegion region = choice.Region.front();
  const overlay::PrivateKey key = overlay::PrivateKey::generate();

  auto server = std::make_shared<Server>();
  server->Key = key;
  server->DisablePresharedKey = true;
  server->Logf = logf;
  server->Region = region;
  Result<std::shared_ptr<listener>> web = server->Listen(ctx, "tcp", ":80");
  if (!web) {
    server->Close();
    return failWith(web.error());
  }
  if (!waitForRelay(ctx, *server) && !ctx.done()) {
    programLogger().print("no relay after 10 s; the address works once there is one");
  }
  if (ctx.done()) {
    server->Close();
    return failWith(ctx.err());
  }
  ConnInfo address;
  address.ServerPublic = overlay::nodePublicOf(key);
  address.ServerDiscoPublic = DiscoPublicForNode(key);
  address.RegionID = region.RegionID;
  return Started{server, *web, address.Addr()};
}

void proxy(std::shared_ptr<Conn> overlayConn, const std::string& socketPath) {
  Result<std::shared_ptr<FdConn>> local = dialUnix(socketPath);
  if (!local) {
    programLogger().printf("%v", local.error());
    overlayConn->Close();
    return;
  }
  ProxyConns(std::move(overlayConn), *local);
}

// A proxy keeps its overlay connection until it ends, and the node holds
// at most overlay::inboundFlowLimit of them at once: so many proxies at most.
void acceptLoop(std::shared_ptr<listener> web, std::string socketPath) {
  for (;;) {
    Result<std::shared_ptr<Conn>> conn = web->Accept();
    if (!conn) return;  // the Server is closing
    std::thread(proxy, *conn, socketPath).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs("usage: murkel-expose <unix-socket-path>\n", stderr);
    return 2;
  }
  const std::string socketPath = argv[1];

  // Blocked before any thread starts, so only the signal thread takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const char* verboseValue = std::getenv("MURKEL_EXPOSE_VERBOSE");
  const bool verbose = verboseValue != nullptr && std::strcmp(verboseValue, "1") == 0;
  generalLogger().setOutput(verbose ? STDERR_FILENO : -1);
  const Logf logf = verbose ? Logf::to(generalLogger()) : Logf::discard();

  auto [signalCtx, signalCancel] = withCancel(Context::background());
  startSignalThread(signalCancel, stopSignals);
  auto [stopCtx, stop] = withCancel(signalCtx);
  std::thread(exitWithParent, stop).detach();

  Result<Started> started = listen(stopCtx, logf);
  if (!started) {
    if (stopCtx.done() && inputEnded) programLogger().print("stopped while starting: standard input ended");
    writeLine("error " + (stopCtx.done() ? "stopped while starting" : collapseWhitespace(started.error().text())) +
              "\n");
    std::_Exit(1);
  }
  writeLine("address " + started->address + "\n");
  std::thread(acceptLoop, started->web, socketPath).detach();

  stopCtx.wait();
  Timer::afterFunc(shutdownGrace, [] { std::_Exit(0); });
  started->server->Close();
  // Tasks of the node may still run; nothing is left to clean up.
  std::fflush(stderr);
  std::_Exit(0);
}
