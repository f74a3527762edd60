// The mover's install logic on real bundles in a temporary tree.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include "mover/brovik_mover.h"
#include "mover/failure.h"
#include "mover/paths.h"
#include "mover_fixture.h"

namespace brovik {
namespace {

using testing::TempTree;

// The real file manager, with any operation replaceable by a failure.
class FaultyFileManager : public DefaultFileManager {
 public:
  using DefaultFileManager::DefaultFileManager;

  // Each hook runs before the real operation, and throwing from a hook makes that operation fail
  // before it touches the disk. An unset hook changes nothing.
  std::function<void(const std::string&, const std::string&)> beforeMove;
  std::function<void(const std::string&)> beforeTrash;
  std::function<void(const std::string&, const std::string&)> beforeCopy;
  // Makes the mover copy, as it does from a read-only volume.
  bool volumesReadOnly = false;

  std::string trashItem(const std::string& path) override {
    if (beforeTrash) beforeTrash(path);
    return DefaultFileManager::trashItem(path);
  }
  void moveItem(const std::string& from, const std::string& to) override {
    if (beforeMove) beforeMove(from, to);
    DefaultFileManager::moveItem(from, to);
  }
  void copyItem(const std::string& from, const std::string& to) override {
    if (beforeCopy) beforeCopy(from, to);
    DefaultFileManager::copyItem(from, to);
  }
  // Reporting true for any path sends the mover down its copy path without a real read-only mount.
  std::optional<bool> volumeIsReadOnly(const std::string& path) override {
    if (volumesReadOnly) return true;
    return DefaultFileManager::volumeIsReadOnly(path);
  }
};

// What the mover's single reply carried: the installed path on success, the error text on failure.
struct Outcome {
  std::optional<std::string> installedPath;
  std::optional<std::string> errorText;
};

class MoveTest : public ::testing::Test {
 protected:
  // files_ is built from tree_.path, which works because tree_ is declared before files_ and is
  // therefore constructed first.
  MoveTest() : files_(tree_.path("home/.Trash")) {
    testing::makeFolders(tree_.path("home"));
    testing::makeFolders(tree_.path("Downloads"));
    testing::makeBundle(tree_.path("Host.app"), "com.example.host", "host");
    testing::makeFolders(tree_.path("Host.app/Contents/XPCServices/BrovikMover.xpc/Contents/MacOS"));
    // The mover's own bundle sits inside Host.app, and com.example.host is the identifier every
    // accepted bundle in these tests carries. Pointing mainBundlePath somewhere with no enclosing
    // application makes every bundle refused.
    settings_.mainBundlePath = tree_.path("Host.app/Contents/XPCServices/BrovikMover.xpc");
    // Missing, so that the user's folder is the target unless a test makes it.
    settings_.systemApplicationsFolder = tree_.path("System/Applications");
    settings_.userApplicationsFolder = tree_.path("home/Applications");
    settings_.fileManager = &files_;
  }

  // A fresh BrovikMover is built from settings_ on each call, so settings a test changes apply to
  // the next run. The reply counter checks that exactly one reply has arrived when
  // moveToApplications returns.
  Outcome run(const std::string& path) {
    Outcome outcome;
    int replies = 0;
    BrovikMover(settings_).moveToApplications(path, [&](std::optional<std::string> installed,
                                                        std::optional<std::string> error) {
      ++replies;
      outcome = {std::move(installed), std::move(error)};
    });
    EXPECT_EQ(replies, 1);
    return outcome;
  }

  // A quarantined copy of the application in Downloads.
  std::string download(const std::string& marker = "new") {
    // Each call rebuilds the same path, so a test that installs repeatedly gets a new quarantined
    // download each time, told apart by its marker.
    std::string source = tree_.path("Downloads/Host.app");
    testing::makeBundle(source, "com.example.host", marker);
    testing::quarantineBundle(source);
    return source;
  }

  void expectInstalled(const Outcome& outcome, const std::string& path, const std::string& marker = "new") {
    EXPECT_EQ(outcome.errorText, std::nullopt);
    EXPECT_EQ(outcome.installedPath, path);
    EXPECT_EQ(testing::readFile(path + "/Contents/marker"), marker);
    EXPECT_EQ(testing::readFile(path + "/Contents/Resources/.hidden"), "hidden");
    // No item in the installed bundle may still carry a quarantine, hidden files and nested
    // folders included.
    EXPECT_EQ(testing::quarantinedItems(path), std::vector<std::string>{});
  }

  TempTree tree_;
  FaultyFileManager files_;
  MoverSettings settings_;
};

TEST_F(MoveTest, MovesTheBundleIntoTheUserApplicationsFolderAndClearsItsQuarantine) {
  std::string source = download();
  expectInstalled(run(source), tree_.path("home/Applications/Host.app"));
  // The source is gone, so it was moved rather than copied.
  EXPECT_FALSE(testing::exists(source));
}

TEST_F(MoveTest, BundleWithoutQuarantineInstalls) {
  std::string source = tree_.path("Downloads/Host.app");
  testing::makeBundle(source, "com.example.host");
  expectInstalled(run(source), tree_.path("home/Applications/Host.app"));
}

// A link stands for the bundle it leads to: that bundle is installed and
// cleared, and a link that leads nowhere is refused.
TEST_F(MoveTest, LinkToABundleInstallsTheBundleItLeadsTo) {
  testing::makeFolders(tree_.path("home/Applications"));
  struct Case {
    const char* bundle;  // the real bundle, or nullptr for none
    const char* target;  // the link's text, relative to Downloads
    const char* installed;
    const char* error;
  } cases[] = {
      {"Elsewhere/Host.app", "../Elsewhere/Host.app", "home/Applications/Host.app", nullptr},
      {"home/Applications/Host.app", "../home/Applications/Host.app", "home/Applications/Host.app", nullptr},
      {nullptr, "../Elsewhere/Gone.app", nullptr, "Host.app isn't this app."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string link = tree_.path("Downloads/Host.app");
    if (c.bundle) {
      testing::makeBundle(tree_.path(c.bundle), "com.example.host");
      testing::quarantineBundle(tree_.path(c.bundle));
    }
    // The link always sits at Downloads/Host.app, so a refusal message names the link, not the
    // folder it leads to.
    ASSERT_EQ(symlink(c.target, link.c_str()), 0);
    auto before = testing::snapshot(tree_.root());
    Outcome outcome = run(link);
    if (c.error) {
      EXPECT_EQ(outcome.installedPath, std::nullopt);
      EXPECT_EQ(outcome.errorText, c.error);
      // A refused link leaves the whole tree unchanged, the link included.
      EXPECT_EQ(testing::snapshot(tree_.root()), before);
    } else {
      std::string installed = tree_.path(c.installed);
      expectInstalled(outcome, installed);
      // The installed item is a real folder, not a copy of the link, and the link still holds its
      // original text.
      EXPECT_EQ(testing::snapshot(installed).at(""), "folder");
      EXPECT_EQ(testing::snapshot(link).at(""), std::string("link:") + c.target);
      // When the bundle lived outside the Applications folder, it was moved out of its old place
      // rather than copied.
      if (installed != tree_.path(c.bundle)) {
        EXPECT_FALSE(testing::exists(tree_.path(c.bundle)));
      }
    }
    // The link is removed so that the next case can create its own at the same path.
    unlink(link.c_str());
  }
}

// The system follows this link, but the path it stands for is longer than
// PATH_MAX, so it has no canonical path: installing the link itself would
// leave the real bundle where it is, quarantined.
TEST_F(MoveTest, LinkThatCannotBeResolvedIsReportedAndNothingMoves) {
  // Below a long folder name, so that the link's text fits in a link while
  // the whole path it leads to does not fit in a system call.
  std::string outer = tree_.path(std::string(250, 'o'));
  testing::makeFolders(outer + "/Downloads");
  std::string deep = testing::makeDeepFolders(outer, 3880) + "Host.app";
  testing::moveBelow(download(), outer, deep);
  std::string link = outer + "/Downloads/Host.app";
  std::string text = "../" + deep;
  ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
  // Confirms the setup before the run. realpath fails with ENAMETOOLONG, while stat through the
  // link still reaches the bundle's marker.
  errno = 0;
  char* real = realpath(link.c_str(), nullptr);
  int realpathError = errno;
  const bool resolved = real != nullptr;
  std::free(real);
  ASSERT_FALSE(resolved);
  ASSERT_EQ(realpathError, ENAMETOOLONG);
  struct stat info;
  ASSERT_EQ(stat((link + "/Contents/marker").c_str(), &info), 0);

  Outcome outcome = run(link);
  EXPECT_EQ(outcome.installedPath, std::nullopt);
  EXPECT_EQ(outcome.errorText, "\"Host.app\" couldn't be resolved: File name too long.");
  // Only the link itself is left at the source, unchanged.
  EXPECT_EQ(testing::snapshot(link), (std::map<std::string, std::string>{{"", "link:" + text}}));
  // The trailing "/." checks the folder the link leads to, which stays quarantined because nothing
  // was moved or cleared.
  EXPECT_TRUE(testing::isQuarantined(link + "/."));
  EXPECT_TRUE(testing::isQuarantined(link + "/Contents/Resources/Nested/deep.txt"));
  EXPECT_FALSE(testing::exists(tree_.path("home/Applications/Host.app")));
}

TEST_F(MoveTest, PrefersTheSystemFolderWhenWritable) {
  testing::makeFolders(settings_.systemApplicationsFolder);
  // Because the system folder now exists and is writable, it wins, and the user folder is never
  // even created.
  expectInstalled(run(download()), tree_.path("System/Applications/Host.app"));
  EXPECT_FALSE(testing::exists(tree_.path("home/Applications")));
}

TEST_F(MoveTest, RelativePathsCountFromTheWorkingDirectory) {
  // A trailing slash, a leading "./", a ".." and a doubled slash all resolve against the working
  // directory to the same bundle.
  for (const char* path : {"Host.app/", "./Host.app", "../Downloads/Host.app//"}) {
    SCOPED_TRACE(path);
    download();
    std::string previous = currentDirectory();
    ASSERT_EQ(chdir(tree_.path("Downloads").c_str()), 0);
    Outcome outcome = run(path);
    // The directory is restored before the assertions, so a failure cannot leave later tests
    // running from Downloads.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    expectInstalled(outcome, tree_.path("home/Applications/Host.app"));
    testing::makeFolders(tree_.path("home/.Trash"));
  }
}

TEST_F(MoveTest, RefusesWhatIsNotThisApplicationAndChangesNothing) {
  testing::makeBundle(tree_.path("Downloads/Other.app"), "com.example.other");
  testing::makeBundle(tree_.path("Downloads/Host.App"), "com.example.host");
  testing::makeBundle(tree_.path("Downloads/Host"), "com.example.host");
  testing::makeBundle(tree_.path("Downloads/Plain.app"), "com.example.host");
  unlink(tree_.path("Downloads/Plain.app/Contents/Info.plist").c_str());
  testing::writeFile(tree_.path("Downloads/File.app"), "not a folder");
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"Downloads/Other.app", "Other.app isn't this app."},  // another identifier
      {"Downloads/Host.App", "Host.App isn't this app."},    // the extension is exact
      {"Downloads/Host", "Host isn't this app."},
      {"Downloads/Plain.app", "Plain.app isn't this app."},  // no Info.plist
      {"Downloads/File.app", "File.app isn't this app."},
      {"Downloads/Gone.app", "Gone.app isn't this app."},
  };
  auto before = testing::snapshot(tree_.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome outcome = run(tree_.path(c.path));
    EXPECT_EQ(outcome.installedPath, std::nullopt);
    EXPECT_EQ(outcome.errorText, c.error);
  }
  EXPECT_EQ(testing::snapshot(tree_.root()), before);

  // A service whose own application has no identifier serves nobody.
  settings_.mainBundlePath = tree_.path("Downloads/x/y/z/BrovikMover.xpc");
  std::string source = download();
  EXPECT_EQ(run(source).errorText, "Host.app isn't this app.");
  EXPECT_TRUE(testing::exists(source));
}

TEST_F(MoveTest, BundlesAlreadyInAnApplicationsFolderStayAndAreCleared) {
  testing::makeFolders(settings_.systemApplicationsFolder);
  struct Case {
    const char* path;
    const char* installed;
  } cases[] = {
      {"home/Applications/Sub/Host.app", "home/Applications/Sub/Host.app"},
      {"System/Applications/Host.app", "System/Applications/Host.app"},
      // Only the folder itself counts, not a name that begins with it.
      {"home/ApplicationsOld/Host.app", "System/Applications/Host.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string source = tree_.path(c.path);
    testing::makeBundle(source, "com.example.host");
    testing::quarantineBundle(source);
    expectInstalled(run(source), tree_.path(c.installed));
  }
  EXPECT_FALSE(testing::exists(tree_.path("home/ApplicationsOld/Host.app")));
}

TEST_F(MoveTest, OlderCopyGoesToTheTrashUnderAFreeName) {
  std::string destination = tree_.path("home/Applications/Host.app");
  testing::makeBundle(destination, "com.example.host", "oldest");
  expectInstalled(run(download("older")), destination, "older");
  expectInstalled(run(download("newest")), destination, "newest");
  // Two older copies in the Trash get free names: the first keeps Host.app, and the second becomes
  // "Host 2.app".
  EXPECT_EQ(testing::readFile(tree_.path("home/.Trash/Host.app/Contents/marker")), "oldest");
  EXPECT_EQ(testing::readFile(tree_.path("home/.Trash/Host 2.app/Contents/marker")), "older");
}

TEST_F(MoveTest, SourceReachedThroughALinkedApplicationsFolderIsInstalledAlready) {
  testing::makeFolders(tree_.path("Real"));
  ASSERT_EQ(symlink(tree_.path("Real").c_str(), tree_.path("home/Applications").c_str()), 0);
  std::string source = tree_.path("Real/Host.app");
  testing::makeBundle(source, "com.example.host");
  testing::quarantineBundle(source);
  // The source is reached through the folder that home/Applications links to, so it counts as
  // installed and stays where it is. No Trash is ever made.
  expectInstalled(run(source), source);
  EXPECT_FALSE(testing::exists(tree_.path("home/.Trash")));
}

TEST_F(MoveTest, FailedMovePutsTheOlderCopyBack) {
  std::string destination = tree_.path("home/Applications/Host.app");
  // Trashing works, or fails so that the older copy is only set aside.
  for (bool trashFails : {false, true}) {
    SCOPED_TRACE(trashFails ? "set aside" : "trashed");
    testing::makeBundle(destination, "com.example.host", "old");
    std::string source = download();
    // When trashing fails, the older copy is only set aside inside the Applications folder, and
    // the failed move must still put it back.
    files_.beforeTrash = [&](const std::string&) {
      if (trashFails) throw Failure("no Trash here");
    };
    files_.beforeMove = [&](const std::string& from, const std::string&) {
      if (from == source) throw Failure("disk on fire");
    };
    Outcome outcome = run(source);
    EXPECT_EQ(outcome.installedPath, std::nullopt);
    EXPECT_EQ(outcome.errorText, "disk on fire");
    EXPECT_EQ(testing::readFile(destination + "/Contents/marker"), "old");
    // The Applications snapshot holds its own root entry plus the destination's entries, so the +1
    // leaves room for nothing else, not even a set-aside copy.
    EXPECT_EQ(testing::snapshot(tree_.path("home/Applications")).size(),
              testing::snapshot(destination).size() + 1)
        << "nothing but the older copy is left in the folder";
    // The quarantine is still there because the failed move left the source uncleared.
    EXPECT_TRUE(testing::isQuarantined(source));
    EXPECT_FALSE(testing::exists(tree_.path("home/.Trash/Host.app")));
  }
}

TEST_F(MoveTest, OlderCopySetAsideIsRemovedOnceTheNewOneIsIn) {
  std::string destination = tree_.path("home/Applications/Host.app");
  testing::makeBundle(destination, "com.example.host", "old");
  files_.beforeTrash = [](const std::string&) { throw Failure("no Trash here"); };
  expectInstalled(run(download()), destination);
  // The set-aside copy has been removed after the install, so only the new bundle remains in the
  // folder.
  EXPECT_EQ(testing::snapshot(tree_.path("home/Applications")).size(), testing::snapshot(destination).size() + 1);
}

TEST_F(MoveTest, FailedPutBackSaysWhereTheOlderCopyIs) {
  std::string destination = tree_.path("home/Applications/Host.app");
  testing::makeBundle(destination, "com.example.host", "old");
  // Every move throws, so putting the trashed copy back fails as well, and the error text appends
  // the Trash path where the older copy remains.
  files_.beforeMove = [](const std::string&, const std::string&) { throw Failure("disk on fire"); };
  Outcome outcome = run(download());
  std::string trashed = tree_.path("home/.Trash/Host.app");
  EXPECT_EQ(outcome.errorText, "disk on fire The older copy is at " + trashed + ".");
  EXPECT_EQ(testing::readFile(trashed + "/Contents/marker"), "old");
}

TEST_F(MoveTest, OlderCopyThatCanBeNeitherTrashedNorSetAsideStays) {
  std::string destination = tree_.path("home/Applications/Host.app");
  testing::makeBundle(destination, "com.example.host", "old");
  files_.beforeTrash = [](const std::string&) { throw Failure("no Trash here"); };
  files_.beforeMove = [&](const std::string& from, const std::string&) {
    // The older copy can be neither trashed nor set aside. The error turns into "couldn't be
    // removed" with EACCES's text, and the source is never touched.
    if (from == destination) throw systemFailure("\"Host.app\" couldn't be moved to \"Applications\"", EACCES);
  };
  std::string source = download();
  EXPECT_EQ(run(source).errorText, "\"Host.app\" couldn't be removed: Permission denied.");
  EXPECT_EQ(testing::readFile(destination + "/Contents/marker"), "old");
  EXPECT_TRUE(testing::exists(source));
}

TEST_F(MoveTest, TargetFolderThatCannotBeMadeIsReported) {
  // A file where the Applications folder belongs makes creating that folder fail with EEXIST, and
  // the download stays in place.
  testing::writeFile(tree_.path("home/Applications"), "a file in the way");
  std::string source = download();
  EXPECT_EQ(run(source).errorText, "The folder \"Applications\" couldn't be created: File exists.");
  EXPECT_TRUE(testing::exists(source));
}

TEST_F(MoveTest, QuarantineThatCannotBeClearedFailsOnlyForTheBundleItself) {
  std::string installed = tree_.path("home/Applications/Host.app");
  testing::makeBundle(installed, "com.example.host");
  testing::quarantineBundle(installed);
  std::string inner = installed + "/Contents/Resources/Nested/deep.txt";
  // Immutable items reject changes to their attributes, so here the quarantine is stuck on one
  // file.
  if (!testing::setImmutable(inner, true)) GTEST_SKIP() << "no immutable flag on this file system";

  // Inside the bundle a stuck attribute is passed over.
  Outcome outcome = run(installed);
  EXPECT_EQ(outcome.errorText, std::nullopt);
  // The stuck file inside the bundle is skipped without an error, and it is the only quarantined
  // item left.
  EXPECT_EQ(testing::quarantinedItems(installed), std::vector<std::string>{inner});
  testing::setImmutable(inner, false);

  testing::quarantine(installed);
  ASSERT_TRUE(testing::setImmutable(installed, true));
  outcome = run(installed);
  // The flag is cleared before the assertions, so the temporary tree can still be deleted if they
  // fail.
  testing::setImmutable(installed, false);
  EXPECT_EQ(outcome.installedPath, std::nullopt);
  // A stuck quarantine on the bundle folder itself fails the whole install.
  EXPECT_EQ(outcome.errorText, "Couldn't clear the quarantine of Host.app: Operation not permitted.");
}

// Something else puts an item at the destination after the mover found it
// free and before its copy: the copy fails and that item stays as it was.
TEST_F(MoveTest, ItemArrivingBeforeTheCopyIsLeftAlone) {
  std::string destination = tree_.path("home/Applications/Host.app");
  struct Case {
    const char* kind;
    std::function<void()> make;
  } cases[] = {
      {"bundle", [&] { testing::makeBundle(destination, "com.example.host", "theirs"); }},
      {"file", [&] { testing::writeFile(destination, "theirs"); }},
      {"dangling link", [&] { ASSERT_EQ(symlink("theirs", destination.c_str()), 0); }},
  };
  // Forcing read-only volumes makes the mover copy, so beforeCopy runs after the destination was
  // found free.
  files_.volumesReadOnly = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string source = download();
    std::map<std::string, std::string> arrived;
    files_.beforeCopy = [&](const std::string&, const std::string& to) {
      ASSERT_EQ(to, destination);
      // The rival item appears just before the real copy runs, and its snapshot is taken then for
      // comparison afterwards.
      c.make();
      arrived = testing::snapshot(destination);
    };
    Outcome outcome = run(source);
    EXPECT_EQ(outcome.installedPath, std::nullopt);
    EXPECT_EQ(outcome.errorText, "\"Host.app\" couldn't be copied to \"Applications\": File exists.");
    EXPECT_FALSE(arrived.empty());
    // The copy refused to overwrite the newcomer, which is byte for byte what arrived, dangling
    // link included, and the source keeps its quarantine.
    EXPECT_EQ(testing::snapshot(destination), arrived);
    EXPECT_TRUE(testing::isQuarantined(source));
    // Each case needs the destination free again before the next download.
    testing::removeAll(destination);
  }
}

// Mounts need a mount namespace of our own; where that is not allowed, the
// read-only and cross-file-system paths cannot be made for real.
class MountedMoveTest : public MoveTest {
 protected:
  void SetUp() override {
    if (!testing::enterPrivateMountNamespace()) GTEST_SKIP() << "cannot make a private mount namespace here";
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so every mount is undone before
    // the temporary tree is removed.
    for (const std::string& at : mounts_) testing::unmount(at);
  }
  std::vector<std::string> mounts_;
};

TEST_F(MountedMoveTest, BundleOnAReadOnlyVolumeIsCopiedAndStays) {
  testing::makeFolders(tree_.path("Image"));
  testing::makeBundle(tree_.path("Image/Host.app"), "com.example.host");
  testing::quarantineBundle(tree_.path("Image/Host.app"));
  testing::makeFolders(tree_.path("Volume"));
  if (!testing::bindReadOnly(tree_.path("Image"), tree_.path("Volume"))) GTEST_SKIP() << "cannot bind read-only";
  // The mount is recorded only after it succeeded, so TearDown unmounts just what exists.
  mounts_.push_back(tree_.path("Volume"));

  std::string source = tree_.path("Volume/Host.app");
  auto before = testing::snapshot(source);
  expectInstalled(run(source), tree_.path("home/Applications/Host.app"));
  // The read-only source is copied, not moved: it is unchanged and still quarantined, and the
  // installed copy matches it entry for entry.
  EXPECT_EQ(testing::snapshot(source), before);
  EXPECT_TRUE(testing::isQuarantined(source));
  EXPECT_EQ(testing::snapshot(tree_.path("home/Applications/Host.app")), before);
}

TEST_F(MountedMoveTest, BundleOnAnotherVolumeIsMovedAcross) {
  testing::makeFolders(tree_.path("Volume"));
  // A tmpfs mount puts the source on another file system, where a plain rename cannot reach the
  // Applications folder.
  if (!testing::mountTmpfs(tree_.path("Volume"))) GTEST_SKIP() << "cannot mount a tmpfs";
  mounts_.push_back(tree_.path("Volume"));
  std::string source = tree_.path("Volume/Host.app");
  testing::makeBundle(source, "com.example.host");
  // A relative link inside the bundle must arrive as a link with the same text after the move
  // across file systems.
  ASSERT_EQ(symlink("MacOS/App", (source + "/Contents/Link").c_str()), 0);
  auto before = testing::snapshot(source);
  try {
    testing::quarantineBundle(source);
  } catch (const std::exception&) {
    // Older kernels keep no user attributes on tmpfs; the move is still tested.
  }
  expectInstalled(run(source), tree_.path("home/Applications/Host.app"));
  // After the cross-volume move, the source is gone and the installed tree matches what it held.
  EXPECT_FALSE(testing::exists(source));
  EXPECT_EQ(testing::snapshot(tree_.path("home/Applications/Host.app")), before);
}

}  // namespace
}  // namespace brovik
