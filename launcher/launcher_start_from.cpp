// START FROM: the catalogue of this game's save states and replays, and the
// hand-over of the chosen entry to the game's start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_media.h"

namespace {
bool s_set_slot = false;
bool s_set_replay = false;
}  // namespace

extern "C" {

void psx_start_from_load(LauncherModel *model, const char *base, const char *save_folder) {
  (void)base;
  (void)save_folder;
  if (!model || !launcher_model_start_from_available(model)) return;
  // This build's catalogue reads no save folders: the list holds only the
  // fresh boot.
  static const uint8_t kNoStamp[16] = {};
  launcher_model_set_start_entries(model, nullptr, 0, kNoStamp);
}

void psx_start_from_apply(LauncherModel *model, int cancel) {
  int slot = -1;
  const char *path = nullptr;
  const int kind = cancel || !model ? 0 : launcher_model_start_handover(model, &slot, &path);
  if (kind == 1 && slot >= 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", slot);
    setenv("PSX_LOAD_SLOT", text, 1);
    s_set_slot = true;
  } else if (s_set_slot) {
    unsetenv("PSX_LOAD_SLOT");
    s_set_slot = false;
  }
  if (kind == 2 && path && *path && std::strlen(path) <= 511) {
    setenv("PSX_REPLAY_FILE", path, 1);
    s_set_replay = true;
  } else if (s_set_replay) {
    unsetenv("PSX_REPLAY_FILE");
    s_set_replay = false;
  }
}

}  // extern "C"
