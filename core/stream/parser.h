// The escape-sequence parser: the DEC ANSI parser state diagram as a table
// (parser_table.h), stepped one byte at a time outside the ground state. In
// ground the Stream decodes UTF-8 itself (parser_utf8.h) and only enters the
// parser at ESC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/osc/osc_parser.h"

namespace vostra {

enum class ParserState : std::uint8_t {
  ground,
  escape,
  escape_intermediate,
  csi_entry,
  csi_intermediate,
  csi_param,
  csi_ignore,
  dcs_entry,
  dcs_param,
  dcs_intermediate,
  dcs_passthrough,
  dcs_ignore,
  osc_string,
  sos_pm_apc_string,
};
inline constexpr std::size_t kParserStateCount = 14;

inline constexpr std::size_t kMaxParams = 24;
inline constexpr std::size_t kMaxIntermediates = 4;

// A command written for a log line; long enough for 4 intermediates and 24
// parameters of five digits in the longest form, the DCS one.
struct CommandText {
  char bytes[255];
  std::uint8_t length = 0;
  std::string_view view() const { return {bytes, length}; }
};

// A complete CSI sequence. The views point into the parser and are valid
// while the action is handled.
struct CsiCommand {
  std::string_view intermediates;  // Private markers included, in arrival order.
  std::span<const std::uint16_t> params;
  std::uint32_t params_sep = 0;  // Bit i: parameter i was ended by ':'.
  char final = 0;

  // "ESC [ " intermediates " { " params joined by ", " " } " final.
  CommandText format() const;
};

struct EscCommand {
  std::string_view intermediates;
  char final = 0;

  // "ESC " intermediates " " final.
  CommandText format() const;
};

struct DcsCommand {
  std::string_view intermediates;
  std::span<const std::uint16_t> params;
  char final = 0;

  // ".{ .intermediates = { " codes " }, .params = { " params " }, .final = "
  // code " }", the numbers joined by ", ".
  CommandText format() const;
};

// "{ " the code of each byte, joined by ", ", " }".
CommandText byteCodes(std::string_view bytes);

enum class ParserActionTag : std::uint8_t {
  print,
  execute,
  csi_dispatch,
  esc_dispatch,
  osc_dispatch,
  dcs_hook,
  dcs_put,
  dcs_unhook,
  apc_start,
  apc_put,
  apc_end,
};

struct ParserAction {
  ParserAction() : code_point(0) {}

  ParserActionTag tag = ParserActionTag::print;
  union {
    std::uint32_t code_point;      // print
    std::uint8_t byte;             // execute, dcs_put, apc_put
    CsiCommand csi;                // csi_dispatch
    EscCommand esc;                // esc_dispatch
    const OscCommand* osc;         // osc_dispatch: the OSC parser's command
    DcsCommand dcs;                // dcs_hook
    bool ended_by_st;              // apc_end: the string ended with ESC (ST)
  };
};

// What one byte gives, in the order exit, transition, entry: at most three.
struct ParserActions {
  std::array<ParserAction, 3> items;
  std::uint8_t count = 0;

  const ParserAction* begin() const { return items.data(); }
  const ParserAction* end() const { return items.data() + count; }
  std::size_t size() const { return count; }
  const ParserAction& operator[](std::size_t i) const { return items[i]; }
};

struct Parser {
  OscParser osc;
  std::uint32_t params_sep = 0;
  std::uint16_t params[kMaxParams] = {};
  std::uint16_t param_acc = 0;
  ParserState state = ParserState::ground;
  std::uint8_t intermediates[kMaxIntermediates] = {};
  std::uint8_t intermediates_len = 0;
  std::uint8_t params_len = 0;
  bool digits_seen = false;

  // One byte in any state but ground. The new state is stored before the
  // caller handles the returned actions.
  ParserActions next(std::uint8_t byte);

  // The ground state's ESC: enter escape with a cleared sequence.
  void enterEscape() {
    clear();
    state = ParserState::escape;
  }

  // The final byte of a CSI in csi_entry or csi_param: back to ground and,
  // unless the sequence is dropped, its command in `command`. The same as
  // next(final) for a byte whose transition there is csi_dispatch.
  bool finishCsi(std::uint8_t final, CsiCommand& command);

  // Forgets the sequence collected so far.
  void clear() {
    intermediates_len = 0;
    params_len = 0;
    params_sep = 0;
    param_acc = 0;
    digits_seen = false;
  }

 private:
  void collect(std::uint8_t byte);
  void param(std::uint8_t byte);
  bool csiCommand(std::uint8_t final, ParserState from, CsiCommand& command);
  bool dcsHook(std::uint8_t final, ParserAction& action);
  std::string_view intermediateView() const {
    return {reinterpret_cast<const char*>(intermediates), intermediates_len};
  }
};

}  // namespace vostra
