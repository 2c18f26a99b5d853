// The fallback game menu over the runtime menu model and the disc tray.
#include "ui_ingame/game_menu.h"

#include <cstdio>
#include <cstring>

#include "netplay/netplay.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/runtime_ui.h"

namespace {

constexpr uint32_t kMenuBackground = 0xFF10151Cu;

TarvicRuntimeUi* s_ui = nullptr;
int32_t s_disc = 0;
char s_mounted[64] = "";
char s_status[128] = "";
int s_fallback_enabled = 1;
uint32_t s_picture[GAME_MENU_W * GAME_MENU_H];

TarvicRuntimeUiItem s_items[3] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     TARVIC_UI_KIND_INT, 1, 1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", TARVIC_UI_KIND_ACTION, 0, 0,
     0, nullptr, 0, nullptr},
};

bool is_open() { return s_ui && tarvic_runtime_ui_is_open(s_ui); }

void set_subtitle(const char* text) { std::snprintf(s_mounted, sizeof s_mounted, "%s", text); }

int get_value(void*, const TarvicRuntimeUiItem*, int* out) {
  if (out) *out = s_disc;
  return 1;
}

int set_value(void*, const TarvicRuntimeUiItem*, int value) { return psx_runtime_menu_select_disc(value); }

int action(void*, const TarvicRuntimeUiItem* item) {
  if (item && item->id && std::strcmp(item->id, "media.insert") == 0) {
    psx_runtime_menu_insert();
  } else {
    psx_runtime_menu_close();
  }
  return 0;
}

int enabled(void*, const TarvicRuntimeUiItem* item) {
  if (item && item->id && std::strncmp(item->id, "media.", 6) == 0)
    return psx_disc_tray_disc_count() > 0 && !psx_netplay_active() ? 1 : 0;
  return 1;
}

}  // namespace

extern "C" {

TarvicRuntimeUi* psx_runtime_menu_init(void) {
  if (s_ui) tarvic_runtime_ui_destroy(s_ui);
  s_ui = nullptr;
  s_disc = 0;
  s_fallback_enabled = 1;
  s_mounted[0] = 0;
  s_status[0] = 0;
  const int count = psx_disc_tray_disc_count();
  s_items[0].max = count > 0 ? count : 1;
  TarvicRuntimeUiDesc desc{};
  desc.title = "Game menu";
  desc.subtitle = s_mounted;
  desc.items = s_items;
  desc.item_count = sizeof s_items / sizeof s_items[0];
  desc.user = nullptr;
  desc.get = get_value;
  desc.set = set_value;
  desc.action = action;
  desc.enabled = enabled;
  desc.platform = "psx";
  desc.accept_hint = "Enter / Cross";
  desc.back_hint = "Esc / Circle";
  desc.layout_flags = 0;
  desc.nav_flags = 0;
  s_ui = tarvic_runtime_ui_create(&desc);
  return s_ui;
}

int psx_runtime_menu_open(void) {
  if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
  s_disc = psx_disc_tray_mounted_disc();
  if (s_disc >= 1) {
    std::snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", s_disc);
  } else {
    set_subtitle(psx_disc_tray_disc_count() > 0 ? "No disc inserted" : "No disc roster configured");
  }
  if (s_disc < 1) s_disc = 1;
  tarvic_runtime_ui_open(s_ui);
  s_status[0] = 0;
  tarvic_runtime_ui_set_status(s_ui, "");
  return 1;
}

void psx_runtime_menu_close(void) {
  if (s_ui) tarvic_runtime_ui_close(s_ui);
}

int psx_runtime_menu_is_open(void) { return is_open() ? 1 : 0; }

void psx_runtime_menu_input(int code, int repeat) {
  if (code < TARVIC_UI_INPUT_MENU || code > TARVIC_UI_INPUT_ACCEPT) return;
  // Only the open menu takes input: the model would open itself on the menu
  // code, past the refusals of psx_runtime_menu_open.
  if (!is_open()) return;
  tarvic_runtime_ui_handle_input(s_ui, code, 1, repeat ? 1 : 0);
}

int psx_runtime_menu_select_disc(int disc) {
  if (disc <= 0 || !is_open() || disc > psx_disc_tray_disc_count() || psx_netplay_active()) return 0;
  s_disc = disc;
  return 1;
}

int psx_runtime_menu_selected_disc(void) { return s_disc; }

int psx_runtime_menu_insert(void) {
  if (!is_open()) return 0;
  const int result = psx_disc_tray_cycle(s_disc, DISC_TRAY_ORIGIN_MENU);
  if (result == DISC_TRAY_OK) {
    psx_runtime_menu_close();
    return 1;
  }
  if (psx_disc_tray_mounted_disc() == 0) set_subtitle("No disc inserted");
  std::snprintf(s_status, sizeof s_status, "%s",
                result == DISC_TRAY_OPEN_FAILED ? "Could not open that disc. Check its image files and try again."
                                                : "Disc changes are unavailable in this game mode.");
  tarvic_runtime_ui_set_status(s_ui, s_status);
  return 0;
}

TarvicRuntimeUi* psx_runtime_menu_model(void) { return s_ui; }

void psx_runtime_menu_set_fallback_enabled(int on) {
  s_fallback_enabled = on ? 1 : 0;
  if (!s_fallback_enabled) psx_runtime_menu_close();
}

bool psx_runtime_menu_overlay_image(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (!pixels || !width || !height || !is_open()) return false;
  for (uint32_t& p : s_picture) p = kMenuBackground;
  tarvic_runtime_ui_render_argb8888(s_ui, s_picture, GAME_MENU_W, GAME_MENU_H, GAME_MENU_W * 4);
  *pixels = s_picture;
  *width = GAME_MENU_W;
  *height = GAME_MENU_H;
  return true;
}

}  // extern "C"
