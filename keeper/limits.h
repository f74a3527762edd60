// The session keeper's limits, named once so that every check reads the same
// number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostra {

// Largest frame payload either side accepts.
inline constexpr std::uint32_t kMaxFramePayload = 4'194'304;
// A client whose queued output would pass this is cut off (live output for a
// client attached with replays stops earlier, below).
inline constexpr std::size_t kMaxClientQueue = 33'554'432;
// Above this much waiting keyboard input, attached clients are not read and
// send-keys is refused.
inline constexpr std::size_t kMaxPendingPtyInput = 1'048'576;
// One read of a socket, the pseudo-terminal or the user's terminal.
inline constexpr std::size_t kReadChunk = 4'096;
// capture-pane text is sent in data frames of at most this many bytes.
inline constexpr std::size_t kCaptureFrameBytes = 65'536;
// Bytes of the sequence in progress that the live feed keeps for a replay.
inline constexpr std::size_t kReplayCaptureBytes = 16'384;
// Session Terminal scrollback, in bytes of page memory.
inline constexpr std::uint64_t kSessionScrollbackBytes = 1'048'576;
// Frame header: type byte and little-endian 32-bit length.
inline constexpr std::size_t kFrameHeaderBytes = 5;
// Reply messages are cut to this many bytes.
inline constexpr std::size_t kMaxReplyMessage = 511;
// The unix socket address path field of macOS; kept on every platform so that
// long paths behave the same everywhere.
inline constexpr std::size_t kSocketPathField = 104;
// Buffers for paths built around the socket path and for client diagnostics.
inline constexpr std::size_t kPathBuffer = 1'024;
inline constexpr std::size_t kMessageBuffer = 1'024;
// A session is never larger than this: a client's size is clamped before it
// reaches the pseudo-terminal and the emulator, whose screen it allocates.
inline constexpr std::uint16_t kMaxSessionCols = 2'048;
inline constexpr std::uint16_t kMaxSessionRows = 1'024;
// A client attached with replays whose waiting live output would pass this
// is repainted once it has caught up, instead of being sent the rest.
inline constexpr std::size_t kMaxLiveOutputLag = 4'194'304;
// What one queued piece of a client's output holds beyond its bytes (its
// share of a chunk's header and allocation, its place in the queue); counted
// against the queue limit so that tiny frames cannot outgrow it.
inline constexpr std::size_t kQueuedPieceCost = 64;
// A client with output waiting that takes none of it for this long is cut
// off, unless it attached with replays: that one holds at most a frame and
// is repainted when it reads again. VOSTRA_STALL_LIMIT_MS sets another limit
// (up to the largest below).
inline constexpr int kStalledClientMillis = 60'000;
inline constexpr int kMaxStallLimitMillis = 86'400'000;
// Once the command has ended, queued output is delivered for as long as
// clients take it; one that takes nothing for this long is dropped.
inline constexpr int kFinalStallMillis = 5'000;
// How long a new session holds the command's output for the client that
// created it to attach; and how long a session whose command has ended
// waits for that client to attach and take its repaint.
inline constexpr int kCreatorWaitMillis = 5'000;
// How long an attach client that lost its connection waits for the session
// to answer before it reports the session ended.
inline constexpr int kLivenessProbeMillis = 1'000;
// Input the attach client holds for a session that does not take it; above
// this it stops reading the user's terminal until the session reads again.
inline constexpr std::size_t kMaxAttachInputQueue = 1'048'576;
// A one-shot command gives up when the session takes or sends nothing for
// this long (a daemon that cannot accept, or that hangs).
inline constexpr int kCommandClientTimeoutMillis = 10'000;
// How long creating a session waits for another process that is creating
// one at the same path.
inline constexpr int kCreationLockWaitMillis = 10'000;
// How often that wait tries the lock again.
inline constexpr int kCreationLockRetryMillis = 10;

inline constexpr const char* kVersion = "0.16.0";

}  // namespace vostra
