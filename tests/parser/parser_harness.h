// Drives the Stream's own per-byte step (UTF-8 in ground, the parser
// elsewhere) with a recorder in place of the handler: every action becomes a
// short text, so that tests compare bytes in against one line of actions out.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/allocator.h"
#include "core/base/log.h"
#include "core/stream/parser.h"
#include "core/stream/stream_step.h"
#include "tests/support/fed_terminal.h"

namespace vostra::testing {

// Two lowercase hex digits with a leading zero, giving tokens such as "exec:07" for BEL.
inline std::string hexByte(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// Bit i of sep marks a colon after parameter i; a set bit on the last parameter still emits a
// trailing colon. Example: params {4,3} with bit 0 set gives "[4:3]", and with sep 0 gives
// "[4;3]".
inline std::string formatParams(std::span<const std::uint16_t> params, std::uint32_t sep) {
  std::string out = "[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += std::to_string(params[i]);
    bool colon = (sep >> i) & 1;
    if (i + 1 < params.size()) out += colon ? ":" : ";";
    else if (colon) out += ":";
  }
  return out + "]";
}

// Stands in for the handler of streamStep: each dispatched action becomes a text token, and
// trace() joins them so a whole feed compares as one string.
class ParserHarness {
 public:
  // allocator_ is set before configure because the OSC parser is handed its address; for the same
  // reason the harness cannot be copied.
  explicit ParserHarness(std::uint64_t max_bytes = 8388608, std::uint64_t max_unknown_bytes = 0) {
    allocator_ = cAllocator();
    parser.osc.configure(&allocator_, max_bytes, max_unknown_bytes);
  }
  // Releases whatever the OSC parser still holds from an unfinished string.
  ~ParserHarness() { parser.osc.reset(); }
  ParserHarness(const ParserHarness&) = delete;
  ParserHarness& operator=(const ParserHarness&) = delete;

  // Every byte through the per-byte step.
  void feed(std::string_view bytes) {
    for (char c : bytes) next(static_cast<std::uint8_t>(c));
  }

  // Like a bulk feed: runs of OSC text go through OscParser::putSlice.
  void feedBulk(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      // Inside an OSC string, putSlice takes as long a run of text as it accepts. If it takes
      // nothing, the byte goes through next() so a terminator or control is handled. After a
      // nonzero run the loop starts again so the state is checked anew.
      if (parser.state == ParserState::osc_string) {
        auto rest = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + i,
                                                  bytes.size() - i);
        std::size_t taken = parser.osc.putSlice(rest);
        i += taken;
        if (i >= bytes.size()) break;
        if (taken != 0) continue;
      }
      next(static_cast<std::uint8_t>(bytes[i++]));
    }
  }

  // The UTF-8 accumulator and state live in the harness, so a code point split between two feed
  // calls still decodes as one.
  void next(std::uint8_t byte) { streamStep(parser, utf8_accumulator_, utf8_state_, byte, *this); }

  // Tokens are joined by single spaces; with no actions the trace is empty, which is what the
  // cases expecting "" compare against.
  std::string trace() const {
    std::string out;
    for (const std::string& token : tokens_) {
      if (!out.empty()) out += ' ';
      out += token;
    }
    return out;
  }

  Parser parser;
  // Set when an action broke a limit the parser promises to keep.
  std::vector<std::string> violations;

  // The receiver of streamStep.
  void actions(const ParserActions& found) {
    for (const ParserAction& action : found) record(action);
    checkInvariants();
  }
  void execute(std::uint8_t control) { add("exec:" + hexByte(control)); }
  // Nothing is recorded, so "a\xc2\x9bb" traces as "print:ab".
  void decodedC1(std::uint32_t) {}  // Ground drops them.
  // Code points below 0x80 are written raw and join the current print token. Others become
  // <U+XXXX> with at least four hex digits, e.g. 0x20AC gives "<U+20AC>".
  void print(std::uint32_t code_point) {
    if (code_point < 0x80) {
      append("print:", std::string(1, static_cast<char>(code_point)));
      return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "<U+%04X>", code_point);
    append("print:", text);
  }

 private:
  // Each dispatch first records any length above kMaxParams or kMaxIntermediates in violations,
  // then its token. CSI tokens put intermediates before the bracketed params and the final byte,
  // e.g. "csi:?$[1;2]p". DCS params always show semicolons because sep 0 is passed.
  void record(const ParserAction& action) {
    switch (action.tag) {
      case ParserActionTag::print:
        print(action.code_point);
        break;
      case ParserActionTag::execute:
        execute(action.byte);
        break;
      case ParserActionTag::csi_dispatch:
        if (action.csi.params.size() > kMaxParams) violations.push_back("csi params");
        if (action.csi.intermediates.size() > kMaxIntermediates) violations.push_back("csi intermediates");
        add("csi:" + std::string(action.csi.intermediates) + formatParams(action.csi.params, action.csi.params_sep) +
            action.csi.final);
        break;
      case ParserActionTag::esc_dispatch:
        if (action.esc.intermediates.size() > kMaxIntermediates) violations.push_back("esc intermediates");
        add("esc:" + std::string(action.esc.intermediates) + action.esc.final);
        break;
      case ParserActionTag::osc_dispatch: {
        std::string token = "osc:" + std::string(oscCommandTagName(action.osc->tag));
        if (action.osc->tag == OscCommandTag::change_window_title) {
          token += "(" + std::string(action.osc->change_window_title.title) + ")";
        }
        add(token);
        break;
      }
      case ParserActionTag::dcs_hook:
        if (action.dcs.params.size() > kMaxParams) violations.push_back("dcs params");
        add("hook:" + std::string(action.dcs.intermediates) + formatParams(action.dcs.params, 0) + action.dcs.final);
        break;
      case ParserActionTag::dcs_put:
        append("put:", std::string(1, static_cast<char>(action.byte)));
        break;
      case ParserActionTag::dcs_unhook:
        add("unhook");
        break;
      case ParserActionTag::apc_start:
        add("apc_start");
        break;
      case ParserActionTag::apc_put:
        append("apc:", std::string(1, static_cast<char>(action.byte)));
        break;
      case ParserActionTag::apc_end:
        add(action.ended_by_st ? "apc_end:st" : "apc_end:cut");
        break;
    }
  }

  // Reads the parser's own counters and OSC capture after every step. The capture checks apply
  // only while a capture is present, against both its limit and its capacity.
  void checkInvariants() {
    if (parser.params_len > kMaxParams) violations.push_back("params_len");
    if (parser.intermediates_len > kMaxIntermediates) violations.push_back("intermediates_len");
    const OscParser& osc = parser.osc;
    if (osc.capture_present && osc.capture_used > osc.capture_limit) violations.push_back("osc capture limit");
    if (osc.capture_present && osc.capture_used > osc.capture_capacity) violations.push_back("osc capacity");
  }

  // Clearing last_prefix_ makes the next append start a fresh token, so "ab\x07c" traces as
  // "print:ab exec:07 print:c".
  void add(std::string token) {
    tokens_.push_back(std::move(token));
    last_prefix_.clear();
  }

  // Consecutive prints and string bytes collect into one token.
  void append(const std::string& prefix, const std::string& text) {
    // Only a token made by append with the same prefix is extended; any add in between breaks the
    // run.
    if (!tokens_.empty() && last_prefix_ == prefix) {
      tokens_.back() += text;
      return;
    }
    tokens_.push_back(prefix + text);
    last_prefix_ = prefix;
  }

  Allocator allocator_;
  std::uint32_t utf8_accumulator_ = 0;
  std::uint8_t utf8_state_ = kUtf8Accept;
  std::vector<std::string> tokens_;
  std::string last_prefix_;
};

}  // namespace vostra::testing
