/*
 * Writes a Terminal and its Stream as line-oriented text for differential comparison.
 * terminalState prints the terminal-wide fields, then calls writeScreen for the primary screen
 * and, when one exists, the alternate. writeScreen renders the screen with the VT formatter and
 * then prints, through writeRows, writeStyle and writeCharsets, what that rendering leaves out:
 * rows, cursor, saved cursor, charsets, keyboard stack and images. Page-local ids and pointers are
 * resolved to values, and unordered maps are copied into sorted ones, so two feeds that reached
 * the same state print the same bytes.
 */
#include "tests/support/state_dump.h"

#include <bit>
#include <map>
#include <sstream>
#include <vector>

#include "core/screen/screen_formatter.h"
#include "tests/support/bytes.h"

namespace vostra::testing {

namespace {

void writeColor(std::ostream& out, const StyleColor& color) {
  out << int(color.tag) << ':' << color.value();
}

void writeStyle(std::ostream& out, const Style& style) {
  out << "flags " << style.flags << " fg ";
  writeColor(out, style.fg_color);
  out << " bg ";
  writeColor(out, style.bg_color);
  out << " ul ";
  writeColor(out, style.underline_color);
}

// Trailing NUL bytes are dropped so that NUL padding does not show up in the dump.
std::string withoutNul(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(text);
}

// Style and hyperlink ids are page-local: a cell shows what they resolve to.
void writeCell(std::ostream& out, const Page& page, const Cell& cell) {
  // The stream's base persists, so each hex value is followed by std::dec to keep later fields
  // decimal.
  out << int(cell.content_tag) << ':' << std::hex << cell.content << std::dec;
  if (cell.hasGrapheme()) {
    out << '+';
    // The extra code points of a grapheme cluster follow a '+', each one ended by a comma.
    for (std::uint32_t cp : page.lookupGrapheme(&cell)) out << std::hex << cp << std::dec << ',';
  }
  out << " wide " << int(cell.wide) << " prot " << cell.protected_ << " sem " << int(cell.semantic_content);
  if (cell.style_id != 0) {
    out << " style ";
    writeStyle(out, page.getStyle(static_cast<StyleId>(cell.style_id)));
  }
  if (cell.hyperlink) {
    out << " link ";
    // A cell flagged as linked whose link the page cannot find prints "missing" instead of
    // failing, so the difference still shows in the diff.
    if (auto id = page.lookupHyperlink(&cell)) {
      const PageHyperlink& link = page.getHyperlink(*id);
      out << int(link.kind) << ' ' << link.implicit_id << ' ' << escaped(page.stringAt(link.explicit_id)) << ' '
          << escaped(page.stringAt(link.uri));
    } else {
      out << "missing";
    }
  }
}

void writeRows(std::ostream& out, const PageList& pages) {
  // index runs across all pages in list order, so it is the row's position from the top of the
  // history, not within its own page.
  std::uint64_t index = 0;
  for (const PageNode* node = pages.first; node != nullptr; node = node->next) {
    const Page& page = node->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y, ++index) {
      const Row* row = page.getRow(y);
      const Cell* cells = page.getCells(row);
      out << "row " << index << " wrap " << row->wrap << " cont " << row->wrap_continuation << " prompt "
          << int(row->semantic_prompt) << " placeholder " << row->kitty_virtual_placeholder << '\n';
      for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        // All-zero cells are skipped, so a blank row prints only its header line.
        if (cells[x].isZero()) continue;
        out << "  " << x << ' ';
        writeCell(out, page, cells[x]);
        out << '\n';
      }
    }
  }
}

void writeCharsets(std::ostream& out, const CharsetState& c) {
  out << int(c.g0) << ',' << int(c.g1) << ',' << int(c.g2) << ',' << int(c.g3) << " gl " << int(c.gl) << " gr "
      << int(c.gr) << " ss " << int(c.single_shift) << ',' << c.single_shift_active;
}

void writeScreen(std::ostream& out, const Screen& screen) {
  ScreenFormatter formatter;
  formatter.screen = &screen;
  formatter.options.emit = FormatEmit::vt;
  formatter.content = true;
  formatter.extras = ScreenExtras::cursor | ScreenExtras::style | ScreenExtras::hyperlink |
                     ScreenExtras::protection | ScreenExtras::kitty_keyboard | ScreenExtras::charsets;
  StringWriter rendered;
  // A formatting failure is written into the text instead of stopping, so the two dumps still
  // differ where it happened.
  if (auto s = formatter.format(rendered); !s) rendered.out.append("<format failed: ").append(errorText(s.error()));
  out << "vt " << escaped(rendered.out) << '\n';

  const PageList& pages = screen.pages;
  out << "pages " << pages.cols << 'x' << pages.rows << " total " << pages.total_rows << '\n';
  writeRows(out, pages);

  const Cursor& c = screen.cursor;
  out << "cursor " << c.x << ',' << c.y << " wrap " << c.pending_wrap << " shape " << int(c.shape) << " prot "
      << c.protected_ << " sem " << int(c.semantic_content) << ',' << c.semantic_content_clear_eol << " implicit "
      << c.hyperlink_implicit_id << " pen ";
  writeStyle(out, c.style);
  out << '\n';
  if (screen.cursor_hyperlink != nullptr) {
    const Hyperlink link = screen.cursor_hyperlink->view();
    out << "cursor link " << int(link.kind) << ' ' << link.implicit_id << ' ' << escaped(link.explicit_id) << ' '
        << escaped(link.uri) << '\n';
  }
  if (screen.saved_cursor) {
    const SavedCursor& s = *screen.saved_cursor;
    out << "saved " << s.x << ',' << s.y << " wrap " << s.pending_wrap << " prot " << s.protected_ << " origin "
        << s.origin << " charsets ";
    writeCharsets(out, s.charset);
    out << " pen ";
    writeStyle(out, s.style);
    out << '\n';
  }
  out << "charsets ";
  writeCharsets(out, screen.charset);
  out << " protected mode " << int(screen.protected_mode) << " kitty keyboard " << int(screen.kitty_keyboard.index)
      << ':';
  for (std::uint8_t flags : screen.kitty_keyboard.entries) out << ' ' << int(flags);
  out << " prompt seen " << screen.semantic_prompt_seen << " click " << int(screen.prompt_click.kind) << ','
      << int(screen.prompt_click.value) << '\n';

  // The storage's maps have no order of their own: both are sorted.
  const ImageStorage& images = screen.images;
  out << "images " << images.images.size() << " bytes " << images.total_bytes << " next " << images.next_image_id
      << ',' << images.next_placement_id << " loading " << (images.loading != nullptr) << '\n';
  std::map<std::uint32_t, const Image*> by_id;
  for (const auto& [id, image] : images.images) by_id[id] = &image;
  for (const auto& [id, image] : by_id) {
    out << "  image " << id << " number " << image->number << ' ' << image->width << 'x' << image->height << " format "
        << int(image->format) << " bytes " << image->byteSize() << " frames " << image->frameCount() << " placements "
        << image->placement_count << '\n';
  }
  std::map<std::pair<std::uint32_t, std::uint64_t>, const Placement*> by_key;
  // Placements sort by image id first, then placement id; only pointers are kept, so the storage
  // must not change while this loop prints.
  for (const auto& [key, placement] : images.placements) by_key[{key.image_id, key.placement_id}] = &placement;
  for (const auto& [key, p] : by_key) {
    out << "  placement " << key.first << ',' << key.second << " location " << int(p->location) << " source "
        << p->source_x << ',' << p->source_y << ' ' << p->source_width << 'x' << p->source_height << " cells "
        << p->columns << 'x' << p->rows << " z " << p->z_index;
    if (p->location == PlacementLocation::pin) {
      // A pinned placement also prints its pin's point in screen coordinates, which include
      // history rows; a pin that cannot be resolved prints no position.
      if (auto point = pages.pinToPoint(PointTag::screen, *p->pin)) out << " at " << point->x << ',' << point->y;
    }
    out << '\n';
  }
}

void writeDynamicColor(std::ostream& out, const char* name, const DynamicColor& color) {
  out << ' ' << name << ' ';
  // An overridden colour prints its packed value and a plain one a dash, so overriding a colour
  // with its default still differs from leaving it alone.
  if (color.override_) {
    out << color.override_->packed();
  } else {
    out << '-';
  }
}

}  // namespace

std::string terminalState(const Terminal& t) {
  std::ostringstream out;
  out << "size " << t.cols << 'x' << t.rows << " px " << t.width_px << 'x' << t.height_px << " active "
      << int(t.active_key) << '\n';
  out << "title " << escaped(withoutNul(t.title)) << "\npwd " << escaped(withoutNul(t.pwd)) << '\n';
  out << "palette";
  for (int i = 0; i < 256; ++i) {
    const RGB& c = t.colors.palette[i];
    // Only entries that differ from the default palette or are marked overridden print, with an
    // asterisk on the overridden ones; an entry overridden to its default value therefore still
    // shows.
    if (t.colors.palette_overridden[i] || c.packed() != (*t.colors.default_palette)[i].packed()) {
      out << ' ' << i << (t.colors.palette_overridden[i] ? "*" : "") << '=' << c.packed();
    }
  }
  writeDynamicColor(out, "fg", t.colors.foreground);
  writeDynamicColor(out, "bg", t.colors.background);
  writeDynamicColor(out, "cursor", t.colors.cursor_color);
  out << '\n';
  // Modes print in hex; bit_cast turns the flags into a 32-bit integer, which compiles only if the
  // flags are exactly four bytes.
  out << std::hex << "modes " << t.modes.values << " saved " << t.modes.saved << std::dec << " flags "
      << std::bit_cast<std::uint32_t>(t.flags) << " mouse shape " << t.mouse_shape << " status "
      << int(t.status_display) << " last printed " << (t.last_printed ? long(*t.last_printed) : -1L) << '\n';
  const ScrollingRegion& r = t.scrolling_region;
  out << "region " << r.top << ',' << r.bottom << ',' << r.left << ',' << r.right << "\ntabs";
  // Tab stops print as the columns holding one, from 0 to cols - 1.
  for (std::uint64_t x = 0; x < t.cols; ++x) {
    if (t.tabstops.get(x)) out << ' ' << x;
  }
  out << "\nglyphs";
  // codepoints fills a buffer sized from glyphs.size(); each code point is then looked up again
  // for its outline point count and width.
  std::vector<std::uint32_t> glyphs(t.glyphs.size());
  t.glyphs.codepoints(glyphs.data());
  for (std::uint32_t cp : glyphs) {
    const GlyphEntry* entry = t.glyphs.find(cp);
    out << ' ' << std::hex << cp << std::dec << ':' << entry->outline.points_len << ',' << int(entry->width);
  }
  out << '\n';
  out << "primary\n";
  writeScreen(out, *t.primary);
  // The alternate screen prints only when it exists, so a terminal that never made one differs
  // from one holding an empty alternate.
  if (t.hasAlternate()) {
    out << "alternate\n";
    writeScreen(out, *t.alternate);
  }
  return out.str();
}

std::string streamState(const Stream& stream) {
  const Parser& p = stream.parser;
  std::ostringstream out;
  // The parser's unfinished sequence prints as its state, intermediate bytes, the params collected
  // so far, the separators, the accumulator of the param in progress and the digits seen, followed
  // by the UTF-8 decoder's state and partial code point.
  out << "parser " << int(p.state) << " intermediates "
      << escaped(std::string_view(reinterpret_cast<const char*>(p.intermediates), p.intermediates_len))
      << " params";
  for (std::uint8_t i = 0; i < p.params_len; ++i) out << ' ' << p.params[i];
  out << " sep " << p.params_sep << " acc " << p.param_acc << " digits " << p.digits_seen << " utf8 "
      << int(stream.utf8_state) << ',' << stream.utf8_accumulator << '\n';
  const StreamHandler& h = stream.handler;
  // The OSC, DCS and APC collector states and the error flag finish the dump, so a read split in
  // the middle of a string shows in the diff.
  out << "osc " << int(p.osc.state) << ',' << p.osc.capture_used << " dcs " << int(h.dcs.state) << " apc "
      << int(h.apc.state) << " error " << h.error_flag << '\n';
  return out.str();
}

}  // namespace vostra::testing
