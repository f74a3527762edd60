// Running finished kitty graphics commands against the active screen's
// image storage, and answering them. The stream hands over a command and the
// few pieces of itself that a reply needs, so this folder never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/graphics/kitty_command.h"
#include "core/graphics/kitty_response.h"
#include "core/graphics/image_loading.h"
#include "core/screen/terminal.h"

namespace vostra {

// The stream's handler. Only passed back to write_pty, never read.
struct StreamHandler;

struct KittyHost {
  Terminal* terminal = nullptr;
  StreamHandler* handler = nullptr;
  // No reply is written without it.
  void (*write_pty)(StreamHandler* handler, const std::uint8_t* bytes, std::size_t length) = nullptr;
};

// Executes the command and writes its reply; the command keeps its payload
// (its owner frees it).
void kittyGraphicsExecute(const KittyHost& host, KittyCommand& command);

// The executors, each on the active screen's storage.
KittyResponse kittyQuery(Terminal& terminal, const KittyCommand& command);
KittyResponse kittyTransmit(Terminal& terminal, const KittyCommand& command);
KittyResponse kittyDisplay(Terminal& terminal, const KittyCommand& command);
void kittyDelete(Terminal& terminal, const KittyDeletion& deletion);
KittyResponse kittyTransmitFrame(Terminal& terminal, const KittyCommand& command);
KittyResponse kittyCompleteFrame(Terminal& terminal, LoadingImage& load);
// Converts an image's root pixels to RGBA, making room within the limit.
LoadStatus ensureRgba(ImageStorage& storage, PageList& pages, Image& image);
KittyResponse kittyCompose(Terminal& terminal, const KittyComposition& composition);
KittyResponse kittyControlAnimation(Terminal& terminal, const KittyAnimationControl& control);

}  // namespace vostra
