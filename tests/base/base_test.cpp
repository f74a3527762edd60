/*
 * Checks error names and their printed form, the log line format and cutting, and an allocator
 * that fails on purpose from a set allocation on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/base/log.h"

namespace vostra {
namespace {

TEST(Error, PrintsAsErrorDotName) {
  // errorText is errorName with an "error." prefix.
  EXPECT_EQ(errorText(Error::OutOfMemory), "error.OutOfMemory");
  EXPECT_EQ(errorName(Error::OutOfMemory), "OutOfMemory");
  EXPECT_EQ(errorText(Error::WriteFailed), "error.WriteFailed");
}

TEST(Log, LinesHaveLevelScopeAndMessage) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  // Each line reads level(scope): message, ending in a newline; a 700-byte message still fits
  // whole.
  logWrite(LogLevel::warning, "stream_terminal", "error handling VT action action=print err=OutOfMemory");
  VOSTRA_LOG_ERROR("page_list", "x=%d", 7);
  VOSTRA_LOG_INFO("screen", "%s", std::string(700, 'a').c_str());
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "warning(stream_terminal): error handling VT action action=print err=OutOfMemory\n");
  EXPECT_EQ(lines[1], "error(page_list): x=7\n");
  EXPECT_EQ(lines[2], "info(screen): " + std::string(700, 'a') + "\n");
}

// A line never allocates: a message past the line's bytes is cut, and the
// line still ends with its newline.
TEST(Log, LongMessagesAreCut) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  // The text runs 100 bytes past the line limit, so both the plain and the formatted write must
  // cut it.
  const std::string long_text(kLogLineMax + 100, 'a');
  logWrite(LogLevel::info, "screen", long_text);
  VOSTRA_LOG_INFO("screen", "%s", long_text.c_str());
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.size(), kLogLineMax);
    EXPECT_TRUE(line.starts_with("info(screen): aaa"));
    EXPECT_EQ(line.back(), '\n');
  }
}

TEST(FailingAllocator, FailsFromTheNthAllocation) {
  // Count 2: the first two allocations pass and every later one returns null.
  FailingAllocator failing{cAllocator(), 2};
  Allocator allocator = failing.allocator();
  void* a = allocator.alloc(16);
  void* b = allocator.alloc(16);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(allocator.alloc(16), nullptr);
  EXPECT_EQ(allocator.alloc(16), nullptr);
  allocator.free(a, 16);
  allocator.free(b, 16);
}

TEST(FailingAllocator, FailOnceLetsLaterAllocationsThrough) {
  // Count 0 with fail-once set: only the first allocation fails.
  FailingAllocator failing{cAllocator(), 0, true};
  Allocator allocator = failing.allocator();
  EXPECT_EQ(allocator.alloc(8), nullptr);
  void* ok = allocator.alloc(8);
  EXPECT_NE(ok, nullptr);
  allocator.free(ok, 8);
}

}  // namespace
}  // namespace vostra
