// The built-in PS1 menu provider "tarvic-ui": its runtime menu mapped onto
// the host table, SDL3 event mapping and the private Dear ImGui context.
#include "ui_ingame/psx_menu_provider.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/video_settings.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/runtime_ui_imgui.h"

namespace tui_psx {
namespace {

TarvicRuntimeUi *g_ui = nullptr;
const PsxMenuHost *g_host = nullptr;
std::atomic<SDL_Window *> g_window{nullptr};
std::atomic<float> g_display_scale{1.f};
char g_subtitle[96] = "";
PsxHostVideoSettings g_video{};
int g_restart = 0;  // bits 0..2 from video_apply, bit 16 a session item's quick restart
bool g_restart_armed = false;
bool g_paused = false;
bool g_pause_in_menu = true;
int g_disc = 1;
char g_status[160] = "";
uint32_t g_pad_held = 0;
ImGuiContext *g_ctx = nullptr;
bool g_gl_ready = false;
uint64_t g_last_ns = 0;
float g_font_scale = 0.f;

thread_local int t_depth = 0;

constexpr int kRestartSession = 1 << 16;

// The provider's lock, with the depth that tells the host double (and
// nothing else) that a slot runs inside the provider.
class Guard {
 public:
  Guard() : lock_(lock()) { ++t_depth; }
  ~Guard() { --t_depth; }

 private:
  std::lock_guard<std::mutex> lock_;
};

const char *const kPortChoices[] = {"Port 1", "Port 2"};
const char *const kIresChoices[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char *const kAaChoices[] = {"Off", "FXAA", "FXAA (high quality)"};
const char *const kSmoothChoices[] = {"Game default", "Smooth", "Sharp"};
const char *const kTextureChoices[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char *const kDitherChoices[] = {"Off (true colour)", "Console", "Fine"};

constexpr int kExtraCount = 15;
constexpr int kExtraWithoutSession = 3;
TarvicRuntimeUiItem g_extra[kExtraCount] = {
    {"graphics.render_thread", "Graphics", "Render thread", "Use a second CPU thread; restarts when this menu closes.",
     TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", TARVIC_UI_KIND_INT, 1, 1, 1,
     nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"media.reinsert", "Disc", "Reinsert current disc", "Open and close the lid with the same disc.",
     TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"input.controller_port", "Input", "Controller 1 port",
     "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.",
     TARVIC_UI_KIND_CHOICE, 0, 1, 1, nullptr, 2, nullptr},
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.",
     TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", TARVIC_UI_KIND_CHOICE, 0, 6, 1,
     kIresChoices, 7, nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.",
     TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.",
     TARVIC_UI_KIND_CHOICE, 0, 2, 1, kAaChoices, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter",
     "A period TV look (colour and scanlines). Applies with a quick restart.", TARVIC_UI_KIND_TOGGLE, 0, 1, 1,
     nullptr, 0, nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
     TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", TARVIC_UI_KIND_CHOICE,
     0, 2, 1, kSmoothChoices, 3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", TARVIC_UI_KIND_CHOICE, 0, 3, 1,
     kTextureChoices, 4, nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.",
     TARVIC_UI_KIND_CHOICE, 0, 2, 1, kDitherChoices, 3, nullptr},
    {"display.vsync", "Display", "Vsync", "Wait for the display: no tearing. Off lowers latency. Applies with a quick restart.",
     TARVIC_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

struct LookPair {
  const char *id;
  int number;
};
constexpr LookPair kLook[] = {
    {"system.restart_game", 5}, {"graphics.internal_resolution", 6}, {"graphics.pgxp", 7},
    {"graphics.crt_filter", 8}, {"graphics.antialiasing", 9},        {"display.scanlines", 10},
    {"display.smoothing", 11},  {"display.texture_filtering", 12},   {"display.vsync", 13},
    {"display.dithering", 14},
};

bool is(const TarvicRuntimeUiItem *item, const char *id) { return item && item->id && std::strcmp(item->id, id) == 0; }

bool has_session() { return g_host && g_host->session_get && g_host->session_set && g_host->session_enabled; }

int session_of(const TarvicRuntimeUiItem *item) {
  if (!item || !item->id) return 0;
  if (is(item, "display.window_scale")) return MH_ITEM_WINDOW_SCALE;
  if (is(item, "audio.volume")) return MH_ITEM_VOLUME;
  if (is(item, "input.controller_port")) return MH_ITEM_CONTROLLER_PORT;
  if (is(item, "media.reinsert")) return MH_ITEM_REINSERT;
  for (const LookPair &p : kLook)
    if (std::strcmp(item->id, p.id) == 0) return p.number;
  return 0;
}

bool netplay() { return g_host && g_host->netplay_active && g_host->netplay_active() != 0; }
int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

// Set by status(): the model answers a change the provider accepted with
// "Saved", which would hide the provider's own message at once, so the
// message is shown again once the model's input handling returns.
bool g_status_posted = false;

void status(const char *fmt, ...) {
  g_status_posted = true;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(g_status, sizeof g_status, fmt, ap);
  va_end(ap);
  if (g_ui) tarvic_runtime_ui_set_status(g_ui, g_status);
}

void close_menu() {
  if (g_ui) tarvic_runtime_ui_close(g_ui);
}

int cb_get(void *, const TarvicRuntimeUiItem *item, int *out) {
  if (const int n = session_of(item)) return has_session() ? g_host->session_get(n, out) : 0;
  if (is(item, "display.fullscreen")) {
    *out = g_video.fullscreen;
  } else if (is(item, "graphics.render_thread")) {
    *out = g_video.render_thread;
  } else if (is(item, "system.pause_in_menu")) {
    *out = g_pause_in_menu ? 1 : 0;
  } else if (is(item, "media.disc")) {
    *out = g_disc;
  } else {
    return 0;
  }
  return 1;
}

int apply_video() {
  if (!g_host || !g_host->video_apply) return 1;
  const int r = g_host->video_apply(&g_video);
  if (r < 0) {
    status("Applies after the match");
    return 1;
  }
  g_restart = (r & 7) | (g_restart & kRestartSession);
  if (g_restart) status("Applies with a quick restart when you close the menu");
  return 1;
}

int cb_set(void *, const TarvicRuntimeUiItem *item, int value) {
  if (const int n = session_of(item)) {
    const int r = has_session() ? g_host->session_set(n, value) : 0;
    if (r == 1) return 1;
    if (r == 2) {
      g_restart |= kRestartSession;
      status("Applies with a quick restart when you close the menu");
      return 1;
    }
    if (netplay()) status("Unavailable online");
    return 0;
  }
  if (is(item, "display.fullscreen")) {
    g_video.fullscreen = value;
    return apply_video();
  }
  if (is(item, "graphics.render_thread")) {
    g_video.render_thread = value != 0 ? 1 : 0;
    return apply_video();
  }
  if (is(item, "system.pause_in_menu")) {
    g_pause_in_menu = value != 0;
    const bool open = g_ui && tarvic_runtime_ui_is_open(g_ui);
    if (g_pause_in_menu && open && !g_paused) {
      if (g_host && g_host->set_paused) g_paused = g_host->set_paused(1) != 0;
    } else if ((!g_pause_in_menu || !open) && g_paused) {
      if (g_host && g_host->set_paused) g_host->set_paused(0);
      g_paused = false;
    }
    return 1;
  }
  if (is(item, "media.disc")) {
    if (value < 1 || value > disc_count()) return 0;
    g_disc = value;
    return 1;
  }
  return 0;
}

void insert_disc() {
  const bool roster = g_host->disc_count != nullptr;
  const int count = disc_count();
  const char *path = g_host->disc_path && g_disc >= 1 ? g_host->disc_path(g_disc) : nullptr;
  const bool allowed =
      g_disc >= 1 && !netplay() && roster && count >= g_disc && path && path[0] && g_host->disc_insert;
  if (!allowed) {
    if (roster && count != 0) {
      status("No valid disc is selected, or disc changes are unavailable.");
    } else {
      status("No disc roster is configured for this game.");
    }
    return;
  }
  const int r = g_host->disc_insert(g_disc);
  if (r == 0) {
    close_menu();
  } else if (r == 3) {
    status("Disc changes are unavailable in this game mode.");
  } else {
    status("That disc could not be inserted.");
  }
}

int cb_action(void *, const TarvicRuntimeUiItem *item) {
  if (!g_host) return 0;
  if (!is(item, "system.restart_game")) g_restart_armed = false;
  if (is(item, "system.restart_game")) {
    if (!has_session() || !g_host->session_enabled(MH_ITEM_RESTART_GAME)) {
      status("Restart is unavailable online.");
      return 0;
    }
    if (!g_restart_armed) {
      g_restart_armed = true;
      status("Press again to restart the game. Unsaved progress is lost.");
      return 0;
    }
    g_restart_armed = false;
    g_restart = 0;
    close_menu();
    g_host->session_set(MH_ITEM_RESTART_GAME, 1);
    if (g_host->request_exit) g_host->request_exit(2);
  } else if (is(item, "system.resume")) {
    close_menu();
  } else if (is(item, "system.return_to_launcher")) {
    close_menu();
    if (g_host->request_exit) g_host->request_exit(1);
  } else if (is(item, "system.quit")) {
    close_menu();
    if (g_host->request_exit) g_host->request_exit(0);
  } else if (is(item, "media.reinsert")) {
    if (has_session() && g_host->session_set(MH_ITEM_REINSERT, 1) != 0) {
      close_menu();
    } else {
      status("Disc changes are unavailable in this game mode.");
    }
  } else if (is(item, "media.insert")) {
    insert_disc();
  }
  return 0;
}

int cb_enabled(void *, const TarvicRuntimeUiItem *item) {
  if (const int n = session_of(item)) return has_session() ? (g_host->session_enabled(n) != 0 ? 1 : 0) : 0;
  if (is(item, "media.disc")) return disc_count() > 0 && !netplay() ? 1 : 0;
  if (is(item, "media.insert")) return disc_count() > 0 && !netplay() && g_host && g_host->disc_insert ? 1 : 0;
  return 1;
}

void cb_visibility(void *, int open) {
  if (!g_host) return;
  if (open) {
    tarvic_runtime_ui_enter_section(g_ui, 0);
    tarvic_runtime_ui_leave_section(g_ui);
    if (g_host->video_get) g_host->video_get(&g_video);
    g_restart = 0;
    g_restart_armed = false;
    const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
    g_disc = mounted > 1 ? mounted : 1;
    if (disc_count() > 0) {
      std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
    } else {
      std::snprintf(g_subtitle, sizeof g_subtitle, "No disc roster configured");
    }
    if (g_pause_in_menu && g_host->set_paused) {
      g_paused = g_host->set_paused(1) != 0;
      if (!g_paused) status("Online: the game keeps running");
    }
    return;
  }
  if (g_paused && g_host->set_paused) g_host->set_paused(0);
  g_paused = false;
  if (g_restart) {
    g_restart = 0;
    if (g_host->request_exit) g_host->request_exit(2);
  }
}

int p_attach(void *, SDL_Window *window, void *, const PsxMenuHost *host) {
  Guard guard;
  if (!host || host->version != 1) return 0;
  set_window(window);
  g_host = host;
  if (g_ui) {
    TarvicRuntimeUi *old = g_ui;
    g_ui = nullptr;
    tarvic_runtime_ui_destroy(old);
  }
  g_paused = false;
  g_restart = 0;
  g_restart_armed = false;
  g_pad_held = 0;
  g_video = PsxHostVideoSettings{};  // the first open reads the new host's
  const int discs = host->disc_count ? host->disc_count() : 0;
  g_extra[1].max = discs > 1 ? discs : 1;
  g_extra[4].labels = kPortChoices;
  g_extra[4].label_count = 2;

  const bool session = has_session();
  TarvicRuntimeUiStandardDesc d{};
  d.base.title = "Game menu";
  d.base.subtitle = g_subtitle;
  d.base.get = cb_get;
  d.base.set = cb_set;
  d.base.action = cb_action;
  d.base.enabled = cb_enabled;
  d.base.visibility = cb_visibility;
  d.base.platform = "psx";
  d.base.accept_hint = "Enter / Cross";
  d.base.back_hint = "Esc / Circle";
  d.features = session ? 0x161803u : 0x161001u;
  d.window_scale_max = 4;
  d.extra_items = g_extra;
  d.extra_count = session ? kExtraCount : kExtraWithoutSession;
  g_ui = tarvic_runtime_ui_create_standard(&d);
  if (!g_ui) {
    g_host = nullptr;
    return 0;
  }
  return 1;
}

void p_detach(void *) {
  release_gl();
  Guard guard;
  if (g_ui) {
    tarvic_runtime_ui_close(g_ui);
    TarvicRuntimeUi *old = g_ui;
    g_ui = nullptr;
    tarvic_runtime_ui_destroy(old);
  }
  g_host = nullptr;
  g_paused = false;
  g_pad_held = 0;
}

int p_is_open(void *) {
  Guard guard;
  return g_ui && tarvic_runtime_ui_is_open(g_ui) ? 1 : 0;
}

void p_set_open(void *, int open) {
  Guard guard;
  if (!g_ui) return;
  const bool now = tarvic_runtime_ui_is_open(g_ui) != 0;
  if (open && !now) tarvic_runtime_ui_open(g_ui);
  if (!open && now) tarvic_runtime_ui_close(g_ui);
}

int p_event(void *, const SDL_Event *event) { return sdl_event(event); }
void p_draw(void *, int width, int height) { draw(width, height); }

const PsxMenuProvider g_provider = {1, "tarvic-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach};

void refresh_scale() {
  SDL_Window *w = g_window.load();
  const float s = w ? SDL_GetWindowDisplayScale(w) : 1.f;
  g_display_scale.store(s > 0 && std::isfinite(s) ? s : 1.f);
}

int pad_code(int button) {
  switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return TARVIC_UI_INPUT_ACCEPT;
    case SDL_GAMEPAD_BUTTON_EAST: return TARVIC_UI_INPUT_BACK;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return TARVIC_UI_INPUT_UP;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return TARVIC_UI_INPUT_DOWN;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return TARVIC_UI_INPUT_LEFT;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return TARVIC_UI_INPUT_RIGHT;
    default: return -1;
  }
}

int key_code(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: return TARVIC_UI_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: return TARVIC_UI_INPUT_ACCEPT;
    case SDLK_UP: return TARVIC_UI_INPUT_UP;
    case SDLK_DOWN: return TARVIC_UI_INPUT_DOWN;
    case SDLK_LEFT: return TARVIC_UI_INPUT_LEFT;
    case SDLK_RIGHT: return TARVIC_UI_INPUT_RIGHT;
    default: return -1;
  }
}

// One menu input, keeping a message the provider posted meanwhile.
void model_input(int code, int repeat) {
  g_status_posted = false;
  tarvic_runtime_ui_handle_input(g_ui, code, 1, repeat);
  if (g_status_posted && g_ui) tarvic_runtime_ui_set_status(g_ui, g_status);
  g_status_posted = false;
}

uint64_t now_ns() {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  const uint64_t c = SDL_GetPerformanceCounter();
  if (freq == 0) return 0;
  return static_cast<uint64_t>(static_cast<long double>(c) * 1e9L / static_cast<long double>(freq));
}

}  // namespace

std::mutex &lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

TarvicRuntimeUi *model() { return g_ui; }

void input(int code) {
  if (!g_ui) return;
  if (code == TARVIC_UI_INPUT_MENU) {
    if (tarvic_runtime_ui_is_open(g_ui)) {
      tarvic_runtime_ui_close(g_ui);
    } else {
      tarvic_runtime_ui_open(g_ui);
    }
    return;
  }
  model_input(code, 0);
}

void set_window(SDL_Window *window) {
  g_window.store(window);
  refresh_scale();
}

int sdl_event(const SDL_Event *e) {
  if (!e) return 0;
  if (e->type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED || e->type == SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED)
    refresh_scale();
  Guard guard;
  if (!g_ui) return 0;
  const bool open = tarvic_runtime_ui_is_open(g_ui) != 0;
  switch (e->type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const int button = e->gbutton.button;
      const uint32_t bit = button >= 0 && button < 32 ? 1u << button : 0u;
      const uint32_t chord = (1u << SDL_GAMEPAD_BUTTON_BACK) | (1u << SDL_GAMEPAD_BUTTON_LEFT_STICK);
      const bool before = (g_pad_held & chord) == chord;
      const bool down = e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
      if (down) {
        g_pad_held |= bit;
      } else {
        g_pad_held &= ~bit;
      }
      if (down && !before && (g_pad_held & chord) == chord) {
        input(TARVIC_UI_INPUT_MENU);
        return 1;
      }
      if (open && down) {
        const int code = pad_code(button);
        if (code >= 0) model_input(code, 0);
      }
      return open ? 1 : 0;
    }
    case SDL_EVENT_KEY_DOWN: {
      const SDL_KeyboardEvent &k = e->key;
      const bool ctrl = (k.mod & SDL_KMOD_CTRL) != 0;
      if ((k.key == SDLK_F10 || (k.key == SDLK_L && ctrl)) && !k.repeat) {
        input(TARVIC_UI_INPUT_MENU);
        return 1;
      }
      if (!open) return 0;
      const int code = key_code(k.key);
      if (code >= 0) model_input(code, k.repeat ? 1 : 0);
      return 1;
    }
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: return open ? 1 : 0;
    default: return 0;
  }
}

int configure_menu_display(int width, int height, float display_scale) {
  if (!ImGui::GetCurrentContext()) return 0;
  if (!(display_scale > 0) || !std::isfinite(display_scale)) display_scale = 1.f;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float s = std::min(std::min(w / 640.f, h / 480.f), std::max(display_scale, std::min(w / 1280.f, h / 720.f)));
  if (!(s >= 0.1f)) s = 0.1f;
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(w / s, h / s);
  io.DisplayFramebufferScale = ImVec2(s, s);
  if (io.Fonts->Fonts.Size > 0 && std::fabs(g_font_scale - s) <= 0.001f) return 0;
  io.Fonts->Clear();
  ImFontConfig cfg;
  cfg.SizePixels = 18.f;
  cfg.RasterizerDensity = s;
  io.Fonts->AddFontDefault(&cfg);
  io.Fonts->Build();
  g_font_scale = s;
  return 1;
}

void draw(int width, int height) {
  Guard guard;
  if (!g_ui || !tarvic_runtime_ui_is_open(g_ui) || width <= 0 || height <= 0) return;
  ImGuiContext *prev = ImGui::GetCurrentContext();
  if (!g_ctx) {
    g_ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(g_ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
  }
  ImGui::SetCurrentContext(g_ctx);
  if (!g_gl_ready) g_gl_ready = ImGui_ImplOpenGL3_Init();
  if (g_gl_ready) {
    // A rebuilt atlas needs a new texture; dropping the device objects makes
    // the next frame create them (and upload the font) again.
    if (configure_menu_display(width, height, g_display_scale.load())) ImGui_ImplOpenGL3_DestroyDeviceObjects();
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    const uint64_t now = now_ns();
    io.DeltaTime = g_last_ns != 0 && now > g_last_ns ? static_cast<float>((now - g_last_ns) / 1e9) : 1.f / 60.f;
    g_last_ns = now;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    g_status_posted = false;
    tarvic_runtime_ui_render_imgui(g_ui);
    if (g_status_posted && g_ui) tarvic_runtime_ui_set_status(g_ui, g_status);
    g_status_posted = false;
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }
  ImGui::SetCurrentContext(prev);
}

void release_gl() {
  Guard guard;
  if (!g_ctx) return;
  ImGuiContext *prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g_ctx);
  if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext(g_ctx);
  ImGui::SetCurrentContext(prev == g_ctx ? nullptr : prev);
  g_ctx = nullptr;
  g_gl_ready = false;
  g_last_ns = 0;
  g_font_scale = 0.f;
}

bool in_provider() { return t_depth > 0; }
float gui_scale() { return g_font_scale; }
ImGuiContext *gui_context() { return g_ctx; }

}  // namespace tui_psx

extern "C" {

const PsxMenuProvider *tarvic_ui_psx_menu_provider(void) { return &tui_psx::g_provider; }

void tarvic_ui_psx_menu_input(int code) {
  tui_psx::Guard guard;
  tui_psx::input(code);
}

}  // extern "C"
