/*
 * Parses, prints and compares IP addresses with the socket library's inet_pton and inet_ntop.
 * Addresses are held in a 16-byte array where IPv4 occupies bytes 12 to 15 after ::ffff. Prefix
 * reuses that layout and checks IPv4 prefixes from bit 96 on. splitHostPort separates host and
 * port text before any parsing.
 */
#include "peerlink/support/netaddr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace murkel {

IPAddr IPAddr::from4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IPAddr({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, true);
}

std::optional<IPAddr> IPAddr::parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v4);
    return from4(b[0], b[1], b[2], b[3]);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    return from16(bytes);
  }
  return std::nullopt;
}

bool IPAddr::isUnspecified() const {
  if (is4_) return bytes_[12] == 0 && bytes_[13] == 0 && bytes_[14] == 0 && bytes_[15] == 0;
  return bytes_ == std::array<std::uint8_t, 16>{};
}

std::string IPAddr::String() const {
  if (!valid_) return "invalid IP";
  char text[INET6_ADDRSTRLEN];
  if (is4_) {
    inet_ntop(AF_INET, bytes_.data() + 12, text, sizeof text);
  } else {
    // glibc writes the RFC 5952 form: lower case, the longest run of zero
    // groups (the first of equal runs) shortened, a single zero group kept.
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
  }
  return text;
}

std::string AddrPort::String() const {
  const std::string host = addr.String();
  return (addr.is4() ? host : "[" + host + "]") + ":" + std::to_string(port);
}

std::optional<Prefix> Prefix::parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = IPAddr::parse(text.substr(0, slash));
  if (!addr) return std::nullopt;
  int bits = -1;
  const std::string_view digits = text.substr(slash + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (ec != std::errc() || end != digits.data() + digits.size() || bits < 0 || bits > (addr->is4() ? 32 : 128)) {
    return std::nullopt;
  }
  return Prefix(*addr, bits);
}

bool Prefix::contains(const IPAddr& ip) const {
  // Addresses of different families never match, and neither does an invalid address.
  if (!addr_.valid() || !ip.valid() || ip.is4() != addr_.is4()) return false;
  const int offset = addr_.is4() ? 96 : 0;
  const int total = offset + bits_;
  const auto& a = addr_.bytes16();
  const auto& b = ip.bytes16();
  for (int bit = offset; bit < total; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

std::string Prefix::String() const { return addr_.String() + "/" + std::to_string(bits_); }

bool splitHostPort(std::string_view hostPort, std::string& host, std::string& port, std::string& error) {
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) {
    error = "address " + std::string(hostPort) + ": missing port in address";
    return false;
  }
  std::string_view hostPart = hostPort.substr(0, colon);
  // Brackets are removed only when they enclose the whole host, so "[::1]:80" gives host "::1". An
  // unbracketed host with a colon, such as "::1:80", is refused.
  if (!hostPart.empty() && hostPart.front() == '[') {
    if (hostPart.back() != ']') {
      error = "address " + std::string(hostPort) + ": missing ']' in address";
      return false;
    }
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  } else if (hostPart.find(':') != std::string_view::npos) {
    error = "address " + std::string(hostPort) + ": too many colons in address";
    return false;
  }
  if (hostPart.find('[') != std::string_view::npos || hostPart.find(']') != std::string_view::npos) {
    error = "address " + std::string(hostPort) + ": unexpected bracket in address";
    return false;
  }
  host = hostPart;
  port = hostPort.substr(colon + 1);
  return true;
}

}  // namespace murkel
