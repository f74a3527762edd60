// OSC commands applied to a real Terminal: titles, working directory,
// hyperlinks, mouse shape, semantic prompts and colours, with the replies
// the host receives. Every case runs under each way of feeding bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base/reply_buffer.h"
#include "core/osc/mouse_shape.h"
#include "core/screen/screen_formatter.h"
#include "tests/osc/osc_harness.h"

namespace vostra {
namespace {

using testing::escaped;
using testing::Feed;
using testing::feedName;
using testing::HarnessSettings;
using testing::kAllFeeds;
using testing::OscHarness;

// Concatenates count copies of text, so repeat("3;", 2) gives "3;3;" and a count of 0 gives an
// empty string.
std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Reads the prompt mark of row y in the active area, looking at column 0 because the mark belongs
// to the row rather than a cell.
RowSemanticPrompt promptMark(const Terminal& t, std::uint32_t y) {
  auto pin = t.active->pages.pointToPin(Point{PointTag::active, 0, y});
  // A point with no pin, such as a row past the screen, reads as none instead of failing the test.
  return pin ? pin->row()->semantic_prompt : RowSemanticPrompt::none;
}

// "uri|id" of the cell's link, "" without one.
std::string linkAt(const Terminal& t, std::uint16_t x, std::uint32_t y) {
  auto pin = t.active->pages.pointToPin(Point{PointTag::active, x, y});
  // "?" marks a point outside the active area, so it cannot be mistaken for the "" of a cell that
  // has no link.
  if (!pin) return "?";
  const Page& page = pin->node->page;
  // The cell refers to its link only through an id, and the link itself is stored in the page.
  auto id = page.lookupHyperlink(pin->cell());
  if (!id) return "";
  // The stored link holds offsets into page memory, and view turns them into the uri and
  // explicit_id strings.
  const Hyperlink link = page.getHyperlink(*id).view(page.memory);
  return std::string(link.uri) + "|" + std::string(link.explicit_id);
}

// Replays the working directory the way the formatter emits it as VT output, so a test sees the
// OSC 7 the Terminal would send back.
std::string pwdReplay(const Terminal& t) {
  StringWriter out;
  TerminalFormatter formatter{&t, FormatOptions{FormatEmit::vt}, TerminalExtras::pwd};
  // A failed format is recorded as a test failure, but whatever was written before the failure is
  // still returned.
  EXPECT_TRUE(formatter.format(out).has_value());
  return out.out;
}

std::string rgbText(RGB c) {
  // std::to_string prints each component as a number even if it is a narrow integer type, so red
  // reads as "255,0,0".
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// One acceptance case: its input is fed once to a fresh harness, and then the recorded replies and
// the optional check are compared.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> writes;  // every write_pty call, in order
  // A null check means the case tests only the replies in writes.
  std::function<void(OscHarness&)> check;
};

std::vector<Case> acceptanceCases() {
  std::vector<Case> cases;
  // Stored titles end in a NUL, which is why the expected string is built with an explicit length
  // of 6.
  cases.push_back({"title", "\x1b]2;hello\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.title, std::string("hello\0", 6));
                     EXPECT_EQ(h.events, std::vector<std::string>{"title"});
                   }});
  // A title that is not valid UTF-8 is dropped whole, so the earlier title stays and no second
  // title event is recorded.
  cases.push_back({"title_invalid_utf8_kept_old", "\x1b]2;hello\x07\x1b]2;\xff\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.title, std::string("hello\0", 6));
                     EXPECT_EQ(h.events, std::vector<std::string>{"title"});
                     EXPECT_TRUE(h.hasLog("warning(stream): change title request: invalid utf-8, ignoring request"));
                   }});
  // An empty body clears the title, while the bare "2" with no separator adds no event, which
  // leaves exactly two events.
  cases.push_back({"title_empty_clears", "\x1b]2;hello\x07\x1b]2;\x07\x1b]2\x07", {}, [](OscHarness& h) {
                     EXPECT_TRUE(h.terminal.title.empty());
                     EXPECT_EQ(h.events, (std::vector<std::string>{"title", "title"}));
                   }});
  // 1,500 bytes are cut to 1,024 plus the NUL, and the log names both lengths.
  cases.push_back({"title_long_cut", "\x1b]0;" + std::string(1500, 'x') + "\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.title, std::string(1024, 'x') + '\0');
                     EXPECT_TRUE(h.hasLog(
                         "warning(stream_terminal): title length 1500 exceeds max length 1024, truncating"));
                   }});
  // The cut never splits a character: U+00E9 would straddle byte 1,024.
  cases.push_back({"title_cut_at_code_point", "\x1b]2;" + std::string(1023, 'x') + repeat("\xc3\xa9", 10) + "\x07",
                   {}, [](OscHarness& h) { EXPECT_EQ(h.terminal.title, std::string(1023, 'x') + '\0'); }});
  // OSC 1 sets nothing, so the title stays empty and only the warning shows that the command was
  // seen.
  cases.push_back({"icon_ignored", "\x1b]1;pic\x07", {}, [](OscHarness& h) {
                     EXPECT_TRUE(h.terminal.title.empty());
                     EXPECT_TRUE(h.hasLog("warning(stream): OSC 1 (change icon) received and ignored icon=pic"));
                   }});
  cases.push_back({"pwd_replayed", "\x1b]7;file://h/tmp\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(pwdReplay(h.terminal), "\x1b]7;file://h/tmp\x1b\\");
                     EXPECT_EQ(h.events, std::vector<std::string>{"pwd"});
                   }});
  // A 2,047-byte directory is kept; the 2,048-byte one that follows is refused and leaves the
  // earlier value in place.
  cases.push_back({"pwd_longest_kept", "\x1b]7;" + std::string(2047, 'p') + "\x07\x1b]7;" + std::string(2048, 'q') +
                                           "\x07",
                   {}, [](OscHarness& h) { EXPECT_EQ(h.terminal.pwd, std::string(2047, 'p') + '\0'); }});
  // The working directory and the prompt mark of other terminals' OSCs.
  cases.push_back({"pwd_and_prompt_from_osc9_and_1337", "ab\x1b]9;9;/tmp\x07\x1b]1337;currentdir=/srv\x07\x1b]9;12\x07",
                   {}, [](OscHarness& h) {
                     // The last directory OSC wins, and each of the two directory OSCs gives its
                     // own pwd event.
                     EXPECT_EQ(h.terminal.pwd, std::string("/srv\0", 5));
                     EXPECT_EQ(h.events, (std::vector<std::string>{"pwd", "pwd", "prompt_start k0"}));
                     // "ab" leaves the cursor off column 0, so the prompt mark from OSC 9;12 lands
                     // on the fresh row 1.
                     EXPECT_EQ(promptMark(h.terminal, 1), RowSemanticPrompt::prompt);
                   }});
  // The literal is split after each \x07 because a hex escape would otherwise swallow the
  // following A, B or C. The link covers A and B, and the empty OSC 8 closes it before C.
  cases.push_back({"hyperlink", "\x1b]8;id=a1;http://x\x07" "AB\x1b]8;;\x07" "C", {}, [](OscHarness& h) {
                     EXPECT_EQ(linkAt(h.terminal, 0, 0), "http://x|a1");
                     EXPECT_EQ(linkAt(h.terminal, 1, 0), "http://x|a1");
                     EXPECT_EQ(linkAt(h.terminal, 2, 0), "");
                   }});
  // An OSC 8 with an id but no URI neither replaces nor closes the open link, so B still carries
  // the first link with no id.
  cases.push_back({"hyperlink_id_without_uri_keeps_link", "\x1b]8;;http://x\x07" "A\x1b]8;id=a1;\x07" "B", {},
                   [](OscHarness& h) { EXPECT_EQ(linkAt(h.terminal, 1, 0), "http://x|"); }});
  // Only the separator before the URI splits parameters from it, so later ';' and ':' stay part of
  // the URI.
  cases.push_back({"hyperlink_uri_keeps_separators", "\x1b]8;;http://x/?a=1;b:2\x07" "A", {}, [](OscHarness& h) {
                     EXPECT_EQ(linkAt(h.terminal, 0, 0), "http://x/?a=1;b:2|");
                   }});
  // A link whose start was lost to the capture limit must not let the open
  // one run on over text it was not given to.
  cases.push_back({"hyperlink_too_long_ends_open_link",
                   "\x1b]8;;http://a\x07" "A\x1b]8;;http://" + std::string(3000, 'b') + "\x07" "B", {},
                   [](OscHarness& h) {
                     // A keeps the first link, and B at column 1 has none because the over-long
                     // OSC 8 still closed the open link.
                     EXPECT_EQ(linkAt(h.terminal, 0, 0), "http://a|");
                     EXPECT_EQ(linkAt(h.terminal, 1, 0), "");
                   }});
  // With "abcde" the cursor is at column 5, so 133;A first moves to a fresh line (0,1) and marks
  // row 1, leaving row 0 unmarked.
  cases.push_back({"prompt_fresh_line", "abcde\x1b]133;A\x07", {}, [](OscHarness& h) {
                     const Cursor& c = h.terminal.active->cursor;
                     EXPECT_EQ(c.x, 0);
                     EXPECT_EQ(c.y, 1);
                     EXPECT_EQ(promptMark(h.terminal, 0), RowSemanticPrompt::none);
                     EXPECT_EQ(promptMark(h.terminal, 1), RowSemanticPrompt::prompt);
                     EXPECT_EQ(c.semantic_content, SemanticContent::prompt);
                   }});
  // At column 0 no fresh line is needed, so the mark goes on row 0 and the cursor does not move.
  cases.push_back({"prompt_at_line_start_only_marks", "\x1b]133;A\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.active->cursor.y, 0);
                     EXPECT_EQ(promptMark(h.terminal, 0), RowSemanticPrompt::prompt);
                   }});
  // A command line too long for the capture still ends the input, so that a
  // resize does not take the command's output for a prompt.
  cases.push_back({"prompt_long_output_mark_still_applies",
                   "\x1b]133;A\x07$ \x1b]133;B\x07ls\x1b]133;C;cmdline_url=" + std::string(3000, 'l') + "\x07", {},
                   [](OscHarness& h) {
                     // The content switches to output even though the oversized cmdline_url leaves
                     // the event with an empty command line.
                     EXPECT_EQ(h.terminal.active->cursor.semantic_content, SemanticContent::output);
                     EXPECT_EQ(h.events.back(), "output_start []");
                   }});
  // The name "hand" is accepted and maps to the pointer shape.
  cases.push_back({"mouse_shape", "\x1b]22;hand\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.mouse_shape, MouseShapes::pointer);
                   }});
  // An empty shape name resets the shape to text instead of being reported as unknown.
  cases.push_back({"mouse_shape_empty_is_text", "\x1b]22;hand\x07\x1b]22;\x07", {}, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.mouse_shape, MouseShapes::text);
                   }});
  // "Pointer" (different case) and "pointer;x" are both unknown, so grab stays set and each name
  // is logged exactly as it was received.
  cases.push_back({"mouse_shape_unknown_kept", "\x1b]22;grab\x07\x1b]22;Pointer\x07\x1b]22;pointer;x\x07", {},
                   [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.mouse_shape, MouseShapes::grab);
                     EXPECT_TRUE(h.hasLog("warning(stream): unknown cursor shape: Pointer"));
                     EXPECT_TRUE(h.hasLog("warning(stream): unknown cursor shape: pointer;x"));
                   }});
  // A query is answered with one write whose terminator matches the request's BEL.
  cases.push_back({"palette_query", "\x1b]4;1;?\x07", {"\x1b]4;1;rgb:cccc/6666/6666\x07"}, nullptr});
  // The reply for entry 2 uses the request's ST terminator, and setting entry 1 marks it
  // overridden and raises dirty_palette.
  cases.push_back({"palette_set_and_query_st", "\x1b]4;1;red;2;?\x1b\\", {"\x1b]4;2;rgb:b5b5/bdbd/6868\x1b\\"},
                   [](OscHarness& h) {
                     EXPECT_EQ(rgbText(h.terminal.colors.palette[1]), "255,0,0");
                     EXPECT_TRUE(h.terminal.colors.palette_overridden.test(1));
                     EXPECT_EQ(h.terminal.flags.dirty_palette, 1u);
                   }});
  // "007" is read as entry 7 and answered as 7, and both answers go out in a single write_pty
  // call.
  cases.push_back({"palette_two_queries_one_write", "\x1b]4;1;?;007;?\x07",
                   {"\x1b]4;1;rgb:cccc/6666/6666\x07\x1b]4;7;rgb:c5c5/c8c8/c6c6\x07"}, nullptr});
  // The background has no value here, so its query gives no reply at all rather than an empty one.
  cases.push_back({"background_query_unset_writes_nothing", "\x1b]11;?\x07", {}, nullptr});
  // Kitty replies use two-digit hex components. The unset background is answered with an empty
  // value, and all three items share one reply.
  cases.push_back({"kitty_query_after_osc10", "\x1b]10;red\x07\x1b]21;foreground=?;background=?;7=?\x1b\\",
                   {"\x1b]21;foreground=rgb:ff/00/00;background=;7=rgb:c5/c8/c6\x1b\\"}, nullptr});
  // Items are resets of entry 3 (set first): 526 fit the capture and apply,
  // one more drops the whole string.
  cases.push_back({"kitty_526_items_apply", "\x1b]4;3;red\x07\x1b]21;" + repeat("3;", 525) + "3\x07", {},
                   [](OscHarness& h) { EXPECT_FALSE(h.terminal.colors.palette_overridden.test(3)); }});
  // "3;" repeated 526 times plus a final "3" makes 527 items, one over the limit, so the earlier
  // red on entry 3 survives.
  cases.push_back({"kitty_527_items_drop_all", "\x1b]4;3;red\x07\x1b]21;" + repeat("3;", 526) + "3\x07", {},
                   [](OscHarness& h) {
                     EXPECT_TRUE(h.terminal.colors.palette_overridden.test(3));
                     EXPECT_TRUE(h.hasLog("warning(osc_kitty_color): exceeded limit for number of keys in kitty "
                                          "color protocol, ignoring"));
                   }});
  // Each call builds fresh cases, so no check closure is shared between runs of different feeds.
  return cases;
}

class OscAcceptance : public ::testing::TestWithParam<Feed> {};

// Each case gets its own harness, so terminal state, writes and events never carry over from one
// case to the next.
TEST_P(OscAcceptance, CommandsTakeEffect) {
  for (const Case& c : acceptanceCases()) {
    // Only the first 80 input bytes are traced, which keeps multi-kilobyte inputs readable when a
    // case fails.
    SCOPED_TRACE(std::string(c.name) + " input " + escaped(c.input.substr(0, 80)));
    OscHarness h(GetParam());
    h.feed(c.input);
    // The exact sequence of write_pty calls is compared, so splitting or merging replies fails
    // just as wrong content does.
    EXPECT_EQ(h.writes, c.writes);
    if (c.check) c.check(h);
  }
}

// A session installs no host callback: the working directory and the prompt
// mark that other terminals' OSCs carry must still reach the Terminal.
TEST_P(OscAcceptance, WorkingDirectoryAndPromptMarkWithoutCallbacks) {
  HarnessSettings settings;
  // With callbacks off there is neither write_pty nor any recording callback, so only the
  // Terminal's own state shows the effect.
  settings.callbacks = false;
  OscHarness h(GetParam(), settings);
  // OSC 9;9 sets the directory, and OSC 9;12 marks a prompt on row 1 because "ab" left the cursor
  // mid-line.
  h.feed("ab\x1b]9;9;/tmp\x07\x1b]9;12\x07");
  EXPECT_EQ(h.terminal.pwd, std::string("/tmp\0", 5));
  EXPECT_EQ(promptMark(h.terminal, 1), RowSemanticPrompt::prompt);
  // The key is spelled CurrentDir here and currentdir in the acceptance case, and both forms are
  // accepted.
  h.feed("\x1b]1337;CurrentDir=/srv\x07");
  EXPECT_EQ(pwdReplay(h.terminal), "\x1b]7;/srv\x1b\\");
  // Both stay empty because no recording callback was installed to fill them.
  EXPECT_TRUE(h.writes.empty());
  EXPECT_TRUE(h.events.empty());
}

// Runs every OscAcceptance test once for each feed, and names each run after its feed.
INSTANTIATE_TEST_SUITE_P(Feeds, OscAcceptance, ::testing::ValuesIn(kAllFeeds),
                         testing::feedTestName);

// Titles must be well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence.
TEST(OscTitleUtf8, OnlyWellFormedTitlesAreStored) {
  // One title body and whether it should be kept as the title.
  struct Utf8Case {
    const char* bytes;
    bool stored;
  };
  // The expected result of each sequence follows the rules in the comment above the test.
  const Utf8Case cases[] = {
      {"\xf0\x9f\x98\x80", true},  {"\xed\x9f\xbf", true},  {"\xf4\x8f\xbf\xbf", true},
      {"\xc2\x80", true},          {"\xc0\xaf", false},      {"\xe0\x9f\xbf", false},
      {"\xed\xa0\x80", false},     {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false},
      {"\xe2\x82", false},         {"a\x80", false},         {"\xf0\x9f\x98", false},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(escaped(c.bytes));
    // A single feed is enough here, since the check is on how the title is validated rather than
    // on how bytes arrive.
    OscHarness h(Feed::osc_runs);
    h.feed(std::string("\x1b]2;") + c.bytes + "\x07");
    // A kept title comes back with its trailing NUL; a rejected one leaves the title empty because
    // no title was set before it.
    EXPECT_EQ(h.terminal.title, c.stored ? std::string(c.bytes) + '\0' : std::string());
  }
}

// --- Colours ---

class OscColors : public ::testing::TestWithParam<Feed> {};

// Each reset is applied after entries 1, 3 and 5 have been set to red, and the test then checks
// which of them are still overridden.
TEST_P(OscColors, ResetsRestoreDefaults) {
  const Palette& defaults = defaultPalette();
  struct ResetCase {
    const char* input;
    std::vector<int> still_overridden;  // of entries 1, 3 and 5, set beforehand
  };
  const ResetCase cases[] = {
      {"\x1b]104\x07", {}},
      {"\x1b]104;\x07", {}},
      {"\x1b]104;x;3\x07", {1, 5}},
      {"\x1b]104;999\x07", {}},         // no item: everything
      {"\x1b]104;256\x07", {1, 3, 5}},  // a special colour counts as an item
      {"\x1b]21;3\x07", {1, 5}},
      {"\x1b]21;5=\x07", {1, 3}},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(escaped(c.input));
    OscHarness h(GetParam());
    // This prepares the same three overrides before every case.
    h.feed("\x1b]4;1;red;3;red;5;red\x07");
    // Clearing the flag lets the final check see only what the reset itself changed.
    h.terminal.flags.dirty_palette = 0;
    h.feed(c.input);
    std::vector<int> overridden;
    for (int i : {1, 3, 5}) {
      if (h.terminal.colors.palette_overridden.test(i)) {
        overridden.push_back(i);
        // An entry that survives the reset must still hold the red it was given.
        EXPECT_EQ(rgbText(h.terminal.colors.palette[i]), "255,0,0");
      } else {
        // A reset entry must equal the default exactly, not merely lose its overridden bit.
        EXPECT_EQ(h.terminal.colors.palette[i], defaults[i]);
      }
    }
    EXPECT_EQ(overridden, c.still_overridden);
    // Comparing the total count rules out any other entry becoming overridden.
    EXPECT_EQ(h.terminal.colors.palette_overridden.count(), c.still_overridden.size());
    // The flag stays 0 only when the reset changed nothing, as with "104;256", where all three
    // entries remain overridden.
    EXPECT_EQ(h.terminal.flags.dirty_palette, c.still_overridden.size() == 3 ? 0u : 1u);
  }
}

TEST_P(OscColors, DynamicColorsSetResetAndQuery) {
  struct DynamicCase {
    const char* input;
    std::vector<std::string> writes;
  };
  // A bare 110 resets the foreground so the query stays silent, while 110 with a parameter leaves
  // it red. In the OSC 19 case, neither value reaches the background.
  const DynamicCase cases[] = {
      // Tokens address 10, 11, 12 in turn; the cursor falls back to the foreground.
      {"\x1b]10;red;blue;?\x07", {"\x1b]12;rgb:ffff/0000/0000\x07"}},
      {"\x1b]10;;?\x07", {}},  // the empty token does not advance: queries 10, which is unset
      {"\x1b]10;red\x07\x1b]110\x07\x1b]10;?\x07", {}},
      {"\x1b]10;red\x07\x1b]110;1\x07\x1b]10;?\x07", {"\x1b]10;rgb:ffff/0000/0000\x07"}},
      {"\x1b]12;#00ff00\x07\x1b]12;?\x07", {"\x1b]12;rgb:0000/ffff/0000\x07"}},
      {"\x1b]19;red;blue\x07\x1b]11;?\x07", {}},
      {"\x1b]21;cursor_text=red;visual_bell=?\x07", {}},
      // Kitty's cursor query does not fall back to the foreground.
      {"\x1b]10;red\x07\x1b]21;cursor=?\x07", {"\x1b]21;cursor=\x07"}},
      {"\x1b]21;background=#010203;background=?\x07", {"\x1b]21;background=rgb:01/02/03\x07"}},
  };
  // Each case starts from a fresh harness, so no colour set by an earlier case can answer a later
  // query.
  for (const DynamicCase& c : cases) {
    SCOPED_TRACE(escaped(c.input));
    OscHarness h(GetParam());
    h.feed(c.input);
    EXPECT_EQ(h.writes, c.writes);
  }
}

TEST_P(OscColors, ConfiguredDefaultsAnswerQueries) {
  HarnessSettings settings;
  // The default {1,2,3} is answered as 0101/0202/0303 in OSC replies and as 01/02/03 in the kitty
  // reply.
  settings.options.colors.foreground.default_ = RGB{1, 2, 3};
  settings.options.colors.cursor_color.default_ = RGB{4, 5, 6};
  OscHarness h(GetParam(), settings);
  // OSC 10 with three queries asks for 10, 11 and 12. The background has no default, so only two
  // answers appear, and both share one write.
  h.feed("\x1b]10;?;?;?\x1b\\\x1b]21;foreground=?;cursor=?\x07");
  EXPECT_EQ(h.writes, (std::vector<std::string>{
                          "\x1b]10;rgb:0101/0202/0303\x1b\\\x1b]12;rgb:0404/0505/0606\x1b\\",
                          "\x1b]21;foreground=rgb:01/02/03;cursor=rgb:04/05/06\x07"}));
}

TEST_P(OscColors, WithoutWriteCallbackChangesStillApply) {
  HarnessSettings settings;
  settings.callbacks = false;
  OscHarness h(GetParam(), settings);
  // "11;?;blue" queries the background and then sets the next colour in turn, the cursor, to blue.
  // Entries 2 and 4 are set around their queries.
  h.feed("\x1b]4;1;?;2;red\x07\x1b]11;?;blue\x07\x1b]21;3=?;4=red\x07");
  EXPECT_TRUE(h.writes.empty());
  EXPECT_EQ(rgbText(h.terminal.colors.palette[2]), "255,0,0");
  EXPECT_EQ(rgbText(h.terminal.colors.palette[4]), "255,0,0");
  // The cursor override exists only because token advancing sent "blue" past the background.
  ASSERT_TRUE(h.terminal.colors.cursor_color.override_.has_value());
  EXPECT_EQ(rgbText(*h.terminal.colors.cursor_color.override_), "0,0,255");
}

INSTANTIATE_TEST_SUITE_P(Feeds, OscColors, ::testing::ValuesIn(kAllFeeds),
                         testing::feedTestName);

// Replies beyond the 1,024 bytes in place need the Terminal's allocator; when
// it fails nothing is written and the items after the failing query stay
// unapplied, while those before it keep their effect.
TEST(OscColorReplies, GrowthFailureWritesNothing) {
  // Runs the same failure once through OSC 4 and once through the kitty protocol.
  for (bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty" : "osc 4");
    OscHarness h(Feed::osc_runs);
    // The failing allocator is built over the current one with a count of 0, and the expected
    // OutOfMemory log depends on it refusing the reply buffer's growth.
    FailingAllocator failing{h.terminal.active->alloc, 0};
    // The real allocator is kept so it can be restored before the checks run.
    const Allocator saved = h.terminal.active->alloc;
    std::string input = kitty ? "\x1b]21;1=red" : "\x1b]4;1;red";
    // Eighty queries of entry 200 make the reply longer than the 1,024 inline bytes, which forces
    // it to grow.
    for (int i = 0; i < 80; ++i) input += kitty ? ";200=?" : ";200;?";
    input += kitty ? ";2=red\x07" : ";2;red\x07";
    // Swapped in after the harness is built, so only work done during this feed sees the failures.
    h.terminal.active->alloc = failing.allocator();
    h.feed(input);
    h.terminal.active->alloc = saved;
    EXPECT_TRUE(h.writes.empty());
    // The set before the queries has already taken effect when the failure happens.
    EXPECT_TRUE(h.terminal.colors.palette_overridden.test(1));
    // The set after the failing queries is never reached.
    EXPECT_FALSE(h.terminal.colors.palette_overridden.test(2));
    EXPECT_TRUE(h.hasLog(kitty ? "warning(stream_terminal): error reporting Kitty colors err=error.OutOfMemory"
                               : "warning(stream_terminal): error reporting OSC color err=error.OutOfMemory"));

    // With memory, the same request is answered whole in one write.
    OscHarness ok(Feed::osc_runs);
    ok.feed(input);
    ASSERT_EQ(ok.writes.size(), 1u);
    // A reply longer than kInline proves the growth path was taken.
    EXPECT_GT(ok.writes[0].size(), ReplyBuffer::kInline);
  }
}

// A link that cannot be stored is reported as a failed action, and the
// text after it carries no link.
TEST(OscHyperlinkMemory, StartFailureSetsActionError) {
  OscHarness h(Feed::osc_runs);
  FailingAllocator failing{h.terminal.active->alloc, 0};
  const Allocator saved = h.terminal.active->alloc;
  h.terminal.active->alloc = failing.allocator();
  // Only the link's start runs under the failing allocator.
  h.feed("\x1b]8;;http://x\x07");
  // Restored before printing, so A is written normally and only the missing link is tested.
  h.terminal.active->alloc = saved;
  h.feed("A");
  // The failure shows up as the handler's error flag as well as in the log.
  EXPECT_TRUE(h.stream.handler.error_flag);
  EXPECT_TRUE(h.hasLog("warning(stream_terminal): error handling VT action action=.start_hyperlink "
                       "err=error.OutOfMemory"));
  EXPECT_EQ(linkAt(h.terminal, 0, 0), "");
}

// --- Semantic prompts ---

class OscPrompts : public ::testing::TestWithParam<Feed> {};

// Each case checks the redraw mode, the click option, row 0's mark, the cursor's content kind and
// that no fresh line was taken.
TEST_P(OscPrompts, MarksAndOptions) {
  struct PromptCase {
    const char* input;
    PromptRedraw redraw;
    PromptClick click;
    RowSemanticPrompt row0;
    SemanticContent content;
  };
  using K = PromptClick::Kind;
  // The first redraw value is kept, and a later N with redraw=2 leaves no_redraw in place. A then
  // C with nothing printed leaves row 0 unmarked, while a printed "$" keeps the mark.
  const PromptCase cases[] = {
      {"\x1b]133;A;redraw=0\x07", PromptRedraw::no_redraw, {}, RowSemanticPrompt::prompt, SemanticContent::prompt},
      {"\x1b]133;A;redraw=last;redraw=0\x07", PromptRedraw::last_line, {}, RowSemanticPrompt::prompt,
       SemanticContent::prompt},
      {"\x1b]133;A;redraw=0\x07\x1b]133;N;redraw=2\x07", PromptRedraw::no_redraw, {}, RowSemanticPrompt::prompt,
       SemanticContent::prompt},
      {"\x1b]133;A;click_events=1;cl=w\x07", PromptRedraw::redraws, {K::click_events, 0}, RowSemanticPrompt::prompt,
       SemanticContent::prompt},
      {"\x1b]133;N;click_events=0;cl=v\x07", PromptRedraw::redraws, {K::cl, 2}, RowSemanticPrompt::prompt,
       SemanticContent::prompt},
      {"\x1b]133;P;k=c\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::prompt_continuation,
       SemanticContent::prompt},
      {"\x1b]133;P;k=x\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::prompt, SemanticContent::prompt},
      {"\x1b]133;A\x07\x1b]133;C\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::none, SemanticContent::output},
      {"\x1b]133;A\x07$\x1b]133;C\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::prompt,
       SemanticContent::output},
      {"\x1b]133;A\x07\x1b]133;I\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::prompt, SemanticContent::input},
      // Malformed strings change nothing.
      {"\x1b]133;L;x\x07\x1b]133;a\x07\x1b]133;Ax\x07", PromptRedraw::redraws, {}, RowSemanticPrompt::none,
       SemanticContent::output},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(escaped(c.input));
    OscHarness h(GetParam());
    h.feed(c.input);
    EXPECT_EQ(h.terminal.flags.promptRedraw(), c.redraw);
    EXPECT_EQ(h.terminal.active->prompt_click.kind, c.click.kind);
    EXPECT_EQ(h.terminal.active->prompt_click.value, c.click.value);
    EXPECT_EQ(promptMark(h.terminal, 0), c.row0);
    EXPECT_EQ(h.terminal.active->cursor.semantic_content, c.content);
    // Every case starts at column 0, so no mark may move the cursor off row 0.
    EXPECT_EQ(h.terminal.active->cursor.y, 0);
  }
}

TEST_P(OscPrompts, InputLineEndsAtLineFeed) {
  // B: a line feed in the input continues the prompt; I: it ends the input.
  OscHarness b(GetParam());
  // "a\r\n" moves the cursor to row 1 while it is still in input.
  b.feed("\x1b]133;A\x07$ \x1b]133;B\x07" "a\r\n");
  EXPECT_EQ(promptMark(b.terminal, 1), RowSemanticPrompt::prompt_continuation);
  EXPECT_EQ(b.terminal.active->cursor.semantic_content, SemanticContent::input);
  OscHarness i(GetParam());
  i.feed("\x1b]133;A\x07$ \x1b]133;I\x07" "a\r\n");
  EXPECT_EQ(promptMark(i.terminal, 1), RowSemanticPrompt::none);
  EXPECT_EQ(i.terminal.active->cursor.semantic_content, SemanticContent::output);
}

TEST_P(OscPrompts, LFreshLineOnlyWhenNeeded) {
  OscHarness h(GetParam());
  h.feed("\x1b]133;L\x07");
  // At the origin, L does nothing.
  EXPECT_EQ(h.terminal.active->cursor.y, 0);
  // After "ab", L moves the cursor to the start of row 1.
  h.feed("ab\x1b]133;L\x07");
  EXPECT_EQ(h.terminal.active->cursor.x, 0);
  EXPECT_EQ(h.terminal.active->cursor.y, 1);
  // L only moves the cursor and never marks the row it moves to.
  EXPECT_EQ(promptMark(h.terminal, 1), RowSemanticPrompt::none);
}

TEST_P(OscPrompts, EventsCarryKindCommandLineAndExitCode) {
  struct EventCase {
    const char* input;
    const char* event;
  };
  // Exit codes must fit a signed 32-bit value, with an optional '+', and nothing may follow them.
  // The first err= is kept. Any bad escape, unclosed quote or bad percent code empties the command
  // line, and cmdline wins over cmdline_url even when it comes later.
  const EventCase cases[] = {
      {"\x1b]133;A;k=s\x07", "prompt_start k3"},
      {"\x1b]133;P\x07", "prompt_start k0"},
      {"\x1b]133;B\x07", "input_start"},
      {"\x1b]133;I\x07", "input_start"},
      {"\x1b]133;D;0\x07", "command_end 0 err="},
      {"\x1b]133;D;err=x;err=y\x07", "command_end none err=x"},
      {"\x1b]133;D;-2147483648\x07", "command_end -2147483648 err="},
      {"\x1b]133;D;-2147483649\x07", "command_end none err="},
      {"\x1b]133;D;+2147483647;err=\x07", "command_end 2147483647 err="},
      {"\x1b]133;D;12x\x07", "command_end none err="},
      {"\x1b]133;D\x07", "command_end none err="},
      {"\x1b]133;C\x07", "output_start []"},
      {"\x1b]133;C;cmdline='ls -l'\x07", "output_start [ls -l]"},
      {"\x1b]133;C;cmdline=$'a\\tb\\\\'\x07", "output_start [a\tb\\]"},
      {"\x1b]133;C;cmdline=say\\ hi\\n\x07", "output_start [say hi\n]"},
      {"\x1b]133;C;cmdline=a\\qb\x07", "output_start []"},
      {"\x1b]133;C;cmdline='ls\x07", "output_start []"},
      {"\x1b]133;C;cmdline=ls\\\x07", "output_start []"},
      {"\x1b]133;C;cmdline_url=ls%20-l+x;cmdline=top\x07", "output_start [top]"},
      {"\x1b]133;C;cmdline_url=ls%20-l+x\x07", "output_start [ls -l+x]"},
      {"\x1b]133;C;cmdline_url=%4\x07", "output_start []"},
      {"\x1b]133;C;cmdline_url=%zz\x07", "output_start []"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(escaped(c.input));
    OscHarness h(GetParam());
    h.feed(c.input);
    // Each case must give exactly one event, and only the one listed.
    EXPECT_EQ(h.events, std::vector<std::string>{c.event});
  }
  OscHarness l(GetParam());
  l.feed("x\x1b]133;L\x07");
  // L gives no event, even when it moves the cursor.
  EXPECT_TRUE(l.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Feeds, OscPrompts, ::testing::ValuesIn(kAllFeeds),
                         testing::feedTestName);

// The command line's buffer is as long as the options; with no options there
// is nothing to allocate, so even a failing allocator does not show.
TEST(OscPromptMemory, CommandLineBufferFailure) {
  OscHarness h(Feed::osc_runs);
  FailingAllocator failing{h.terminal.active->alloc, 0};
  const Allocator saved = h.terminal.active->alloc;
  h.terminal.active->alloc = failing.allocator();
  // With no options the buffer is zero bytes long, so nothing is allocated and nothing is logged.
  h.feed("\x1b]133;C\x07");
  EXPECT_TRUE(h.log.empty());
  // This allocation fails, and the event is still sent, with an empty command line.
  h.feed("\x1b]133;C;cmdline=ls\x07");
  h.terminal.active->alloc = saved;
  EXPECT_EQ(h.events, (std::vector<std::string>{"output_start []", "output_start []"}));
  // Exactly one allocation was tried, the one for "cmdline=ls", which confirms the first C
  // allocated nothing.
  EXPECT_EQ(failing.allocations, 1u);
  EXPECT_TRUE(
      h.hasLog("warning(stream_terminal): error allocating semantic prompt command line err=error.OutOfMemory"));
}

// --- Differential: runs against single bytes ---

// Random mixes of OSC strings, text and terminators leave the same Terminal
// state and the same replies whether the strings arrive as runs or byte by
// byte, through the real stream or not.
TEST(OscDifferential, RunsMatchBytes) {
  // Fragments such as a bare "\x1b]4;", ";" or a lone terminator let random joins cut strings
  // short, end them early or extend them across pieces.
  const std::vector<std::string> pieces = {
      "\x1b]2;t\xc3\xa9tle", "\x1b]7;file://h/x", "\x1b]8;id=q;http://q", "\x1b]8;;", "\x1b]22;wait",
      "\x1b]133;A;redraw=last", "\x1b]133;C;cmdline=ls", "\x1b]133;D;1", "\x1b]4;3;?;4;#123", "\x1b]104;4",
      "\x1b]10;?;red;?", "\x1b]21;foreground=?;9=blue;9=?", "\x1b]112", "hello", "\r\n", "\x07", "\x1b\\",
      "\x18", "\x1b]4;", "\x1b]133;", ";", "x",
  };
  // The fixed seed makes every run produce the same 200 inputs.
  std::mt19937 random(11);
  // osc_runs is left out here because it serves as the reference.
  const Feed feeds[] = {Feed::osc_bytes, Feed::stream_slices, Feed::stream_bytes};
  for (int round = 0; round < 200; ++round) {
    std::string input;
    // The remainder is 0 to 11, so each input has between 1 and 12 pieces.
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) input += pieces[random() % pieces.size()];
    // Packs title, directory, shape, override count, redraw mode, the link at (0,0), the cursor,
    // every write and every event into one string so a single comparison covers them all.
    auto summary = [](OscHarness& h) {
      const Terminal& t = h.terminal;
      std::string out = t.title + "|" + t.pwd + "|" + std::to_string(t.mouse_shape) + "|" +
                        std::to_string(t.colors.palette_overridden.count()) + "|" +
                        std::to_string(t.flags.prompt_redraw) + "|" + linkAt(t, 0, 0) + "|" +
                        std::to_string(t.active->cursor.x) + "," + std::to_string(t.active->cursor.y);
      for (const auto& w : h.writes) out += "|w:" + escaped(w);
      for (const auto& e : h.events) out += "|e:" + e;
      return out;
    };
    OscHarness reference(Feed::osc_runs);
    reference.feed(input);
    const std::string expected = summary(reference);
    for (Feed feed : feeds) {
      OscHarness other(feed);
      other.feed(input);
      // The feed's name and the escaped input are printed so a failing mix can be reproduced.
      EXPECT_EQ(summary(other), expected) << feedName(feed) << " input " << escaped(input);
    }
  }
}

}  // namespace
}  // namespace vostra
