/*
 * Turns the bytes of a kitty graphics command into a KittyCommand. put and putSlice drive a small
 * state machine: single-letter keys and their values are stored in a KittyKeySet as each value
 * ends at ',' or ';', and every byte after the first ';' that ends a key or value goes, still
 * base64, into the payload, capped at payload_max. complete() stores any value still pending,
 * picks the action from 'a', fills only that action's option records from the key set, decodes the
 * payload in place and hands it to the command, leaving the parser's payload empty. The calls run
 * init, then put or putSlice, then complete, with deinit freeing a payload the parser still holds.
 */
#include "core/graphics/kitty_command.h"

#include <algorithm>
#include <cstring>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/simd/simd.h"

namespace vostra {

// --- Keys ---

int KittyKeySet::index(char key) {
  // 'a' gives 0, 'z' 25, 'A' 26, 'Z' 51; any other byte gives -1, so has() reports it absent and
  // finishValue does not store it.
  if (key >= 'a' && key <= 'z') return key - 'a';
  if (key >= 'A' && key <= 'Z') return 26 + (key - 'A');
  return -1;
}

bool KittyKeySet::has(char key) const {
  int i = index(key);
  return i >= 0 && ((present >> i) & 1) != 0;
}

std::optional<std::uint32_t> KittyKeySet::get(char key) const {
  if (!has(key)) return std::nullopt;
  return values[index(key)];
}

// --- The byte parser ---

namespace {

// Eleven bytes, exactly the length of the longest signed value, "-2147483648".
constexpr std::size_t kTextCapacity = sizeof(KittyCommandParser::text);

bool isSignedKey(char key) { return key == 'H' || key == 'V' || key == 'z'; }

// A decimal number as the value of `key`: signed 32 bits for H, V and z, else
// unsigned 32 bits (where only -0 is allowed); '_' may stand between two
// digits.
Result<std::uint32_t> parseKeyNumber(char key, std::string_view text) {
  // Signed values are kept as their 32-bit two's-complement bits, so z=-1 stores 0xFFFFFFFF and
  // i32 reads it back as -1.
  constexpr IntegerRule kSigned{.underscores = true, .max_positive = 0x7FFFFFFF, .max_negative = 0x80000000};
  // A maximum negative of 0 lets only -0 through for unsigned keys.
  constexpr IntegerRule kUnsigned{.underscores = true, .max_positive = 0xFFFFFFFF, .max_negative = 0};
  const auto number = parseInteger(text, isSignedKey(key) ? kSigned : kUnsigned);
  if (!number) return fail(number.error());
  return static_cast<std::uint32_t>(*number);
}

}  // namespace

KittyCommandParser KittyCommandParser::init(const Allocator& allocator, std::uint64_t payload_max) {
  KittyCommandParser parser;
  parser.allocator = allocator;
  parser.payload_max = payload_max;
  return parser;
}

// The state moves on before the value is parsed, so a bad value still leaves the parser at the
// next key or in the payload.
Status KittyCommandParser::finishValue(KittyParserState next) {
  state = next;
  std::string_view value(text, text_len);
  std::uint32_t stored;
  // A lone non-digit is stored as its character code, so a=T stores 'T' for actionFromKeys to
  // match, while a lone digit such as 5 is parsed as the number 5.
  if (value.size() == 1 && !isDigit(value[0])) {
    stored = static_cast<unsigned char>(value[0]);
  } else {
    auto number = parseKeyNumber(key, value);
    if (!number) return fail(number.error());
    stored = *number;
  }
  // A key that is not a letter is parsed but not stored.
  int i = KittyKeySet::index(key);
  if (i >= 0) {
    keys.values[i] = stored;
    keys.present |= std::uint64_t{1} << i;
  }
  text_len = 0;
  return {};
}

namespace {

Status appendPayload(KittyCommandParser& parser, std::span<const std::uint8_t> bytes) {
  // The append is capped at payload_max; reaching it is an error from appendSlice.
  return parser.payload.appendSlice(parser.allocator, bytes.data(), bytes.size(), parser.payload_max);
}

// A byte of a key or a value; one more than the text holds drops the text
// and moves on to `when_full`.
void appendText(KittyCommandParser& parser, char c, KittyParserState when_full) {
  // Runs when a byte arrives after the text already holds all eleven, so the twelfth byte drops
  // the whole key or value.
  if (parser.text_len == kTextCapacity) {
    parser.text_len = 0;
    parser.state = when_full;
  } else {
    parser.text[parser.text_len++] = c;
  }
}

}  // namespace

Status KittyCommandParser::put(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (state) {
    case KittyParserState::key:
      // A ';' ends the control data even partway through a key, and that key is dropped.
      if (c == ';') {
        text_len = 0;
        state = KittyParserState::payload;
      } else if (c == '=') {
        // Only a one-byte key takes a value; "ab=1" or "=1" skip theirs.
        const bool single = text_len == 1;
        key = text[0];
        text_len = 0;
        state = single ? KittyParserState::value : KittyParserState::skip_value;
      } else {
        appendText(*this, c, KittyParserState::invalid_key);
      }
      return {};
    case KittyParserState::invalid_key:
      if (c == '=') state = KittyParserState::skip_value;
      return {};
    case KittyParserState::value:
      if (c == ',') return finishValue(KittyParserState::key);
      if (c == ';') return finishValue(KittyParserState::payload);
      // A value longer than the text is dropped whole and its key stays absent.
      appendText(*this, c, KittyParserState::skip_value);
      return {};
    case KittyParserState::skip_value:
      if (c == ',') state = KittyParserState::invalid_key;
      if (c == ';') state = KittyParserState::payload;
      return {};
    case KittyParserState::payload:
      return appendPayload(*this, {&byte, 1});
  }
  return {};
}

Status KittyCommandParser::putSlice(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Control bytes go through put one at a time until the payload starts; the rest of the slice is
  // appended in one step.
  while (i < bytes.size() && state != KittyParserState::payload) {
    if (auto status = put(bytes[i++]); !status) return status;
  }
  return appendPayload(*this, bytes.subspan(i));
}

void KittyCommandParser::deinit() { payload.deinit(allocator); }

// --- Options ---

Result<KittyTransmission> KittyTransmission::fromKeys(const KittyKeySet& keys) {
  KittyTransmission result;
  // Absent keys read as 0.
  result.width = keys.u32('s');
  result.height = keys.u32('v');
  result.size = keys.u32('S');
  result.offset = keys.u32('O');
  result.image_id = keys.u32('i');
  result.image_number = keys.u32('I');
  result.placement_id = keys.u32('p');
  result.evict_first = keys.u32('N');
  // Absent or 32 gives rgba, 24 rgb, 100 png; any other value keeps rgba and sets format_invalid
  // instead of failing the parse.
  switch (keys.u32('f')) {
    case 0:
    case 32: result.format = KittyFormat::rgba; break;
    case 24: result.format = KittyFormat::rgb; break;
    case 100: result.format = KittyFormat::png; break;
    default:
      result.format = KittyFormat::rgba;
      result.format_invalid = true;
      break;
  }
  // An absent t keeps the direct medium; an unknown letter fails the whole command.
  if (auto medium = keys.get('t')) {
    switch (*medium) {
      case 'd': result.medium = KittyMedium::direct; break;
      case 'f': result.medium = KittyMedium::file; break;
      case 't': result.medium = KittyMedium::temporary_file; break;
      case 's': result.medium = KittyMedium::shared_memory; break;
      default: return fail(Error::InvalidFormat);
    }
  }
  // o accepts only 'z'.
  if (auto compression = keys.get('o')) {
    if (*compression != 'z') return fail(Error::InvalidFormat);
    result.compression = true;
  }
  // m counts only for the direct medium: m=1 with t=f still gives false.
  result.more_chunks = keys.u32('m') != 0 && result.medium == KittyMedium::direct;
  return result;
}

KittyDisplay KittyDisplay::fromKeys(const KittyKeySet& keys) {
  KittyDisplay result;
  result.image_id = keys.u32('i');
  result.image_number = keys.u32('I');
  result.placement_id = keys.u32('p');
  result.source_x = keys.u32('x');
  result.source_y = keys.u32('y');
  result.source_width = keys.u32('w');
  result.source_height = keys.u32('h');
  result.pixel_offset_x = keys.u32('X');
  result.pixel_offset_y = keys.u32('Y');
  result.columns = keys.u32('c');
  result.rows = keys.u32('r');
  result.parent_image_id = keys.u32('P');
  result.parent_placement_id = keys.u32('Q');
  result.parent_offset_x = keys.i32('H');
  result.parent_offset_y = keys.i32('V');
  result.z_index = keys.i32('z');
  // C must be exactly 1; U counts when it is anything but 0.
  result.no_cursor_move = keys.u32('C') == 1;
  result.virtual_ = keys.u32('U') != 0;
  return result;
}

namespace {

Result<KittyAction> actionFromKeys(const KittyKeySet& keys) {
  auto value = keys.get('a');
  // A command without 'a' is a transmit.
  if (!value) return KittyAction::transmit;
  switch (*value) {
    case 'q': return KittyAction::query;
    case 't': return KittyAction::transmit;
    case 'T': return KittyAction::transmit_and_display;
    case 'p': return KittyAction::display;
    case 'd': return KittyAction::delete_;
    case 'f': return KittyAction::transmit_animation_frame;
    case 'a': return KittyAction::control_animation;
    case 'c': return KittyAction::compose_animation;
    default: return fail(Error::InvalidFormat);
  }
}

// The deletion letters: the selector each names and the keys it reads.
struct KittyDeletionRule {
  char letter;
  KittyDeleteSelector selector;
  bool x, y, z, r;
};
// Each entry's flags name which of x, y, z and r its selector reads; the others stay 0, so 'q'
// reads x, y and z while 'a' reads none.
constexpr KittyDeletionRule kDeletionRules[] = {
    {'a', KittyDeleteSelector::all, false, false, false, false},
    {'i', KittyDeleteSelector::id, false, false, false, false},
    {'n', KittyDeleteSelector::number, false, false, false, false},
    {'c', KittyDeleteSelector::cursor, false, false, false, false},
    {'f', KittyDeleteSelector::frames, false, false, false, true},
    {'p', KittyDeleteSelector::cell, true, true, false, false},
    {'q', KittyDeleteSelector::cell_z, true, true, true, false},
    {'r', KittyDeleteSelector::id_range, true, true, false, false},
    {'x', KittyDeleteSelector::column, true, false, false, false},
    {'y', KittyDeleteSelector::row, false, true, false, false},
    {'z', KittyDeleteSelector::z, false, false, true, false},
};

Result<KittyDeletion> deletionFromKeys(const KittyKeySet& keys) {
  KittyDeletion result;
  result.image_id = keys.u32('i');
  result.image_number = keys.u32('I');
  result.placement_id = keys.u32('p');
  std::uint32_t letter = keys.get('d').value_or('a');
  if (letter >= 'A' && letter <= 'Z') {
    result.delete_images = true;
    letter += 'a' - 'A';
  }
  for (const KittyDeletionRule& rule : kDeletionRules) {
    if (static_cast<std::uint32_t>(rule.letter) != letter) continue;
    result.selector = rule.selector;
    if (rule.x) result.x = keys.u32('x');
    if (rule.y) result.y = keys.u32('y');
    if (rule.z) result.z = keys.i32('z');
    if (rule.r) result.r = keys.u32('r');
    return result;
  }
  return fail(Error::InvalidFormat);
}

KittyAnimationControl animationFromKeys(const KittyKeySet& keys) {
  KittyAnimationControl result;
  result.image_id = keys.u32('i');
  result.image_number = keys.u32('I');
  result.placement_id = keys.u32('p');
  // s is clamped to 4 and taken mod 4, so 1 to 3 stay and 0 or anything from 4 up becomes 0: s=7
  // becomes 4, then 0.
  result.state = std::min<std::uint32_t>(keys.u32('s'), 4) % 4;
  result.frame_number = keys.u32('r');
  result.gap = keys.i32('z');
  result.current_frame = keys.u32('c');
  result.loops = keys.u32('v');
  return result;
}

KittyComposition compositionFromKeys(const KittyKeySet& keys) {
  KittyComposition result;
  result.image_id = keys.u32('i');
  result.image_number = keys.u32('I');
  result.placement_id = keys.u32('p');
  result.destination_frame = keys.u32('c');
  result.source_frame = keys.u32('r');
  result.x = keys.u32('x');
  result.y = keys.u32('y');
  result.width = keys.u32('w');
  result.height = keys.u32('h');
  result.source_x = keys.u32('X');
  result.source_y = keys.u32('Y');
  result.overwrite = keys.u32('C') != 0;
  return result;
}

KittyQuiet quietFromKeys(const KittyKeySet& keys) {
  // 0 answers everything, 1 suppresses OK replies, and any other value is silent.
  switch (keys.u32('q')) {
    case 0: return KittyQuiet::all;
    case 1: return KittyQuiet::no_ok;
    default: return KittyQuiet::silent;
  }
}

}  // namespace

// --- The finished command ---

Result<KittyCommand> KittyCommandParser::complete() {
  // A value still pending is stored; ending in a key, as "a=t,i" or an empty string does, fails
  // with InvalidFormat.
  switch (state) {
    case KittyParserState::value:
      if (auto status = finishValue(KittyParserState::payload); !status) return fail(status.error());
      break;
    case KittyParserState::key:
    case KittyParserState::invalid_key:
      return fail(Error::InvalidFormat);
    case KittyParserState::skip_value:
    case KittyParserState::payload:
      break;
  }

  KittyCommand command;
  auto action = actionFromKeys(keys);
  if (!action) return fail(action.error());
  command.action = *action;
  // Only the records of the action are filled; the others keep their defaults.
  switch (command.action) {
    case KittyAction::query:
    case KittyAction::transmit:
    case KittyAction::transmit_and_display: {
      auto transmission = KittyTransmission::fromKeys(keys);
      if (!transmission) return fail(transmission.error());
      command.transmission = *transmission;
      if (command.action == KittyAction::transmit_and_display) command.display = KittyDisplay::fromKeys(keys);
      break;
    }
    case KittyAction::display:
      command.display = KittyDisplay::fromKeys(keys);
      break;
    case KittyAction::delete_: {
      auto deletion = deletionFromKeys(keys);
      if (!deletion) return fail(deletion.error());
      command.deletion = *deletion;
      break;
    }
    // A frame shares the transmission keys and adds its own; replace needs X to be exactly 1.
    case KittyAction::transmit_animation_frame: {
      auto transmission = KittyTransmission::fromKeys(keys);
      if (!transmission) return fail(transmission.error());
      KittyFrameOptions& frame = command.frame;
      frame.transmission = *transmission;
      frame.x = keys.u32('x');
      frame.y = keys.u32('y');
      frame.base_frame = keys.u32('c');
      frame.frame_number = keys.u32('r');
      frame.gap = keys.i32('z');
      frame.replace = keys.u32('X') == 1;
      frame.background = keys.u32('Y');
      break;
    }
    case KittyAction::control_animation:
      command.animation = animationFromKeys(keys);
      break;
    case KittyAction::compose_animation:
      command.composition = compositionFromKeys(keys);
      break;
  }
  command.quiet = quietFromKeys(keys);

  if (!payload.empty()) {
    const char* encoded = reinterpret_cast<const char*>(payload.items);
    // The buffer is first grown to the decoder's bound for these bytes, still capped by
    // payload_max, and `encoded` is taken again because the growth may move it; decoding then
    // writes into the same buffer, since every 4 base64 characters give at most 3 bytes.
    std::size_t bound = brastel_simd_base64_max_length(encoded, payload.len);
    if (auto status = payload.ensureCapacity(allocator, bound, payload_max); !status) return fail(status.error());
    encoded = reinterpret_cast<const char*>(payload.items);
    std::ptrdiff_t decoded = brastel_simd_base64_decode(encoded, payload.len, payload.items);
    // A negative length means the text was not valid base64.
    if (decoded < 0) {
      VOSTRA_LOG_WARNING("kitty_gfx", "failed to decode base64 payload data: %s", "error.Base64Invalid");
      return fail(Error::InvalidData);
    }
    // Keep only the decoded bytes.
    auto length = static_cast<std::size_t>(decoded);
    // A payload that decodes to nothing frees its buffer.
    if (length == 0) {
      payload.deinit(allocator);
    } else if (length != payload.capacity) {
      // Cuts the capacity to exactly the decoded length, in place if the allocator can, otherwise
      // by a remap that may move the bytes; if both fail the payload stays with the parser.
      if (!allocator.resize(payload.items, payload.capacity, length)) {
        void* moved = allocator.remap(payload.items, payload.capacity, length, 1);
        if (moved == nullptr) return fail(Error::OutOfMemory);
        payload.items = static_cast<std::uint8_t*>(moved);
      }
      payload.capacity = length;
    }
    payload.len = length;
    // Ownership passes to the command, and the parser's list is reset so its deinit cannot free
    // the same bytes.
    command.payload = payload;
    payload = ByteList{};
  }
  return command;
}

void KittyCommand::deinit(const Allocator& allocator) { payload.deinit(allocator); }

}  // namespace vostra
