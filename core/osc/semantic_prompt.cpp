/*
 * Applies OSC 133 semantic prompt marks to the active screen and reports them to the host.
 * semanticPrompt first runs applySemanticPrompt, which sets the cursor's semantic content, row
 * prompt marks and prompt options and may line-feed, and only on success builds a
 * SemanticPromptEvent for host.semantic_prompt. Options are ';'-separated key=value items read by
 * findSemanticPromptOption; for C the command line is decoded into a buffer from the terminal's
 * allocator that lives only through the callback.
 */
#include "core/osc/semantic_prompt.h"

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/osc/osc_handler.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeStreamTerminal = "stream_terminal";

// Start of the cursor's line: column 0 left of the left margin, else the margin.
std::uint16_t lineStart(const Terminal& terminal) {
  const std::uint16_t left = terminal.scrolling_region.left;
  return terminal.active->cursor.x < left ? 0 : left;
}

// Does nothing if the cursor is already at the line start; otherwise moves back to the start and
// then indexes, returning index's failure.
Status freshLine(Terminal& terminal) {
  Cursor& cursor = terminal.active->cursor;
  const std::uint16_t start = lineStart(terminal);
  if (cursor.x == start) return {};
  // The cursor leaves the spot where a wrap was pending, so that wrap no longer applies.
  cursor.pending_wrap = false;
  terminal.active->cursorHorizontalAbsolute(start);
  return terminal.index();
}

// Continuation and secondary kinds mark the row prompt_continuation; any other kind, or none,
// marks it prompt.
void markPrompt(Screen& screen, std::optional<PromptKind> kind) {
  Cursor& cursor = screen.cursor;
  cursor.semantic_content = SemanticContent::prompt;
  cursor.semantic_content_clear_eol = false;
  screen.semantic_prompt_seen = true;
  const bool continuation = kind == PromptKind::continuation || kind == PromptKind::secondary;
  cursor.page_row->semantic_prompt = continuation ? RowSemanticPrompt::prompt_continuation : RowSemanticPrompt::prompt;
}

void applyPromptOptions(Terminal& terminal, std::string_view options) {
  // Values other than 1, 0 and last leave prompt_redraw as it is.
  if (auto redraw = findSemanticPromptOption(options, "redraw")) {
    if (*redraw == "1") terminal.flags.prompt_redraw = static_cast<std::uint32_t>(PromptRedraw::redraws);
    if (*redraw == "0") terminal.flags.prompt_redraw = static_cast<std::uint32_t>(PromptRedraw::no_redraw);
    if (*redraw == "last") terminal.flags.prompt_redraw = static_cast<std::uint32_t>(PromptRedraw::last_line);
  }
  PromptClick& click = terminal.active->prompt_click;
  if (auto events = findSemanticPromptOption(options, "click_events")) {
    // click_events=1 or 2 wins over cl, which is then not read: "click_events=2;cl=m" gives
    // click_events with 1.
    if (*events == "1" || *events == "2") {
      click = PromptClick{PromptClick::Kind::click_events, static_cast<std::uint8_t>(*events == "1" ? 0 : 1)};
      return;
    }
  }
  if (auto cl = findSemanticPromptOption(options, "cl")) {
    constexpr std::string_view kValues[] = {"line", "m", "v", "w"};
    // The index of the matching value is kept, so cl=v stores 2; no match leaves prompt_click
    // unchanged.
    for (std::uint8_t i = 0; i < 4; ++i) {
      if (*cl == kValues[i]) click = PromptClick{PromptClick::Kind::cl, i};
    }
  }
}

// Shell quoting: $'...' or '...' lose their quotes, then backslash escapes
// are decoded whatever the quoting was. 0 for anything malformed.
std::size_t decodeShellValue(std::string_view value, char* out) {
  // Writes at most value.size() bytes, one per input byte or escape pair: $'a\tb' gives a, TAB and
  // b, 3 bytes. An empty result and a failure both return 0.
  if (value.starts_with("$'")) {
    if (value.size() <= 2 || value.back() != '\'') return 0;
    value = value.substr(2, value.size() - 3);
  } else if (value.starts_with('\'')) {
    if (value.size() < 2 || value.back() != '\'') return 0;
    value = value.substr(1, value.size() - 2);
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out[n++] = value[i];
      continue;
    }
    // A trailing lone backslash, or an escape not listed below, fails the whole value.
    if (++i == value.size()) return 0;
    switch (value[i]) {
      case '\\': case '"': case '$': case '\'': case ' ': out[n++] = value[i]; break;
      case 'e': out[n++] = '\x1b'; break;
      case 'n': out[n++] = '\n'; break;
      case 'r': out[n++] = '\r'; break;
      case 't': out[n++] = '\t'; break;
      case 'v': out[n++] = '\v'; break;
      default: return 0;
    }
  }
  return n;
}

std::size_t decodePercent(std::string_view value, char* out) {
  // Each %XY becomes one byte, so "a%20b" gives "a b", 3 bytes; a '%' without two hex digits after
  // it returns 0.
  std::size_t n = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out[n++] = value[i];
      continue;
    }
    if (value.size() - i < 3) return 0;
    const int high = hexDigitValue(value[i + 1]);
    const int low = hexDigitValue(value[i + 2]);
    if (high < 0 || low < 0) return 0;
    out[n++] = static_cast<char>(high * 16 + low);
    i += 2;
  }
  return n;
}

}  // namespace

std::optional<std::string_view> findSemanticPromptOption(std::string_view options, std::string_view key) {
  // The first item whose key matches wins and its value runs to the next ';'; items without '='
  // are passed over. "k=i;redraw=0" with key redraw gives "0".
  while (true) {
    const std::size_t end = options.find(';');
    const std::string_view item = options.substr(0, end);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == key) return item.substr(equals + 1);
    if (end == std::string_view::npos) return std::nullopt;
    options.remove_prefix(end + 1);
  }
}

std::optional<PromptKind> findPromptKindOption(std::string_view options) {
  auto value = findSemanticPromptOption(options, "k");
  if (!value) return std::nullopt;
  if (*value == "i") return PromptKind::initial;
  if (*value == "r") return PromptKind::right;
  if (*value == "c") return PromptKind::continuation;
  if (*value == "s") return PromptKind::secondary;
  // Unknown values count as no kind.
  return std::nullopt;
}

std::optional<std::int32_t> parseExitCode(std::string_view options) {
  constexpr IntegerRule kExitCode{.max_positive = 2147483647, .max_negative = 2147483648};
  // Only the first item counts, within int32 range: "1;err=x" gives 1.
  const auto value = parseInteger(options.substr(0, options.find(';')), kExitCode);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::size_t decodeCommandLine(std::string_view options, char* out) {
  // cmdline is preferred over cmdline_url; 0 when neither is present or the value is malformed.
  if (auto cmdline = findSemanticPromptOption(options, "cmdline")) return decodeShellValue(*cmdline, out);
  if (auto url = findSemanticPromptOption(options, "cmdline_url")) return decodePercent(*url, out);
  return 0;
}

Status applySemanticPrompt(Terminal& terminal, const SemanticPromptCommand& command) {
  Screen& screen = *terminal.active;
  Cursor& cursor = screen.cursor;
  switch (command.action) {
    case SemanticPromptAction::B:
    case SemanticPromptAction::I:
      cursor.semantic_content = SemanticContent::input;
      cursor.semantic_content_clear_eol = command.action == SemanticPromptAction::I;
      break;
    case SemanticPromptAction::C:
      cursor.semantic_content = SemanticContent::output;
      cursor.semantic_content_clear_eol = false;
      // Output starting at column 0 of a row marked as a prompt removes the row's mark.
      if (cursor.x == 0 && cursor.page_row->semantic_prompt != RowSemanticPrompt::none) {
        cursor.page_row->semantic_prompt = RowSemanticPrompt::none;
      }
      break;
    case SemanticPromptAction::D:
      cursor.semantic_content = SemanticContent::output;
      cursor.semantic_content_clear_eol = false;
      break;
    case SemanticPromptAction::L:
      // L moves to a fresh line and changes nothing else.
      return freshLine(terminal);
    case SemanticPromptAction::P:
      // P marks the current row without moving the cursor.
      markPrompt(screen, findPromptKindOption(command.options));
      break;
    case SemanticPromptAction::A:
    case SemanticPromptAction::N:
      // A and N start a fresh line first, so the prompt mark lands on the new row.
      if (auto status = freshLine(terminal); !status) return status;
      // The line feed may have moved the cursor to another screen row.
      markPrompt(*terminal.active, findPromptKindOption(command.options));
      applyPromptOptions(terminal, command.options);
      break;
  }
  return {};
}

void semanticPrompt(const OscHost& host, const SemanticPromptCommand& command) {
  if (auto status = applySemanticPrompt(*host.terminal, command); !status) {
    oscActionFailed(host, "semantic_prompt", status.error());
    return;
  }
  // Without a callback only the terminal state changes.
  if (host.semantic_prompt == nullptr) return;

  SemanticPromptEvent event;
  switch (command.action) {
    case SemanticPromptAction::L:
      return;
    case SemanticPromptAction::A:
    case SemanticPromptAction::N:
    case SemanticPromptAction::P: {
      event.kind = SemanticPromptEvent::Kind::prompt_start;
      const auto kind = findPromptKindOption(command.options);
      // 0 when no valid k option is given.
      event.prompt_kind = kind ? static_cast<std::uint8_t>(*kind) : 0;
      break;
    }
    case SemanticPromptAction::B:
    case SemanticPromptAction::I:
      event.kind = SemanticPromptEvent::Kind::input_start;
      break;
    case SemanticPromptAction::D:
      event.kind = SemanticPromptEvent::Kind::command_end;
      event.exit_code = parseExitCode(command.options);
      // An absent err option gives an empty view.
      event.err = findSemanticPromptOption(command.options, "err").value_or(std::string_view());
      break;
    case SemanticPromptAction::C: {
      event.kind = SemanticPromptEvent::Kind::output_start;
      // Decoding never lengthens the text, so the options' length bounds it.
      // Without options there is no command line and nothing to allocate.
      const std::size_t capacity = command.options.size();
      // With empty options the event still goes out, through the call at the end, with no command
      // line.
      if (capacity == 0) break;
      const Allocator alloc = host.terminal->allocator();
      char* buffer = alloc.allocArray<char>(capacity);
      if (buffer == nullptr) {
        VOSTRA_LOG_WARNING(kScopeStreamTerminal,
                           "error allocating semantic prompt command line err=error.OutOfMemory");
        // The event is still sent, below, without a command line.
        break;
      }
      // A malformed or missing command line decodes to 0 bytes, an empty view.
      event.command_line = std::string_view(buffer, decodeCommandLine(command.options, buffer));
      host.semantic_prompt(host.handler, &event);
      // Freed right after the callback, so command_line is only valid during it.
      alloc.freeArray(buffer, capacity);
      return;
    }
  }
  host.semantic_prompt(host.handler, &event);
}

}  // namespace vostra
