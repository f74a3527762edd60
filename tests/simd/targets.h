// Runs a test body once for every Highway build of the decoders that this
// processor can run, forcing each through Highway's test hooks.
#pragma once

#include <gtest/gtest.h>

#include "hwy/targets.h"

#include "core/simd/reference.h"

namespace vostra::simd::testing {

template <class Body>
void forEachTarget(Body body) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ASSERT_EQ(decoderTarget(), target);
    body();
    if (::testing::Test::HasFatalFailure()) break;
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().DeInit();
}

}  // namespace vostra::simd::testing
