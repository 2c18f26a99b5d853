// Shared pieces of the launcher model tests: a PS1 game information as the
// console port fills it, a heap-held model, and a scratch folder.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/launcher_model.h"

namespace launcher_test {

inline const char *const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
inline const char *const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
inline const char *const kLanguages[] = {"English", "Deutsch", "Francais"};

// The PS1 port's values: pad modes with a choice, all three aspects, window
// widths, renderers, BIOS, deadzone, vsync and the shortcuts.
inline TarvicLauncherCGameInfo psx_info() {
  TarvicLauncherCGameInfo g{};
  g.title = "Halcyra";
  g.console_name = "PLAYSTATION";
  g.console_id = "psx";
  g.max_players = 2;
  g.offer_pad_modes = 1;
  g.offer_pad_mode_choice = 1;
  g.aspect_mask = 7;
  g.offer_window_width = 1;
  g.offer_renderer = 1;
  g.offer_bios = 1;
  g.offer_deadzone = 1;
  g.offer_vsync = 1;
  g.offer_frame_interpolation = 1;
  g.media_noun = "Disc";
  g.renderer_labels = kRendererLabels;
  g.renderer_count = 2;
  g.offer_host_shortcuts = 1;
  g.host_shortcut_labels = kShortcutLabels;
  g.host_shortcut_count = 4;
  g.fast_forward_min = 10;
  g.fast_forward_max = 50;
  g.fast_forward_fixed = 10;
  g.hide_linear_filter = 1;
  g.offer_record_replay = 1;
  return g;
}

// A valid settings record as the PS1 port writes it.
inline TarvicLauncherCSettings psx_settings() {
  TarvicLauncherCSettings s{};
  s.output_method = 2;
  s.window_scale = 3;
  s.audio_freq = 44100;
  s.volume = 80;
  s.source[0] = 1;
  s.deadzone_pct[0] = s.deadzone_pct[1] = 15;
  s.pad_mode[0] = s.pad_mode[1] = 1;
  s.window_width = 1280;
  s.renderer_index = 1;
  s.vsync = 1;
  s.rewind_depth = 100;
  s.rewind_interval = 8;
  s.ff_speed_x10 = 20;
  s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
  return s;
}

struct Model {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  LauncherModel *operator->() { return m.get(); }
  LauncherModel &operator*() { return *m; }
  LauncherModel *get() { return m.get(); }
};

inline Model init_model(const TarvicLauncherCSettings *s, const TarvicLauncherCGameInfo *g,
                        const char *path = nullptr) {
  Model m;
  launcher_model_init(m.get(), s, g, path);
  return m;
}

// A scratch folder removed with the object.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    static int n = 0;
    dir = std::filesystem::temp_directory_path() /
          ("kv_launcher_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string file(const std::string &name, const std::string &bytes) const {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

// A gate scripted setup jobs wait on until the test opens it.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void reset() {
    std::lock_guard<std::mutex> l(mu);
    open = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(mu);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return open; });
  }
};

}  // namespace launcher_test
