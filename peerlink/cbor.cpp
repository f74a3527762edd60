/*
 * Writes and reads the CBOR subset used by peer-link addresses: unsigned and negative integers,
 * byte and text strings, arrays, maps and booleans, all with definite lengths. Writer appends each
 * head and its payload to out_. read parses exactly one item from a byte span into an Item tree
 * and rejects anything outside the subset.
 */
#include "peerlink/cbor.h"

namespace murkel::cbor {

// The major type fills the top three bits. Arguments under 24 fit in the low five bits; larger
// ones use info 24-27 followed by 1, 2, 4 or 8 big-endian bytes. For example, text of length 32
// gives 0x78 0x20, and 500 gives info 25 then 0x01 0xF4.
void Writer::head(std::uint8_t major, std::uint64_t argument) {
  const std::uint8_t type = static_cast<std::uint8_t>(major << 5);
  if (argument < 24) {
    out_.push_back(type | static_cast<std::uint8_t>(argument));
    return;
  }
  int length;
  if (argument <= 0xFF) {
    out_.push_back(type | 24);
    length = 1;
  } else if (argument <= 0xFFFF) {
    out_.push_back(type | 25);
    length = 2;
  } else if (argument <= 0xFFFFFFFF) {
    out_.push_back(type | 26);
    length = 4;
  } else {
    out_.push_back(type | 27);
    length = 8;
  }
  for (int shift = (length - 1) * 8; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<std::uint8_t>(argument >> shift));
  }
}

void Writer::integer(std::int64_t value) {
  if (value >= 0) {
    head(0, static_cast<std::uint64_t>(value));
  } else {
    // A negative n is written as -(n+1) under major 1, so -1 becomes 0x20 and INT64_MIN still fits
    // without overflow.
    head(1, static_cast<std::uint64_t>(-(value + 1)));
  }
}

void Writer::text(std::string_view value) {
  head(3, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void Writer::bytes(std::span<const std::uint8_t> value) {
  head(2, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

// Returns the first pair whose key is text equal to key; a non-map item or a non-text key gives no
// match.
const Item* Item::find(std::string_view key) const {
  const auto* pairs = std::get_if<Pairs>(&value);
  if (pairs == nullptr) return nullptr;
  for (const auto& [name, item] : *pairs) {
    const auto* text = std::get_if<std::string>(&name.value);
    if (text != nullptr && *text == key) return &item;
  }
  return nullptr;
}

namespace {

// Bounds the recursion through nested arrays and maps.
constexpr int maxDepth = 16;

struct Reader {
  std::span<const std::uint8_t> input;
  std::size_t at = 0;

  bool argument(std::uint8_t info, std::uint64_t& out) {
    if (info < 24) {
      out = info;
      return true;
    }
    // Info 28-31, including indefinite lengths, is rejected.
    if (info > 27) return false;
    const std::size_t length = std::size_t{1} << (info - 24);
    // at never exceeds input.size(), so this subtraction cannot wrap.
    if (input.size() - at < length) return false;
    out = 0;
    for (std::size_t i = 0; i < length; ++i) out = out << 8 | input[at++];
    return true;
  }

  std::optional<Item> item(int depth) {
    if (depth > maxDepth || at >= input.size()) return std::nullopt;
    const std::uint8_t initial = input[at++];
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1F;
    if (major == 7) {
      // Only false (20) and true (21) are accepted from major 7.
      if (info == 20 || info == 21) return Item{info == 21};
      return std::nullopt;
    }
    std::uint64_t arg = 0;
    if (!argument(info, arg)) return std::nullopt;
    switch (major) {
      case 0:
        // Values above INT64_MAX cannot fit in the Item's signed integer.
        if (arg > INT64_MAX) return std::nullopt;
        return Item{static_cast<std::int64_t>(arg)};
      case 1:
        if (arg > INT64_MAX) return std::nullopt;
        return Item{-static_cast<std::int64_t>(arg) - 1};
      case 2:
      case 3: {
        // The length is checked against the bytes left, so a length larger than the input fails
        // before any copy.
        if (input.size() - at < arg) return std::nullopt;
        const auto* begin = input.data() + at;
        at += arg;
        if (major == 2) return Item{std::vector<std::uint8_t>(begin, begin + arg)};
        return Item{std::string(reinterpret_cast<const char*>(begin), arg)};
      }
      case 4: {
        std::vector<Item> items;
        // The count comes from the input, but each element needs at least one byte, so a huge
        // count fails when the input runs out rather than growing memory without bound.
        for (std::uint64_t i = 0; i < arg; ++i) {
          auto next = item(depth + 1);
          if (!next) return std::nullopt;
          items.push_back(std::move(*next));
        }
        return Item{std::move(items)};
      }
      case 5: {
        Item::Pairs pairs;
        for (std::uint64_t i = 0; i < arg; ++i) {
          auto key = item(depth + 1);
          if (!key) return std::nullopt;
          auto value = item(depth + 1);
          if (!value) return std::nullopt;
          // Duplicate keys are kept; find returns the first.
          pairs.emplace_back(std::move(*key), std::move(*value));
        }
        return Item{std::move(pairs)};
      }
      // Tags (major 6) are rejected.
      default:
        return std::nullopt;
    }
  }
};

}  // namespace

std::optional<Item> read(std::span<const std::uint8_t> input) {
  Reader reader{input};
  auto item = reader.item(0);
  // Any bytes left after the one item make the whole input invalid.
  if (!item || reader.at != input.size()) return std::nullopt;
  return item;
}

}  // namespace murkel::cbor
