// Seeded workloads for the comparison benchmarks: the bytes a terminal
// receives from typical programs (line endings already "\r\n", as after the
// pseudo-terminal's output processing). The same name, size and seed give
// the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostra::bench {

enum class WorkloadKind : std::uint8_t {
  ascii_logs,     // log lines, some longer than 80 columns
  mixed_utf8,     // accents, CJK, emoji with ZWJ and modifiers, combining marks
  sgr_dense,      // every cell its own 256-colour fg, bg and attributes
  truecolor,      // every cell its own 24-bit fg and bg
  tui_redraw,     // full-screen frames: 1049, 2026, CUP, EL, margins
  scroll_flood,   // "y\r\n" as `yes` writes it
  region_scroll,  // scrolling inside top and bottom margins
  long_osc,       // window titles of up to a kilobyte between lines of text
  hyperlinks,     // lines with OSC 8 hyperlinks on some of their words
};

struct WorkloadInfo {
  WorkloadKind kind;
  std::string_view name;
  std::string_view description;
};

const std::vector<WorkloadInfo>& workloads();
std::optional<WorkloadKind> workloadByName(std::string_view name);

// Whole units (lines or frames) up to `size` bytes; the result ends on a unit
// boundary, so it is at most `size` bytes and shorter by less than one unit.
// A size smaller than one unit yields one unit.
std::string generateWorkload(WorkloadKind kind, std::size_t size, std::uint64_t seed);

}  // namespace vostra::bench
