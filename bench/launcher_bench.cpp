// The launcher model's per-frame and start-up costs. The display page
// enumerates its ten cycling rows every frame, each enumeration copying the
// whole model (target: at least 2,000 frames/s); initialisation on the PS1
// records (target: at least 20,000/s). Then the launcher window on its own
// Xvfb, hidden: the entry to the first swap (target: at most 400 ms, the
// boot-timing marks show the steps) and one idle frame of the GUI loop (the
// SDL3 glue, the ImGui frame and the OpenGL3 draw; target: at most 2 ms of
// CPU). Headless (an ImGui context without a renderer): one home-view frame
// of the page router (target: at most 2 ms of CPU) and the atlas rebuild
// with four faces (the asset fonts beside the program, else the machine's
// DejaVu faces; target: under 250 ms); one frame of the built-in file
// browser's modal over a folder of 2,000 entries, listed afresh every frame
// (target: at most 8 ms of CPU); the DISPLAY block with every row offered,
// cycle-label walks included (target: at most 1 ms of CPU a frame); 300
// shader presets rescanned (target: at most 3 ms). The START FROM catalogue's
// scan of a save folder of 200 slot files (with their thumbnails) and 50
// replays, headers only (target: at most 50 ms). The Mods page's Features
// view over 200 features in 20 groups with a detail pane of options
// (target: at most 2 ms of CPU a frame). The controller configuration page
// has its own benchmark (kelvantor_bench_launcher_controller).
#include <SDL3/SDL.h>
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/display_settings.h"
#include "launcher/launcher.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_ui.h"
#include "launcher/shader_presets.h"
#include "support/xvfb_server.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/start_from_files.h"
#include "ui_ingame/launcher_theme.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  LauncherCycleFn cycle;
  LauncherLabelFn label;
};

const Row kDisplayRows[10] = {
    {launcher_model_cycle_scale, launcher_model_scale_label},
    {launcher_model_cycle_fullscreen, launcher_model_fullscreen_label},
    {launcher_model_cycle_view_mode, launcher_model_view_mode_label},
    {launcher_model_cycle_window_size, launcher_model_window_size_label},
    {launcher_model_toggle_renderer, launcher_model_renderer_label},
    {launcher_model_cycle_vsync, launcher_model_vsync_label},
    {launcher_model_cycle_interp_fps, launcher_model_interp_fps_label},
    {launcher_model_cycle_aa, launcher_model_aa_label},
    {launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label},
    {launcher_model_cycle_freq, launcher_model_freq_label},
};

double cpu_s(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

bool window_figures(const TarvicLauncherCGameInfo &game, const TarvicLauncherCSettings &base) {
  setenv("LP_NUM_THREADS", "2", 1);
  kelvantor::test::XvfbServer server;
  std::string error;
  if (!server.start(kelvantor::test::XvfbOptions{}, &error)) {
    std::fprintf(stderr, "kelvantor_bench_launcher: no X server: %s\n", error.c_str());
    return false;
  }
  setenv("RIR_TEST_HIDDEN", "1", 1);
  setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
  setenv("RIR_BOOT_TIMING", "1", 1);
  launcher_platform_set_quit_sdl(0);
  TarvicLauncherCGameInfo info = game;
  info.config_ini_path = nullptr;  // no window file
  info.keybinds_path = nullptr;

  // Entry to the first swap: a script that ends on the first frame. The
  // marks on standard error split the time; the figure below also holds
  // the close.
  setenv("RIR_SCRIPT", "quit", 1);
  const int runs = 5;
  double best = 1e9, first = 0;
  for (int i = 0; i < runs; ++i) {
    TarvicLauncherCSettings settings = base;
    const auto start = Clock::now();
    tarvic_launcher_run_window("Bench", &settings, &info, nullptr, nullptr, nullptr, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i == 0) first = ms;
    best = std::min(best, ms);
  }
  std::printf(
      "launcher entry, first frame and close, hidden window: first (SDL video and the OpenGL driver "
      "loaded) %.1f ms, best of %d %.1f ms (target: entry to first swap <= 400 ms; see [boot-timing] "
      "tui:first_swap)\n",
      first, runs, best);
  unsetenv("RIR_BOOT_TIMING");

  // Idle frames: the GUI loop with no events, ended by the frame limit.
  unsetenv("RIR_SCRIPT");
  const int frames = 300;
  setenv("RIR_SMOKE_FRAMES", std::to_string(frames).c_str(), 1);
  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, "Bench", 1100, 880)) return false;
  TarvicLauncherCSettings settings = base;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  LauncherTheme theme;
  launcher_theme_by_name(&theme, "psx");
  const double cpu0 = cpu_s(CLOCK_PROCESS_CPUTIME_ID), thread0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  const auto wall0 = Clock::now();
  launcher_backend_run(&platform, model.get(), &theme);
  const double cpu = cpu_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0, thread = cpu_s(CLOCK_THREAD_CPUTIME_ID) - thread0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  launcher_platform_close(&platform);
  unsetenv("RIR_SMOKE_FRAMES");
  std::printf(
      "launcher idle frame (glue, ImGui frame, OpenGL3 draw, %d frames, %.0f ms wall each): "
      "%.3f ms CPU on the loop's thread, %.3f ms with Mesa's software rasterizer threads (target <= 2 ms)\n",
      frames, wall * 1000.0 / frames, thread * 1000.0 / frames, cpu * 1000.0 / frames);
  SDL_Quit();
  return true;
}

// The built-in browser over 2,000 entries (1,900 disc files and 100
// folders, half of the files hidden by the pattern) in its modal window.
void browser_figure(LauncherModel *model, const LauncherTheme &theme) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_browser_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 2000; ++i) {
    char name[64];
    if (i < 100) {
      std::snprintf(name, sizeof name, "folder %03d", i);
      fs::create_directories(dir / name);
    } else {
      std::snprintf(name, sizeof name, "Disc %04d.%s", i, i % 2 ? "cue" : "bin");
      std::FILE *f = std::fopen((dir / name).c_str(), "wb");
      if (f) std::fclose(f);
    }
  }
  PickRequest r;
  r.patterns = {"*.cue"};
  r.description = "PS1 disc (.cue)";
  r.start_path = dir.string();
  open_builtin_picker(model, std::move(r));
  const int frames = 200;
  const double cpu0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  for (int f = 0; f < frames; ++f) {
    ImGui::NewFrame();
    draw_shell_dialogs(model, theme);
    ImGui::Render();
  }
  const double cpu = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  builtin_picker_finish(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("built-in browser frame over 2,000 entries, headless: %.3f ms CPU a frame (target <= 8 ms)\n",
              cpu * 1000.0 / frames);
}

// 200 features in 20 groups; each has four options (a flag, a choice of
// three, a whole number and a text).
struct BenchMods {
  static int count(void *) { return 200; }
  static int feature(void *, int i, TarvicLauncherCModFeature *out) {
    if (i < 0 || i >= 200) return 0;
    std::snprintf(out->id, sizeof out->id, "feature-%03d", i);
    std::snprintf(out->package_id, sizeof out->package_id, "kv.bench.p%02d", i / 10);
    std::snprintf(out->package_name, sizeof out->package_name, "Bench package %02d", i / 10);
    std::snprintf(out->package_version, sizeof out->package_version, "1.%d.0", i % 7);
    std::snprintf(out->name, sizeof out->name, "Feature %03d", 199 - i);
    std::snprintf(out->group, sizeof out->group, "Group %02d", i % 20);
    std::snprintf(out->description, sizeof out->description, "Changes part %d of the game in a measured way.", i);
    std::snprintf(out->author, sizeof out->author, "Author %d", i % 13);
    out->enabled = i % 3 == 0;
    out->option_count = 4;
    out->channel = i % 17 == 0 ? 1 : 0;
    return 1;
  }
  static int option(void *, const char *, const char *, int i, TarvicLauncherCModOption *out) {
    static const int kinds[4] = {0, 1, 2, 3};
    if (i < 0 || i >= 4) return 0;
    std::snprintf(out->id, sizeof out->id, "opt%d", i);
    std::snprintf(out->label, sizeof out->label, "Option %d", i);
    out->kind = kinds[i];
    out->choice_count = i == 1 ? 3 : 0;
    out->min = 0;
    out->max = 100;
    out->step = 5;
    std::snprintf(out->value, sizeof out->value, "%s", i == 0 ? "true" : i == 1 ? "b" : i == 2 ? "35" : "text");
    return 1;
  }
  static int choice(void *, const char *, const char *, const char *, int i, TarvicLauncherCModChoice *out) {
    if (i < 0 || i >= 3) return 0;
    std::snprintf(out->value, sizeof out->value, "%c", 'a' + i);
    std::snprintf(out->label, sizeof out->label, "Choice %c", 'A' + i);
    return 1;
  }
  static int enable(void *, const char *, const char *, int) { return 1; }
  static int set(void *, const char *, const char *, const char *, const char *) { return 1; }
};

void mods_features_figure(LauncherModel *model, const LauncherTheme &theme) {
  TarvicLauncherCModProvider provider{};
  provider.feature_count = BenchMods::count;
  provider.feature_get = BenchMods::feature;
  provider.feature_option_get = BenchMods::option;
  provider.feature_choice_get = BenchMods::choice;
  provider.feature_enable = BenchMods::enable;
  provider.feature_set_option = BenchMods::set;
  TarvicLauncherCModProvider *before = model->mod_provider;
  model->mod_provider = &provider;
  model->mods_tab = 0;
  model->mod_selected_feature = 42;
  const int frames = 500;
  const double cpu0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  for (int f = 0; f < frames; ++f) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mods_page(model, theme);
    ImGui::End();
    ImGui::Render();
  }
  const double cpu = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  model->mod_provider = before;
  std::printf("Mods page Features view, 200 features in 20 groups, headless: %.3f ms CPU a frame (target <= 2 ms)\n",
              cpu * 1000.0 / frames);
}

// The DISPLAY block with every row of the full layout offered (and the
// pipeline, scanline strength, interpolation and rewind rows open), drawn
// in the video panel's width; then the shader folder rescan over 300
// presets in 30 folders.
void display_figures(const LauncherTheme &theme) {
  namespace fs = std::filesystem;
  static const char *const kRes[] = {"Native", "2x", "3x", "4x", "Match display", "Auto"};
  static const int32_t kResValues[] = {1, 2, 3, 4, 0, -1};
  static const char *const kLayouts[] = {"Single", "Stacked", "Side by side"};
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_shaders_" + std::to_string(getpid()));
  for (int i = 0; i < 300; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "set-%02d/crt_variant-%03d.%s", i % 30, i, i % 3 ? "glsl" : "glslp");
    fs::create_directories((dir / name).parent_path());
    std::FILE *f = std::fopen((dir / name).c_str(), "wb");
    if (f) std::fclose(f);
  }
  // The block's own figure scans one folder of ten presets; the rescan
  // figure below takes all 300.
  shader_presets_set_root((dir / "set-07").string());

  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  info.offer_integer_scale = info.offer_internal_resolution = info.offer_antialiasing = 1;
  info.internal_resolution_labels = kRes;
  info.internal_resolution_values = kResValues;
  info.internal_resolution_count = 6;
  info.offer_texture_filter = info.offer_fmv_filter = info.offer_affine_filter = info.offer_shader = 1;
  info.offer_screen_kind = info.offer_scanlines = info.offer_render_pipeline = info.offer_frame_blend = 1;
  info.offer_skip_fmv = info.offer_rewind = info.offer_run_ahead = info.offer_hdpack = 1;
  info.display_layout_labels = kLayouts;
  info.display_layout_count = 3;
  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  settings.render_thread = settings.scanlines = settings.frame_interp = settings.rewind_enabled = 1;
  settings.antialiasing = 4;
  std::snprintf(settings.shader_path, sizeof settings.shader_path, "%s/set-07/crt_variant-007.glsl", dir.c_str());
  std::snprintf(settings.hdpack_dir, sizeof settings.hdpack_dir, "/home/player/packs/hires/");
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  const int frames = 1000;
  double cpu0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  for (int f = 0; f < frames; ++f) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(620, 800));
    ImGui::Begin("##bench_display");
    draw_display_controls(model.get(), theme);
    ImGui::End();
    ImGui::Render();
  }
  double cpu = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  std::printf(
      "DISPLAY block, every row offered (shader row over 10 presets), headless: %.3f ms CPU a frame "
      "(target <= 1 ms)\n",
      cpu * 1000.0 / frames);
  shader_presets_set_root(dir.string());
  const int scans = 300;
  cpu0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  const auto wall0 = Clock::now();
  for (int i = 0; i < scans; ++i) refresh_shader_presets();
  cpu = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
  std::printf(
      "refresh_shader_presets over 300 presets in 30 folders: %.3f ms CPU, %.3f ms wall a rescan "
      "(target <= 3 ms; %zu listed)\n",
      cpu * 1000.0 / scans, wall / scans, g_shader_presets.size());
  shader_presets_set_root("");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void headless_figures(LauncherModel *model) {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60.0f;
  LauncherTheme theme;
  launcher_theme_by_name(&theme, "psx");
  g_th = &theme;
  auto font = [](const char *asset_name, const char *fallback) {
    const std::string path = asset(asset_name);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f ? path : std::string(fallback);
  };
  const std::string latin =
      font("assets/fonts/LatoLatin-Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string jp = font("assets/fonts/NotoSansJP-Subset.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const std::string sym =
      font("assets/fonts/NotoSansSymbols2-Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const std::string emoji =
      font("assets/fonts/OpenMoji-black-glyf.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  const int builds = 5;
  double best = 1e9;
  for (int i = 0; i < builds; ++i) {
    const auto start = Clock::now();
    apply_scale(theme, i % 2 ? 1.0f : 2.0f, latin.c_str(), jp.c_str(), sym.c_str(), emoji.c_str());
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("apply_scale, four faces at scales 1 and 2: best of %d %.1f ms (target < 250 ms)\n", builds, best);
  apply_scale(theme, 1.0f, latin.c_str(), jp.c_str(), sym.c_str(), emoji.c_str());
  const int frames = 2000;
  const double cpu0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  for (int f = 0; f < frames; ++f) {
    ImGui::NewFrame();
    draw_ui(model, theme, 1280);
    ImGui::Render();
  }
  const double cpu = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  std::printf("draw_ui home view at 1280 x 800, headless: %.3f ms CPU a frame (target <= 2 ms)\n",
              cpu * 1000.0 / frames);
  browser_figure(model, theme);
  display_figures(theme);
  mods_features_figure(model, theme);
  g_th = nullptr;
  ImGui::DestroyContext(ctx);
}

}  // namespace

namespace {
int run_figures();
}  // namespace

void start_from_figure() {
  namespace sff = launcher_test::start_files;
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/kv_bench_start_from_XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  const fs::path root = tmpl, saves = root / "saves";
  sff::hash_header(root, "#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u\n");
  for (int i = 0; i < 200; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "state_%08X_disc%d_slot%02d.pst", 0x80010000u + unsigned(i / 24), i / 12 % 2 + 1,
                  i % 12);
    const fs::path state = saves / (i % 3 ? "openbios" : "scph1001") / name;
    sff::state(state, 0x976CEF21u, 1000 + i);
    sff::put(fs::path(state).replace_extension(".thumb"), sff::thumb_file(128, 96));
  }
  sff::ReplaySpec replay;
  replay.frames = 7384;
  replay.records = {{0x306u, ""},
                    {0x80000305u, "A recorded run"},
                    {0x80000308u, "platform=linux-x64\ncodegen=976cef21\n"},
                    {0x80000304u, sff::thumb_record(128, 96)},
                    {0x301u, std::string(64 * 1024, 'r')}};
  for (int i = 0; i < 50; ++i)
    sff::replay(saves / "replays" / ("run" + std::to_string(i) + ".psxrpl"), replay, 5000 + i);
  static LauncherStartEntry rows[LAUNCHER_START_ROWS];
  int32_t summary[4];
  double best = 1e9, total = 0;
  int count = 0;
  const int runs = 40;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    count = psx_start_scan(saves.c_str(), root.c_str(), rows, LAUNCHER_START_ROWS, summary);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    best = std::min(best, ms);
    total += ms;
  }
  std::printf(
      "START FROM scan of 200 slot files and 50 replays (%d rows, %d states of other groups): best %.2f ms, "
      "mean %.2f ms (target <= 50 ms)\n",
      count, summary[1], best, total / runs);
  std::error_code ec;
  fs::remove_all(root, ec);
}

int main() {
  // The launcher keeps its pad and key files ("input.ini", "keybinds.ini") in
  // the current folder: the run works in a folder of its own, removed at the
  // end.
  namespace fs = std::filesystem;
  char work_tmpl[] = "/tmp/kv_bench_launcher_XXXXXX";
  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  if (!::mkdtemp(work_tmpl) || ::chdir(work_tmpl) != 0) {
    std::fprintf(stderr, "kelvantor_bench_launcher: no working folder\n");
    return 1;
  }
  const int code = run_figures();
  if (!home.empty() && ::chdir(home.c_str()) != 0) std::fprintf(stderr, "kelvantor_bench_launcher: cannot return\n");
  fs::remove_all(work_tmpl, ec);
  return code;
}

namespace {

int run_figures() {
  // The PS1 port's records, with the display page's optional rows offered.
  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  info.config_ini_path = "/opt/halcyra/config.ini";
  info.offer_antialiasing = info.offer_fmv_filter = info.offer_rewind = info.offer_adaptive_view = 1;
  const TarvicLauncherCSettings settings = launcher_test::psx_settings();
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);

  long labels = 0;
  const int frames = 4000;
  auto start = Clock::now();
  for (int f = 0; f < frames; ++f)
    for (const Row &row : kDisplayRows)
      labels +=
          launcher_model_each_cycle_label(
              model.get(), row.cycle, row.label, [](void *u, const char *) { ++*static_cast<long *>(u); }, &labels) > 0;
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher_model_each_cycle_label, ten display rows: %.0f frames/s (target >= 2000; %ld labels)\n",
              frames / secs, labels);

  const int inits = 40000;
  start = Clock::now();
  for (int i = 0; i < inits; ++i) launcher_model_init(model.get(), &settings, &info, nullptr);
  secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher_model_init on PS1 records: %.0f runs/s (target >= 20000)\n", inits / secs);
  headless_figures(model.get());
  start_from_figure();
  return window_figures(info, settings) ? 0 : 1;
}

}  // namespace
