#include "host/menu_host.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/settings_apply.h"
#include "cdrom/cdrom.h"
#include "devices/sio.h"
#include "host/host_hud.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/overlay_host.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "launcher/launcher.h"
#include "mods/host_enh.h"
#include "mods/mod_features.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay.h"
#include "render_gl/gl_renderer.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/host_volume.h"

namespace {

// A session item tied to a mod package feature; without an option it is an
// on/off switch of the feature.
struct LookRow {
  int item;
  const char *package, *feature, *option;
  const char *choices[8];
  int count;
};
constexpr LookRow kLookRows[] = {
    {6, "psx.enhancement.internal-resolution", "internal-resolution", "resolution",
     {"1x", "2x", "3x", "4x", "5x", "6x", "8x"}, 7},
    {7, "psx.enhancement.pgxp", "pgxp", nullptr, {}, 2},
    {8, "psx.enhancement.crt-filter", "crt-filter", nullptr, {}, 2},
    {10, "psx.enhancement.crt-filter", "crt-filter", "scanlines", {"off", "on"}, 2},
    {11, "psx.enhancement.image-filtering", "image-filtering", "smoothing", {"default", "smooth", "sharp"}, 3},
    {12, "psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
     {"default", "nearest", "bilinear", "xbr"}, 4},
};

const LookRow *ovl_look_row(int item) {
  for (const LookRow &r : kLookRows)
    if (r.item == item) return &r;
  return nullptr;
}

// What the slots validate against, refreshed on the main thread.
struct LookState {
  int selected = 0, active = 0, value = 0;
};
struct Snapshot {
  PsxHostVideoSettings current{}, boot{};
  uint8_t netplay = 0;
  int disc_count = 0, disc_mounted = 0, has_disc = 0;
  std::vector<std::string> disc_paths;
  int window = 0, fullscreen = 0, window_w = 0;
  int volume = 100, dithering = 0, post_aa = 0, vsync = 1;
  int ports_swapped = 0, port_swap_allowed = 0;
  int resolution_live = 0;  // the renderer rescales without a restart
  LookState look[15];
};

std::mutex g_ovl_mu;
Snapshot g_snap;                  // (mu)
PsxHostVideoSettings g_ovl_video_post{};  // (mu)
bool g_ovl_video_pending = false;         // (mu)
TarvicLauncherCSettings g_ovl_ls_post{};  // (mu)
bool g_ovl_ls_pending = false;            // (mu)
std::vector<OvlModSet> g_ovl_mod_posts;   // (mu)

std::atomic<int> g_ovl_pause_wanted{0};
std::atomic<int> g_ovl_reload_binds{0};
std::atomic<int> g_ovl_exit{0};
std::atomic<int> g_ovl_disc_req{0};
std::atomic<int> g_ovl_sess_scale{0};
std::atomic<int> g_ovl_sess_volume{-1}, g_ovl_sess_port{-1}, g_ovl_sess_aa{-1}, g_ovl_sess_dither{-1},
    g_ovl_sess_vsync{-1};
std::atomic<int> g_ovl_sess_reinsert{0}, g_ovl_restart_cold{0}, g_ovl_relaunch_items{0};
std::atomic<int> g_ovl_look_posted[15];
std::once_flag g_ovl_look_posted_init;

std::atomic<const PsxMenuProvider *> s_provider{nullptr};
std::atomic<void *> s_disc{nullptr};

void look_posted_init() {
  std::call_once(g_ovl_look_posted_init, [] {
    for (auto &v : g_ovl_look_posted) v.store(-1);
  });
}

int vsync01(int v) { return v != 0 ? 1 : 0; }

LookState read_look(const LookRow &row) {
  LookState s;
  s.selected = psx_mod_feature_selected(row.package, row.feature) ? 1 : 0;
  s.active = psx_mod_feature_active(row.package, row.feature) ? 1 : 0;
  if (!row.option) {
    s.value = s.selected;
  } else if (s.selected) {
    char text[64] = {0};
    if (psx_mod_option_value(row.package, row.feature, row.option, text, sizeof text)) {
      text[sizeof text - 1] = '\0';
      for (int i = 0; i < row.count; ++i)
        if (std::strcmp(text, row.choices[i]) == 0) {
          s.value = i;
          break;
        }
    }
  }
  return s;
}

Snapshot snapshot_copy() {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_snap;
}

// The posted value unless it is the one that means none.
int posted_or(const std::atomic<int> &posted, int none, int fallback) {
  const int v = posted.load();
  return v != none ? v : fallback;
}

int window_scale_from_width(int w) {
  if (w >= 1120) return 4;
  const int s = (w + 160) / 320;
  return s < 1 ? 1 : s;
}

bool is_resolution_row(const LookRow &row) { return row.item == MH_ITEM_INTERNAL_RESOLUTION; }

int look_write(const LookRow &row, int value, const Snapshot &snap) {
  if (value < 0 || value >= row.count) return 0;
  const bool netplay = snap.netplay != 0;
  const LookState &st = snap.look[row.item];
  if (is_resolution_row(row) && snap.resolution_live && !netplay) {
    // The renderer rescales in place: the service applies the choice on the
    // next frame whether or not the feature was part of the session's plan.
    if (!st.selected) mh_mod_set(row.package, row.feature, nullptr, "true");
    mh_mod_set(row.package, row.feature, row.option, row.choices[value]);
    return 1;
  }
  if (row.option) {
    if (!st.selected) {
      if (value == 0) return 1;
      if (netplay) return 0;
      mh_mod_set(row.package, row.feature, nullptr, "true");
    }
    if (mh_mod_set(row.package, row.feature, row.option, row.choices[value])) return st.active ? 1 : 2;
    return netplay ? 0 : 2;
  }
  if (!mh_mod_set(row.package, row.feature, nullptr, value ? "true" : "false") && netplay) return 0;
  return (value != 0) == (st.active != 0) ? 1 : 2;
}

}  // namespace

PsxMenuHost g_menu_host = {
    1,
    mh_set_paused,
    mh_netplay_active,
    mh_video_get,
    mh_video_apply,
    mh_mod_set,
    mh_reload_bindings,
    mh_request_exit,
    mh_disc_count,
    mh_disc_mounted,
    mh_disc_path,
    mh_disc_insert,
    mh_launcher_game_info,
    mh_launcher_settings_get,
    mh_launcher_settings_apply,
    "",
    0,
    mh_session_get,
    mh_session_set,
    mh_session_enabled,
};

void mh_refresh_snapshot() {
  look_posted_init();
  Snapshot s;
  psx_video_current(&s.current);
  psx_video_resolution_applied(nullptr, nullptr, &s.resolution_live, nullptr);
  s.netplay = psx_netplay_active() ? 1 : 0;
  s.disc_count = psx_disc_tray_disc_count();
  s.disc_mounted = psx_disc_tray_mounted_disc();
  for (int i = 1; i <= s.disc_count && i <= 64; ++i) {
    const char *p = psx_disc_tray_disc_path(i);
    s.disc_paths.emplace_back(p ? p : "");
  }
  s.has_disc = cdrom_has_disc() ? 1 : 0;
  SDL_Window *window = host_window();
  s.window = window ? 1 : 0;
  s.fullscreen = s_window_fullscreen.mode != 0 ? 1 : 0;
  s.window_w = g_video_win_w;
  if (s.window_w <= 0 && window) SDL_GetWindowSize(window, &s.window_w, nullptr);
  s.volume = host_volume_get();
  s.dithering = gl_renderer_dithering();
  s.post_aa = g_video_post_aa;
  s.vsync = vsync01(g_video_vsync);
  s.ports_swapped = g_controller_ports_swapped ? 1 : 0;
  // Mod controller sources and the self-check input lock do not exist in
  // this build; netplay and the multitap refuse the swap.
  s.port_swap_allowed = !s.netplay && !sio_get_multitap() ? 1 : 0;
  for (const LookRow &row : kLookRows) s.look[row.item] = read_look(row);
  // The scanlines row shows what is drawn: a CRT request applies to the live
  // flag, and the Scanlines hotkey sets it directly.
  s.look[MH_ITEM_SCANLINES].value = g_video_scanlines ? 1 : 0;

  // psx_video_current recorded the settings the renderer started with.
  s.boot = g_video_boot;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  g_snap = std::move(s);
}

void mh_note_scanlines_changed() {
  look_posted_init();
  g_ovl_look_posted[MH_ITEM_SCANLINES].store(-1);
  mh_refresh_snapshot();
}

int mh_restart_bits(const PsxHostVideoSettings &n) {
  int32_t applied_ir = 0, applied_ss = 1000;
  psx_video_resolution_applied(&applied_ir, &applied_ss, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  const PsxHostVideoSettings cur = g_snap.current;
  PsxHostVideoSettings boot = g_snap.boot;
  boot.internal_resolution = applied_ir;
  boot.supersample = applied_ss;
  // Where the renderer rescales in place a resolution change needs no restart.
  const int live = g_snap.resolution_live;
  int r = psx_host_video_restart_bits_backend(&boot, &n, live) & psx_host_video_restart_bits(&cur, &n);
  if (n.internal_resolution != cur.internal_resolution || n.supersample != cur.supersample)
    r |= psx_host_video_restart_bits_backend(&boot, &n, live) & 2;
  if (g_snap.netplay && psx_host_video_live_changes(&cur, &n) >= 2) r |= static_cast<int>(0x80000000u);
  return r;
}

PsxHostVideoSettings mh_launcher_implied(PsxHostVideoSettings v, int fullscreen, int frame_generation, int renderer,
                                         int render_thread, int present_thread) {
  v.fullscreen = fullscreen != 0 ? (v.fullscreen != 0 ? v.fullscreen : 1) : 0;
  v.frame_generation = frame_generation != 0 ? 1 : 0;
  v.renderer = renderer;
  v.render_thread = render_thread != 0 ? 1 : 0;
  v.present_thread = present_thread != 0 ? 1 : 0;
  return v;
}

MenuHostPosts mh_take_posts(PsxHostVideoSettings *video) {
  MenuHostPosts p;
  p.scale = g_ovl_sess_scale.exchange(0);
  p.volume = g_ovl_sess_volume.exchange(-1);
  p.port = g_ovl_sess_port.exchange(-1);
  p.reinsert = g_ovl_sess_reinsert.exchange(0);
  p.aa = g_ovl_sess_aa.exchange(-1);
  p.dither = g_ovl_sess_dither.exchange(-1);
  p.vsync = g_ovl_sess_vsync.exchange(-1);
  p.disc = g_ovl_disc_req.exchange(0);
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  if (g_ovl_video_pending) {
    p.has_video = true;
    if (video) *video = g_ovl_video_post;
    g_ovl_video_pending = false;
  }
  if (g_ovl_ls_pending) {
    p.has_launcher = true;
    p.ls_fullscreen = g_ovl_ls_post.fullscreen;
    p.ls_frame_generation = g_ovl_ls_post.frame_generation;
    p.ls_renderer = g_ovl_ls_post.renderer_index;
    p.ls_render_thread = g_ovl_ls_post.render_thread;
    p.ls_present_thread = g_ovl_ls_post.present_thread;
    g_ovl_ls_pending = false;
  }
  p.mods.swap(g_ovl_mod_posts);
  return p;
}

int mh_take_pause_wanted_peek() { return g_ovl_pause_wanted.load(); }
void mh_clear_pause_wish() { g_ovl_pause_wanted.exchange(0); }
int mh_take_reload_binds() { return g_ovl_reload_binds.exchange(0); }
int mh_take_exit() { return g_ovl_exit.exchange(0); }
int mh_take_restart_cold() { return g_ovl_restart_cold.exchange(0); }
int mh_peek_restart_cold() { return g_ovl_restart_cold.load(); }
int mh_take_relaunch_items() { return g_ovl_relaunch_items.exchange(0); }

int mh_apply_resolution_post(const OvlModSet &m, int applied_by_plugin) {
  const LookRow *row = ovl_look_row(MH_ITEM_INTERNAL_RESOLUTION);
  if (!row || m.package != row->package || m.feature != row->feature || m.option != row->option) return 0;
  if (applied_by_plugin != 0) return applied_by_plugin > 0 ? 1 : 0;  // -1: refused during netplay
  // The feature was not in the session's plan, so no plugin took the option:
  // file the request the plugin would have filed and rescale now.
  psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(m.value.c_str()));
  return host_resolution_apply_live() ? 1 : 0;
}

void mh_snapshot_video(PsxHostVideoSettings *out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  *out = g_snap.current;
}

extern "C" {

int psx_menu_set_provider(const PsxMenuProvider *provider) {
  if (provider && provider->version != 1) return 0;
  s_provider.store(provider);
  return 1;
}

const PsxMenuProvider *psx_menu_provider(void) { return s_provider.load(); }
void psx_menu_set_disc_ops(void *ops) { s_disc.store(ops); }
void *psx_menu_disc_ops(void) { return s_disc.load(); }

int mh_set_paused(int paused) {
  if (paused && mh_netplay_active()) return 0;
  g_ovl_pause_wanted.exchange(paused != 0 ? 1 : 0);
  return 1;
}

int mh_netplay_active(void) {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_snap.netplay;
}

void mh_video_get(PsxHostVideoSettings *out) { mh_snapshot_video(out); }

int mh_video_apply(const PsxHostVideoSettings *settings) {
  if (!settings) return 0;
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *settings;
    g_ovl_video_pending = true;
  }
  return mh_restart_bits(*settings);
}

int mh_mod_set(const char *package, const char *feature, const char *option, const char *value) {
  if (!package || !feature || !value) return 0;
  if (mh_netplay_active() && !(option && psx_mod_option_live_host_only(package, feature))) return 0;
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_mod_posts.push_back(OvlModSet{package, feature, option ? option : "", value});
  }
  if (!option) return 0;
  return psx_mod_option_live_capable(package, feature) ? 1 : 0;
}

void mh_reload_bindings(void) { g_ovl_reload_binds.exchange(1); }

void mh_request_exit(int kind) { g_ovl_exit.exchange(kind >= 0 && kind <= 2 ? kind + 1 : 1); }

int mh_disc_count(void) {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_snap.disc_count;
}

int mh_disc_mounted(void) {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_snap.disc_mounted;
}

const char *mh_disc_path(int n) {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  if (n < 1 || n > static_cast<int>(g_snap.disc_paths.size())) return nullptr;
  // Stays valid until the next refresh replaces the list.
  return g_snap.disc_paths[static_cast<size_t>(n - 1)].c_str();
}

int mh_disc_insert(int n) {
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    if (n < 1 || n > g_snap.disc_count) return -1;
    if (g_snap.netplay) return 3;
  }
  g_ovl_disc_req.exchange(n);
  return 0;
}

void mh_launcher_game_info(TarvicLauncherCGameInfo *out) {
  if (!out) return;
  static const char *const kOvlRenderers[] = {"Software", "OpenGL"};
  out->title = ovl_game_name();
  out->console_id = "psx";
  out->console_name = "PLAYSTATION";
  out->media_noun = "Disc";
  out->keybinds_path = ovl_keybinds_path();
  out->config_ini_path = ovl_config_path();
  out->max_players = 2;
  out->renderer_labels = kOvlRenderers;
  out->renderer_count = 2;
  out->offer_renderer = 1;
  // The mod provider's feature pages come from the mod runtime; netplay is
  // not offered by a launcher inside the game in this build.
  out->mod_provider = const_cast<TarvicLauncherCModProvider *>(KelvantorV4::mod_runtime_launcher_provider());
  out->offer_netplay = 0;
  out->netplay = nullptr;
}

void mh_launcher_settings_get(TarvicLauncherCSettings *out) {
  if (!out) return;
  PsxHostVideoSettings cur{};
  mh_snapshot_video(&cur);
  out->fullscreen = cur.fullscreen;
  out->frame_generation = cur.frame_generation;
  out->renderer_index = cur.renderer;
  out->render_thread = cur.render_thread;
  out->present_thread = cur.present_thread;
  for (int i = 0; i < 2; ++i) out->source[i] = static_cast<int32_t>(g_players[i].source);
}

int mh_launcher_settings_apply(const TarvicLauncherCSettings *settings) {
  if (!settings) return 0;
  PsxHostVideoSettings implied{};
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_ls_post = *settings;
    g_ovl_ls_pending = true;
    implied = g_snap.current;
  }
  return mh_restart_bits(mh_launcher_implied(implied, settings->fullscreen, settings->frame_generation,
                                             settings->renderer_index, settings->render_thread,
                                             settings->present_thread));
}

int mh_session_get(int item, int *out) {
  if (!out) return 0;
  look_posted_init();
  const Snapshot snap = snapshot_copy();
  int v = 0;
  switch (item) {
    case MH_ITEM_WINDOW_SCALE:
      v = posted_or(g_ovl_sess_scale, 0, window_scale_from_width(snap.window_w));
      break;
    case MH_ITEM_VOLUME:
      v = posted_or(g_ovl_sess_volume, -1, snap.volume);
      break;
    case MH_ITEM_CONTROLLER_PORT:
      v = posted_or(g_ovl_sess_port, -1, snap.ports_swapped);
      break;
    case MH_ITEM_ANTIALIASING:
      v = posted_or(g_ovl_sess_aa, -1, snap.post_aa);
      break;
    case MH_ITEM_VSYNC:
      v = posted_or(g_ovl_sess_vsync, -1, snap.vsync);
      break;
    case MH_ITEM_DITHERING:
      v = posted_or(g_ovl_sess_dither, -1, snap.dithering);
      break;
    default:
      if (!ovl_look_row(item)) return 0;
      v = posted_or(g_ovl_look_posted[item], -1, snap.look[item].value);
      break;
  }
  *out = v;
  return 1;
}

int mh_session_enabled(int item) {
  if (item < 1 || item > 14) return 0;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  const bool netplay = g_snap.netplay != 0;
  switch (item) {
    case MH_ITEM_WINDOW_SCALE:
      return g_snap.window && !g_snap.fullscreen ? 1 : 0;
    case MH_ITEM_CONTROLLER_PORT:
      return g_snap.port_swap_allowed;
    case MH_ITEM_REINSERT:
      return !netplay && g_snap.has_disc ? 1 : 0;
    case MH_ITEM_RESTART_GAME:
    case MH_ITEM_PGXP:
    case MH_ITEM_CRT_FILTER:
    case MH_ITEM_VSYNC:
      return netplay ? 0 : 1;
    default:
      return 1;
  }
}

int mh_session_set(int item, int value) {
  if (!mh_session_enabled(item)) return 0;
  look_posted_init();
  switch (item) {
    case MH_ITEM_WINDOW_SCALE:
      if (value < 1 || value > 4) return 0;
      g_ovl_sess_scale.exchange(value);
      return 1;
    case MH_ITEM_VOLUME:
      if (value < 0 || value > 100) return 0;
      g_ovl_sess_volume.exchange(value);
      return 1;
    case MH_ITEM_CONTROLLER_PORT:
      if (value != 0 && value != 1) return 0;
      g_ovl_sess_port.exchange(value);
      return 1;
    case MH_ITEM_REINSERT:
      if (value != 1) return 0;
      g_ovl_sess_reinsert.exchange(1);
      return 1;
    case MH_ITEM_RESTART_GAME:
      // Takes effect when the menu relaunches the program into the game.
      if (value != 1) return 0;
      g_ovl_restart_cold.exchange(1);
      return 2;
    case MH_ITEM_ANTIALIASING:
      if (value < 0 || value > 2) return 0;
      g_ovl_sess_aa.exchange(value);
      return 1;
    case MH_ITEM_DITHERING:
      if (value < 0 || value > 2) return 0;
      g_ovl_sess_dither.exchange(value);
      return 1;
    case MH_ITEM_VSYNC: {
      if (value != 0 && value != 1) return 0;
      int current = 1;
      {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        current = g_snap.vsync;
      }
      g_ovl_sess_vsync.exchange(value);
      if (value == current) return 1;
      g_ovl_relaunch_items.exchange(1);
      return 2;
    }
    default: {
      const LookRow *row = ovl_look_row(item);
      if (!row) return 0;
      const int result = look_write(*row, value, snapshot_copy());
      if (result) g_ovl_look_posted[item].store(value);
      if (result == 2) g_ovl_relaunch_items.exchange(1);
      return result;
    }
  }
}

int psx_host_video_live_changes(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b) {
  if (!a || !b) return 0;
  int bits = 0;
  if (a->fullscreen != b->fullscreen) bits |= 0x01;
  if (a->frame_generation != b->frame_generation) bits |= 0x40;
  if (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample) bits |= 0x80;
  return bits;
}

int psx_host_video_restart_bits(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b) {
  if (!a || !b) return 0;
  int bits = 0;
  if (a->renderer != b->renderer) bits |= 0x1;
  if (a->scale != b->scale) bits |= 0x2;
  if (a->render_thread != b->render_thread || a->present_thread != b->present_thread) bits |= 0x4;
  return bits;
}

int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b,
                                        int resolution_live) {
  int bits = psx_host_video_restart_bits(a, b);
  if (a && b && !resolution_live &&
      (a->internal_resolution != b->internal_resolution || a->supersample != b->supersample))
    bits |= 0x2;
  return bits;
}

int psx_debug_menu_host_json(char *buffer, size_t size) {
  const PsxMenuProvider *attached = ovl_attached_provider();
  const PsxMenuProvider *shown = attached ? attached : psx_menu_provider();
  const char *name = shown && shown->name ? shown->name : "";
  // Provider names come from plugins: anything that would break the JSON
  // text is left out.
  char safe[128];
  size_t n = 0;
  for (const char *p = name; *p && n + 1 < sizeof safe; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') safe[n++] = *p;
  safe[n] = '\0';
  const int open = attached && attached->is_open ? (attached->is_open(attached->ctx) ? 1 : 0) : 0;
  Snapshot snap = snapshot_copy();
  return std::snprintf(buffer, size,
                       "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                       "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
                       "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
                       "\"disc_mounted\":%d",
                       safe, attached ? 1 : 0, g_menu_host.default_selection, open, ovl_holds_pause(),
                       psx_host_pause_depth(), psx_host_ui_capture_active(), snap.netplay,
                       snap.current.internal_resolution, snap.current.fullscreen, snap.current.render_thread,
                       snap.current.frame_generation, snap.disc_count, snap.disc_mounted);
}

}  // extern "C"

namespace KelvantorV4::menu_host_test {

void reset() {
  look_posted_init();
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_snap = Snapshot{};
    g_ovl_video_pending = false;
    g_ovl_ls_pending = false;
    g_ovl_mod_posts.clear();
  }
  g_ovl_pause_wanted = 0;
  g_ovl_reload_binds = 0;
  g_ovl_exit = 0;
  g_ovl_disc_req = 0;
  g_ovl_sess_scale = 0;
  g_ovl_sess_volume = -1;
  g_ovl_sess_port = -1;
  g_ovl_sess_aa = -1;
  g_ovl_sess_dither = -1;
  g_ovl_sess_vsync = -1;
  g_ovl_sess_reinsert = 0;
  g_ovl_restart_cold = 0;
  g_ovl_relaunch_items = 0;
  for (auto &v : g_ovl_look_posted) v.store(-1);
  s_provider = nullptr;
  s_disc = nullptr;
}

std::vector<OvlModSet> pending_mod_posts() {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_ovl_mod_posts;
}

}  // namespace KelvantorV4::menu_host_test
