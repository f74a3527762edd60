// The peer-link address: what a client needs to reach a murkel server
// (ConnInfo), its CBOR wire form and its printed form "mk" + base64url,
// and murkel's three 32-byte key types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peerlink/overlay/derpmap.h"
#include "peerlink/overlay/keys.h"
#include "peerlink/support/error.h"

namespace murkel {

class Context;
class ExpandOption;

// The engine's node public key with a 32-byte binary form.
class NodePublic : public overlay::NodePublicKey {
 public:
  NodePublic() = default;
  NodePublic(const overlay::NodePublicKey& key) : overlay::NodePublicKey(key) {}
  std::vector<std::uint8_t> MarshalBinary() const { return {raw().begin(), raw().end()}; }
  Error UnmarshalBinary(std::span<const std::uint8_t> data);
};

class DiscoPublic : public overlay::DiscoPublicKey {
 public:
  DiscoPublic() = default;
  DiscoPublic(const overlay::DiscoPublicKey& key) : overlay::DiscoPublicKey(key) {}
  std::vector<std::uint8_t> MarshalBinary() const { return {raw().begin(), raw().end()}; }
  Error UnmarshalBinary(std::span<const std::uint8_t> data);
};

// A WireGuard pre-shared key; compared in constant time.
class PresharedKey {
 public:
  PresharedKey() = default;
  static PresharedKey fromRaw(const overlay::Key32& raw) {
    PresharedKey key;
    key.raw_ = raw;
    return key;
  }
  const overlay::Key32& raw() const { return raw_; }

  bool IsZero() const;
  bool Equal(const PresharedKey& other) const;
  std::vector<std::uint8_t> MarshalBinary() const { return {raw_.begin(), raw_.end()}; }
  Error UnmarshalBinary(std::span<const std::uint8_t> data);
  // "psk:" and 64 lower-case hex digits.
  std::string MarshalText() const;
  Error UnmarshalText(std::string_view text);

 private:
  overlay::Key32 raw_{};
};

// A fresh random key that is never all-zero.
PresharedKey NewPresharedKey();

// A printed peer-link address.
using Addr = std::string;

struct ConnInfo {
  NodePublic ServerPublic;
  DiscoPublic ServerDiscoPublic;  // all-zero: not given
  murkel::PresharedKey PresharedKey;  // all-zero: none
  std::vector<overlay::DERPRegion> Region;
  // 0: none; -1: the region with the lowest latency.
  std::int64_t RegionID = 0;

  // The CBOR bytes inside the address.
  std::vector<std::uint8_t> wireBytes() const;
  // The same with the pre-shared key masked, for debug lines: a secret
  // must not reach a log.
  std::vector<std::uint8_t> redactedWireBytes() const;
  // "mk" and the CBOR bytes in base64url without padding; never fails.
  murkel::Addr Addr() const;

  // Fills in the relay region from the relay map; changes this ConnInfo.
  Error Expand(const Context& ctx, const std::vector<ExpandOption>& options);
};

// base64url (RFC 4648, URL- and file-name-safe alphabet) without "=".
std::string base64urlNoPadding(std::span<const std::uint8_t> data);

// The QV_DEBUG_ADDR switch, read once when the library initialises.
bool debugAddr();

// Reads a boolean environment variable the way QV_DEBUG_ADDR is read:
// unset or empty is false, 1 t T TRUE true True and 0 f F FALSE false False
// count, anything else is an error naming the variable and its value.
Result<bool> boolFromEnv(const char* name);

}  // namespace murkel
