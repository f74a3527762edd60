// Fuzz target: arbitrary bytes through a real Stream into a real Terminal
// with every OSC-related host callback installed, fed once in bulk and once
// byte by byte. Both Terminals must pass their checks and agree on
// everything the OSC commands change, and on every reply and event.
//
// Under clang with libFuzzer this is a libFuzzer binary (seed it with
// tests/osc/fuzz/seeds); elsewhere the seeded driver runs it over the seeds
// and bounded random mixes of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/osc/osc_handler.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/fuzz/feeds_agree.h"
#include "tests/support/fuzz/seeded_driver.h"

const vostra::testing::SeededFuzzMix vostra::testing::kSeededFuzzMix{
    600, 0x6f7363, 6, 8, "\x1b]\\\x07\x18\x1a;=:?0123456789ABCDILNPabcdefrgimqtwxy#/%'$ \r\n\xc3\xa9\xff"};

namespace {

// What the recording host answers: every read with two items and the list
// of what it has, every write as done; both ask to remember the password.
const vostra::ClipboardItem kItems[] = {{"text/plain", "hi"}, {"a", "\x1b]x"}};
const std::string_view kAvailable[] = {"text/plain", "a"};

}  // namespace

namespace {

using namespace vostra;

struct Run : testing::FedTerminal {
  std::string trace;  // replies and events in order

  Run() : FedTerminal(testing::terminalOptions(20, 5, 0), config(this)) {
    if (!ready()) std::abort();
  }

  static StreamConfig config(Run* run) {
    StreamConfig config;
    config.host = run;
    config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t length) {
      of(h).trace += "w:" + std::string(reinterpret_cast<const char*>(bytes), length) + "\n";
    };
    config.callbacks.title_changed = [](StreamHandler* h) { of(h).trace += "title\n"; };
    config.callbacks.pwd_changed = [](StreamHandler* h) { of(h).trace += "pwd\n"; };
    config.callbacks.desktop_notification = [](StreamHandler* h, std::string_view title, std::string_view body) {
      of(h).trace += "notify " + std::string(title) + "|" + std::string(body) + "\n";
    };
    config.callbacks.progress_report = [](StreamHandler* h, const ProgressReport* r) {
      of(h).trace += "progress " + std::to_string(r->state) + " " + std::to_string(r->percent.value_or(255)) + "\n";
    };
    config.callbacks.program_status = [](StreamHandler* h, const ProgramStatusReport* r) {
      of(h).trace += "status " + std::to_string(static_cast<int>(r->state)) + " " + std::string(r->text) + "\n";
    };
    config.callbacks.drag_and_drop = [](StreamHandler* h, DragAndDropEvent e) {
      of(h).trace += "dnd " + std::to_string(static_cast<int>(e)) + "\n";
    };
    config.callbacks.clipboard_read = [](StreamHandler* h, const ClipboardReadRequest* r) {
      std::string& trace = of(h).trace;
      trace += "read " + std::string(r->name) + std::to_string(r->granted) + std::to_string(r->list_available);
      for (std::string_view mime : r->mime_types) trace += " " + std::string(mime);
      trace += "\n";
      ClipboardReadResult result;
      result.tag = ClipboardReadResult::Tag::data;
      result.items = kItems;
      result.available = kAvailable;
      result.remember = true;
      r->reply(r->reply_context, result);
    };
    config.callbacks.clipboard_write = [](StreamHandler* h, const ClipboardWriteRequest* r) {
      std::string& trace = of(h).trace;
      trace += "write " + std::string(r->name) + std::to_string(r->granted);
      for (const ClipboardItem& item : r->items) trace += " " + std::string(item.mime) + "=" + std::string(item.data);
      trace += "\n";
      r->reply(r->reply_context, ClipboardWriteResult{ClipboardWriteResult::Tag::done, true});
    };
    config.callbacks.semantic_prompt = [](StreamHandler* h, const SemanticPromptEvent* e) {
      of(h).trace += "prompt " + std::to_string(static_cast<int>(e->kind)) + " " + std::to_string(e->prompt_kind) +
                     " [" + std::string(e->command_line) + "] " +
                     (e->exit_code ? std::to_string(*e->exit_code) : std::string("-")) + " " + std::string(e->err) +
                     "\n";
    };
    return config;
  }
  static Run& of(StreamHandler* h) { return *static_cast<Run*>(h->host); }

  std::string summary() const {
    const TerminalColors& c = terminal.colors;
    std::string out = trace + terminal.title + "|" + terminal.pwd + "|" + std::to_string(terminal.mouse_shape) + "|" +
                      std::to_string(terminal.flags.prompt_redraw) + "|";
    if (const DragAndDropState* dnd = terminal.drag_and_drop) {
      out += std::string(asText(dnd->data)) + "|" + std::string(asText(dnd->mime_list)) + "|" +
             std::to_string(dnd->continuing) + "|";
    }
    out += std::to_string(stream.handler.clipboard_grants.list.len) + "|" +
           std::to_string(stream.handler.pending_clipboard_write != nullptr) + "|";
    for (const RGB& rgb : c.palette) out += std::to_string(rgb.packed()) + ",";
    for (const DynamicColor* d : {&c.foreground, &c.background, &c.cursor_color}) {
      out += d->override_ ? std::to_string(d->override_->packed()) : std::string("-");
      out += "|";
    }
    const Cursor& cursor = terminal.active->cursor;
    out += std::to_string(cursor.x) + "," + std::to_string(cursor.y) + "," +
           std::to_string(static_cast<int>(cursor.semantic_content)) + "," +
           std::to_string(cursor.hyperlink_id != 0);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::silenceLogOnce();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Run bulk;
  Run bytewise;
  bulk.feed(input);
  bytewise.feedBytewise(input);
  testing::abortUnlessValid(bulk.terminal, "bulk");
  testing::abortUnlessValid(bytewise.terminal, "byte-by-byte");
  testing::abortUnlessSame(bulk.summary(), bytewise.summary());
  return 0;
}
