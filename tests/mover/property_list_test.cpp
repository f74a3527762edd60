// Reading bundle identifiers from Info.plist texts.

#include <gtest/gtest.h>

#include "mover/bundle/bundle.h"
#include "mover/bundle/property_list.h"

namespace brovik {
namespace {

// Wraps the body in the XML declaration, the doctype and a top-level plist dict, the same shape
// makeBundle writes.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "\n</dict>\n</plist>\n";
}

// Only keys of the top-level dict may match: keys inside nested dicts or arrays are skipped,
// entities and CDATA are decoded, and an empty string element yields an empty string. A non-string
// value, an unterminated string, an unknown entity, a near-miss key, an array root, a binary
// header or empty text each give nullopt.
TEST(PropertyListTest, FindsTopLevelStrings) {
  struct Case {
    std::string text;
    std::optional<std::string> identifier;
  } cases[] = {
      {plist("<key>CFBundleIdentifier</key><string>com.example.host</string>"), "com.example.host"},
      {plist("  <key>CFBundleName</key>\n  <string>Host</string>\n"
             "  <key>LSUIElement</key><true/>\n"
             "  <key>CFBundleVersion</key><integer>3</integer>\n"
             "  <!-- the identifier -->\n"
             "  <key>CFBundleIdentifier</key>\n  <string>com.example.host</string>"),
       "com.example.host"},
      // Nested dictionaries and arrays hold keys of their own.
      {plist("<key>Nested</key><dict><key>CFBundleIdentifier</key><string>com.example.inner</string></dict>"
             "<key>List</key><array><string>a</string><dict/></array>"
             "<key>CFBundleIdentifier</key><string>com.example.outer</string>"),
       "com.example.outer"},
      {plist("<key>Nested</key><dict><key>CFBundleIdentifier</key><string>com.example.inner</string></dict>"),
       std::nullopt},
      {plist("<key>CFBundleIdentifier</key><string>a&amp;b&#x2d;&#46;&lt;</string>"), "a&b-.<"},
      {plist("<key>CFBundleIdentifier</key><string><![CDATA[com.<x>]]></string>"), "com.<x>"},
      {plist("<key>CFBundleIdentifier</key><string/>"), ""},
      {plist("<key>CFBundleIdentifier</key><integer>7</integer>"), std::nullopt},
      {plist("<key>CFBundleIdentifier</key><string>unterminated"), std::nullopt},
      {plist("<key>CFBundleIdentifier</key><string>bad &bogus; entity</string>"), std::nullopt},
      {plist("<key>CFBundleIdentifierX</key><string>com.example.host</string>"), std::nullopt},
      {"<plist><array><string>CFBundleIdentifier</string></array></plist>", std::nullopt},
      {"bplist00\x01\x02", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Shows the plist text of a failing case, since the table entries have no names.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(propertyListString(c.text, "CFBundleIdentifier"), c.identifier);
  }
}

TEST(BundleTest, MainBundleOfAnExecutable) {
  // An executable under Contents/MacOS maps to the nearest enclosing bundle, here the nested .xpc
  // rather than the host; without that layout the expected result is the executable's own folder.
  EXPECT_EQ(bundlePathForExecutable("/A/Host.app/Contents/XPCServices/BrovikMover.xpc/Contents/MacOS/BrovikMover"),
            "/A/Host.app/Contents/XPCServices/BrovikMover.xpc");
  EXPECT_EQ(bundlePathForExecutable("/usr/local/bin/BrovikMover"), "/usr/local/bin");
}

}  // namespace
}  // namespace brovik
