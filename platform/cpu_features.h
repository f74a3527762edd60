// Processor features that Highway's own detection cannot read on every
// system: on macOS the Arm extensions are reported through sysctl.
#pragma once

namespace vostra {

enum class CpuFeature { Unknown, Absent, Present };

// Whether the processor has the Arm BF16 extension; Unknown where the system
// offers no such query (Highway's own detection then decides).
CpuFeature platformArmBf16();

}  // namespace vostra
