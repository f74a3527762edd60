// A real Terminal with recording host callbacks, fed OSC strings in one of
// four ways: through the real Stream (bulk or byte by byte), or through the
// real OscParser and oscDispatch with a small driver of our own (runs or byte
// by byte), which keeps the handling testable apart from the stream.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/osc/osc_handler.h"
#include "core/screen/terminal.h"
#include "core/stream/stream.h"
#include "tests/support/bytes.h"
#include "tests/support/fed_terminal.h"

namespace vostra::testing {

enum class Feed { osc_runs, osc_bytes, stream_slices, stream_bytes };

inline const char* feedName(Feed feed) {
  switch (feed) {
    case Feed::osc_runs: return "osc_runs";
    case Feed::osc_bytes: return "osc_bytes";
    case Feed::stream_slices: return "stream_slices";
    case Feed::stream_bytes: return "stream_bytes";
  }
  return "?";
}

struct HarnessSettings {
  bool callbacks = true;
  TerminalOptions options;
};

class OscHarness : public RecordingTerminal {
 public:
  explicit OscHarness(Feed feed, HarnessSettings settings = {})
      : RecordingTerminal(settings.options, configFor(settings), settings.callbacks), feed_(feed) {}

  void feed(std::string_view bytes) {
    switch (feed_) {
      case Feed::stream_slices: FedTerminal::feed(bytes); break;
      case Feed::stream_bytes: feedBytewise(bytes); break;
      case Feed::osc_runs:
      case Feed::osc_bytes: drive(bytes); break;
    }
  }

  OscHost host() {
    StreamHandler& h = stream.handler;
    return OscHost{&terminal, &h, h.callbacks.write_pty, h.callbacks.title_changed, h.callbacks.pwd_changed,
                   h.callbacks.semantic_prompt, &h.error_flag};
  }

  static std::string describe(const SemanticPromptEvent& e) {
    switch (e.kind) {
      case SemanticPromptEvent::Kind::prompt_start: return "prompt_start k" + std::to_string(e.prompt_kind);
      case SemanticPromptEvent::Kind::input_start: return "input_start";
      case SemanticPromptEvent::Kind::output_start: return "output_start [" + std::string(e.command_line) + "]";
      case SemanticPromptEvent::Kind::command_end:
        return "command_end " + (e.exit_code ? std::to_string(*e.exit_code) : std::string("none")) + " err=" +
               std::string(e.err);
    }
    return "?";
  }

 private:
  // Replies, title and pwd changes are recorded by RecordingTerminal.
  static StreamConfig configFor(const HarnessSettings& settings) {
    StreamConfig config;
    if (settings.callbacks) {
      config.callbacks.semantic_prompt = [](StreamHandler* h, const SemanticPromptEvent* e) {
        of(h).events.push_back(describe(*e));
      };
    }
    return config;
  }

  // Just enough of a terminal stream for these tests: printable ASCII, CR,
  // LF and OSC strings ended by BEL, ESC \, CAN or SUB.
  void drive(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    OscParser& osc = stream.parser.osc;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::uint8_t byte = bytes[i];
      switch (state_) {
        case State::ground:
          if (byte == 0x1B) {
            state_ = State::escape;
          } else if (byte == '\r') {
            terminal.carriageReturn();
          } else if (byte == '\n') {
            (void)terminal.index();
          } else if (byte >= 0x20 && byte < 0x7F) {
            (void)terminal.print(byte);
          }
          break;
        case State::escape:
          if (byte == ']') {
            osc.reset();
            state_ = State::osc;
          } else {
            state_ = State::ground;
          }
          break;
        case State::osc:
          if (byte == 0x07 || byte == 0x18 || byte == 0x1A || byte == 0x1B) {
            const OscCommand* command = osc.end(byte);
            if (command != nullptr) oscDispatch(host(), *command);
            state_ = byte == 0x1B ? State::escape : State::ground;
          } else if (byte >= 0x20) {
            if (feed_ == Feed::osc_bytes) {
              osc.put(byte);
            } else {
              const std::size_t taken = osc.putSlice(std::span<const std::uint8_t>(bytes + i, text.size() - i));
              i += taken - 1;
            }
          }
          break;
      }
    }
  }

  enum class State { ground, escape, osc };
  Feed feed_;
  State state_ = State::ground;
};

inline std::string feedTestName(const ::testing::TestParamInfo<Feed>& param) { return feedName(param.param); }

inline constexpr Feed kAllFeeds[] = {Feed::osc_runs, Feed::osc_bytes, Feed::stream_slices, Feed::stream_bytes};

}  // namespace vostra::testing
