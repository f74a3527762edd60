/*
 * Asks macOS through sysctl whether the Arm BF16 extension is present; other systems answer
 * Unknown.
 */
#include "platform/cpu_features.h"

#if defined(__APPLE__)
#include <sys/sysctl.h>

#include <cstdint>
#endif

namespace vostra {

CpuFeature platformArmBf16() {
#if defined(__APPLE__)
  std::int32_t value = 0;
  std::size_t size = sizeof value;
  // A failed query counts as Absent, not Unknown.
  if (sysctlbyname("hw.optional.arm.FEAT_BF16", &value, &size, nullptr, 0) == 0 && value != 0) {
    return CpuFeature::Present;
  }
  return CpuFeature::Absent;
#else
  return CpuFeature::Unknown;
#endif
}

}  // namespace vostra
