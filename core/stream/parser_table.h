// The parser's transition table, built at compile time from the published
// DEC ANSI parser state diagram (Paul Flo Williams), with these deviations:
//
//  1. csi_param takes ':' (0x3A) as a parameter separator recorded in
//     params_sep; the diagram sends it to csi_ignore. csi_entry, dcs_entry and
//     dcs_param still treat it as the diagram does.
//  2. 0xA0-0xFF cause neither a transition nor an action in every state but
//     the string states (DCS, OSC, SOS, PM and APC); the diagram reads them
//     as 0x20-0x7F.
//  3. dcs_passthrough takes 0x80-0xFF as data: no C1 control, 0x9C included,
//     ends a DCS string; only CAN, SUB and ESC leave it.
//  4. dcs_ignore ignores 0x80-0xFF; only CAN, SUB and ESC leave it.
//  5. osc_string ends on BEL as well as on ESC, CAN and SUB, and takes
//     0x80-0xFF (0x9C included) as data.
//  6. sos_pm_apc_string hands 0x00-0x17, 0x19 and 0x1C-0xFF to the APC
//     handler instead of ignoring them, and has the exit action apc_end and
//     the entry action apc_start. In a UTF-8 terminal 0x80-0xFF are string
//     data there as in DCS and OSC strings: a character's continuation byte
//     must not end the string and run as a C1 control. Only CAN, SUB and
//     ESC leave it.
//  7. A byte that leads to the current state does not re-enter it (ESC in
//     escape, CSI in csi_entry, DCS in dcs_entry): nothing was collected
//     there, so a re-entry would change nothing.
//  8. In csi_param the C0 bytes 0x10-0x17, 0x19 and 0x1C-0x1F are dropped,
//     and CAN and SUB return to ground without being executed: executing them
//     would only log the invalid-C0 warning. 0x00-0x0F are still executed.
//  9. Limits: 4 intermediates, 24 parameters, parameter values saturate at
//     65535 (parser.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "core/stream/parser.h"

namespace vostra {

enum class TransitionAction : std::uint8_t {
  none,
  ignore,
  print,
  execute,
  collect,
  param,
  esc_dispatch,
  csi_dispatch,
  put,  // DCS data
  osc_put,
  apc_put,
};

struct Transition {
  ParserState next;
  TransitionAction action;
};

using TransitionTable = std::array<std::array<Transition, kParserStateCount>, 256>;

namespace parser_table_detail {

using S = ParserState;
using A = TransitionAction;

struct Builder {
  TransitionTable table{};

  constexpr void set(S state, unsigned lo, unsigned hi, S next, A action) {
    for (unsigned b = lo; b <= hi; ++b) table[b][static_cast<std::size_t>(state)] = {next, action};
  }
  constexpr void stay(S state, unsigned lo, unsigned hi, A action) { set(state, lo, hi, state, action); }
  // 0x00-0x17, 0x19, 0x1C-0x1F: the C0 controls apart from CAN, SUB and ESC.
  constexpr void c0(S state, S next, A action) {
    set(state, 0x00, 0x17, next, action);
    set(state, 0x19, 0x19, next, action);
    set(state, 0x1C, 0x1F, next, action);
  }
};

constexpr TransitionTable makeTransitionTable() {
  Builder t;
  for (unsigned s = 0; s < kParserStateCount; ++s) t.stay(static_cast<S>(s), 0x00, 0xFF, A::none);

  t.c0(S::ground, S::ground, A::execute);
  t.stay(S::ground, 0x20, 0x7F, A::print);

  t.c0(S::escape, S::escape, A::execute);
  t.set(S::escape, 0x20, 0x2F, S::escape_intermediate, A::collect);
  t.set(S::escape, 0x30, 0x7E, S::ground, A::esc_dispatch);
  t.set(S::escape, 0x50, 0x50, S::dcs_entry, A::none);
  t.set(S::escape, 0x58, 0x58, S::sos_pm_apc_string, A::none);
  t.set(S::escape, 0x5E, 0x5F, S::sos_pm_apc_string, A::none);
  t.set(S::escape, 0x5B, 0x5B, S::csi_entry, A::none);
  t.set(S::escape, 0x5D, 0x5D, S::osc_string, A::none);
  t.stay(S::escape, 0x7F, 0x7F, A::ignore);

  t.c0(S::escape_intermediate, S::escape_intermediate, A::execute);
  t.stay(S::escape_intermediate, 0x20, 0x2F, A::collect);
  t.set(S::escape_intermediate, 0x30, 0x7E, S::ground, A::esc_dispatch);
  t.stay(S::escape_intermediate, 0x7F, 0x7F, A::ignore);

  t.c0(S::csi_entry, S::csi_entry, A::execute);
  t.set(S::csi_entry, 0x20, 0x2F, S::csi_intermediate, A::collect);
  t.set(S::csi_entry, 0x30, 0x39, S::csi_param, A::param);
  t.set(S::csi_entry, 0x3A, 0x3A, S::csi_ignore, A::none);
  t.set(S::csi_entry, 0x3B, 0x3B, S::csi_param, A::param);
  t.set(S::csi_entry, 0x3C, 0x3F, S::csi_param, A::collect);
  t.set(S::csi_entry, 0x40, 0x7E, S::ground, A::csi_dispatch);
  t.stay(S::csi_entry, 0x7F, 0x7F, A::ignore);

  t.stay(S::csi_param, 0x00, 0x0F, A::execute);
  t.stay(S::csi_param, 0x10, 0x17, A::ignore);  // Deviation 8.
  t.stay(S::csi_param, 0x19, 0x19, A::ignore);
  t.stay(S::csi_param, 0x1C, 0x1F, A::ignore);
  t.set(S::csi_param, 0x20, 0x2F, S::csi_intermediate, A::collect);
  t.stay(S::csi_param, 0x30, 0x3B, A::param);  // Deviation 1: ':' too.
  t.set(S::csi_param, 0x3C, 0x3F, S::csi_ignore, A::none);
  t.set(S::csi_param, 0x40, 0x7E, S::ground, A::csi_dispatch);
  t.stay(S::csi_param, 0x7F, 0x7F, A::ignore);

  t.c0(S::csi_intermediate, S::csi_intermediate, A::execute);
  t.stay(S::csi_intermediate, 0x20, 0x2F, A::collect);
  t.set(S::csi_intermediate, 0x30, 0x3F, S::csi_ignore, A::none);
  t.set(S::csi_intermediate, 0x40, 0x7E, S::ground, A::csi_dispatch);
  t.stay(S::csi_intermediate, 0x7F, 0x7F, A::ignore);

  t.c0(S::csi_ignore, S::csi_ignore, A::execute);
  t.stay(S::csi_ignore, 0x20, 0x3F, A::ignore);
  t.stay(S::csi_ignore, 0x7F, 0x7F, A::ignore);
  t.set(S::csi_ignore, 0x40, 0x7E, S::ground, A::none);

  t.c0(S::dcs_entry, S::dcs_entry, A::ignore);
  t.stay(S::dcs_entry, 0x7F, 0x7F, A::ignore);
  t.set(S::dcs_entry, 0x20, 0x2F, S::dcs_intermediate, A::collect);
  t.set(S::dcs_entry, 0x30, 0x39, S::dcs_param, A::param);
  t.set(S::dcs_entry, 0x3A, 0x3A, S::dcs_ignore, A::none);
  t.set(S::dcs_entry, 0x3B, 0x3B, S::dcs_param, A::param);
  t.set(S::dcs_entry, 0x3C, 0x3F, S::dcs_param, A::collect);
  t.set(S::dcs_entry, 0x40, 0x7E, S::dcs_passthrough, A::none);

  t.c0(S::dcs_param, S::dcs_param, A::ignore);
  t.stay(S::dcs_param, 0x7F, 0x7F, A::ignore);
  t.set(S::dcs_param, 0x20, 0x2F, S::dcs_intermediate, A::collect);
  t.stay(S::dcs_param, 0x30, 0x39, A::param);
  t.stay(S::dcs_param, 0x3B, 0x3B, A::param);
  t.set(S::dcs_param, 0x3A, 0x3A, S::dcs_ignore, A::none);
  t.set(S::dcs_param, 0x3C, 0x3F, S::dcs_ignore, A::none);
  t.set(S::dcs_param, 0x40, 0x7E, S::dcs_passthrough, A::none);

  t.c0(S::dcs_intermediate, S::dcs_intermediate, A::ignore);
  t.stay(S::dcs_intermediate, 0x7F, 0x7F, A::ignore);
  t.stay(S::dcs_intermediate, 0x20, 0x2F, A::collect);
  t.set(S::dcs_intermediate, 0x30, 0x3F, S::dcs_ignore, A::none);
  t.set(S::dcs_intermediate, 0x40, 0x7E, S::dcs_passthrough, A::none);

  t.c0(S::dcs_passthrough, S::dcs_passthrough, A::put);
  t.stay(S::dcs_passthrough, 0x20, 0x7E, A::put);
  t.stay(S::dcs_passthrough, 0x80, 0xFF, A::put);  // Deviation 3.
  t.stay(S::dcs_passthrough, 0x7F, 0x7F, A::ignore);

  t.c0(S::dcs_ignore, S::dcs_ignore, A::ignore);
  t.stay(S::dcs_ignore, 0x80, 0xFF, A::ignore);  // Deviation 4.
  t.stay(S::dcs_ignore, 0x20, 0x7F, A::none);

  t.c0(S::osc_string, S::osc_string, A::ignore);
  t.set(S::osc_string, 0x07, 0x07, S::ground, A::none);  // Deviation 5.
  t.stay(S::osc_string, 0x20, 0xFF, A::osc_put);

  t.c0(S::sos_pm_apc_string, S::sos_pm_apc_string, A::apc_put);  // Deviation 6.
  t.stay(S::sos_pm_apc_string, 0x20, 0xFF, A::apc_put);

  for (unsigned s = 0; s < kParserStateCount; ++s) {
    S state = static_cast<S>(s);
    // Group A, in every state.
    t.set(state, 0x18, 0x18, S::ground, A::execute);
    t.set(state, 0x1A, 0x1A, S::ground, A::execute);
    t.set(state, 0x1B, 0x1B, S::escape, A::none);
    // Group B: C1 controls, in every state but the string states.
    if (state == S::dcs_passthrough || state == S::dcs_ignore || state == S::osc_string ||
        state == S::sos_pm_apc_string) {
      continue;
    }
    t.set(state, 0x80, 0x8F, S::ground, A::execute);
    t.set(state, 0x91, 0x97, S::ground, A::execute);
    t.set(state, 0x99, 0x9A, S::ground, A::execute);
    t.set(state, 0x90, 0x90, S::dcs_entry, A::none);
    t.set(state, 0x98, 0x98, S::sos_pm_apc_string, A::none);
    t.set(state, 0x9E, 0x9F, S::sos_pm_apc_string, A::none);
    t.set(state, 0x9B, 0x9B, S::csi_entry, A::none);
    t.set(state, 0x9C, 0x9C, S::ground, A::none);
    t.set(state, 0x9D, 0x9D, S::osc_string, A::none);
    t.stay(state, 0xA0, 0xFF, A::none);  // Deviation 2.
  }

  // Deviation 8: CAN and SUB end a CSI in csi_param without a trace.
  t.set(S::csi_param, 0x18, 0x18, S::ground, A::none);
  t.set(S::csi_param, 0x1A, 0x1A, S::ground, A::none);
  return t.table;
}

}  // namespace parser_table_detail

inline constexpr TransitionTable transitionTable = parser_table_detail::makeTransitionTable();

}  // namespace vostra
