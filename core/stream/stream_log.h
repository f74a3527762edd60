// Logging shared by the whole stream: the tags of the handler's actions whose
// failures are reported, the report itself, and the process-wide table that
// limits some warnings to once per key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/base/log.h"

namespace vostra {

struct CsiCommand;

inline constexpr std::string_view kScopeStream = "stream";
inline constexpr std::string_view kScopeStreamTerminal = "stream_terminal";
inline constexpr std::string_view kScopeParser = "parser";
inline constexpr std::string_view kScopeDcs = "terminal_dcs";
inline constexpr std::string_view kScopeApc = "terminal_apc";

#define VOSTRA_VT_ACTIONS(X) \
  X(print)                   \
  X(print_slice)             \
  X(print_repeat)            \
  X(linefeed)                \
  X(index)                   \
  X(next_line)               \
  X(decaln)                  \
  X(scroll_up)               \
  X(set_mode)                \
  X(reset_mode)              \
  X(restore_mode)            \
  X(set_attribute)           \
  X(dcs_unhook)              \
  X(window_title)            \
  X(report_pwd)              \
  X(start_hyperlink)         \
  X(semantic_prompt)

enum class VtAction : std::uint8_t {
#define VOSTRA_VT_ACTION_ENUM(name) name,
  VOSTRA_VT_ACTIONS(VOSTRA_VT_ACTION_ENUM)
#undef VOSTRA_VT_ACTION_ENUM
};

std::string_view vtActionName(VtAction action);

// "error handling VT action action=.<tag> err=error.<Name>" (warning,
// stream_terminal). The caller sets the handler's error flag.
void logActionFailure(VtAction action, Error error);

// The text followed by the command as logs write it, or by any other tail
// such as the raw intermediate bytes (scope stream).
void warnCommand(std::string_view text, const CsiCommand& command, LogLevel level = LogLevel::warning);
void warnText(std::string_view text, std::string_view tail, LogLevel level = LogLevel::warning);

// The warn-once check: true exactly once per key and process, while the
// 16-slot table has room. Every once-per-key message shares the table.
bool warnOnce(std::uint16_t key);

// Empties the table; only tests call it, so that each starts afresh.
void resetWarnOnceKeysForTests();

// The table's slots, for tests that feed several streams side by side and
// give each its own history.
inline constexpr std::size_t kWarnOnceSlots = 16;
using WarnOnceKeys = std::array<std::int32_t, kWarnOnceSlots>;
inline constexpr WarnOnceKeys kWarnOnceKeysFree = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, -1, -1, -1, -1, -1, -1, -1};
WarnOnceKeys warnOnceKeysForTests();
void setWarnOnceKeysForTests(const WarnOnceKeys& keys);

}  // namespace vostra
