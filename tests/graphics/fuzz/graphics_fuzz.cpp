// Fuzz target: the input is a recipe of kitty graphics commands (random
// actions, keys, payloads, chunking and cut-off strings), glyph protocol
// commands and screen operations that scroll, erase, switch screens and
// reset. After every step the image storage of each screen and the glyph
// registry must keep their invariants and the Terminal must verify.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graphics/glyph_command.h"
#include "core/graphics/glyph_outline.h"
#include "tests/graphics/glyph_fixture.h"
#include "tests/support/fuzz/seeded_driver.h"
#include "tests/support/graphics_terminal.h"

const vostra::testing::SeededFuzzMix vostra::testing::kSeededFuzzMix{300, 0x6b697474, 6, 24, {}};

namespace {

using namespace vostra;
using namespace vostra::testing;

// Draws choices from the input; an exhausted input draws zeros, so a zero
// is always the common choice.
struct Recipe {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint32_t pick(std::uint32_t bound) {
    if (bound <= 1) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < (bound > 256 ? 2 : 1); ++i) value = (value << 8) | (at < size ? data[at++] : 0);
    return value % bound;
  }
  // n bytes from one choice, so that pixels do not use the input up.
  std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t state = pick(65536) + 1;
    for (char& c : out) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    return out;
  }
};

constexpr const char* kScreenOps[] = {
    "\n", "\r\n\n\n", "\x1b[5;10r", "\x1b[r", "\x1b[S", "\x1b[2T", "\x1b[3L", "\x1b[2M", "\x1bM", "\x1b[2J",
    "\x1b[3J", "\x1b[?1049h", "\x1b[?1049l", "\x1b[H", "\x1b[12;40H", "\x1b[?69h\x1b[5;30s", "\x1b[?69l", "\x1b" "c",
};

std::string number(Recipe& r) {
  switch (r.pick(16)) {
    case 0: return std::to_string(r.pick(70000));
    case 1: return "-" + std::to_string(r.pick(9));
    default: return std::to_string(r.pick(r.pick(2) == 0 ? 4 : 12));
  }
}

// Small values for the animation keys, so that frames, rectangles and
// frame numbers often exist.
std::string smallKeys(Recipe& r, std::string_view letters) {
  std::string keys;
  for (char key : letters) {
    if (r.pick(2) == 0) keys += std::string(",") + key + "=" + std::to_string(r.pick(5));
  }
  return keys;
}

// An animation command on one of the first images: a frame with the right
// number of pixel bytes, a composition or a control.
std::string animationCommand(Recipe& r) {
  const std::string id = "i=" + std::to_string(1 + r.pick(4));
  switch (r.pick(3)) {
    case 0: {
      const std::uint32_t width = 1 + r.pick(2);
      const std::uint32_t height = 1 + r.pick(2);
      const bool rgb = r.pick(2) == 0;
      const std::string pixels = r.bytes(std::size_t{width} * height * (rgb ? 3 : 4));
      return apc("Ga=f," + id + ",s=" + std::to_string(width) + ",v=" + std::to_string(height) +
                 (rgb ? ",f=24" : ",f=32") + smallKeys(r, "rcxyXz") + (r.pick(4) == 3 ? ",Y=4278190335" : "") + ";" +
                 base64(pixels));
    }
    case 1: return apc("Ga=c," + id + smallKeys(r, "rcxywhXYC"));
    default: return apc("Ga=a," + id + smallKeys(r, "srzcv"));
  }
}

std::string command(Recipe& r) {
  if (r.pick(4) == 3) return animationCommand(r);
  static constexpr char kActions[] = "tTpTtppdqfac";
  static constexpr char kDeletes[] = "aAiInNcCfFpPqQrRxXyYzZ";
  static constexpr char kKeys[] = "iIpScrxywhXYPQHVzCUqNOm";
  std::string keys;
  if (r.pick(8) != 7) keys += std::string("a=") + kActions[r.pick(sizeof kActions - 1)];
  if (r.pick(4) != 3) keys += ",i=" + std::to_string(1 + r.pick(8));
  const std::uint32_t width = 1 + r.pick(4);
  const std::uint32_t height = 1 + r.pick(4);
  const char* formats[] = {"24", "32", "24", "32", "0", "100", "7"};
  const std::string format = formats[r.pick(7)];
  keys += ",s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",f=" + format;
  const bool compressed = r.pick(4) == 3;
  if (compressed) keys += ",o=z";
  if (r.pick(6) == 5) keys += std::string(",d=") + kDeletes[r.pick(sizeof kDeletes - 1)];
  if (r.pick(10) == 9) keys += std::string(",t=") + "dfts"[r.pick(4)];
  for (std::uint32_t n = r.pick(4); n > 0; --n) keys += std::string(",") + kKeys[r.pick(sizeof kKeys - 1)] + "=" + number(r);
  // The payload: the right number of pixel bytes, or something else.
  const std::uint32_t bpp = format == "24" ? 3 : 4;
  std::string pixels;
  switch (r.pick(4)) {
    case 0: break;
    case 1: pixels = r.bytes(r.pick(20)); break;
    default: pixels = r.bytes(std::size_t{width} * height * bpp); break;
  }
  if (compressed && r.pick(4) != 0) pixels = zlibCompress(pixels);
  std::string payload = base64(pixels);
  if (r.pick(40) == 39) payload += "!";
  // Chunks: the first carries the keys, the rest only m.
  std::string out;
  const std::uint32_t chunks = r.pick(3) == 2 ? 1 + r.pick(4) : 1;
  const std::size_t step = payload.empty() ? 0 : (payload.size() + chunks - 1) / chunks / 4 * 4 + 4;
  std::size_t at = 0;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    const bool last = c + 1 == chunks;
    const std::string piece = last ? payload.substr(std::min(at, payload.size())) : payload.substr(std::min(at, payload.size()), step);
    at += step;
    std::string control = c == 0 ? keys.substr(keys.empty() || keys[0] != ',' ? 0 : 1) : "";
    if (!last || chunks > 1) control += std::string(control.empty() ? "" : ",") + "m=" + (last ? "0" : "1");
    out += "\x1b_G" + control + ";" + piece;
    // Mostly terminated; sometimes cut off by CAN or SUB.
    out += r.pick(10) == 9 ? (r.pick(2) == 0 ? "\x18" : "\x1a") : "\x1b\\";
  }
  return out;
}

// Code points mostly in a few private use slots, so that registrations
// replace, clear and query each other; sometimes outside the areas or not
// a code point at all.
std::string glyphCodepoint(Recipe& r) {
  switch (r.pick(8)) {
    case 0: return "41";
    case 1: return "zz";
    case 2: return "f" + glyph_test::hex(r.pick(65536));
    case 3: return glyph_test::hex(0xE000 + r.pick(0x1900));
    default: return glyph_test::hex(0xE000 + r.pick(8));
  }
}

// A glyf payload: a random simple glyph, a few points past the limit, a
// composite or hinted one, or random bytes.
std::string glyphPayload(Recipe& r) {
  switch (r.pick(8)) {
    case 0: return glyph_test::base64(r.bytes(r.pick(40)));
    case 1: return "//8AAAAAAAAAAA==";
    case 2: return "AAAAAAAAAAAAAAAF";
    case 3: return glyph_test::base64(glyph_test::pointsGlyph(kGlyphMaxPoints - 1 + r.pick(3)));
    case 4: return glyph_test::kTriangle;
    default: {
      std::vector<std::uint16_t> end_points;
      std::uint16_t last = 0;
      for (std::uint32_t n = 1 + r.pick(3); n > 0; --n) {
        last = static_cast<std::uint16_t>(last + 1 + r.pick(4));
        end_points.push_back(last);
      }
      // On curve, one-byte x and y of random sign: one flag and two bytes a point.
      const std::string signs = r.bytes(last + 1u);
      std::vector<std::uint8_t> flags;
      for (const char sign : signs) flags.push_back(static_cast<std::uint8_t>(0x07 | (sign & 0x30)));
      const std::string xy = r.bytes(2 * (last + 1u));
      const std::vector<std::uint8_t> coordinates(xy.begin(), xy.end());
      std::string bytes = glyph_test::glyph(end_points, flags, coordinates);
      if (r.pick(8) == 7) bytes.resize(r.pick(static_cast<std::uint32_t>(bytes.size())));
      return glyph_test::base64(bytes);
    }
  }
}

std::string glyphOptions(Recipe& r) {
  static constexpr const char* kOptions[] = {
      "fmt=colrv1", "reply=0",   "reply=2",   "upm=2048",  "upm=0",     "aw=500",
      "lh=x",       "width=2",   "width=3",   "size=cover", "size=nope", "align=start,baseline",
      "align=end",  "pad=0.1,0.2,0.3,0.4", "pad=0.9,0,0.9,0", "pad=1",
  };
  std::string options = r.pick(8) == 7 ? "" : "cp=" + glyphCodepoint(r);
  if (r.pick(4) != 3) options += std::string(options.empty() ? "" : ";") + "fmt=glyf";
  for (std::uint32_t n = r.pick(3); n > 0; --n) {
    options += std::string(options.empty() ? "" : ";") + kOptions[r.pick(sizeof kOptions / sizeof kOptions[0])];
  }
  return options;
}

// One glyph protocol command, or a burst of registrations that passes the
// registry's bound.
std::string glyphCommand(Recipe& r) {
  using glyph_test::G;
  switch (r.pick(8)) {
    case 0: return G("s");
    case 1: return G("q;" + glyphOptions(r));
    case 2: return r.pick(2) == 0 ? G("c") : G("c;" + glyphOptions(r));
    case 3: {
      if (r.pick(4) != 3) break;
      std::string burst;
      for (std::uint32_t i = 0; i < GlyphRegistry::kMaxEntries + 1 + r.pick(8); ++i) {
        burst += G("r;cp=" + glyph_test::hex(0xF0000 + i) + ";fmt=glyf;reply=0;" + glyph_test::kTriangle);
      }
      return burst;
    }
    default: break;
  }
  std::string out = G("r;" + glyphOptions(r) + ";" + glyphPayload(r));
  // Sometimes cut off before its end.
  if (r.pick(10) == 9) out = out.substr(0, out.size() - 2) + "\x18";
  return out;
}

// An empty string when the glyph registry keeps its invariants, else what
// broke.
std::string glyphProblem(const Terminal& terminal) {
  const GlyphRegistry& registry = terminal.glyphs;
  if (registry.size() > GlyphRegistry::kMaxEntries) return "more registrations than the bound";
  std::vector<std::uint32_t> codepoints(registry.size());
  registry.codepoints(codepoints.data());
  std::unordered_set<std::uint32_t> seen;
  for (const std::uint32_t codepoint : codepoints) {
    if (!seen.insert(codepoint).second) return "a code point is registered twice";
    if (!isPrivateUseCodepoint(codepoint)) return "a code point outside the private use areas";
    const GlyphEntry* entry = registry.find(codepoint);
    if (entry == nullptr) return "a listed code point is not found";
    if (entry->upm == 0 || entry->aw == 0 || entry->lh == 0 || (entry->width != 1 && entry->width != 2)) {
      return "an entry's options are out of range";
    }
    const GlyphOutline& outline = entry->outline;
    if (outline.points_len > kGlyphMaxPoints) return "an outline has too many points";
    for (std::size_t i = 1; i < outline.end_points_len; ++i) {
      if (outline.end_points[i] <= outline.end_points[i - 1]) return "contour ends do not rise";
    }
    const std::size_t points = outline.end_points_len == 0 ? 0 : outline.end_points[outline.end_points_len - 1] + 1u;
    if (outline.points_len != points) return "the points do not match the contours";
  }
  return "";
}

void check(GraphicsTerminal& t, const std::string& step) {
  for (const Screen* screen : {t.terminal.primary, t.terminal.alternate}) {
    if (screen == nullptr) continue;
    const std::string problem = storageProblem(t.terminal, *screen);
    if (!problem.empty()) {
      std::fprintf(stderr, "storage broken after %zu bytes: %s\n", step.size(), problem.c_str());
      std::abort();
    }
  }
  if (const std::string problem = glyphProblem(t.terminal); !problem.empty()) {
    std::fprintf(stderr, "glyph registry broken: %s\n", problem.c_str());
    std::abort();
  }
  std::string problem;
  if (!t.terminal.verify(&problem)) {
    std::fprintf(stderr, "terminal broken: %s\n", problem.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vostra::setLogSink([](std::string_view) {});
  ImageMediaConfig media;
  TerminalOptions options = graphicsOptions(40, 12, media, 16 * 1024);
  options.image_storage_limit = 120;
  GraphicsTerminal t(options);
  // A pixel size, so that placements cover cells.
  t.terminal.width_px = 40 * 4;
  t.terminal.height_px = 12 * 6;
  t.storage().max_images = 24;
  t.storage().max_placements = 24;
  t.storage().max_pinned_placements = 12;
  Recipe r{data, size};
  while (!r.done()) {
    std::string step;
    if (r.pick(4) == 0) {
      step = kScreenOps[r.pick(sizeof kScreenOps / sizeof kScreenOps[0])];
      if (r.pick(2) == 0) step += "text";
    } else if (r.pick(4) == 0) {
      step = glyphCommand(r);
    } else {
      step = command(r);
    }
    if (r.pick(3) == 0) {
      t.feedBytewise(step);
    } else {
      const std::size_t cut = r.pick(static_cast<std::uint32_t>(step.size() + 1));
      t.feed(step.substr(0, cut));
      t.feed(step.substr(cut));
    }
    check(t, step);
  }
  vostra::setLogSink(nullptr);
  return 0;
}
