#include <cstdint>

#include "hwy/targets.h"

#include "core/simd/simd.h"
#include "platform/cpu_features.h"

// On Arm under macOS the BF16 extension is read from the system; the mask is
// built from the linked Highway's own target bits, since their numbering
// differs between Highway versions and a wrong bit would enable instructions
// the processor lacks. Everywhere else Highway's own detection decides.
extern "C" int64_t brastel_hwy_detect_targets(void) {
#if HWY_ARCH_ARM_A64
  const vostra::CpuFeature bf16 = vostra::platformArmBf16();
  if (bf16 != vostra::CpuFeature::Unknown) {
    int64_t mask = HWY_NEON;
#ifdef HWY_NEON_WITHOUT_AES
    mask |= HWY_NEON_WITHOUT_AES;
#endif
#ifdef HWY_NEON_BF16
    if (bf16 == vostra::CpuFeature::Present) mask |= HWY_NEON_BF16;
#endif
    return mask;
  }
#endif
  return hwy::SupportedTargets();
}
