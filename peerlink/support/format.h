// Formatted text with the verbs murkel's messages use: %v (natural form),
// %s, %d, %q (double-quoted with escapes), %x (lower-case hexadecimal),
// %T (the argument's type name) and %w (like %v, and the argument becomes
// the cause of the error built by errorf).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "peerlink/support/error.h"

namespace murkel {

// Marks a byte slice, which prints as a list of numbers under %v.
struct Bytes {
  std::span<const std::uint8_t> data;
};

// The demangled C++ name of a type, with "::" written as ".".
std::string demangledTypeName(const char* mangled);

template <class T>
concept HasString = requires(const T& value) {
  { value.String() } -> std::convertible_to<std::string>;
};

class Arg {
 public:
  enum class Kind { Signed, Unsigned, Boolean, Text, ByteSlice, Failure };

  Arg(bool value) : kind_(Kind::Boolean), signed_(value), type_("bool") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Arg(T value) : type_(integerTypeName<T>()) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      signed_ = value;
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = value;
    }
  }
  Arg(const char* value) : kind_(Kind::Text), text_(value), type_("string") {}
  Arg(std::string_view value) : kind_(Kind::Text), text_(value), type_("string") {}
  Arg(const std::string& value) : kind_(Kind::Text), text_(value), type_("string") {}
  Arg(Bytes value) : kind_(Kind::ByteSlice), text_(value.data.begin(), value.data.end()), type_("[]uint8") {}
  Arg(const std::vector<std::uint8_t>& value)
      : kind_(Kind::ByteSlice), text_(value.begin(), value.end()), type_("[]uint8") {}
  Arg(const Error& value) : kind_(Kind::Failure), text_(value.text()), error_(value), type_("error") {}
  template <HasString T>
  Arg(const T& value) : kind_(Kind::Text), text_(value.String()), type_(demangledTypeName(typeid(T).name())) {}

  // An argument that prints only through %T, under the given type name.
  static Arg ofType(std::string name) {
    Arg arg("");
    arg.type_ = std::move(name);
    return arg;
  }

  Kind kind() const { return kind_; }
  std::int64_t signedValue() const { return signed_; }
  std::uint64_t unsignedValue() const { return unsigned_; }
  const std::string& text() const { return text_; }
  const Error& error() const { return error_; }
  const std::string& typeName() const { return type_; }

 private:
  template <class T>
  static const char* integerTypeName() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return "int8";
      if constexpr (sizeof(T) == 2) return "int16";
      if constexpr (sizeof(T) == 4) return "int";
      return "int64";
    } else {
      if constexpr (sizeof(T) == 1) return "uint8";
      if constexpr (sizeof(T) == 2) return "uint16";
      if constexpr (sizeof(T) == 4) return "uint32";
      return "uint64";
    }
  }

  Kind kind_ = Kind::Text;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  std::string text_;
  Error error_;
  std::string type_;
};

// Double-quoted form with escapes for quotes, backslashes, control bytes
// and invalid UTF-8; valid printable UTF-8 stays as it is.
std::string quote(std::string_view text);

std::string hexLower(std::span<const std::uint8_t> bytes);

// Every run of blanks, tabs and line breaks becomes one blank; none is left
// at either end. Makes a message fit on one line.
std::string collapseWhitespace(std::string_view text);

// Formats; the first %w argument that is an error is stored in *wrapped.
std::string formatArgs(std::string_view format, std::span<const Arg> args, Error* wrapped = nullptr);

template <class... A>
std::string format(std::string_view text, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  return formatArgs(text, list);
}

// An error whose text is the formatted message; a %w argument becomes its cause.
template <class... A>
Error errorf(std::string_view text, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  Error cause;
  std::string message = formatArgs(text, list, &cause);
  return Error::make(std::move(message), ErrorKind::Other, std::move(cause));
}

}  // namespace murkel
