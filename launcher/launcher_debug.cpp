// The launcher's automation script.
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>

#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/env.h"
#include "host/png_write.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"
#include "ui_ingame/runtime_ui_imgui.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr SDL_JoystickID kSynthPad = 42;

struct Script {
  char text[2048] = {};
  const char *commands[kMaxCommands] = {};
  int count = 0;
  int next = 0;
  int wait = 0;
  SDL_Keycode pending_release = 0;
  // A click in progress: the button still to go down (1) or up (2) at
  // (click_x, click_y), one frame each after the pointer moved there.
  int click_phase = 0;
  float click_x = 0.f, click_y = 0.f;
  bool active = false;
  bool trace = false;
  char text_buffer[256] = {};
};

Script s;

// The labelled items of the last frame, for "clickitem:<label>": the
// library's item hooks record them once a script asks for an item.
struct ItemRecord {
  ImRect box;
  std::string label;
};
struct ItemRecords {
  std::map<uint32_t, ItemRecord> items;
  KelvantorV4::runtime_ui_imgui::ItemProbe probe;
  bool installed = false;
  int misses = 0;
};
ItemRecords s_items;

void record_item_box(void *, ImGuiContext *, uint32_t id, float x0, float y0, float x1, float y1) {
  s_items.items[id].box = ImRect(x0, y0, x1, y1);
}
void record_item_label(void *, ImGuiContext *, uint32_t id, const char *label, int) {
  s_items.items[id].label = label ? label : "";
}

void record_items() {
  if (ImGuiContext *ctx = ImGui::GetCurrentContext()) ctx->TestEngineHookItems = true;
  if (s_items.installed) return;
  s_items.probe.item_add = record_item_box;
  s_items.probe.item_info = record_item_label;
  KelvantorV4::runtime_ui_imgui::set_item_probe(&s_items.probe);
  s_items.installed = true;
}

// The centre of the last frame's item shown as `label` (its text before any
// "##"); false when there is none or several.
bool item_centre(const char *label, float *x, float *y) {
  const ItemRecord *found = nullptr;
  for (const auto &[id, item] : s_items.items) {
    if (item.label.substr(0, item.label.find("##")) != label || item.box.GetWidth() <= 0) continue;
    if (found) return false;
    found = &item;
  }
  if (!found) return false;
  *x = found->box.GetCenter().x;
  *y = found->box.GetCenter().y;
  return true;
}

SDL_WindowID window_id(const LauncherPlatform *p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

bool starts(const char *cmd, const char *prefix, const char **arg) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(cmd, prefix, n) != 0) return false;
  *arg = cmd + n;
  return true;
}

int int_arg(const char *arg) { return static_cast<int>(std::strtol(arg, nullptr, 10)); }

void push_key(LauncherPlatform *p, SDL_Keycode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.windowID = window_id(p);
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.down = down;
  const bool ok = SDL_PushEvent(&e);
  if (s.trace)
    std::fprintf(stderr, "[qtrk482-trace] push key=%d scancode=%d down=%d window=%u result=%d\n", static_cast<int>(key),
                 static_cast<int>(e.key.scancode), down ? 1 : 0, static_cast<unsigned>(e.key.windowID), ok ? 1 : 0);
}

void set_view(LauncherModel *m, const char *name) {
  static const struct {
    const char *name;
    int view;
  } kViews[] = {{"dashboard", 0},    {"settings", 1}, {"controller", 2}, {"netplay", 3},
                {"assist_tools", 5}, {"credits", 6},  {"lobby", 7},      {"netplay_mode", 8}};
  for (const auto &v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    if (v.view == 3) m->lobby_landing = 0;
    launcher_model_set_view(m, v.view);
    return;
  }
}

bool runs_without_model(const char *cmd) {
  static const char *const kPrefixes[] = {"size:", "click:", "clickitem:", "key:", "text:", "wait:", "shot:"};
  for (const char *prefix : kPrefixes)
    if (std::strncmp(cmd, prefix, std::strlen(prefix)) == 0) return true;
  return std::strcmp(cmd, "quit") == 0;
}

}  // namespace

extern "C" {

void launcher_debug_init(void) {
  s = Script{};
  s_items.items.clear();
  s_items.misses = 0;
  const char *script = std::getenv("RIR_SCRIPT");
  if (!script || !*script) return;
  s.trace = env_flag_set_not_exactly_zero("QTRK482_SETTINGS_ACTIONS_TRACE");
  std::snprintf(s.text, sizeof s.text, "%s", script);
  char *save = nullptr;
  for (char *piece = strtok_r(s.text, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (!*piece) continue;
    if (s.count >= kMaxCommands) break;
    s.commands[s.count++] = piece;
  }
  s.active = s.count > 0;
  if (s.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s.count);
  for (int i = 0; i < s.count; ++i)
    if (std::strncmp(s.commands[i], "clickitem:", 10) == 0) record_items();
}

int launcher_debug_active(void) { return s.active ? 1 : 0; }

void synth_key(LauncherPlatform *platform, int32_t key) {
  push_key(platform, static_cast<SDL_Keycode>(key), true);
  s.pending_release = static_cast<SDL_Keycode>(key);
}

// The pointer moves in this frame; the button goes down in the next and up
// in the one after, as a hand would click: items that may overlap others (a
// tab bar's tabs) take a press only when they were hovered the frame before,
// so a move and press arriving together would highlight a tab without
// selecting it.
void synth_click(LauncherPlatform *platform, float x, float y) {
  if (platform && platform->window && !(SDL_GetWindowFlags(platform->window) & SDL_WINDOW_HIDDEN))
    SDL_WarpMouseInWindow(platform->window, x, y);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = window_id(platform);
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  s.click_phase = 1;
  s.click_x = x;
  s.click_y = y;
}

void synth_pad_button(int button) {
  if (button < 0 || button > 31) return;
  for (const SDL_EventType type : {SDL_EVENT_GAMEPAD_BUTTON_DOWN, SDL_EVENT_GAMEPAD_BUTTON_UP}) {
    SDL_Event e{};
    e.type = type;
    e.gbutton.which = kSynthPad;
    e.gbutton.button = static_cast<Uint8>(button);
    SDL_PushEvent(&e);
  }
}

void synth_pad_axis(int axis, int value) {
  if (axis < 0 || axis > 5 || value < -32768 || value > 32767) return;
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = kSynthPad;
  e.gaxis.axis = static_cast<Uint8>(axis);
  e.gaxis.value = static_cast<Sint16>(value);
  SDL_PushEvent(&e);
}

int launcher_capture_png(const char *path, int width, int height) {
  if (!path || width <= 0 || height <= 0) return 0;
  auto read_pixels = reinterpret_cast<PFNGLREADPIXELSPROC>(SDL_GL_GetProcAddress("glReadPixels"));
  auto pixel_store = reinterpret_cast<PFNGLPIXELSTOREIPROC>(SDL_GL_GetProcAddress("glPixelStorei"));
  if (!read_pixels || !pixel_store) return 0;
  std::vector<uint8_t> rgba;
  try {
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  } catch (...) {
    return 0;
  }
  pixel_store(GL_PACK_ALIGNMENT, 1);
  read_pixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const size_t stride = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> rgb(stride * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t *src = rgba.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
    uint8_t *dst = rgb.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  if (!png_write_rgb24(path, rgb.data(), width, height, stride)) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return 1;
}

namespace {

void push_button(LauncherPlatform *platform, bool down) {
  SDL_Event b{};
  b.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
  b.button.windowID = window_id(platform);
  b.button.button = SDL_BUTTON_LEFT;
  b.button.clicks = 1;
  b.button.down = down;
  b.button.x = s.click_x;
  b.button.y = s.click_y;
  SDL_PushEvent(&b);
}

int step(LauncherPlatform *platform, LauncherModel *model) {
  if (!s.active) return 0;
  if (s.pending_release) {
    push_key(platform, s.pending_release, false);
    s.pending_release = 0;
    return 0;
  }
  if (s.click_phase) {
    const bool down = s.click_phase == 1;
    push_button(platform, down);
    s.click_phase = down ? 2 : 0;
    return 0;
  }
  if (model && model->pending_action) return 0;
  if (s.wait > 0) {
    --s.wait;
    return 0;
  }
  if (s.next >= s.count) return 1;
  const char *cmd = s.commands[s.next];
  if (!model && !runs_without_model(cmd)) return 0;
  const char *arg = nullptr;
  if (starts(cmd, "clickitem:", &arg)) {
    // The item may appear a few frames late (a page settling): up to 60
    // frames are waited for it.
    record_items();
    float x = 0.f, y = 0.f;
    const bool found = item_centre(arg, &x, &y);
    if (!found && ++s_items.misses < 60) return 0;
    s_items.misses = 0;
    ++s.next;
    if (found) synth_click(platform, x, y);
    else std::fprintf(stderr, "[dbg] no item: %s\n", arg);
    return 0;
  }
  ++s.next;
  if (std::strcmp(cmd, "quit") == 0) return 1;
  if (starts(cmd, "view:", &arg)) {
    set_view(model, arg);
  } else if (starts(cmd, "player:", &arg)) {
    int v = int_arg(arg);
    model->config_player = clamp_player(v);
  } else if (starts(cmd, "tab:", &arg)) {
    launcher_model_set_player_tab(model, int_arg(arg));
  } else if (starts(cmd, "start:", &arg)) {
    launcher_model_select_start(model, int_arg(arg));
  } else if (starts(cmd, "disc:", &arg)) {
    launcher_model_select_disc(model, int_arg(arg));
  } else if (starts(cmd, "cardtab:", &arg)) {
    launcher_model_set_card_tab(model, int_arg(arg));
  } else if (starts(cmd, "capbtn:", &arg)) {
    launcher_model_begin_capture(model, int_arg(arg));
  } else if (starts(cmd, "cappad:", &arg)) {
    launcher_model_begin_pad_capture(model, int_arg(arg));
  } else if (starts(cmd, "padbutton:", &arg)) {
    synth_pad_button(int_arg(arg));
  } else if (starts(cmd, "padaxis:", &arg)) {
    int axis = 0, value = 0;
    if (std::sscanf(arg, "%d,%d", &axis, &value) == 2) synth_pad_axis(axis, value);
  } else if (starts(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(model, int_arg(arg));
  } else if (starts(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
      SDL_SetWindowSize(platform->window, w, h);
      SDL_SyncWindow(platform->window);
      launcher_platform_refresh_metrics(platform);
    }
  } else if (starts(cmd, "click:", &arg)) {
    float x = 0.f, y = 0.f;
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2) synth_click(platform, x, y);
  } else if (starts(cmd, "key:", &arg)) {
    SDL_Keycode key = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (key == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    else synth_key(platform, static_cast<int32_t>(key));
  } else if (starts(cmd, "text:", &arg)) {
    std::snprintf(s.text_buffer, sizeof s.text_buffer, "%s", arg);
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = window_id(platform);
    e.text.text = s.text_buffer;
    SDL_PushEvent(&e);
  } else if (starts(cmd, "wait:", &arg)) {
    // The command's own frame is the first one waited: "wait:3" leaves the
    // next command for the fourth frame from now.
    const int frames = int_arg(arg);
    s.wait = frames > 0 ? frames - 1 : 0;
  } else if (starts(cmd, "shot:", &arg)) {
    if (platform) launcher_capture_png(arg, platform->pixel_width, platform->pixel_height);
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
  return 0;
}

}  // namespace

int launcher_debug_step_impl(LauncherPlatform *platform, LauncherModel *model) {
  const int ended = step(platform, model);
  s_items.items.clear();  // the next frame records its own items
  return ended;
}

void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model) {
  if (launcher_debug_step_impl(platform, model) && model) model->pending_action = 2;
}

int launcher_debug_step_pending(LauncherPlatform *platform) { return launcher_debug_step_impl(platform, nullptr); }

}  // extern "C"
