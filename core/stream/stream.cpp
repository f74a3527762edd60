/*
 * Connects the byte parser and the UTF-8 decoder to the StreamHandler, which acts on the terminal.
 * init must run before any byte is fed: it sets up the handler's configuration and resets the
 * parser to ground with the decoder idle. next passes each byte through streamStep, which calls
 * back into a receiver; handleActions turns each parser action into one handler call, in order.
 * The handler's print and reply methods report failures through actionFailed.
 */
#include "core/stream/stream.h"

#include "core/stream/parser_utf8.h"
#include "core/stream/stream_step.h"

namespace vostra {

void Stream::init(Terminal* terminal, const StreamConfig& config) {
  handler.terminal = terminal;
  handler.callbacks = config.callbacks;
  handler.apc.state = ApcState::inactive;
  handler.dcs.state = DcsState::inactive;
  handler.dcs.max_bytes = kDcsMaxBytesDefault;
  handler.pending_clipboard_write = nullptr;
  handler.clipboard_grants = ClipboardGrants{};
  handler.clipboard_write_limit = config.clipboard_write_limit;
  handler.unhandledSequence = config.unhandled_sequence;
  handler.terminal_name = config.terminal_name;
  handler.error_flag = false;
  handler.allow_title_report = config.allow_title_report;
  handler.allow_decrqcra = config.allow_decrqcra;
  handler.host = config.host;

  // The OSC buffer is configured with the allocator of the terminal's active screen, so the
  // terminal must have an active screen at init.
  const Allocator allocator = terminal->active->alloc;
  parser.osc.configure(&allocator, config.osc_max_bytes, config.osc_max_unknown_bytes);
  parser.state = ParserState::ground;
  // Clearing the parser and the decoder here keeps a sequence or character left half-read by
  // earlier use from affecting the first new bytes.
  parser.clear();
  utf8_accumulator = 0;
  utf8_state = kUtf8Accept;
}

void Stream::deinit() {
  parser.osc.reset();
  handler.dropClipboardWrite();
  handler.clearClipboardGrants();
  handler.apc.reset();
  handler.apc.clear();
  handler.dcs.deinit();
}

void warnIgnoringDecodedC1(std::uint32_t code_point) {
  // Gated by warnOnce under key 128, so a stream of decoded C1 controls does not fill the log.
  if (!warnOnce(128)) return;
  VOSTRA_LOG_WARNING(kScopeStream, "ignoring UTF-8-decoded C1 controls, first: 0x%x", code_point);
}

void Stream::enterEscape() { parser.enterEscape(); }

void Stream::next(std::uint8_t byte) {
  // A local class reaches the stream's private members as next does.
  struct ToHandler {
    Stream& stream;
    void actions(const ParserActions& found) { stream.handleActions(found); }
    void execute(std::uint8_t control) { stream.handler.execute(control); }
    void decodedC1(std::uint32_t code_point) { warnIgnoringDecodedC1(code_point); }
    void print(std::uint32_t code_point) { stream.handler.print(code_point); }
  } receiver{*this};
  // streamStep owns the decoder state and decides whether the byte prints, executes or goes to the
  // parser's table.
  streamStep(parser, utf8_accumulator, utf8_state, byte, receiver);
}

void Stream::handleActions(const ParserActions& actions) {
  // Actions are handled in the order the parser produced them; a DCS hook, for example, comes
  // before its puts.
  for (const ParserAction& action : actions) {
    switch (action.tag) {
      case ParserActionTag::print:
        handler.print(action.code_point);
        break;
      case ParserActionTag::execute:
        handler.execute(action.byte);
        break;
      case ParserActionTag::csi_dispatch:
        handler.csiDispatch(action.csi);
        break;
      case ParserActionTag::esc_dispatch:
        handler.escDispatch(action.esc);
        break;
      case ParserActionTag::osc_dispatch:
        handler.oscDispatch(*action.osc);
        break;
      case ParserActionTag::dcs_hook:
        handler.dcs.hook(handler, action.dcs);
        break;
      case ParserActionTag::dcs_put:
        handler.dcs.put(action.byte);
        break;
      case ParserActionTag::dcs_unhook:
        handler.dcs.unhook(handler);
        break;
      case ParserActionTag::apc_start:
        handler.apc.start();
        break;
      case ParserActionTag::apc_put:
        handler.apc.put(handler.allocator(), action.byte);
        break;
      case ParserActionTag::apc_end:
        handler.apcEnd(action.ended_by_st);
        break;
    }
  }
}

std::size_t Stream::oscPutSlice(const std::uint8_t* bytes, std::size_t length) {
  return parser.osc.putSlice(std::span<const std::uint8_t>(bytes, length));
}

void StreamHandler::writeReply(const std::uint8_t* bytes, std::size_t length) {
  // Without a write_pty callback, replies are dropped.
  if (callbacks.write_pty != nullptr) callbacks.write_pty(this, bytes, length);
}

void StreamHandler::actionFailed(VtAction action, Error error) {
  // A failed DCS unhook is logged but does not set error_flag.
  if (action != VtAction::dcs_unhook) error_flag = true;
  logActionFailure(action, error);
}

void StreamHandler::print(std::uint32_t code_point) {
  if (auto status = terminal->print(code_point); !status) actionFailed(VtAction::print, status.error());
}

void StreamHandler::printSlice(const std::uint32_t* code_points, std::size_t count) {
  if (auto status = terminal->printSlice(code_points, count); !status) {
    actionFailed(VtAction::print_slice, status.error());
  }
}

void StreamHandler::printAscii(const std::uint8_t* bytes, std::size_t count) {
  // ASCII runs report failure under print_slice, the same action as printSlice.
  if (auto status = terminal->printAscii(bytes, count); !status) actionFailed(VtAction::print_slice, status.error());
}

}  // namespace vostra
