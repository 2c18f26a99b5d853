// The menu pictures the host presenters stretch over the whole output, as
// host overlay images (see host_osd.h): the save-state menu's panel and the
// single host menu picture (the fallback game menu when it is open, else the
// save-state menu).
#pragma once

#include <cstdint>

extern "C" {
int psx_savestate_menu_needs_present(void);
bool psx_savestate_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);
bool psx_host_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);
}
