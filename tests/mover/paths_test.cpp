// Path standardization as the mover applies it to requested paths.

#include <gtest/gtest.h>

#include "mover/paths.h"

namespace brovik {
namespace {

// Covers trailing and doubled slashes, "." and "..", ".." above the root staying at "/", and
// relative or empty paths resolved against the base "/work".
TEST(PathsTest, Standardizes) {
  struct Case {
    const char* path;
    const char* standardized;
  } cases[] = {
      {"/a/Host.app", "/a/Host.app"},
      {"/a/Host.app/", "/a/Host.app"},
      {"Host.app", "/work/Host.app"},
      {"./x/../Host.app//", "/work/Host.app"},
      {"", "/work"},
      {"/../../a", "/a"},
      {"//a/./b/..", "/a"},
      {"/", "/"},
  };
  // Streaming c.path names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(standardizedPath(c.path, "/work"), c.standardized) << c.path;
}

// The extension keeps its case and is only what follows the last dot; a name that starts with a
// dot, such as ".app", has none, and "/" is its own last component and parent.
TEST(PathsTest, Components) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* parent;
  } cases[] = {
      {"/a/Host.app", "Host.app", "app", "/a"},
      {"/a/Host.App", "Host.App", "App", "/a"},
      {"/a/.app", ".app", "", "/a"},
      {"/a/x.tar.gz", "x.tar.gz", "gz", "/a"},
      {"/Host", "Host", "", "/"},
      {"/", "/", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
  }
}

}  // namespace
}  // namespace brovik
