// The CSI rows that live beside the topic they belong to; the dispatch table
// in csi_dispatch.cpp hands each its whole command.
#pragma once

#include <string>
#include <string_view>

#include "core/stream/stream_handler.h"

namespace vostra {

// Modes: SM/RM and DECSET/DECRST, XTSAVE, XTRESTORE.
void csiSetMode(StreamHandler& handler, const CsiCommand& command, bool enabled);
void csiSaveModes(StreamHandler& handler, const CsiCommand& command);
void csiRestoreModes(StreamHandler& handler, const CsiCommand& command);

// Mode and size reports: DECRQM, CSI t.
void csiRequestMode(StreamHandler& handler, const CsiCommand& command);
void csiWindowOperation(StreamHandler& handler, const CsiCommand& command);

// Device reports: DSR, DA, the kitty keyboard forms of "u", XTSHIFTESCAPE,
// DECSASD.
void csiDeviceStatus(StreamHandler& handler, const CsiCommand& command);
void csiDeviceAttributes(StreamHandler& handler, const CsiCommand& command);
void csiKittyKeyboard(StreamHandler& handler, const CsiCommand& command);
void csiShiftEscape(StreamHandler& handler, const CsiCommand& command);
void csiStatusDisplay(StreamHandler& handler, const CsiCommand& command);

// SGR, the modify-key format, REP and the "q" forms.
void csiSgr(StreamHandler& handler, const CsiCommand& command);
void csiRepeat(StreamHandler& handler, const CsiCommand& command);
void csiCursorStyleFamily(StreamHandler& handler, const CsiCommand& command);

// DECRQCRA and XTCHECKSUM.
void csiChecksum(StreamHandler& handler, const CsiCommand& command);

// Warning helpers: the text followed by the command as logs write it, or by
// the raw intermediate bytes.
void warnCommand(std::string_view text, const CsiCommand& command, LogLevel level = LogLevel::warning);
void warnText(std::string_view text, std::string_view tail);

}  // namespace vostra
