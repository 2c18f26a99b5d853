// The in-game menu host: the table a menu provider (a plugin's, or the
// built-in one) fills and registers, and the host's own table through which
// the provider reads and changes host state. The host slots never touch the
// emulator: they validate against a snapshot the menu host service refreshes
// under g_ovl_mu, and post requests that the service applies once per frame
// on the main thread. Slots may be called from the main thread (the
// provider's event callback) and from the presenting thread (its draw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;
struct PsxHostVideoSettings;
struct TarvicLauncherCGameInfo;
struct TarvicLauncherCSettings;
struct PsxMenuHost;

extern "C" {

typedef struct PsxMenuProvider {
  int version;  // must be 1
  const char *name;
  void *ctx;
  int (*attach)(void *ctx, SDL_Window *window, void *gl_context, const PsxMenuHost *host);
  int (*event)(void *ctx, const SDL_Event *event);
  int (*is_open)(void *ctx);
  void (*set_open)(void *ctx, int open);
  void (*draw)(void *ctx, int width, int height);
  void (*detach)(void *ctx);
} PsxMenuProvider;

typedef struct PsxMenuHost {
  int version;  // 1
  int (*set_paused)(int paused);
  int (*netplay_active)(void);
  void (*video_get)(PsxHostVideoSettings *out);
  int (*video_apply)(const PsxHostVideoSettings *settings);
  int (*mod_set)(const char *package, const char *feature, const char *option, const char *value);
  void (*reload_bindings)(void);
  void (*request_exit)(int kind);
  int (*disc_count)(void);
  int (*disc_mounted)(void);
  const char *(*disc_path)(int n);
  int (*disc_insert)(int n);
  void (*launcher_game_info)(TarvicLauncherCGameInfo *out);
  void (*launcher_settings_get)(TarvicLauncherCSettings *out);
  int (*launcher_settings_apply)(const TarvicLauncherCSettings *settings);
  const char *assets_dir;
  int default_selection;
  int (*session_get)(int item, int *out);
  int (*session_set)(int item, int value);
  int (*session_enabled)(int item);
} PsxMenuHost;

// Session items of session_get / session_set / session_enabled.
enum {
  MH_ITEM_WINDOW_SCALE = 1,
  MH_ITEM_VOLUME = 2,
  MH_ITEM_CONTROLLER_PORT = 3,
  MH_ITEM_REINSERT = 4,
  MH_ITEM_RESTART_GAME = 5,
  MH_ITEM_INTERNAL_RESOLUTION = 6,
  MH_ITEM_PGXP = 7,
  MH_ITEM_CRT_FILTER = 8,
  MH_ITEM_ANTIALIASING = 9,
  MH_ITEM_SCANLINES = 10,
  MH_ITEM_SMOOTHING = 11,
  MH_ITEM_TEXTURE_FILTERING = 12,
  MH_ITEM_VSYNC = 13,
  MH_ITEM_DITHERING = 14,
};

// Registration: null clears; a table whose version is not 1 is refused (0)
// and the previous registration stays.
int psx_menu_set_provider(const PsxMenuProvider *provider);
const PsxMenuProvider *psx_menu_provider(void);
void psx_menu_set_disc_ops(void *ops);
void *psx_menu_disc_ops(void);

// The host slots.
int mh_set_paused(int paused);
int mh_netplay_active(void);
void mh_video_get(PsxHostVideoSettings *out);
int mh_video_apply(const PsxHostVideoSettings *settings);
int mh_mod_set(const char *package, const char *feature, const char *option, const char *value);
void mh_reload_bindings(void);
void mh_request_exit(int kind);
int mh_disc_count(void);
int mh_disc_mounted(void);
const char *mh_disc_path(int n);
int mh_disc_insert(int n);
void mh_launcher_game_info(TarvicLauncherCGameInfo *out);
void mh_launcher_settings_get(TarvicLauncherCSettings *out);
int mh_launcher_settings_apply(const TarvicLauncherCSettings *settings);
int mh_session_get(int item, int *out);
int mh_session_set(int item, int value);
int mh_session_enabled(int item);

// Bit 0 fullscreen, bit 6 frame generation, bit 7 internal resolution or
// supersampling differ; 0 when either is null.
int psx_host_video_live_changes(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b);
// Bit 0 renderer, bit 1 scale, bit 2 render or present thread differ.
int psx_host_video_restart_bits(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b);
// The same, plus bit 1 when the resolution does not change live and the
// internal resolution or supersampling differ.
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b,
                                        int resolution_live);

// The members of the debug server's menu-host status (a JSON object without
// its braces); snprintf's result.
int psx_debug_menu_host_json(char *buffer, size_t size);

}  // extern "C"

// The host's table (one instance).
extern PsxMenuHost g_menu_host;

// Reads the host state the slots validate against and stores it under
// g_ovl_mu. Before attach and twice per frame by the service.
void mh_refresh_snapshot();
// The scanlines were switched outside the menu (the Scanlines hotkey): the
// menu's scanlines row forgets a value it posted and reads the live state.
void mh_note_scanlines_changed();
// Restart bits of settings against the snapshot (bit 31: not applied live
// during netplay).
int mh_restart_bits(const PsxHostVideoSettings &settings);

// The settings a launcher record implies: the current ones with its five
// video fields (a non-zero fullscreen keeps the current mode, or 1 when
// windowed; each flag as 0 or 1).
PsxHostVideoSettings mh_launcher_implied(PsxHostVideoSettings current, int fullscreen, int frame_generation,
                                         int renderer, int render_thread, int present_thread);

// The posted requests, each taken once by the menu host service.
struct OvlModSet {
  std::string package, feature, option, value;
};
struct MenuHostPosts {
  int scale = 0;  // 0 none, else 1..4
  int volume = -1, port = -1, aa = -1, dither = -1, vsync = -1;
  int reinsert = 0;
  int disc = 0;  // 0 none, else 1-based
  bool has_video = false, has_launcher = false;
  // Only the fullscreen, frame-generation, renderer and thread fields of the
  // posted launcher record are kept.
  int ls_fullscreen = 0, ls_frame_generation = 0, ls_renderer = 0, ls_render_thread = 0, ls_present_thread = 0;
  std::vector<OvlModSet> mods;
};
// The session-item and disc posts (atomic exchanges) and, under g_ovl_mu,
// the video, launcher and mod posts; video is filled when has_video.
MenuHostPosts mh_take_posts(PsxHostVideoSettings *video);
int mh_take_pause_wanted_peek();  // the wish (not consumed)
void mh_clear_pause_wish();
int mh_take_reload_binds();
int mh_take_exit();
int mh_take_restart_cold();
int mh_peek_restart_cold();
// 1 when a session item other than the cold restart (precision, the CRT
// filter, vsync, ...) asked for the quick restart since the last take: those
// take effect only in a new run of the program.
int mh_take_relaunch_items();
// Applies an internal-resolution option post live when no plugin of the
// session's plan took it (applied_by_plugin is psx_mod_set_option_live's
// result): 1 when the resolution is in force, 0 for other posts or when the
// renderer could not rescale.
int mh_apply_resolution_post(const OvlModSet &m, int applied_by_plugin);
// The snapshot's current settings (under g_ovl_mu).
void mh_snapshot_video(PsxHostVideoSettings *out);

namespace KelvantorV4::menu_host_test {
// Clears every post, the snapshot, the look memory and the registration.
void reset();
// The mod posts waiting for the service, in order (not consumed).
std::vector<OvlModSet> pending_mod_posts();
}  // namespace KelvantorV4::menu_host_test
