/*
 * Turns a ConnInfo into the bytes inside a peer-link address and into its "mk" text, and gives the
 * three key types their binary and text forms. wireBytes builds the CBOR map with cbor::Writer,
 * and Addr encodes those bytes in base64url. redactedWireBytes sends a copy with the pre-shared
 * key masked through the same encoder, so the debug lines in Addr, switched on by QV_DEBUG_ADDR
 * once at start-up, carry only masked bytes. The pre-shared key's checks fold every byte before
 * deciding, so their time does not depend on the key's contents.
 */
#include "peerlink/address.h"

#include <sodium.h>

#include <cstdlib>

#include "peerlink/cbor.h"
#include "peerlink/support/format.h"
#include "peerlink/support/logger.h"

namespace murkel {

namespace {

constexpr std::size_t keyLength = 32;

// Accepts exactly keyLength bytes. On any other length it returns the error and leaves key as it
// was; for example, 31 bytes give "invalid node public key length 31, want 32".
template <class Key>
Error unmarshalKey(std::span<const std::uint8_t> data, const char* what, Key& key) {
  if (data.size() != keyLength) return errorf("invalid %s length %d, want %d", what, data.size(), keyLength);
  overlay::Key32 raw;
  std::copy(data.begin(), data.end(), raw.begin());
  key = Key::fromRaw(raw);
  return {};
}

// Read before main: a wrong value stops the program before it does anything.
const bool debugAddrSwitch = [] {
  // The lambda runs during static initialisation, so debugAddr() later only reads a stored bool
  // and never looks at the environment again.
  Result<bool> value = boolFromEnv("QV_DEBUG_ADDR");
  if (!value) fatal(value.error().text());
  return *value;
}();

}  // namespace

Error NodePublic::UnmarshalBinary(std::span<const std::uint8_t> data) {
  return unmarshalKey(data, "node public key", static_cast<overlay::NodePublicKey&>(*this));
}

Error DiscoPublic::UnmarshalBinary(std::span<const std::uint8_t> data) {
  return unmarshalKey(data, "disco public key", static_cast<overlay::DiscoPublicKey&>(*this));
}

// ORs every byte without stopping early, so the loop's time does not depend on which byte is the
// first nonzero one.
bool PresharedKey::IsZero() const {
  std::uint8_t any = 0;
  for (std::uint8_t byte : raw_) any |= byte;
  return any == 0;
}

// XORs all 32 byte pairs into one accumulator and tests it once at the end; any byte that differs
// leaves a nonzero bit.
bool PresharedKey::Equal(const PresharedKey& other) const {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < keyLength; ++i) diff |= raw_[i] ^ other.raw_[i];
  return diff == 0;
}

Error PresharedKey::UnmarshalBinary(std::span<const std::uint8_t> data) {
  return unmarshalKey(data, "WireGuard pre-shared key", *this);
}

std::string PresharedKey::MarshalText() const { return "psk:" + hexLower(raw_); }

// 68 is "psk:" plus 64 hex digits. raw_ is written only after the whole text decodes, so a failed
// parse leaves the key unchanged.
Error PresharedKey::UnmarshalText(std::string_view text) {
  if (text.size() != 68 || !text.starts_with("psk:")) return errorf("invalid WireGuard pre-shared key %q", text);
  overlay::Key32 raw;
  if (Error err = overlay::decodeHex32(text.substr(4), raw)) return errorf("invalid WireGuard pre-shared key: %w", err);
  raw_ = raw;
  return {};
}

// An all-zero key means "no key" in ConnInfo, so an all-zero draw is thrown away and drawn again.
PresharedKey NewPresharedKey() {
  overlay::initCrypto();
  PresharedKey key;
  overlay::Key32 raw{};
  do {
    randombytes_buf(raw.data(), raw.size());
    key = PresharedKey::fromRaw(raw);
  } while (key.IsZero());
  return key;
}

// Map keys are single letters, written in the order p, k, q, r, i. Optional fields are left out
// rather than written empty.
std::vector<std::uint8_t> ConnInfo::wireBytes() const {
  cbor::Writer out;
  const bool withDisco = !ServerDiscoPublic.IsZero();
  const bool withKey = !PresharedKey.IsZero();
  // The count must equal the pairs written below, or the map is malformed. For example, no disco
  // key, a pre-shared key, no regions and RegionID -1 give 1+0+1+0+1 = 3 pairs: p, q, i.
  out.mapHeader(1 + withDisco + withKey + !Region.empty() + (RegionID != 0));
  out.text("p");
  out.bytes(ServerPublic.raw());
  if (withDisco) {
    out.text("k");
    out.bytes(ServerDiscoPublic.raw());
  }
  if (withKey) {
    out.text("q");
    out.bytes(PresharedKey.raw());
  }
  if (!Region.empty()) {
    out.text("r");
    out.arrayHeader(Region.size());
    for (const overlay::DERPRegion& region : Region) {
      // Region id, code and name are cleared in an address: only "N" is left.
      std::vector<const overlay::DERPNode*> nodes;
      for (const overlay::DERPNode& node : region.Nodes) {
        // STUN-only nodes never appear in the address.
        if (!node.STUNOnly) nodes.push_back(&node);
      }
      // A region with no relay nodes still writes an empty map, so the array keeps one entry per
      // region and matches the count taken from Region.size().
      out.mapHeader(nodes.empty() ? 0 : 1);
      if (nodes.empty()) continue;
      out.text("N");
      out.arrayHeader(nodes.size());
      for (const overlay::DERPNode* node : nodes) {
        // The node's region id is cleared, and so is its name when it has a host name.
        const bool withName = node->HostName.empty() && !node->Name.empty();
        // One pair for each field written below; the boolean InsecureForTests adds 1 only when it
        // is true.
        out.mapHeader(withName + !node->HostName.empty() + !node->CertName.empty() + !node->IPv4.empty() +
                      !node->IPv6.empty() + (node->STUNPort != 0) + (node->DERPPort != 0) + node->InsecureForTests);
        if (withName) out.text("n"), out.text(node->Name);
        if (!node->HostName.empty()) out.text("h"), out.text(node->HostName);
        if (!node->CertName.empty()) out.text("t"), out.text(node->CertName);
        if (!node->IPv4.empty()) out.text("4"), out.text(node->IPv4);
        if (!node->IPv6.empty()) out.text("6"), out.text(node->IPv6);
        if (node->STUNPort != 0) out.text("s"), out.integer(node->STUNPort);
        if (node->DERPPort != 0) out.text("d"), out.integer(node->DERPPort);
        if (node->InsecureForTests) out.text("x"), out.boolean(true);
      }
    }
  }
  if (RegionID != 0) {
    out.text("i");
    // A negative RegionID such as -1 goes out through integer as a CBOR negative integer.
    out.integer(RegionID);
  }
  return out.data();
}

std::string base64urlNoPadding(std::span<const std::uint8_t> data) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // ENCODED_LEN counts a trailing NUL and bin2base64 writes one, so cutting at the first NUL
  // leaves only the text; 32 bytes give 43 characters.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
  out.resize(out.find('\0'));
  return out;
}

std::vector<std::uint8_t> ConnInfo::redactedWireBytes() const {
  if (PresharedKey.IsZero()) return wireBytes();
  // The mask is as long as a real key, so the masked bytes have the same layout and length as the
  // real ones.
  murkel::ConnInfo masked = *this;
  overlay::Key32 marker;
  // Fills the 32 bytes with "REDACTED" repeated four times.
  for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>("REDACTED"[i % 8]);
  masked.PresharedKey = murkel::PresharedKey::fromRaw(marker);
  return masked.wireBytes();
}

murkel::Addr ConnInfo::Addr() const {
  // The returned address is always built from the real bytes; only the log sees the masked ones.
  const std::vector<std::uint8_t> bytes = wireBytes();
  if (debugAddr()) {
    const std::vector<std::uint8_t> shown = redactedWireBytes();
    const std::string text(shown.begin(), shown.end());
    generalLogger().printf("murkel address: %q", text);
    generalLogger().printf("murkel address: %x", text);
  }
  return "mk" + base64urlNoPadding(bytes);
}

bool debugAddr() { return debugAddrSwitch; }

Result<bool> boolFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // Unset or empty means false. Only the twelve exact spellings below are accepted, so "yes" or
  // "tRUE" is an error.
  if (value == nullptr || *value == '\0') return false;
  const std::string_view text = value;
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return failWith(errorf("invalid boolean environment variable %s value %q", name, text));
}

}  // namespace murkel
