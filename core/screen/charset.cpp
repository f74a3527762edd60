/*
 * Builds 256-entry byte-to-code-point tables at compile time, and charsetTranslate picks the table
 * that matches a charset. Each table starts as the identity, so only the entries it overwrites
 * differ.
 */
#include "core/screen/charset.h"

#include <array>

namespace vostra {

namespace {

using CharsetTable = std::array<std::uint16_t, 256>;

constexpr CharsetTable identityTable() {
  CharsetTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i);
  return table;
}

constexpr CharsetTable britishTable() {
  // Only this one entry differs from the identity table.
  CharsetTable table = identityTable();
  table[0x23] = 0x00A3;
  return table;
}

// The DEC Special Graphics set (line drawing), 0x60 to 0x7E.
constexpr CharsetTable decSpecialTable() {
  CharsetTable table = identityTable();
  constexpr std::uint16_t graphics[] = {
      0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,  // 0x60
      0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,  // 0x68
      0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,  // 0x70
      0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,          // 0x78
  };
  // The graphics array holds 31 values, which fill 0x60 through 0x7E; 0x7F keeps its identity
  // value.
  for (std::size_t i = 0; i < sizeof(graphics) / sizeof(graphics[0]); ++i) table[0x60 + i] = graphics[i];
  return table;
}

constexpr CharsetTable kBritish = britishTable();
constexpr CharsetTable kDecSpecial = decSpecialTable();

}  // namespace

std::uint32_t charsetTranslate(Charset charset, std::uint32_t cp) {
  // Only values up to 0xFF can index the tables, so larger values are returned unchanged, as are
  // charsets that have no table.
  if (cp > 0xFF) return cp;
  switch (charset) {
    case Charset::british:
      return kBritish[cp];
    case Charset::dec_special:
      return kDecSpecial[cp];
    default:
      return cp;
  }
}

}  // namespace vostra
