// A real Terminal with recording host callbacks, fed OSC strings in one of
// four ways: through the real Stream (bulk or byte by byte), or through the
// real OscParser and oscDispatch with a small driver of our own (runs or byte
// by byte), which keeps the handling testable apart from the stream.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// osc_runs and osc_bytes go through drive below; stream_slices and stream_bytes go through the
// real stream.
enum class Feed { osc_runs, osc_bytes, stream_slices, stream_bytes };

// Gives the label used in test names and in failure messages.
inline const char* feedName(Feed feed) {
  switch (feed) {
    case Feed::osc_runs: return "osc_runs";
    case Feed::osc_bytes: return "osc_bytes";
    case Feed::stream_slices: return "stream_slices";
    case Feed::stream_bytes: return "stream_bytes";
  }
  // Reached only for a value outside the four listed.
  return "?";
}

struct HarnessSettings {
  bool callbacks = true;  // write_pty and every recording callback
  // Each of these callbacks, when `callbacks` is set.
  bool clipboard_read = true;
  bool clipboard_write = true;
  bool program_status = true;
  // Passed to the stream config whether or not callbacks are on.
  std::uint64_t clipboard_write_limit = kClipboardWriteLimitDefault;
  // Handed to the Terminal, which is how a test sets configured colour defaults.
  TerminalOptions options;
};

// How the recording host answers a clipboard request: it records the
// request in `events`, then calls its answer (none: it stays silent).
using ReadAnswer = std::function<void(const ClipboardReadRequest&)>;
using WriteAnswer = std::function<void(const ClipboardWriteRequest&)>;

// Captures the result by value and answers through the request's own reply function and context.
inline ReadAnswer answerRead(ClipboardReadResult result) {
  return [result](const ClipboardReadRequest& r) { r.reply(r.reply_context, result); };
}
inline WriteAnswer answerWrite(ClipboardWriteResult result) {
  return [result](const ClipboardWriteRequest& r) { r.reply(r.reply_context, result); };
}

// Records events and client callbacks on top of RecordingTerminal and routes input through the
// chosen feed.
class OscHarness : public RecordingTerminal {
 public:
  // The stream config is built from settings before the base is constructed, so the callbacks
  // exist from the first byte on.
  explicit OscHarness(Feed feed, HarnessSettings settings = {})
      : RecordingTerminal(settings.options, configFor(settings), settings.callbacks), feed_(feed) {}

  // state_ persists between calls, so an OSC split across two feed calls continues where it
  // stopped.
  void feed(std::string_view bytes) {
    switch (feed_) {
      case Feed::stream_slices: FedTerminal::feed(bytes); break;
      case Feed::stream_bytes: feedBytewise(bytes); break;
      case Feed::osc_runs:
      case Feed::osc_bytes: drive(bytes); break;
    }
  }

  // The host that oscDispatch acts on, taken from the stream's handler so both paths change the
  // same Terminal.
  OscHost host() { return stream.handler.oscHost(); }

  // The downcast relies on each handler given to the callbacks belonging to an OscHarness.
  static OscHarness& of(StreamHandler* handler) { return static_cast<OscHarness&>(RecordingTerminal::of(handler)); }

  // Left empty, a read request is only recorded and never answered.
  ReadAnswer read_answer;
  WriteAnswer write_answer;

  // Turns a prompt event into the text tests compare against, such as "command_end none err=" when
  // no exit code was given.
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
    config.clipboard_write_limit = settings.clipboard_write_limit;
    // With callbacks off, only the clipboard limit is set.
    if (!settings.callbacks) return config;
    StreamCallbacks& cb = config.callbacks;
    // Capture-free lambdas find their harness through the handler they are given.
    cb.semantic_prompt = [](StreamHandler* h, const SemanticPromptEvent* e) { of(h).events.push_back(describe(*e)); };
    cb.desktop_notification = [](StreamHandler* h, std::string_view title, std::string_view body) {
      of(h).events.push_back("notify " + std::string(title) + "|" + std::string(body));
    };
    cb.progress_report = [](StreamHandler* h, const ProgressReport* r) {
      of(h).events.push_back("progress " + std::to_string(r->state) +
                             (r->percent ? " " + std::to_string(*r->percent) : std::string()));
    };
    cb.drag_and_drop = [](StreamHandler* h, DragAndDropEvent e) {
      of(h).events.push_back("dnd " + std::to_string(static_cast<int>(e)));
    };
    // Left unset when turned off, so a test sees how the stream behaves when this callback is
    // absent.
    if (settings.program_status) {
      cb.program_status = [](StreamHandler* h, const ProgramStatusReport* r) {
        of(h).events.push_back("status " + std::to_string(static_cast<int>(r->state)) + " " + std::string(r->text));
      };
    }
    if (settings.clipboard_read) {
      cb.clipboard_read = [](StreamHandler* h, const ClipboardReadRequest* r) {
        OscHarness& self = of(h);
        self.events.push_back(describe(*r));
        if (self.read_answer) self.read_answer(*r);
      };
    }
    if (settings.clipboard_write) {
      cb.clipboard_write = [](StreamHandler* h, const ClipboardWriteRequest* r) {
        OscHarness& self = of(h);
        self.events.push_back(describe(*r));
        if (self.write_answer) self.write_answer(*r);
      };
    }
    return config;
  }

  static std::string describeFlags(ClipboardKind kind, bool granted, bool has_password) {
    return " kind=" + std::to_string(static_cast<int>(kind)) + (granted ? " granted" : "") +
           (has_password ? " password" : "");
  }
  static std::string describe(const ClipboardReadRequest& r) {
    std::string out = "read [";
    // Joins the mime types with single spaces and adds no separator before the first.
    for (std::size_t i = 0; i < r.mime_types.size(); ++i) out += (i != 0 ? " " : "") + std::string(r.mime_types[i]);
    out += "]";
    if (!r.name.empty()) out += " name=" + std::string(r.name);
    if (r.list_available) out += " list";
    return out + describeFlags(r.kind, r.granted, r.has_password);
  }
  static std::string describe(const ClipboardWriteRequest& r) {
    std::string out = "write [";
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      out += (i != 0 ? " " : "") + std::string(r.items[i].mime) + "=" + std::string(r.items[i].data);
    }
    out += "]";
    if (!r.name.empty()) out += " name=" + std::string(r.name);
    return out + describeFlags(r.kind, r.granted, r.has_password);
  }

  // Just enough of a terminal stream for these tests: printable ASCII, CR,
  // LF and OSC strings ended by BEL, ESC \, CAN or SUB.
  void drive(std::string_view text) {
    // Bytes are read as unsigned so the range checks below treat high bytes as 0x80 or more.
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
          // Each new OSC clears the parser so nothing from an earlier, unfinished string carries
          // over.
          if (byte == ']') {
            osc.reset();
            state_ = State::osc;
          } else {
            // Any other escape sequence is dropped after its first byte.
            state_ = State::ground;
          }
          break;
        case State::osc:
          // BEL, CAN, SUB and ESC each end the string, and the parser is told which one it was.
          if (byte == 0x07 || byte == 0x18 || byte == 0x1A || byte == 0x1B) {
            // A null command means there is nothing to dispatch.
            const OscCommand* command = osc.end(byte);
            if (command != nullptr) vostra::oscDispatch(host(), *command);
            state_ = byte == 0x1B ? State::escape : State::ground;
          } else if (byte >= 0x20) {
            if (feed_ == Feed::osc_bytes) {
              osc.put(byte);
            } else {
              // putSlice may consume a whole run. taken counts from the current byte, so
              // subtracting one lets the loop's increment land on the first byte not taken.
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

// Names each parameterised run after its feed.
inline std::string feedTestName(const ::testing::TestParamInfo<Feed>& param) { return feedName(param.param); }

// The order in which parameterised suites run the feeds.
inline constexpr Feed kAllFeeds[] = {Feed::osc_runs, Feed::osc_bytes, Feed::stream_slices, Feed::stream_bytes};

}  // namespace vostra::testing
