/*
 * Reads one simple TrueType glyph record into a GlyphOutline, refusing composite glyphs (negative
 * contour count) and any glyph carrying instructions. parseGlyphOutline walks the record in stored
 * order through a GlyphReader: header, contour end points, instruction length, run-length packed
 * flags, then every x delta followed by every y delta, which readCoordinates turns into absolute
 * coordinates. Both heap arrays come through a LimitedAllocator, so an oversized request reports
 * PayloadTooLarge rather than OutOfMemory. Every failure after the first allocation goes through a
 * local helper that releases the partial outline.
 */
#include "core/graphics/glyph_outline.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "core/base/limited_allocator.h"

namespace vostra {

namespace {

constexpr std::size_t kHeaderBytes = 10;  // contour count and four bounds

// Simple glyph flag bits.
constexpr std::uint8_t kOnCurve = 0x01;
constexpr std::uint8_t kXShort = 0x02;
constexpr std::uint8_t kYShort = 0x04;
constexpr std::uint8_t kRepeat = 0x08;
constexpr std::uint8_t kXSameOrPositive = 0x10;
constexpr std::uint8_t kYSameOrPositive = 0x20;

// Even all-largest deltas cannot overflow the running i32 coordinate.
static_assert(kGlyphMaxPoints * 65535 < std::numeric_limits<std::int32_t>::max());

// Big-endian reads that report a read past the end as none.
class GlyphReader {
 public:
  explicit GlyphReader(std::span<const std::uint8_t> data) : data_(data) {}
  // at_ never passes data_.size() because every read checks remaining() first, so this subtraction
  // cannot wrap.
  std::size_t remaining() const { return data_.size() - at_; }
  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return data_[at_++];
  }
  std::optional<std::uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    // Big-endian: the bytes 0x01 0x2C read as 300.
    const auto value = static_cast<std::uint16_t>(data_[at_] << 8 | data_[at_ + 1]);
    at_ += 2;
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// What a failed allocation means: the request was too large, or the parent
// ran out.
GlyphError allocationError(const LimitedAllocator& limited) {
  return limited.exceeded ? GlyphError::PayloadTooLarge : GlyphError::OutOfMemory;
}

// One coordinate of every point, as deltas from the previous point.
GlyphResult<void> readCoordinates(GlyphReader& reader, const std::uint8_t* flags, GlyphPoint* points,
                                  std::size_t count, std::uint8_t short_bit, std::uint8_t same_or_positive_bit,
                                  std::int32_t GlyphPoint::*coordinate) {
  // The sum starts at 0 and carries across contour boundaries, since each delta is relative to the
  // previous point. Example: a short positive flag with byte 5, then a short flag without the
  // positive bit and byte 2, gives coordinates 5 then 3.
  std::int32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t flag = flags[i];
    if (flag & short_bit) {
      const auto delta = reader.u8();
      if (!delta) return glyphFail(GlyphError::MalformedPayload);
      value += (flag & same_or_positive_bit) ? *delta : -static_cast<std::int32_t>(*delta);
    } else if (!(flag & same_or_positive_bit)) {
      const auto delta = reader.u16();
      if (!delta) return glyphFail(GlyphError::MalformedPayload);
      value += static_cast<std::int16_t>(*delta);
    }
    points[i].*coordinate = value;
  }
  return {};
}

}  // namespace

GlyphResult<GlyphOutline> parseGlyphOutline(std::span<const std::uint8_t> data, Allocator allocator) {
  GlyphReader reader(data);
  if (reader.remaining() < kHeaderBytes) return glyphFail(GlyphError::MalformedPayload);
  // The ten-byte check guarantees these five reads succeed, so the contour count is dereferenced
  // unchecked and the four bounds are read only to step past them.
  const auto contours = static_cast<std::int16_t>(*reader.u16());
  for (int bound = 0; bound < 4; ++bound) reader.u16();
  if (contours < 0) return glyphFail(GlyphError::CompositeUnsupported);
  if (contours == 0) {
    // An empty glyph may end right after the header; a missing instruction length is accepted and
    // only a nonzero one is refused.
    const auto instructions = reader.u16();
    if (instructions && *instructions != 0) return glyphFail(GlyphError::HintingUnsupported);
    return GlyphOutline{};
  }

  const auto count = static_cast<std::size_t>(contours);
  // Each end point is two bytes, so this one check lets the loop below dereference every read
  // unchecked.
  if (reader.remaining() < count * 2) return glyphFail(GlyphError::MalformedPayload);
  LimitedAllocator limited{allocator, kGlyphAllocationLimit};
  const Allocator limited_allocator = limited.allocator();
  GlyphOutline outline;
  outline.end_points = limited_allocator.allocArray<std::uint16_t>(count);
  if (outline.end_points == nullptr) return glyphFail(allocationError(limited));
  outline.end_points_len = count;
  auto failed = [&](GlyphError error) {
    deinitGlyphOutline(outline, allocator);
    return glyphFail(error);
  };
  for (std::size_t i = 0; i < count; ++i) {
    outline.end_points[i] = *reader.u16();
    // End points must strictly increase, so 3 followed by 3 is rejected and every contour holds at
    // least one point.
    if (i > 0 && outline.end_points[i] <= outline.end_points[i - 1]) return failed(GlyphError::MalformedPayload);
  }
  const auto instructions = reader.u16();
  if (!instructions) return failed(GlyphError::MalformedPayload);
  if (*instructions != 0) return failed(GlyphError::HintingUnsupported);

  // The last end point is the highest point index, so end points 3 and 7 give 8 points; bounding
  // this by kGlyphMaxPoints keeps the stack flag array below in range.
  const std::size_t points = std::size_t{outline.end_points[count - 1]} + 1;
  if (points > kGlyphMaxPoints) return failed(GlyphError::PayloadTooLarge);
  // Every point's flag, repeats expanded; the point bound keeps it on the stack.
  std::uint8_t flags[kGlyphMaxPoints];
  // A flag with the repeat bit is followed by a count of extra copies: 0x09 then 3 fills four
  // entries. The count may not run past the point total, so i ends exactly at points.
  for (std::size_t i = 0; i < points;) {
    const auto flag = reader.u8();
    if (!flag) return failed(GlyphError::MalformedPayload);
    flags[i++] = *flag;
    if (!(*flag & kRepeat)) continue;
    const auto repeat = reader.u8();
    if (!repeat || *repeat > points - i) return failed(GlyphError::MalformedPayload);
    for (std::uint8_t r = 0; r < *repeat; ++r) flags[i++] = *flag;
  }

  // Allocated only once the flags are read, so a truncated flag run fails before this second
  // allocation.
  outline.points = limited_allocator.allocArray<GlyphPoint>(points);
  if (outline.points == nullptr) return failed(allocationError(limited));
  outline.points_len = points;
  for (std::size_t i = 0; i < points; ++i) outline.points[i] = GlyphPoint{0, 0, (flags[i] & kOnCurve) != 0};
  // All x deltas are stored before any y delta, so the two passes must run in this order on the
  // same reader.
  if (auto x = readCoordinates(reader, flags, outline.points, points, kXShort, kXSameOrPositive, &GlyphPoint::x);
      !x) {
    return failed(x.error());
  }
  if (auto y = readCoordinates(reader, flags, outline.points, points, kYShort, kYSameOrPositive, &GlyphPoint::y);
      !y) {
    return failed(y.error());
  }
  return outline;
}

}  // namespace vostra
