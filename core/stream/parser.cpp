/*
 * Turns escape-sequence bytes into parser actions. Parser::next looks each byte up in the
 * transition table and emits up to three actions in a fixed order: the exit action of the state it
 * leaves, the transition's own action, then the entry action of the state it enters. Parameters
 * and intermediates build up in the Parser from byte to byte. CSI and DCS commands are assembled
 * from them at dispatch or hook time, as views into the Parser's own arrays. The format functions
 * and TextBuilder render commands into fixed-size CommandText buffers for log lines.
 */
#include "core/stream/parser.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/stream/parser_table.h"

namespace vostra {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Writes into a CommandText from its start and drops any character past the buffer's 255 bytes, so
// an over-long command comes out cut short instead of overflowing.
class TextBuilder {
 public:
  explicit TextBuilder(CommandText& text) : text_(text) { text_.length = 0; }
  void append(std::string_view bytes) {
    for (char c : bytes) append(c);
  }
  void append(char c) {
    if (text_.length < sizeof(text_.bytes)) text_.bytes[text_.length++] = c;
  }
  void appendNumbers(std::span<const std::uint16_t> values) {
    append("{ ");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) append(", ");
      appendNumber(values[i]);
    }
    append(" }");
  }
  void appendCodes(std::string_view bytes) {
    append("{ ");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) append(", ");
      appendNumber(static_cast<unsigned char>(bytes[i]));
    }
    append(" }");
  }
  // Digits are produced least significant first and appended in reverse, so 305 stacks 5, 0, 3 and
  // appends 3, 0, 5. Ten slots hold any 32-bit unsigned value, and the do-while makes zero give
  // one digit.
  void appendNumber(unsigned value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) append(digits[--n]);
  }

 private:
  CommandText& text_;
};

ParserAction byteAction(ParserActionTag tag, std::uint8_t byte) {
  ParserAction action;
  action.tag = tag;
  action.byte = byte;
  return action;
}

ParserAction plainAction(ParserActionTag tag) {
  ParserAction action;
  action.tag = tag;
  return action;
}

}  // namespace

CommandText CsiCommand::format() const {
  CommandText text;
  TextBuilder out(text);
  out.append("ESC [ ");
  out.append(intermediates);
  out.append(' ');
  out.appendNumbers(params);
  out.append(' ');
  out.append(final);
  return text;
}

CommandText DcsCommand::format() const {
  CommandText text;
  TextBuilder out(text);
  out.append(".{ .intermediates = ");
  out.appendCodes(intermediates);
  out.append(", .params = ");
  out.appendNumbers(params);
  out.append(", .final = ");
  out.appendNumber(static_cast<unsigned char>(final));
  out.append(" }");
  return text;
}

CommandText byteCodes(std::string_view bytes) {
  CommandText text;
  TextBuilder out(text);
  out.appendCodes(bytes);
  return text;
}

CommandText EscCommand::format() const {
  CommandText text;
  TextBuilder out(text);
  out.append("ESC ");
  out.append(intermediates);
  out.append(' ');
  out.append(final);
  return text;
}

// Beyond four intermediates, each extra byte is dropped with a warning. The sequence still
// dispatches, with the first four.
void Parser::collect(std::uint8_t byte) {
  if (intermediates_len < kMaxIntermediates) {
    intermediates[intermediates_len++] = byte;
    return;
  }
  VOSTRA_LOG_WARNING("parser", "invalid intermediates count");
}

// Both the multiply and the add saturate at 65535. For example, 6553 followed by '6' gives 65530 +
// 6 = 65536, which is clamped to 65535. An accumulator of 7000 jumps to 65535 on its next digit.
void Parser::param(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    unsigned scaled = std::min<unsigned>(param_acc * 10u, 65535u);
    param_acc = static_cast<std::uint16_t>(std::min<unsigned>(scaled + (byte - '0'), 65535u));
    digits_seen = true;
    return;
  }
  // ';' or ':'. With 24 parameters stored the separator is dropped and the
  // final byte drops the whole sequence.
  if (params_len >= kMaxParams) return;
  params[params_len] = param_acc;
  // params_len is below 24 here, so the shift stays inside the 32-bit separator mask.
  if (byte == ':') params_sep |= std::uint32_t{1} << params_len;
  ++params_len;
  param_acc = 0;
  digits_seen = false;
}

// The trailing parameter is stored only when digits followed the last separator. So "CSI 1 ; m"
// gives params { 1 }, and "CSI m" gives none. A colon anywhere rejects the command unless the
// final byte is 'm'. The warning's log scope depends on whether the final byte arrived from
// csi_intermediate.
bool Parser::csiCommand(std::uint8_t final, ParserState from, CsiCommand& command) {
  if (params_len >= kMaxParams) return false;
  if (digits_seen) params[params_len++] = param_acc;
  command = CsiCommand{intermediateView(), std::span<const std::uint16_t>(params, params_len), params_sep,
                       static_cast<char>(final)};
  if (final != 'm' && params_sep != 0) {
    CommandText text = command.format();
    const char* scope = from == ParserState::csi_intermediate ? "parser" : "stream";
    VOSTRA_LOG_WARNING(scope, "CSI colon or mixed separators only allowed for 'm' command, got: %.*s",
                       static_cast<int>(text.length), text.bytes);
    return false;
  }
  return true;
}

// Completes the parameters the same way csiCommand does and packs them, the intermediates and the
// entering byte as final into a dcs_hook action.
bool Parser::dcsHook(std::uint8_t final, ParserAction& action) {
  if (params_len >= kMaxParams) return false;
  if (digits_seen) params[params_len++] = param_acc;
  action.tag = ParserActionTag::dcs_hook;
  action.dcs = DcsCommand{intermediateView(), std::span<const std::uint16_t>(params, params_len),
                          static_cast<char>(final)};
  return true;
}

bool Parser::finishCsi(std::uint8_t final, CsiCommand& command) {
  const bool dispatched = csiCommand(final, state, command);
  // The parser returns to ground whether the command was kept or dropped.
  state = ParserState::ground;
  return dispatched;
}

ParserActions Parser::next(std::uint8_t byte) {
  using S = ParserState;
  using A = TransitionAction;

  // The commonest bytes of a CSI, with the table's own effect (stay, param).
  if (state == S::csi_param && ((byte >= '0' && byte <= '9') || byte == ';')) {
    param(byte);
    return {};
  }

  const S from = state;
  const Transition transition = transitionTable[byte][static_cast<std::size_t>(from)];
  // Exit and entry actions run only when the next state differs from the current one.
  const bool leaves = transition.next != from;
  ParserActions out;
  // The three slots match the most one byte can produce: one exit, one transition action and one
  // entry.
  auto push = [&](const ParserAction& action) { out.items[out.count++] = action; };

  if (leaves) {
    switch (from) {
      case S::dcs_passthrough:
        push(plainAction(ParserActionTag::dcs_unhook));
        break;
      case S::sos_pm_apc_string: {
        ParserAction action = plainAction(ParserActionTag::apc_end);
        // 0x9C is string data here; only ESC begins a string terminator.
        action.ended_by_st = byte == kEsc;
        push(action);
        break;
      }
      case S::osc_string:
        // When osc.end gives no command, the OSC string closes with nothing dispatched.
        if (const OscCommand* command = osc.end(byte)) {
          ParserAction action = plainAction(ParserActionTag::osc_dispatch);
          action.osc = command;
          push(action);
        }
        break;
      default:
        break;
    }
  }

  switch (transition.action) {
    case A::none:
    case A::ignore:
      break;
    case A::print: {
      ParserAction action = plainAction(ParserActionTag::print);
      action.code_point = byte;
      push(action);
      break;
    }
    case A::execute:
      push(byteAction(ParserActionTag::execute, byte));
      break;
    case A::collect:
      collect(byte);
      break;
    case A::param:
      param(byte);
      break;
    case A::esc_dispatch: {
      ParserAction action = plainAction(ParserActionTag::esc_dispatch);
      action.esc = EscCommand{intermediateView(), static_cast<char>(byte)};
      push(action);
      break;
    }
    case A::csi_dispatch: {
      ParserAction action = plainAction(ParserActionTag::csi_dispatch);
      // A dropped CSI, from too many parameters or a colon outside 'm', pushes no action.
      if (csiCommand(byte, from, action.csi)) push(action);
      break;
    }
    case A::put:
      push(byteAction(ParserActionTag::dcs_put, byte));
      break;
    case A::osc_put:
      osc.put(byte);
      break;
    case A::apc_put:
      push(byteAction(ParserActionTag::apc_put, byte));
      break;
  }

  // Entering escape, CSI entry or DCS entry clears what was collected, so a sequence cut off by
  // ESC leaves no parameters behind. Entering passthrough hooks with the byte that caused the
  // entry as its final.
  if (leaves) {
    switch (transition.next) {
      case S::escape:
      case S::csi_entry:
      case S::dcs_entry:
        clear();
        break;
      case S::osc_string:
        osc.reset();
        break;
      case S::dcs_passthrough: {
        ParserAction action;
        if (dcsHook(byte, action)) push(action);
        break;
      }
      case S::sos_pm_apc_string:
        push(plainAction(ParserActionTag::apc_start));
        break;
      default:
        break;
    }
  }

  state = transition.next;
  return out;
}

}  // namespace vostra
