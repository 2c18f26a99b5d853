// The save-state menu and the fallback game menu are not in this build yet:
// the save-state menu is always closed and there is no host menu picture.
#include "ui_ingame/host_menu_overlay.h"

namespace {
bool nothing(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}
}  // namespace

extern "C" {
int psx_savestate_menu_needs_present(void) { return 0; }
bool psx_savestate_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  return nothing(pixels, width, height);
}
bool psx_host_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!pixels || !width || !height) return nothing(pixels, width, height);
  return psx_savestate_menu_overlay_image(pixels, width, height);
}
}
