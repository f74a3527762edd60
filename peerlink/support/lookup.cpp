/*
 * Resolves TCP addresses. lookupTCP first tries the text as a numeric address and only on
 * EAI_NONAME hands a full resolver call to lookupWithin. lookupWithin reserves a slot in the
 * global running counter and runs the lookup on a detached thread that shares a PendingLookup with
 * the caller. The caller then waits until the thread finishes or the context's onDone callback
 * wakes it.
 */
#include "peerlink/support/lookup.h"

#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "peerlink/support/format.h"

namespace murkel {

namespace {

std::atomic<std::size_t> running{0};

struct PendingLookup {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  Result<std::vector<ResolvedAddress>> result;
};

// getaddrinfo for a stream socket; `flags` may ask for numeric hosts only.
// The error code is kept so that the caller can tell a name from a failure.
Result<std::vector<ResolvedAddress>> systemLookup(const std::string& host, std::uint16_t port, int flags,
                                                  int* code = nullptr) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV is set because the port is passed as decimal digits.
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != nullptr) *code = rc;
  if (rc != 0) return failWith(errorf("lookup %s: %s", host, gai_strerror(rc)));
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* info = found; info != nullptr; info = info->ai_next) {
    // Entries too long for sockaddr_storage are skipped rather than copied.
    if (info->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress address;
    address.family = info->ai_family;
    std::memcpy(&address.address, info->ai_addr, info->ai_addrlen);
    address.length = info->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace

std::size_t lookupsInFlight() { return running.load(); }

Result<std::vector<ResolvedAddress>> lookupWithin(const Context& ctx, Lookup lookup) {
  // Incrementing before the check reserves the slot atomically, so racing callers cannot pass the
  // limit together; a refused call gives its slot back.
  if (running.fetch_add(1) >= maxLookupsInFlight) {
    running.fetch_sub(1);
    return failWith(Error::make("too many host lookups in progress"));
  }
  auto pending = std::make_shared<PendingLookup>();
  std::thread([pending, lookup = std::move(lookup)] {
    Result<std::vector<ResolvedAddress>> result = lookup();
    // The slot is released when the lookup ends, even after the caller has stopped waiting, which
    // is why abandoned lookups count against the limit.
    running.fetch_sub(1);
    std::lock_guard lock(pending->mu);
    pending->result = std::move(result);
    pending->done = true;
    pending->finished.notify_all();
  }).detach();

  const std::uint64_t id = ctx.onDone([pending] {
    // Taking the mutex before notifying keeps the wake-up from falling between the waiter's
    // predicate check and its sleep.
    std::lock_guard lock(pending->mu);
    pending->finished.notify_all();
  });
  std::unique_lock lock(pending->mu);
  pending->finished.wait(lock, [&] { return pending->done || ctx.done(); });
  Result<std::vector<ResolvedAddress>> result = failWith(ctx.err());
  // A finished lookup wins over the context's error when both hold.
  if (pending->done) result = std::move(pending->result);
  lock.unlock();
  ctx.removeOnDone(id);
  return result;
}

Result<std::vector<ResolvedAddress>> lookupTCP(const Context& ctx, const std::string& host, std::uint16_t port) {
  int code = 0;
  Result<std::vector<ResolvedAddress>> numeric = systemLookup(host, port, AI_NUMERICHOST, &code);
  if (numeric || code != EAI_NONAME) return numeric;
  return lookupWithin(ctx, [host, port] { return systemLookup(host, port, 0); });
}

}  // namespace murkel
