// Wyhash (final version), seed 0 unless given: the hash of page-local map
// keys and hyperlinks. One-shot and streaming forms give the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vostra::wyhash {

// Hashes bytes to 64 bits: up to 16 bytes become two words from overlapping reads, longer input is
// mixed in 48-byte blocks over three lanes and then 16-byte steps, and finish() folds the last two
// words with seed and length. Stream buffers piecewise input, runs the same block round whenever
// 48 bytes collect, and final(), which is const, replays the one-shot tail on the buffer.
inline constexpr std::uint64_t kSecret[4] = {0x2d358dccaa6c78a5ull, 0x8bb84b93962eacc9ull,
                                             0x4b33a62ed433d4a3ull, 0x4d5a2da51de1aa47ull};

__extension__ typedef unsigned __int128 U128;

// The full 128-bit product: low half into *a, high half into *b.
inline void mum(std::uint64_t* a, std::uint64_t* b) {
  U128 r = static_cast<U128>(*a) * *b;
  *a = static_cast<std::uint64_t>(r);
  *b = static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  mum(&a, &b);
  return a ^ b;
}
inline std::uint64_t read8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t read4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Takes the first, middle and last byte; for k = 1 all three are p[0].
inline std::uint64_t read3(const std::uint8_t* p, std::size_t k) {
  return (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[k >> 1]) << 8) | p[k - 1];
}

inline std::uint64_t finish(std::uint64_t a, std::uint64_t b, std::uint64_t seed, std::size_t len) {
  a ^= kSecret[1];
  b ^= seed;
  mum(&a, &b);
  return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}

inline std::uint64_t hash(const void* key, std::size_t len, std::uint64_t seed = 0) {
  const auto* p = static_cast<const std::uint8_t*>(key);
  seed ^= mix(seed ^ kSecret[0], kSecret[1]);
  std::uint64_t a = 0, b = 0;
  if (len <= 16) {
    if (len >= 4) {
      // Four overlapping 4-byte reads: len 12 gives offsets 0, 4, 8 and 4; len 5 gives 0, 0, 1 and
      // 1.
      a = (read4(p) << 32) | read4(p + ((len >> 3) << 2));
      b = (read4(p + len - 4) << 32) | read4(p + len - 4 - ((len >> 3) << 2));
    } else if (len > 0) {
      a = read3(p, len);
    }
  } else {
    std::size_t i = len;
    // Three independent lanes per 48-byte block, joined by XOR once the blocks run out.
    if (i >= 48) {
      std::uint64_t see1 = seed, see2 = seed;
      do {
        seed = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed);
        see1 = mix(read8(p + 16) ^ kSecret[2], read8(p + 24) ^ see1);
        see2 = mix(read8(p + 32) ^ kSecret[3], read8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i >= 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // i is 0 to 16 here, so these reads may reach up to 16 bytes back before p, still inside the
    // input.
    a = read8(p + i - 16);
    b = read8(p + i - 8);
  }
  return finish(a, b, seed, len);
}

// Hashes a concatenation of pieces without joining them in memory.
class Stream {
 public:
  explicit Stream(std::uint64_t seed = 0) : seed_(seed ^ mix(seed ^ kSecret[0], kSecret[1])), see1_(seed_), see2_(seed_) {}

  // Appends from buffer_ offset 16; a block that fills is mixed at once, so buffered_ stays below
  // 48 between calls.
  void update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_ += len;
    while (len > 0) {
      std::size_t take = 48 - buffered_;
      if (take > len) take = len;
      std::memcpy(buffer_ + 16 + buffered_, p, take);
      buffered_ += take;
      p += take;
      len -= take;
      if (buffered_ == 48) round();
    }
  }

  std::uint64_t final() const {
    if (total_ <= 16) {
      // Everything is still in the buffer: the one-shot short path.
      std::uint64_t seed = seed_;
      const std::uint8_t* p = buffer_ + 16;
      std::size_t len = total_;
      std::uint64_t a = 0, b = 0;
      if (len >= 4) {
        a = (read4(p) << 32) | read4(p + ((len >> 3) << 2));
        b = (read4(p + len - 4) << 32) | read4(p + len - 4 - ((len >> 3) << 2));
      } else if (len > 0) {
        a = read3(p, len);
      }
      return finish(a, b, seed, len);
    }
    std::uint64_t seed = seed_;
    // Lanes join only when a round ran, as in the one-shot's len >= 48 branch.
    if (rounds_ > 0) seed ^= see1_ ^ see2_;
    // buffer_[0..16) holds the last 16 bytes of the previous round, so the
    // final read may reach back into it as the one-shot form does.
    const std::uint8_t* p = buffer_ + 16;
    std::size_t i = buffered_;
    while (i > 16) {
      seed = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    std::uint64_t a = read8(p + i - 16);
    std::uint64_t b = read8(p + i - 8);
    return finish(a, b, seed, total_);
  }

 private:
  void round() {
    const std::uint8_t* p = buffer_ + 16;
    seed_ = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed_);
    see1_ = mix(read8(p + 16) ^ kSecret[2], read8(p + 24) ^ see1_);
    see2_ = mix(read8(p + 32) ^ kSecret[3], read8(p + 40) ^ see2_);
    // Saves the block's last 16 bytes before the next update overwrites offset 16 onward.
    std::memcpy(buffer_, buffer_ + 48, 16);
    buffered_ = 0;
    ++rounds_;
  }

  std::uint64_t seed_;
  std::uint64_t see1_;
  std::uint64_t see2_;
  std::uint8_t buffer_[64] = {};
  std::size_t buffered_ = 0;
  // total_ is the length final() hashes with; rounds_ only decides the lane join.
  std::size_t total_ = 0;
  std::size_t rounds_ = 0;
};

}  // namespace vostra::wyhash
