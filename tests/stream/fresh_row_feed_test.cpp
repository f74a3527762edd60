// Text on rows that CR LF or a wrap just added at the bottom is stored
// without a look at the old cells. Every way of touching such a row before
// the next run (moves, erasures, insertion and deletion, wide and joined
// characters, styles, hyperlinks, scrolls, screen switches, resets) fed in
// bulk against the per-byte step, which prints one character at a time.
#include <gtest/gtest.h>

#include <random>

#include "tests/stream/stream_fixture.h"

namespace vostra::testing {
namespace {

TEST(FreshRows, BulkFeedEqualsPerByteStep) {
  const std::string pieces[] = {
      "2026-12-17 log line ", "0123456789abcdefghijklmnopqrstuvwxyz", "\r\n", "\r\n", "\r\n", "\n", "\r", "x\r\nyz",
      "\x1b[1;31m", "\x1b[44m", "\x1b[48;2;1;2;3m", "\x1b[m", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[2J",
      "\x1b[3X", "\x1b[2@", "\x1b[2P", "\x1b[D", "\x1b[3C", "\x08", "\t", "\x1b[5G", "\x1b[H", "\x1b[99;1H",
      "\xe4\xb8\x80\xe4\xb8\x80", "e\xcc\x81", "\xcc\x81", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
      "\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\", "\x1b[S", "\x1b[T", "\x1b[L", "\x1b[M", "\x1bM", "\x1b" "D",
      "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b#8", "x\x1b[5b", "\x1b[2;3r", "\x1b[r",
      "\x1b[?69h\x1b[2;5s", "\x1b[?69l", "\x1b[?7l", "\x1b[?7h", "\x1b[4h", "\x1b[4l", "\x1b(0qqq\x1b(B",
      "\x1b]133;A\x07", "\x1b]133;C\x07", "\x1b" "c", "\x1b[\"q", "\x1b[1\"q", "\x1b[?2026h", "\x1b[?2026l",
  };
  struct Geometry {
    std::uint16_t cols, rows;
    std::optional<std::uint64_t> scrollback;
  };
  // One column, a small screen with history, and wide rows under a byte
  // limit so that recycled pages come back row by row.
  const Geometry geometries[] = {{1, 3, {}}, {7, 4, {}}, {30, 5, 0}, {300, 3, 1}};
  std::mt19937 rng(4242);
  for (const Geometry& g : geometries) {
    for (int round = 0; round < 40; ++round) {
      HostSettings settings;
      settings.cols = g.cols;
      settings.rows = g.rows;
      settings.scrollback = g.scrollback;
      std::string input;
      for (int piece = 0; piece < 80; ++piece) {
        // Mostly text and line ends, as in logs, with a disruption now and then.
        const std::size_t pick = rng() % 4 == 0 ? rng() % std::size(pieces) : rng() % 8;
        input += pieces[pick];
        if (g.cols > 100 && pick < 2) input += std::string(rng() % 400, 'w');
      }
      StreamHost bulk(settings);
      bulk.feed(input);
      StreamHost bytewise(settings);
      bytewise.feedBytewise(input);
      ASSERT_EQ(bulk.snapshot(), bytewise.snapshot()) << g.cols << "x" << g.rows << " " << escaped(input);
      std::string problem;
      ASSERT_TRUE(bulk.terminal.verify(&problem)) << problem << " input " << escaped(input);
    }
  }
}

}  // namespace
}  // namespace vostra::testing
