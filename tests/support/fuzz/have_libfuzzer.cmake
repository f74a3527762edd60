# Sets VOSTRA_HAVE_LIBFUZZER when the compiler can build libFuzzer binaries
# (clang); elsewhere fuzz targets run under a driver of our own.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles([[
#include <cstdint>
#include <cstddef>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] VOSTRA_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
