/*
 * Parses the body of one OSC string byte by byte: a table-driven machine reads the leading number,
 * and the ';' after it opens a capture that collects the rest. The capture is either a fixed
 * inline buffer or one grown from the allocator up to max_bytes. Numbers with no handler, or that
 * end in a prefix state, fall back to an unknown capture that replays the digits already read,
 * bounded by max_unknown_bytes. put and putSlice feed bytes, applyLimitRule decides what an
 * overflow does, and end picks a parse function by state and returns a pointer to the parser's own
 * command. reset must run before the next string; it frees the capture and the colour lists, after
 * which every view in that command is stale.
 */
#include "core/osc/osc_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/log.h"

namespace vostra {

namespace {

// BEL is a normal terminator and is remembered so that replies can reuse it; CAN and SUB cancel
// the string, so end returns no command for them.
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;

// What the ';' after a number opens.
enum class CaptureClass : std::uint8_t {
  none,        // A prefix state: the ';' falls back to unknown.
  inline_text, // The inline buffer.
  colour,      // The inline buffer, but only with an allocator.
  allocating,  // A buffer from the allocator up to max_bytes.
};

// One row of the number machine: the digit string the state stands for, where each digit leads,
// and what a ';' after it opens.
struct OscStateInfo {
  std::string_view name;
  // The state a digit leads to; start means the digit does not continue.
  std::array<OscState, 10> digits;
  CaptureClass semicolon;
};

using S = OscState;
// Start can double as "no transition" because no row sends a digit back to start.
constexpr OscState X = S::start;

// The number machine: one row per state, in OscState order.
constexpr std::array<OscStateInfo, kOscStateCount> kOscStates = {{
    {"start", {S::n0, S::n1, S::n2, S::n3, S::n4, S::n5, S::n6, S::n7, S::n8, S::n9}, CaptureClass::none},
    {"invalid", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"unknown", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"unknown_truncated", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"0", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"1", {S::n10, S::n11, S::n12, S::n13, S::n14, S::n15, S::n16, S::n17, S::n18, S::n19}, CaptureClass::inline_text},
    {"2", {X, S::n21, S::n22, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"3", {S::n30, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"4", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"5", {X, X, S::n52, X, X, S::n55, X, X, X, X}, CaptureClass::colour},
    {"6", {X, X, X, X, X, X, S::n66, X, X, X}, CaptureClass::none},
    {"7", {X, X, S::n72, X, X, S::n75, X, S::n77, X, X}, CaptureClass::inline_text},
    {"8", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"9", {X, X, X, X, X, X, X, X, X, S::n99}, CaptureClass::inline_text},
    {"30", {S::n300, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"300", {X, X, X, X, X, X, X, X, S::n3008, X}, CaptureClass::none},
    {"3008", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"10", {X, X, X, X, S::n104, S::n105, X, X, X, X}, CaptureClass::colour},
    {"11", {S::n110, S::n111, S::n112, S::n113, S::n114, S::n115, S::n116, S::n117, S::n118, S::n119},
     CaptureClass::colour},
    {"12", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"13", {X, X, X, S::n133, X, X, X, X, X, X}, CaptureClass::colour},
    {"14", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"15", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"16", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"17", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"18", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"19", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"21", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"22", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"52", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
    {"55", {X, X, S::n552, X, X, X, X, X, X, X}, CaptureClass::none},
    {"66", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
    {"72", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
    {"75", {S::n750, X, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"750", {X, S::n7501, X, X, X, X, X, X, X, X}, CaptureClass::none},
    {"7501", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
    {"77", {X, X, X, X, X, X, X, S::n777, X, X}, CaptureClass::none},
    {"99", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
    {"104", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"105", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"110", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"111", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"112", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"113", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"114", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"115", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"116", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"117", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"118", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"119", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::colour},
    {"133", {X, X, X, X, X, X, X, S::n1337, X, X}, CaptureClass::inline_text},
    {"552", {X, X, S::n5522, X, X, X, X, X, X, X}, CaptureClass::none},
    {"777", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"1337", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::inline_text},
    {"5522", {X, X, X, X, X, X, X, X, X, X}, CaptureClass::allocating},
}};

// Rows 0 to 3 (start, invalid, unknown, unknown_truncated) have names that are not digits, so the
// walk begins at 4. Example: the "133" row walks start -1-> n1 -3-> n13 -3-> n133, and that
// state's index must equal the row's position, so a row inserted out of OscState order fails the
// build.
constexpr bool namesMatchOrder() {
  // Each number state's name must lead back to itself through the machine.
  for (std::size_t i = 4; i < kOscStateCount; ++i) {
    OscState state = S::start;
    for (char c : kOscStates[i].name) state = kOscStates[static_cast<std::size_t>(state)].digits[c - '0'];
    if (static_cast<std::size_t>(state) != i) return false;
  }
  return true;
}
// Checked at compile time, so a table that disagrees with the enum never builds.
static_assert(namesMatchOrder(), "OSC state names and transitions disagree");

const OscStateInfo& info(OscState state) { return kOscStates[static_cast<std::size_t>(state)]; }

// States that have digits but open nothing on ';', such as "3", "30", "55", "552", "75" or "77". A
// string that ends in one of them, for example "OSC 55 ST", becomes an unknown command.
bool isPrefixState(OscState state) {
  return static_cast<std::size_t>(state) >= 4 && info(state).semicolon == CaptureClass::none;
}

}  // namespace

// The name is the digit string read so far, for example "133" for n133, which is why
// fallBackToUnknown can write it into the capture.
std::string_view formatOscState(OscState state) { return info(state).name; }

// Without an allocator a default Allocator is stored and allocator_present is false, which turns
// colour numbers invalid and keeps allocating numbers on the inline buffer. The parser ends in
// start with no capture open.
void OscParser::configure(const Allocator* allocator_or_null, std::uint64_t max_bytes_value,
                          std::uint64_t max_unknown_bytes_value) {
  allocator = allocator_or_null != nullptr ? *allocator_or_null : Allocator{};
  allocator_present = allocator_or_null != nullptr;
  max_bytes = max_bytes_value;
  max_unknown_bytes = max_unknown_bytes_value;
  capture_buffer = nullptr;
  capture_capacity = 0;
  capture_used = 0;
  capture_allocating = false;
  capture_limit = 0;
  capture_present = false;
  capture_cut = false;
  command = OscCommand{};
  state = OscState::start;
}

// A capacity of 0 means no buffer was ever allocated, so only a nonzero allocating capture is
// freed. The lists exist only when an allocator is present, because colour numbers need one, so
// they are freed only then.
void OscParser::reset() {
  if (capture_present && capture_allocating && capture_capacity != 0) {
    allocator.free(capture_buffer, capture_capacity);
  }
  if (allocator_present) {
    if (command.tag == OscCommandTag::color_operation) {
      command.color_operation.operations.deinit(allocator);
    } else if (command.tag == OscCommandTag::kitty_color_protocol) {
      command.kitty_color_protocol.requests.deinit(allocator);
    }
  }
  capture_buffer = nullptr;
  capture_capacity = 0;
  capture_used = 0;
  capture_allocating = false;
  capture_limit = 0;
  capture_present = false;
  capture_cut = false;
  command = OscCommand{};
  state = OscState::start;
}

namespace {

// The limit equals the capacity and capture_allocating is false, so this capture never grows;
// bytes beyond it go to applyLimitRule.
void openInline(OscParser& parser, std::size_t capacity) {
  parser.capture_present = true;
  parser.capture_allocating = false;
  parser.capture_buffer = nullptr;
  parser.capture_capacity = capacity;
  parser.capture_used = 0;
  parser.capture_limit = capacity;
}

// An allocating capture with a first buffer of `first` bytes, or the inline
// capture when that buffer cannot be had.
void openAllocating(OscParser& parser, std::size_t first, std::uint64_t limit) {
  // With first equal to 0, which happens when max_bytes is 0, no buffer is taken and the capacity
  // stays 0. If the first allocation fails, the string still gets captured, only bounded by the
  // inline capacity instead of limit.
  std::uint8_t* buffer = nullptr;
  if (first != 0) {
    buffer = static_cast<std::uint8_t*>(parser.allocator.alloc(first, 1));
    if (buffer == nullptr) {
      openInline(parser, OscParser::kInlineCapacity);
      return;
    }
  }
  parser.capture_present = true;
  parser.capture_allocating = true;
  parser.capture_buffer = buffer;
  parser.capture_capacity = first;
  parser.capture_used = 0;
  parser.capture_limit = limit;
}

}  // namespace

// Grows by doubling, at least to 1 byte and never beyond capture_limit, with the doubling clamped
// against overflow. Example: capacity 16 and limit 20 give doubled 32, so the buffer grows to 20.
// It returns false when the limit is reached, when an inline buffer is full or when allocation
// fails, and the caller then applies the limit rule.
bool OscParser::appendCaptureByte(std::uint8_t byte) {
  if (!capture_present || capture_used >= capture_limit) return false;
  if (capture_used == capture_capacity) {
    if (!capture_allocating) return false;
    std::uint64_t doubled = capture_capacity > SIZE_MAX / 2 ? SIZE_MAX : capture_capacity * 2;
    std::size_t grown = static_cast<std::size_t>(std::min<std::uint64_t>(capture_limit, std::max<std::uint64_t>(doubled, 1)));
    void* moved = capture_buffer == nullptr ? allocator.alloc(grown, 1)
                                            : allocator.remap(capture_buffer, capture_capacity, grown, 1);
    if (moved == nullptr) return false;
    capture_buffer = static_cast<std::uint8_t*>(moved);
    capture_capacity = grown;
  }
  captureData()[capture_used++] = byte;
  return true;
}

// Copies as much as fits and keeps it, but still returns WriteFailed if any byte was left out. An
// inline capture is cut at its capacity. An allocating one grows to the larger of double and what
// is needed, capped at the limit. Example: used 10, capacity 16, limit 100 and 20 new bytes give
// need 30 and doubled 32, so it grows to 32. When the allocation fails, nothing is copied.
Status OscParser::writeCapture(std::span<const std::uint8_t> bytes) {
  if (!capture_present) return fail(Error::WriteFailed);
  std::uint64_t room = capture_limit > capture_used ? capture_limit - capture_used : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
  if (capture_used + n > capture_capacity) {
    if (!capture_allocating) {
      n = capture_capacity - capture_used;
    } else {
      std::uint64_t doubled = capture_capacity > SIZE_MAX / 2 ? SIZE_MAX : capture_capacity * 2;
      std::size_t grown = static_cast<std::size_t>(
          std::min<std::uint64_t>(capture_limit, std::max<std::uint64_t>(doubled, capture_used + n)));
      void* moved = capture_buffer == nullptr ? allocator.alloc(grown, 1)
                                              : allocator.remap(capture_buffer, capture_capacity, grown, 1);
      if (moved == nullptr) return fail(Error::WriteFailed);
      capture_buffer = static_cast<std::uint8_t*>(moved);
      capture_capacity = grown;
    }
  }
  if (n != 0) std::memcpy(captureData() + capture_used, bytes.data(), n);
  capture_used += n;
  if (n < bytes.size()) return fail(Error::WriteFailed);
  return {};
}

// Runs when a byte did not fit. An unknown string keeps what it has: freezing the limit at
// capture_used makes every later byte fail, and unknown_truncated then ignores those failures. Any
// other number becomes invalid, so end drops it whole.
void OscParser::applyLimitRule() {
  switch (state) {
    case OscState::unknown:
      state = OscState::unknown_truncated;
      capture_limit = capture_used;
      break;
    case OscState::unknown_truncated:
      break;
    case OscState::n8:
    case OscState::n133:
      // Dropping these whole would leave a hyperlink or a prompt state open
      // over output it was never meant for; their parsers keep what they can.
      capture_cut = true;
      capture_limit = capture_used;
      break;
    default:
      state = OscState::invalid;
      break;
  }
}

// A zero max_unknown_bytes turns the string invalid instead. The digits already read are replayed
// ahead of the offending byte. Example: "3;x" stops at n3, whose ';' opens nothing, so the capture
// starts "3;". When called from end, byte is empty and only the digits are written. If the first
// byte of the string is not a digit, left is start and no digits are written.
void OscParser::fallBackToUnknown(std::optional<std::uint8_t> byte) {
  if (max_unknown_bytes == 0) {
    state = OscState::invalid;
    return;
  }
  const OscState left = state;
  state = OscState::unknown;
  if (max_unknown_bytes > kInlineCapacity && allocator_present) {
    openAllocating(*this, kInlineCapacity, max_unknown_bytes);
  } else {
    openInline(*this, static_cast<std::size_t>(std::min<std::uint64_t>(max_unknown_bytes, kInlineCapacity)));
  }
  if (left != OscState::start) {
    std::string_view digits = formatOscState(left);
    auto status = writeCapture({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()});
    if (!status) {
      applyLimitRule();
      return;
    }
  }
  if (byte && !appendCaptureByte(*byte)) applyLimitRule();
}

namespace {

// The number machine, for one byte while no capture is open.
void numberStep(OscParser& parser, std::uint8_t byte) {
  // A digit with a transition moves along the machine. A ';' at start, a ';' in a prefix state, or
  // any other byte falls back to unknown.
  const OscStateInfo& row = info(parser.state);
  if (byte >= '0' && byte <= '9' && row.digits[byte - '0'] != OscState::start) {
    parser.state = row.digits[byte - '0'];
    return;
  }
  if (byte != ';' || parser.state == OscState::start || row.semicolon == CaptureClass::none) {
    parser.fallBackToUnknown(byte);
    return;
  }
  switch (row.semicolon) {
    case CaptureClass::inline_text:
      openInline(parser, OscParser::kInlineCapacity);
      break;
    // Colour commands build lists from the allocator, so without one the whole string is refused
    // rather than parsed.
    case CaptureClass::colour:
      if (parser.allocator_present) {
        openInline(parser, OscParser::kInlineCapacity);
      } else {
        std::string_view name = formatOscState(parser.state);
        VOSTRA_LOG_WARNING("osc", "An allocator is required to process OSC %.*s but none was provided.",
                           static_cast<int>(name.size()), name.data());
        parser.state = OscState::invalid;
      }
      break;
    case CaptureClass::allocating:
      // The first buffer is no larger than the inline capacity or max_bytes and grows later as
      // needed. Without an allocator the payload is still taken, up to the inline capacity.
      if (parser.allocator_present) {
        auto first = static_cast<std::size_t>(std::min<std::uint64_t>(parser.max_bytes, OscParser::kInlineCapacity));
        openAllocating(parser, first, parser.max_bytes);
      } else {
        openInline(parser, OscParser::kInlineCapacity);
      }
      break;
    case CaptureClass::none:
      break;
  }
}

// Index of the first byte below 0x20, or the length; 16 bytes at a time.
std::size_t findControl(std::span<const std::uint8_t> bytes) {
  // Uses the GCC vector extension: a lane compare yields all ones for true, and &1 turns each lane
  // into 0 or 1. A nonzero block only stops the fast loop; the scalar loop then finds the exact
  // index. Bytes are unsigned, so 0x80 and above never count as controls.
  typedef std::uint8_t Block __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 16 <= bytes.size(); i += 16) {
    Block block;
    std::memcpy(&block, bytes.data() + i, 16);
    Block below = (block < 0x20) & 1;
    std::uint64_t halves[2];
    std::memcpy(halves, &below, 16);
    if ((halves[0] | halves[1]) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] < 0x20) return i;
  }
  return bytes.size();
}

}  // namespace

// Once invalid, every byte is swallowed until end. Control bytes are not filtered here;
// terminators are expected to go to end instead.
void OscParser::put(std::uint8_t byte) {
  if (state == OscState::invalid) return;
  if (!capture_present) {
    numberStep(*this, byte);
    return;
  }
  if (!appendCaptureByte(byte)) applyLimitRule();
}

// Consumes only the bytes before the first control byte and returns that count, so the caller
// handles the control byte itself. The count is returned even when the string is or becomes
// invalid, so those bytes are taken and discarded. Bytes go through the number machine one at a
// time until a capture opens, then the remainder is written in one block.
std::size_t OscParser::putSlice(std::span<const std::uint8_t> bytes) {
  const std::size_t n = findControl(bytes);
  if (n == 0 || state == OscState::invalid) return n;
  std::size_t i = 0;
  while (!capture_present && i < n) {
    numberStep(*this, bytes[i++]);
    if (state == OscState::invalid) return n;
  }
  if (i < n && !writeCapture(bytes.subspan(i, n - i))) applyLimitRule();
  return n;
}

// A NUL is appended so that the capture holds a NUL-terminated title, while the view leaves it
// out. If the NUL does not fit, the title is dropped.
OscCommand* OscParser::parseChangeWindowTitle() {
  if (!appendNul()) {
    state = OscState::invalid;
    return nullptr;
  }
  command.tag = OscCommandTag::change_window_title;
  command.change_window_title.title = capture().substr(0, capture_used - 1);
  return &command;
}

// Cancelled strings return before any command is built. The returned pointer refers to the
// parser's command and stays valid until reset.
OscCommand* OscParser::end(std::optional<std::uint8_t> terminator) {
  if (terminator && (*terminator == kCan || *terminator == kSub)) return nullptr;
  const bool bel = terminator && *terminator == kBel;

  // Prefix states are turned into unknown here; if max_unknown_bytes is 0 that fails and the
  // string yields nothing.
  if (isPrefixState(state)) {
    fallBackToUnknown(std::nullopt);
    if (state == OscState::invalid) return nullptr;
  }

  switch (state) {
    case S::start:
    case S::invalid:
      return nullptr;
    case S::unknown:
    case S::unknown_truncated:
      command.tag = OscCommandTag::unknown;
      command.unknown = UnknownOscCommand{capture(), state == S::unknown_truncated, bel};
      return &command;
    // OSC 0 and OSC 2 both set the window title.
    case S::n0:
    case S::n2:
      return parseChangeWindowTitle();
    case S::n1:
      return parseChangeWindowIcon();
    case S::n7:
      return parseReportPwd();
    case S::n8:
      return parseHyperlink();
    case S::n22:
      return parseMouseShape();
    case S::n133:
      return parseSemanticPrompt();
    case S::n9:
      return parseOsc9();
    case S::n777:
      return parseRxvtExtension();
    case S::n1337:
      return parseOsc1337();
    case S::n4:
    case S::n5:
    case S::n10:
    case S::n11:
    case S::n12:
    case S::n13:
    case S::n14:
    case S::n15:
    case S::n16:
    case S::n17:
    case S::n18:
    case S::n19:
    case S::n104:
    case S::n105:
    case S::n110:
    case S::n111:
    case S::n112:
    case S::n113:
    case S::n114:
    case S::n115:
    case S::n116:
    case S::n117:
    case S::n118:
    case S::n119:
      return parseColorOperation(terminator);
    case S::n21:
      return parseKittyColorProtocol(terminator);
    case S::n72:
      return parseDragAndDrop(terminator);
    case S::n66:
      return parseKittyTextSizing();
    case S::n52:
      return parseClipboard(terminator);
    case S::n3008:
      return parseContextSignal();
    case S::n5522:
      return parseKittyClipboard(terminator);
    case S::n7501:
      return parseProgramStatus(terminator);
    case S::n99:
      return parseKittyNotification(terminator);
    default:
      return nullptr;  // Prefix states were resolved above.
  }
}

// The list follows OscCommandTag order, and any value past its end is reported as "invalid".
std::string_view oscCommandTagName(OscCommandTag tag) {
  static constexpr std::string_view kNames[] = {
      "invalid", "change_window_title", "change_window_icon", "semantic_prompt", "clipboard_contents",
      "report_pwd", "mouse_shape", "color_operation", "kitty_color_protocol", "show_desktop_notification",
      "hyperlink_start", "hyperlink_end", "osc9_1", "osc9_2", "osc9_3", "progress_report", "osc9_5",
      "osc9_6", "osc9_7", "osc9_8", "osc9_10", "osc9_11", "kitty_text_sizing", "kitty_clipboard_protocol",
      "drag_and_drop", "context_signal", "kitty_desktop_notification", "unknown", "program_status",
  };
  auto index = static_cast<std::size_t>(tag);
  return index < std::size(kNames) ? kNames[index] : "invalid";
}

}  // namespace vostra
