// ROM patches (IPS, IPS32, BPS) before the launch. The patcher is not built
// here: without a patch switched on the launch goes on; a patch that is
// switched on is refused with its reason on the Mods page.
#include <cstdio>

#include "launcher/launcher_media.h"

int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 0;
  m->rom_patch_output_path[0] = '\0';
  m->rom_patch_output_sha1[0] = '\0';
  if (!m->offer_rom_patch || !m->settings.rom_patch_enabled) {
    m->rom_patch_message[0] = '\0';
    return 1;
  }
  std::snprintf(m->rom_patch_message, sizeof m->rom_patch_message, "%s", "ROM patches are not supported here.");
  return 0;
}
