// One line of text per OscCommand, so that tests compare a string against
// what the parser returned.
#pragma once

#include <cstdio>
#include <string>

#include "core/osc/osc_command.h"

namespace vostra::testing {

inline std::string optionalText(const std::optional<std::string_view>& text) {
  // An absent value prints as "-", so it stays distinct from an empty text.
  return text ? std::string(*text) : std::string("-");
}

inline std::string optionalNumber(const std::optional<std::uint8_t>& value) {
  // std::to_string prints the number in decimal rather than as a character.
  return value ? std::to_string(*value) : std::string("-");
}

inline std::string describeRgb(RGB rgb) {
  return std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," + std::to_string(rgb.b);
}

inline std::string describeColorOperation(const ColorOperation& op) {
  // Both tables are indexed by enum value, so their order must follow the declaration order of
  // ColorOperationKind and of the target kind.
  static const char* kKinds[] = {"set", "query", "reset", "reset_all", "reset_all_special"};
  static const char* kTargets[] = {"palette", "special", "dynamic"};
  std::string out = kKinds[static_cast<int>(op.kind)];
  // The two reset-all kinds carry no target, and only set adds a colour: setting palette entry 1
  // to 255,0,0 reads "set palette 1 255,0,0".
  if (op.kind == ColorOperationKind::reset_all || op.kind == ColorOperationKind::reset_all_special) return out;
  out += std::string(" ") + kTargets[static_cast<int>(op.target.kind)] + " " + std::to_string(op.target.index);
  if (op.kind == ColorOperationKind::set) out += " " + describeRgb(op.rgb);
  return out;
}

inline std::string describeKittyColorRequest(const KittyColorRequest& request) {
  static const char* kKinds[] = {"query", "set", "reset"};
  std::string out = kKinds[static_cast<int>(request.kind)];
  // A named target prints as "key", any other as "palette"; setting palette 4 to 0,0,255 gives
  // "set palette 4 0,0,255".
  out += request.target.named ? " key " : " palette ";
  out += std::to_string(request.target.value);
  if (request.kind == KittyColorRequestKind::set) out += " " + describeRgb(request.rgb);
  return out;
}

inline std::string describe(const OscCommand* command) {
  // A null command, meaning nothing was parsed, reads "none".
  if (command == nullptr) return "none";
  const OscCommand& c = *command;
  // Adds ",bel" when the sequence ended with BEL, so tests check the terminator as well as the
  // content.
  auto bel = [](bool is_bel) { return is_bel ? ",bel" : ""; };
  switch (c.tag) {
    case OscCommandTag::invalid: return "invalid";
    case OscCommandTag::change_window_title: return "title(" + std::string(c.change_window_title.title) + ")";
    case OscCommandTag::change_window_icon: return "icon(" + std::string(c.change_window_icon.icon) + ")";
    case OscCommandTag::semantic_prompt: {
      // One letter per action, indexed by enum value, so the letters' order must match the action
      // enum.
      static const char kLetters[] = "LANPBICD";
      return std::string("prompt(") + kLetters[static_cast<int>(c.semantic_prompt.action)] + "," +
             std::string(c.semantic_prompt.options) + ")";
    }
    case OscCommandTag::clipboard_contents:
      return std::string("clipboard(") + c.clipboard_contents.kind + "," + std::string(c.clipboard_contents.data) +
             bel(c.clipboard_contents.terminator_is_bel) + ")";
    case OscCommandTag::report_pwd: return "pwd(" + std::string(c.report_pwd.url) + ")";
    case OscCommandTag::mouse_shape: return "mouse_shape(" + std::string(c.mouse_shape.name) + ")";
    case OscCommandTag::color_operation: {
      std::string out = "colors[";
      const ColorOperationList& list = c.color_operation.operations;
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Operations are joined by "; " inside the brackets.
        if (i != 0) out += "; ";
        out += describeColorOperation(list[i]);
      }
      return out + "]" + bel(c.color_operation.terminator_is_bel);
    }
    case OscCommandTag::kitty_color_protocol: {
      std::string out = "kitty_colors[";
      const KittyColorCommand& k = c.kitty_color_protocol;
      for (std::size_t i = 0; i < k.requests.len; ++i) {
        if (i != 0) out += "; ";
        out += describeKittyColorRequest(k.requests[i]);
      }
      return out + "]" + bel(k.terminator_is_bel);
    }
    case OscCommandTag::show_desktop_notification:
      return "notify(" + std::string(c.show_desktop_notification.title) + "|" +
             std::string(c.show_desktop_notification.body) + ")";
    case OscCommandTag::hyperlink_start:
      return "link(" + optionalText(c.hyperlink_start.id) + "|" + std::string(c.hyperlink_start.uri) + ")";
    case OscCommandTag::hyperlink_end: return "link_end";
    case OscCommandTag::osc9_1: return "osc9_1(" + std::to_string(c.osc9_1.value) + ")";
    case OscCommandTag::osc9_2: return "osc9_2(" + std::string(c.osc9_2.text) + ")";
    case OscCommandTag::osc9_3: return "osc9_3(" + optionalText(c.osc9_3.text) + ")";
    case OscCommandTag::progress_report:
      return "progress(" + std::to_string(c.progress_report.state) + "," +
             optionalNumber(c.progress_report.percent) + ")";
    case OscCommandTag::osc9_5: return "osc9_5";
    case OscCommandTag::osc9_6: return "osc9_6(" + std::string(c.osc9_6.text) + ")";
    case OscCommandTag::osc9_7: return "osc9_7(" + std::string(c.osc9_7.text) + ")";
    case OscCommandTag::osc9_8: return "osc9_8(" + std::string(c.osc9_8.text) + ")";
    case OscCommandTag::osc9_10:
      return "osc9_10(" + optionalNumber(c.osc9_10.first) + "," + optionalNumber(c.osc9_10.second) + ")";
    case OscCommandTag::osc9_11: return "osc9_11(" + std::string(c.osc9_11.text) + ")";
    case OscCommandTag::kitty_text_sizing: {
      const KittyTextSizingCommand& t = c.kitty_text_sizing;
      char text[64];
      // snprintf cuts the text at 63 characters rather than writing past the buffer.
      std::snprintf(text, sizeof text, "s=%d w=%d n=%d d=%d v=%d h=%d", t.s, t.w, t.n, t.d, t.v, t.h);
      return "text_sizing(" + std::string(text) + "|" + std::string(t.text) + ")";
    }
    case OscCommandTag::kitty_clipboard_protocol:
      return "kitty_clipboard(" + std::string(c.kitty_clipboard_protocol.metadata) + "|" +
             optionalText(c.kitty_clipboard_protocol.payload) + bel(c.kitty_clipboard_protocol.terminator_is_bel) +
             ")";
    case OscCommandTag::drag_and_drop:
      return "dnd(" + std::string(c.drag_and_drop.metadata) + "|" + optionalText(c.drag_and_drop.payload) +
             bel(c.drag_and_drop.terminator_is_bel) + ")";
    case OscCommandTag::context_signal:
      return std::string("context(") + (c.context_signal.action == ContextSignalAction::start ? "start" : "end") +
             "|" + std::string(c.context_signal.id) + "|" + std::string(c.context_signal.metadata) + ")";
    case OscCommandTag::kitty_desktop_notification:
      return "kitty_notify(" + std::string(c.kitty_desktop_notification.metadata) + "|" +
             std::string(c.kitty_desktop_notification.payload) + bel(c.kitty_desktop_notification.terminator_is_bel) +
             ")";
    case OscCommandTag::unknown:
      // The truncated flag is shown after the data and before any ",bel".
      return "unknown(" + std::string(c.unknown.data) + (c.unknown.truncated ? ",truncated" : "") +
             bel(c.unknown.terminator_is_bel) + ")";
    case OscCommandTag::program_status: {
      const ProgramStatusCommand& p = c.program_status;
      // A query prints only the terminator; any other kind prints the state number and the text.
      if (p.kind == ProgramStatusCommand::Kind::query) return std::string("status_query(") + bel(p.terminator_is_bel) + ")";
      return "status(" + std::to_string(static_cast<int>(p.state)) + "|" + std::string(p.text) + ")";
    }
  }
  // Reached only for a tag outside every case above.
  return "?";
}

}  // namespace vostra::testing
