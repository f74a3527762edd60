// Animation frames, composition and control through the real stream, with
// the reply bytes and the pixels they leave.
#include <gtest/gtest.h>

#include "tests/support/graphics_terminal.h"

namespace vostra::testing {
namespace {

std::string A(std::string_view body) { return apc(body); }

using Pixels = std::vector<std::uint8_t>;

// A 1x1 rgba image 1 and a 5x1 rgba image 2 (pixels 0x10 0x20 .. apart).
const std::string kImage1 = A("Ga=t,q=2,i=1,f=32,s=1,v=1;AAAAAA==");
std::string image2() {
  std::string pixels;
  for (int x = 0; x < 5; ++x) pixels += std::string{char(0x10 * (x + 1)), char(x), char(0), char(0xFF)};
  return A("Ga=t,q=2,i=2,f=32,s=5,v=1;" + base64(pixels));
}
const std::string kRedFrame = ";/wAA/w==";  // one opaque red pixel


TEST(KittyFrames, Replies) {
  const std::string frame = A("Ga=f,i=1,f=32,s=1,v=1" + kRedFrame);
  expectReplies({
      {kImage1, frame, A("Gi=1,r=2;OK")},
      {kImage1 + frame, frame, A("Gi=1,r=3;OK")},
      {kImage1 + frame, A("Ga=f,i=1,r=9,f=32,s=1,v=1" + kRedFrame), A("Gi=1,r=3;OK")},
      {kImage1 + frame + frame, A("Ga=f,i=1,r=9,f=32,s=1,v=1" + kRedFrame), A("Gi=1,r=4;OK")},
      {kImage1 + frame, A("Ga=f,i=1,r=1,f=32,s=1,v=1" + kRedFrame), A("Gi=1,r=1;OK")},
      {kImage1, A("Ga=f,i=1,f=32,s=2,v=2;" + base64(std::string(16, '\xff'))),
       A("Gi=1;EINVAL: frame dimensions exceed image")},
      {kImage1, A("Ga=f,i=1,f=32,s=1,v=1;AAAA"), A("Gi=1;ENODATA: insufficient data")},
      {kImage1, A("Ga=f,i=9,f=32,s=1,v=1" + kRedFrame), A("Gi=9;ENOENT: image not found")},
      {kImage1, A("Ga=f,f=32,s=1,v=1" + kRedFrame), ""},
      {kImage1 + frame, A("Ga=f,i=1,c=3,f=32,s=1,v=1" + kRedFrame), A("Gi=1,r=3;EINVAL: base frame not found")},
      // In chunks.
      {kImage1, A("Ga=f,i=1,f=32,s=1,v=1,m=1;/wAA") + A("Gm=0;/w=="), A("Gi=1,r=2;OK")},
      // A frame load whose image was sent again meanwhile.
      {kImage1, A("Ga=f,i=1,f=32,s=1,v=1,m=1;/wAA") + A("Ga=d,d=I,i=1") + A("Ga=f,i=1,f=32,s=1,v=1" + kRedFrame),
       A("Gi=1;ENOENT: image not found")},
  });
}

TEST(KittyFrames, PixelsGapsAndTheRootConversion) {
  GraphicsTerminal t;
  // An rgb root becomes rgba at the first frame: a third more bytes.
  t.send(A("Ga=t,q=2,i=1,f=24,s=2,v=1;" + base64(std::string("\x01\x02\x03\x04\x05\x06", 6))));
  ASSERT_EQ(t.storage().total_bytes, 6u);
  // A red 1x1 frame blended onto an opaque blue background at (1, 0).
  EXPECT_EQ(t.send(A("Ga=f,i=1,x=1,Y=65535,z=-5,f=32,s=1,v=1;/wAAgA==")), A("Gi=1,r=2;OK"));
  const Image& image = t.storage().images.at(1);
  EXPECT_EQ(image.format, KittyFormat::rgba);
  EXPECT_EQ(image.data, (Pixels{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(image.animation->frames[0].data, (Pixels{0, 0, 255, 255, 128, 0, 127, 255}));
  EXPECT_EQ(image.animation->frames[0].gap, 0u);
  EXPECT_EQ(t.storage().total_bytes, 16u);
  // A frame on frame 2 copies it; X=1 replaces instead of blending.
  t.send(A("Ga=f,i=1,c=2,X=1,f=32,s=1,v=1;AAAAAA=="));
  EXPECT_EQ(image.animation->frames[1].data, (Pixels{0, 0, 0, 0, 128, 0, 127, 255}));
  EXPECT_EQ(image.animation->frames[1].gap, 40u);
  // Editing frame 1 (the current one) restarts it and marks the image.
  const std::uint64_t generation = image.generation;
  t.send(A("Ga=f,i=1,r=1,z=70,f=32,s=1,v=1;AAAAAA=="));
  EXPECT_EQ(image.animation->root_gap, 70u);
  EXPECT_GT(image.generation, generation);
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(KittyFrames, FramesCountTowardTheLimitAndTheCap) {
  GraphicsTerminal t;
  t.storage().max_images = 10;
  t.send(kImage1);
  std::string batch;
  for (int i = 0; i < 20; ++i) batch += A("Ga=f,q=1,i=1,f=32,s=1,v=1" + kRedFrame);
  t.send(batch);
  EXPECT_EQ(t.storage().frame_count, 9u);
  EXPECT_EQ(t.send(A("Ga=f,i=1,f=32,s=1,v=1" + kRedFrame)), A("Gi=1,r=11;ENOSPC: animation frame storage full"));
  EXPECT_EQ(t.send(A("Ga=t,i=2,f=32,s=1,v=1;AAAAAA==")), A("Gi=2;ENOMEM: out of memory"));
  // Deleting frames makes room again.
  t.send(A("Ga=d,d=f,i=1,r=1") + A("Ga=d,d=f,i=1,r=99"));
  EXPECT_EQ(t.storage().frame_count, 7u);
  EXPECT_EQ(t.storage().total_bytes, 32u);
  EXPECT_EQ(t.send(A("Ga=t,i=2,f=32,s=1,v=1;AAAAAA==")), A("Gi=2;OK"));
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");

  // A frame that does not fit the byte limit evicts other images first.
  GraphicsTerminal limited;
  const std::string big(1000 * 1000 * 4, '\0');
  limited.send(A("Ga=t,q=2,i=1,f=32,o=z,s=1000,v=1000;" + base64(zlibCompress(big))));
  limited.send(A("Ga=t,q=2,i=2,f=32,o=z,s=1000,v=1000;" + base64(zlibCompress(big))));
  EXPECT_EQ(limited.send(A("Ga=f,i=2,f=32,s=1,v=1" + kRedFrame)), A("Gi=2,r=2;OK"));
  EXPECT_EQ(limited.send(A("Ga=f,i=2,f=32,s=1,v=1" + kRedFrame)), A("Gi=2,r=3;ENOSPC: animation frame storage full"));
  EXPECT_FALSE(limited.storage().images.contains(1));
  EXPECT_TRUE(limited.hasLog("info(kitty_gfx): evicting images for animation frame, evicting=2000000"));
  EXPECT_EQ(storageProblem(limited.terminal, *limited.terminal.active), "");
}

TEST(KittyFrames, DeletingFramesKeepsTheCurrentOneValid) {
  GraphicsTerminal t;
  const std::string frame = A("Ga=f,q=2,i=1,f=32,s=1,v=1" + kRedFrame);
  t.send(kImage1 + frame + frame + frame + A("Ga=a,i=1,c=4"));
  ImageAnimation& animation = *t.storage().images.at(1).animation;
  EXPECT_EQ(animation.current_frame, 3u);
  t.send(A("Ga=d,d=f,i=1,r=2"));
  EXPECT_EQ(animation.current_frame, 2u);
  t.send(A("Ga=d,d=f,i=1,r=1"));
  EXPECT_EQ(animation.current_frame, 1u);
  t.send(A("Ga=d,d=f,i=1,r=9"));
  EXPECT_EQ(animation.current_frame, 0u);
  EXPECT_EQ(t.storage().frame_count, 0u);
  // F on an image without frames deletes it with its placements.
  t.send(A("Ga=p,q=2,i=1,U=1") + A("Ga=d,d=F,i=1"));
  EXPECT_TRUE(t.storage().images.empty());
  EXPECT_TRUE(t.storage().placements.empty());
}

// Frame n of these images is one opaque pixel of its own colour.
Pixels framePixel(int n) { return {static_cast<std::uint8_t>(0x10 * n), 0x01, 0x02, 0xFF}; }
std::string framesOfTheirOwnColour(int count) {
  std::string bytes = kImage1;
  for (int n = 2; n <= count; ++n) {
    const Pixels pixel = framePixel(n);
    bytes += A("Ga=f,q=2,i=1,f=32,s=1,v=1;" + base64(std::string(pixel.begin(), pixel.end())));
  }
  return bytes;
}

// The frame shown stays shown when another frame goes, wherever that was.
TEST(KittyFrames, DeletingAnotherFrameKeepsTheShownOne) {
  struct Case {
    int frames, shown, deleted;
    std::uint32_t index;  // current_frame afterwards
  };
  for (const Case c : {Case{3, 3, 2, 1}, Case{4, 3, 2, 1}, Case{4, 2, 3, 1}, Case{4, 3, 1, 1}, Case{4, 4, 1, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames, frame " << c.shown << " shown, frame " << c.deleted
                                    << " deleted");
    GraphicsTerminal t;
    t.send(framesOfTheirOwnColour(c.frames) + A("Ga=a,i=1,c=" + std::to_string(c.shown)));
    Image& image = t.storage().images.at(1);
    ASSERT_EQ(image.animation->current_frame, static_cast<std::uint32_t>(c.shown - 1));
    t.send(A("Ga=d,d=f,i=1,r=" + std::to_string(c.deleted)));
    EXPECT_EQ(image.frameCount(), static_cast<std::size_t>(c.frames - 2));
    EXPECT_EQ(image.animation->current_frame, c.index);
    ASSERT_NE(image.frameData(c.index + 1), nullptr);
    EXPECT_EQ(*image.frameData(c.index + 1), framePixel(c.shown));
    EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
  }
}

// A new frame's background Y is read as 0xRRGGBBAA: four different bytes
// show any channel out of place.
TEST(KittyFrames, BackgroundOfANewFrame) {
  GraphicsTerminal t;
  t.send(A("Ga=t,q=2,i=1,f=32,s=2,v=1;" + base64(std::string(8, '\0'))));
  EXPECT_EQ(t.send(A("Ga=f,i=1,x=1,Y=" + std::to_string(0x11223344u) + ",f=32,s=1,v=1" + kRedFrame)),
            A("Gi=1,r=2;OK"));
  EXPECT_EQ(*t.storage().images.at(1).frameData(2), (Pixels{0x11, 0x22, 0x33, 0x44, 0xFF, 0, 0, 0xFF}));
}

TEST(KittyCompose, Replies) {
  const std::string two = image2() + A("Ga=f,q=2,i=2,f=32,s=1,v=1" + kRedFrame);
  expectReplies({
      {image2(), A("Ga=c,i=2,r=1,c=1,x=0,X=2,w=3"), A("Gi=2;EINVAL: source and destination rectangles overlap")},
      {image2(), A("Ga=c,i=2,r=1,c=1,x=0,X=2,w=2"), A("Gi=2;OK")},
      {two, A("Ga=c,i=2,r=1,c=2,x=0,X=2,w=3"), A("Gi=2;OK")},
      {image2(), A("Ga=c,i=2,r=1,c=1,x=1"), A("Gi=2;EINVAL: destination rectangle out of bounds")},
      {image2(), A("Ga=c,i=2,r=1,c=1,w=2,x=3,X=0"), A("Gi=2;OK")},
      {image2(), A("Ga=c,i=2,r=1,c=1,w=2,x=0,X=4"), A("Gi=2;EINVAL: source rectangle out of bounds")},
      {image2(), A("Ga=c,i=2,r=1,c=1,y=1"), A("Gi=2;EINVAL: destination rectangle out of bounds")},
      {image2(), A("Ga=c,i=2,r=2,c=1"), A("Gi=2;ENOENT: source frame not found")},
      {image2(), A("Ga=c,i=2,c=1"), A("Gi=2;ENOENT: source frame not found")},
      {image2(), A("Ga=c,i=2,r=1,c=3"), A("Gi=2;ENOENT: destination frame not found")},
      {image2(), A("Ga=c,i=9,r=1,c=1"), A("Gi=9;ENOENT: image not found")},
      {image2(), A("Ga=c,r=1,c=1"), ""},
  });
}

TEST(KittyCompose, Pixels) {
  GraphicsTerminal t;
  t.send(image2() + A("Ga=f,q=2,i=2,f=32,s=1,v=1;AAAAAA=="));  // frame 2: transparent
  const Image& image = t.storage().images.at(2);
  const Pixels root = image.data;
  // A transparent source blended leaves the destination; overwriting copies it.
  t.send(A("Ga=c,i=2,r=2,c=1,w=2"));
  EXPECT_EQ(image.data, root);
  t.send(A("Ga=c,i=2,r=2,c=1,w=2,C=1"));
  Pixels cleared = root;
  std::fill(cleared.begin(), cleared.begin() + 8, 0);
  EXPECT_EQ(image.data, cleared);
  // Pixels 3 and 4 of the root copied to pixels 0 and 1 of frame 2.
  t.send(A("Ga=c,i=2,r=1,c=2,X=3,w=2,C=1"));
  EXPECT_EQ(Pixels(image.animation->frames[0].data.begin(), image.animation->frames[0].data.begin() + 8),
            Pixels(root.begin() + 12, root.begin() + 20));
  // Onto frame 1 of an image without animation: a new generation.
  GraphicsTerminal plain;
  plain.send(image2());
  const std::uint64_t generation = plain.storage().images.at(2).generation;
  plain.send(A("Ga=c,i=2,r=1,c=1,w=1,X=4"));
  EXPECT_GT(plain.storage().images.at(2).generation, generation);
  // An rgb root is converted first.
  GraphicsTerminal rgb;
  rgb.send(A("Ga=t,q=2,i=3,f=24,s=2,v=1;AAAAAAAA"));
  rgb.send(A("Ga=c,i=3,r=1,c=1,w=1,X=1"));
  EXPECT_EQ(rgb.storage().total_bytes, 8u);
}

TEST(KittyControl, StateFramesGapsAndLoops) {
  for (bool bytewise : {false, true}) {
    GraphicsTerminal t;
    t.send(kImage1, bytewise);
    EXPECT_EQ(t.send(A("Ga=a,i=1,s=3"), bytewise), "");
    ImageAnimation& animation = *t.storage().images.at(1).animation;
    EXPECT_EQ(animation.state, AnimationState::running);
    EXPECT_EQ(t.send(A("Ga=a,i=9,s=3"), bytewise), A("Gi=9;ENOENT: image not found"));
    EXPECT_EQ(t.send(A("Ga=a,s=3"), bytewise), "");
    t.send(A("Ga=f,q=2,i=1,f=32,s=1,v=1" + kRedFrame), bytewise);
    t.send(A("Ga=a,i=1,r=2,z=-5") + A("Ga=a,i=1,r=1,z=90") + A("Ga=a,i=1,c=2,v=1"), bytewise);
    EXPECT_EQ(animation.frames[0].gap, 0u);
    EXPECT_EQ(animation.root_gap, 90u);
    EXPECT_EQ(animation.current_frame, 1u);
    EXPECT_EQ(animation.loops, 0u);
    t.send(A("Ga=a,i=1,c=5,v=0,s=4") + A("Ga=a,i=1,s=1"), bytewise);
    EXPECT_EQ(animation.current_frame, 1u);
    EXPECT_EQ(animation.loops, 0u);
    EXPECT_EQ(animation.state, AnimationState::stopped);
  }
}

}  // namespace
}  // namespace vostra::testing
