// The part of CBOR (RFC 8949) that peer-link addresses use: definite-length
// maps and arrays, text and byte strings, integers and booleans, each head
// in its shortest form. The reader serves tools that read addresses back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace murkel::cbor {

class Writer {
 public:
  void mapHeader(std::uint64_t pairs) { head(5, pairs); }
  void arrayHeader(std::uint64_t items) { head(4, items); }
  void integer(std::int64_t value);
  void text(std::string_view value);
  void bytes(std::span<const std::uint8_t> value);
  void boolean(bool value) { out_.push_back(value ? 0xF5 : 0xF4); }
  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  void head(std::uint8_t major, std::uint64_t argument);
  std::vector<std::uint8_t> out_;
};

// A decoded item; maps keep their pairs in the order they were written.
struct Item {
  using Pairs = std::vector<std::pair<Item, Item>>;
  std::variant<std::int64_t, std::string, std::vector<std::uint8_t>, bool, std::vector<Item>, Pairs> value;

  const Item* find(std::string_view key) const;
};

// The whole input must be exactly one item.
std::optional<Item> read(std::span<const std::uint8_t> input);

}  // namespace murkel::cbor
