// The key encoder as one table of (event, options) -> bytes, and the legacy
// table's shape.
#include "keeper/key_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keeper/legacy_key_table.h"

namespace vostra {
namespace {

// Short names for the modifier bits, combined with |. The cases show the xterm-style parameter is
// one plus these values as 1, 2, 4 and 8: shift gives 2, alt 3, ctrl 5, and all four give 16.
constexpr std::uint16_t S = Mods::shift, C = Mods::ctrl, A = Mods::alt, W = Mods::super;

// Builds an event for a named key with no text. It is a press unless another action is given.
KeyEvent key(Key k, std::uint16_t mods = 0, KeyAction action = KeyAction::press) {
  KeyEvent e;
  e.key = k;
  e.mods = mods;
  e.action = action;
  return e;
}

// Builds an event with text and an unshifted code point but no key. `consumed` lists the modifiers
// already used up in producing the text, for example shift for "A" from 'a'.
KeyEvent text(std::string_view t, std::uint32_t cp, std::uint16_t mods = 0, std::uint16_t consumed = 0,
              KeyAction action = KeyAction::press) {
  KeyEvent e;
  e.text = t;
  e.unshifted_codepoint = cp;
  e.mods = mods;
  e.consumed_mods = consumed;
  e.action = action;
  return e;
}

// Returns a copy of the event with `key` set, for cases that need text and a key together.
KeyEvent withKey(KeyEvent e, Key k) {
  e.key = k;
  return e;
}

KeyEvent composing(KeyEvent e) {
  e.composing = true;
  return e;
}

// Every option set below starts from the default terminal options and changes only what it names.
KeyEncodeOptions legacy() { return kDefaultTerminalKeyOptions; }
// Takes a plain function pointer; lambdas without captures convert to it.
KeyEncodeOptions with(void (*change)(KeyEncodeOptions&)) {
  KeyEncodeOptions o = legacy();
  change(o);
  return o;
}
// Changes only kitty_flags. The table uses flag values 1, 2, 3, 8, 11, 12 and 24.
KeyEncodeOptions kitty(std::uint8_t flags) {
  KeyEncodeOptions o = legacy();
  o.kitty_flags = flags;
  return o;
}

const KeyEncodeOptions kCursor = with([](KeyEncodeOptions& o) { o.cursor_keys = true; });
const KeyEncodeOptions kOtherKeys = with([](KeyEncodeOptions& o) { o.modify_other_keys = true; });
const KeyEncodeOptions kBackarrow = with([](KeyEncodeOptions& o) { o.backarrow = true; });
// Num lock is turned off as well. With it left on, keypad 5 still sends "5" even in application
// mode, as the case "keypad 5, num lock keeps it normal" shows.
const KeyEncodeOptions kAppKeypad = with([](KeyEncodeOptions& o) {
  o.keypad_application = true;
  o.numlock_keypad = false;
});
const KeyEncodeOptions kNoMeta = with([](KeyEncodeOptions& o) { o.meta_escape = false; });
const KeyEncodeOptions kAltNever = with([](KeyEncodeOptions& o) { o.alt_modifier = 0; });
// With alt_modifier 0, alt never adds an escape. With 3, only an alt carrying Mods::alt_side does,
// so a left-alt x stays "x".
const KeyEncodeOptions kAltRightOnly = with([](KeyEncodeOptions& o) { o.alt_modifier = 3; });

struct Case {
  const char* name;
  KeyEvent event;
  KeyEncodeOptions options;
  std::string expected;
};

// Every case must encode without error and give exactly its expected bytes. An empty expectation
// means nothing is sent, as for a release or a composing key in legacy mode. In kitty mode 3 the
// action follows the modifiers after a colon (1 press, 2 repeat, 3 release), giving "\x1b[97;5:2u"
// for a ctrl a repeat. With flag 24 the text's code points follow a second semicolon, as in
// "\x1b[97;;97:98u" for "ab".
TEST(KeyEncoder, EncodesEveryPath) {
  using enum Key;
  using KA = KeyAction;
  std::vector<Case> cases = {
      // Cursor and function keys.
      {"up", key(arrow_up), legacy(), "\x1b[A"},
      {"up, cursor keys", key(arrow_up), kCursor, "\x1bOA"},
      {"up, ctrl", key(arrow_up, C), kCursor, "\x1b[1;5A"},
      {"up, every modifier", key(arrow_up, S | C | A | W), legacy(), "\x1b[1;16A"},
      {"numpad begin", key(numpad_begin), legacy(), "\x1b[E"},
      {"F1", key(f1), legacy(), "\x1bOP"},
      {"F1, ctrl", key(f1, C), legacy(), "\x1b[1;5P"},
      {"F5, shift", key(f5, S), legacy(), "\x1b[15;2~"},
      {"F25", key(f25), legacy(), "\x1b[46~"},
      {"insert", key(insert), legacy(), "\x1b[2~"},
      {"help, alt", key(help, A), legacy(), "\x1b[28;3~"},
      // Tab, backspace, enter, escape.
      {"tab", key(tab), legacy(), "\t"},
      {"tab, shift", key(tab, S), legacy(), "\x1b[Z"},
      {"tab, shift, modifyOtherKeys", key(tab, S), kOtherKeys, "\x1b[27;2;9~"},
      {"tab, alt", key(tab, A), legacy(), "\x1b\t"},
      {"tab, alt, modifyOtherKeys", key(tab, A), kOtherKeys, "\x1b[27;3;9~"},
      {"tab, ctrl", key(tab, C), legacy(), "\x1b[27;5;9~"},
      {"backspace", key(backspace), legacy(), "\x7f"},
      {"backspace, backarrow", key(backspace), kBackarrow, "\x08"},
      {"backspace, ctrl", key(backspace, C), legacy(), "\x08"},
      {"backspace, ctrl, backarrow", key(backspace, C), kBackarrow, "\x7f"},
      {"backspace, alt", key(backspace, A), legacy(), "\x1b\x7f"},
      {"backspace, ctrl alt", key(backspace, C | A), legacy(), "\x1b\x08"},
      {"backspace, shift, modifyOtherKeys", key(backspace, S), kOtherKeys, "\x1b[27;2;127~"},
      {"backspace with printable text", withKey(text("x", 'x'), backspace), legacy(), ""},
      {"backspace with its control byte", withKey(text("\x7f", 0), backspace), legacy(), "\x7f"},
      {"enter", key(enter), legacy(), "\r"},
      {"enter, alt", key(enter, A), legacy(), "\x1b\r"},
      {"enter, alt, modifyOtherKeys", key(enter, A), kOtherKeys, "\x1b[27;3;13~"},
      {"enter, ctrl", key(enter, C), legacy(), "\x1b[27;5;13~"},
      {"enter with text skips the table", withKey(text("ab", 0), enter), legacy(), "ab"},
      {"escape", key(escape), legacy(), "\x1b"},
      {"escape, alt", key(escape, A), legacy(), "\x1b\x1b"},
      {"escape, shift", key(escape, S), legacy(), "\x1b[27;2;27~"},
      // The keypad.
      {"keypad 5, application", key(numpad_5), kAppKeypad, "\x1bOu"},
      {"keypad +, application, shift", key(numpad_add, S), kAppKeypad, "\x1bO2k"},
      {"keypad 5, num lock keeps it normal", key(numpad_5),
       with([](KeyEncodeOptions& o) { o.keypad_application = true; }), "5"},
      {"keypad enter, normal, any modifiers", key(numpad_enter, C | A), legacy(), "\r"},
      // Control bytes.
      {"ctrl a", text("a", 'a', C), legacy(), "\x01"},
      {"ctrl alt a, without meta escape", text("a", 'a', C | A), kNoMeta, "\x1b\x01"},
      {"ctrl i has no byte", text("i", 'i', C), legacy(), "\x1b[105;5u"},
      {"ctrl m has no byte", text("m", 'm', C), legacy(), "\x1b[109;5u"},
      {"ctrl [ has no byte", text("[", '[', C), legacy(), "\x1b[91;5u"},
      {"ctrl shift alt i", text("I", 'i', C | S | A, S), legacy(), "\x1b[105;8u"},
      {"ctrl space", text(" ", ' ', C), legacy(), std::string(1, '\0')},
      {"ctrl ?", text("?", '?', C), legacy(), "\x7f"},
      {"ctrl 9 is itself", text("9", '9', C), legacy(), "9"},
      {"ctrl shift a (shift consumed)", text("A", 'a', C | S, S), legacy(), "\x01"},
      {"ctrl super a", text("a", 'a', C | W), legacy(), "\x1b[97;5u"},
      {"ctrl with a Latin-1 character", text("\xc3\xa9", 0xe9, C), legacy(), "\x1b[233;5u"},
      {"ctrl by code point, no text", withKey(text("", 'c', C), key_c), legacy(), "\x03"},
      // Alt.
      {"alt x", text("x", 'x', A), legacy(), "\x1bx"},
      {"alt x, alt never counts", text("x", 'x', A), kAltNever, "x"},
      {"alt x, no meta escape", text("x", 'x', A), kNoMeta, "x"},
      {"alt x, left alt when only the right counts", text("x", 'x', A), kAltRightOnly, "x"},
      {"alt x, right alt when only the right counts", text("x", 'x', A | Mods::alt_side), kAltRightOnly, "\x1bx"},
      {"alt with a two-byte character", text("\xc3\xa9", 0xe9, A), legacy(), "\x1b\xc3\xa9"},
      {"alt, text without code point", text("\xc3\xa9", 0, A), legacy(), "\x1b\xc3\xa9"},
      {"super drops the text", text("x", 'x', W), legacy(), ""},
      // modifyOtherKeys.
      {"ctrl a, modifyOtherKeys", text("a", 'a', C), kOtherKeys, "\x1b[27;5;97~"},
      {"shift A, modifyOtherKeys", text("A", 'a', S, S), kOtherKeys, "\x1b[27;2;65~"},
      {"shift !, modifyOtherKeys", text("!", '1', S, S), kOtherKeys, "!"},
      {"ctrl space, modifyOtherKeys", text(" ", ' ', C), kOtherKeys, "\x1b[27;5;32~"},
      {"alt x, modifyOtherKeys, alt not counting",
       text("x", 'x', A), with([](KeyEncodeOptions& o) {
         // Alt that does not count takes precedence over modifyOtherKeys, so the letter goes out
         // bare.
         o.modify_other_keys = true;
         o.alt_modifier = 0;
       }),
       "x"},
      // Nothing to send.
      {"release", text("a", 'a', 0, 0, KA::release), legacy(), ""},
      {"composing", composing(text("a", 'a')), legacy(), ""},
      // Kitty keyboard protocol.
      {"kitty 1: plain a", text("a", 'a'), kitty(1), "a"},
      {"kitty 1: ctrl a", text("a", 'a', C), kitty(1), "\x1b[97;5u"},
      {"kitty 1: escape", key(escape), kitty(1), "\x1b[27u"},
      {"kitty 1: enter", key(enter), kitty(1), "\r"},
      {"kitty 1: shift tab", key(tab, S), kitty(1), "\x1b[9;2u"},
      {"kitty 1: shifted letter", text("A", 'a', S, S), kitty(1), "A"},
      {"kitty 1: up", key(arrow_up), kitty(1), "\x1b[A"},
      {"kitty 1: ctrl up", key(arrow_up, C), kitty(1), "\x1b[1;5A"},
      {"kitty 1: F5", key(f5), kitty(1), "\x1b[15~"},
      {"kitty 1: F13", key(f13), kitty(1), "\x1b[57376u"},
      {"kitty 1: caps lock key", key(caps_lock), kitty(1), ""},
      {"kitty 1: release", text("a", 'a', 0, 0, KA::release), kitty(1), ""},
      {"kitty 1: text without key or code point", text("\xc3\xa9", 0), kitty(1), "\xc3\xa9"},
      {"kitty 1: enter with text", withKey(text("ab", 0), enter), kitty(1), "ab"},
      {"kitty 1: backspace with text", withKey(text("ab", 0), backspace), kitty(1), ""},
      {"kitty 3: ctrl a repeat", text("a", 'a', C, 0, KA::repeat), kitty(3), "\x1b[97;5:2u"},
      {"kitty 3: up press", key(arrow_up), kitty(3), "\x1b[1;1:1A"},
      {"kitty 3: release a", text("a", 'a', 0, 0, KA::release), kitty(3), "\x1b[97;1:3u"},
      {"kitty 3: release enter", key(enter, 0, KA::release), kitty(3), ""},
      {"kitty 11: release enter", key(enter, 0, KA::release), kitty(11), "\x1b[13;1:3u"},
      {"kitty 2: up press", key(arrow_up), kitty(2), "\x1b[1;1:1A"},
      {"kitty 8: a", text("a", 'a'), kitty(8), "\x1b[97u"},
      {"kitty 8: enter", key(enter), kitty(8), "\x1b[13u"},
      {"kitty 8: left shift", key(shift_left, S), kitty(8), "\x1b[57441;2u"},
      {"kitty 1: left shift", key(shift_left, S), kitty(1), ""},
      {"kitty 8: caps lock counts", text("a", 'a', Mods::caps_lock), kitty(8), "\x1b[97;65u"},
      {"kitty 8: composing shift", composing(key(shift_left)), kitty(8), "\x1b[57441u"},
      {"kitty 8: composing letter", composing(text("a", 'a')), kitty(8), ""},
      {"kitty 12: shifted key", withKey(text("A", 'a', S), key_a), kitty(12), "\x1b[97:65;2u"},
      {"kitty 12: base layout key", withKey(text("a", 'a'), key_q), kitty(12), "\x1b[97::113u"},
      {"kitty 12: both", withKey(text("A", 'a', S), key_q), kitty(12), "\x1b[97:65:113;2u"},
      {"kitty 24: text", text("a", 'a'), kitty(24), "\x1b[97;;97u"},
      {"kitty 24: shifted text", text("A", 'a', S, S), kitty(24), "\x1b[97;2;65u"},
      {"kitty 24: ctrl drops the text", text("a", 'a', C), kitty(24), "\x1b[97;5u"},
      {"kitty 24: two code points", text("ab", 'a'), kitty(24), "\x1b[97;;97:98u"},
  };
  for (const Case& c : cases) {
    // A fresh buffer for each case, so no output carries over from the previous case.
    ByteBuffer out;
    ASSERT_TRUE(encodeKeyEvent(out, c.event, c.options)) << c.name;
    EXPECT_EQ(std::string(out.view()), c.expected) << c.name;
  }
}

// The buffer's allocator refuses memory. Shift F5 needs bytes, so encoding fails with OutOfMemory.
// A legacy release writes nothing, so it succeeds with the same allocator: failure comes only from
// growth.
TEST(KeyEncoder, FailsOnlyWhenTheBufferCannotGrow) {
  FailingAllocator failing{cAllocator(), 0};
  ByteBuffer out(failing.allocator());
  Status status = encodeKeyEvent(out, key(Key::f5, Mods::shift), legacy());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), Error::OutOfMemory);
  ByteBuffer nothing(failing.allocator());
  EXPECT_TRUE(encodeKeyEvent(nothing, text("a", 'a', 0, 0, KeyAction::release), legacy()));
}

// Sums the entries of every key numbered from 0 through Key::pause and checks the total against
// kLegacyKeyEntryCount. A match means no entry is counted under two keys and none lies outside
// that range.
TEST(LegacyKeyTable, HoldsEveryRuleOnce) {
  std::size_t total = 0;
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(Key::pause); ++k) {
    total += legacyKeyEntries(static_cast<Key>(k)).size();
  }
  EXPECT_EQ(total, kLegacyKeyEntryCount);
  struct Count {
    Key key;
    std::size_t entries;
  };
  // Fixed per-key counts pin the table's shape. key_a has no legacy entries at all.
  for (Count c : {Count{Key::f5, 16}, {Key::arrow_up, 17}, {Key::f1, 16}, {Key::numpad_0, 17}, {Key::backspace, 30},
                  {Key::enter, 17}, {Key::tab, 18}, {Key::escape, 17}, {Key::key_a, 0}}) {
    EXPECT_EQ(legacyKeyEntries(c.key).size(), c.entries) << static_cast<int>(c.key);
  }
}

}  // namespace
}  // namespace vostra
