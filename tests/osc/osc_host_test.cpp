// The OSC commands that reach the host: notifications and progress, the
// clipboards (OSC 52, OSC 5522 reads and writes), program status, kitty
// notifications, drag and drop, text sizing and context signals. Every case
// runs under each way of feeding bytes, with a host that records each
// request and answers as the case says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/osc/kitty_clipboard_write.h"
#include "core/screen/screen_formatter.h"
#include "tests/osc/osc_harness.h"

namespace vostra {
namespace {

using testing::answerRead;
using testing::answerWrite;
using testing::base64;
using testing::escaped;
using testing::Feed;
using testing::HarnessSettings;
using testing::kAllFeeds;
using testing::OscHarness;

// Replays the stored working directory through the formatter in VT form with only the pwd extra
// enabled. A check can then compare the sequence that the stored value turns back into. A
// formatting failure fails the current case, but the function still returns whatever was written.
std::string pwdReplay(const Terminal& t) {
  StringWriter out;
  TerminalFormatter formatter{&t, FormatOptions{FormatEmit::vt}, TerminalExtras::pwd};
  EXPECT_TRUE(formatter.format(out).has_value());
  return out.out;
}

// Reads the semantic prompt mark of active-screen row y at column 0. A row the page list cannot
// resolve reads as none, so a missing row and an unmarked row look the same to the caller.
RowSemanticPrompt promptMark(const Terminal& t, std::uint32_t y) {
  auto pin = t.active->pages.pointToPin(Point{PointTag::active, 0, y});
  return pin ? pin->row()->semantic_prompt : RowSemanticPrompt::none;
}

// Returns "(none)" when no drag-and-drop state exists, so a check can tell a missing state apart
// from a state that holds empty data.
std::string dndData(const OscHarness& h) {
  const DragAndDropState* state = h.terminal.drag_and_drop;
  return state == nullptr ? "(none)" : std::string(asText(state->data));
}

// Items the recording host hands back; they must outlive the request.
const ClipboardItem kImageThenText[] = {{"image/png", "x"}, {"text/plain", "hi"}};
// kImageThenText lists an image before the text item. The OSC 52 read case uses it to show that
// the reply carries the text/plain item's data, not whichever item comes first. kText is the
// single-item answer most read cases hand back.
const ClipboardItem kText[] = {{"text/plain", "hi"}};

// Builds a successful read answer. remember stays false unless a grant test asks the terminal to
// keep the request's password.
ClipboardReadResult readData(std::span<const ClipboardItem> items, bool remember = false) {
  ClipboardReadResult result;
  result.tag = ClipboardReadResult::Tag::data;
  result.items = items;
  result.remember = remember;
  return result;
}

// Builds a write answer carrying only a tag. Callers that want a grant set remember themselves
// afterwards.
ClipboardWriteResult writeResult(ClipboardWriteResult::Tag tag) {
  ClipboardWriteResult result;
  result.tag = tag;
  return result;
}

constexpr std::string_view kTextPlain64 = "dGV4dC9wbGFpbg==";  // "text/plain"

// Wraps a body as an OSC 5522 reply. The terminator defaults to BEL; cases whose request ends in
// ESC backslash pass that instead, because the expected replies end the way their request did.
std::string reply5522(std::string_view body, std::string_view end = "\x07") {
  return "\x1b]5522;" + std::string(body) + std::string(end);
}

// One table row. It holds the bytes fed, the exact write_pty calls and host events expected, and
// log lines that need only appear somewhere in the log. settings shapes the harness before it is
// built, setup runs after construction but before feeding, and check runs last.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> writes;  // every write_pty call, in order
  std::vector<std::string> events;
  std::vector<std::string> logs;  // lines that must be among the log
  std::function<void(HarnessSettings&)> settings;
  std::function<void(OscHarness&)> setup;
  std::function<void(OscHarness&)> check;
};

// A fresh harness per row keeps clipboard, grant and drag state from leaking between rows. Writes
// and events are compared whole, while logs are only searched. The trace cuts the input to 120
// characters because some rows feed thousands of bytes.
void runCases(const std::vector<Case>& cases, Feed feed) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " input " + escaped(c.input.substr(0, 120)));
    HarnessSettings settings;
    if (c.settings) c.settings(settings);
    OscHarness h(feed, settings);
    if (c.setup) c.setup(h);
    h.feed(c.input);
    EXPECT_EQ(h.writes, c.writes);
    EXPECT_EQ(h.events, c.events);
    for (const std::string& line : c.logs) EXPECT_TRUE(h.hasLog(line)) << "missing log: " << line;
    if (c.check) c.check(h);
  }
}

// --- OSC 9, 777 and 1337 ---

std::vector<Case> extensionCases() {
  std::vector<Case> cases;
  // A percent of 150 is clamped to 100 in the event. The state-3 row below sends 50 but its event
  // carries no percent at all.
  cases.push_back({"progress_percent_capped", "\x1b]9;4;1;150\x07", {}, {"progress 1 100"}});
  cases.push_back({"progress_state_3_no_percent", "\x1b]9;4;3;50\x07", {}, {"progress 3"}});
  // OSC 9 with free text is a notification with an empty title, shown by the empty field before
  // the bar in the event.
  cases.push_back({"osc9_notification", "\x1b]9;Build done\x07", {}, {"notify |Build done"}});
  // The title ends at the first semicolon after notify; the body keeps every later semicolon, so
  // the event shows T and then B;C.
  cases.push_back({"osc777_notification", "\x1b]777;notify;T;B;C\x07", {}, {"notify T|B;C"}});
  // Both spellings report pwd. The stored value is five bytes ending in a NUL, while the replay
  // emits OSC 7 without it and ends in ST.
  for (const char* input : {"\x1b]9;9;/srv\x07", "\x1b]1337;currentdir=/srv\x07"}) {
    cases.push_back({"working_directory", input, {}, {"pwd"}, {}, nullptr, nullptr, [](OscHarness& h) {
                       EXPECT_EQ(h.terminal.pwd, std::string("/srv\0", 5));
                       EXPECT_EQ(pwdReplay(h.terminal), "\x1b]7;/srv\x1b\\");
                     }});
  }
  // Printing ab leaves the cursor mid-row on row 0. The check expects the prompt mark on row 1.
  cases.push_back({"osc9_12_marks_prompt", "ab\x1b]9;12\x07", {}, {"prompt_start k0"}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(promptMark(h.terminal, 1), RowSemanticPrompt::prompt); }});
  // The Copy= form of OSC 1337 lands in the standard clipboard, the same kind 0 that OSC 52's c
  // selector uses.
  cases.push_back({"osc1337_copy_writes_clipboard", "\x1b]1337;Copy=:aGk=\x07", {}, {"write [text/plain=hi] kind=0"}});
  return cases;
}

// --- OSC 52 ---

std::vector<Case> osc52Cases() {
  std::vector<Case> cases;
  // The selector picks the kind: c is 0, s is 1 and p is 2. The s row also shows that unpadded
  // base64 is accepted.
  cases.push_back({"write_standard", "\x1b]52;c;aGVsbG8=\x07", {}, {"write [text/plain=hello] kind=0"}});
  cases.push_back({"write_selection_unpadded", "\x1b]52;s;aGVsbG8\x07", {}, {"write [text/plain=hello] kind=1"}});
  // An empty payload on p is a write with no items, which clears that clipboard.
  cases.push_back({"clear_primary", "\x1b]52;p;\x07", {}, {"write [] kind=2"}});
  // The three rejected payloads are a lone character, padding beyond a full group, and an embedded
  // space. Each only logs the warning; no event reaches the host.
  for (const char* input : {"\x1b]52;c;a\x07", "\x1b]52;c;aGVsbG8==\x07", "\x1b]52;c;aG Vs\x07"}) {
    cases.push_back({"bad_base64", input, {}, {},
                     {"warning(stream_terminal): OSC 52 clipboard write is not valid base64, ignoring"}});
  }
  // The reply reuses the request's selector and terminator. The image sits first, yet the payload
  // is the text item's data.
  cases.push_back({"read_first_text_item", "\x1b]52;c;?\x07", {"\x1b]52;c;aGk=\x07"}, {"read [text/plain] kind=0"},
                   {}, nullptr, [](OscHarness& h) { h.read_answer = answerRead(readData(kImageThenText)); }});
  // A request ended with ST gets its reply ended with ST, and the s selector is echoed back rather
  // than c.
  cases.push_back({"read_selection_answers_s", "\x1b]52;s;?\x1b\\", {"\x1b]52;s;aGk=\x1b\\"},
                   {"read [text/plain] kind=1"}, {}, nullptr,
                   [](OscHarness& h) { h.read_answer = answerRead(readData(kText)); }});
  // An unrecognised selector reads as kind 0 and the reply names c. No read_answer is set, so the
  // host never replies, yet the client still receives an empty answer.
  cases.push_back({"read_silent_host", "\x1b]52;x;?\x1b\\", {"\x1b]52;c;\x1b\\"}, {"read [text/plain] kind=0"}});
  // A default-constructed result is not data, so it answers with the same empty payload as a
  // silent host.
  cases.push_back({"read_refused_is_empty", "\x1b]52;c;?\x07", {"\x1b]52;c;\x07"}, {"read [text/plain] kind=0"}, {},
                   nullptr, [](OscHarness& h) { h.read_answer = answerRead(ClipboardReadResult{}); }});
  // Only the first reply is written; the second adds the warning and no second write_pty call.
  cases.push_back({"read_answered_twice", "\x1b]52;c;?\x07", {"\x1b]52;c;aGk=\x07"}, {"read [text/plain] kind=0"},
                   {"warning(stream_terminal): clipboard read replied more than once, ignoring"}, nullptr,
                   [](OscHarness& h) {
                     h.read_answer = [](const ClipboardReadRequest& r) {
                       r.reply(r.reply_context, readData(kText));
                       r.reply(r.reply_context, readData(kText));
                     };
                   }});
  // With both callbacks disabled, a read, a write and a clear produce neither events nor replies.
  cases.push_back({"no_callbacks_nothing_happens", "\x1b]52;c;?\x07\x1b]52;c;aGk=\x07\x1b]52;c;\x07", {}, {}, {},
                   [](HarnessSettings& s) { s.clipboard_read = s.clipboard_write = false; }});
  return cases;
}

// --- OSC 5522 reads ---

std::vector<Case> kittyReadCases() {
  std::vector<Case> cases;
  // A read request for text/plain with id r1; every reply to it echoes id=r1.
  const std::string read_r1 = "\x1b]5522;type=read:id=r1;" + std::string(kTextPlain64) + "\x07";
  // A served read is OK, then one DATA reply per chunk naming the MIME type in base64, then DONE.
  // All of them go out in a single write_pty call.
  cases.push_back({"read_served", read_r1,
                   {reply5522("type=read:status=OK:id=r1") +
                    reply5522("type=read:status=DATA:id=r1:mime=" + std::string(kTextPlain64) + ";aGk=") +
                    reply5522("type=read:status=DONE:id=r1")},
                   {"read [text/plain] kind=0"}, {}, nullptr,
                   [](OscHarness& h) { h.read_answer = answerRead(readData(kText)); }});
  // With no read callback the terminal answers EPERM itself, and no event is recorded.
  cases.push_back({"read_without_callback", read_r1, {reply5522("type=read:status=EPERM:id=r1")}, {}, {},
                   [](HarnessSettings& s) { s.clipboard_read = false; }});
  // A busy answer maps to EBUSY.
  cases.push_back({"read_busy_host", read_r1, {reply5522("type=read:status=EBUSY:id=r1")}, {"read [text/plain] kind=0"},
                   {}, nullptr, [](OscHarness& h) {
                     ClipboardReadResult busy;
                     busy.tag = ClipboardReadResult::Tag::busy;
                     h.read_answer = answerRead(busy);
                   }});
  // A silent host still gets the event, but the reply is EPERM. OSC 52 answers the same situation
  // with an empty payload instead.
  cases.push_back({"read_silent_host", read_r1, {reply5522("type=read:status=EPERM:id=r1")},
                   {"read [text/plain] kind=0"}});
  // 5000 bytes split into a 4096-byte chunk and a 904-byte chunk. Each chunk is base64-encoded on
  // its own, so the split happens before encoding.
  static const std::string big(5000, 'x');
  static const ClipboardItem kBig[] = {{"text/plain", big}};
  cases.push_back({"read_chunks_of_4096", read_r1,
                   {reply5522("type=read:status=OK:id=r1") +
                    reply5522("type=read:status=DATA:id=r1:mime=" + std::string(kTextPlain64) + ";" +
                              base64(big.substr(0, 4096))) +
                    reply5522("type=read:status=DATA:id=r1:mime=" + std::string(kTextPlain64) + ";" +
                              base64(big.substr(4096))) +
                    reply5522("type=read:status=DONE:id=r1")},
                   {"read [text/plain] kind=0"}, {}, nullptr,
                   [](OscHarness& h) { h.read_answer = answerRead(readData(kBig)); }});
  // Tokens: "." asks for the list, four types at most; loc=primary is kept
  // on the OK alone, and the id keeps only its allowed bytes.
  static const std::string_view kAvailable[] = {"text/plain", "image/png"};
  // The event shows the list flag and kind 2 for primary, with d dropped to keep four types. The
  // list DATA comes first and holds the host's available types ending in a newline, followed by
  // the text item; every reply ends in ST.
  cases.push_back({"read_list_primary_sanitised_id",
                   "\x1b]5522;type=read:loc=primary:id=x y/z;" + base64("text/plain . a b c d") + "\x1b\\",
                   {reply5522("type=read:status=OK:loc=primary:id=xyz", "\x1b\\") +
                    reply5522("type=read:status=DATA:id=xyz:mime=Lg==;" + base64("text/plain image/png\n"),
                              "\x1b\\") +
                    reply5522("type=read:status=DATA:id=xyz:mime=" + std::string(kTextPlain64) + ";aGk=", "\x1b\\") +
                    reply5522("type=read:status=DONE:id=xyz", "\x1b\\")},
                   {"read [text/plain a b c] list kind=2"}, {}, nullptr, [](OscHarness& h) {
                     // available is set on top of the data result; the list reply is built from
                     // it, not from the items.
                     ClipboardReadResult result = readData(kText);
                     result.available = kAvailable;
                     h.read_answer = answerRead(result);
                   }});
  // One answer counts: a second, even a refusal, is only a warning.
  cases.push_back({"read_answered_twice", read_r1,
                   {reply5522("type=read:status=OK:id=r1") +
                    reply5522("type=read:status=DATA:id=r1:mime=" + std::string(kTextPlain64) + ";aGk=") +
                    reply5522("type=read:status=DONE:id=r1")},
                   {"read [text/plain] kind=0"},
                   {"warning(stream_terminal): clipboard read replied more than once, ignoring"}, nullptr,
                   [](OscHarness& h) {
                     h.read_answer = [](const ClipboardReadRequest& r) {
                       r.reply(r.reply_context, readData(kText));
                       // The second reply is a default refusal, yet the client still sees OK, DATA
                       // and DONE from the first.
                       r.reply(r.reply_context, ClipboardReadResult{});
                     };
                   }});
  // loc=PRIMARY is not taken as primary, so the kind is 0. With no payload the type list is empty,
  // and with no id in the request the reply carries none.
  cases.push_back({"read_loc_is_case_sensitive", "\x1b]5522;type=read:loc=PRIMARY;\x07",
                   {reply5522("type=read:status=EPERM")}, {"read [] kind=0"}});
  // Malformed metadata, bad base64 or unpadded mime: no reply at all.
  for (const char* input : {"\x1b]5522;type=read:bogus;\x07", "\x1b]5522;type=reed;\x07",
                            "\x1b]5522;type=read;dGV4dA\x07", "\x1b]5522;type=read:mime=dGV4dA;\x07",
                            "\x1b]5522;type=read;/w==\x07"}) {
    // None of these inputs reaches the host or produces a reply.
    cases.push_back({"read_ignored", input, {}, {}});
  }
  // A password too long to decode counts as absent; the request goes on.
  cases.push_back({"read_long_password_ignored",
                   "\x1b]5522;type=read:name=YXBw:pw=" + base64(std::string(129, 'p')) + ";" +
                       std::string(kTextPlain64) + "\x07",
                   {reply5522("type=read:status=EPERM")}, {"read [text/plain] name=app kind=0"}});
  // The long-password row above sends 129 bytes of password; the event shows the name but no
  // password flag, and the silent host yields EPERM.
  return cases;
}

// --- OSC 5522 writes ---

std::string wdata(std::string_view mime64, std::string_view payload) {
  // Builds one wdata chunk for an open write. The payload may end mid-group; the remainder carries
  // into the next chunk of the same type.
  return "\x1b]5522;type=wdata:mime=" + std::string(mime64) + ";" + std::string(payload) + "\x07";
}
// Opens write w1 with no name or password, so replies carry id=w1 and events show no grant
// details.
const std::string kOpenW1 = "\x1b]5522;type=write:id=w1\x07";
// A wdata with neither MIME type nor payload commits the open write; the host sees the write event
// only at this point.
const std::string kCommit = "\x1b]5522;type=wdata\x07";

std::vector<Case> kittyWriteCases() {
  std::vector<Case> cases;
  // The data is split so the last unpadded group carries over and the next chunk's lone =
  // completes it. The walias makes UTF8_STRING an alias of text/plain, and the committed event
  // lists it with the same data.
  const std::string hello = kOpenW1 + wdata(kTextPlain64, "aGVsbG8") + wdata(kTextPlain64, "=") +
                            "\x1b]5522;type=walias:mime=" + std::string(kTextPlain64) + ";" + base64("UTF8_STRING") +
                            "\x07" + kCommit;
  // A done answer becomes DONE with the write's id.
  cases.push_back({"write_committed", hello, {reply5522("type=write:status=DONE:id=w1")},
                   {"write [text/plain=hello UTF8_STRING=hello] kind=0"}, {}, nullptr, [](OscHarness& h) {
                     h.write_answer = answerWrite(writeResult(ClipboardWriteResult::Tag::done));
                   }});
  // With no write_answer the host never answers, and the reply is EPERM.
  cases.push_back({"write_silent_host", hello, {reply5522("type=write:status=EPERM:id=w1")},
                   {"write [text/plain=hello UTF8_STRING=hello] kind=0"}});
  // An answer we do not know is a failure, never DONE.
  cases.push_back({"write_unknown_answer_is_eio", hello, {reply5522("type=write:status=EIO:id=w1")},
                   {"write [text/plain=hello UTF8_STRING=hello] kind=0"}, {}, nullptr, [](OscHarness& h) {
                     // Tag 9 is not a value the code names; the reply is EIO.
                     h.write_answer = answerWrite(writeResult(static_cast<ClipboardWriteResult::Tag>(9)));
                   }});
  // Without a write callback the reply is ENOSYS and no event is recorded. The check shows the
  // pending write was released at the commit.
  cases.push_back({"write_without_callback", hello, {reply5522("type=write:status=ENOSYS:id=w1")}, {}, {},
                   [](HarnessSettings& s) { s.clipboard_write = false; }, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(h.stream.handler.pending_clipboard_write, nullptr); }});
  // The payload decodes to 5 bytes. A limit of 4 gives EFBIG and the host never sees the write.
  cases.push_back({"write_past_limit", kOpenW1 + wdata(kTextPlain64, "aGVsbG8=") + kCommit,
                   {reply5522("type=write:status=EFBIG:id=w1")}, {}, {},
                   [](HarnessSettings& s) { s.clipboard_write_limit = 4; }});
  // A limit equal to the 5 bytes is allowed, so the host gets the write, and the silent host
  // yields EPERM.
  cases.push_back({"write_limit_exactly", kOpenW1 + wdata(kTextPlain64, "aGVsbG8=") + kCommit,
                   {reply5522("type=write:status=EPERM:id=w1")}, {"write [text/plain=hello] kind=0"}, {},
                   [](HarnessSettings& s) { s.clipboard_write_limit = 5; }});
  // Earlier runs of a type count toward the limit though the commit hands
  // over only the last run: 2 + 1 + 5 bytes.
  const std::string three_runs = kOpenW1 + wdata(kTextPlain64, "aGk=") + wdata(base64("a/b"), "eA==") +
                                 wdata(kTextPlain64, "aGVsbG8=") + kCommit;
  // Received bytes total 2 + 1 + 5 = 8 against a limit of 6, so the write fails with EFBIG. This
  // holds even though only 5 + 1 would be handed over.
  cases.push_back({"write_limit_counts_earlier_runs", three_runs, {reply5522("type=write:status=EFBIG:id=w1")}, {},
                   {}, [](HarnessSettings& s) { s.clipboard_write_limit = 6; }});
  // With the limit at 8 all three runs fit. The event lists only the last text/plain run next to
  // a/b.
  cases.push_back({"write_limit_holds_every_run", three_runs, {reply5522("type=write:status=EPERM:id=w1")},
                   {"write [text/plain=hello a/b=x] kind=0"}, {},
                   [](HarnessSettings& s) { s.clipboard_write_limit = 8; }});
  // One answer counts: a later refusal does not undo the commit.
  cases.push_back({"write_answered_twice", hello, {reply5522("type=write:status=DONE:id=w1")},
                   {"write [text/plain=hello UTF8_STRING=hello] kind=0"},
                   {"warning(stream_terminal): clipboard write replied more than once, ignoring"}, nullptr,
                   [](OscHarness& h) {
                     // The first reply is DONE and is written. The later denial only logs the
                     // warning.
                     h.write_answer = [](const ClipboardWriteRequest& r) {
                       r.reply(r.reply_context, writeResult(ClipboardWriteResult::Tag::done));
                       r.reply(r.reply_context, writeResult(ClipboardWriteResult::Tag::denied));
                     };
                   }});
  // Seven base64 characters leave three uncommitted at the commit, which ends the write with
  // EINVAL.
  cases.push_back({"commit_with_carry", kOpenW1 + wdata(kTextPlain64, "aGVsbG8") + kCommit,
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // The first chunk leaves one character over. Joining it with the next chunk puts padding ahead
  // of data in one group, giving EINVAL.
  cases.push_back({"carry_completed_by_padding_too_early", kOpenW1 + wdata(kTextPlain64, "aGVsb") +
                                                               wdata(kTextPlain64, "=G8=") + kCommit,
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // A padded group followed by more data in the same chunk gives EINVAL.
  cases.push_back({"data_after_padding", kOpenW1 + wdata(kTextPlain64, "aGk=aGk=") + kCommit,
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // Switching types ends the first run; a second run of a type replaces it.
  cases.push_back({"type_runs_restart", kOpenW1 + wdata(kTextPlain64, "aGk=") + wdata(base64("a/b"), "eA==") +
                                            wdata(kTextPlain64, "aGVsbG8=") + kCommit,
                   {reply5522("type=write:status=EPERM:id=w1")}, {"write [text/plain=hello a/b=x] kind=0"}});
  // Two leftover characters are still pending when the type switches to a/b, so the write fails
  // with EINVAL.
  cases.push_back({"switch_with_carry", kOpenW1 + wdata(kTextPlain64, "aG") + wdata(base64("a/b"), "eA==") + kCommit,
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // An alias without its target is left out; an alias named like an entry
  // gives that entry the target's data.
  cases.push_back({"aliases", kOpenW1 + wdata(kTextPlain64, "aGk=") + wdata(base64("a/b"), "eA==") +
                                  "\x1b]5522;type=walias:mime=" + base64("none/x") + ";" + base64("lost") + "\x07" +
                                  "\x1b]5522;type=walias:mime=" + std::string(kTextPlain64) + ";" + base64("a/b  T") +
                                  "\x07" + kCommit,
                   {reply5522("type=write:status=EPERM:id=w1")}, {"write [text/plain=hi a/b=hi T=hi] kind=0"}});
  // A later alias request retargets the alias.
  cases.push_back({"alias_retargeted", kOpenW1 + wdata(kTextPlain64, "aGk=") + wdata(base64("a/b"), "eA==") +
                                           "\x1b]5522;type=walias:mime=" + std::string(kTextPlain64) + ";" +
                                           base64("T") + "\x07\x1b]5522;type=walias:mime=" + base64("a/b") + ";" +
                                           base64("T") + "\x07" + kCommit,
                   {reply5522("type=write:status=EPERM:id=w1")}, {"write [text/plain=hi a/b=x T=x] kind=0"}});
  // A walias with no mime metadata ends the open write with EINVAL.
  cases.push_back({"alias_without_mime", kOpenW1 + "\x1b]5522;type=walias;" + base64("T") + "\x07",
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // Unpadded mime metadata on wdata ends the write with EINVAL. The same metadata on a read
  // request got no reply at all.
  cases.push_back({"wdata_bad_metadata_ends_write", kOpenW1 + "\x1b]5522;type=wdata:mime=dGV4dA;aGk=\x07",
                   {reply5522("type=write:status=EINVAL:id=w1")}, {}});
  // A second write drops the first without a word; a read leaves it open.
  cases.push_back({"second_write_replaces_first",
                   kOpenW1 + wdata(kTextPlain64, "aGk=") + "\x1b]5522;type=write:id=w2:loc=primary:name=YXBw\x07" +
                       "\x1b]5522;type=read;\x07" + wdata(kTextPlain64, "aGVsbG8=") + kCommit,
                   {reply5522("type=read:status=EPERM"), reply5522("type=write:status=EPERM:id=w2")},
                   {"read [] kind=0", "write [text/plain=hello] name=app kind=2"}});
  // With no write open, both the data chunk and the commit are dropped without a reply or an
  // event.
  cases.push_back({"wdata_without_write_ignored", wdata(kTextPlain64, "aGk=") + kCommit, {}, {}});
  return cases;
}

// --- OSC 7501 and OSC 99 ---

std::vector<Case> statusCases() {
  std::vector<Case> cases;
  // The query is echoed back verbatim, ending in BEL like the request.
  cases.push_back({"status_query", "\x1b]7501;?\x07", {"\x1b]7501;?\x07"}, {}});
  // Ended with ST, the echo also ends with ST.
  cases.push_back({"status_query_st", "\x1b]7501;?\x1b\\", {"\x1b]7501;?\x1b\\"}, {}});
  // With the program status callback disabled, the query gets no echo.
  cases.push_back({"status_query_needs_callback", "\x1b]7501;?\x07", {}, {}, {},
                   [](HarnessSettings& s) { s.program_status = false; }});
  // state=working arrives as status 1, with the raw payload kept in the event.
  cases.push_back({"status_working", "\x1b]7501;state=working\x07", {}, {"status 1 state=working"}});
  // Only the last state key decides the status, so idle gives 0. The event still carries the whole
  // payload.
  cases.push_back({"status_last_state_counts", "\x1b]7501;state=done:state=idle\x07", {},
                   {"status 0 state=done:state=idle"}});
  // Each of these payloads is rejected: no event, no reply.
  for (const char* input : {"\x1b]7501;state=Working\x07", "\x1b]7501;app=x\x07", "\x1b]7501;id=a//b:state=idle\x07"}) {
    cases.push_back({"status_refused", input, {}, {}});
  }
  // With e=1 a 4096-byte payload parses as a kitty notification without any warning. An unmarked
  // payload of 2049 bytes is over the 2048 limit.
  cases.push_back({"kitty_notification_extended_payload", "\x1b]99;e=1;" + std::string(4096, 'n') + "\x07", {}, {}, {},
                   nullptr, nullptr, [](OscHarness& h) {
                     EXPECT_EQ(h.stream.parser.osc.command.tag, OscCommandTag::kitty_desktop_notification);
                     EXPECT_TRUE(h.log.empty());
                   }});
  cases.push_back({"kitty_notification_too_large", "\x1b]99;;" + std::string(2049, 'n') + "\x07", {}, {},
                   {"warning(kitty_desktop_notification): payload is too large: size=2049 max=2048"}});
  return cases;
}

// --- OSC 72 ---

std::vector<Case> dragAndDropCases() {
  std::vector<Case> cases;
  // The query echo keeps the i key and the ST terminator.
  cases.push_back({"query_st", "\x1b]72;t=q:i=4\x1b\\", {"\x1b]72;t=q:i=4\x1b\\"}, {}});
  cases.push_back({"query_bel", "\x1b]72;t=q\x07", {"\x1b]72;t=q\x07"}, {}});
  // A drag-out request is refused with EPERM, echoing i and m=0, with the reason after the
  // semicolon.
  cases.push_back({"drag_out_refused", "\x1b]72;t=p:i=7\x07",
                   {"\x1b]72;t=E:i=7:m=0;EPERM:drag out is not supported by this terminal\x07"}, {}});
  // An offer carrying x is dropped silently; the bare offer below is refused with EPERM.
  cases.push_back({"offer_with_x_ignored", "\x1b]72;t=o:x=5\x07", {}, {}});
  cases.push_back({"offer_refused", "\x1b]72;t=o\x07",
                   {"\x1b]72;t=E:m=0;EPERM:drag out is not supported by this terminal\x07"}, {}});
  // With no drop on offer, a request for entry x answers ENOENT and echoes x.
  cases.push_back({"no_drop_data", "\x1b]72;t=r:x=1\x07", {"\x1b]72;t=R:x=1:m=0;ENOENT:no drop data available\x07"},
                   {}});
  // A y key asks for remote drop data, which is refused with EINVAL while echoing x and y.
  cases.push_back({"remote_drop_data", "\x1b]72;t=r:x=1:y=-2\x07",
                   {"\x1b]72;t=R:x=1:y=-2:m=0;EINVAL:remote drop data is not supported\x07"}, {}});
  // Each of these is dropped without a reply. The list covers: no payload; an empty payload; no t;
  // an unknown key; a two-letter or unknown type; an empty i; an eleven-digit i; an empty key
  // between colons; and an i one past the 32-bit maximum.
  for (const char* input : {"\x1b]72\x07", "\x1b]72;\x07", "\x1b]72;i=3\x07", "\x1b]72;t=q:z=1\x07",
                            "\x1b]72;t=qq\x07", "\x1b]72;t=x\x07", "\x1b]72;i=\x07", "\x1b]72;t=q:i=12345678901\x07",
                            "\x1b]72;t=q::i=1\x07", "\x1b]72;t=q:i=4294967296\x07"}) {
    cases.push_back({"ignored", input, {}, {}});
  }
  // 4294967295 is the largest 32-bit value and is accepted. The trailing colon is allowed and is
  // not echoed.
  cases.push_back({"trailing_colon_allowed", "\x1b]72;t=q:i=4294967295:\x07", {"\x1b]72;t=q:i=4294967295\x07"}, {}});
  // m=1 marks more chunks to come, and the continuation with empty metadata appends to the same
  // data. The single dnd 0 comes once the data is complete.
  cases.push_back({"data_in_two_chunks", "\x1b]72;t=a:m=1;abc\x07\x1b]72;;def\x07", {}, {"dnd 0"}, {}, nullptr,
                   nullptr, [](OscHarness& h) { EXPECT_EQ(dndData(h), "abcdef"); }});
  // A MIME list with no transfer in progress creates no state.
  cases.push_back({"mime_list_needs_state", "\x1b]72;t=m;text/plain text/html\x07", {}, {}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(h.terminal.drag_and_drop, nullptr); }});
  // The stored list is NUL-separated: 11 bytes for text/plain and 10 for text/html make 21. The o
  // value becomes mime_operation.
  cases.push_back({"mime_list_after_data", "\x1b]72;t=a;x\x07\x1b]72;t=m:o=2;text/plain text/html\x07", {},
                   {"dnd 0", "dnd 1"}, {}, nullptr, nullptr, [](OscHarness& h) {
                     const DragAndDropState& state = *h.terminal.drag_and_drop;
                     EXPECT_EQ(asText(state.mime_list), std::string_view("text/plain\0text/html\0", 21));
                     EXPECT_EQ(state.mime_operation, 2);
                   }});
  // A transfer that lost a chunk to the 1 MiB bound never reports itself
  // complete; the next transfer starts clean.
  const std::string most(DragAndDropState::kMaxBytes - 1, 'd');
  // The second chunk takes the data to kMaxBytes + 1 and marks the transfer failed. The final
  // chunk then ends it without any event.
  cases.push_back({"data_past_limit_fails_transfer",
                   "\x1b]72;t=a:m=1;" + most + "\x07\x1b]72;m=1;xy\x07\x1b]72;;z\x07", {}, {}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_TRUE(h.terminal.drag_and_drop->data_failed); }});
  // A fresh t=a after the failed transfer starts over, reporting dnd 0 with only its own data.
  cases.push_back({"next_transfer_after_failure",
                   "\x1b]72;t=a:m=1;" + most + "\x07\x1b]72;m=1;xy\x07\x1b]72;;z\x07\x1b]72;t=a;new\x07", {},
                   {"dnd 0"}, {}, nullptr, nullptr, [](OscHarness& h) { EXPECT_EQ(dndData(h), "new"); }});
  // Data exactly at kMaxBytes is kept whole and reported.
  cases.push_back({"data_exactly_at_limit", "\x1b]72;t=a:m=1;" + most + "\x07\x1b]72;;e\x07", {}, {"dnd 0"}, {},
                   nullptr, nullptr, [](OscHarness& h) {
                     EXPECT_EQ(h.terminal.drag_and_drop->data.len, DragAndDropState::kMaxBytes);
                   }});
  // A single chunk over the bound leaves empty data and no event.
  cases.push_back({"first_chunk_too_large", "\x1b]72;t=a;" + most + "xy\x07", {}, {}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(dndData(h), ""); }});
  // The MIME list built over three chunks passes the bound. The last chunk reports nothing and
  // leaves the list empty and no longer in progress.
  cases.push_back({"mime_list_past_limit_not_reported",
                   "\x1b]72;t=a;x\x07\x1b]72;t=m:m=1;" + most + "\x07\x1b]72;t=m:m=1;xy\x07\x1b]72;t=m;z\x07", {},
                   {"dnd 0"}, {}, nullptr, nullptr, [](OscHarness& h) {
                     EXPECT_FALSE(h.terminal.drag_and_drop->mime_in_progress);
                     EXPECT_EQ(h.terminal.drag_and_drop->mime_list.len, 0u);
                   }});
  // Three commands yield only two events and leave no state. An abort with nothing left to abort
  // adds nothing.
  cases.push_back({"abort_destroys_state", "\x1b]72;t=a;x\x07\x1b]72;t=A\x07\x1b]72;t=A\x07", {},
                   {"dnd 0", "dnd 0"}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(h.terminal.drag_and_drop, nullptr); }});
  // A data chunk carrying x is dropped without creating state.
  cases.push_back({"data_with_x1_ignored", "\x1b]72;t=a:x=1;x\x07", {}, {}, {}, nullptr, nullptr,
                   [](OscHarness& h) { EXPECT_EQ(h.terminal.drag_and_drop, nullptr); }});
  // The drop the embedder offers: entry data in base64 chunks of 3,072
  // bytes, the id of the latest data, then an empty reply marking the end.
  static const std::string entry(3073, 'e');
  // The 3073-byte entry goes out as a 3072-byte chunk with m=1, then the last byte with m=0, then
  // an empty reply. All three carry x=1 and the transfer's i=9 and share one write_pty call. x=2
  // is out of bounds with only one entry.
  cases.push_back({"drop_entry_sent", "\x1b]72;t=r:x=1\x07\x1b]72;t=r:x=2\x07\x1b]72;t=r:o=1\x07",
                   {"\x1b]72;t=r:x=1:i=9:m=1;" + base64(entry.substr(0, 3072)) + "\x07\x1b]72;t=r:x=1:i=9:m=0;" +
                        base64("e") + "\x07\x1b]72;t=r:x=1:i=9\x07",
                    "\x1b]72;t=R:x=2:i=9:m=0;ENOENT:drop data request index out of bounds\x07"},
                   {"dnd 0", "dnd 3"}, {}, nullptr,
                   [](OscHarness& h) {
                     // Feeding t=a with i=9 creates the state whose id the replies carry. Its dnd
                     // 0 event stays among the recorded events.
                     h.feed("\x1b]72;t=a:i=9;x\x07");
                     DragAndDropState& state = *h.terminal.drag_and_drop;
                     // The entry is allocated with the terminal's allocator, and drop_notify is
                     // set as if a drop had just been offered.
                     ASSERT_TRUE(state.addDropEntry(h.terminal.active->alloc, "text/plain", entry).has_value());
                     state.drop_notify = true;
                   },
                   [](OscHarness& h) {
                     // Once served, the entries are gone and the notify flag is cleared.
                     EXPECT_TRUE(h.terminal.drag_and_drop->drop_entries.empty());
                     EXPECT_FALSE(h.terminal.drag_and_drop->drop_notify);
                   }});
  return cases;
}

// --- OSC 66 and 3008: parsed and checked, nothing changes ---

std::vector<Case> parsedOnlyCases() {
  std::vector<Case> cases;
  // The command parses with s=2 and its text, yet the cursor stays at column 0, so nothing is
  // printed.
  cases.push_back({"text_sizing_scale", "\x1b]66;s=2;hello\x07", {}, {}, {}, nullptr, nullptr, [](OscHarness& h) {
                     const OscCommand& command = h.stream.parser.osc.command;
                     ASSERT_EQ(command.tag, OscCommandTag::kitty_text_sizing);
                     EXPECT_EQ(command.kitty_text_sizing.s, 2);
                     EXPECT_EQ(command.kitty_text_sizing.text, "hello");
                     EXPECT_EQ(h.terminal.active->cursor.x, 0);
                   }});
  // Without a semicolon there is no payload, and the parser warns.
  cases.push_back({"text_sizing_no_payload", "\x1b]66;s=2\x07", {}, {},
                   {"warning(kitty_text_sizing): missing semicolon before payload"}});
  // 4097 bytes is over the 4096-byte limit, so the command is not kept as text sizing.
  cases.push_back({"text_sizing_too_long", "\x1b]66;;" + std::string(4097, 't') + "\x07", {}, {},
                   {"warning(kitty_text_sizing): payload is too long"}, nullptr, nullptr, [](OscHarness& h) {
                     EXPECT_NE(h.stream.parser.osc.command.tag, OscCommandTag::kitty_text_sizing);
                   }});
  // An id of 65 bytes falls outside the allowed 1 to 64.
  cases.push_back({"context_id_too_long", "\x1b]3008;start=" + std::string(65, 'i') + "\x07", {}, {},
                   {"warning(osc_context_signal): OSC 3008: context ID length 65 out of range (1-64)"}});
  // The literal is split so the hex escape \x7f does not swallow the b that follows.
  cases.push_back({"context_id_del", "\x1b]3008;start=a\x7f" "b\x07", {}, {},
                   {"warning(osc_context_signal): OSC 3008: invalid character 0x7f in context ID"}});
  return cases;
}

// Each suite runs once per way of feeding bytes, taken from the parameter.
class OscHostCallbacks : public ::testing::TestWithParam<Feed> {};

TEST_P(OscHostCallbacks, NotificationsProgressAndExtensions) { runCases(extensionCases(), GetParam()); }
TEST_P(OscHostCallbacks, Osc52Clipboard) { runCases(osc52Cases(), GetParam()); }
TEST_P(OscHostCallbacks, KittyClipboardReads) { runCases(kittyReadCases(), GetParam()); }
TEST_P(OscHostCallbacks, KittyClipboardWrites) { runCases(kittyWriteCases(), GetParam()); }
TEST_P(OscHostCallbacks, ProgramStatusAndKittyNotifications) { runCases(statusCases(), GetParam()); }
TEST_P(OscHostCallbacks, DragAndDrop) { runCases(dragAndDropCases(), GetParam()); }
TEST_P(OscHostCallbacks, TextSizingAndContextSignals) { runCases(parsedOnlyCases(), GetParam()); }

// Instantiates every suite for each entry in kAllFeeds, with names from feedTestName.
INSTANTIATE_TEST_SUITE_P(Feeds, OscHostCallbacks, ::testing::ValuesIn(kAllFeeds), testing::feedTestName);

// --- Grants ---

// A read from "app" with password `pw`; the host remembers every password.
std::string grantedRead(std::string_view pw) {
  // Every call uses the same name, which the events show as app; only the password varies.
  return "\x1b]5522;type=read:name=YXBw:pw=" + base64(pw) + ";" + std::string(kTextPlain64) + "\x07";
}

// Runs under two feeds only, each with its own harness, so grants never cross between them.
TEST(KittyClipboardGrants, OldestForgottenAfter32AndAllAtFullReset) {
  for (Feed feed : {Feed::stream_slices, Feed::stream_bytes}) {
    SCOPED_TRACE(testing::feedName(feed));
    OscHarness h(feed);
    h.read_answer = answerRead(readData(kText, true));
    // 33 remembered reads with passwords pw0 to pw32. The list keeps 32, so pw0, the oldest, is
    // dropped.
    for (int i = 0; i <= 32; ++i) h.feed(grantedRead("pw" + std::to_string(i)));
    EXPECT_EQ(h.stream.handler.clipboard_grants.list.len, 32u);
    h.events.clear();
    // The host goes silent, so the next reads add no grants and only reveal which passwords are
    // still stored.
    h.read_answer = nullptr;
    // pw0 was evicted and reads ungranted; pw1 is still stored and reads granted.
    h.feed(grantedRead("pw0") + grantedRead("pw1"));
    EXPECT_EQ(h.events, (std::vector<std::string>{"read [text/plain] name=app kind=0 password",
                                                  "read [text/plain] name=app kind=0 granted password"}));
    h.events.clear();
    // The literal is split so the hex escape does not take the c. The full reset reports progress
    // 0 and status 5, then pw1 is ungranted and the list's storage capacity is 0.
    h.feed("\x1b" "c" + grantedRead("pw1"));
    EXPECT_EQ(h.events,
              (std::vector<std::string>{"progress 0", "status 5 ", "read [text/plain] name=app kind=0 password"}));
    EXPECT_EQ(h.stream.handler.clipboard_grants.list.capacity, 0u);
  }
}

// Write grants are their own: a read grant does not grant writes, and a
// remembered write is granted to the next write with the same password.
TEST(KittyClipboardGrants, WriteGrantsFromRememberedCommits) {
  OscHarness h(Feed::stream_slices);
  h.read_answer = answerRead(readData(kText, true));
  // A remembered read grants s for reads only.
  h.feed(grantedRead("s"));
  ClipboardWriteResult remembered = writeResult(ClipboardWriteResult::Tag::done);
  remembered.remember = true;
  h.write_answer = answerWrite(remembered);
  const std::string write = "\x1b]5522;type=write:name=YXBw:pw=" + base64("s") + "\x07" + wdata(kTextPlain64, "aGk=") +
                            kCommit;
  // Two identical writes: events[0] is the read, the first write is not granted despite the read
  // grant, and the second is granted because the first was remembered.
  h.feed(write + write);
  ASSERT_EQ(h.events.size(), 3u);
  EXPECT_EQ(h.events[1], "write [text/plain=hi] name=app kind=0 password");
  EXPECT_EQ(h.events[2], "write [text/plain=hi] name=app kind=0 granted password");
}

// Only a successful answer grants: a refusal with `remember` set leaves the
// next request with that password ungranted.
TEST(KittyClipboardGrants, RefusalsGrantNothing) {
  using ReadTag = ClipboardReadResult::Tag;
  using WriteTag = ClipboardWriteResult::Tag;
  const std::string write = "\x1b]5522;type=write:name=YXBw:pw=" + base64("s") + "\x07" + wdata(kTextPlain64, "aGk=") +
                            kCommit;
  // Every read refusal tag, each with remember set. Both reads stay ungranted and no grant is
  // stored.
  for (ReadTag tag : {ReadTag::denied, ReadTag::unsupported, ReadTag::busy, ReadTag::io_error}) {
    SCOPED_TRACE("read refused with tag " + std::to_string(static_cast<int>(tag)));
    OscHarness h(Feed::stream_slices);
    ClipboardReadResult refusal;
    refusal.tag = tag;
    refusal.remember = true;
    h.read_answer = answerRead(refusal);
    h.feed(grantedRead("s") + grantedRead("s"));
    EXPECT_EQ(h.events, std::vector<std::string>(2, "read [text/plain] name=app kind=0 password"));
    EXPECT_EQ(h.stream.handler.clipboard_grants.list.len, 0u);
  }
  // The same holds for every write refusal tag, including invalid.
  for (WriteTag tag : {WriteTag::denied, WriteTag::unsupported, WriteTag::busy, WriteTag::invalid, WriteTag::io_error}) {
    SCOPED_TRACE("write refused with tag " + std::to_string(static_cast<int>(tag)));
    OscHarness h(Feed::stream_slices);
    ClipboardWriteResult refusal = writeResult(tag);
    refusal.remember = true;
    h.write_answer = answerWrite(refusal);
    h.feed(write + write);
    EXPECT_EQ(h.events, std::vector<std::string>(2, "write [text/plain=hi] name=app kind=0 password"));
    EXPECT_EQ(h.stream.handler.clipboard_grants.list.len, 0u);
  }
}

// A full reset or the end of the stream drops an open write; the next data
// finds none.
TEST(KittyClipboardWrites, FullResetEndsOpenWrite) {
  OscHarness h(Feed::stream_slices);
  // Three base64 characters stay pending, so the write remains open.
  h.feed(kOpenW1 + wdata(kTextPlain64, "aGk"));
  ASSERT_NE(h.stream.handler.pending_clipboard_write, nullptr);
  // After the reset, the remaining padding and the commit find no write. The only events are the
  // reset's own.
  h.feed("\x1b" "c" + wdata(kTextPlain64, "=") + kCommit);
  EXPECT_EQ(h.stream.handler.pending_clipboard_write, nullptr);
  EXPECT_TRUE(h.writes.empty());
  EXPECT_EQ(h.events, (std::vector<std::string>{"progress 0", "status 5 "}));
  h.feed(kOpenW1 + wdata(kTextPlain64, "aGk"));  // left open for Stream.deinit to free
}

// 64 MIME types and 64 aliases at most; the transaction stays open.
TEST(KittyClipboardWrites, MimeTypeAndAliasBounds) {
  OscHarness h(Feed::stream_slices);
  std::string input = kOpenW1;
  // 65 types, t/0 to t/64. The 65th is refused, and the warning names it.
  for (int i = 0; i <= 64; ++i) input += wdata(base64("t/" + std::to_string(i)), "eA==");
  std::string aliases;
  // 65 alias names are sent in one walias, one more than the bound.
  for (int i = 0; i <= 64; ++i) aliases += " a" + std::to_string(i);
  input += "\x1b]5522;type=walias:mime=" + base64("t/0") + ";" + base64(aliases) + "\x07";
  h.feed(input);
  EXPECT_TRUE(h.hasLog("warning(kitty_clipboard): clipboard write has too many MIME types, ignoring mime=t/64"));
  EXPECT_TRUE(h.hasLog("warning(kitty_clipboard): clipboard write has too many aliases, ignoring"));
  const KittyClipboardWrite* write = h.stream.handler.pending_clipboard_write;
  ASSERT_NE(write, nullptr);
  // Both lists stop at 64 and the write stays open.
  EXPECT_EQ(write->mime_entries.len, 64u);
  EXPECT_EQ(write->aliases.len, 64u);
  // The commit still goes through without t/64, and the silent host yields EPERM.
  h.feed(kCommit);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].find("t/64="), std::string::npos);
  EXPECT_EQ(h.writes, std::vector<std::string>{reply5522("type=write:status=EPERM:id=w1")});
}

// Memory running out inside an open write ends it with EIO; before the
// request reaches the write (decoding its metadata) the write stays open.
TEST(KittyClipboardWrites, OutOfMemory) {
  // Opening takes allocations 0 to 2 (the id, the record, its arena); the
  // data request then decodes its MIME type (3), adds its entry (4) and
  // grows the data (5).
  struct OomCase {
    std::size_t fail_at;
    std::vector<std::string> writes;
    bool still_open;
  };
  // Failing at 3, while decoding the MIME type, leaves the write open with no reply. Failing at 4
  // or 5 ends it with EIO.
  const OomCase cases[] = {{3, {}, true},
                           {4, {reply5522("type=write:status=EIO:id=w1")}, false},
                           {5, {reply5522("type=write:status=EIO:id=w1")}, false}};
  for (const OomCase& c : cases) {
    SCOPED_TRACE(c.fail_at);
    // Made first: the open write keeps the allocator until the stream ends.
    FailingAllocator failing{cAllocator(), c.fail_at, true};
    OscHarness h(Feed::stream_slices);
    const Allocator saved = h.terminal.active->alloc;
    // The failing allocator is active only for this feed; the saved one is restored so later frees
    // use it.
    h.terminal.active->alloc = failing.allocator();
    h.feed(kOpenW1 + wdata(kTextPlain64, "aGk="));
    h.terminal.active->alloc = saved;
    EXPECT_TRUE(h.hasLog("warning(stream_terminal): error handling kitty clipboard err=error.OutOfMemory"));
    EXPECT_EQ(h.writes, c.writes);
    EXPECT_EQ(h.stream.handler.pending_clipboard_write != nullptr, c.still_open);
  }
}

TEST(KittyClipboardReads, OutOfMemoryWhileAssemblingAnswersEio) {
  OscHarness h(Feed::stream_slices);
  static const std::string big(5000, 'x');
  static const ClipboardItem kBig[] = {{"text/plain", big}};
  // The allocator fails its first allocation only while the host replies. The 5000-byte answer
  // cannot be assembled, and the client gets EIO with the id.
  h.read_answer = [&h](const ClipboardReadRequest& r) {
    FailingAllocator failing{h.terminal.active->alloc, 0};
    const Allocator saved = h.terminal.active->alloc;
    h.terminal.active->alloc = failing.allocator();
    r.reply(r.reply_context, readData(kBig));
    h.terminal.active->alloc = saved;
  };
  h.feed("\x1b]5522;type=read:id=r1;" + std::string(kTextPlain64) + "\x07");
  EXPECT_TRUE(h.hasLog("warning(stream_terminal): error replying to clipboard read err=error.OutOfMemory"));
  EXPECT_EQ(h.writes, std::vector<std::string>{reply5522("type=read:status=EIO:id=r1")});
}

TEST(DragAndDrop, OutOfMemoryIsLoggedAndReportsNothing) {
  OscHarness h(Feed::stream_slices);
  const Allocator saved = h.terminal.active->alloc;
  // The first allocation for the new state fails. Only the warning is logged, and no dnd event is
  // reported.
  FailingAllocator failing{saved, 0};
  h.terminal.active->alloc = failing.allocator();
  h.feed("\x1b]72;t=a;x\x07");
  h.terminal.active->alloc = saved;
  EXPECT_TRUE(h.hasLog("warning(stream_terminal): error handling kitty dnd err=error.OutOfMemory"));
  EXPECT_TRUE(h.events.empty());
}

// A full reset forgets the request continuation chunks belong to but keeps
// the data.
TEST(DragAndDrop, FullResetForgetsContinuation) {
  OscHarness h(Feed::stream_slices);
  // After the reset the empty-metadata chunk is no longer a continuation, so its bytes are not
  // appended. The data stays abc.
  h.feed("\x1b]72;t=a:m=1;abc\x07\x1b" "c\x1b]72;;def\x07");
  EXPECT_EQ(dndData(h), "abc");
  EXPECT_FALSE(h.terminal.drag_and_drop->continuing);
  EXPECT_EQ(h.events, (std::vector<std::string>{"progress 0", "status 5 "}));
}

}  // namespace
}  // namespace vostra
