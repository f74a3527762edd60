/*
 * Builds, at compile time, every byte sequence a key can send in legacy terminal encoding as one
 * flat table, then gives each key a contiguous slice of it. Small family tables (numbered keys
 * ending in '~', cursor keys, PF keys, keypad keys) feed buildLegacyTable. It writes each key's
 * unmodified entries first, then one entry per nonzero modifier value, each tagged with the
 * cursor-key, keypad, modifyOtherKeys or backarrow condition it needs. buildKeyRanges indexes the
 * finished table by key value for legacyKeyEntries.
 */
#include "keeper/legacy_key_table.h"

namespace vostra {

namespace {

constexpr char ESC = 0x1b;

// xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 + super 8.
constexpr unsigned xtermParameter(std::uint8_t mods) {
  // Example: shift and ctrl give 1 + 1 + 4 = 6, so up arrow with both becomes ESC [ 1 ; 6 A below.
  return 1u + ((mods & Mods::shift) ? 1 : 0) + ((mods & Mods::alt) ? 2 : 0) + ((mods & Mods::ctrl) ? 4 : 0) +
         ((mods & Mods::super) ? 8 : 0);
}

struct TildeKey {
  Key key;
  unsigned number;
};
// Modified forms add the modifier parameter after a ';': page_up with shift is ESC [ 5 ; 2 ~.
constexpr TildeKey kTildeKeys[] = {
    {Key::insert, 2},          {Key::delete_, 3},         {Key::page_up, 5},        {Key::page_down, 6},
    {Key::numpad_insert, 2},   {Key::numpad_delete, 3},   {Key::numpad_page_up, 5}, {Key::numpad_page_down, 6},
    {Key::help, 28},           {Key::context_menu, 29},   {Key::f5, 15},            {Key::f6, 17},
    {Key::f7, 18},             {Key::f8, 19},             {Key::f9, 20},            {Key::f10, 21},
    {Key::f11, 23},            {Key::f12, 24},            {Key::f13, 25},           {Key::f14, 26},
    {Key::f15, 28},            {Key::f16, 29},            {Key::f17, 31},           {Key::f18, 32},
    {Key::f19, 33},            {Key::f20, 34},            {Key::f21, 42},           {Key::f22, 43},
    {Key::f23, 44},            {Key::f24, 45},            {Key::f25, 46},
};

struct LetterKey {
  Key key;
  char letter;
};
constexpr LetterKey kCursorKeys[] = {
    {Key::arrow_up, 'A'},    {Key::arrow_down, 'B'},    {Key::arrow_right, 'C'}, {Key::arrow_left, 'D'},
    {Key::home, 'H'},        {Key::end, 'F'},           {Key::numpad_up, 'A'},   {Key::numpad_down, 'B'},
    {Key::numpad_right, 'C'}, {Key::numpad_left, 'D'},  {Key::numpad_begin, 'E'}, {Key::numpad_home, 'H'},
    {Key::numpad_end, 'F'},
};
constexpr LetterKey kPfKeys[] = {{Key::f1, 'P'}, {Key::f2, 'Q'}, {Key::f3, 'R'}, {Key::f4, 'S'}};

struct KeypadKey {
  Key key;
  char letter;
  char character;
};
// letter ends the application-mode sequence; character is what normal keypad mode sends, whatever
// the modifiers.
constexpr KeypadKey kKeypadKeys[] = {
    {Key::numpad_0, 'p', '0'},        {Key::numpad_1, 'q', '1'},       {Key::numpad_2, 'r', '2'},
    {Key::numpad_3, 's', '3'},        {Key::numpad_4, 't', '4'},       {Key::numpad_5, 'u', '5'},
    {Key::numpad_6, 'v', '6'},        {Key::numpad_7, 'w', '7'},       {Key::numpad_8, 'x', '8'},
    {Key::numpad_9, 'y', '9'},        {Key::numpad_decimal, 'n', '.'}, {Key::numpad_divide, 'o', '/'},
    {Key::numpad_multiply, 'j', '*'}, {Key::numpad_subtract, 'm', '-'}, {Key::numpad_add, 'k', '+'},
    {Key::numpad_enter, 'M', '\r'},
};

constexpr LegacySequence seq(std::string_view text) {
  LegacySequence s;
  s.add(text);
  return s;
}

// ESC [ prefix n ; m final, or ESC [ prefix final without a parameter.
constexpr LegacySequence csi(std::string_view prefix, unsigned m, char final) {
  LegacySequence s;
  s.add(ESC);
  s.add('[');
  s.add(prefix);
  // Zero m means no parameter, and the ';' appears only after a nonempty prefix: csi("", 0, 'Z')
  // gives ESC [ Z.
  if (m != 0) {
    if (!prefix.empty()) s.add(';');
    s.addNumber(m);
  }
  s.add(final);
  return s;
}

// ESC O m final, or ESC O final without a parameter.
constexpr LegacySequence ss3(unsigned m, char final) {
  LegacySequence s;
  s.add(ESC);
  s.add('O');
  // Unlike csi, the parameter follows O with no separator: shift+numpad_0 gives ESC O 2 p.
  if (m != 0) s.addNumber(m);
  s.add(final);
  return s;
}

// Example: ctrl+enter gives ESC [ 27 ; 5 ; 13 ~.
constexpr LegacySequence modifyOtherKeys(unsigned m, unsigned codepoint) {
  LegacySequence s;
  s.add(ESC);
  s.add("[27;");
  s.addNumber(m);
  s.add(';');
  s.addNumber(codepoint);
  s.add('~');
  return s;
}

class Builder {
 public:
  std::array<LegacyKeyEntry, kLegacyKeyEntryCount> entries{};
  std::size_t count = 0;

  constexpr LegacyKeyEntry& add(Key key, LegacySequence sequence, std::uint8_t mods) {
    LegacyKeyEntry& e = entries[count++];
    e.key = key;
    e.sequence = sequence;
    e.mods = mods;
    return e;
  }
};

constexpr std::uint8_t kAlt = Mods::alt;
constexpr std::uint8_t kCtrl = Mods::ctrl;
constexpr std::uint8_t kShift = Mods::shift;

constexpr std::array<LegacyKeyEntry, kLegacyKeyEntryCount> buildLegacyTable() {
  Builder b;
  for (const TildeKey& k : kTildeKeys) {
    LegacySequence number;
    number.addNumber(k.number);
    b.add(k.key, csi(number.view(), 0, '~'), 0);
    for (std::uint8_t mods = 1; mods < 16; ++mods) b.add(k.key, csi(number.view(), xtermParameter(mods), '~'), mods);
  }
  for (const LetterKey& k : kCursorKeys) {
    // Unmodified cursor keys follow cursor key mode (ESC [ A when off, ESC O A when on); modified
    // ones use the CSI 1 ; m form in either mode.
    b.add(k.key, csi("", 0, k.letter), 0).cursor_keys = LegacyCondition::off;
    b.add(k.key, ss3(0, k.letter), 0).cursor_keys = LegacyCondition::on;
    for (std::uint8_t mods = 1; mods < 16; ++mods) b.add(k.key, csi("1", xtermParameter(mods), k.letter), mods);
  }
  for (const LetterKey& k : kPfKeys) {
    b.add(k.key, ss3(0, k.letter), 0);
    for (std::uint8_t mods = 1; mods < 16; ++mods) b.add(k.key, csi("1", xtermParameter(mods), k.letter), mods);
  }
  for (const KeypadKey& k : kKeypadKeys) {
    b.add(k.key, ss3(0, k.letter), 0).keypad = KeypadCondition::application;
    for (std::uint8_t mods = 1; mods < 16; ++mods) {
      b.add(k.key, ss3(xtermParameter(mods), k.letter), mods).keypad = KeypadCondition::application;
    }
    LegacyKeyEntry& character = b.add(k.key, seq(std::string_view(&k.character, 1)), 0);
    character.any_mods = true;
    character.keypad = KeypadCondition::normal;
  }
  // Backspace.
  b.add(Key::backspace, seq("\x7f"), 0).backarrow_sequence = seq("\x08");
  // Backarrow swaps DEL and BS. Ctrl+backspace carries no modifyOtherKeys condition, so the loop
  // below skips ctrl rather than add a second entry for it.
  b.add(Key::backspace, seq("\x08"), kCtrl).backarrow_sequence = seq("\x7f");
  for (std::uint8_t mods = 1; mods < 16; ++mods) {
    if (mods == kCtrl) continue;
    // Every other modifier set gets a modifyOtherKeys form for when that mode is on, and a legacy
    // byte for when it is off, ESC-prefixed under alt: alt+ctrl gives ESC BS.
    b.add(Key::backspace, modifyOtherKeys(xtermParameter(mods), 127), mods).modify_other_keys = LegacyCondition::on;
    LegacySequence legacy;
    if (mods & kAlt) legacy.add(ESC);
    legacy.add((mods & kCtrl) ? '\x08' : '\x7f');
    b.add(Key::backspace, legacy, mods).modify_other_keys = LegacyCondition::off;
  }
  // Enter, tab and escape: plain, Alt alone (and Shift alone for tab), and
  // every other combination as modifyOtherKeys.
  struct Special {
    Key key;
    char byte;
    unsigned codepoint;
  };
  constexpr Special kSpecials[] = {{Key::enter, '\r', 13}, {Key::tab, '\t', 9}, {Key::escape, ESC, 27}};
  for (const Special& k : kSpecials) {
    b.add(k.key, seq(std::string_view(&k.byte, 1)), 0);
    if (k.key == Key::tab) {
      b.add(k.key, csi("", 0, 'Z'), kShift).modify_other_keys = LegacyCondition::off;
      // The 2 here and the 3 used for alt below are xtermParameter of shift alone and of alt
      // alone.
      b.add(k.key, modifyOtherKeys(2, 9), kShift).modify_other_keys = LegacyCondition::on;
    }
    LegacySequence alt;
    alt.add(ESC);
    alt.add(k.byte);
    b.add(k.key, alt, kAlt).modify_other_keys = LegacyCondition::off;
    b.add(k.key, modifyOtherKeys(3, k.codepoint), kAlt).modify_other_keys = LegacyCondition::on;
    for (std::uint8_t mods = 1; mods < 16; ++mods) {
      // These two were added with conditions above; every remaining set uses modifyOtherKeys in
      // every mode.
      if (mods == kAlt || (k.key == Key::tab && mods == kShift)) continue;
      b.add(k.key, modifyOtherKeys(xtermParameter(mods), k.codepoint), mods);
    }
  }
  // Counts: 31 tilde keys x 16 = 496, 13 cursor keys x 17 = 221, 4 PF keys x 16 = 64, 16 keypad
  // keys x 17 = 272, backspace 2 + 14 x 2 = 30, enter 17, tab 18, escape 17, totalling 1135. A
  // throw during constant evaluation stops compilation, so adding entries without updating
  // kLegacyKeyEntryCount fails the build.
  if (b.count != kLegacyKeyEntryCount) throw "legacy key table size";
  return b.entries;
}

constexpr std::array<LegacyKeyEntry, kLegacyKeyEntryCount> kLegacyTable = buildLegacyTable();

struct KeyRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
};
constexpr std::size_t kKeyCount = 151;

// Entries of one key are contiguous: where each key's run starts.
constexpr std::array<KeyRange, kKeyCount> buildKeyRanges() {
  std::array<KeyRange, kKeyCount> ranges{};
  for (std::size_t i = 0; i < kLegacyTable.size(); ++i) {
    KeyRange& r = ranges[static_cast<std::size_t>(kLegacyTable[i].key)];
    if (r.count == 0) r.first = static_cast<std::uint16_t>(i);
    // A key whose entries are interleaved with another key's stops the build, because each range
    // assumes its entries sit together.
    if (r.first + r.count != i) throw "legacy key entries are not contiguous";
    ++r.count;
  }
  return ranges;
}

constexpr std::array<KeyRange, kKeyCount> kKeyRanges = buildKeyRanges();

}  // namespace

std::span<const LegacyKeyEntry> legacyKeyEntries(Key key) {
  std::size_t index = static_cast<std::size_t>(key);
  // Unknown keys and keys without entries both yield an empty span.
  if (index >= kKeyCount) return {};
  const KeyRange& r = kKeyRanges[index];
  return std::span<const LegacyKeyEntry>(kLegacyTable.data() + r.first, r.count);
}

}  // namespace vostra
