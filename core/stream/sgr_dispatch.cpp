// SGR and the modify-key format (final "m"), REP (final "b"), and the "q"
// family: DECSCUSR, DECSCA and XTVERSION.
#include <algorithm>

#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// REP prints from one stack buffer of this many code points at a time.
constexpr std::size_t kRepeatChunk = 4096;

void setModifyKeyFormat(StreamHandler& handler, const CsiCommand& command) {
  TerminalFlags& flags = handler.terminal->flags;
  const auto& params = command.params;
  if (params.empty()) {
    flags.modify_other_keys_2 = 0;
    return;
  }
  if (params[0] == 3 || params[0] > 4 || params.size() >= 3) {
    warnCommand("invalid setModifyKeyFormat: ", command);
    return;
  }
  flags.modify_other_keys_2 = params[0] == 4 && params.size() == 2 && params[1] == 2 ? 1 : 0;
}

}  // namespace

void StreamHandler::setAttribute(const SgrAttribute& attribute) {
  if (attribute.kind == SgrAttributeKind::unknown) return;
  Screen& s = screen();
  const Style saved = s.cursor.style;
  attribute.apply(s.cursor.style);
  if (s.cursor.style.eql(saved)) return;
  auto status = s.updateCursorStyle();
  if (status) return;
  s.cursor.style = saved;
  if (auto restored = s.updateCursorStyle(); !restored) {
    logSetAttributeRestoreFailed(restored.error());
    s.cursor.style = Style{};
    (void)s.updateCursorStyle();
  }
  actionFailed(VtAction::set_attribute, status.error());
}

// One SGR often carries several attributes (bold, a foreground, a
// background). Registering the style after each would fill the page's style
// set with styles that no cell uses and force rebuilds of the page; the
// attributes are applied together and the result registered once. Only when
// that fails are they replayed one at a time, which gives the outcome of
// applying each in turn.
void StreamHandler::setAttributes(const SgrParser& attributes) {
  Screen& s = screen();
  const Style saved = s.cursor.style;
  if (!applyPlainSgr(attributes.params, attributes.count, attributes.colon, s.cursor.style)) {
    SgrParser parser = attributes;
    while (auto attribute = parser.next()) {
      if (attribute->kind != SgrAttributeKind::unknown) attribute->apply(s.cursor.style);
    }
  }
  if (s.cursor.style.eql(saved)) return;
  if (s.deferCursorStyle() || s.updateCursorStyle()) return;
  s.cursor.style = saved;
  (void)s.updateCursorStyle();
  SgrParser parser = attributes;
  while (auto attribute = parser.next()) setAttribute(*attribute);
}

void StreamHandler::csiSgr(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  if (intermediates.empty()) {
    SgrParser parser;
    parser.params = command.params.data();
    parser.count = command.params.size();
    parser.colon = command.params_sep;
    setAttributes(parser);
    return;
  }
  if (intermediates == ">") {
    setModifyKeyFormat(*this, command);
    return;
  }
  if (intermediates.size() == 1) {
    const auto byte = static_cast<unsigned char>(intermediates[0]);
    if (warnOnce(byte)) VOSTRA_LOG_WARNING(kScopeStream, "unknown CSI m with intermediate: %u", byte);
    return;
  }
  warnText("ignoring unimplemented CSI m with intermediates: ", intermediates);
}

void StreamHandler::printRepeat(std::uint16_t count) {
  if (!terminal->last_printed) return;
  std::size_t n = count == 0 ? 1 : count;
  std::uint32_t buffer[kRepeatChunk];
  std::fill_n(buffer, std::min(n, kRepeatChunk), *terminal->last_printed);
  while (n > 0) {
    const std::size_t chunk = std::min(n, kRepeatChunk);
    if (auto status = terminal->printSlice(buffer, chunk); !status) {
      actionFailed(VtAction::print_repeat, status.error());
      return;
    }
    n -= chunk;
  }
}

void StreamHandler::csiRepeat(const CsiCommand& command) {
  if (!command.intermediates.empty()) {
    warnText("ignoring unimplemented CSI b with intermediates: ", command.intermediates);
    return;
  }
  if (command.params.size() >= 2) {
    warnCommand("invalid print repeat command: ", command);
    return;
  }
  printRepeat(command.params.empty() ? 1 : command.params[0]);
}

void StreamHandler::csiCursorStyleFamily(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  const std::size_t count = command.params.size();
  const std::uint16_t value = count > 0 ? command.params[0] : 0;
  if (intermediates == " ") {
    if (count >= 2) {
      warnCommand("invalid set cursor style command: ", command);
    } else if (value > 6) {
      VOSTRA_LOG_WARNING(kScopeStream, "invalid cursor style value: %u", value);
    } else {
      terminal->setCursorStyle(static_cast<std::uint8_t>(value));
    }
  } else if (intermediates == "\"") {
    if (count >= 2 || value >= 3) {
      warnCommand("invalid set protected mode command: ", command);
    } else {
      terminal->setProtectedMode(value == 1 ? ProtectedMode::dec : ProtectedMode::off);
    }
  } else if (intermediates == ">") {
    reportXtversion();
  } else {
    warnText("ignoring unimplemented CSI q with intermediates: ", intermediates);
  }
}

}  // namespace vostra
