#include "host/overlay_host.h"

#include <SDL3/SDL.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/discovery.h"
#include "app/settings_apply.h"
#include "app/startup.h"
#include "config/user_settings.h"
#include "core/env.h"
#include "core/process.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/live_settings.h"
#include "host/menu_loops.h"
#include "host/pad_sampling.h"
#include "host/video_restart.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "mods/mod_features.h"
#include "netplay/netplay.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "state/rewind.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/host_volume.h"
#include "ui_ingame/psx_menu_provider.h"

namespace {

const PsxMenuProvider *g_ovl = nullptr;
uint8_t g_ovl_on = 0;
bool s_overlay_paused = false;
std::string g_ovl_argv0, g_ovl_name, g_ovl_keybinds, g_ovl_config, g_ovl_assets;
std::string g_ovl_session_disc;
// The last video settings the menu applied that the running renderer could
// not take in place: closing the menu restarts the renderer into them.
PsxHostVideoSettings s_restart_wish{};
bool s_has_restart_wish = false;

void note_video_applied(const PsxHostVideoSettings &settings, unsigned mask) {
  s_has_restart_wish = (mask & 0x7u) != 0;
  if (s_has_restart_wish) s_restart_wish = settings;
}

// Read at each attach (once per session).
bool env_overlay_on() { return env_flag_unless_starts_zero("PSX_OVERLAY"); }

bool provider_open(const PsxMenuProvider *p) { return p && p->is_open && p->is_open(p->ctx) != 0; }

bool key_matches(int action, const SDL_KeyboardEvent &k) {
  return host_keymap_match_event(action, k.key, k.scancode, k.mod) != 0;
}

void pop_overlay_pause() {
  if (!s_overlay_paused) return;
  if (psx_host_pause_depth() > 0) psx_host_pause_pop();
  s_overlay_paused = false;
}

const char *aa_name(int mode) { return mode == 2 ? "fxaa_hq" : mode == 1 ? "fxaa" : "off"; }
const char *dither_name(int mode) { return mode == 2 ? "fine" : mode == 1 ? "on" : "off"; }

// Anti-aliasing and dithering apply live; the three are saved to the
// player's settings (vsync only takes effect at the next start).
void apply_look_posts(int aa, int dither, int vsync) {
  if (aa < 0 && dither < 0 && vsync < 0) return;
  if (aa >= 0) {
    g_video_post_aa = aa;
    gl_renderer_set_post_aa(aa);
  }
  if (dither >= 0) {
    g_video_dithering = dither;
    gl_renderer_set_dithering(dither);
  }
  if (g_overlay_settings_path.empty()) return;
  try {
    (void)KelvantorV4::update_user_settings(g_overlay_settings_path, [&](KelvantorV4::UserSettings &s) {
      if (aa >= 0) s.player_settings["video.antialiasing_mode"] = aa_name(aa);
      if (dither >= 0) s.player_settings["video.dithering"] = dither_name(dither);
      if (vsync >= 0) {
        s.has_vsync = true;
        s.vsync = vsync;
      }
    });
  } catch (const std::exception &) {
    // The live values stay in force for the session.
  }
}

void apply_window_scale(int scale) {
  SDL_Window *window = host_window();
  if (!window || s_window_fullscreen.mode != 0) return;
  const int w = 320 * scale;
  const int num = g_video_aspect_num >= 1 ? g_video_aspect_num : 1;
  const int h = (g_video_aspect_den * w) / num;
  SDL_SetWindowSize(window, w, h);
  SDL_SyncWindow(window);
  g_video_win_w = w;
}

void apply_exit(int kind) {
  const PsxMenuProvider *p = g_ovl;
  if (kind == 2) {
    mh_clear_pause_wish();
    pop_overlay_pause();
    if (p && p->set_open) p->set_open(p->ctx, 0);
    if (psx_netplay_active()) {
      psx_process_netplay_soft_exit("menu_to_frontend");
      return;
    }
    // The lobby bridge is not part of this build: a lobby match is never
    // pending.
    std::printf("kelvantor: in-game menu -> frontend loop%s\n", "");
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (kind == 3 && s_has_restart_wish && !mh_peek_restart_cold() && !mh_take_relaunch_items()) {
    // Only the video settings need the restart: the renderer restarts and
    // the game goes on where it was.
    s_has_restart_wish = false;
    (void)video_restart_begin(s_restart_wish);
    return;
  }
  if (kind == 3) {
    std::printf("kelvantor: in-game menu -> relaunch into the game\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_relaunch");
    psx_process_shutdown_runtime();
    std::fprintf(stderr, "kelvantor: relaunching\n");
    ovl_relaunch_into_game();
    std::fprintf(stderr, "kelvantor: relaunch failed (%s)\n", std::strerror(errno));
    psx_process_session_exit(0, "menu_relaunch");
  }
  if (psx_netplay_active()) {
    psx_process_netplay_soft_exit("menu_quit");
    return;
  }
  psx_process_session_exit(0, "menu_quit");
}

}  // namespace

const PsxMenuProvider *ovl_attached_provider() { return g_ovl_on ? g_ovl : nullptr; }
int ovl_holds_pause() { return s_overlay_paused ? 1 : 0; }
int ovl_default_selection() { return g_menu_host.default_selection; }
void ovl_set_session_disc(const char *path) { g_ovl_session_disc = path ? path : ""; }
void ovl_set_game_name(const char *name) { g_ovl_name = name ? name : ""; }
const char *ovl_game_name() { return g_ovl_name.c_str(); }
const char *ovl_keybinds_path() { return g_ovl_keybinds.c_str(); }
const char *ovl_config_path() { return g_ovl_config.c_str(); }

void tarvic_overlay_setup(const char *program_path) {
  if (!g_gl_active || host_frame_headless() || !env_overlay_on()) return;
  // A registered provider comes first, else the built-in "tarvic-ui".
  if (g_ovl_on) return;
  const PsxMenuProvider *provider = psx_menu_provider();
  g_menu_host.default_selection = provider ? 0 : 1;
  if (!provider) provider = tarvic_ui_psx_menu_provider();
  g_ovl_argv0 = program_path ? program_path : "";
  const std::filesystem::path dir = exe_dir_from_argv(program_path);
  g_ovl_keybinds = (dir / "keybinds.ini").string();
  g_ovl_config = (dir / "config.ini").string();
  g_ovl_assets = (dir / "assets").string();
  g_menu_host.assets_dir = g_ovl_assets.c_str();
  mh_refresh_snapshot();
  if (!provider->attach || !provider->attach(provider->ctx, host_window(), SDL_GL_GetCurrentContext(), &g_menu_host))
    return;
  g_ovl = provider;
  psx_host_set_input_sink(ovl_sink, nullptr);
  psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
  g_ovl_on = 1;
  psx_runtime_menu_set_fallback_enabled(0);
  std::printf("kelvantor: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
  std::fflush(stdout);
}

void tarvic_overlay_reattach() {
  const std::string program = g_ovl_argv0;
  tarvic_overlay_setup(program.empty() ? nullptr : program.c_str());
}

void tarvic_overlay_detach() {
  if (!g_ovl_on) return;
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  psx_host_set_input_sink(nullptr, nullptr);
  psx_host_set_ui_capture(0);
  pop_overlay_pause();
  mh_clear_pause_wish();
  const PsxMenuProvider *p = g_ovl;
  g_ovl_on = 0;
  g_ovl = nullptr;
  if (p && p->detach) p->detach(p->ctx);
  psx_runtime_menu_set_fallback_enabled(1);
}

int ovl_sink(const SDL_Event *event, void *) {
  const PsxMenuProvider *p = g_ovl_on ? g_ovl : nullptr;
  if (!p || !event || !p->event) return 0;
  const bool open = provider_open(p);
  const bool other_menu = savestate_menu_is_open() || psx_rewind_is_open();
  if (p->set_open && event->type == SDL_EVENT_KEY_DOWN) {
    const SDL_KeyboardEvent &k = event->key;
    const bool launcher_key = key_matches(HOST_KEY_OPEN_LAUNCHER, k);
    if (launcher_key || key_matches(HOST_KEY_RUNTIME_MENU, k)) {
      if (key_matches(HOST_KEY_QUICK_SAVE, k) || key_matches(HOST_KEY_QUICK_LOAD, k)) {
        if (!k.repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
      } else if (!other_menu && !k.repeat) {
        // "Open launcher" goes back to the launcher as the menu's entry
        // does (the service below carries it out); the menu key toggles.
        if (launcher_key) mh_request_exit(1);
        else p->set_open(p->ctx, open ? 0 : 1);
      }
      return 1;
    }
    // The default menu keys: the provider never sees them; the host's
    // hotkeys do while its menu is closed.
    const bool ctrl = (k.mod & SDL_KMOD_CTRL) != 0;
    if (k.key == SDLK_F1 || k.key == SDLK_F10 || (k.key == SDLK_L && ctrl)) return open ? 1 : 0;
  }
  return p->event(p->ctx, event) != 0 ? 1 : 0;
}

void ovl_draw(int width, int height, void *) {
  // The draw runs on the presenting thread; the provider pointer is only
  // changed on the main thread after the draw callback was removed.
  const PsxMenuProvider *p = g_ovl;
  if (p && p->draw) p->draw(p->ctx, width, height);
}

void host_pause_service() {
  if (!g_ovl_on) {
    // Without a provider only the "Open launcher" key posts: an exit.
    if (const int kind = mh_take_exit()) apply_exit(kind);
    return;
  }
  const PsxMenuProvider *p = g_ovl;
  mh_refresh_snapshot();
  PsxHostVideoSettings video{};
  MenuHostPosts posts = mh_take_posts(&video);

  if (posts.scale >= 1 && posts.scale <= 4) apply_window_scale(posts.scale);
  if (posts.volume >= 0) host_volume_set(posts.volume);
  if (posts.port >= 0 && posts.port != (g_controller_ports_swapped ? 1 : 0)) controller_port_swap_toggle();
  if (posts.reinsert) {
    const int r = psx_disc_tray_cycle(0, DISC_TRAY_ORIGIN_MENU);
    host_osd_push(r == 0 ? "Current disc reinserted" : "Disc changes are unavailable in this game mode.", 1800);
  }
  apply_look_posts(posts.aa, posts.dither, posts.vsync);
  if (posts.disc) {
    const int r = psx_disc_tray_cycle(posts.disc, DISC_TRAY_ORIGIN_MENU);
    if (r != 0) {
      host_osd_push("Disc unavailable. Check files and choose again.", 5000);
      if (p->set_open) p->set_open(p->ctx, 1);
    }
    std::printf("kelvantor: in-game menu disc %d -> %d\n", posts.disc, r);
    std::fflush(stdout);
  }

  const bool open = provider_open(p);
  psx_host_set_ui_capture(open ? 1 : 0);
  if (mh_take_pause_wanted_peek() && open) {
    // A refused push (netplay, a full stack) is tried again next frame.
    if (!s_overlay_paused && psx_host_pause_push("overlay")) s_overlay_paused = true;
  } else {
    pop_overlay_pause();
  }

  if (posts.has_video) note_video_applied(video, psx_video_apply_live(&video));
  if (posts.has_launcher) {
    PsxHostVideoSettings cur{};
    mh_snapshot_video(&cur);
    const PsxHostVideoSettings want =
        mh_launcher_implied(cur, posts.ls_fullscreen, posts.ls_frame_generation, posts.ls_renderer,
                            posts.ls_render_thread, posts.ls_present_thread);
    note_video_applied(want, psx_video_apply_live(&want));
  }
  for (const OvlModSet &m : posts.mods) {
    if (m.option.empty()) {
      psx_mod_feature_enable(m.package.c_str(), m.feature.c_str(), m.value == "true" ? 1 : 0);
    } else {
      psx_mod_feature_set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
      const int live =
          psx_mod_set_option_live(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
      (void)mh_apply_resolution_post(m, live);
    }
  }
  if (!posts.mods.empty()) psx_mod_save_selection();
  if (mh_take_reload_binds()) {
    const char *program = g_ovl_argv0.empty() ? nullptr : g_ovl_argv0.c_str();
    psx_keybinds_init(program);
    load_input_config(program);
    load_host_keymap(program);
  }
  // The lobby pump belongs to the lobby bridge, which this build does not
  // have: the launcher never offers netplay inside the game.
  mh_refresh_snapshot();
  if (const int kind = mh_take_exit()) apply_exit(kind);
}

// ------------------------------------------------------------- relaunch --

void ovl_relaunch_into_game() {
  if (mh_take_restart_cold()) {
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_REPLAY_FILE");
  }
  std::string disc;
  const int mounted = psx_disc_tray_mounted_disc();
  if (mounted > 0) {
    if (const char *path = psx_disc_tray_disc_path(mounted)) disc = path;
  }
  if (disc.empty()) disc = g_ovl_session_disc;
  if (disc.empty()) {
    const char *extra[] = {"--no-launcher"};
    psx_relaunch_self_with(g_main_argc, g_main_argv, extra, 1);
  } else {
    const char *extra[] = {"--no-launcher", "--disc", disc.c_str()};
    psx_relaunch_self_with(g_main_argc, g_main_argv, extra, 3);
  }
}

extern "C" {

void psx_relaunch_self(int argc, char **argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }

void psx_relaunch_self_with(int argc, char **argv, const char *const *extra, int extra_count) {
  if (!argv || !argv[0] || argc < 0) return;
  if (extra_count < 0 || !extra) extra_count = 0;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
  } else {
    std::snprintf(path, sizeof path, "%s", argv[0]);
  }
  // The new image must not inherit a pending alarm or a blocked signal.
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  setitimer(ITIMER_VIRTUAL, &off, nullptr);
  setitimer(ITIMER_PROF, &off, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // "--no-launcher" wins: an original "--launcher" would reopen the launcher
  // instead of the game, so it is left out when the extras ask for the game.
  bool no_launcher = false;
  for (int i = 0; i < extra_count; ++i)
    if (extra[i] && std::strcmp(extra[i], "--no-launcher") == 0) no_launcher = true;
  const size_t total = static_cast<size_t>(argc) + static_cast<size_t>(extra_count) + 1;
  char **vec = static_cast<char **>(std::calloc(total, sizeof(char *)));
  if (!vec) return;
  size_t k = 0;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) break;
    if (i > 0 && no_launcher && std::strcmp(argv[i], "--launcher") == 0) continue;
    vec[k++] = argv[i];
  }
  for (int i = 0; i < extra_count; ++i)
    if (extra[i]) vec[k++] = const_cast<char *>(extra[i]);
  vec[k] = nullptr;
  std::fflush(nullptr);
  execv(path, vec);
  const int saved = errno;
  std::free(vec);
  errno = saved;
}

size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t capacity) {
  if (!arg) arg = "";
  std::string out;
  const bool plain = arg[0] != '\0' && std::strpbrk(arg, " \t\n\v\"") == nullptr;
  if (plain) {
    out = arg;
  } else {
    out.push_back('"');
    for (const char *p = arg;; ++p) {
      size_t slashes = 0;
      while (*p == '\\') {
        ++slashes;
        ++p;
      }
      if (*p == '\0') {
        out.append(slashes * 2, '\\');
        break;
      }
      if (*p == '"') {
        out.append(slashes * 2 + 1, '\\');
        out.push_back('"');
      } else {
        out.append(slashes, '\\');
        out.push_back(*p);
      }
    }
    out.push_back('"');
  }
  if (dst && capacity > 0) {
    const size_t n = out.size() < capacity - 1 ? out.size() : capacity - 1;
    std::memcpy(dst, out.data(), n);
    dst[n] = '\0';
  }
  return out.size();
}

char *psx_win_cmdline_join(int count, const char *const *args) {
  size_t size = 1;
  if (count > 0 && args)
    for (int i = 0; i < count; ++i) size += psx_win_cmdline_quote(args[i], nullptr, 0) + 1;
  char *text = static_cast<char *>(std::malloc(size));
  if (!text) return nullptr;
  text[0] = '\0';
  if (count <= 0 || !args) return text;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text[at++] = ' ';
    at += psx_win_cmdline_quote(args[i], text + at, size - at);
  }
  text[at] = '\0';
  return text;
}

}  // extern "C"

namespace KelvantorV4::overlay_host_test {

void reset() {
  if (g_ovl_on) {
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    pop_overlay_pause();
    psx_runtime_menu_set_fallback_enabled(1);
  }
  g_ovl = nullptr;
  g_ovl_on = 0;
  s_overlay_paused = false;
  g_ovl_argv0.clear();
  g_ovl_session_disc.clear();
  s_has_restart_wish = false;
  g_menu_host.default_selection = 0;
}

void mark_attached(const PsxMenuProvider *provider) {
  g_ovl = provider;
  g_ovl_on = provider ? 1 : 0;
}

}  // namespace KelvantorV4::overlay_host_test
