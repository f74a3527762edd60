// send-keys words: NUL-separated words of arbitrary bytes, parsed and encoded
// under modes taken from the first byte; literal mode types exactly the words.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "keeper/send_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostra;
  if (size == 0) return 0;
  KeyEncodeOptions options;
  // The first byte picks the options. Bits 0–1 give alt_modifier (0 to 3) and bits 2–6 each set a
  // flag. Bit 7 turns on kitty_flags with the value size % 32, so a 40-byte input gives 8.
  options.alt_modifier = data[0] & 3;
  options.cursor_keys = data[0] & 4;
  options.keypad_application = data[0] & 8;
  options.backarrow = data[0] & 16;
  options.meta_escape = data[0] & 32;
  options.modify_other_keys = data[0] & 64;
  options.kitty_flags = (data[0] & 128) ? static_cast<std::uint8_t>(size % 32) : 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The loop runs to text.size() inclusive so that the last word is pushed too. "a\0\0b" gives
  // "a", "" and "b", and an empty text gives one empty word.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  SendKeysArguments parsed = parseSendKeysArguments(words);
  // Inputs naming an unknown option are skipped. Every other input must encode, and in literal
  // mode the output length must equal the summed word lengths.
  if (parsed.unknown_option != 0) return 0;
  ByteBuffer out;
  if (!encodeSendKeys(out, parsed.keys, parsed.literal, options)) std::abort();
  if (parsed.literal) {
    std::size_t expected = 0;
    for (std::string_view w : parsed.keys) expected += w.size();
    if (out.size() != expected) std::abort();
  }
  return 0;
}
