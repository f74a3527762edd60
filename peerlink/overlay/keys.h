// The overlay engine's Curve25519 keys: node keys name a node on the
// overlay and encrypt its tunnels; disco keys seal path-discovery messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "peerlink/support/error.h"

namespace murkel::overlay {

using Key32 = std::array<std::uint8_t, 32>;

// A 32-byte public key printed as its prefix and 64 lower-case hex digits.
template <class Tag>
class PublicKey {
 public:
  PublicKey() = default;
  static PublicKey fromRaw(const Key32& raw) {
    PublicKey key;
    key.raw_ = raw;
    return key;
  }
  const Key32& raw() const { return raw_; }

  bool IsZero() const { return raw_ == Key32{}; }
  bool Equal(const PublicKey& other) const { return raw_ == other.raw_; }
  bool Less(const PublicKey& other) const { return raw_ < other.raw_; }

  std::string String() const;
  // "[" and the first five characters of the hex digits, "]".
  std::string ShortString() const;
  std::string MarshalText() const { return String(); }
  std::string AppendText(std::string to) const { return to + String(); }
  Error UnmarshalText(std::string_view text);

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
  friend auto operator<=>(const PublicKey&, const PublicKey&) = default;

 private:
  Key32 raw_{};
};

struct NodeTag {
  static constexpr std::string_view prefix = "nodekey:";
  static constexpr std::string_view what = "node public key";
};
struct DiscoTag {
  static constexpr std::string_view prefix = "discokey:";
  static constexpr std::string_view what = "disco public key";
};

using NodePublicKey = PublicKey<NodeTag>;
using DiscoPublicKey = PublicKey<DiscoTag>;

// A Curve25519 private key.
class PrivateKey {
 public:
  PrivateKey() = default;
  static PrivateKey fromRaw(const Key32& raw) {
    PrivateKey key;
    key.raw_ = raw;
    return key;
  }
  // A fresh random key, clamped for X25519.
  static PrivateKey generate();
  const Key32& raw() const { return raw_; }
  bool IsZero() const { return raw_ == Key32{}; }
  Key32 publicRaw() const;

 private:
  Key32 raw_{};
};

using NodePrivateKey = PrivateKey;
using DiscoPrivateKey = PrivateKey;

inline NodePublicKey nodePublicOf(const NodePrivateKey& key) { return NodePublicKey::fromRaw(key.publicRaw()); }
inline DiscoPublicKey discoPublicOf(const DiscoPrivateKey& key) { return DiscoPublicKey::fromRaw(key.publicRaw()); }

// Reads 64 hex digits of either case into 32 bytes; the error names the
// first bad byte.
Error decodeHex32(std::string_view digits, Key32& out);

// Makes sure libsodium is initialised; every user of the keys calls it.
void initCrypto();

}  // namespace murkel::overlay
