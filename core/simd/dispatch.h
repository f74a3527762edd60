// Highway's dispatch chooses a build on first use from its own detection;
// the decoders take the choice from brastel_hwy_detect_targets instead,
// once per process. Later calls cost one load and one indirect jump.
#pragma once

#include "hwy/targets.h"

#include "core/simd/simd.h"

namespace vostra::simd {

inline void chooseTargetOnce() {
  hwy::ChosenTarget& chosen = hwy::GetChosenTarget();
  if (!chosen.IsInitialized()) chosen.Update(brastel_hwy_detect_targets());
}

}  // namespace vostra::simd
