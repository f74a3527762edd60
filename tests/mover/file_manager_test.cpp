// The real file operations on temporary trees.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mover/failure.h"
#include "mover/files/file_manager.h"
#include "mover/paths.h"
#include "mover_fixture.h"
#include "platform/extended_attributes.h"

namespace brovik {
namespace {

using testing::TempTree;

// Uses lstat, so a link's own mode is read rather than its target's. The mask keeps the permission
// bits together with setuid, setgid and sticky. If lstat fails, the zeroed info yields 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A tree with what a bundle may hold: a hidden file, a link to a folder
// outside, a dangling link, an executable, a read-only folder.
std::string makeSample(const TempTree& tree) {
  std::string root = tree.path("Sample.app");
  testing::makeBundle(root, "com.example.sample");
  testing::makeFolders(tree.path("Outside"));
  testing::writeFile(tree.path("Outside/secret"), "outside");
  // The link holds an absolute path to a folder beside the bundle, so a copy that followed links
  // would bring "secret" in.
  EXPECT_EQ(symlink(tree.path("Outside").c_str(), (root + "/Contents/Outside").c_str()), 0);
  // The relative text "missing" names nothing, so this link dangles, and copying and removing must
  // handle a link with no target.
  EXPECT_EQ(symlink("missing", (root + "/Contents/Dangling").c_str()), 0);
  chmod((root + "/Contents/MacOS/App").c_str(), 0751);
  std::string name = vostra::platformUserAttributeName("test.note");
  // The attribute is set without following links; the copy test reads it back from the copy.
  EXPECT_EQ(vostra::platformSetAttributeNoFollow((root + "/Contents/marker").c_str(), name.c_str(), "kept"), 0);
  // Nested is made read-only last, after everything inside it exists. A copy must keep its 0555
  // mode, and removal must still get past it.
  chmod((root + "/Contents/Resources/Nested").c_str(), 0555);
  return root;
}

TEST(FileManagerTest, CopyKeepsLinksModesAndAttributes) {
  TempTree tree;
  DefaultFileManager files(tree.path(".Trash"));
  std::string from = makeSample(tree);
  std::string to = tree.path("Copy.app");
  files.copyItem(from, to);
  // Comparing whole snapshots checks every entry of the copy: names, kinds and link texts.
  EXPECT_EQ(testing::snapshot(to), testing::snapshot(from));
  EXPECT_EQ(modeOf(to + "/Contents/MacOS/App"), 0751u);
  EXPECT_EQ(modeOf(to + "/Contents/Resources/Nested"), 0555u);
  std::string name = vostra::platformUserAttributeName("test.note");
  EXPECT_EQ(vostra::platformGetAttributeNoFollow((to + "/Contents/marker").c_str(), name.c_str()), "kept");
  // The link was copied as a link: nothing from outside came along.
  EXPECT_FALSE(testing::exists(to + "/Contents/secret"));

  // Removing the copy leaves the link's target alone, read-only folder or not.
  files.removeItem(to);
  EXPECT_FALSE(testing::exists(to));
  EXPECT_EQ(testing::readFile(tree.path("Outside/secret")), "outside");
}

TEST(FileManagerTest, CopyNeverMergesIntoWhatIsThere) {
  TempTree tree;
  DefaultFileManager files(tree.path(".Trash"));
  std::string from = makeSample(tree);
  std::string to = tree.path("Taken.app");
  testing::makeFolders(to);
  testing::writeFile(to + "/mine", "keep");
  auto before = testing::snapshot(to);
  try {
    files.copyItem(from, to);
    FAIL() << "copied onto an existing folder";
  } catch (const Failure& failure) {
    // The message names the source by its last component and the destination by its parent folder,
    // which is the temporary root here, followed by the system's text for EEXIST.
    EXPECT_EQ(failure.localizedDescription(),
              "\"Sample.app\" couldn't be copied to \"" + lastPathComponent(tree.root()) + "\": File exists.");
  }
  // The failed copy neither merges into the existing folder nor removes it; its contents are
  // exactly as before.
  EXPECT_EQ(testing::snapshot(to), before);
}

TEST(FileManagerTest, FailedCopyLeavesNothingBehind) {
  TempTree tree;
  DefaultFileManager files(tree.path(".Trash"));
  std::string from = makeSample(tree);
  // A socket cannot be copied; it sits deep enough that much is copied first.
  std::string socketPath = from + "/Contents/Resources/zz.sock";
  // Binding a Unix socket to a path leaves a socket node on disk after the descriptor is closed,
  // and that node is the item the copy cannot reproduce.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  std::string to = tree.path("Copy.app");
  // The copy throws partway through and removes what it had already written, so no partial
  // destination remains.
  EXPECT_THROW(files.copyItem(from, to), Failure);
  EXPECT_FALSE(testing::exists(to));
}

TEST(FileManagerTest, MoveNeverReplaces) {
  TempTree tree;
  DefaultFileManager files(tree.path(".Trash"));
  testing::writeFile(tree.path("a"), "a");
  testing::writeFile(tree.path("b"), "b");
  // moveItem refuses an occupied destination and leaves both files as they were; moving to the
  // free name c then works.
  EXPECT_THROW(files.moveItem(tree.path("a"), tree.path("b")), Failure);
  EXPECT_EQ(testing::readFile(tree.path("a")), "a");
  EXPECT_EQ(testing::readFile(tree.path("b")), "b");
  files.moveItem(tree.path("a"), tree.path("c"));
  EXPECT_EQ(testing::readFile(tree.path("c")), "a");
}

TEST(FileManagerTest, EnumerateListsHiddenItemsWithoutEnteringLinks) {
  TempTree tree;
  DefaultFileManager files(tree.path(".Trash"));
  std::string root = makeSample(tree);
  auto items = files.enumerate(root);
  ASSERT_TRUE(items);
  std::vector<std::string> relative;
  // enumerate returns full paths, so the root and its slash are cut off to compare relative names.
  // The sort removes any dependence on listing order.
  for (const std::string& item : *items) relative.push_back(item.substr(root.size() + 1));
  std::sort(relative.begin(), relative.end());
  // Hidden files are listed. The links Outside and Dangling appear as entries, but nothing below
  // Outside does, since links are not entered.
  EXPECT_EQ(relative, (std::vector<std::string>{
                          "Contents", "Contents/Dangling", "Contents/Info.plist", "Contents/MacOS",
                          "Contents/MacOS/App", "Contents/Outside", "Contents/Resources",
                          "Contents/Resources/.hidden", "Contents/Resources/Nested",
                          "Contents/Resources/Nested/deep.txt", "Contents/marker"}));
  // A path that is itself a link to a folder, or that does not exist, yields nullopt rather than
  // an empty list.
  EXPECT_EQ(files.enumerate(root + "/Contents/Outside"), std::nullopt);
  EXPECT_EQ(files.enumerate(tree.path("missing")), std::nullopt);
}

}  // namespace
}  // namespace brovik
