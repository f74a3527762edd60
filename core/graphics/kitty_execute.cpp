// The end of a kitty graphics command: which executor runs it, and the
// reply the quiet level allows.

#include "core/base/log.h"
#include "core/graphics/image_loading.h"
#include "core/graphics/kitty_graphics.h"

namespace vostra {

namespace {

// Ids taken from whichever sub-command the action uses, where zero means not given.
struct CommandIds {
  std::uint32_t image_id = 0;
  std::uint32_t image_number = 0;
  std::uint32_t placement_id = 0;
};

CommandIds commandIds(const KittyCommand& command) {
  switch (command.action) {
    case KittyAction::query:
    case KittyAction::transmit:
    case KittyAction::transmit_and_display:
    case KittyAction::transmit_animation_frame: {
      // Transmission-type actions take their ids from commandTransmission.
      const KittyTransmission& t = commandTransmission(command);
      return {t.image_id, t.image_number, t.placement_id};
    }
    case KittyAction::display:
      return {command.display.image_id, command.display.image_number, command.display.placement_id};
    case KittyAction::delete_:
      return {command.deletion.image_id, command.deletion.image_number, command.deletion.placement_id};
    case KittyAction::control_animation:
      return {command.animation.image_id, command.animation.image_number, command.animation.placement_id};
    case KittyAction::compose_animation:
      return {command.composition.image_id, command.composition.image_number, command.composition.placement_id};
  }
  // An action value outside the cases gives all-zero ids.
  return {};
}

// A chunk of a load in progress answers with the load's quiet level unless
// it asks for a quieter one, which the load then keeps.
void shareQuietWithLoad(ImageStorage& storage, KittyCommand& command) {
  if (!storage.loading) return;
  auto& loading = static_cast<LoadingImage&>(*storage.loading);
  // A chunk sent with quiet `all` takes the load's level; any other level is written into the
  // load, so later chunks and the final reply use it.
  if (command.quiet == KittyQuiet::all) {
    command.quiet = loading.quiet;
  } else {
    loading.quiet = command.quiet;
  }
}

KittyResponse run(Terminal& terminal, KittyCommand& command) {
  ImageStorage& storage = terminal.active->images;
  const CommandIds ids = commandIds(command);
  // An id and a number together are rejected before any action runs.
  if (ids.image_id != 0 && ids.image_number != 0) {
    return {"EINVAL: image ID and number are mutually exclusive", ids.image_id, ids.image_number, ids.placement_id};
  }
  switch (command.action) {
    case KittyAction::transmit:
    case KittyAction::transmit_and_display:
      shareQuietWithLoad(storage, command);
      return kittyTransmit(terminal, command);
    case KittyAction::query: return kittyQuery(terminal, command);
    case KittyAction::display: return kittyDisplay(terminal, command);
    case KittyAction::delete_:
      // A delete drops any load in progress and replies with an empty response.
      storage.loading.reset();
      kittyDelete(terminal, command.deletion);
      return {};
    case KittyAction::transmit_animation_frame:
      shareQuietWithLoad(storage, command);
      return kittyTransmitFrame(terminal, command);
    case KittyAction::control_animation: return kittyControlAnimation(terminal, command.animation);
    case KittyAction::compose_animation: return kittyCompose(terminal, command.composition);
  }
  return {};
}

void reply(const KittyHost& host, const KittyResponse& response, KittyQuiet quiet) {
  // Errors are logged even when the quiet level or a missing writer suppresses the reply.
  if (!response.ok()) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "erroneous kitty graphics response: %.*s",
                       static_cast<int>(response.message.size()), response.message.data());
  }
  if (host.write_pty == nullptr || !kittyReplyWanted(response, quiet)) return;
  char bytes[kKittyReplyMax];
  // The reply is formatted into a stack buffer of kKittyReplyMax bytes and written with its
  // returned length.
  const std::size_t length = formatKittyReply(response, bytes);
  host.write_pty(host.handler, reinterpret_cast<const std::uint8_t*>(bytes), length);
}

}  // namespace

void kittyGraphicsExecute(const KittyHost& host, KittyCommand& command) {
  // A screen with a limit of 0 has images turned off.
  if (host.terminal->active->images.limit == 0) return;
  const KittyResponse response = run(*host.terminal, command);
  // command.quiet is read after run, so any level changed by shareQuietWithLoad applies.
  reply(host, response, command.quiet);
}

KittyResponse kittyQuery(Terminal& terminal, const KittyCommand& command) {
  const KittyTransmission& t = command.transmission;
  // A query needs an explicit id; a number alone is rejected.
  if (t.image_id == 0) return {"EINVAL: image ID required"};
  KittyResponse response{kKittyOk, t.image_id, t.image_number, t.placement_id};
  const ImageStorage& storage = terminal.active->images;
  // The load is built and completed only as a check, storage is left unchanged, and the reply
  // carries any load error.
  auto loading = LoadingImage::init(command, storage.media, storage.limit);
  if (!loading) {
    response.message = loadErrorReplyText(loading.error());
    return response;
  }
  if (auto image = (*loading)->complete(); !image) response.message = loadErrorReplyText(image.error());
  return response;
}

}  // namespace vostra
