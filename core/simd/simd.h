// Vectorised text decoding beneath the emulator: UTF-8 to code points for the
// stream's bulk feed, and forgiving base64 for OSC and kitty graphics payloads. Plain C
// linkage so that the names stay stable across the builds for each target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes UTF-8 into `output` (room for `length` entries) up to the first
// ESC (0x1B), which is never consumed. Ill-formed input becomes one U+FFFD
// per maximal subpart; C0 controls, DEL and UTF-8-encoded C1 controls pass
// through as code points. When no ESC is found, the unfinished start of a
// character at the end (1 to 3 bytes) is kept back. Returns the bytes
// consumed and stores the number of code points in `*written`. Entries of
// `output` past `*written` may hold scratch values.
size_t brastel_simd_decode_utf8_until_control_seq(const uint8_t* input, size_t length,
                                                  uint32_t* output, size_t* written);

// An upper bound of what brastel_simd_base64_decode writes for this input.
size_t brastel_simd_base64_max_length(const char* input, size_t length);

// Forgiving base64 (standard alphabet; ASCII white space skipped; "="
// padding optional but checked; one character left over is an error).
// `output` needs room for brastel_simd_base64_max_length bytes and may be
// `input` itself. Returns the number of bytes written, or -1 for invalid
// input (the output is then unspecified).
ptrdiff_t brastel_simd_base64_decode(const char* input, size_t length, uint8_t* output);

// The Highway targets (in Highway's bit encoding) this processor supports;
// the decoder's build is chosen from it on first use.
int64_t brastel_hwy_detect_targets(void);

#ifdef __cplusplus
}
#endif
