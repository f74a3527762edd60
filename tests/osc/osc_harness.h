// A real Terminal with recording host callbacks, fed OSC strings in one of
// four ways: through the real Stream (bulk or byte by byte), or through the
// real OscParser and oscDispatch with a small driver of our own (runs or byte
// by byte), which keeps the handling testable apart from the stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/osc/osc_handler.h"
#include "core/screen/terminal.h"
#include "core/stream/stream.h"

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

inline std::string escapedBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

struct HarnessSettings {
  bool callbacks = true;
  TerminalOptions options;
};

class OscHarness {
 public:
  explicit OscHarness(Feed feed, HarnessSettings settings = {}) : feed_(feed) {
    setLogSink([this](std::string_view line) {
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      log.emplace_back(line);
    });
    auto made = Terminal::init(settings.options);
    if (!made) {
      ADD_FAILURE() << "Terminal::init failed: " << errorText(made.error());
      return;
    }
    terminal = std::move(*made);
    StreamConfig config;
    config.host = this;
    if (settings.callbacks) {
      config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t length) {
        of(h).writes.emplace_back(reinterpret_cast<const char*>(bytes), length);
      };
      config.callbacks.title_changed = [](StreamHandler* h) { of(h).events.emplace_back("title"); };
      config.callbacks.pwd_changed = [](StreamHandler* h) { of(h).events.emplace_back("pwd"); };
      config.callbacks.semantic_prompt = [](StreamHandler* h, const SemanticPromptEvent* e) {
        of(h).events.push_back(describe(*e));
      };
    }
    stream.init(&terminal, config);
  }
  ~OscHarness() {
    stream.deinit();
    terminal.deinit();
    setLogSink(nullptr);
  }
  OscHarness(const OscHarness&) = delete;
  OscHarness& operator=(const OscHarness&) = delete;

  void feed(std::string_view bytes) {
    switch (feed_) {
      case Feed::stream_slices: stream.nextSlice(bytes); break;
      case Feed::stream_bytes:
        for (char c : bytes) stream.next(static_cast<std::uint8_t>(c));
        break;
      case Feed::osc_runs:
      case Feed::osc_bytes: drive(bytes); break;
    }
  }

  OscHost host() {
    StreamHandler& h = stream.handler;
    return OscHost{&terminal, &h, h.callbacks.write_pty, h.callbacks.title_changed, h.callbacks.pwd_changed,
                   h.callbacks.semantic_prompt, &h.error_flag};
  }

  bool hasLog(std::string_view line) const {
    for (const auto& l : log) {
      if (l == line) return true;
    }
    return false;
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

  Terminal terminal;
  Stream stream;
  std::vector<std::string> writes;
  std::vector<std::string> events;
  std::vector<std::string> log;

 private:
  static OscHarness& of(StreamHandler* h) { return *static_cast<OscHarness*>(h->host); }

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
