// The launcher library's entry: the netplay hand-off of an outside front end,
// the launcher window run with its window file and settings commit, the
// relaunch path, boot-timing marks and the text hook.
#include "launcher/launcher.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/toml_read.h"
#include "config/user_settings.h"
#include "core/outside_file.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_records.h"
#include "launcher/launcher_settings_file.h"
#include "ui_ingame/launcher_theme.h"

namespace {

char g_last_relaunch_exe[512];

double ms_of(const timespec &t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1000000.0; }

std::string utf8_repaired(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = p[i] < 0x80 ? 1 : KelvantorV4::config_read::utf8_length(p + i, text.size() - i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

void write_whole_file_atomic(const char *name, const std::string &body) {
  KelvantorV4::publish_player_file(name, body);
}

int handoff_fail(const char *record_path, const char *why) {
  std::fprintf(stderr, "netplay handoff: %s\n", why);
  handoff_status(record_path, 0, why);
  return 1;
}

int netplay_handoff(const char *value, TarvicLauncherCSettings *settings, TarvicLauncherCGameInfo *info,
                    const char *initial_path, char *out_path, size_t out_size) {
  char record_path[1024];
  std::snprintf(record_path, sizeof record_path, "%s", value);
  unsetenv("TARVIC_NETPLAY_LAUNCH");
  char reason[512] = {};
  char why[1200];
  TarvicLauncherCNetplayCallbacks *np = info ? info->netplay : nullptr;
  if (!np || !np->ingest_launch || !np->fill_launch)
    return handoff_fail(record_path,
                        "this build of the game cannot start a match it did not negotiate itself; update the game");
  // A record that is not a regular file (a FIFO, a folder) is refused
  // without blocking.
  KelvantorV4::OutsideFile file;
  if (!file.open(record_path)) {
    std::snprintf(why, sizeof why, "cannot read the launch record %s", record_path);
    return handoff_fail(record_path, why);
  }
  const uint64_t size = file.size();
  if (size == 0 || size > 4194304u) {
    std::snprintf(why, sizeof why, "the launch record %s is empty or too large", record_path);
    return handoff_fail(record_path, why);
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  const bool read_ok = text && file.read_at(0, text.get(), static_cast<size_t>(size)) == size;
  file.close();
  if (!read_ok) {
    std::snprintf(why, sizeof why, "cannot read the launch record %s", record_path);
    return handoff_fail(record_path, why);
  }
  text[static_cast<size_t>(size)] = '\0';
  if (np->ingest_launch(np->context, text.get(), reason, sizeof reason) != 0) {
    reason[sizeof reason - 1] = '\0';
    return handoff_fail(record_path, reason[0] ? reason : "the game refused the launch record");
  }
  text.reset();
  TarvicLauncherCNetplayLaunch launch;
  std::memset(&launch, 0, sizeof launch);
  if (np->fill_launch(np->context, &launch) == 0 || launch.valid == 0) {
    const char *last = np->last_error ? np->last_error(np->context) : nullptr;
    const bool has = last && *last;
    std::snprintf(why, sizeof why, "the game could not settle the match%s%s", has ? ": " : "", has ? last : "");
    return handoff_fail(record_path, why);
  }
  if (info->mod_provider && info->mod_provider->commit_netplay &&
      info->mod_provider->commit_netplay(info->mod_provider->context, initial_path ? initial_path : "") == 0)
    return handoff_fail(record_path, "the game's mods could not be cleared for the match");
  if (np->clear_launch_pending) np->clear_launch_pending(np->context);
  if (settings) std::memcpy(&settings->netplay_launch, &launch, sizeof launch);
  if (out_path && out_size) std::snprintf(out_path, out_size, "%s", initial_path ? initial_path : "");
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id,
               launch.local_slot);
  handoff_status(record_path, 1, nullptr);
  return 0;
}

// "launcher-window.ini" beside the config file; empty when there is none.
std::string window_file_path(const TarvicLauncherCGameInfo *info) {
  if (!info || !info->config_ini_path) return std::string();
  const std::string config = info->config_ini_path;
  const size_t cut = config.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : config.substr(0, cut + 1);
  if (folder.size() >= 1005) return std::string();
  return folder + "launcher-window.ini";
}

bool window_value(const char *text, int *out) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || v < 200 || v > 16384) return false;
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
  *out = static_cast<int>(v);
  return true;
}

void read_window_file(const std::string &path, int *width, int *height) {
  if (path.empty()) return;
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return;
  int w = 0, h = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "logical_width=", 14) == 0) {
      if (!window_value(line + 14, &w)) w = 0;
    } else if (std::strncmp(line, "logical_height=", 15) == 0) {
      if (!window_value(line + 15, &h)) h = 0;
    }
  }
  std::fclose(f);
  if (w && h) {
    *width = w;
    *height = h;
  }
}

void write_window_file(const std::string &path, int width, int height) {
  if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return;
  // Through the atomic writer: a crash mid-write never leaves a torn file.
  const std::string body = "# Launcher dimensions in logical UI units.\nlogical_width=" + std::to_string(width) +
                           "\nlogical_height=" + std::to_string(height) + "\n";
  write_whole_file_atomic(path.c_str(), body);
}

int window_path(const char *title, TarvicLauncherCSettings *settings, TarvicLauncherCGameInfo *info,
                const char *initial_path, char *out_path, size_t out_size) {
  launcher_boot_timing_mark("tui:run_window:enter");
  int width = 1100, height = 880;
  const std::string window_file = window_file_path(info);
  read_window_file(window_file, &width, &height);
  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return 2;
  if (info) {
    launcher_platform_set_icon(&platform, info->window_icon_path);
    if (!info->in_game) launcher_settings_load(settings, info);
  } else {
    launcher_settings_load(settings, nullptr);
  }
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), settings, info, initial_path);
  model->settings_file_supported = launcher_settings_supported(info) ? 1 : 0;
  launcher_binds_load(model.get(), info ? info->config_ini_path : nullptr, info ? info->keybinds_path : nullptr);
  const TarvicLauncherCSettings settings_snapshot = model->settings;
  // The installation's folder as the process entry names it (a linked
  // program's own folder), the same one the sidecar files live in; the
  // states are listed where the game will look for them.
  if (launcher_model_start_from_available(model.get()))
    psx_start_from_load(model.get(), launcher_exe_dir(),
                        info && info->save_folder && *info->save_folder ? info->save_folder : nullptr);
  launcher_boot_timing_mark("tui:model+binds_ready");
  LauncherTheme theme;
  launcher_theme_by_name(&theme, info ? info->console_id : nullptr);
  const int action = launcher_backend_run(&platform, model.get(), &theme);
  write_window_file(window_file, platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("tui:platform_closed");
  if (model->regional_handoff) return 4;
  if (settings) launcher_model_commit(model.get(), settings);
  launcher_settings_save(&model->settings, &settings_snapshot, info);
  if (action != 1 && action != 3 && settings)
    std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
  if (launcher_model_start_from_available(model.get())) {
    const bool cancel = action != 1 || (settings && settings->netplay_launch.valid);
    psx_start_from_apply(model.get(), cancel ? 1 : 0);
  }
  if (action != 1 && action != 3) return 1;
  if (out_path && out_size) {
    const char *rom = launcher_model_effective_rom_path(model.get());
    std::snprintf(out_path, out_size, "%s", rom && *rom ? rom : (initial_path ? initial_path : ""));
  }
  if (action == 1) return 0;
  if (model->setup_output_path[0])
    std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", model->setup_output_path);
  return 3;
}

}  // namespace

extern "C" {

void launcher_boot_timing_mark(const char *label) {
  static int s_state = -1;  // -1 undecided, 0 off, 1 on
  static timespec s_first, s_prev;
  bool first_mark = false;
  if (s_state < 0) {
    const char *v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = std::getenv("RIR_BOOT_TIMING");
    s_state = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    if (s_state && clock_gettime(CLOCK_MONOTONIC, &s_first) != 0) s_state = 0;
    s_prev = s_first;
    first_mark = true;
  }
  if (!s_state) return;
  // The first mark is the origin: it reads 0.0 however long the set-up took.
  timespec now = s_first;
  if (!first_mark && clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  const double since_prev = ms_of(now) - ms_of(s_prev);
  const double total = ms_of(now) - ms_of(s_first);
  s_prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, total,
               label && *label ? label : "?");
  std::fflush(stderr);
}

void tarvic_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

const char *launcher_i18n_language(void) { return "en"; }

const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

void handoff_status(const char *record_path, int ok, const char *why) {
  if (!record_path || !*record_path) return;
  char name[1100];
  const int n = std::snprintf(name, sizeof name, "%s.status", record_path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return;
  std::string body;
  if (ok) {
    body = "{\"ok\":true}\n";
  } else {
    body = "{\"ok\":false,\"why\":\"";
    for (const char *c = why ? why : ""; *c; ++c) {
      const unsigned char b = static_cast<unsigned char>(*c);
      if (b == '\\' || b == '"') {
        body += '\\';
        body += static_cast<char>(b);
      } else if (b < 0x21) {
        body += ' ';
      } else {
        body += static_cast<char>(b);
      }
    }
    body += "\"}\n";
    // A byte that is not part of well-formed UTF-8 would make the answer
    // unreadable as JSON: it is written as U+FFFD.
    body = utf8_repaired(body);
  }
  write_whole_file_atomic(name, body);
}

int tarvic_launcher_run_window(const char *window_title, void *settings_arg, void *game_info_arg, const char *reserved,
                               const char *initial_path, char *out_path, size_t out_size) {
  (void)reserved;
  auto *settings = static_cast<TarvicLauncherCSettings *>(settings_arg);
  auto *info = static_cast<TarvicLauncherCGameInfo *>(game_info_arg);
  g_last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return 2;
  const char *record = std::getenv("TARVIC_NETPLAY_LAUNCH");
  if (record && *record) return netplay_handoff(record, settings, info, initial_path, out_path, out_size);
  const int result = window_path(window_title, settings, info, initial_path, out_path, out_size);
  // A preparation job still writing its output is waited for: the program
  // never exits or relaunches under a running build.
  launcher_model_job_join();
  return result;
}

int tarvic_launcher_relaunch_exe(char *buffer, size_t size) {
  if (!buffer || size == 0 || !g_last_relaunch_exe[0]) return 0;
  std::snprintf(buffer, size, "%s", g_last_relaunch_exe);
  return 1;
}

}  // extern "C"

void launcher_copy_text(char *field, size_t size, const char *text) {
  if (!field || size == 0) return;
  std::snprintf(field, size, "%s", text ? text : "");
}
