/*
 * Turns Arg lists into text. formatArgs scans the format for % verbs, takes arguments in order and
 * passes each to appendVerb, which picks the %T, %q or %x form by the argument's kind and
 * otherwise prints its natural form. %w prints as %v, and the first error given to it is copied
 * out for errorf.
 */
#include "peerlink/support/format.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace murkel {

std::string demangledTypeName(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so the result is released with std::free; when
  // demangling fails, the mangled name is kept.
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && plain ? plain.get() : mangled;
  // Searching again from at + 1 skips the "." just written, so "a::b::c" becomes "a.b.c".
  for (std::size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at + 1)) {
    name.replace(at, 2, ".");
  }
  return name;
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of text and its code
// point, or 0 when the bytes there are not valid UTF-8.
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  // Leads 0xC0, 0xC1 and anything above 0xF4 never start a valid sequence. Overlong forms,
  // surrogates and values past U+10FFFF fail the check after the loop.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C = 0x20AC.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void appendHexByte(std::string& out, unsigned char value) {
  out += hexDigits[value >> 4];
  out += hexDigits[value & 0x0F];
}

void appendVerb(std::string& out, char verb, const Arg& arg) {
  using Kind = Arg::Kind;
  switch (verb) {
    case 'T':
      out += arg.typeName();
      return;
    case 'q':
      // %q and %x use the raw text of text, bytes and errors. Other kinds break out to the natural
      // form, so %q of a number prints its plain digits.
      if (arg.kind() == Kind::Text || arg.kind() == Kind::ByteSlice || arg.kind() == Kind::Failure) {
        out += quote(arg.text());
        return;
      }
      break;
    case 'x':
      if (arg.kind() == Kind::Text || arg.kind() == Kind::ByteSlice || arg.kind() == Kind::Failure) {
        const std::string& text = arg.text();
        out += hexLower({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return;
      }
      if (arg.kind() == Kind::Unsigned || arg.kind() == Kind::Signed) {
        std::uint64_t value = arg.kind() == Kind::Unsigned ? arg.unsignedValue()
                                                           : static_cast<std::uint64_t>(arg.signedValue());
        if (arg.kind() == Kind::Signed && arg.signedValue() < 0) {
          out += '-';
          // Negating after adding one keeps INT64_MIN from overflowing: -255 prints "-ff", and
          // INT64_MIN gives 2^63, printed as "-8000000000000000".
          value = static_cast<std::uint64_t>(-(arg.signedValue() + 1)) + 1;
        }
        std::string digits;
        do {
          digits.insert(digits.begin(), hexDigits[value & 0x0F]);
          value >>= 4;
        } while (value != 0);
        out += digits;
        return;
      }
      break;
    default:
      break;
  }
  // %v, %s, %d, every unknown verb and the cases that broke out above all land here.
  switch (arg.kind()) {
    case Kind::Signed:
      out += std::to_string(arg.signedValue());
      return;
    case Kind::Unsigned:
      out += std::to_string(arg.unsignedValue());
      return;
    case Kind::Boolean:
      out += arg.signedValue() != 0 ? "true" : "false";
      return;
    case Kind::ByteSlice: {
      out += '[';
      for (std::size_t i = 0; i < arg.text().size(); ++i) {
        if (i != 0) out += ' ';
        out += std::to_string(static_cast<unsigned char>(arg.text()[i]));
      }
      out += ']';
      return;
    }
    case Kind::Text:
    case Kind::Failure:
      out += arg.text();
      return;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          // Other control bytes and DEL become \x escapes; for example, 0x1B gives \x1b.
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHexByte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(text.substr(i), codePoint);
    // An invalid byte is escaped alone and decoding resumes at the next byte, so the bytes after a
    // cut-off sequence are still shown.
    if (length == 0) {
      out += "\\x";
      appendHexByte(out, c);
      ++i;
    } else if (codePoint < 0xA0 || codePoint == 0xAD) {
      out += "\\u00";
      appendHexByte(out, static_cast<unsigned char>(codePoint));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return out;
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) appendHexByte(out, byte);
  return out;
}

std::string collapseWhitespace(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A blank is pending only after some text, which drops leading runs. A pending blank with no
      // text after it is never written, which drops trailing runs: "  a \n b  " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string formatArgs(std::string_view format, std::span<const Arg> args, Error* wrapped) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' at the very end of the format is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // A verb with no argument left prints like "%!d(MISSING)"; arguments left over when the format
    // ends are ignored.
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next++];
    // Once *wrapped is filled, later %w errors are not stored; a %w on a non-error prints but
    // wraps nothing.
    if (verb == 'w' && wrapped != nullptr && !*wrapped && arg.kind() == Arg::Kind::Failure) *wrapped = arg.error();
    appendVerb(out, verb == 'w' ? 'v' : verb, arg);
  }
  return out;
}

}  // namespace murkel
