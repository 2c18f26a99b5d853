// The single host menu picture: the fallback game menu when it is open, else
// the save-state menu.
#include "ui_ingame/host_menu_overlay.h"

#include "ui_ingame/game_menu.h"

extern "C" {

bool psx_host_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!pixels || !width || !height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  if (psx_runtime_menu_overlay_image(pixels, width, height)) return true;
  return psx_savestate_menu_overlay_image(pixels, width, height);
}

}  // extern "C"
