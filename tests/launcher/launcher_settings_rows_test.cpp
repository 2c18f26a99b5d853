// The video, display and audio rows: each operation's step from a stored
// value to the next with the label it then shows, the view-mode and aspect
// cycles, renderer choices, the shader row's side effects, the vsync note of
// the mod table, relay error texts, scrolling, label enumeration and the
// neutral answers for a null model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

namespace {

using namespace launcher_test;

struct RowCase {
  const char *name;
  int32_t &(*field)(TarvicLauncherCSettings &);
  std::function<void(LauncherModel *)> op;
  int from, to;
  LauncherLabelFn label;  // may be null
  const char *want_label;
  std::function<void(TarvicLauncherCGameInfo &, TarvicLauncherCSettings &)> edit = nullptr;
};

using S = TarvicLauncherCSettings;
// The setting a row changes.
#define FIELD(x) [](S &s) -> int32_t & { return s.x; }

TarvicLauncherCGameInfo row_info() {
  TarvicLauncherCGameInfo g = psx_info();
  g.offer_antialiasing = 1;
  g.offer_fmv_filter = 1;
  g.offer_rewind = 1;
  g.offer_scanlines = 1;
  g.offer_screen_kind = 1;
  g.offer_texture_filter = 1;
  g.offer_internal_resolution = 1;
  g.offer_spu_hq = g.offer_skip_fmv = 1;
  return g;
}

void run_rows(const std::vector<RowCase> &cases) {
  for (const RowCase &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = row_info();
    TarvicLauncherCSettings s = psx_settings();
    if (c.edit) c.edit(g, s);
    Model m = init_model(&s, &g);
    c.field(m->settings) = c.from;
    c.op(m.get());
    EXPECT_EQ(c.field(m->settings), c.to);
    if (c.label) {
      EXPECT_STREQ(c.label(m.get()), c.want_label);
    }
  }
}

void fullscreen_on(TarvicLauncherCGameInfo &, TarvicLauncherCSettings &s) { s.fullscreen = 1; }

TEST(LauncherRows, ScaleFilterAndWindowRows) {
  run_rows({
      {"scale 6 wraps to 1", FIELD(window_scale), launcher_model_cycle_scale, 6, 1, launcher_model_scale_label, "1x"},
      {"scale 7 moves to 1", FIELD(window_scale), launcher_model_cycle_scale, 7, 1, nullptr, nullptr},
      {"scale 2 to 3", FIELD(window_scale), launcher_model_cycle_scale, 2, 3, launcher_model_scale_label, "3x"},
      {"scale cycle does nothing in fullscreen", FIELD(window_scale), launcher_model_cycle_scale, 2, 2, nullptr, nullptr,
       fullscreen_on},
      {"set scale 9 stores 6", FIELD(window_scale), [](auto *m) { launcher_model_set_scale(m, 9); }, 2, 6,
       launcher_model_scale_label, "6x"},
      {"set scale 0 stores 1", FIELD(window_scale), [](auto *m) { launcher_model_set_scale(m, 0); }, 2, 1,
       launcher_model_scale_label, "1x"},
      {"set scale in fullscreen does nothing", FIELD(window_scale), [](auto *m) { launcher_model_set_scale(m, 4); }, 2,
       2, nullptr, nullptr, fullscreen_on},
      {"scale label of 0 reads 1x", FIELD(window_scale), [](auto *) {}, 0, 0, launcher_model_scale_label, "1x"},
      {"audio rate 22050 cycles to 32000", FIELD(audio_freq), launcher_model_cycle_freq, 22050, 32000,
       launcher_model_freq_label, "32000 Hz"},
      {"audio rate 48000 wraps to 32040", FIELD(audio_freq), launcher_model_cycle_freq, 48000, 32040,
       launcher_model_freq_label, "32040 Hz"},
      {"volume +30 stops at 100", FIELD(volume), [](auto *m) { launcher_model_volume_delta(m, 30); }, 80, 100, nullptr,
       nullptr},
      {"volume -200 stops at 0", FIELD(volume), [](auto *m) { launcher_model_volume_delta(m, -200); }, 80, 0, nullptr,
       nullptr},
      {"width 1920 wraps to 960", FIELD(window_width), launcher_model_cycle_window_size, 1920, 960,
       launcher_model_window_size_label, "960 \xC3\x97 720"},
      {"width 1000 moves to 1280", FIELD(window_width), launcher_model_cycle_window_size, 1000, 1280,
       launcher_model_window_size_label, "1280 \xC3\x97 960"},
      {"width 0 is labelled 960", FIELD(window_width), [](auto *) {}, 0, 0, launcher_model_window_size_label,
       "960 \xC3\x97 720"},
      {"width 1920 at 21:9", FIELD(window_width), [](auto *m) { m->settings.display_aspect = 2; }, 1920, 1920,
       launcher_model_window_size_label, "1920 \xC3\x97 822"},
      {"width 1600 at 16:9", FIELD(window_width), [](auto *m) { m->settings.display_aspect = 1; }, 1600, 1600,
       launcher_model_window_size_label, "1600 \xC3\x97 900"},
      {"width row needs its offer", FIELD(window_width), launcher_model_cycle_window_size, 960, 960, nullptr, nullptr,
       [](auto &g, auto &) { g.offer_window_width = 0; }},
      {"filter on", FIELD(linear_filtering), launcher_model_toggle_filter, 0, 1, launcher_model_scaling_filter_label,
       "Linear"},
      {"fullscreen 2 wraps to 0", FIELD(fullscreen), launcher_model_cycle_fullscreen, 2, 0,
       launcher_model_fullscreen_label, "Off"},
      {"fullscreen 0 to 1", FIELD(fullscreen), launcher_model_cycle_fullscreen, 0, 1, launcher_model_fullscreen_label,
       "Borderless"},
      {"set fullscreen 5 stores 2", FIELD(fullscreen), [](auto *m) { launcher_model_set_fullscreen(m, 5); }, 0, 2,
       launcher_model_fullscreen_label, "Exclusive"},
      {"toggle fullscreen 2 gives 0", FIELD(fullscreen), launcher_model_toggle_fullscreen, 2, 0, nullptr, nullptr},
      {"toggle fullscreen 0 gives 1", FIELD(fullscreen), launcher_model_toggle_fullscreen, 0, 1, nullptr, nullptr},
      {"fullscreen label of 9 is clamped", FIELD(fullscreen), [](auto *) {}, 9, 9, launcher_model_fullscreen_label,
       "Exclusive"},
  });
}

TEST(LauncherRows, RendererQualityAndTimingRows) {
  run_rows({
      {"aa 3 gives 0", FIELD(antialiasing), launcher_model_cycle_aa, 3, 0, launcher_model_aa_label, "Off"},
      {"aa 0 gives 2", FIELD(antialiasing), launcher_model_cycle_aa, 0, 2, launcher_model_aa_label, "2x"},
      {"aa 8 wraps to 0", FIELD(antialiasing), launcher_model_cycle_aa, 8, 0, nullptr, nullptr},
      {"aa label of 16 reads On", FIELD(antialiasing), [](auto *) {}, 16, 16, launcher_model_aa_label, "On"},
      {"aa label of 1 reads On", FIELD(antialiasing), [](auto *) {}, 1, 1, launcher_model_aa_label, "On"},
      {"supersampling 0 counts as 1", FIELD(supersampling), launcher_model_cycle_supersampling, 0, 2,
       launcher_model_supersampling_label, "2x"},
      {"supersampling 4 wraps to 1", FIELD(supersampling), launcher_model_cycle_supersampling, 4, 1,
       launcher_model_supersampling_label, "1x"},
      {"movie filter 4 wraps to 1", FIELD(fmv_filter), launcher_model_cycle_fmv_filter, 4, 1,
       launcher_model_fmv_filter_label, "Nearest"},
      {"movie filter 9 moves to 1", FIELD(fmv_filter), launcher_model_cycle_fmv_filter, 9, 1, nullptr, nullptr},
      {"movie filter 2 to 3", FIELD(fmv_filter), launcher_model_cycle_fmv_filter, 2, 3, launcher_model_fmv_filter_label,
       "Sharp"},
      {"movie filter label of 7", FIELD(fmv_filter), [](auto *) {}, 7, 7, launcher_model_fmv_filter_label, "Bicubic"},
      {"interpolation 240 wraps to 0", FIELD(interp_fps), launcher_model_cycle_interp_fps, 240, 0,
       launcher_model_interp_fps_label, "Display refresh"},
      {"interpolation 100 moves to 90", FIELD(interp_fps), launcher_model_cycle_interp_fps, 100, 90,
       launcher_model_interp_fps_label, "90 fps"},
      {"interpolation 120 to 144", FIELD(interp_fps), launcher_model_cycle_interp_fps, 120, 144,
       launcher_model_interp_fps_label, "144 fps"},
      {"rewind depth 200 wraps to 50", FIELD(rewind_depth), launcher_model_cycle_rewind_depth, 200, 50,
       launcher_model_rewind_depth_label, "50"},
      {"rewind depth 75 moves to 100", FIELD(rewind_depth), launcher_model_cycle_rewind_depth, 75, 100,
       launcher_model_rewind_depth_label, "100"},
      {"rewind depth label of 75", FIELD(rewind_depth), [](auto *) {}, 75, 75, launcher_model_rewind_depth_label, "50"},
      {"rewind interval 15 to 30", FIELD(rewind_interval), launcher_model_cycle_rewind_interval, 15, 30,
       launcher_model_rewind_interval_label, "30"},
      {"rewind interval 30 wraps to 1", FIELD(rewind_interval), launcher_model_cycle_rewind_interval, 30, 1,
       launcher_model_rewind_interval_label, "1"},
      {"rewind interval 7 moves to 30", FIELD(rewind_interval), launcher_model_cycle_rewind_interval, 7, 30, nullptr,
       nullptr},
      {"rewind interval label of 7", FIELD(rewind_interval), [](auto *) {}, 7, 7, launcher_model_rewind_interval_label,
       "15"},
      {"rewind rows need their offer", FIELD(rewind_depth), launcher_model_cycle_rewind_depth, 50, 50, nullptr, nullptr,
       [](auto &g, auto &) { g.offer_rewind = 0; }},
      {"rewind toggle", FIELD(rewind_enabled), launcher_model_toggle_rewind_enabled, 0, 1, nullptr, nullptr},
      {"PS1 vsync 3 goes to VRR", FIELD(vsync), launcher_model_cycle_vsync, 3, 4, launcher_model_vsync_label, "VRR"},
      {"PS1 vsync 4 wraps to 1", FIELD(vsync), launcher_model_cycle_vsync, 4, 1, launcher_model_vsync_label, "On"},
      {"PS1 vsync 9 counts as 1", FIELD(vsync), launcher_model_cycle_vsync, 9, 2, launcher_model_vsync_label, "Off"},
      {"other consoles: vsync 3 wraps to 1", FIELD(vsync), launcher_model_cycle_vsync, 3, 1, nullptr, nullptr,
       [](auto &g, auto &) { g.console_name = "SUPER NINTENDO"; }},
      {"other consoles: set vsync 4 is ignored", FIELD(vsync), [](auto *m) { launcher_model_set_vsync(m, 4); }, 1, 1,
       nullptr, nullptr, [](auto &g, auto &) { g.console_name = "SUPER NINTENDO"; }},
      {"PS1: set vsync 4 stores VRR", FIELD(vsync), [](auto *m) { launcher_model_set_vsync(m, 4); }, 1, 4,
       launcher_model_vsync_label, "VRR"},
      {"set vsync 5 is ignored", FIELD(vsync), [](auto *m) { launcher_model_set_vsync(m, 5); }, 1, 1, nullptr, nullptr},
      {"set vsync 3", FIELD(vsync), [](auto *m) { launcher_model_set_vsync(m, 3); }, 1, 3, launcher_model_vsync_label,
       "Adaptive"},
      {"toggle vsync 2 gives 1", FIELD(vsync), launcher_model_toggle_vsync, 2, 1, nullptr, nullptr},
      {"toggle vsync 3 gives 2", FIELD(vsync), launcher_model_toggle_vsync, 3, 2, nullptr, nullptr},
      {"vsync rows need their offer", FIELD(vsync), launcher_model_cycle_vsync, 1, 1, nullptr, nullptr,
       [](auto &g, auto &) { g.offer_vsync = 0; }},
      {"deadzone 47 to 50", FIELD(deadzone_pct[0]), launcher_model_cycle_deadzone_pct, 47, 50,
       launcher_model_deadzone_pct_label, "50%"},
      {"deadzone 50 wraps to 0", FIELD(deadzone_pct[0]), launcher_model_cycle_deadzone_pct, 50, 0,
       launcher_model_deadzone_pct_label, "0%"},
      {"deadzone 12 to 15", FIELD(deadzone_pct[0]), launcher_model_cycle_deadzone_pct, 12, 15,
       launcher_model_deadzone_pct_label, "15%"},
      {"deadzone label of 80", FIELD(deadzone_pct[0]), [](auto *) {}, 80, 80, launcher_model_deadzone_pct_label, "50%"},
      {"screen kind -1 moves to 1", FIELD(screen_kind), launcher_model_cycle_screen_kind, -1, 1,
       launcher_model_screen_kind_label, "CRT"},
      {"screen kind 3 wraps to 0", FIELD(screen_kind), launcher_model_cycle_screen_kind, 3, 0,
       launcher_model_screen_kind_label, "Raw"},
      {"set screen kind 9 stores 3", FIELD(screen_kind), [](auto *m) { launcher_model_set_screen_kind(m, 9); }, 0, 3,
       launcher_model_screen_kind_label, "Trinitron"},
      {"scanlines on set strength 50", FIELD(scanline_strength_pct), launcher_model_toggle_scanlines, 0, 50, nullptr,
       nullptr},
      {"strength 0 stores 1", FIELD(scanline_strength_pct),
       [](auto *m) { launcher_model_set_scanline_strength_pct(m, 0); }, 50, 1, nullptr, nullptr},
      {"strength 150 stores 100", FIELD(scanline_strength_pct),
       [](auto *m) { launcher_model_set_scanline_strength_pct(m, 150); }, 50, 100, nullptr, nullptr},
      {"texture filter without a list flips", FIELD(texture_filter), launcher_model_toggle_texture_filter, 0, 1,
       launcher_model_texture_filter_label, "Bilinear"},
  });
  // The deadzone cycle moves both players together.
  TarvicLauncherCGameInfo g = row_info();
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  m->settings.deadzone_pct[1] = 40;
  launcher_model_cycle_deadzone_pct(m.get());
  EXPECT_EQ(m->settings.deadzone_pct[0], 20);
  EXPECT_EQ(m->settings.deadzone_pct[1], 20);
  m->settings.scanline_strength_pct = 0;
  EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
}

TEST(LauncherRows, ALabelBufferHoldsTheLatestText) {
  TarvicLauncherCGameInfo g = row_info();
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  m->settings.window_width = 960;
  const char *first = launcher_model_window_size_label(m.get());
  m->settings.window_width = 1920;
  const char *second = launcher_model_window_size_label(m.get());
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "1920 \xC3\x97 1440");
}

TEST(LauncherRows, TitleListsDriveFiltersResolutionsLayoutsAndLanguages) {
  static const char *const filter_labels[] = {"Point", "Smooth", "xBR"};
  static const int32_t filter_values[] = {0, 2, 5};
  static const char *const res_labels[] = {"Native", "2x", "4x"};
  static const int32_t res_values[] = {1, 2, 4};
  static const char *const layouts[] = {"Stacked", "Side by side"};
  TarvicLauncherCGameInfo g = row_info();
  g.texture_filter_labels = filter_labels;
  g.texture_filter_values = filter_values;
  g.texture_filter_count = 3;
  g.internal_resolution_labels = res_labels;
  g.internal_resolution_values = res_values;
  g.internal_resolution_count = 3;
  g.internal_resolution_note = "GPU renderer only";
  g.display_layout_labels = layouts;
  g.display_layout_count = 2;
  g.language_labels = kLanguages;
  g.language_count = 3;
  TarvicLauncherCSettings s = psx_settings();
  s.texture_filter = 2;
  s.internal_resolution = 4;
  Model m = init_model(&s, &g);
  EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Smooth");
  launcher_model_toggle_texture_filter(m.get());
  EXPECT_EQ(m->settings.texture_filter, 5);
  launcher_model_toggle_texture_filter(m.get());
  EXPECT_EQ(m->settings.texture_filter, 0);
  m->settings.texture_filter = 9;
  EXPECT_STREQ(launcher_model_texture_filter_label(m.get()), "Point");
  launcher_model_toggle_texture_filter(m.get());
  EXPECT_EQ(m->settings.texture_filter, 0);

  EXPECT_TRUE(launcher_model_internal_resolution_offered(m.get()));
  EXPECT_EQ(launcher_model_internal_resolution_count(m.get()), 3);
  EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), 2);
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "4x");
  EXPECT_STREQ(launcher_model_internal_resolution_label_at(m.get(), 3), "");
  EXPECT_STREQ(launcher_model_internal_resolution_note(m.get()), "GPU renderer only");
  launcher_model_set_internal_resolution(m.get(), 1);
  EXPECT_EQ(m->settings.internal_resolution, 2);
  launcher_model_set_internal_resolution(m.get(), 7);
  EXPECT_EQ(m->settings.internal_resolution, 2);
  m->settings.internal_resolution = 3;
  EXPECT_EQ(launcher_model_internal_resolution_index(m.get()), -1);
  EXPECT_STREQ(launcher_model_internal_resolution_label(m.get()), "");

  EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Stacked");
  launcher_model_cycle_display_layout(m.get());
  EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Side by side");
  launcher_model_cycle_display_layout(m.get());
  EXPECT_EQ(m->settings.display_layout, 0);

  m->settings.language = 2;
  EXPECT_STREQ(launcher_model_language_label(m.get()), "Francais");
  launcher_model_cycle_language(m.get());
  EXPECT_STREQ(launcher_model_language_label(m.get()), "English");

  // Without the lists: "Default" layout, no language name.
  Model plain = init_model(&s, nullptr);
  EXPECT_STREQ(launcher_model_display_layout_label(plain.get()), "Default");
  EXPECT_STREQ(launcher_model_language_label(plain.get()), "");
  EXPECT_FALSE(launcher_model_internal_resolution_offered(plain.get()));
  EXPECT_EQ(launcher_model_internal_resolution_index(plain.get()), -1);
}

std::vector<std::string> labels_of(const LauncherModel *m, LauncherCycleFn cycle, LauncherLabelFn label,
                                   int *count = nullptr) {
  std::vector<std::string> out;
  const int n = launcher_model_each_cycle_label(
      m, cycle, label, [](void *u, const char *t) { static_cast<std::vector<std::string> *>(u)->push_back(t); },
      &out);
  if (count) *count = n;
  return out;
}

TEST(LauncherRows, ViewModeCycles) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  g.offer_adaptive_view = 1;
  Model m = init_model(&s, &g);
  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_view_mode, launcher_model_view_mode_label),
            std::vector<std::string>({"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive"}));
  // Step by step on the live model: Adaptive goes back to 4:3.
  for (int i = 0; i < 3; ++i) launcher_model_cycle_view_mode(m.get());
  EXPECT_TRUE(m->settings.adaptive_view);
  launcher_model_cycle_view_mode(m.get());
  EXPECT_FALSE(m->settings.adaptive_view);
  EXPECT_EQ(m->settings.display_aspect, 0);

  // Only 21:9 besides 4:3, no adaptive view.
  g.offer_adaptive_view = 0;
  g.aspect_mask = 5;
  Model wide = init_model(&s, &g);
  EXPECT_EQ(labels_of(wide.get(), launcher_model_cycle_view_mode, launcher_model_view_mode_label),
            std::vector<std::string>({"4:3 (Native)", "21:9 (Ultrawide)"}));

  // A simple title: widescreen then adaptive view.
  g.aspect_mask = 0;
  g.offer_widescreen = 1;
  g.offer_adaptive_view = 1;
  Model simple = init_model(&s, &g);
  EXPECT_EQ(labels_of(simple.get(), launcher_model_cycle_view_mode, launcher_model_view_mode_label),
            std::vector<std::string>({"Native", "16:9 fixed", "Adaptive"}));
  g.offer_adaptive_view = 0;
  Model plain = init_model(&s, &g);
  EXPECT_EQ(labels_of(plain.get(), launcher_model_cycle_view_mode, launcher_model_view_mode_label),
            std::vector<std::string>({"Native", "16:9 fixed"}));

  // A title list, then adaptive view.
  static const char *const names[] = {"Original", "Stretched", "Zoomed"};
  g.aspect_labels = names;
  g.aspect_count = 3;
  g.offer_adaptive_view = 1;
  Model listed = init_model(&s, &g);
  EXPECT_EQ(labels_of(listed.get(), launcher_model_cycle_view_mode, launcher_model_view_mode_label),
            std::vector<std::string>({"Original", "Stretched", "Zoomed", "Adaptive"}));
}

TEST(LauncherRows, AspectCycleAndOffers) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  g.aspect_mask = 3;
  Model m = init_model(&s, &g);
  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_aspect, launcher_model_aspect_label),
            std::vector<std::string>({"4:3 (Native)", "16:9 (Widescreen)"}));
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 1), 1);
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 0);
  EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
  // Adaptive view on in fullscreen freezes the aspect.
  g.offer_adaptive_view = 1;
  Model frozen = init_model(&s, &g);
  frozen->settings.adaptive_view = 1;
  frozen->settings.fullscreen = 1;
  launcher_model_cycle_aspect(frozen.get());
  EXPECT_EQ(frozen->settings.display_aspect, 0);
  // Bits without 16:9 or 21:9 set 4:3; no bits at all do nothing.
  g.aspect_mask = 1;
  Model only43 = init_model(&s, &g);
  only43->settings.display_aspect = 2;
  launcher_model_cycle_aspect(only43.get());
  EXPECT_EQ(only43->settings.display_aspect, 0);
  g.aspect_mask = 0;
  Model none = init_model(&s, &g);
  none->settings.display_aspect = 2;
  launcher_model_cycle_aspect(none.get());
  EXPECT_EQ(none->settings.display_aspect, 2);
  // A title list wraps; a negative index goes to 1.
  static const char *const names[] = {"A", "B", "C"};
  g.aspect_labels = names;
  g.aspect_count = 3;
  Model listed = init_model(&s, &g);
  listed->settings.display_aspect = -1;
  launcher_model_cycle_aspect(listed.get());
  EXPECT_EQ(listed->settings.display_aspect, 1);
  listed->settings.display_aspect = 2;
  launcher_model_cycle_aspect(listed.get());
  EXPECT_EQ(listed->settings.display_aspect, 0);
}

TEST(LauncherRows, WidescreenCellsOnlyWhereTheConsoleHasThem) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  Model psx = init_model(&s, &g);
  psx->settings.ws_cells = 4;
  launcher_model_ws_cells_delta(psx.get(), 2);
  EXPECT_EQ(psx->settings.ws_cells, 4);
  g.console_name = "GENESIS";
  Model md = init_model(&s, &g);
  EXPECT_EQ(md->settings.ws_cells, 8);
  launcher_model_ws_cells_delta(md.get(), 20);
  EXPECT_EQ(md->settings.ws_cells, 16);
  EXPECT_STREQ(launcher_model_ws_cells_label(md.get()), "16 cells");
  md->settings.ws_cells = 0;
  launcher_model_ws_cells_delta(md.get(), -3);
  EXPECT_EQ(md->settings.ws_cells, 5);
  md->settings.ws_cells = 0;
  EXPECT_STREQ(launcher_model_ws_cells_label(md.get()), "8 cells");
}

TEST(LauncherRows, RendererIdsLabelsAndFallbacks) {
  static const char *const ids[] = {"soft", "gl", "vk"};
  static const char *const labels[] = {"Software", "", nullptr};
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  g.renderer_ids = ids;
  g.renderer_labels = labels;
  g.renderer_count = 3;
  g.renderer_note = "Vulkan is new.";
  Model m = init_model(&s, &g);
  EXPECT_EQ(launcher_model_renderer_count(m.get()), 3);
  EXPECT_TRUE(launcher_model_renderer_offered(m.get()));
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 1), "gl");  // empty label: the id
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 2), "vk");  // no label: the id
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 3), "");
  EXPECT_STREQ(launcher_model_renderer_note(m.get()), "Vulkan is new.");
  launcher_model_set_renderer_id(m.get(), "vk");
  EXPECT_EQ(m->settings.renderer_index, 2);
  EXPECT_STREQ(launcher_model_renderer_id(m.get()), "vk");
  launcher_model_set_renderer_id(m.get(), "VK");  // exact match only
  EXPECT_EQ(m->settings.renderer_index, 2);
  launcher_model_toggle_renderer(m.get());
  EXPECT_EQ(m->settings.renderer_index, 0);
  EXPECT_STREQ(m->settings.renderer_id, "soft");
  launcher_model_set_renderer(m.get(), 9);
  EXPECT_EQ(m->settings.renderer_index, 2);
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "vk");

  // An id list of count 0 offers nothing and the cycle does nothing.
  g.renderer_count = 0;
  Model empty = init_model(&s, &g);
  EXPECT_EQ(launcher_model_renderer_count(empty.get()), 0);
  EXPECT_FALSE(launcher_model_renderer_offered(empty.get()));
  launcher_model_toggle_renderer(empty.get());
  EXPECT_EQ(empty->settings.renderer_index, 0);

  // Labels only: the cycle wraps over them and the id stays empty.
  g.renderer_ids = nullptr;
  g.renderer_labels = kRendererLabels;
  g.renderer_count = 3;
  Model labelled = init_model(&s, &g);
  labelled->settings.renderer_index = 2;
  launcher_model_toggle_renderer(labelled.get());
  EXPECT_EQ(labelled->settings.renderer_index, 0);
  EXPECT_STREQ(launcher_model_renderer_label_at(labelled.get(), 5), "");
  launcher_model_set_renderer(labelled.get(), 1);
  EXPECT_STREQ(labelled->settings.renderer_id, "");

  // Neither list: the index flips and the built-in names show.
  g.renderer_labels = nullptr;
  g.renderer_count = 0;
  Model bare = init_model(&s, &g);
  EXPECT_EQ(launcher_model_renderer_count(bare.get()), 2);
  EXPECT_STREQ(launcher_model_renderer_label_at(bare.get(), 0), "Software");
  EXPECT_STREQ(launcher_model_renderer_label_at(bare.get(), 4), "OpenGL");
  bare->settings.renderer_index = 0;
  launcher_model_toggle_renderer(bare.get());
  EXPECT_EQ(bare->settings.renderer_index, 1);

  // Without the offer nothing changes.
  g.offer_renderer = 0;
  Model off = init_model(&s, &g);
  const int before = off->settings.renderer_index;
  launcher_model_toggle_renderer(off.get());
  launcher_model_set_renderer(off.get(), 0);
  EXPECT_EQ(off->settings.renderer_index, before);
  EXPECT_FALSE(launcher_model_renderer_offered(off.get()));
}

TEST(LauncherRows, RenderPipelineFollowsTheSecondRenderer) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  g.offer_render_pipeline = 1;
  Model m = init_model(&s, &g);
  m->settings.renderer_index = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_offered(m.get()));
  EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
  m->settings.render_thread = 1;
  EXPECT_TRUE(launcher_model_render_pipeline_children_enabled(m.get()));
  m->settings.renderer_index = 0;
  EXPECT_FALSE(launcher_model_render_pipeline_offered(m.get()));
  EXPECT_FALSE(launcher_model_render_pipeline_children_enabled(m.get()));
}

TEST(LauncherRows, ShaderPathSideEffects) {
  static const char *const ids[] = {"soft", "gl"};
  TarvicLauncherCSettings s = psx_settings();
  s.output_method = 0;
  s.renderer_index = 0;
  TarvicLauncherCGameInfo g = row_info();
  g.offer_shader = 1;
  g.renderer_ids = ids;
  g.renderer_count = 2;
  copy_str(s.renderer_id, sizeof s.renderer_id, "soft");
  Model m = init_model(&s, &g);
  launcher_model_set_shader_path(m.get(), "/shaders/crt.glsl");
  EXPECT_STREQ(m->settings.shader_path, "/shaders/crt.glsl");
  EXPECT_EQ(m->settings.output_method, 2);
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(m->settings.renderer_id, "gl");
  // An over-long path changes nothing and says so.
  const std::string long_path = "/" + std::string(600, 's');
  launcher_model_set_shader_path(m.get(), long_path.c_str());
  EXPECT_STREQ(m->settings.shader_path, "/shaders/crt.glsl");
  EXPECT_STREQ(m->shader_message, "That path is too long.");
  // 511 characters fit.
  const std::string fits = "/" + std::string(510, 's');
  launcher_model_set_shader_path(m.get(), fits.c_str());
  EXPECT_EQ(std::string(m->settings.shader_path), fits);
  EXPECT_STREQ(m->shader_message, "");
  // An empty path only empties the row.
  m->settings.renderer_index = 0;
  launcher_model_set_shader_path(m.get(), "");
  EXPECT_STREQ(m->settings.shader_path, "");
  EXPECT_EQ(m->settings.renderer_index, 0);
  launcher_model_set_shader_path(m.get(), "x.glsl");
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader_path, "");

  // Without two ids the id becomes empty; without the offer nothing happens.
  g.renderer_ids = nullptr;
  g.renderer_count = 2;
  g.renderer_labels = kRendererLabels;
  Model labels = init_model(&s, &g);
  launcher_model_set_shader_path(labels.get(), "a.glsl");
  EXPECT_STREQ(labels->settings.renderer_id, "");
  EXPECT_EQ(labels->settings.renderer_index, 1);
  g.offer_shader = 0;
  Model off = init_model(&s, &g);
  launcher_model_set_shader_path(off.get(), "a.glsl");
  EXPECT_STREQ(off->settings.shader_path, "");
  EXPECT_EQ(off->settings.output_method, 0);
}

struct FakeFeatures {
  std::vector<TarvicLauncherCModFeature> features;
  std::vector<int> answers;
};
FakeFeatures *g_features = nullptr;

TEST(LauncherRows, VsyncForcedOffByAnEnabledFeature) {
  FakeFeatures f;
  g_features = &f;
  auto feature = [](const char *id, const char *name, int enabled, int vsync_off) {
    TarvicLauncherCModFeature x{};
    copy_str(x.id, sizeof x.id, id);
    copy_str(x.name, sizeof x.name, name);
    x.enabled = enabled;
    x.vsync_off = vsync_off;
    return x;
  };
  f.features = {feature("a", "Plain", 1, 0), feature("b", "Off but disabled", 0, 1), feature("c", "", 1, 1),
                feature("d", "Later", 1, 1)};
  f.answers = {1, 1, 1, 1};
  TarvicLauncherCModProvider p{};
  p.context = &f;
  p.feature_count = [](void *ctx) { return static_cast<int>(static_cast<FakeFeatures *>(ctx)->features.size()); };
  p.feature_get = [](void *ctx, int i, TarvicLauncherCModFeature *out) {
    auto *ff = static_cast<FakeFeatures *>(ctx);
    EXPECT_EQ(out->enabled, 0);  // handed over zeroed
    *out = ff->features[i];
    return ff->answers[i];
  };
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  g.mod_provider = &p;
  Model m = init_model(&s, &g);
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "c");  // empty name: the id
  f.answers[2] = 0;  // no answer: the record is not used
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m.get()), "Later");
  f.features[3].enabled = 0;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
  p.feature_get = nullptr;
  f.features[3].enabled = 1;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);
  g_features = nullptr;
}

TEST(LauncherRows, RelayErrorTexts) {
  struct Case {
    const char *code;
    int no_guest;
    const char *starts;
  };
  const Case cases[] = {
      {"ice_not_connected", 0, "Couldn't start: not every player has a connection to the host yet."},
      {"host_relay_unproven", 1, "Couldn't start through the host: a guest hasn't proven it can reach you."},
      {"host_relay_spectators", 0,
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"relay_unavailable", 1, "Couldn't start through the host. A guest has no connection to you yet."},
      {"relay_unavailable", 0, "Couldn't start through the host. A guest can't reach your port"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const char *t = launcher_model_relay_error_text(c.code, c.no_guest);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t).rfind(c.starts, 0), 0u) << t;
  }
  EXPECT_NE(std::string(launcher_model_relay_error_text("relay_unavailable", 0)).find("port forwarding/UPnP"),
            std::string::npos);
  EXPECT_EQ(launcher_model_relay_error_text("timeout", 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("", 1), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text(nullptr, 1), nullptr);
}

TEST(LauncherRows, ScrollIntoView) {
  struct Case {
    float row_top, row_bottom, view_top, view_bottom, margin, want;
  };
  const Case cases[] = {
      {100, 120, 0, 200, 4, 0},       // inside
      {190, 210, 0, 200, 4, 14},      // below: scroll down by the overhang
      {10, 400, 0, 200, 4, 6},        // taller than the view: keep its top in sight
      {-2, 400, 0, 200, 4, 0},        // taller and already above the top
      {-30, -10, 0, 200, 4, -34},     // above: scroll up
      {50, 60, 60, 200, 0, -10},      // partly above
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(c.row_top, c.row_bottom, c.view_top, c.view_bottom, c.margin),
                    c.want)
        << c.row_top << ".." << c.row_bottom;
}

TEST(LauncherRows, EnumeratingARowLeavesTheModelUntouched) {
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = row_info();
  Model m = init_model(&s, &g);
  Model copy;
  std::memcpy(copy.get(), m.get(), sizeof(LauncherModel));
  int count = 0;
  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_fullscreen, launcher_model_fullscreen_label, &count),
            std::vector<std::string>({"Off", "Borderless", "Exclusive"}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::memcmp(copy.get(), m.get(), sizeof(LauncherModel)), 0);
  // A row whose labels never repeat stops at 64.
  static int s_counter = 0;
  const int n = launcher_model_each_cycle_label(
      m.get(), [](LauncherModel *) { ++s_counter; },
      [](const LauncherModel *) -> const char * {
        static char buf[16];
        std::snprintf(buf, sizeof buf, "%d", s_counter);
        return buf;
      },
      [](void *, const char *) {}, nullptr);
  EXPECT_EQ(n, 64);
  EXPECT_EQ(launcher_model_each_cycle_label(m.get(), nullptr, launcher_model_fullscreen_label,
                                            [](void *, const char *) {}, nullptr),
            0);
}

TEST(LauncherRows, Vocabularies) {
  EXPECT_STREQ(launcher_button_name(0), "Up");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(16), "Open launcher");
  EXPECT_STREQ(launcher_hotkey_name(26), "Diagnostic capture mark");
  EXPECT_STREQ(launcher_hotkey_name(27), "?");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  EXPECT_STREQ(launcher_view_name(7), "Lobby");
  EXPECT_STREQ(launcher_view_name(8), "?");
}

TEST(LauncherProfiles, ElevenConsolesWithThePlayStationDetails) {
  EXPECT_EQ(launcher_system_profile_count(), 11);
  const char *ids[] = {"psx", "snes", "n64", "genesis", "gba", "nes", "gbc", "gb", "nds", "smsgg", "vb"};
  for (const char *id : ids) {
    const LauncherSystemProfile *p = launcher_system_profile_by_id(id);
    ASSERT_NE(p, nullptr) << id;
    EXPECT_STREQ(p->id, id);
  }
  EXPECT_EQ(launcher_system_profile_by_id("atari"), nullptr);
  const LauncherSystemProfile *psx = launcher_system_profile_by_id("psx");
  EXPECT_STREQ(psx->name, "PLAYSTATION");
  EXPECT_STREQ(psx->media_noun, "Disc");
  EXPECT_EQ(psx->button_count, 24);
  EXPECT_STREQ(psx->button_rows[23].name, "R-Stick Right");
  EXPECT_EQ(psx->button_rows[23].id, 23);
  EXPECT_EQ(psx->pad_mode_count, 2);
  EXPECT_EQ(psx->pad_modes[1].id, 3);
  EXPECT_STREQ(psx->pad_modes[1].label, "NeGcon");
  EXPECT_EQ(psx->max_players, 8);
  EXPECT_TRUE(psx->verifies_media);
  EXPECT_TRUE(psx->start_from_offered);
  EXPECT_EQ(psx->hotkey_mask, 0x7FFC391);
  EXPECT_STREQ(launcher_system_profile_by_id("nes")->name, "NINTENDO ENTERTAINMENT SYSTEM");
  EXPECT_STREQ(launcher_system_profile_by_id("smsgg")->name, "MASTER SYSTEM");
}

TEST(LauncherNullModel, EveryQueryIsNeutralAndEveryMutatorIdle) {
  struct Query {
    const char *name;
    std::function<std::string()> ask;
    const char *want;
  };
  auto s = [](const char *t) { return t ? std::string(t) : std::string("(null)"); };
  auto i = [](int v) { return std::to_string(v); };
  const Query queries[] = {
      {"scale", [&] { return s(launcher_model_scale_label(nullptr)); }, "1x"},
      {"scaling filter", [&] { return s(launcher_model_scaling_filter_label(nullptr)); }, "Nearest"},
      {"view mode", [&] { return s(launcher_model_view_mode_label(nullptr)); }, "Native"},
      {"aspect", [&] { return s(launcher_model_aspect_label(nullptr)); }, "4:3 (Native)"},
      {"aspect offered 0", [&] { return i(launcher_model_aspect_offered(nullptr, 0)); }, "0"},
      {"aspect offered 1", [&] { return i(launcher_model_aspect_offered(nullptr, 1)); }, "0"},
      {"layout", [&] { return s(launcher_model_display_layout_label(nullptr)); }, "Default"},
      {"cells", [&] { return s(launcher_model_ws_cells_label(nullptr)); }, "8 cells"},
      {"frequency", [&] { return s(launcher_model_freq_label(nullptr)); }, "0 Hz"},
      {"window size", [&] { return s(launcher_model_window_size_label(nullptr)); }, "960 \xC3\x97 720"},
      {"renderer count", [&] { return i(launcher_model_renderer_count(nullptr)); }, "0"},
      {"renderer offered", [&] { return i(launcher_model_renderer_offered(nullptr)); }, "0"},
      {"renderer id", [&] { return s(launcher_model_renderer_id(nullptr)); }, ""},
      {"renderer label", [&] { return s(launcher_model_renderer_label(nullptr)); }, ""},
      {"renderer label at", [&] { return s(launcher_model_renderer_label_at(nullptr, 0)); }, ""},
      {"renderer note", [&] { return s(launcher_model_renderer_note(nullptr)); }, "(null)"},
      {"vsync", [&] { return s(launcher_model_vsync_label(nullptr)); }, "On"},
      {"vsync forced", [&] { return s(launcher_model_vsync_forced_off_by(nullptr)); }, "(null)"},
      {"supersampling", [&] { return s(launcher_model_supersampling_label(nullptr)); }, "1x"},
      {"pipeline", [&] { return i(launcher_model_render_pipeline_offered(nullptr)); }, "0"},
      {"pipeline children", [&] { return i(launcher_model_render_pipeline_children_enabled(nullptr)); }, "0"},
      {"resolution offered", [&] { return i(launcher_model_internal_resolution_offered(nullptr)); }, "0"},
      {"resolution count", [&] { return i(launcher_model_internal_resolution_count(nullptr)); }, "0"},
      {"resolution label at", [&] { return s(launcher_model_internal_resolution_label_at(nullptr, 0)); }, ""},
      {"resolution index", [&] { return i(launcher_model_internal_resolution_index(nullptr)); }, "-1"},
      {"resolution label", [&] { return s(launcher_model_internal_resolution_label(nullptr)); }, ""},
      {"resolution note", [&] { return s(launcher_model_internal_resolution_note(nullptr)); }, "(null)"},
      {"aa", [&] { return s(launcher_model_aa_label(nullptr)); }, "Off"},
      {"texture filter", [&] { return s(launcher_model_texture_filter_label(nullptr)); }, "Nearest"},
      {"movie filter", [&] { return s(launcher_model_fmv_filter_label(nullptr)); }, "Bicubic"},
      {"screen kinds", [&] { return i(launcher_model_screen_kind_count(nullptr)); }, "4"},
      {"screen kind name", [&] { return s(launcher_model_screen_kind_name(nullptr, 1)); }, "CRT"},
      {"screen kind", [&] { return s(launcher_model_screen_kind_label(nullptr)); }, "Raw"},
      {"scanline strength", [&] { return i(launcher_model_scanline_strength_pct(nullptr)); }, "50"},
      {"interpolation", [&] { return s(launcher_model_interp_fps_label(nullptr)); }, "Display refresh"},
      {"rewind depth", [&] { return s(launcher_model_rewind_depth_label(nullptr)); }, "50"},
      {"rewind interval", [&] { return s(launcher_model_rewind_interval_label(nullptr)); }, "15"},
      {"fullscreen", [&] { return s(launcher_model_fullscreen_label(nullptr)); }, "Off"},
      {"language", [&] { return s(launcher_model_language_label(nullptr)); }, ""},
      {"deadzone", [&] { return s(launcher_model_deadzone_pct_label(nullptr)); }, "0%"},
      {"user folder", [&] { return s(launcher_model_user_dir(nullptr)); }, ""},
      {"restore possible", [&] { return i(launcher_model_can_restore_defaults(nullptr)); }, "0"},
      {"room size", [&] { return i(launcher_model_netplay_room_max_players(nullptr, 1)); }, "2"},
      {"negcon", [&] { return i(launcher_model_negcon_mode_available(nullptr)); }, "0"},
      {"pak ports", [&] { return i(launcher_model_pak_ports(nullptr)); }, "0"},
      {"password reload", [&] { return i(launcher_model_password_reload(nullptr)); }, "0"},
      {"enumeration",
       [&] {
         return i(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_fullscreen,
                                                  launcher_model_fullscreen_label, [](void *, const char *) {},
                                                  nullptr));
       },
       "0"},
  };
  for (const Query &q : queries) EXPECT_EQ(q.ask(), q.want) << q.name;

  // Every mutator accepts a null model and does nothing.
  const std::vector<std::function<void()>> mutators = {
      [] { launcher_model_init(nullptr, nullptr, nullptr, nullptr); },
      [] { launcher_model_commit(nullptr, nullptr); },
      [] { launcher_model_set_view(nullptr, 3); },
      [] { launcher_model_open_config(nullptr, 1); },
      [] { launcher_model_request_restore_defaults(nullptr); },
      [] { launcher_model_restore_defaults(nullptr); },
      [] { launcher_model_cancel_restore_defaults(nullptr); },
      [] { launcher_model_apply_internal_resolution_settings(nullptr); },
      [] { launcher_model_apply_renderer_settings(nullptr); },
      [] { launcher_model_refresh_bios_status(nullptr); },
      [] { lm_inspect_memcard(nullptr, 0); },
      [] { launcher_model_cycle_scale(nullptr); },
      [] { launcher_model_set_scale(nullptr, 3); },
      [] { launcher_model_toggle_filter(nullptr); },
      [] { launcher_model_cycle_scaling_filter(nullptr); },
      [] { launcher_model_toggle_affine_filter(nullptr); },
      [] { launcher_model_toggle_frame_blend(nullptr); },
      [] { launcher_model_set_run_ahead(nullptr, 2); },
      [] { launcher_model_toggle_widescreen(nullptr); },
      [] { launcher_model_toggle_adaptive_view(nullptr); },
      [] { launcher_model_cycle_view_mode(nullptr); },
      [] { launcher_model_cycle_aspect(nullptr); },
      [] { launcher_model_cycle_display_layout(nullptr); },
      [] { launcher_model_ws_cells_delta(nullptr, 1); },
      [] { launcher_model_cycle_freq(nullptr); },
      [] { launcher_model_volume_delta(nullptr, 5); },
      [] { launcher_model_cycle_window_size(nullptr); },
      [] { launcher_model_set_renderer_id(nullptr, "gl"); },
      [] { launcher_model_set_renderer(nullptr, 1); },
      [] { launcher_model_toggle_renderer(nullptr); },
      [] { launcher_model_set_vsync(nullptr, 2); },
      [] { launcher_model_cycle_vsync(nullptr); },
      [] { launcher_model_toggle_vsync(nullptr); },
      [] { launcher_model_cycle_supersampling(nullptr); },
      [] { launcher_model_set_internal_resolution(nullptr, 0); },
      [] { launcher_model_cycle_aa(nullptr); },
      [] { launcher_model_toggle_texture_filter(nullptr); },
      [] { launcher_model_cycle_fmv_filter(nullptr); },
      [] { launcher_model_set_shader_path(nullptr, "a.glsl"); },
      [] { launcher_model_clear_shader_path(nullptr); },
      [] { launcher_model_cycle_screen_kind(nullptr); },
      [] { launcher_model_set_screen_kind(nullptr, 1); },
      [] { launcher_model_toggle_scanlines(nullptr); },
      [] { launcher_model_set_scanline_strength_pct(nullptr, 40); },
      [] { launcher_model_toggle_frame_interp(nullptr); },
      [] { launcher_model_cycle_interp_fps(nullptr); },
      [] { launcher_model_toggle_spu_hq(nullptr); },
      [] { launcher_model_toggle_skip_fmv(nullptr); },
      [] { launcher_model_toggle_turbo_loads(nullptr); },
      [] { launcher_model_toggle_rewind_enabled(nullptr); },
      [] { launcher_model_cycle_rewind_depth(nullptr); },
      [] { launcher_model_cycle_rewind_interval(nullptr); },
      [] { launcher_model_cycle_fullscreen(nullptr); },
      [] { launcher_model_set_fullscreen(nullptr, 1); },
      [] { launcher_model_toggle_fullscreen(nullptr); },
      [] { launcher_model_cycle_language(nullptr); },
      [] { launcher_model_cycle_deadzone_pct(nullptr); },
  };
  for (const auto &op : mutators) op();
  EXPECT_EQ(launcher_model_normalize_texture_filter(nullptr, 3), 1);
  // A committed model with no target copies nothing and keeps its settings.
  TarvicLauncherCSettings settings = psx_settings();
  Model m = init_model(&settings, nullptr);
  launcher_model_commit(m.get(), nullptr);
  EXPECT_EQ(m->settings.volume, 80);
}

}  // namespace

#undef FIELD
