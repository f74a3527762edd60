// The daemon's frame handling on a session with a repaint-capable fake
// emulator: arbitrary bytes from several clients, cut into arbitrary reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "keeper/limits.h"
#include "keeper/session_daemon.h"

namespace {

using namespace vostra;

// Each non-empty feed sets validity from its first byte: it is invalid when that byte is a
// multiple of 3 (0x03 gives invalid, 0x04 gives valid). Resizes to a width or height of 1 are
// refused. A replay renders "history" or "screen", and it is marked complete only while the last
// feed was valid.
class FlakyEmulator final : public SessionEmulator {
 public:
  bool valid = true;
  void feed(std::span<const std::uint8_t> bytes) override {
    if (!bytes.empty()) valid = bytes[0] % 3 != 0;
  }
  bool resize(std::uint16_t cols, std::uint16_t rows) override { return cols != 1 && rows != 1; }
  bool replayCaptureValid() const override { return valid; }
  std::optional<ReplayRendering> renderReplay(bool scrollback) override {
    ReplayRendering r;
    r.bytes.append(scrollback ? "history" : "screen");
    r.complete = valid;
    return r;
  }
  KeyEncodeOptions keyEncodeOptions() const override { return kDefaultTerminalKeyOptions; }
};

// Walks the session's singly linked client list through next. The loop uses it to notice clients
// that the daemon has taken out of the list.
bool inList(const Session& session, const Client* client) {
  for (Client* c = session.clients; c != nullptr; c = c->next) {
    if (c == client) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session session;
  // Writes to /dev/null succeed and are discarded, so whatever the daemon sends toward the command
  // goes nowhere.
  session.pty_master = open("/dev/null", O_WRONLY | O_NONBLOCK);
  session.emulator = std::make_unique<FlakyEmulator>();
  Client* clients[3] = {addClient(session, -1), addClient(session, -1), addClient(session, -1)};
  std::size_t at = 0;
  while (at < size) {
    // Each step reads a control byte. Its upper six bits give the piece length (0 to 63) and its
    // low two bits pick the target: 0x0d gives length 3 for slot 1. The length is clipped to the
    // bytes that remain.
    std::uint8_t control = data[at++];
    std::size_t length = control >> 2;
    if (length > size - at) length = size - at;
    std::span<const std::uint8_t> piece(data + at, length);
    at += length;
    std::size_t which = control & 3;
    // Target 3 hands the piece to relayCommandOutput, as output from the command, instead of as
    // input from a client.
    if (which == 3) {
      relayCommandOutput(session, piece);
      continue;
    }
    Client*& client = clients[which];
    // A slot that was cleared, or whose client is no longer in the session's list, gets a fresh
    // client before any input is appended.
    if (client == nullptr || !inList(session, client)) client = addClient(session, -1);
    client->input.append(piece);
    // A false return clears the slot, so the next piece for it starts a new client.
    if (!handleClientFrames(session, *client)) client = nullptr;
    // Checked after every client step: the active client is still listed, no output queue exceeds
    // kMaxClientQueue, and a client set to close after flushing holds no unread input.
    if (session.active != nullptr && !inList(session, session.active)) std::abort();
    for (Client* c = session.clients; c != nullptr; c = c->next) {
      if (c->output.size() > kMaxClientQueue) std::abort();
      if (c->close_after_flush && !c->input.empty()) std::abort();
    }
  }
  // The clients are released before the descriptor they write to is closed.
  releaseSessionClients(session);
  close(session.pty_master);
  return 0;
}
