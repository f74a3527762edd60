/*
 * Tests the connection-address encoding and the key and helper types around it. Fixed expected
 * addresses are checked first, then the CBOR integer forms of the region ID at the end of the wire
 * bytes. An independent Python decoder then reads the layout back from an address. Further tests
 * cover binary and text forms of node, disco and pre-shared keys, printf-style format verbs with
 * error wrapping, whitespace collapsing, and boolean parsing of an environment variable.
 */
#include "peerlink/address.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "helpers.h"
#include "peerlink/support/format.h"

namespace murkel {
namespace {

using testing::countingKey;

// The server key counts up from 0x00 and the disco key, when present, from 0x20. Decoded key bytes
// therefore show which field they came from.
ConnInfo infoWith(std::int64_t regionID, bool disco) {
  ConnInfo info;
  info.ServerPublic = overlay::NodePublicKey::fromRaw(countingKey(0x00));
  if (disco) info.ServerDiscoPublic = overlay::DiscoPublicKey::fromRaw(countingKey(0x20));
  info.RegionID = regionID;
  return info;
}

TEST(Address, KnownAddresses) {
  EXPECT_EQ(infoWith(0, false).Addr(), "mkoWFwWCAAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw");
  const std::string full = infoWith(1000, true).Addr();
  EXPECT_EQ(full,
            "mko2FwWCAAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2FrWCAgISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-"
            "P2FpGQPo");
  // The address for region 1000 with a disco key is exactly 106 characters.
  EXPECT_EQ(full.size(), 106u);
  // Region 1 takes a shorter integer form than 1000, so only the tail of its address is checked.
  const std::string one = infoWith(1, true).Addr();
  EXPECT_TRUE(one.ends_with("P2FpAQ")) << one;
}

TEST(Address, RegionIdIntegerForms) {
  struct Case {
    std::int64_t id;
    std::vector<std::uint8_t> tail;
  };
  // CBOR integer forms are checked here. Values 0 to 23 sit in the initial byte, 24 to 255 follow
  // 0x18 in one byte, up to 65535 follow 0x19 in two big-endian bytes, and 65536 takes 0x1A and
  // four. Negatives encode -1-n under major type 1, so -1 gives 0x20 and -25 gives 0x38 then 24.
  const Case cases[] = {
      {1, {0x01}},           {23, {0x17}},           {24, {0x18, 24}},     {255, {0x18, 0xFF}},
      {256, {0x19, 1, 0}},   {1000, {0x19, 0x03, 0xE8}}, {-1, {0x20}},     {-25, {0x38, 24}},
      {65536, {0x1A, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = infoWith(c.id, false).wireBytes();
    ASSERT_GE(bytes.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - c.tail.size(), bytes.end()), c.tail) << c.id;
    // With no disco key the map has two entries, so its first byte is 0xA2, the CBOR header of a
    // two-entry map.
    EXPECT_EQ(bytes[0], 0xA2) << c.id;
  }
}

// An independent decoder reads the keys in their order, with inline regions
// stripped as an address wants them.
TEST(Address, IndependentDecoderReadsLayout) {
  ConnInfo info = infoWith(7, true);
  // The pre-shared key counts up from 0x40.
  info.PresharedKey = PresharedKey::fromRaw(countingKey(0x40));
  overlay::DERPRegion region;
  region.RegionID = 9;
  region.RegionCode = "xx";
  region.RegionName = "Somewhere";
  // A STUN-only node, which the expected decode shows left out of the address.
  region.Nodes.push_back({.Name = "stun", .RegionID = 9, .HostName = "s.example", .STUNOnly = true});
  region.Nodes.push_back({.Name = "named", .RegionID = 9, .HostName = "relay.example", .IPv4 = "127.0.0.1",
                          .DERPPort = 8443});
  region.Nodes.push_back({.Name = "bare", .RegionID = 9, .IPv6 = "::1", .STUNPort = 3478,
                          .InsecureForTests = true});
  info.Region.push_back(region);
  // A region holding only a STUN node, which decodes as an empty map.
  overlay::DERPRegion stunOnly;
  stunOnly.Nodes.push_back({.Name = "only", .HostName = "x", .STUNOnly = true});
  info.Region.push_back(stunOnly);

  const std::string address = info.Addr();
  // The address uses unpadded URL-safe base64, so none of these characters may appear.
  EXPECT_EQ(address.find_first_of("=+/"), std::string::npos);
  const std::vector<std::uint8_t> shown = info.redactedWireBytes();
  const std::string shownText(shown.begin(), shown.end());
  EXPECT_NE(shownText.find("REDACTEDREDACTED"), std::string::npos);
  // Redaction writes its marker in place, so the redacted bytes keep the length of the real ones.
  EXPECT_EQ(shown.size(), info.wireBytes().size());
  // The script drops a two-character prefix, restores the base64 padding and decodes the CBOR map.
  // It prints the key order, the first two bytes of each key, the region ID, and the regions.
  const std::string decoded = testing::python(
      "import base64, cbor2, sys\n"
      "s = sys.argv[1][2:]\n"
      "d = cbor2.loads(base64.urlsafe_b64decode(s + '=' * (-len(s) % 4)))\n"
      "print(list(d.keys()), d['p'][:2].hex(), d['k'][:2].hex(), d['q'][:2].hex(), d['i'])\n"
      "print(d['r'])\n",
      {address});
  // Keys come in the order p, k, q, r, i, and the key bytes match the counting starts 0x00, 0x20
  // and 0x40. Region ID, code and name are absent; nodes keep only set fields under one-character
  // keys.
  EXPECT_EQ(decoded,
            "['p', 'k', 'q', 'r', 'i'] 0001 2021 4041 7\n"
            "[{'N': [{'h': 'relay.example', '4': '127.0.0.1', 'd': 8443}, "
            "{'n': 'bare', '6': '::1', 's': 3478, 'x': True}]}, {}]\n");
}

TEST(Address, KeyBinaryForms) {
  const std::vector<std::uint8_t> short31(31, 1);
  NodePublic node;
  // A wrong length is rejected with a message naming it, and the key stays zero.
  EXPECT_EQ(node.UnmarshalBinary(short31).text(), "invalid node public key length 31, want 32");
  EXPECT_TRUE(node.IsZero());  // unchanged by the failure
  DiscoPublic disco;
  EXPECT_EQ(disco.UnmarshalBinary(std::vector<std::uint8_t>(33)).text(), "invalid disco public key length 33, want 32");
  PresharedKey psk;
  EXPECT_EQ(psk.UnmarshalBinary({}).text(), "invalid WireGuard pre-shared key length 0, want 32");

  const overlay::Key32 raw = countingKey(5);
  // A false result means no error.
  ASSERT_FALSE(node.UnmarshalBinary(raw));
  EXPECT_EQ(node.MarshalBinary(), std::vector<std::uint8_t>(raw.begin(), raw.end()));
  // The text form is "nodekey:" and lowercase hex of the 32 bytes; countingKey(5) runs from 05 to
  // 24.
  EXPECT_EQ(node.String(), "nodekey:05060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324");
  ASSERT_FALSE(disco.UnmarshalBinary(raw));
  EXPECT_TRUE(disco.MarshalText().starts_with("discokey:05060708"));
  NodePublic parsed;
  ASSERT_FALSE(parsed.UnmarshalText(node.MarshalText()));
  EXPECT_TRUE(parsed.Equal(node));
  NodePublic bigger = overlay::NodePublicKey::fromRaw(countingKey(6));
  // Less orders by key bytes, so the key counting from 6 is greater than the one from 5.
  EXPECT_TRUE(node.Less(bigger));
  EXPECT_FALSE(bigger.Less(node));
}

TEST(Address, PresharedKeyText) {
  const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  PresharedKey key;
  // Uppercase hex is accepted on input, but MarshalText writes lowercase.
  ASSERT_FALSE(key.UnmarshalText("psk:" + upper));
  EXPECT_EQ(key.MarshalText(), "psk:" + digits);
  EXPECT_TRUE(key.Equal(PresharedKey::fromRaw(countingKey(0))));

  PresharedKey untouched;
  // The "psk:" prefix is case-sensitive. Rejections quote the whole input, and 62 hex digits are
  // refused the same way.
  EXPECT_EQ(untouched.UnmarshalText("PSK:" + digits).text(), "invalid WireGuard pre-shared key \"PSK:" + digits + "\"");
  EXPECT_EQ(untouched.UnmarshalText("psk:" + digits.substr(2)).text(),
            "invalid WireGuard pre-shared key \"psk:" + digits.substr(2) + "\"");
  // A non-hex digit in the right length gives a different message that carries an underlying
  // cause.
  const Error bad = untouched.UnmarshalText("psk:" + digits.substr(0, 63) + "g");
  EXPECT_TRUE(bad.text().starts_with("invalid WireGuard pre-shared key: ")) << bad.text();
  EXPECT_TRUE(bad.cause());
  // None of the failed parses changed the key.
  EXPECT_TRUE(untouched.IsZero());

  const PresharedKey fresh = NewPresharedKey();
  EXPECT_FALSE(fresh.IsZero());
  // Two fresh keys differ and neither is zero.
  EXPECT_FALSE(fresh.Equal(NewPresharedKey()));
}

TEST(Format, Verbs) {
  // %q quotes and escapes backslash, quote, newline and control bytes. Valid UTF-8 such as é is
  // kept, while a lone 0xFF byte becomes \xff.
  EXPECT_EQ(format("%q", std::string("a\"b\\\n\x01\xff\xc3\xa9")), "\"a\\\"b\\\\\\n\\x01\\xffé\"");
  EXPECT_EQ(format("%x", Bytes{std::vector<std::uint8_t>{0, 0xAB}}), "00ab");
  EXPECT_EQ(format("%v", Bytes{std::vector<std::uint8_t>{1, 2}}), "[1 2]");
  EXPECT_EQ(format("%v %d %s %v%%", std::int64_t{-1}, 42u, "s", true), "-1 42 s true%");
  // %T names the argument's type, while an Arg made by ofType prints nothing under %v.
  EXPECT_EQ(format("%T %T %v", 1, std::string(), Arg::ofType("murkel.DERPMapURL")), "int string ");
  // Each verb without an argument gives %!v(MISSING).
  EXPECT_EQ(format("%v %v"), "%!v(MISSING) %!v(MISSING)");
  const Error inner = Error::make("inner", ErrorKind::Closed);
  const Error outer = errorf("outer %d: %w", 3, inner);
  EXPECT_EQ(outer.text(), "outer 3: inner");
  // %w keeps the wrapped error's kind for is(), while %v only copies its text.
  EXPECT_TRUE(outer.is(ErrorKind::Closed));
  EXPECT_FALSE(errorf("plain %v", inner).is(ErrorKind::Closed));
}

TEST(Format, CollapseWhitespace) {
  // Runs of spaces, tabs and line ends become one space, and both ends are trimmed.
  EXPECT_EQ(collapseWhitespace("  dial unix /x:\n\tconnect:  refused \r\n"), "dial unix /x: connect: refused");
  EXPECT_EQ(collapseWhitespace(" \n "), "");
  EXPECT_EQ(collapseWhitespace("one"), "one");
}

TEST(Address, BooleanEnvironment) {
  struct Case {
    const char* value;
    bool ok;
    bool result;
  };
  // The empty value reads as false without error. "1", "t", "True", "F" and "FALSE" are accepted,
  // and "maybe" and "yes" are refused.
  const Case cases[] = {{"", true, false}, {"1", true, true},   {"True", true, true},  {"t", true, true},
                        {"F", true, false}, {"FALSE", true, false}, {"maybe", false, false}, {"yes", false, false}};
  for (const Case& c : cases) {
    // The last argument 1 overwrites the value from the previous case.
    setenv("MURKEL_TEST_BOOL", c.value, 1);
    const Result<bool> value = boolFromEnv("MURKEL_TEST_BOOL");
    ASSERT_EQ(value.has_value(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(*value, c.result) << c.value;
    } else {
      EXPECT_EQ(value.error().text(),
                std::string("invalid boolean environment variable MURKEL_TEST_BOOL value \"") + c.value + "\"");
    }
  }
  // Removes the variable so later tests do not see it.
  unsetenv("MURKEL_TEST_BOOL");
}

}  // namespace
}  // namespace murkel
