/*
 * Implements send-keys: parses the -l option, turns each word into the bytes a key press would
 * type, and queues them as input for the session's program. parseSendKeysArguments splits options
 * from key words. encodeSendKeys either copies words verbatim or hands each to encodeWord, which
 * builds a KeyEvent for encodeKeyEvent. sendKeysCommand uses the emulator's keyboard options,
 * refuses when pty input is backlogged, then appends to session.pty_input, starts writing and
 * queues a single reply.
 */
#include "keeper/send_keys.h"

#include "keeper/key_encoder.h"
#include "keeper/limits.h"
#include "keeper/session_daemon.h"

namespace vostra {

namespace {

// shift marks a modifier the name itself implies, as with BTab, which is Tab with shift.
struct KeyName {
  std::string_view name;
  Key key;
  bool shift;
};

constexpr KeyName kSendKeysKeyNames[] = {
    {"Enter", Key::enter, false},       {"Escape", Key::escape, false},      {"Esc", Key::escape, false},
    {"Tab", Key::tab, false},           {"BTab", Key::tab, true},            {"BSpace", Key::backspace, false},
    {"Backspace", Key::backspace, false}, {"Up", Key::arrow_up, false},      {"Down", Key::arrow_down, false},
    {"Left", Key::arrow_left, false},   {"Right", Key::arrow_right, false},  {"Home", Key::home, false},
    {"End", Key::end, false},           {"PageUp", Key::page_up, false},     {"PgUp", Key::page_up, false},
    {"PPage", Key::page_up, false},     {"PageDown", Key::page_down, false}, {"PgDn", Key::page_down, false},
    {"NPage", Key::page_down, false},   {"Delete", Key::delete_, false},     {"DC", Key::delete_, false},
    {"Insert", Key::insert, false},     {"IC", Key::insert, false},          {"F1", Key::f1, false},
    {"F2", Key::f2, false},             {"F3", Key::f3, false},              {"F4", Key::f4, false},
    {"F5", Key::f5, false},             {"F6", Key::f6, false},              {"F7", Key::f7, false},
    {"F8", Key::f8, false},             {"F9", Key::f9, false},              {"F10", Key::f10, false},
    {"F11", Key::f11, false},           {"F12", Key::f12, false},
};
// The count check makes any edit to the table also update the number here.
static_assert(sizeof(kSendKeysKeyNames) / sizeof(kSendKeysKeyNames[0]) == 35);

// Folds ASCII letters only; other bytes compare exactly.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// Linear, case-insensitive scan that returns the first matching entry, so "esc" and "ESC" both
// find Escape.
const KeyName* findKeyName(std::string_view word) {
  for (const KeyName& entry : kSendKeysKeyNames) {
    if (equalsFolded(word, entry.name)) return &entry;
  }
  return nullptr;
}

std::uint16_t prefixModifier(char letter) {
  switch (letter) {
    case 'C': case 'c': return Mods::ctrl;
    case 'M': case 'm': return Mods::alt;
    case 'S': case 's': return Mods::shift;
    default: return 0;
  }
}

// True only when the whole text decodes as exactly one UTF-8 character: "é" passes, "ab" does not.
bool isOneCharacter(std::string_view text, std::uint32_t& codepoint) {
  std::size_t at = 0;
  return decodeUtf8(text, at, codepoint) && at == text.size();
}

Status encodeWord(ByteBuffer& out, std::string_view word, const KeyEncodeOptions& options) {
  std::string_view rest = word;
  std::uint16_t mods = 0;
  // Requiring three characters leaves at least one after each prefix. "C-M-x" gives ctrl and alt
  // with rest "x", and "M--" gives alt with rest "-", while "C-" alone stays a plain word.
  while (rest.size() >= 3 && rest[1] == '-' && prefixModifier(rest[0]) != 0) {
    mods |= prefixModifier(rest[0]);
    rest.remove_prefix(2);
  }
  // "^a" adds ctrl, while "^" alone stays a word.
  if (rest.size() >= 2 && rest[0] == '^') {
    mods |= Mods::ctrl;
    rest.remove_prefix(1);
  }

  KeyEvent event;
  event.action = KeyAction::press;
  std::uint32_t codepoint = 0;
  // A single character with modifiers becomes a character event. Without modifiers it falls
  // through to the names and is then typed as text.
  if (mods != 0 && isOneCharacter(rest, codepoint)) {
    bool ctrl = mods & Mods::ctrl;
    // C-i, C-m and C-[ become Tab, Enter and Escape with ctrl dropped and other modifiers kept, so
    // "C-M-m" is Enter with alt.
    if (ctrl && (rest == "i" || rest == "I" || rest == "m" || rest == "M" || rest == "[")) {
      event.key = rest == "[" ? Key::escape : (rest == "i" || rest == "I") ? Key::tab : Key::enter;
      event.mods = static_cast<std::uint16_t>(mods & ~Mods::ctrl);
      return encodeKeyEvent(out, event, options);
    }
    bool letter = (codepoint >= 'a' && codepoint <= 'z') || (codepoint >= 'A' && codepoint <= 'Z');
    event.unshifted_codepoint = codepoint >= 'A' && codepoint <= 'Z' ? codepoint + ('a' - 'A') : codepoint;
    event.text = rest;
    event.mods = mods;
    char upper[1];
    // Shift on a letter types the uppercase letter and marks shift consumed, so "S-a" has text
    // "A". upper is used only before this function returns.
    if ((mods & Mods::shift) && letter) {
      upper[0] = static_cast<char>(event.unshifted_codepoint - ('a' - 'A'));
      event.text = std::string_view(upper, 1);
      event.consumed_mods = Mods::shift;
    }
    return encodeKeyEvent(out, event, options);
  }
  // "space" in any case becomes a space press that keeps its modifiers.
  if (equalsFolded(rest, "space")) {
    event.text = " ";
    event.unshifted_codepoint = ' ';
    event.mods = mods;
    return encodeKeyEvent(out, event, options);
  }
  if (const KeyName* name = findKeyName(rest)) {
    event.key = name->key;
    event.mods = static_cast<std::uint16_t>(mods | (name->shift ? Mods::shift : 0));
    return encodeKeyEvent(out, event, options);
  }
  // Unmatched words are typed as written, prefixes included: "C-xy" types those four bytes.
  return out.append(word) ? Status{} : fail(Error::OutOfMemory);
}

}  // namespace

// Each word starting with '-' and at least two characters long must be a run of 'l'. "--" ends the
// options, and "-" alone or any other word begins the keys. "-x" reports 'x' and leaves keys
// empty.
SendKeysArguments parseSendKeysArguments(std::span<const std::string_view> args) {
  SendKeysArguments result;
  std::size_t index = 0;
  for (; index < args.size(); ++index) {
    std::string_view word = args[index];
    if (word == "--") {
      ++index;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;
    for (char letter : word.substr(1)) {
      if (letter != 'l') {
        result.unknown_option = letter;
        return result;
      }
    }
    result.literal = true;
  }
  result.keys = args.subspan(index);
  return result;
}

Status encodeSendKeys(ByteBuffer& out, std::span<const std::string_view> keys, bool literal,
                      const KeyEncodeOptions& options) {
  for (std::string_view word : keys) {
    // Literal words are appended with no separator, so "a" "b" types "ab".
    if (literal) {
      if (!out.append(word)) return fail(Error::OutOfMemory);
      continue;
    }
    // Stops at the first failure; bytes already appended stay in out.
    if (auto status = encodeWord(out, word, options); !status) return status;
  }
  return {};
}

void sendKeysCommand(Session& session, Client& client, std::span<const std::string_view> args) {
  SendKeysArguments parsed = parseSendKeysArguments(args);
  if (parsed.unknown_option != 0) {
    queueReply(session, client,
               makeReply(CommandStatus::error,
                         {"send-keys: unknown option -", std::string_view(&parsed.unknown_option, 1)}));
    return;
  }
  KeyEncodeOptions options = session.emulator ? session.emulator->keyEncodeOptions() : KeyEncodeOptions{};
  ByteBuffer bytes(session.allocator);
  if (!encodeSendKeys(bytes, parsed.keys, parsed.literal, options)) {
    replyOutOfMemory(session, client);
    return;
  }
  // The backlog is checked before appending, so a program that is not reading gets an error
  // instead of more queued input.
  if (session.pty_input.size() > kMaxPendingPtyInput) {
    queueReply(session, client, makeReply(CommandStatus::error, "send-keys: the program hasn't read earlier input yet"));
    return;
  }
  // Bytes that cannot be queued are not typed: say so rather than succeed.
  if (!session.pty_input.append(bytes.span())) {
    replyOutOfMemory(session, client);
    return;
  }
  // writePtyInput sends what the pty takes now; the rest stays in pty_input for later writes.
  writePtyInput(session);
  queueReply(session, client, makeReply(CommandStatus::ok, ""));
}

}  // namespace vostra
