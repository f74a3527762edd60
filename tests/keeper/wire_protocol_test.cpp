// Frame layout, command words and reply texts as bytes.
#include "keeper/wire_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostra {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the header through writeFrameHeader into a stack buffer of kFrameHeaderBytes and returns
// those bytes as a string, so a case can append a payload, or a second header, with plain
// concatenation.
std::string header(std::uint8_t type, std::uint32_t length) {
  std::uint8_t h[kFrameHeaderBytes];
  writeFrameHeader(h, type, length);
  return std::string(reinterpret_cast<char*>(h), sizeof(h));
}

TEST(WireProtocol, ScansFramesByTheirHeader) {
  struct Case {
    std::string name;
    std::string buffer;
    FrameScan expected;
    std::uint8_t type;
    std::string payload;
  };
  // A payload exactly kMaxFramePayload long is the largest one accepted; the "one byte over the
  // limit" case asks for one more.
  std::string big(kMaxFramePayload, 'x');
  // scanFrame gives need_more until the header and the whole payload are in the buffer. It gives
  // frame for a complete frame, even when bytes follow it. It gives oversized as soon as a header
  // announces more than kMaxFramePayload, without waiting for a payload that would never be
  // accepted. Strings holding NULs pass their length, since a bare literal would stop at the first
  // NUL.
  std::vector<Case> cases = {
      {"empty buffer", "", FrameScan::need_more, 0, ""},
      {"partial header", std::string("\x01\x03\x00", 3), FrameScan::need_more, 0, ""},
      {"partial payload", header(1, 3) + "ab", FrameScan::need_more, 0, ""},
      {"whole frame", header(1, 3) + "abc", FrameScan::frame, 1, "abc"},
      {"frame followed by more", header(5, 2) + "a" + std::string(1, '\0') + header(1, 1), FrameScan::frame, 5,
       std::string("a\0", 2)},
      {"empty payload", header(4, 0), FrameScan::frame, 4, ""},
      {"length is little-endian", header(1, 0x0102) + std::string(0x0102, 'z'), FrameScan::frame, 1,
       std::string(0x0102, 'z')},
      {"largest frame", header(1, kMaxFramePayload) + big, FrameScan::frame, 1, big},
      {"one byte over the limit", header(1, kMaxFramePayload + 1), FrameScan::oversized, 0, ""},
      {"oversized before its payload", header(1, 0xffffffffu), FrameScan::oversized, 0, ""},
  };
  for (const Case& c : cases) {
    FrameView frame;
    EXPECT_EQ(scanFrame(bytes(c.buffer), frame), c.expected) << c.name;
    // Only a complete frame fills frame, so its fields are checked for that result alone.
    if (c.expected != FrameScan::frame) continue;
    EXPECT_EQ(frame.type, c.type) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()), c.payload)
        << c.name;
    // total is the count of bytes the frame takes from the front of the buffer. In "frame followed
    // by more" it is kFrameHeaderBytes + 2, which leaves the trailing header for the next scan.
    EXPECT_EQ(frame.total, kFrameHeaderBytes + c.payload.size()) << c.name;
  }
}

TEST(WireProtocol, HeaderRoundTripsEveryLengthByte) {
  // Each length sets different header bytes: 255/256 and 65535/65536 carry into the next byte, and
  // 0x01020304 puts a different value in each of its four bytes, so a swapped or dropped byte
  // cannot round-trip.
  for (std::uint32_t length : {0u, 1u, 255u, 256u, 65535u, 65536u, 4'194'304u, 0x01020304u}) {
    std::uint8_t h[kFrameHeaderBytes];
    writeFrameHeader(h, 6, length);
    // The type is the header's first byte, ahead of the length.
    EXPECT_EQ(h[0], 6);
    EXPECT_EQ(readFrameLength(h), length);
  }
}

TEST(WireProtocol, WindowSizeUsesTheFirstEightBytes) {
  WindowSize size{24, 80, 640, 480};
  std::uint8_t encoded[kWindowSizeBytes];
  encodeWindowSize(size, encoded);
  // The four fields are written in the struct's order, each as 16 bits with the low byte first: 24
  // is 18 00, 80 is 50 00, 640 (0x280) is 80 02, and 480 (0x1e0) is e0 01.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(encoded), 8), std::string("\x18\x00\x50\x00\x80\x02\xe0\x01", 8));

  // Two extra bytes follow the eight, so the test shows that decoding reads the first eight and
  // ignores the rest. The seven-byte prefix below is refused.
  std::string ten = std::string(reinterpret_cast<char*>(encoded), 8) + "zz";
  WindowSize decoded;
  ASSERT_TRUE(decodeWindowSize(bytes(ten), decoded));
  EXPECT_EQ(decoded, size);
  EXPECT_FALSE(decodeWindowSize(bytes(ten.substr(0, 7)), decoded));
}

TEST(WireProtocol, SessionSizesAreClampedToTheMaxima) {
  struct Case {
    WindowSize in;
    WindowSize out;
  };
  // Rows and columns are capped at kMaxSessionRows and kMaxSessionCols, and values at the maxima
  // pass unchanged. The pixel sizes have no fixed cap. The same clamp gives width 16384 when 5000
  // columns ask for 40000 pixels, 8 per column, but 2048 when 65535 columns ask for 65535, 1 per
  // column. Zero rows and zero pixels stay zero.
  std::vector<Case> cases = {
      {{24, 80, 640, 480}, {24, 80, 640, 480}},
      {{kMaxSessionRows, kMaxSessionCols, 9, 9}, {kMaxSessionRows, kMaxSessionCols, 9, 9}},
      {{5000, 5000, 40000, 50000}, {kMaxSessionRows, kMaxSessionCols, 16384, 10240}},
      {{65535, 65535, 65535, 65535}, {kMaxSessionRows, kMaxSessionCols, 2048, 1024}},
      {{0, 4096, 0, 0}, {0, kMaxSessionCols, 0, 0}},
  };
  for (const Case& c : cases) {
    WindowSize got = clampWindowSize(c.in);
    EXPECT_EQ(got, c.out) << c.in.cols << "x" << c.in.rows << " gave " << got.cols << "x" << got.rows << " "
                          << got.width << "x" << got.height;
  }
}

TEST(WireProtocol, AttachPayloadChoosesTheReplay) {
  // An empty payload means scrollback. Otherwise only the first byte counts: 0 is none, 1 is
  // screen, 2 is scrollback, and unlisted values such as 5 fall back to screen.
  EXPECT_EQ(replayModeFromPayload(bytes("")), ReplayMode::scrollback);
  EXPECT_EQ(replayModeFromPayload(bytes(std::string(1, '\0'))), ReplayMode::none);
  EXPECT_EQ(replayModeFromPayload(bytes("\x01")), ReplayMode::screen);
  EXPECT_EQ(replayModeFromPayload(bytes("\x02xyz")), ReplayMode::scrollback);
  EXPECT_EQ(replayModeFromPayload(bytes("\x05")), ReplayMode::screen);
}

TEST(WireProtocol, SplitsCommandWords) {
  struct Case {
    std::string payload;
    SplitResult result;
    std::vector<std::string> words;
  };
  // Each word must end in a NUL. A payload whose last word lacks one is malformed, an empty
  // payload is its own result, and a NUL right after another keeps an empty word, so "a\0\0" gives
  // "a" and "".
  std::vector<Case> cases = {
      {"", SplitResult::empty, {}},
      {"send-keys", SplitResult::malformed, {}},
      {std::string("\0", 1), SplitResult::ok, {""}},
      {std::string("capture-pane\0-e\0", 16), SplitResult::ok, {"capture-pane", "-e"}},
      {std::string("a\0\0", 3), SplitResult::ok, {"a", ""}},
  };
  for (const Case& c : cases) {
    CommandWords words;
    ASSERT_EQ(splitCommandWords(bytes(c.payload), cAllocator(), words), c.result);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < words.count; ++i) got.emplace_back(words.words[i]);
    EXPECT_EQ(got, c.words);
    // The word array comes from the allocator passed in, so it is freed with that allocator and
    // its count, in every case.
    cAllocator().freeArray(words.words, words.count);
  }

  // An allocator that fails turns an otherwise valid split into out_of_memory.
  FailingAllocator failing{cAllocator(), 0};
  CommandWords words;
  EXPECT_EQ(splitCommandWords(bytes(std::string("x\0", 2)), failing.allocator(), words), SplitResult::out_of_memory);
}

TEST(WireProtocol, RepliesAreCutAt511MessageBytes) {
  // A reply starts with one status byte (0 for ok, 1 for error) followed by the message text.
  ReplyPayload ok = makeReply(CommandStatus::ok, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ok.bytes), ok.length), std::string(1, '\0'));

  std::string word(600, 'w');
  // The pieces are joined and then cut. Here 17 bytes of prefix plus 600 'w's exceed 511, so the
  // closing quote and 106 'w's are lost, and the reply is 1 + 511 = 512 bytes.
  ReplyPayload cut = makeReply(CommandStatus::error, {"unknown command '", word, "'"});
  ASSERT_EQ(cut.length, 512u);
  EXPECT_EQ(cut.bytes[0], 1);
  std::string message(reinterpret_cast<const char*>(cut.bytes) + 1, cut.length - 1);
  EXPECT_EQ(message, ("unknown command '" + word).substr(0, 511));
}

}  // namespace
}  // namespace vostra
