// The bulk feed against the per-byte step, APC routing, and the session's
// live feed with its replay capture.
#include <gtest/gtest.h>

#include <random>

#include "core/stream/live_feed.h"
#include "core/stream/parser_utf8.h"
#include "tests/stream/stream_fixture.h"

namespace vostra::testing {
namespace {

TEST(BulkFeed, CharacterSplitAtChunkBoundary) {
  std::string input(4095, 'a');
  input += "\xc3\xa9";  // bytes 4,096 and 4,097
  StreamHost host;
  host.feed(input);
  EXPECT_EQ(host.row(23), "aaaaaaaaaaaaaaa\xc3\xa9");
  EXPECT_EQ(host.cursor().x, 16);
  StreamHost bytewise;
  bytewise.feedBytewise(input);
  EXPECT_EQ(host.snapshot(), bytewise.snapshot());
}

TEST(BulkFeed, SplitInvariance) {
  const char* inputs[] = {
      "ab\x07" "cd",
      "\xc2\x85x\x85y\xe0\x80\xe1\x80" "A",
      "\x1b[30;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1d\x1b[99999d",
      "\x1b]0;title\x07z\x1b]2;t\x9cx\x1b\\",
      "\x1b_Ga=q;AAAA\x1b\\q\x1b_x\x9c" "r",
      "\x1b[1\x1b[2J\x1bP$qm\x1b\\\x1bX\x85s",
      "\x1b",
  };
  for (const char* input : inputs) expectSplitInvariant(input);
}

// Random streams of text, UTF-8 of every length, broken UTF-8, CSI, OSC,
// DCS, APC and C1 bytes, cut at random points: nextSlice and next give the
// same cells, cursor, modes and host calls.
std::string randomStream(std::mt19937& rng, std::size_t pieces) {
  static const char* const fragments[] = {
      "hello ", "\r\n", "\t", "\x08", "\x07", "\x05", "\x0e", "\x0f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "\xe4\xb8\x80", "e\xcc\x81", "\xe2\x82", "\xf0\x9f", "\x80", "\xff", "\xc2\x85", "\x1b[", "\x1b[1;31m",
      "\x1b[38:2::1:2:3m", "\x1b[m", "\x1b[5;10H", "\x1b[2J", "\x1b[K", "\x1b[3L", "\x1b[2M", "\x1b[4@", "\x1b[3P",
      "\x1b[?1049h", "\x1b[?1049l", "\x1b[?2026h", "\x1b[?2026l", "\x1b[?6h", "\x1b[?6l", "\x1b[?69h", "\x1b[2;30s",
      "\x1b[3;20r", "\x1b[r", "\x1b[S", "\x1b[T", "\x1bM", "\x1b" "D", "\x1b" "E", "\x1b" "7", "\x1b" "8", "\x1b#8",
      "\x1b(0", "\x1b(B", "\x1b]0;t\x07", "\x1b]2;x\x1b\\", "\x1b]8;;http://a\x1b\\", "\x1bP$qm\x1b\\",
      "\x1bP+q436f\x1b\\", "\x1b_Ga=T,f=24;AAAA\x1b\\", "\x1b_25a1;xyz\x1b\\", "\x1b_other\x9c", "\x9b" "1m",
      "\x90", "\x9d", "\x18", "\x1a", "\x1b[5n", "\x1b[6n", "\x1b[c", "\x1b[?25$p", "\x1b[18t", "x\x1b[20b",
      "\x1b[1:2H", "\x1b[>1u", "\x1b[<u", "\x1b[?u", "\x1b[1*y", "\x1b[*y", "\x1b[4 q", "\x1b[1\"q", "\x1b" "c",
      "\x1b[1$}", "\x1b[0$}", "\x1b[?1000h", "\x1b[?1006h", "\x1b[9999999;;;;5G", "\x1b[?5W", "\x1b[3g",
      // State that the screen's cells do not show.
      "\x1b]4;3;rgb:12/34/56\x07", "\x1b]104;3\x1b\\", "\x1b]10;#102030\x07", "\x1b]11;rgb:ff/00/00\x1b\\",
      "\x1b]110\x07", "\x1b]7;file://h/tmp\x07", "\x1b]133;A\x07", "\x1b]133;B\x07", "\x1b]133;C\x07",
      "\x1b]133;D;0\x07", "\x1b]8;id=a;http://x\x1b\\", "\x1b]8;;\x1b\\", "\x1b[=5;1u", "\x1b[>3u", "\x1b[<2u",
      "\x1b(0", "\x1b)0", "\x0e", "\x1bN", "\x1bn", "\x1bH", "\x1b[g", "\x1b[1\"q", "\x1bV", "\x1bW",
      "\x1b[?2027h", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[20l", "a\xe2\x80\x8d\xf0\x9f\x98\x80",
      "\x1b[?1047h", "\x1b[?47l", "\x1b[?1048h", "\x1b[?1048l", "\x1b[22;0t", "\x1b[23;0t",
      "\x1b_x\xe2\x82\xacy\x1b\\", "\x1bP$q\xc3\xa9\x1b\\", "\x1b]2;t\xc3\xa9\x07", "\x1b]1;i\x07",
  };
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (rng() % 8 == 0) {
      out.push_back(static_cast<char>(rng() & 0xFF));
    } else {
      out += fragments[rng() % std::size(fragments)];
    }
  }
  return out;
}

// Feeds `input` byte by byte, to the bulk feed and to the live feed in the
// same random reads of up to `max_read` bytes: the same snapshot, and a
// sound Terminal.
void expectFeedsAgree(std::mt19937& rng, std::string_view input, std::size_t max_read) {
  StreamHost bytewise;
  bytewise.feedBytewise(input);
  StreamHost sliced;
  StreamHost live;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + rng() % max_read);
    sliced.feed(input.substr(at, n));
    live.read(input.substr(at, n));
    at += n;
  }
  const std::string want = bytewise.snapshot();
  ASSERT_EQ(sliced.snapshot(), want) << "input " << escaped(input);
  ASSERT_EQ(live.snapshot(), want) << "live, input " << escaped(input);
  std::string problem;
  ASSERT_TRUE(sliced.terminal.verify(&problem)) << problem << " input " << escaped(input);
}

TEST(BulkFeed, RandomStreamsAgreeWithPerByteStep) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) expectFeedsAgree(rng, randomStream(rng, 40), 40);
}

// CSI parameter lists as the fast parameter loops meet them: numbers of one
// to twelve digits (leading zeros, past 65,535 and 8 digits), empty
// parameters, ':' and ';' past the 24-parameter limit, and what may follow:
// a final, an intermediate, a control, an ESC, or the end of the input.
// Colour SGRs of one to three digit numbers come whole or with a near miss
// (a four-digit or 256+ value, ':' for one ';', a byte dropped), and the
// random reads cut them anywhere.
std::string randomCsiSequences(std::mt19937& rng, std::size_t count) {
  static const char* const specials[] = {"65535", "65536", "99999999", "100000000", "0000000001", "6553"};
  static const char* const endings[] = {"m", "H", "J", "x", " q", "$p", "\n3m", "?h", "\x1b[4m", "", "\x7f" "5m"};
  static const char* const colours[] = {
      "38;2;255;0;7",  "48;2;9;99;100", "38;5;200",   "48;5;7",         "0;1;38;5;16;48;5;231", "007;38;2;1;2;3",
      "38;2;256;999;0", "38;2;1000;1;1", "38:2:1:2:3", "38;2;1:2;3",     "48;5;0255",            "38;2;1;;3",
      "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17", "38;2;1;2;3;48;2;4;5;6;58;2;7;8;9"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (rng() % 3 == 0) {
      std::string colour = colours[rng() % std::size(colours)];
      if (rng() % 4 == 0) colour.erase(rng() % colour.size(), 1);
      out += "\x1b[" + colour + (rng() % 4 == 0 ? endings[rng() % std::size(endings)] : "m") + "x";
      continue;
    }
    out += rng() % 6 == 0 ? "\x1b[?" : "\x1b[";
    const std::size_t items = rng() % (rng() % 4 == 0 ? 40 : 8);
    for (std::size_t k = 0; k < items; ++k) {
      switch (rng() % 7) {
        case 0:
          out += specials[rng() % std::size(specials)];
          break;
        case 1:
          out += ':';
          break;
        case 2:
        case 3:
          out += ';';
          break;
        default:
          for (std::size_t n = 1 + rng() % (rng() % 4 == 0 ? 12 : 3); n > 0; --n) out += char('0' + rng() % 10);
      }
    }
    out += endings[rng() % std::size(endings)];
    if (rng() % 2 == 0) out += "ab";
  }
  return out;
}

TEST(BulkFeed, CsiParametersAgreeWithPerByteStep) {
  std::mt19937 rng(2626);
  for (int round = 0; round < 200; ++round) expectFeedsAgree(rng, randomCsiSequences(rng, 12), 48);
}

TEST(BulkFeed, RandomBytesKeepTerminalValid) {
  std::mt19937 rng(777);
  HostSettings settings;
  settings.cols = 40;
  settings.rows = 12;
  settings.scrollback = 100000;
  StreamHost host(settings);
  for (int round = 0; round < 300; ++round) {
    std::string input(1 + rng() % 300, '\0');
    for (char& c : input) c = static_cast<char>(rng() % 4 == 0 ? 0x1B : rng() & 0xFF);
    host.feed(input);
    std::string problem;
    ASSERT_TRUE(host.terminal.verify(&problem)) << problem << " after " << escaped(input);
  }
}

// An SGR leaves its pen for the next printed cell to register. Against a
// terminal that registers every pen at once: the same cells (erasures take
// the pen's background before any text does), the same replies and a sound
// Terminal, with pens overridden, saved, switched between screens and split
// across reads.
TEST(LazyPen, SameAsRegisteringAtOnce) {
  const std::string pieces[] = {
      std::string(150, '\n'), "\x1b[1;31m", "\x1b[38;2;9;8;7;48;5;200m", "\x1b[44m", "\x1b[m", "\x1b[0;7m", "\x1b[22m", "\x1b[58:5:3m",
      "\x1b[38:2::1:2:3m", "ab", "\xe4\xb8\x80", "e\xcc\x81", "\x1b[K", "\x1b[2J", "\x1b[X", "\x1b[3@", "\x1b[2L",
      "\x1b[S", "\r\n", "\n\n\n", "\x1b[5;10H", "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b#8",
      "\x1bP$qm\x1b\\", "x\x1b[3b", "\x1b[2;5r", "\x1b[r", "\x1b[?7l", "\x1b[?7h", "\x1b[4h", "\x1b[4l",
  };
  std::mt19937 rng(2718);
  for (int round = 0; round < 40; ++round) {
    HostSettings settings;
    settings.cols = 20;
    settings.rows = 6;
    StreamHost lazy(settings);
    StreamHost eager(settings);
    std::string input;
    for (int piece = 0; piece < 60; ++piece) {
      const std::string& bytes = pieces[rng() % std::size(pieces)];
      input += bytes;
      lazy.feed(bytes);
      eager.feed(bytes);
      eager.screen().settleCursorStyle();
    }
    ASSERT_EQ(lazy.snapshot(), eager.snapshot()) << escaped(input);
    std::string problem;
    ASSERT_TRUE(lazy.terminal.verify(&problem)) << problem << " input " << escaped(input);
    ASSERT_TRUE(eager.terminal.verify(&problem)) << problem << " input " << escaped(input);
    StreamHost bytewise(settings);
    bytewise.feedBytewise(input);
    ASSERT_EQ(lazy.snapshot(), bytewise.snapshot()) << escaped(input);
  }
}

// Captures unrecognised APC strings (and OSC strings of unknown numbers)
// for the unhandled-sequence callback, which records them.
struct ApcHost : StreamHost {
  explicit ApcHost(std::uint64_t max_capture) {
    stream.handler.apc.max_capture_bytes = max_capture;
    stream.parser.osc.max_unknown_bytes = max_capture;
    stream.handler.unhandledSequence = [](StreamHandler* h, const UnhandledSequence* s) {
      auto& self = static_cast<ApcHost&>(StreamHost::of(h));
      std::string text(reinterpret_cast<const char*>(s->bytes), s->length);
      if (s->truncated) text += "|truncated";
      if (s->kind == UnhandledSequence::Kind::osc) {
        self.oscs.push_back(text + (s->terminator_is_bel ? "|bel" : "|st"));
      } else {
        EXPECT_FALSE(s->terminator_is_bel) << text;
        self.captures.push_back(text);
      }
    };
  }
  std::vector<std::string> captures;
  std::vector<std::string> oscs;
};

TEST(ApcRouting, IdentificationAndCaptures) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"\x1b_hello\x1b\\", {"hello"}},
      {"\x1b_25a1x\x1b\\", {"25a1x"}},
      {"\x1b_2\x1b\\", {}},
      {"\x1b_;\x1b\\", {";"}},
      {"\x1b_abcdef\x1b\\", {"abcd|truncated"}},
      {"\x1b_Gabc\x1b\\", {}},
      {"\x1b_25a1;glyph\x1b\\", {}},
      {"\x1b_hello\x18", {}},
      {"\x1bXsos\x1b\\\x1b^pm\x9c\x1b\\", {"sos", "pm\x9c"}},  // 0x9C is data, no terminator
      {"\x1b_a\nb\x1b\\", {"a\nb"}},
  };
  for (const auto& [input, want] : cases) {
    for (bool bytewise : {false, true}) {
      ApcHost host(std::string(input).find("abcdef") != std::string::npos ? 4 : 1024);
      if (bytewise) {
        host.feedBytewise(input);
      } else {
        host.feed(input);
      }
      EXPECT_EQ(host.captures, want) << escaped(input) << (bytewise ? " byte by byte" : " bulk");
      EXPECT_EQ(host.stream.handler.apc.state, ApcState::inactive);
    }
  }
  ApcHost off(0);
  off.feed("\x1b_hello\x1b\\\x1b_25a;x\x1b\\");
  EXPECT_TRUE(off.captures.empty());
  EXPECT_TRUE(off.log.empty());
}

TEST(ApcRouting, BytesFrom0x80AreStringData) {
  // A UTF-8 character inside an SOS, PM or APC string is data of the
  // string, whichever feed takes it: its continuation bytes end nothing and
  // run no C1 control, and 0x9C is no terminator.
  const std::string euro = "\xe2\x82\xac";
  const std::string check = "\xe2\x9c\x9c";  // U+271C, two 0x9C bytes
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b_x" + euro + "yz\x1b\\", "x" + euro + "yz"},
      {"\x1bX" + check + "\x85\x1b\\", check + "\x85"},
      {"\x1b^\xff\x9b" "1m\x1b\\", "\xff\x9b" "1m"},
  };
  for (const auto& [input, data] : cases) {
    for (FeedWay way : kFeedWays) {
      ApcHost host(1024);
      feedBy(host, way, input + "ok");
      EXPECT_EQ(host.text(), "ok") << escaped(input) << " " << feedWayName(way);
      EXPECT_EQ(host.captures, std::vector<std::string>{data}) << escaped(input) << " " << feedWayName(way);
      EXPECT_TRUE(host.log.empty()) << escaped(input) << " " << feedWayName(way);
      EXPECT_TRUE(host.cursor().style.isDefault()) << escaped(input) << " " << feedWayName(way);
    }
  }
}

TEST(UnhandledSequence, OscRecordCarriesItsTerminator) {
  ApcHost host(64);
  host.feed("\x1b]9999;abc\x07\x1b]9999;def\x1b\\\x1b_ghi\x1b\\");
  EXPECT_EQ(host.oscs, (std::vector<std::string>{"9999;abc|bel", "9999;def|st"}));
  EXPECT_EQ(host.captures, std::vector<std::string>{"ghi"});
}

TEST(ApcRouting, PayloadLimits) {
  // A support command whose options fill the glyph payload maximum.
  const std::string glyph_ok = "\x1b_25a1;s;" + std::string(kApcMaxGlyphBytesDefault - 2, 'x') + "\x1b\\";
  const std::string glyph_over = "\x1b_25a1;s;" + std::string(kApcMaxGlyphBytesDefault - 1, 'x') + "\x1b\\";
  for (bool bytewise : {false, true}) {
    StreamHost ok;
    bytewise ? ok.feedBytewise(glyph_ok) : ok.feed(glyph_ok);
    EXPECT_TRUE(ok.log.empty());
    StreamHost over;
    bytewise ? over.feedBytewise(glyph_over) : over.feed(glyph_over);
    EXPECT_EQ(over.log, std::vector<std::string>{"warning(terminal_apc): glyph protocol error: error.OutOfMemory"});
    EXPECT_EQ(over.stream.handler.apc.state, ApcState::inactive);
  }
  // SOS and PM strings are identified like APC strings; a disabled protocol
  // drops its strings without a word.
  for (const char* intro : {"\x1b_", "\x1bX", "\x1b^"}) {
    for (bool bytewise : {false, true}) {
      StreamHost kitty;
      kitty.stream.handler.apc.max_kitty_bytes = 16;
      const std::string input = intro + std::string("Ga=t;") + std::string(17, 'A') + "\x1b\\";
      bytewise ? kitty.feedBytewise(input) : kitty.feed(input);
      EXPECT_EQ(kitty.log,
                std::vector<std::string>{"warning(terminal_apc): kitty graphics protocol error: error.OutOfMemory"})
          << escaped(input);
    }
  }
  StreamHost disabled;
  disabled.stream.handler.apc.kitty_enabled = false;
  disabled.stream.handler.apc.max_kitty_bytes = 16;
  disabled.feed("\x1b_Ga=t;" + std::string(17, 'A') + "\x1b\\");
  EXPECT_TRUE(disabled.log.empty());
}

TEST(ApcRouting, PutSliceStopsAtStopBytes) {
  StreamHost host;
  ApcHandler& apc = host.stream.handler.apc;
  apc.max_capture_bytes = 64;
  apc.start();
  const std::uint8_t esc_first[] = {0x1B, 'a'};
  EXPECT_EQ(apc.putSlice(host.stream.handler, esc_first, 2), 0u);
  EXPECT_EQ(apc.state, ApcState::identify);
  const std::uint8_t three[] = {'x', 'y', 'z', 0x1B, 'q'};
  EXPECT_EQ(apc.putSlice(host.stream.handler, three, 5), 3u);
  EXPECT_EQ(apc.state, ApcState::captured);
  EXPECT_EQ(apc.captured.list.bytes.len, 3u);
  // String data of 0x80 and above goes with the run; CAN ends it.
  const std::uint8_t high[] = {0x85, 0xE2, 0x82, 0xAC, 0x9C, 0x18, 'q'};
  EXPECT_EQ(apc.putSlice(host.stream.handler, high, 7), 5u);
  EXPECT_EQ(apc.captured.list.bytes.len, 8u);
  apc.reset();
  apc.clear();
}

TEST(LiveFeed, CaptureFollowsTheSequenceInProgress) {
  struct Step {
    std::string read;
    std::string capture;
    bool valid = true;
  };
  const std::vector<std::vector<Step>> scripts = {
      {{"hello", ""}},
      {{"\x1b[3", "\x1b[3"}, {"1", "\x1b[31"}, {"m", ""}},
      {{"ab\xe2\x82", "\xe2\x82"}, {"\xac", ""}},
      {{"\x1b[1", "\x1b[1"}, {"\n", "\x1b[1"}, {"2", "\x1b[12"}, {"J", ""}},
      {{"\x1b[1\x1b[2", "\x1b[2"}},
      {{"\xe1\x80" "A", ""}, {"\xe1\x80\xe2", "\xe2"}},
      {{"\x1bP+q\r\n", "\x1bP+q\r\n"}, {"\x1b\\", ""}},
      {{"\x9b", ""}},
      {{"\x1b]0;t\x07", ""}},
  };
  for (const auto& script : scripts) {
    StreamHost host;
    std::string fed;
    for (const Step& step : script) {
      host.read(step.read);
      fed += step.read;
      EXPECT_EQ(host.capture(), step.capture) << "after " << escaped(fed);
      EXPECT_EQ(host.captureValid(), step.valid) << "after " << escaped(fed);
    }
  }
  StreamHost euro;
  euro.read("a\xe2\x82");
  euro.read("\xac");
  EXPECT_EQ(euro.text(), "a\xe2\x82\xac");
}

TEST(LiveFeed, LongStringLosesAndRegainsTheCapture) {
  StreamHost host;
  host.read("\x1b]0;");
  const std::string payload(20000 - 2, 'p');
  std::size_t fed = 0;
  bool lost_at_limit = false;
  while (fed < payload.size()) {
    const std::size_t n = std::min<std::size_t>(4096, payload.size() - fed);
    host.read(std::string_view(payload).substr(fed, n));
    fed += n;
    if (!host.captureValid() && host.live.replayCapture.capacity == 0) lost_at_limit = true;
  }
  EXPECT_TRUE(lost_at_limit);
  EXPECT_FALSE(host.captureValid());
  host.read("\x1b");
  EXPECT_TRUE(host.captureValid());
  EXPECT_EQ(host.capture(), "\x1b");
  host.read("\\");
  EXPECT_TRUE(host.captureValid());
  EXPECT_EQ(host.capture(), "");
  EXPECT_LE(host.live.replayCapture.capacity, kReplayCaptureKeep);
}

TEST(LiveFeed, ExactLimit) {
  StreamHost host;
  // ESC, "]" and 16,382 payload bytes fill the capture; the next byte loses it.
  host.read("\x1b]0;" + std::string(kReplayCaptureMax - 4, 'p'));
  EXPECT_TRUE(host.captureValid());
  EXPECT_EQ(host.capture().size(), kReplayCaptureMax);
  host.read("p");
  EXPECT_FALSE(host.captureValid());
  EXPECT_EQ(host.live.replayCapture.capacity, 0u);
}

TEST(LiveFeed, SameScreenAsBulkFeed) {
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    const std::string input = randomStream(rng, 50);
    StreamHost live;
    std::size_t at = 0;
    while (at < input.size()) {
      const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + rng() % 64);
      live.read(std::string_view(input).substr(at, n));
      at += n;
    }
    StreamHost bulk;
    bulk.feed(input);
    ASSERT_EQ(live.snapshot(), bulk.snapshot()) << escaped(input);
    EXPECT_EQ(live.capture().empty(), !live.stream.inSequence()) << escaped(input);
  }
}

// The capture rule written out plainly over a stream of its own that takes
// one byte at a time: what the live feed must hold after every read, however
// the reads are cut and whatever it hands to the bulk feed.
struct CaptureModel {
  StreamHost host;
  std::string bytes;
  bool valid = true;

  void restart() {
    bytes.clear();
    valid = true;
  }

  void step(std::uint8_t b) {
    Stream& stream = host.stream;
    const bool was_idle = !stream.inSequence();
    const ParserState prior = stream.parser.state;
    const bool rejected =
        stream.utf8_state != kUtf8Accept &&
        utf8_detail::kTransitions[stream.utf8_state + utf8_detail::kClasses[b]] == kUtf8Reject;
    stream.next(b);
    const bool now_in = stream.inSequence();
    const bool kept = b >= 0x20 || b == 0x1B;
    if (was_idle) {
      if (now_in) {
        restart();
        if (kept) bytes.push_back(static_cast<char>(b));
      }
      return;
    }
    if (now_in && (rejected || b == 0x1B)) restart();
    const bool string_data = prior == ParserState::dcs_passthrough || prior == ParserState::sos_pm_apc_string;
    if (valid && (kept || string_data)) {
      if (bytes.size() >= kReplayCaptureMax) {
        bytes.clear();
        valid = false;
      } else {
        bytes.push_back(static_cast<char>(b));
      }
    }
    if (!now_in) restart();
  }

  void read(std::string_view input) {
    host.routed([&] {
      for (char c : input) step(static_cast<std::uint8_t>(c));
    });
  }
};

// Feeds `reads` to the live feed and to the model, comparing after each.
void expectCaptureFollowsModel(const std::vector<std::string_view>& reads) {
  StreamHost live;
  CaptureModel model;
  std::string fed;
  for (std::string_view read : reads) {
    live.read(read);
    model.read(read);
    fed += read;
    const ReplayCapture& capture = live.live.replayCapture;
    ASSERT_EQ(capture.valid, model.valid) << "after " << fed.size() << " bytes of " << escaped(fed);
    ASSERT_EQ(live.capture(), model.bytes) << "after " << fed.size() << " bytes of " << escaped(fed);
    if (!capture.valid) {
      ASSERT_EQ(capture.capacity, 0u) << "after " << fed.size() << " bytes";
    }
    if (!live.stream.inSequence()) {
      ASSERT_LE(capture.capacity, kReplayCaptureKeep) << "after " << fed.size();
    }
  }
  ASSERT_EQ(live.snapshot(), model.host.snapshot()) << escaped(fed);
}

TEST(LiveFeed, CaptureFollowsTheRuleAfterEveryRead) {
  // Parameters and string data that reach the limit inside one read, one
  // byte before or after it, or in the read after.
  for (const char* intro : {"\x1b[", "\x1b]0;", "\x1b_x", "\x1bPq", "\x1bX"}) {
    const std::string sequence = intro + std::string(kReplayCaptureMax + 10, '1') + "\x1b\\ok";
    for (std::size_t end = kReplayCaptureMax - 2; end <= kReplayCaptureMax + 2; ++end) {
      for (std::size_t start : {std::size_t{1}, std::size_t{4}, end - 1}) {
        const std::string_view all = sequence;
        expectCaptureFollowsModel({all.substr(0, start), all.substr(start, end - start), all.substr(end)});
      }
    }
  }
  // Text, unfinished characters, sequences cut anywhere, and strings and
  // parameter lists long enough to lose the capture, in reads of any size.
  std::mt19937 rng(4242);
  const std::string pieces[] = {
      "\x1b]0;" + std::string(9000, 'o'),
      "\x1b_25a1;" + std::string(3000, 'a') + "\r\n\x05" + std::string(2000, 'b'),
      "\x1b_x\xe2\x82\xac" + std::string(17000, 'p') + "\xe2\x9c\x9c\x1b\\",
      "\x1bP+q\r\n" + std::string(17000, '6') + "\x1b\\",
      "\x1b[" + std::string(20000, '1') + "m",
      "\xf0\x9f\x98",
      "caf\xc3\xa9 \xe4\xb8\x80\xe4\xb8",
      "\xe1\x80\xe2\x82",
      std::string(5000, 't'),
      // Coloured output: a sequence before every character.
      [] {
        std::string cells;
        for (int i = 0; i < 300; ++i) {
          cells += "\x1b[38;2;" + std::to_string(i) + ";2;3m\x1b[0;1;48;5;" + std::to_string(i % 256) + "m";
          cells += char('a' + i % 26);
        }
        return cells;
      }(),
  };
  for (int round = 0; round < 30; ++round) {
    std::string input;
    for (int piece = 0; piece < 6; ++piece) {
      input += randomStream(rng, 8);
      if (rng() % 4 != 0) input += pieces[rng() % std::size(pieces)];
    }
    std::vector<std::string_view> reads;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + rng() % (rng() % 2 == 0 ? 16 : 4096));
      reads.push_back(std::string_view(input).substr(at, n));
      at += n;
    }
    expectCaptureFollowsModel(reads);
  }
}

TEST(LiveFeed, NoStreamNoChange) {
  SessionLiveFeed feed;
  feed.replayCapture.valid = false;
  const std::uint8_t bytes[] = {0x1B, '['};
  feedSessionTerminal(feed, bytes, 2);
  EXPECT_FALSE(feed.replayCapture.valid);
  EXPECT_EQ(feed.replayCapture.length, 0u);
}

TEST(StreamLifecycle, DeinitFreesOpenRequests) {
  // Under ASan a leak of the XTGETTCAP buffer, an APC payload or an OSC
  // capture fails the run.
  StreamHost host;
  host.feed("\x1bP+q436f");
  EXPECT_EQ(host.stream.handler.dcs.state, DcsState::xtgettcap);
  StreamHost apc;
  apc.feed("\x1b_Ga=t;AAAA");
  StreamHost osc;
  osc.feed("\x1b]2;" + std::string(5000, 't'));
}

}  // namespace
}  // namespace vostra::testing
