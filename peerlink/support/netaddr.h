// IP addresses, address-and-port pairs and prefixes. IPv4 addresses are
// kept in their IPv4-mapped IPv6 form and remember that they are IPv4.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murkel {

class IPAddr {
 public:
  IPAddr() = default;
  static IPAddr from16(const std::array<std::uint8_t, 16>& bytes) { return IPAddr(bytes, false); }
  static IPAddr from4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Accepts dotted IPv4 and RFC 4291 IPv6 text (no zone).
  static std::optional<IPAddr> parse(std::string_view text);

  bool valid() const { return valid_; }
  bool is4() const { return is4_; }
  bool isUnspecified() const;
  const std::array<std::uint8_t, 16>& bytes16() const { return bytes_; }
  // IPv4 as a.b.c.d, IPv6 in the RFC 5952 form.
  std::string String() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;
  friend std::strong_ordering operator<=>(const IPAddr& a, const IPAddr& b) {
    if (auto order = a.is4_ <=> b.is4_; order != 0) return b.is4_ <=> a.is4_;  // IPv4 first
    return a.bytes_ <=> b.bytes_;
  }

 private:
  IPAddr(const std::array<std::uint8_t, 16>& bytes, bool is4) : bytes_(bytes), is4_(is4), valid_(true) {}
  std::array<std::uint8_t, 16> bytes_{};
  bool is4_ = false;
  bool valid_ = false;
};

struct AddrPort {
  IPAddr addr;
  std::uint16_t port = 0;

  // "1.2.3.4:80" or "[fd7a::1]:80".
  std::string String() const;
  friend bool operator==(const AddrPort&, const AddrPort&) = default;
  friend auto operator<=>(const AddrPort&, const AddrPort&) = default;
};

class Prefix {
 public:
  Prefix() = default;
  Prefix(IPAddr addr, int bits) : addr_(addr), bits_(bits) {}
  static std::optional<Prefix> parse(std::string_view text);

  const IPAddr& addr() const { return addr_; }
  int bits() const { return bits_; }
  bool contains(const IPAddr& ip) const;
  std::string String() const;
  friend bool operator==(const Prefix&, const Prefix&) = default;

 private:
  IPAddr addr_;
  int bits_ = 0;
};

// Splits "host:port" (IPv6 hosts in brackets); the error names what is wrong.
bool splitHostPort(std::string_view hostPort, std::string& host, std::string& port, std::string& error);

}  // namespace murkel
