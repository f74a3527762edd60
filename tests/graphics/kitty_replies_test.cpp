// Kitty graphics commands through the real stream into a fresh 80x24
// Terminal: each row's input and the exact reply bytes, fed whole and one
// byte at a time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/support/graphics_terminal.h"
#include "tests/support/bytes.h"

namespace vostra::testing {
namespace {

// A is a short alias for apc, so each row reads as the command body alone.
std::string A(std::string_view body) { return apc(body); }

const std::string kPixel = "AAAA";  // one rgb pixel

TEST(KittyReplies, Queries) {
  // Each row gives setup bytes, the input and the exact reply. The a=q replies echo i and p. q=1
  // silences OK but not errors, and q=2 silences both. AAAAAA== decodes to four bytes where one
  // rgb pixel needs three, hence invalid data.
  expectReplies({
      {"", A("Ga=q,i=31,s=1,v=1,f=24;AAAA"), A("Gi=31;OK")},
      {"", A("Ga=q,i=31,p=2,s=1,v=1,f=24;AAAA"), A("Gi=31,p=2;OK")},
      {"", A("Ga=q,i=31,q=1,s=1,v=1,f=24;AAAA"), ""},
      {"", A("Ga=q,i=1,f=50;AAAA"), A("Gi=1;EINVAL: unsupported format")},
      {"", A("Ga=q,i=1,f=100,s=1,v=1;AAAA"), A("Gi=1;EINVAL: unsupported format")},
      {"", A("Ga=q,i=1,f=24,v=1;AAAA"), A("Gi=1;EINVAL: dimensions required")},
      {"", A("Ga=q,i=1,f=24,s=10001,v=1;AAAA"), A("Gi=1;EINVAL: dimensions too large")},
      {"", A("Ga=q,i=1,f=24,s=1,v=1;AAAAAA=="), A("Gi=1;EINVAL: invalid data")},
      {"", A("Ga=q,i=1,I=2;AAAA"), A("Gi=1,I=2;EINVAL: image ID and number are mutually exclusive")},
      {"", A("Ga=q,i=1,q=1,f=50;AAAA"), A("Gi=1;EINVAL: unsupported format")},
      {"", A("Ga=q,i=1,q=2,f=50;AAAA"), ""},
      // zlib
      {"", A("Ga=q,i=1,f=24,s=1,v=1,o=z;eJxjYGAAAAADAAE="), A("Gi=1;OK")},
      {"", A("Ga=q,i=1,f=24,s=1,v=1,o=z;eJxjYGAAAAADAAEA"), A("Gi=1;EINVAL: decompression failed")},
      {"", A("Ga=q,i=1,f=24,s=1,v=1,o=z;eJxjYGAAAAAD"), A("Gi=1;EINVAL: decompression failed")},
      // Media other than direct are off by default.
      {"", A("Ga=q,i=1,t=f,f=24,s=1,v=1;L3RtcC90dHktZ3JhcGhpY3MtcHJvdG9jb2wteA=="), A("Gi=1;EINVAL: unsupported medium")},
      {"", A("Ga=q,i=1,t=t,f=24,s=1,v=1;L3RtcC90dHktZ3JhcGhpY3MtcHJvdG9jb2wteA=="), A("Gi=1;EINVAL: unsupported medium")},
      {"", A("Ga=q,i=1,t=s,f=24,s=1,v=1;L3R0eS1ncmFwaGljcy1wcm90b2NvbA=="), A("Gi=1;EINVAL: unsupported medium")},
      // Malformed commands write nothing.
      {"", A("G"), ""},
      {"", A("Ga=p,"), ""},
      {"", A("Ga"), ""},
      {"", A("Ga=x,i=1"), ""},
      {"", A("Ga=1,i=1"), ""},
      {"", A("Ga=q,i=1;!!!!"), ""},
      {"", A("Ga=q,i=1,s=-5;AAAA"), ""},
      {"", A("Ga=q,i=0;AAAA"), ""},
      // An unknown key is ignored.
      {"", A("Ga=q,i=3,ab=5,s=1,v=1,f=24;AAAA"), A("Gi=3;EINVAL: dimensions required")},
  });
}

TEST(KittyReplies, DefaultMediaTouchNoFile) {
  // A name the temporary-file medium would take and delete; its own per
  // process, so that test runs side by side do not share it.
  const std::string path = "/tmp/tty-graphics-protocol-x" + std::to_string(getpid());
  std::ofstream(path) << "abc";
  for (char medium : {'f', 't', 's'}) {
    for (bool bytewise : {false, true}) {
      GraphicsTerminal t;
      // The payload is the base64 of the path, which is how a file, temporary-file or
      // shared-memory medium would name it; each medium is refused before the name is used, as the
      // access check that follows shows.
      EXPECT_EQ(t.send(A(std::string("Ga=t,i=1,f=24,s=1,v=1,t=") + medium + ";" + base64(path)), bytewise),
                A("Gi=1;EINVAL: unsupported medium"))
          << medium;
      EXPECT_EQ(access(path.c_str(), F_OK), 0) << medium;
    }
  }
  unlink(path.c_str());
}

TEST(KittyReplies, Transmit) {
  // s=2 needs two pixels, six bytes, so this first chunk with m=1 leaves the load open until a
  // chunk with m=0 completes it.
  const std::string chunk = A("Ga=t,i=7,f=24,s=2,v=1,m=1;AAAA");
  // The replacement row shows the old image 4 is removed before the new data fails: the two-pixel
  // size gets one pixel, so the later display finds nothing.
  expectReplies({
      {"", A("Ga=t,i=1,f=24,s=1,v=1;AAAA"), A("Gi=1;OK")},
      {"", A("Ga=t,I=7,f=24,s=1,v=1;AAAA"), A("Gi=1,I=7;OK")},
      {"", A("Ga=t,f=24,s=1,v=1;AAAA"), ""},
      {A("Ga=t,f=24,s=1,v=1;AAAA"), A("Ga=p,i=2147483647,C=1"), A("Gi=2147483647;OK")},
      {"", chunk + A("Gm=1;AAAA") + A("Gm=0;"), A("Gi=7;OK")},
      {"", chunk + A("Gm=0;AAAA"), A("Gi=7;OK")},
      // A chunk with q=0 keeps the load's quiet level.
      {"", A("Ga=t,i=7,q=1,f=24,s=2,v=1,m=1;AAAA") + A("Gm=0;AAAA"), ""},
      {"", A("Ga=t,i=7,f=24,s=2,v=1,m=1;AAAA") + A("Gm=0,q=2;AAAAAAAA"), ""},
      // A transmission that replaces an image fails after removing it.
      {A("Ga=t,i=4,f=24,s=1,v=1;AAAA"), A("Ga=t,i=4,f=24,s=2,v=1;AAAA") + A("Ga=p,i=4"),
       A("Gi=4;EINVAL: invalid data") + A("Gi=4;ENOENT: image not found")},
      {"", A("Ga=T,i=2,f=24,s=1,v=1;AAAA"), A("Gi=2;OK")},
      {"", A("Ga=T,f=24,s=1,v=1;AAAA"), ""},
  });
}

TEST(KittyReplies, DisplayAndTheCursor) {
  const std::string image = A("Ga=t,i=1,f=24,s=1,v=1;AAAA");
  std::string chain = image + A("Ga=p,i=1,p=1");
  // Builds a chain of nine placements, each with P=1 and Q naming the one before, so 2 to 9 are
  // relative and 1 is placed directly; adding p=10 under 9 is one level too deep, under 8 it fits.
  for (int i = 2; i <= 9; ++i) chain += A("Ga=p,i=1,p=" + std::to_string(i) + ",P=1,Q=" + std::to_string(i - 1));
  // After a c=2,r=2 display from (1,1), the cursor reports 2;3, the placement's last row and the
  // column after it. From column 79, two cells reach past 80, so it wraps to row 3, column 1.
  expectReplies({
      {image, A("Ga=p,i=1,c=2,r=2") + "\x1b[6n", A("Gi=1;OK") + "\x1b[2;3R"},
      {image + "\x1b[1;79H", A("Ga=p,i=1,c=2,r=2") + "\x1b[6n", A("Gi=1;OK") + "\x1b[3;1R"},
      {image, A("Ga=p,i=1,c=2,r=2,C=1") + "\x1b[6n", A("Gi=1;OK") + "\x1b[1;1R"},
      // A pixel size of 0 covers no cell unless c and r are both given.
      {image, A("Ga=p,i=1,c=2") + "\x1b[6n", A("Gi=1;OK") + "\x1b[1;1R"},
      {image + "\x1b[24;1H", A("Ga=p,i=1,c=1,r=30") + "\x1b[6n", A("Gi=1;OK") + "\x1b[24;2R"},
      {image, A("Ga=p,i=5"), A("Gi=5;ENOENT: image not found")},
      {image, A("Ga=p,I=5"), A("GI=5;ENOENT: image not found")},
      {image, A("Ga=p,i=1,U=1,P=2"), A("Gi=1;EINVAL: virtual placement cannot refer to a parent")},
      {image, A("Ga=p,i=1,P=9"), A("Gi=1;ENOPARENT: parent image not found")},
      {image, A("Ga=p,i=1,P=1"), A("Gi=1;ENOPARENT: parent placement not found")},
      {image, A("Ga=p,i=1,p=4,P=1,Q=4"), A("Gi=1,p=4;ENOPARENT: parent placement not found")},
      {image + A("Ga=p,i=1,p=4"), A("Ga=p,i=1,p=4,P=1,Q=4"), A("Gi=1,p=4;EINVAL: placement cannot be its own parent")},
      {image + A("Ga=p,i=1,p=1") + A("Ga=p,i=1,p=2,P=1,Q=1"), A("Ga=p,i=1,p=1,P=1,Q=2"),
       A("Gi=1,p=1;ECYCLE: parent chain creates a cycle")},
      {chain, A("Ga=p,i=1,p=10,P=1,Q=9"), A("Gi=1,p=10;ETOODEEP: parent chain too deep")},
      {chain, A("Ga=p,i=1,p=10,P=1,Q=8"), A("Gi=1,p=10;OK")},
      {image, A("Ga=p"), ""},
  });
}

TEST(KittyReplies, DeleteAnswersOnlyTheIdConflict) {
  const std::string image = A("Ga=T,i=1,f=24,s=1,v=1;AAAA");
  expectReplies({
      {image, A("Ga=d,d=i,i=1") + A("Ga=p,i=1"), A("Gi=1;OK")},
      {image, A("Ga=d,d=I,i=1") + A("Ga=p,i=1"), A("Gi=1;ENOENT: image not found")},
      {image, A("Ga=d,d=A") + A("Ga=d,d=x,x=0") + A("Ga=d,d=f,i=9"), ""},
      {image, A("Ga=d,d=i,i=1,I=2"), A("Gi=1,I=2;EINVAL: image ID and number are mutually exclusive")},
      // Number 0 names no image.
      {image, A("Ga=d,d=N") + A("Ga=p,i=1"), A("Gi=1;OK")},
      {image, "\x1b[2J" + A("Ga=p,i=1"), A("Gi=1;ENOENT: image not found")},
      {A("Ga=t,i=1,f=24,s=1,v=1;AAAA"), "\x1b[2J" + A("Ga=p,i=1"), A("Gi=1;ENOENT: image not found")},
  });
}

TEST(KittyReplies, ImagesOffAndQuietLevelsAndCutStrings) {
  TerminalOptions off = graphicsOptions();
  // A storage limit of 0 turns images off, so even an unsupported-format error writes nothing.
  off.image_storage_limit = 0;
  expectReplies({{"", A("Ga=q,i=1,f=50;AAAA"), ""}}, off);
  // CAN (0x18) and SUB (0x1a) end the string early, yet the command in it still runs and replies.
  expectReplies({
      // A string cut off by CAN or SUB still runs.
      {"", "\x1b_Ga=q,i=31,s=1,v=1,f=24;AAAA\x18", A("Gi=31;OK")},
      {"", "\x1b_Ga=q,i=31,s=1,v=1,f=24;AAAA\x1a", A("Gi=31;OK")},
      {"", "\x1b_Ga=t,i=8,f=24,s=1,v=1;AAAA\x18" + A("Ga=p,i=8,C=1"), A("Gi=8;OK") + A("Gi=8;OK")},
  });
}

TEST(KittyReplies, ErrorsAtTheEndOfTheStringAreLogged) {
  const struct {
    std::string input;
    std::vector<std::string> log;
  } cases[] = {
      {"\x1b_Ga\x1b\\", {"warning(terminal_apc): kitty graphics protocol error: error.InvalidFormat"}},
      {"\x1b_G\x1b\\", {"warning(terminal_apc): kitty graphics protocol error: error.InvalidFormat"}},
      {"\x1b_Ga=x\x1b\\", {"warning(terminal_apc): kitty graphics protocol error: error.InvalidFormat"}},
      {"\x1b_Gs=-5\x1b\\", {"warning(terminal_apc): kitty graphics protocol error: error.Overflow"}},
      {"\x1b_Ga=T;!!!!\x1b\\",
       {"warning(kitty_gfx): failed to decode base64 payload data: error.Base64Invalid",
        "warning(terminal_apc): kitty graphics protocol error: error.InvalidData"}},
      {"\x1b_Ga=q,i=1,f=24,s=1,v=1;AAAAAA==\x1b\\",
       {"warning: unexpected length image id=1 width=1 height=1 bpp=3 expected_len=3 actual_len=4",
        "warning(kitty_gfx): erroneous kitty graphics response: EINVAL: invalid data"}},
  };
  // The whole log is compared, so a case that would log an extra line also fails.
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      GraphicsTerminal t;
      t.log.clear();
      t.send(c.input, bytewise);
      EXPECT_EQ(t.log, c.log) << escaped(c.input);
    }
  }
}

}  // namespace
}  // namespace vostra::testing
