// A real Terminal driven through a real Stream whose host callbacks record
// every call, with the log lines captured exactly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/screen/terminal.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"
#include "tests/support/bytes.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/state_dump.h"

namespace vostra::testing {

struct HostSettings {
  bool callbacks = true;  // install every recording callback
  std::string answerback = "hi";
  std::string xtversion;
  std::vector<std::uint16_t> da1_features = {22, 52};
  std::optional<ColorScheme> color_scheme = ColorScheme::dark;
  std::optional<TerminalSize> size = TerminalSize{9, 18, 24, 80};
  bool clipboard_read = false;
  bool allow_decrqcra = true;
  bool allow_title_report = true;
  std::optional<std::string> terminal_name;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::uint64_t> scrollback;
};

// Made before the Terminal: the Stream keeps views into the settings.
struct HostSettingsHolder {
  HostSettings settings_;
};

class StreamHost : public HostSettingsHolder, public RecordingTerminal {
 public:
  explicit StreamHost(HostSettings settings = {})
      : HostSettingsHolder{std::move(settings)},
        RecordingTerminal(terminalOptions(settings_.cols, settings_.rows, settings_.scrollback), configFor(settings_),
                          settings_.callbacks) {
    live.stream = ready() ? &stream : nullptr;
  }
  ~StreamHost() { live.replayCapture.freeStorage(); }

  // One read of the session's live feed, with this host's own log.
  void read(std::string_view bytes) {
    routed([&] { feedSessionTerminal(live, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
  }
  std::string capture() const { return std::string(live.replayCapture.view()); }
  bool captureValid() const { return live.replayCapture.valid; }

  Screen& screen() { return *terminal.active; }
  Cursor& cursor() { return terminal.active->cursor; }

  const Cell* cellAt(std::uint16_t x, std::uint32_t y) const {
    auto pin = terminal.active->pages.pointToPin(Point{PointTag::active, x, y});
    return pin ? pin->cell() : nullptr;
  }
  const Style& styleAt(std::uint16_t x, std::uint32_t y) const {
    static const Style none;
    auto pin = terminal.active->pages.pointToPin(Point{PointTag::active, x, y});
    if (!pin || pin->cell()->style_id == 0) return none;
    return pin->node->page.getStyle(pin->cell()->style_id);
  }

  std::string row(std::uint32_t y) const {
    std::string out;
    for (std::uint16_t x = 0; x < terminal.cols; ++x) {
      const Cell* cell = cellAt(x, y);
      if (cell == nullptr || cell->wide == Wide::spacer_tail) continue;
      out += cell->hasText() ? utf8(cell->codepoint()) : " ";
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The active area, rows joined by "\n", trailing blank rows dropped.
  std::string text() const {
    std::string out;
    for (std::uint32_t y = 0; y < terminal.rows; ++y) {
      if (y != 0) out.push_back('\n');
      out += row(y);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Everything a differential test compares: the whole state of the
  // Terminal and the Stream, the replies, host calls and log lines.
  std::string snapshot() const {
    std::string out = text();
    out += "\n--state\n" + terminalState(terminal) + streamState(stream);
    for (const auto& w : writes) out += "\n--write " + escaped(w);
    for (const auto& e : events) out += "\n--event " + e;
    for (const auto& l : log) out += "\n--log " + l;
    return out;
  }

  // The session keeper's live feed over this host's stream; feedBy cuts
  // what it is given into reads of at most 4,096 bytes, as the keeper does.
  static constexpr std::size_t kReadMax = 4096;
  SessionLiveFeed live;

  // The host a callback was called on (the handler's host pointer is the
  // RecordingTerminal part, not the start of a StreamHost).
  static StreamHost& of(StreamHandler* handler) { return static_cast<StreamHost&>(RecordingTerminal::of(handler)); }

 private:
  // Replies, title and pwd changes are recorded by RecordingTerminal.
  static StreamConfig configFor(const HostSettings& settings) {
    resetWarnOnceKeysForTests();
    StreamConfig config;
    config.allow_decrqcra = settings.allow_decrqcra;
    config.allow_title_report = settings.allow_title_report;
    if (settings.terminal_name) config.terminal_name = *settings.terminal_name;
    if (settings.callbacks) installCallbacks(config.callbacks);
    if (settings.callbacks && settings.clipboard_read) config.callbacks.clipboard_read = &clipboardRead;
    return config;
  }

  static void installCallbacks(StreamCallbacks& cb) {
    cb.bell = [](StreamHandler* h) { of(h).events.emplace_back("bell"); };
    cb.desktop_notification = [](StreamHandler* h, std::string_view title, std::string_view body) {
      of(h).events.push_back("notify " + std::string(title) + "|" + std::string(body));
    };
    cb.color_scheme = [](StreamHandler* h) { return of(h).settings_.color_scheme; };
    cb.device_attributes = [](StreamHandler* h) {
      StreamHost& host = of(h);
      DeviceAttributes da;
      da.primary.conformance_level = 62;
      da.primary.features = host.settings_.da1_features.data();
      da.primary.features_len = host.settings_.da1_features.size();
      da.secondary = {1, 10, 0};
      da.tertiary.unit_id = 0xAB12;
      return da;
    };
    cb.enquiry = [](StreamHandler* h) { return std::string_view(of(h).settings_.answerback); };
    cb.size = [](StreamHandler* h) { return of(h).settings_.size; };
    cb.progress_report = [](StreamHandler* h, const ProgressReport* r) {
      of(h).events.push_back("progress " + std::to_string(r->state) +
                             (r->percent ? " " + std::to_string(*r->percent) : ""));
    };
    cb.program_status = [](StreamHandler* h, const ProgramStatusReport* r) {
      of(h).events.push_back("status " + std::to_string(static_cast<int>(r->state)) + " " + std::string(r->text));
    };
    cb.full_reset = [](StreamHandler* h) { of(h).events.emplace_back("full_reset"); };
    cb.xtversion = [](StreamHandler* h) { return std::string_view(of(h).settings_.xtversion); };
    cb.synchronized_output = [](StreamHandler* h, bool on) {
      of(h).events.push_back(on ? "sync 1" : "sync 0");
    };
  }

 public:
  // Called by the constructor through settings; mode 5522's answer needs it.
  static void clipboardRead(StreamHandler*, const ClipboardReadRequest*) {}
};

// The three roads bytes take into a Terminal: the bulk feed, the per-byte
// step and the session's live feed.
enum class FeedWay { bulk, bytewise, live };
inline constexpr FeedWay kFeedWays[] = {FeedWay::bulk, FeedWay::bytewise, FeedWay::live};

inline const char* feedWayName(FeedWay way) {
  switch (way) {
    case FeedWay::bulk: return "bulk";
    case FeedWay::bytewise: return "byte by byte";
    case FeedWay::live: return "live";
  }
  return "?";
}

inline void feedBy(StreamHost& host, FeedWay way, std::string_view bytes) {
  switch (way) {
    case FeedWay::bulk:
      host.feed(bytes);
      break;
    case FeedWay::bytewise:
      host.feedBytewise(bytes);
      break;
    case FeedWay::live:
      for (std::size_t at = 0; at < bytes.size(); at += StreamHost::kReadMax) {
        host.read(bytes.substr(at, StreamHost::kReadMax));
      }
      break;
  }
}

// Runs `input` whole through the bulk feed, then through the per-byte step
// and the live feed, and cut in two at every point through the bulk and the
// live feed; every run must leave the same snapshot as the first.
inline void expectSplitInvariant(std::string_view input, const HostSettings& settings = {}) {
  StreamHost whole(settings);
  whole.feed(input);
  const std::string expected = whole.snapshot();
  auto same = [&](const StreamHost& host, const std::string& how) {
    const std::string got = host.snapshot();
    if (got == expected) return true;
    ADD_FAILURE() << how << ", input " << escaped(input) << "\n got: " << got << "\nwant: " << expected;
    return false;
  };
  for (FeedWay way : {FeedWay::bytewise, FeedWay::live}) {
    StreamHost other(settings);
    feedBy(other, way, input);
    if (!same(other, feedWayName(way))) return;
  }
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    for (FeedWay way : {FeedWay::bulk, FeedWay::live}) {
      StreamHost split(settings);
      feedBy(split, way, input.substr(0, cut));
      feedBy(split, way, input.substr(cut));
      if (!same(split, std::string(feedWayName(way)) + " cut at " + std::to_string(cut))) return;
    }
  }
}

}  // namespace vostra::testing
