// The in-game menu's path through settings.toml: load a full file, change one
// value, save it whole. Timed once without the flush to disc and the flush
// alone apart.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/player_settings.h"
#include "config/user_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

KelvantorV4::UserSettings full_record() {
  KelvantorV4::UserSettings s;
  s.has_renderer = s.has_window_width = s.has_fov_scale = s.has_fullscreen = s.has_vsync = true;
  s.has_aspect_ratio = s.has_rewind_pad = s.has_fast_forward_speed = s.has_skip_launcher = true;
  s.has_player_name = true, s.player_name = "Bench Player";
  s.has_bios_path = true, s.bios_path = "/opt/bios/scph1001.bin";
  s.has_disc_path = s.has_disc_selected = s.has_memcard_dir = s.has_card1_path = s.has_card2_path = true;
  s.disc_path = "/games/disc.cue", s.memcard_dir = "cards", s.card1_path = "cards/1.mcd", s.card2_path = "cards/2.mcd";
  for (int p = 0; p < 5; ++p) s.has_device[p] = s.has_pad_mode[p] = s.has_player_deadzone[p] = true;
  s.has_deadzone = s.has_multitap = s.has_mouse_sensitivity = s.has_language = s.has_morvel_mode = true;
  for (const auto& row : KelvantorV4::kExtraPlayerSettings) {
    const char* value = row.kind == 0 ? "true" : row.kind == 3 ? "shaders/a.pfx" : nullptr;
    if (row.kind == 4) value = "off";
    if (row.kind == 5) value = "1080p";
    if (row.kind == 1 || row.kind == 2) value = row.min > 0 ? "30" : "0";
    if (std::string(row.key) == "bloom" || std::string(row.key) == "supersample") value = "1";
    s.player_settings[KelvantorV4::player_setting_id(row)] = value;
  }
  return s;
}

int no_flush(int) { return 0; }

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_settings_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "settings.toml";
  if (!KelvantorV4::save_user_settings(file, full_record())) {
    std::fprintf(stderr, "settings bench: cannot write %s\n", file.c_str());
    fs::remove_all(dir);
    return 1;
  }
  std::printf("settings.toml: %ju bytes\n", static_cast<uintmax_t>(fs::file_size(file)));

  KelvantorV4::UserSettingsFileOps ops = KelvantorV4::user_settings_default_file_ops();
  ops.flush = no_flush;
  KelvantorV4::user_settings_set_file_ops(&ops);
  constexpr int kRuns = 200;
  double best = 1e9, total = 0;
  bool ok = true;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    ok = KelvantorV4::update_user_settings(file, [run](KelvantorV4::UserSettings& s) {
           s.has_fov_scale = true;
           s.fov_scale = 1.0 + (run % 10) / 10.0;
         }) && ok;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    best = std::min(best, ms);
    total += ms;
  }
  KelvantorV4::user_settings_set_file_ops(nullptr);
  std::printf("load + change + save, no flush: best %.3f ms, mean %.3f ms (target < 2 ms)\n", best, total / kRuns);

  // The flush alone: the same bytes synced to disc, file and folder.
  double flush_best = 1e9;
  const std::string tmp = (dir / "flush.tmp").string();
  for (int run = 0; run < 20; ++run) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) break;
    const std::string text = KelvantorV4::user_settings_text(file, full_record());
    ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ok;
    const auto start = Clock::now();
    ::fsync(fd);
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) ::fsync(d), ::close(d);
    flush_best = std::min(flush_best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ::close(fd);
  }
  std::printf("flush (file and folder): best %.3f ms\n", flush_best);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
