// The StreamHandler applies what the parser finds to one Terminal. It is the
// emulator's only door to its host: every host facility is an optional
// callback, and a missing callback turns its feature off (nothing is ever
// written back without write_pty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/osc/osc_handler.h"
#include "core/screen/sgr.h"
#include "core/screen/terminal.h"
#include "core/stream/apc_handler.h"
#include "core/stream/dcs_handler.h"
#include "core/stream/parser.h"
#include "core/stream/stream_log.h"

namespace vostra {

struct StreamHandler;

enum class ColorScheme : std::uint8_t { light = 0, dark = 1 };

enum class DeviceAttributesKind : std::uint8_t { primary = 0, secondary = 1, tertiary = 2 };

struct DeviceAttributes {
  struct Primary {
    std::uint16_t conformance_level = 62;
    const std::uint16_t* features = nullptr;
    std::size_t features_len = 0;
  };
  struct Secondary {
    std::uint16_t device_type = 1;
    std::uint16_t firmware_version = 10;
    std::uint16_t rom_cartridge = 0;
  };
  struct Tertiary {
    std::uint32_t unit_id = 0;
  };
  Primary primary;
  Secondary secondary;
  Tertiary tertiary;
};

struct TerminalSize {
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};


// A string nobody claimed: an APC with captures on, or an OSC of unknown number.
struct UnhandledSequence {
  enum class Kind : std::uint8_t { apc = 0, osc = 1 };
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  bool truncated = false;
  Kind kind = Kind::apc;
  // An OSC that ended with BEL, so that a host's reply can end the same way;
  // never set for an APC.
  bool terminator_is_bel = false;
};

// The 18 host callbacks, in slot order. Each receives the handler first.
struct StreamCallbacks {
  void (*write_pty)(StreamHandler* handler, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void (*bell)(StreamHandler* handler) = nullptr;
  void (*desktop_notification)(StreamHandler* handler, std::string_view title, std::string_view body) = nullptr;
  void (*drag_and_drop)(StreamHandler* handler, DragAndDropEvent event) = nullptr;
  std::optional<ColorScheme> (*color_scheme)(StreamHandler* handler) = nullptr;
  DeviceAttributes (*device_attributes)(StreamHandler* handler) = nullptr;
  std::string_view (*enquiry)(StreamHandler* handler) = nullptr;
  std::optional<TerminalSize> (*size)(StreamHandler* handler) = nullptr;
  void (*title_changed)(StreamHandler* handler) = nullptr;
  void (*pwd_changed)(StreamHandler* handler) = nullptr;
  void (*progress_report)(StreamHandler* handler, const ProgressReport* report) = nullptr;
  void (*program_status)(StreamHandler* handler, const ProgramStatusReport* report) = nullptr;
  void (*semantic_prompt)(StreamHandler* handler, const SemanticPromptEvent* event) = nullptr;
  void (*full_reset)(StreamHandler* handler) = nullptr;
  void (*clipboard_write)(StreamHandler* handler, const ClipboardWriteRequest* request) = nullptr;
  void (*clipboard_read)(StreamHandler* handler, const ClipboardReadRequest* request) = nullptr;
  std::string_view (*xtversion)(StreamHandler* handler) = nullptr;
  void (*synchronized_output)(StreamHandler* handler, bool started) = nullptr;
};

inline constexpr std::uint64_t kClipboardWriteLimitDefault = 67108864;

enum class SizeReportRequest : std::uint8_t { text_area_pixels = 0, cell_pixels = 1, text_area_cells = 2, title = 3 };

enum class DeviceStatusRequest : std::uint16_t {
  operating_status = 5,
  cursor_position = 6,
  color_scheme = 0x83E4,
  status_999 = 0x83E6,
};

struct StreamHandler {
  Terminal* terminal = nullptr;
  StreamCallbacks callbacks;
  ApcHandler apc;
  DcsHandler dcs;
  KittyClipboardWrite* pending_clipboard_write = nullptr;
  ClipboardGrants clipboard_grants;
  std::uint64_t clipboard_write_limit = kClipboardWriteLimitDefault;
  void (*unhandledSequence)(StreamHandler* handler, const UnhandledSequence* sequence) = nullptr;
  std::optional<std::string_view> terminal_name;
  bool error_flag = false;
  bool allow_title_report = false;
  bool allow_decrqcra = false;
  // The embedder's own pointer, for its callbacks; the stream never reads it.
  void* host = nullptr;

  Screen& screen() const { return *terminal->active; }
  Allocator allocator() const { return terminal->active->alloc; }

  // Hands a finished reply to write_pty, when installed.
  void writeReply(const std::uint8_t* bytes, std::size_t length);
  void writeReply(std::string_view bytes) {
    writeReply(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // Sets the error flag and logs the failing action.
  void actionFailed(VtAction action, Error error);

  // Printing (print_slice and REP live with the bulk feed and SGR).
  void print(std::uint32_t code_point);
  void printSlice(const std::uint32_t* code_points, std::size_t count);
  // Bytes 0x20 to 0x7F, each as print would take it.
  void printAscii(const std::uint8_t* bytes, std::size_t count);
  void printRepeat(std::uint16_t count);

  // C0, C1 and ESC dispatch.
  void execute(std::uint8_t byte);
  void escDispatch(const EscCommand& command);
  void enquiry();
  void linefeed();
  // CR then LF, as execute takes them one after the other.
  void carriageReturnLineFeed();
  void index();
  void nextLine();
  void decaln();
  void fullReset();

  // CSI dispatch, and the rows that live in the file of their topic.
  void csiDispatch(const CsiCommand& command);
  void scrollUp(std::uint16_t count);
  // SM/RM and DECSET/DECRST, XTSAVE, XTRESTORE.
  void csiSetMode(const CsiCommand& command, bool enabled);
  void csiSaveModes(const CsiCommand& command);
  void csiRestoreModes(const CsiCommand& command);
  // DECRQM, CSI t.
  void csiRequestMode(const CsiCommand& command);
  void csiWindowOperation(const CsiCommand& command);
  // DSR, DA, the kitty keyboard forms of "u", XTSHIFTESCAPE, DECSASD.
  void csiDeviceStatus(const CsiCommand& command);
  void csiDeviceAttributes(const CsiCommand& command);
  void csiKittyKeyboard(const CsiCommand& command);
  void csiShiftEscape(const CsiCommand& command);
  void csiStatusDisplay(const CsiCommand& command);
  // SGR and the modify-key format, REP, the "q" forms.
  void csiSgr(const CsiCommand& command);
  void csiRepeat(const CsiCommand& command);
  void csiCursorStyleFamily(const CsiCommand& command);
  // DECRQCRA and XTCHECKSUM.
  void csiChecksum(const CsiCommand& command);

  // SGR and cursor style.
  void setAttribute(const SgrAttribute& attribute);
  // Every attribute of one SGR, with the effect of setAttribute on each.
  void setAttributes(const SgrParser& attributes);

  // Modes.
  void setMode(Mode mode);
  void resetMode(Mode mode);
  void restoreMode(Mode mode);
  Status setModeSideEffects(Mode mode, bool enabled);

  // Mode and size reports.
  void requestModePacked(Mode mode);
  void requestMode(std::uint16_t number, bool ansi);
  void sizeReport(SizeReportRequest request);
  void inBandSizeReport();
  void reportMode2033();

  // Device reports.
  void deviceStatusReport(DeviceStatusRequest request);
  void deviceAttributes(DeviceAttributesKind kind);
  void reportXtversion();
  void queryKittyKeyboard();

  // Rectangle checksum.
  void requestChecksumRectangle(std::uint16_t id, std::uint16_t top, std::uint16_t left, std::uint16_t bottom,
                                std::uint16_t right);

  // OSC and APC ends.
  void oscDispatch(const OscCommand& command);
  // What the OSC commands may reach of this handler and its host.
  OscHost oscHost();
  void apcEnd(bool ended_by_st);
  void kittyGraphicsEnd();

  // Frees the OSC 5522 grant list, leaving no capacity.
  void clearClipboardGrants();
  // Ends an open OSC 5522 write without a reply.
  void dropClipboardWrite();
};

}  // namespace vostra
