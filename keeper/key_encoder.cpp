/*
 * Encodes one key event into the bytes a program in the terminal reads. encodeKeyEvent takes the
 * kitty path whenever any kitty flag is set, and the legacy path otherwise. Both append to a
 * ByteBuffer and turn a failed append into Error::OutOfMemory. The kitty path looks the key up in
 * a fixed table of functional keys, else uses the event's unshifted code point. The legacy path
 * tries the per-key table, then modifyOtherKeys, then Ctrl control bytes or CSI u, then an ESC
 * prefix for Alt, then the raw text.
 */
#include "keeper/key_encoder.h"

#include "keeper/legacy_key_table.h"

namespace vostra {

namespace {

constexpr std::uint8_t ESC = 0x1b;
// Only these four take part in matching and encoding; masking with it drops the lock bits and
// alt_side.
constexpr std::uint16_t kBasicMods = Mods::shift | Mods::ctrl | Mods::alt | Mods::super;

Status memoryFailure() { return fail(Error::OutOfMemory); }

Status put(ByteBuffer& out, std::string_view bytes) {
  return out.append(bytes) ? Status{} : memoryFailure();
}

Status putByte(ByteBuffer& out, std::uint8_t byte) { return out.push(byte) ? Status{} : memoryFailure(); }

// Digits are produced least significant first, then reversed. Ten digits hold any 32-bit value,
// and the do-while still writes "0" for zero. Example: 305 gives 5,0,3, which is written as "305".
Status putNumber(ByteBuffer& out, std::uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char ordered[10];
  for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
  return put(out, std::string_view(ordered, static_cast<std::size_t>(count)));
}

// With 2 or 3 the alt_side bit picks which Alt key counts. 0 or any other value never counts.
bool altCounts(std::uint16_t mods, std::uint32_t alt_modifier) {
  if (!(mods & Mods::alt)) return false;
  switch (alt_modifier) {
    case 1: return true;
    case 2: return !(mods & Mods::alt_side);
    case 3: return (mods & Mods::alt_side) != 0;
    default: return false;
  }
}

// Exactly one C0 byte or DEL, such as "\r" from Enter. Such text is treated as the key's own plain
// encoding rather than as typed text.
bool isSingleControlByte(std::string_view text) {
  return text.size() == 1 && (static_cast<std::uint8_t>(text[0]) < 0x20 || text[0] == 0x7f);
}

// The text as code points when it is valid UTF-8.
struct Codepoints {
  bool valid = true;
  std::size_t count = 0;
  std::uint32_t first = 0;
};

// The whole text is marked invalid at the first bad sequence. Empty text is valid, with count 0
// and first 0.
Codepoints scanCodepoints(std::string_view text) {
  Codepoints result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t cp;
    if (!decodeUtf8(text, at, cp)) {
      result.valid = false;
      return result;
    }
    if (result.count++ == 0) result.first = cp;
  }
  return result;
}

// Everything from space up except DEL counts, including C1 and non-ASCII code points.
bool isPrintable(std::uint32_t cp) { return cp >= 0x20 && cp != 0x7f; }

bool allPrintable(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t cp;
    if (!decodeUtf8(text, at, cp) || !isPrintable(cp)) return false;
  }
  return true;
}

// ---- kitty keyboard protocol ----

struct KittyKey {
  Key key;
  std::uint32_t number;
  // With 'u' and '~' the number is the first parameter; letter finals are written with the fixed
  // parameter 1.
  char final;
  // Set for lock and modifier keys, which are reported only under report_all.
  bool modifier_key;
};

constexpr KittyKey kKittyKeys[] = {
    {Key::escape, 27, 'u', false},        {Key::enter, 13, 'u', false},
    {Key::tab, 9, 'u', false},            {Key::backspace, 127, 'u', false},
    {Key::insert, 2, '~', false},         {Key::delete_, 3, '~', false},
    {Key::page_up, 5, '~', false},        {Key::page_down, 6, '~', false},
    {Key::arrow_left, 1, 'D', false},     {Key::arrow_right, 1, 'C', false},
    {Key::arrow_up, 1, 'A', false},       {Key::arrow_down, 1, 'B', false},
    {Key::home, 1, 'H', false},           {Key::end, 1, 'F', false},
    {Key::caps_lock, 57358, 'u', true},   {Key::scroll_lock, 57359, 'u', false},
    {Key::num_lock, 57360, 'u', true},    {Key::print_screen, 57361, 'u', false},
    {Key::pause, 57362, 'u', false},      {Key::f1, 1, 'P', false},
    {Key::f2, 1, 'Q', false},             {Key::f3, 13, '~', false},
    {Key::f4, 1, 'S', false},             {Key::f5, 15, '~', false},
    {Key::f6, 17, '~', false},            {Key::f7, 18, '~', false},
    {Key::f8, 19, '~', false},            {Key::f9, 20, '~', false},
    {Key::f10, 21, '~', false},           {Key::f11, 23, '~', false},
    {Key::f12, 24, '~', false},           {Key::f13, 57376, 'u', false},
    {Key::f14, 57377, 'u', false},        {Key::f15, 57378, 'u', false},
    {Key::f16, 57379, 'u', false},        {Key::f17, 57380, 'u', false},
    {Key::f18, 57381, 'u', false},        {Key::f19, 57382, 'u', false},
    {Key::f20, 57383, 'u', false},        {Key::f21, 57384, 'u', false},
    {Key::f22, 57385, 'u', false},        {Key::f23, 57386, 'u', false},
    {Key::f24, 57387, 'u', false},        {Key::f25, 57388, 'u', false},
    {Key::numpad_0, 57399, 'u', false},   {Key::numpad_1, 57400, 'u', false},
    {Key::numpad_2, 57401, 'u', false},   {Key::numpad_3, 57402, 'u', false},
    {Key::numpad_4, 57403, 'u', false},   {Key::numpad_5, 57404, 'u', false},
    {Key::numpad_6, 57405, 'u', false},   {Key::numpad_7, 57406, 'u', false},
    {Key::numpad_8, 57407, 'u', false},   {Key::numpad_9, 57408, 'u', false},
    {Key::numpad_decimal, 57409, 'u', false}, {Key::numpad_divide, 57410, 'u', false},
    {Key::numpad_multiply, 57411, 'u', false}, {Key::numpad_subtract, 57412, 'u', false},
    {Key::numpad_add, 57413, 'u', false}, {Key::numpad_enter, 57414, 'u', false},
    {Key::numpad_equal, 57415, 'u', false}, {Key::numpad_separator, 57416, 'u', false},
    {Key::numpad_left, 57417, 'u', false}, {Key::numpad_right, 57418, 'u', false},
    {Key::numpad_up, 57419, 'u', false},  {Key::numpad_down, 57420, 'u', false},
    {Key::numpad_page_up, 57421, 'u', false}, {Key::numpad_page_down, 57422, 'u', false},
    {Key::numpad_home, 57423, 'u', false}, {Key::numpad_end, 57424, 'u', false},
    {Key::numpad_insert, 57425, 'u', false}, {Key::numpad_delete, 57426, 'u', false},
    {Key::numpad_begin, 57427, 'u', false}, {Key::shift_left, 57441, 'u', true},
    {Key::control_left, 57442, 'u', true}, {Key::alt_left, 57443, 'u', true},
    {Key::super_left, 57444, 'u', true},  {Key::shift_right, 57447, 'u', true},
    {Key::control_right, 57448, 'u', true}, {Key::alt_right, 57449, 'u', true},
    {Key::super_right, 57450, 'u', true},
};
// Pins the row count, so an added or dropped row fails the build.
static_assert(sizeof(kKittyKeys) / sizeof(kKittyKeys[0]) == 81);

// The first matching row wins; keys not in the table give nullptr.
const KittyKey* findKittyKey(Key key) {
  for (const KittyKey& k : kKittyKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// The wire value is this sum plus one. Example: Ctrl+Shift gives 4+1 = 5, sent as 6.
std::uint32_t kittyModifiers(std::uint16_t mods) {
  return ((mods & Mods::shift) ? 1 : 0) + ((mods & Mods::alt) ? 2 : 0) + ((mods & Mods::ctrl) ? 4 : 0) +
         ((mods & Mods::super) ? 8 : 0) + ((mods & Mods::caps_lock) ? 64 : 0) + ((mods & Mods::num_lock) ? 128 : 0);
}

Status encodeKitty(ByteBuffer& out, const KeyEvent& event, const KeyEncodeOptions& options) {
  const std::uint8_t flags = options.kitty_flags;
  const bool reportAll = flags & KittyKeyFlags::report_all;
  const bool isEnterTabBackspace = event.key == Key::enter || event.key == Key::tab || event.key == Key::backspace;
  // Releases go out only with report_events, and for Enter, Tab and Backspace only with report_all
  // as well.
  if (event.action == KeyAction::release) {
    if (!(flags & KittyKeyFlags::report_events)) return {};
    if (isEnterTabBackspace && !reportAll) return {};
  }

  KittyKey key;
  bool functional = false;
  if (const KittyKey* found = findKittyKey(event.key)) {
    key = *found;
    functional = true;
  } else if (event.unshifted_codepoint != 0) {
    key = {event.key, event.unshifted_codepoint, 'u', false};
  } else {
    if (event.composing) return {};
    if (event.action != KeyAction::release) return put(out, event.text);
    return {};
  }

  // While composing, only modifier keys get through, and only under report_all.
  if (event.composing) {
    if (!(key.modifier_key && reportAll)) return {};
  } else {
    // Backspace with non-control text sends nothing. Enter with such text sends the text itself.
    if (event.key == Key::backspace && !event.text.empty() && !isSingleControlByte(event.text)) return {};
    if (event.key == Key::enter && !event.text.empty() && !isSingleControlByte(event.text)) {
      return put(out, event.text);
    }
    // Without report_all, a key with no unconsumed basic modifier keeps its legacy form: DEL, HT,
    // CR or its printable text. Consumed modifiers are discounted only when there is text.
    // Example: Shift+a with text "A" and Shift consumed leaves 0, so "A" is sent.
    if (!reportAll) {
      std::uint16_t unconsumed =
          event.mods & kBasicMods & static_cast<std::uint16_t>(event.text.empty() ? 0xffff : ~event.consumed_mods);
      if (unconsumed == 0) {
        if (event.key == Key::backspace) return putByte(out, 0x7f);
        if (event.key == Key::tab) return putByte(out, 0x09);
        if (event.key == Key::enter) return putByte(out, 0x0d);
        if (event.action != KeyAction::release && !event.text.empty() && allPrintable(event.text)) {
          return put(out, event.text);
        }
      }
    }
    if (key.modifier_key && !reportAll) return {};
  }

  // Alternate keys: the shifted key and the key of the base layout.
  std::uint32_t shifted = 0;
  std::uint32_t base = 0;
  // Alternates are computed only for text keys with a printable number. shifted is the produced
  // first code point when Shift is held and it differs from the key. base is the layout character
  // when it differs from both, for text of at most one code point.
  if ((flags & KittyKeyFlags::report_alternates) && !functional && isPrintable(key.number)) {
    Codepoints text = scanCodepoints(event.text);
    std::optional<std::uint32_t> unshifted = keyUnshiftedCodepoint(event.key);
    if (event.text.empty()) {
      if (unshifted && *unshifted != key.number) base = *unshifted;
    } else if (text.valid) {
      if (text.first != key.number && (event.mods & Mods::shift)) shifted = text.first;
      if (unshifted && *unshifted != key.number && *unshifted != text.first && text.count <= 1) base = *unshifted;
    }
  }

  // 0 means no event-type field is written.
  std::uint32_t eventType = 0;
  if (flags & KittyKeyFlags::report_events) {
    eventType = event.action == KeyAction::press ? 1 : event.action == KeyAction::repeat ? 2 : 3;
  }
  // Associated text needs report_text. It is never sent on release, nor while Ctrl, Super or a
  // counting Alt is held.
  std::string_view associated;
  if ((flags & KittyKeyFlags::report_text) && event.action != KeyAction::release &&
      !(event.mods & (Mods::ctrl | Mods::super)) && !altCounts(event.mods, options.alt_modifier)) {
    associated = event.text;
  }
  const std::uint32_t k = kittyModifiers(event.mods);

  // Arrows, Home, End, F1, F2 and F4 carry only the modifier and event type. Example: Ctrl+Up
  // without event reporting gives ESC [1;5A; unmodified it is ESC [A.
  if (key.final != 'u' && key.final != '~') {
    if (auto s = put(out, "\x1b["); !s) return s;
    if (eventType != 0) {
      if (auto s = put(out, "1;"); !s) return s;
      if (auto s = putNumber(out, 1 + k); !s) return s;
      if (auto s = putByte(out, ':'); !s) return s;
      if (auto s = putNumber(out, eventType); !s) return s;
    } else if (k != 0) {
      if (auto s = put(out, "1;"); !s) return s;
      if (auto s = putNumber(out, 1 + k); !s) return s;
    }
    return putByte(out, static_cast<std::uint8_t>(key.final));
  }

  if (auto s = put(out, "\x1b["); !s) return s;
  if (auto s = putNumber(out, key.number); !s) return s;
  // Alternates follow the number as colon fields. With only base, the extra colon keeps an empty
  // shifted field: ESC [number::base.
  if (shifted != 0) {
    if (auto s = writeColonCodepoint(out, shifted); !s) return s;
    if (base != 0) {
      if (auto s = writeColonCodepoint(out, base); !s) return s;
    }
  } else if (base != 0) {
    if (auto s = putByte(out, ':'); !s) return s;
    if (auto s = writeColonCodepoint(out, base); !s) return s;
  }
  bool modifierField = false;
  // Press is the default type, so only repeat and release add ":type". The modifier field is then
  // written even with no modifiers, as 1.
  if (eventType == 2 || eventType == 3) {
    if (auto s = putByte(out, ';'); !s) return s;
    if (auto s = putNumber(out, 1 + k); !s) return s;
    if (auto s = putByte(out, ':'); !s) return s;
    if (auto s = putNumber(out, eventType); !s) return s;
    modifierField = true;
  } else if (k != 0) {
    if (auto s = putByte(out, ';'); !s) return s;
    if (auto s = putNumber(out, 1 + k); !s) return s;
    modifierField = true;
  }
  // Text forms a third field of colon-joined code points. When no modifier field was written, ";;"
  // keeps it empty. Non-printable code points are skipped. The validity check beforehand ensures
  // each decode advances `at`.
  if (!associated.empty() && scanCodepoints(associated).valid) {
    bool first = true;
    std::size_t at = 0;
    while (at < associated.size()) {
      std::uint32_t cp;
      decodeUtf8(associated, at, cp);
      if (!isPrintable(cp)) continue;
      if (auto s = put(out, first ? (modifierField ? ";" : ";;") : ":"); !s) return s;
      if (auto s = putNumber(out, cp); !s) return s;
      first = false;
    }
  }
  return putByte(out, static_cast<std::uint8_t>(key.final));
}

// ---- legacy encodings ----

bool conditionHolds(LegacyCondition condition, bool value) {
  // any matches both states, on matches only true, and every other condition matches only false.
  return condition == LegacyCondition::any || (condition == LegacyCondition::on) == value;
}

// Takes the first row whose modifiers equal the event's basic modifiers, or an any_mods row with
// none. Its cursor, keypad and modifyOtherKeys conditions must also hold. The keypad is in
// application mode only when mode 66 is set and mode 1035 is not.
const LegacyKeyEntry* findLegacyEntry(const KeyEvent& event, const KeyEncodeOptions& options) {
  const std::uint8_t mods = static_cast<std::uint8_t>(event.mods & kBasicMods);
  const bool applicationKeypad = options.keypad_application && !options.numlock_keypad;
  for (const LegacyKeyEntry& entry : legacyKeyEntries(event.key)) {
    if (entry.mods != mods && !(entry.any_mods && entry.mods == 0)) continue;
    if (!conditionHolds(entry.cursor_keys, options.cursor_keys)) continue;
    if (entry.keypad == KeypadCondition::application && !applicationKeypad) continue;
    if (entry.keypad == KeypadCondition::normal && applicationKeypad) continue;
    if (!conditionHolds(entry.modify_other_keys, options.modify_other_keys)) continue;
    return &entry;
  }
  return nullptr;
}

// The control byte for ctrl with a character from space to '~'.
std::optional<std::uint8_t> controlByte(std::uint32_t c) {
  // Ctrl+letter gives 1..26, e.g. 'c' gives 3. The exceptions are i and m, whose bytes 9 and 13
  // equal Tab and CR; they give nothing.
  if (c >= 'a' && c <= 'z') {
    if (c == 'i' || c == 'm') return std::nullopt;
    return static_cast<std::uint8_t>(c - 'a' + 1);
  }
  switch (c) {
    case ' ': case '@': case '2': return 0x00;
    case '3': return 0x1b;
    case '4': case '\\': return 0x1c;
    case '5': case ']': return 0x1d;
    case '6': case '^': case '~': return 0x1e;
    case '7': case '/': case '_': return 0x1f;
    case '8': case '?': return 0x7f;
    // These digits map to their own byte.
    case '0': case '1': case '9': return static_cast<std::uint8_t>(c);
    default: return std::nullopt;
  }
}

}  // namespace

// Overlong forms are rejected through the per-length minimum, as are surrogates, values past
// U+10FFFF and bad continuation bytes. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
bool decodeUtf8(std::string_view text, std::size_t& at, std::uint32_t& codepoint) {
  if (at >= text.size()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t lead = bytes[at];
  std::size_t length;
  std::uint32_t cp;
  std::uint32_t minimum;
  if (lead < 0x80) {
    codepoint = lead;
    ++at;
    return true;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, cp = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, cp = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // A sequence cut off by the end of text fails here, before any continuation byte is read.
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[at + i] & 0xc0) != 0x80) return false;
    cp = cp << 6 | (bytes[at + i] & 0x3f);
  }
  if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  codepoint = cp;
  at += length;
  return true;
}

// The return value says only whether the code point is encodable. ok_memory, set true before the
// early false, reports whether the append succeeded.
bool appendUtf8(ByteBuffer& out, std::uint32_t cp, bool& ok_memory) {
  ok_memory = true;
  std::uint8_t bytes[4];
  std::size_t length;
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  if (cp < 0x80) {
    bytes[0] = static_cast<std::uint8_t>(cp);
    length = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<std::uint8_t>(0xc0 | cp >> 6);
    bytes[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3f));
    length = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<std::uint8_t>(0xe0 | cp >> 12);
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    bytes[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3f));
    length = 3;
  } else {
    bytes[0] = static_cast<std::uint8_t>(0xf0 | cp >> 18);
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3f));
    bytes[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    bytes[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3f));
    length = 4;
  }
  ok_memory = out.append(bytes, length);
  return true;
}

// Digits, numpad digits and letters come from contiguous enum ranges, e.g. key_c (22) gives 'a' +
// 2 = 'c'.
std::optional<std::uint32_t> keyUnshiftedCodepoint(Key key) {
  auto k = static_cast<std::uint32_t>(key);
  if (key >= Key::digit_0 && key <= Key::digit_9) return '0' + (k - static_cast<std::uint32_t>(Key::digit_0));
  if (key >= Key::numpad_0 && key <= Key::numpad_9) return '0' + (k - static_cast<std::uint32_t>(Key::numpad_0));
  if (key >= Key::key_a && key <= Key::key_z) return 'a' + (k - static_cast<std::uint32_t>(Key::key_a));
  switch (key) {
    case Key::backquote: return 0x60;
    case Key::backslash: return 0x5c;
    case Key::bracket_left: return '[';
    case Key::bracket_right: return ']';
    case Key::comma: return ',';
    case Key::equal: case Key::numpad_equal: return '=';
    case Key::minus: case Key::numpad_subtract: return '-';
    case Key::period: case Key::numpad_decimal: return '.';
    case Key::quote: return '\'';
    case Key::semicolon: return ';';
    case Key::slash: case Key::numpad_divide: return '/';
    case Key::space: return ' ';
    case Key::tab: return 9;
    case Key::numpad_add: return '+';
    case Key::numpad_multiply: return '*';
    default: break;
  }
  if (k == 177) return 'w';
  if (k == 178) return ';';
  return std::nullopt;
}

// `lead` first ; second final
Status writeNumberPair(ByteBuffer& out, std::string_view lead, std::uint32_t first, std::uint32_t second, char final) {
  if (auto s = put(out, lead); !s) return s;
  if (auto s = putNumber(out, first); !s) return s;
  if (auto s = putByte(out, ';'); !s) return s;
  if (auto s = putNumber(out, second); !s) return s;
  return putByte(out, final);
}

Status writeKittyCsiU(ByteBuffer& out, std::uint32_t codepoint, std::uint32_t parameter) {
  return writeNumberPair(out, "\x1b[", codepoint, parameter, 'u');
}

// Example: m 5 and 97 give ESC [27;5;97~.
Status writeModifyOtherKeys(ByteBuffer& out, std::uint32_t m, std::uint32_t codepoint) {
  return writeNumberPair(out, "\x1b[27;", m, codepoint, '~');
}

Status writeColonCodepoint(ByteBuffer& out, std::uint32_t codepoint) {
  if (auto s = putByte(out, ':'); !s) return s;
  return putNumber(out, codepoint);
}

Result<bool> encodeLegacyWithAlt(ByteBuffer& out, const KeyEvent& event, std::uint16_t effective_mods,
                                 std::uint16_t mods, std::uint32_t alt_modifier, bool meta_escape) {
  // A one-byte text gets ESC directly. Otherwise ESC precedes the UTF-8 unshifted code point, or
  // else the whole text. An out-of-range code point or empty text returns false, so the caller
  // falls back.
  if (!(effective_mods & Mods::alt) || !meta_escape || !altCounts(mods, alt_modifier)) return false;
  if (event.text.size() == 1) {
    if (!out.push(ESC) || !out.push(static_cast<std::uint8_t>(event.text[0]))) return fail(Error::OutOfMemory);
    return true;
  }
  if (event.unshifted_codepoint != 0) {
    std::uint32_t cp = event.unshifted_codepoint;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    bool memory;
    if (!out.push(ESC) || !appendUtf8(out, cp, memory) || !memory) return fail(Error::OutOfMemory);
    return true;
  }
  if (event.text.empty()) return false;
  if (!out.push(ESC) || !out.append(event.text)) return fail(Error::OutOfMemory);
  return true;
}

Status encodeLegacyKey(ByteBuffer& out, const KeyEvent& event, const KeyEncodeOptions& options) {
  // Legacy encodings have no release events and send nothing while composing.
  if (event.action == KeyAction::release || event.composing) return {};

  if (!legacyKeyEntries(event.key).empty()) {
    bool controlText = isSingleControlByte(event.text);
    if (event.key == Key::backspace && !event.text.empty() && !controlText) return {};
    // Enter or Escape carrying non-control text skip the table and are encoded from that text
    // below.
    bool skipTable = (event.key == Key::enter || event.key == Key::escape) && !event.text.empty() && !controlText;
    if (!skipTable) {
      if (const LegacyKeyEntry* entry = findLegacyEntry(event, options)) {
        // Under mode 67, a row's backarrow_sequence replaces its normal sequence when the row has
        // one.
        const LegacySequence& s =
            options.backarrow && entry->backarrow_sequence.length != 0 ? entry->backarrow_sequence : entry->sequence;
        return put(out, s.view());
      }
    }
  }

  Codepoints text = scanCodepoints(event.text);
  // Applies to single-code-point text with a basic modifier, counting Alt only when altCounts
  // allows it. Shift alone qualifies only for code points 64..127 and space, so Shift+1 still
  // sends "!". Example: Ctrl with text "a" gives m 5, so ESC [27;5;97~ is sent.
  if (options.modify_other_keys && text.valid && text.count == 1) {
    std::uint16_t effective = event.mods & kBasicMods;
    if (!altCounts(event.mods, options.alt_modifier)) effective &= static_cast<std::uint16_t>(~Mods::alt);
    std::uint32_t n = text.first;
    if (effective != 0 && ((n >= 64 && n <= 127) || effective != Mods::shift || n == ' ')) {
      std::uint32_t m = 1 + ((effective & Mods::shift) ? 1 : 0) + ((effective & Mods::alt) ? 2 : 0) +
                        ((effective & Mods::ctrl) ? 4 : 0) + ((effective & Mods::super) ? 8 : 0);
      return writeModifyOtherKeys(out, m, n);
    }
  }

  // Modifiers spent on producing the text are dropped, but only when there is text.
  const std::uint16_t e =
      event.text.empty() ? event.mods : static_cast<std::uint16_t>(event.mods & ~event.consumed_mods);
  if (e & Mods::ctrl) {
    std::optional<std::uint32_t> c;
    // The Ctrl character is the single text byte. Failing that, it is the unshifted code point
    // below 256 when Ctrl is the only one of Shift, Ctrl and Super held.
    if (event.text.size() == 1) {
      c = static_cast<std::uint8_t>(event.text[0]);
    } else if (event.unshifted_codepoint != 0 && event.unshifted_codepoint < 256 &&
               (e & (Mods::shift | Mods::ctrl | Mods::super)) == Mods::ctrl) {
      c = event.unshifted_codepoint;
    }
    // A control byte needs Super released. An uppercase letter also needs Shift released, and its
    // unshifted code point is looked up instead. Alt adds ESC. Example: Ctrl+Alt with text "c"
    // gives ESC 0x03.
    if (c && (e & (Mods::ctrl | Mods::super)) == Mods::ctrl &&
        (*c < '@' || *c > 'Z' || (e & (Mods::shift | Mods::ctrl | Mods::super)) == Mods::ctrl)) {
      std::uint32_t lookup = *c;
      if (lookup >= 'A' && lookup <= 'Z' && event.unshifted_codepoint >= 1 && event.unshifted_codepoint <= 255) {
        lookup = event.unshifted_codepoint;
      }
      if (std::optional<std::uint8_t> byte = controlByte(lookup)) {
        if ((e & Mods::alt) && !out.push(ESC)) return memoryFailure();
        return putByte(out, *byte);
      }
    }
    // Otherwise Ctrl text becomes CSI u. Shift adds 1 when the lowered character equals the
    // unshifted code point, Alt adds 2, and Ctrl adds 4. Example: Ctrl+Shift with text "A", Shift
    // unconsumed and unshifted 'a' gives ESC [97;6u.
    if (!event.text.empty() && text.valid && text.count == 1) {
      std::uint32_t ch = text.first;
      if (ch >= 'A' && ch <= 'Z' && (event.mods & Mods::shift)) ch += 'a' - 'A';
      std::uint32_t parameter = 1 + ((event.mods & Mods::shift) && ch == event.unshifted_codepoint ? 1 : 0) +
                                ((event.mods & Mods::alt) ? 2 : 0) + 4;
      return writeKittyCsiU(out, ch, parameter);
    }
  }

  Result<bool> wrote = encodeLegacyWithAlt(out, event, e, event.mods, options.alt_modifier, options.meta_escape);
  if (!wrote) return fail(wrote.error());
  // The raw text is the last resort; with Super held nothing is sent.
  if (!*wrote && !(event.mods & Mods::super)) return put(out, event.text);
  return {};
}

Status encodeKeyEvent(ByteBuffer& out, const KeyEvent& event, const KeyEncodeOptions& options) {
  if (options.kitty_flags != 0) return encodeKitty(out, event, options);
  return encodeLegacyKey(out, event, options);
}

}  // namespace vostra
