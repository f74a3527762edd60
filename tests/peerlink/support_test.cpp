// Runtime pieces of murkel: fatal stops and bounded host lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "helpers.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/lookup.h"

namespace murkel {
namespace {

using namespace std::chrono_literals;

// Exit handlers and static destructors would run under threads that still
// work; a fatal stop runs none of them.
TEST(Fatal, WritesItsLineAndEndsWithoutExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        fatal("no derp regions in derp map");
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("no derp regions in derp map\n"),
                       ::testing::Not(::testing::HasSubstr("exit handler ran"))));
}

// A resolver that hangs holds up neither the caller past its context nor
// more than a bounded number of threads.
TEST(Lookup, NameLookupsEndWithTheirContextAndAreBounded) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const Lookup hanging = [released] {
    released.wait();
    return Result<std::vector<ResolvedAddress>>{};
  };

  auto [shortCtx, cancelShort] = withTimeout(Context::background(), 50ms);
  auto timedOut = lookupWithin(shortCtx, hanging);
  cancelShort();
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(ErrorKind::DeadlineExceeded)) << timedOut.error().text();

  auto [cancelled, cancel] = withCancel(Context::background());
  cancel();
  while (lookupsInFlight() < maxLookupsInFlight) {
    auto abandoned = lookupWithin(cancelled, hanging);
    ASSERT_FALSE(abandoned);
    ASSERT_TRUE(abandoned.error().is(ErrorKind::Canceled)) << abandoned.error().text();
  }
  auto refused = lookupWithin(Context::background(), hanging);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "too many host lookups in progress");

  // An address needs no lookup thread, even now.
  auto numeric = lookupTCP(cancelled, "127.0.0.1", 443);
  ASSERT_TRUE(numeric) << numeric.error().text();
  EXPECT_EQ(numeric->size(), 1u);

  release.set_value();
  const auto until = std::chrono::steady_clock::now() + testing::kWait;
  while (lookupsInFlight() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(lookupsInFlight(), 0u);
  auto answered = lookupWithin(Context::background(), [] { return Result<std::vector<ResolvedAddress>>{}; });
  EXPECT_TRUE(answered) << answered.error().text();
}

}  // namespace
}  // namespace murkel
