// Kitty graphics commands: the byte parser that collects the key=value
// control data and the payload of an APC 'G' string as it streams in, and the
// finished KittyCommand built from them when the string ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/base/list.h"
#include "core/screen/image_storage.h"

namespace vostra {

// The kitty payload limit when none is configured (65 MiB).
inline constexpr std::uint64_t kKittyPayloadMaxDefault = 68157440;

enum class KittyParserState : std::uint8_t { key = 0, invalid_key = 1, value = 2, skip_value = 3, payload = 4 };

// Single-letter keys: bits 0-25 are 'a'-'z', 26-51 'A'-'Z'.
struct KittyKeySet {
  std::uint64_t present = 0;
  std::uint32_t values[52] = {};

  static int index(char key);
  bool has(char key) const;
  // The stored value (a character's code or a number), or nullopt.
  std::optional<std::uint32_t> get(char key) const;
  // The value, or 0 when absent; H, V and z hold signed numbers.
  std::uint32_t u32(char key) const { return get(key).value_or(0); }
  std::int32_t i32(char key) const { return static_cast<std::int32_t>(u32(key)); }
};

enum class KittyAction : std::uint8_t {
  query = 0,                     // 'q'
  transmit = 1,                  // 't', also when 'a' is absent
  transmit_and_display = 2,      // 'T'
  display = 3,                   // 'p'
  delete_ = 4,                   // 'd'
  transmit_animation_frame = 5,  // 'f'
  control_animation = 6,         // 'a'
  compose_animation = 7,         // 'c'
};

enum class KittyQuiet : std::uint8_t { all = 0, no_ok = 1, silent = 2 };

enum class KittyMedium : std::uint8_t { direct = 0, file = 1, temporary_file = 2, shared_memory = 3 };

struct KittyTransmission {
  std::uint32_t width = 0;         // s
  std::uint32_t height = 0;        // v
  std::uint32_t size = 0;          // S
  std::uint32_t offset = 0;        // O
  std::uint32_t image_id = 0;      // i
  std::uint32_t image_number = 0;  // I
  std::uint32_t placement_id = 0;  // p
  std::uint32_t evict_first = 0;   // N, lowest bit
  KittyFormat format = KittyFormat::rgba;
  bool format_invalid = false;
  KittyMedium medium = KittyMedium::direct;
  bool compression = false;  // o=z
  bool more_chunks = false;  // m, direct medium only

  static Result<KittyTransmission> fromKeys(const KittyKeySet& keys);
};

struct KittyDisplay {
  std::uint32_t image_id = 0;             // i
  std::uint32_t image_number = 0;         // I
  std::uint32_t placement_id = 0;         // p
  std::uint32_t source_x = 0;             // x
  std::uint32_t source_y = 0;             // y
  std::uint32_t source_width = 0;         // w
  std::uint32_t source_height = 0;        // h
  std::uint32_t pixel_offset_x = 0;       // X
  std::uint32_t pixel_offset_y = 0;       // Y
  std::uint32_t columns = 0;              // c
  std::uint32_t rows = 0;                 // r
  std::uint32_t parent_image_id = 0;      // P
  std::uint32_t parent_placement_id = 0;  // Q
  std::int32_t parent_offset_x = 0;       // H
  std::int32_t parent_offset_y = 0;       // V
  std::int32_t z_index = 0;               // z
  bool no_cursor_move = false;            // C=1
  bool virtual_ = false;                  // U, not 0

  static KittyDisplay fromKeys(const KittyKeySet& keys);
};

enum class KittyDeleteSelector : std::uint8_t {
  all = 0, id = 1, number = 2, cursor = 3, frames = 4, cell = 5, cell_z = 6, id_range = 7, column = 8, row = 9, z = 10,
};

struct KittyDeletion {
  std::uint32_t image_id = 0;      // i
  std::uint32_t image_number = 0;  // I
  std::uint32_t placement_id = 0;  // p
  KittyDeleteSelector selector = KittyDeleteSelector::all;
  bool delete_images = false;  // The upper-case letter.
  // The keys the selector reads (absent ones are 0).
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::int32_t z = 0;
  std::uint32_t r = 0;
};

struct KittyFrameOptions {
  KittyTransmission transmission;
  std::uint32_t x = 0;             // x
  std::uint32_t y = 0;             // y
  std::uint32_t base_frame = 0;    // c
  std::uint32_t frame_number = 0;  // r
  std::int32_t gap = 0;            // z
  bool replace = false;            // X=1
  std::uint32_t background = 0;    // Y
};

struct KittyAnimationControl {
  std::uint32_t image_id = 0;       // i
  std::uint32_t image_number = 0;   // I
  std::uint32_t placement_id = 0;   // p
  std::uint32_t state = 0;          // min(s, 4) mod 4: 0 means no change
  std::uint32_t frame_number = 0;   // r
  std::int32_t gap = 0;             // z
  std::uint32_t current_frame = 0;  // c
  std::uint32_t loops = 0;          // v
};

struct KittyComposition {
  std::uint32_t image_id = 0;           // i
  std::uint32_t image_number = 0;       // I
  std::uint32_t placement_id = 0;       // p
  std::uint32_t destination_frame = 0;  // c
  std::uint32_t source_frame = 0;       // r
  std::uint32_t x = 0;                  // x
  std::uint32_t y = 0;                  // y
  std::uint32_t width = 0;              // w
  std::uint32_t height = 0;             // h
  std::uint32_t source_x = 0;           // X
  std::uint32_t source_y = 0;           // Y
  bool overwrite = false;               // C, not 0
};

// A complete command. Only the option records of its action are filled:
// query and transmit `transmission`; transmit_and_display `transmission` and
// `display`; display `display`; delete_ `deletion`; transmit_animation_frame
// `frame`; control_animation `animation`; compose_animation `composition`.
struct KittyCommand {
  // The decoded payload, owned by the command (allocated from the parser's
  // allocator; free it with deinit).
  ByteList payload;

  KittyAction action = KittyAction::transmit;
  KittyQuiet quiet = KittyQuiet::all;
  KittyTransmission transmission;
  KittyDisplay display;
  KittyDeletion deletion;
  KittyFrameOptions frame;
  KittyAnimationControl animation;
  KittyComposition composition;

  std::span<const std::uint8_t> payloadBytes() const { return payload.view(); }
  void deinit(const Allocator& allocator);
};

struct KittyCommandParser {
  Allocator allocator;
  KittyKeySet keys;
  ByteList payload;  // Still base64.
  std::uint64_t payload_max = kKittyPayloadMaxDefault;
  char text[11] = {};  // The key or value being read.
  std::uint8_t text_len = 0;
  char key = 0;
  KittyParserState state = KittyParserState::key;

  static KittyCommandParser init(const Allocator& allocator, std::uint64_t payload_max);

  // One byte of the string after the 'G'. OutOfMemory once the payload holds
  // payload_max bytes or cannot grow; InvalidCharacter or Overflow from a
  // value. After an error the rest of the string is to be ignored.
  Status put(std::uint8_t byte);
  // Many bytes; the payload is appended in one step.
  Status putSlice(std::span<const std::uint8_t> bytes);

  // Stores the value being read under its key and moves to `next`.
  Status finishValue(KittyParserState next);

  // At the end of the string: the finished command, with its payload decoded
  // from base64 and taken over (the parser's payload is then empty).
  // InvalidFormat, InvalidCharacter, Overflow, InvalidData or OutOfMemory.
  Result<KittyCommand> complete();

  // Frees the payload.
  void deinit();
};

}  // namespace vostra
