/*
 * Turns handler action tags into names for failure logs, writes stream warnings in the stream
 * scope, and keeps a process-wide warn-once table of 16 atomic slots that several threads may
 * claim at once. The test helpers read and write that table one slot at a time.
 */
#include "core/stream/stream_log.h"

#include <atomic>

#include "core/osc/osc_handler.h"
#include "core/stream/parser.h"

namespace vostra {

namespace {

constexpr std::int32_t kFreeSlot = -1;

// Each slot holds -1 when free, or a 16-bit key widened to 32 bits, so no key can equal the free
// mark.
std::atomic<std::int32_t> warnOnceKeys[kWarnOnceSlots] = {
    kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot,
    kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot,
};

}  // namespace

std::string_view vtActionName(VtAction action) {
  switch (action) {
#define VOSTRA_VT_ACTION_NAME(name) \
  case VtAction::name:              \
    return #name;
    VOSTRA_VT_ACTIONS(VOSTRA_VT_ACTION_NAME)
#undef VOSTRA_VT_ACTION_NAME
  }
  // Reached only for a value outside the listed actions, which then logs an empty tag.
  return "";
}

void logActionFailure(VtAction action, Error error) { logActionFailure(vtActionName(action), error); }

void warnCommand(std::string_view text, const CsiCommand& command, LogLevel level) {
  warnText(text, command.format().view(), level);
}

void warnText(std::string_view text, std::string_view tail, LogLevel level) {
  logFormat(level, kScopeStream, "%.*s%.*s", static_cast<int>(text.size()), text.data(), static_cast<int>(tail.size()),
            tail.data());
}

// Scans the slots in order. A slot that already holds the key means the warning was given. The
// first free slot is claimed by compare-exchange; if another thread wins it, seen then holds that
// thread's key, so a match returns false and any other key moves on. Once all 16 slots hold other
// keys, a new key never warns.
bool warnOnce(std::uint16_t key) {
  const std::int32_t wanted = key;
  for (auto& slot : warnOnceKeys) {
    std::int32_t seen = slot.load(std::memory_order_acquire);
    if (seen == wanted) return false;
    if (seen != kFreeSlot) continue;
    if (slot.compare_exchange_strong(seen, wanted, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    if (seen == wanted) return false;
  }
  return false;
}

void resetWarnOnceKeysForTests() { setWarnOnceKeysForTests(kWarnOnceKeysFree); }

WarnOnceKeys warnOnceKeysForTests() {
  WarnOnceKeys keys;
  for (std::size_t i = 0; i < kWarnOnceSlots; ++i) keys[i] = warnOnceKeys[i].load(std::memory_order_acquire);
  return keys;
}

void setWarnOnceKeysForTests(const WarnOnceKeys& keys) {
  for (std::size_t i = 0; i < kWarnOnceSlots; ++i) warnOnceKeys[i].store(keys[i], std::memory_order_release);
}

}  // namespace vostra
