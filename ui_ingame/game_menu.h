// The fallback "Game menu": when no in-game menu provider is attached, a
// small runtime menu (Disc: "Selected disc", "Insert disc and resume";
// Game: "Resume") lets a multi-disc title change discs through the disc
// tray. Drawn by the runtime menu's software renderer into a 640 x 480
// overlay image. Main thread only.
#pragma once

#include <cstdint>

struct TarvicRuntimeUi;

extern "C" {

enum { GAME_MENU_W = 640, GAME_MENU_H = 480 };

// (Re)creates the menu for the session; null when creation failed.
TarvicRuntimeUi* psx_runtime_menu_init(void);
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
// Codes 0..6 (menu, back, up, down, left, right, accept) as a press.
void psx_runtime_menu_input(int code, int repeat);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_insert(void);
TarvicRuntimeUi* psx_runtime_menu_model(void);
void psx_runtime_menu_set_fallback_enabled(int on);
// All three out-parameters are required.
bool psx_runtime_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height);

}  // extern "C"
