// A small interpreter for the sequences the formatters write, driving a
// Terminal by direct calls: enough to feed a replay back in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/screen/terminal.h"
#include "terminal_fixture.h"

namespace vostra::testing {

class VtFeeder {
 public:
  // Only a reference is kept, so the Terminal must outlive the feeder.
  explicit VtFeeder(Terminal& t) : t_(t) {}

  // Walks the bytes once. ESC hands off to escape, which returns the index after the sequence; CR,
  // LF and SO become direct calls; any other byte starts a UTF-8 character. Statuses from index
  // and print are ignored.
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const char c = bytes[i];
      if (c == '\x1b') {
        i = escape(bytes, i + 1);
      } else if (c == '\r') {
        t_.carriageReturn();
        ++i;
      } else if (c == '\n') {
        (void)t_.index();
        ++i;
      } else if (c == '\x0e') {
        // SO puts slot 1 into GL.
        t_.active->charset.gl = 1;
        ++i;
      } else {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(c);
        // The lead byte sets the length: 0xF0 and up take four bytes, 0xE0 three, 0xC0 two, and
        // ASCII or continuation bytes one. A character cut off at the end gets a shorter substr,
        // and decodeUtf8 decodes what is there.
        if (b >= 0xF0) {
          len = 4;
        } else if (b >= 0xE0) {
          len = 3;
        } else if (b >= 0xC0) {
          len = 2;
        }
        for (std::uint32_t cp : decodeUtf8(bytes.substr(i, len))) (void)t_.print(cp);
        i += len;
      }
    }
  }

 private:
  // i points just past ESC, so an ESC at the very end returns the size and ends the feed loop.
  std::size_t escape(std::string_view bytes, std::size_t i) {
    if (i >= bytes.size()) return i;
    const char c = bytes[i];
    switch (c) {
      case '[':
        return csi(bytes, i + 1);
      case ']': {
        // An OSC body runs from after ']' up to ESC backslash, and the return skips both
        // terminator bytes.
        const std::size_t end = bytes.find("\x1b\\", i);
        osc(bytes.substr(i + 1, end - i - 1));
        return end + 2;
      }
      case 'H':
        t_.tabSet();
        return i + 1;
      // n and o put slots 2 and 3 into GL; ~ and | put slots 1 and 3 into GR.
      case 'n':
        t_.active->charset.gl = 2;
        return i + 1;
      case 'o':
        t_.active->charset.gl = 3;
        return i + 1;
      case '~':
        t_.active->charset.gr = 1;
        return i + 1;
      case '|':
        t_.active->charset.gr = 3;
        return i + 1;
      case '(':
      case ')':
      case '*':
      case '+': {
        // The intermediate picks the slot: ( is 0, ) is 1, * is 2, + is 3. The next byte picks the
        // charset: B gives ascii, A gives british, and any other byte gives dec_special.
        const std::uint8_t slot = c == '(' ? 0 : c == ')' ? 1 : c == '*' ? 2 : 3;
        const char d = bytes[i + 1];
        t_.active->charset.slot(slot) = d == 'B' ? Charset::ascii : d == 'A' ? Charset::british : Charset::dec_special;
        return i + 2;
      }
      default:
        return i + 1;
    }
  }

  // Only OSC 4 (palette entry), 7 (pwd) and 8 (hyperlink) are acted on; any other body is ignored.
  void osc(std::string_view body) {
    if (body.starts_with("4;")) {
      // 4;i;rgb:rr/gg/bb
      const std::size_t semi = body.find(';', 2);
      const int index = std::stoi(std::string(body.substr(2, semi - 2)));
      // semi + 5 skips the ';' and "rgb:", so the hex pairs sit at offsets 0, 3 and 6. For
      // example, 4;1;rgb:cc/66/66 sets entry 1 to {0xcc, 0x66, 0x66}.
      const std::string_view rgb = body.substr(semi + 5);
      auto hex = [&](std::size_t at) {
        return static_cast<std::uint8_t>(std::stoi(std::string(rgb.substr(at, 2)), nullptr, 16));
      };
      t_.colors.palette[index] = RGB{hex(0), hex(3), hex(6)};
    } else if (body.starts_with("7;")) {
      // pwd is stored with a NUL byte appended.
      t_.pwd = std::string(body.substr(2)) + '\0';
    } else if (body.starts_with("8;")) {
      const std::size_t semi = body.find(';', 2);
      const std::string_view params = body.substr(2, semi - 2);
      const std::string_view uri = body.substr(semi + 1);
      // An empty URI ends the current link. An id= parameter gives the new link that id; any other
      // parameters give it none.
      if (uri.empty()) {
        t_.active->endHyperlink();
      } else if (params.starts_with("id=")) {
        (void)t_.active->startHyperlink(uri, params.substr(3));
      } else {
        (void)t_.active->startHyperlink(uri, std::nullopt);
      }
    }
  }

  // i points past '['. An optional private marker is taken first, then digits, ';' or ':'
  // separators and a '"' intermediate are gathered until any other byte, which becomes the final
  // byte.
  std::size_t csi(std::string_view bytes, std::size_t i) {
    char prefix = 0;
    if (bytes[i] == '?' || bytes[i] == '>' || bytes[i] == '=') prefix = bytes[i++];
    std::vector<std::uint16_t> params;
    std::uint32_t colon = 0;
    std::uint32_t value = 0;
    bool any = false;
    char intermediate = 0;
    for (; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        any = true;
      } else if (c == ';' || c == ':') {
        // Bit k of colon records that parameter k ended with ':' rather than ';', so SgrParser can
        // tell sub-parameters from separate ones. For example, 38:2:1:2:3 sets bits 0 to 3.
        if (c == ':') colon |= 1u << params.size();
        params.push_back(static_cast<std::uint16_t>(value));
        value = 0;
        any = true;
      } else if (c == '"') {
        intermediate = c;
      } else {
        break;
      }
    }
    // The last value is pushed only if something was seen, so CSI m gives no parameters while CSI
    // ;m gives two zeros.
    if (any) params.push_back(static_cast<std::uint16_t>(value));
    const char final_byte = bytes[i];
    // A missing parameter and 0 both yield the fallback, so CSI H and CSI 0;0H both move to row 1,
    // column 1.
    auto param = [&](std::size_t k, std::uint16_t fallback) {
      return k < params.size() && params[k] != 0 ? params[k] : fallback;
    };
    switch (final_byte) {
      case 'm':
        if (prefix == '>') {
          // CSI > … m sets modify_other_keys_2 only when the second parameter is 2, and clears it
          // otherwise.
          t_.flags.modify_other_keys_2 = params.size() >= 2 && params[1] == 2;
        } else {
          SgrParser parser{params.data(), params.size(), 0, colon};
          while (auto attribute = parser.next()) (void)t_.setAttribute(*attribute);
        }
        break;
      case 'H':
        t_.setCursorPos(param(0, 1), param(1, 1));
        break;
      case 'G':
        // cursor.y is 0-based, so adding 1 keeps the current row in the 1-based form setCursorPos
        // takes.
        t_.setCursorPos(t_.active->cursor.y + 1u, param(0, 1));
        break;
      case 'r':
        t_.setTopAndBottomMargin(param(0, 0), param(1, 0));
        break;
      case 's':
        t_.setLeftAndRightMargin(param(0, 0), param(1, 0));
        break;
      case 'g':
        if (param(0, 0) == 3) t_.tabstops.clearAll();
        break;
      case 'h':
      case 'l':
        for (std::uint16_t n : params) {
          // h sets and l clears each listed mode that modeFromInt recognises; numbers it does not
          // know are skipped. Modes are written straight into t_.modes.
          if (auto mode = modeFromInt(n, prefix != '?')) t_.modes.set(*mode, final_byte == 'h');
        }
        break;
      case 'q':
        // CSI 1 " q turns on DEC protection; any other value turns protection off.
        if (intermediate == '"') t_.setProtectedMode(param(0, 0) == 1 ? ProtectedMode::dec : ProtectedMode::off);
        break;
      case 'u':
        // CSI = n u replaces the current kitty flags with n, since mode 1 of set replaces.
        if (prefix == '=') t_.active->kitty_keyboard.set(static_cast<std::uint8_t>(param(0, 0)), 1);
        break;
      default:
        break;
    }
    // Returns the index just past the final byte.
    return i + 1;
  }

  Terminal& t_;
};

}  // namespace vostra::testing
