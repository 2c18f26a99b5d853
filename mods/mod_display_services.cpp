// Display services for plugins: the widescreen and HUD tags of the GPU, the
// visible display size, and the HD texture pack of the calling plugin's
// feature. Everything forwards; arguments and results pass unchanged.
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_tags.h"
#include "mods/kelvantor_plugin.h"
#include "textures/gpu_hd_textures.h"

extern "C" {

// --- Widescreen and HUD tagging ---

int32_t psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int32_t psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
// psx_mod_set_widescreen_view_anchor lives with the view (gpu/ws_view.cpp).
void psx_mod_tag_hud_primitive(uint32_t packet, int32_t role) { gpu_ws_tag_hud_primitive(packet, role); }
void psx_mod_tag_world_primitive(uint32_t packet, int32_t flag) { gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_anchor_hud_primitive(uint32_t packet, int32_t anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int32_t anchor) {
  gpu_ws_tag_hud_prim_projected(packet, anchor);
}
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
  gpu_ws_tag_radial_screen_mask_quad(packet, scale);
}
void psx_mod_tag_feedback_rect(uint32_t packet) { gpu_ws_tag_feedback_rect(packet); }
int32_t psx_mod_set_gte_sxy_tracking(int32_t on) { return gpu_ws_set_gte_sxy_tracking(on); }
int32_t psx_mod_gte_sxy_recent(int32_t x, int32_t y) { return gpu_ws_gte_sxy_recent(x, y); }
int32_t psx_mod_set_adaptive_backdrop_preload(int32_t on) { return gpu_ws_set_adaptive_backdrop_preload(on); }

// --- Display size ---

int32_t psx_mod_display_width(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.width;
}

int32_t psx_mod_display_height(void) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  return info.height;
}

// --- HD texture pack of the calling plugin's feature ---

int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping) {
  char path[4096];
  if (!psx_mod_current_resource_path(resource, path, int(sizeof path)) || !path[0]) {
    std::fprintf(stderr, "kelvantor: HD textures require a selected pack folder\n");
    return 0;
  }
  char error[512] = {0};
  if (!gpu_hd_textures_configure(path, replacements, dumping, error, sizeof error)) {
    std::fprintf(stderr, "kelvantor: HD textures: %s\n", error);
    return 0;
  }
  std::printf("kelvantor: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
              dumping ? "on" : "off");
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (!diag.root || !diag.root[0]) return 0;
  gpu_hd_textures_set_dump_enabled(on);
  return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
  char error[512] = {0};
  const int result = gpu_hd_textures_reload(error, sizeof error);
  if (result) return result;
  std::fprintf(stderr, "kelvantor: HD textures: %s\n", error);
  return 0;
}

}  // extern "C"
