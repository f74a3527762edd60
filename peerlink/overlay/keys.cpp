/*
 * Parses hex keys and prints and parses tagged public keys. It also generates X25519 private keys
 * and derives their public keys with libsodium, and each crypto call first makes sure libsodium is
 * initialised.
 */
#include "peerlink/overlay/keys.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "peerlink/support/format.h"

namespace murkel::overlay {

void initCrypto() {
  // The function-local static runs sodium_init once, even with many callers on many threads; a
  // failure aborts the process.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium cannot initialise\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

Error decodeHex32(std::string_view digits, Key32& out) {
  if (digits.size() != 64) return errorf("hex key has %d digits, want 64", digits.size());
  Key32 bytes{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = digits[i];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      return errorf("invalid hex byte %q", std::string(1, c));
    }
    // Each digit shifts its byte left by four, so digit pairs fill bytes high nibble first: "4f"
    // gives 0x4F. out is written only after all 64 digits are valid.
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | value);
  }
  out = bytes;
  return {};
}

template <class Tag>
std::string PublicKey<Tag>::String() const {
  return std::string(Tag::prefix) + hexLower(raw_);
}

template <class Tag>
std::string PublicKey<Tag>::ShortString() const {
  return "[" + hexLower(raw_).substr(0, 5) + "]";
}

template <class Tag>
Error PublicKey<Tag>::UnmarshalText(std::string_view text) {
  if (!text.starts_with(Tag::prefix)) {
    return errorf("%s %q lacks the %q prefix", Tag::what, text, Tag::prefix);
  }
  Key32 raw;
  // The digits are parsed into a local, so raw_ stays unchanged when the text is rejected.
  if (Error err = decodeHex32(text.substr(Tag::prefix.size()), raw)) {
    return errorf("%s %q: %w", Tag::what, text, err);
  }
  raw_ = raw;
  return {};
}

// Explicit instantiations, because the member definitions live in this file rather than in the
// header.
template class PublicKey<NodeTag>;
template class PublicKey<DiscoTag>;

PrivateKey PrivateKey::generate() {
  initCrypto();
  PrivateKey key;
  randombytes_buf(key.raw_.data(), key.raw_.size());
  // X25519 clamping: the low three bits are cleared, bit 255 is cleared and bit 254 is set.
  key.raw_[0] &= 0xF8;
  key.raw_[31] = (key.raw_[31] & 0x7F) | 0x40;
  return key;
}

Key32 PrivateKey::publicRaw() const {
  initCrypto();
  Key32 pub{};
  crypto_scalarmult_base(pub.data(), raw_.data());
  return pub;
}

}  // namespace murkel::overlay
