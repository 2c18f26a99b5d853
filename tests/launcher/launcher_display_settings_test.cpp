// The DISPLAY block and the settings row widgets, headless: the block is
// drawn for other consoles' profiles (and the PS1 profile where a row
// depends on it) in an ImGui context without a renderer; the probe records
// each control's id, label, flags and rectangle, and the library's text log
// records what the frame drew.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "gui_probe.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::Probe;

const char *const kSnesRenderers[] = {"Software", "OpenGL"};
const char *const kResLabels[] = {"Native", "2x", "4x"};
const int32_t kResValues[] = {1, 2, 4};

class DisplayBlock : public ::testing::Test, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    open();
    settings_ = launcher_test::psx_settings();
    info_ = TarvicLauncherCGameInfo{};
    info_.title = "Sky Lanes";
    info_.console_name = "SUPER NINTENDO";
    info_.offer_vsync = 1;
  }
  void TearDown() override {
    g_psx_compact_settings = false;
    close();
  }
  void build() { model_ = init_model(&settings_, &info_); }
  // One frame of `body` in a host window `width` wide; the drawn text in log_.
  void frame_of(const std::function<void()> &body, float width = 560) {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1400, 1600);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 1600));
    ImGui::Begin("##display_host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToBuffer();
    body();
    log_ = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
  }
  void frame(float width = 560) {
    frame_of([&] { draw_display_controls(model_.get(), theme_); }, width);
  }
  // A few frames so pressed popups settle.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  // A press on the item; the pointer then leaves, so no tooltip ends the
  // next frame's text log (a tooltip window's end stops the library's log).
  void click(const std::string &label) {
    const Probe::Item *it = lookup(label);
    ASSERT_NE(it, nullptr) << label;
    launcher_test::press_at(it->bb.GetCenter(), [&] { frame(); });
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
  }
  std::string tooltip_text() const { return launcher_test::tooltip_glyph_text(ctx_); }
  static std::string squeezed(const std::string &text) { return launcher_test::squeezed(text); }
  bool tooltip_shows(const std::string &text) const {
    return tooltip_text().find(squeezed(text)) != std::string::npos;
  }
  void hover(const std::string &label) {
    const Probe::Item *item = lookup(label);
    ASSERT_NE(item, nullptr) << label;
    ImGui::GetIO().AddMousePosEvent(item->bb.GetCenter().x, item->bb.GetCenter().y);
    frame();
    frame();
  }
  bool shows(const std::string &text) const { return log_.find(text) != std::string::npos; }
  // An item by its label, or (combos report no label) by its id in the
  // host window or in the shader row's scope.
  const Probe::Item *lookup(const std::string &label, const char *host = "##display_host") const {
    if (const Probe::Item *it = probe_.find(label)) return it;
    const ImGuiWindow *w = ImGui::FindWindowByName(host);
    if (!w) return nullptr;
    for (ImGuiID seed : {w->ID, ImHashStr("shader_row", 0, w->ID)}) {
      const auto at = probe_.items.find(ImHashStr(label.c_str(), 0, seed));
      if (at != probe_.items.end()) return &at->second;
    }
    return nullptr;
  }
  const Probe::Item &item(const std::string &label) {
    const Probe::Item *it = lookup(label);
    EXPECT_NE(it, nullptr) << label;
    static Probe::Item none;
    return it ? *it : none;
  }
  bool has(const std::string &label) const { return lookup(label) != nullptr; }
  bool checked(const std::string &label) { return (item(label).flags & ImGuiItemStatusFlags_Checked) != 0; }

  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  std::string log_;
};

TEST_F(DisplayBlock, BasicLayoutRows) {
  info_.offer_hdpack = 1;
  settings_.vsync = 1;
  build();
  frame();
  EXPECT_FALSE(display_full_layout(model_.get()));
  EXPECT_TRUE(has("##window_scale"));
  EXPECT_TRUE(has("##fullscreen"));
  EXPECT_TRUE(has("##filter")) << "linear filtering unless hidden";
  EXPECT_FALSE(has("##vsync_mode")) << "the basic layout has the checkbox";
  EXPECT_TRUE(checked("##vsync"));
  EXPECT_TRUE(has("HD texture pack"));
  EXPECT_TRUE(has("Browse"));
  EXPECT_TRUE(shows("(not set)"));
  EXPECT_TRUE(shows("3x"));
  EXPECT_FALSE(has("##renderer"));
  // The rows in table order, top to bottom.
  EXPECT_LT(item("##window_scale").bb.Min.y, item("##fullscreen").bb.Min.y);
  EXPECT_LT(item("##fullscreen").bb.Min.y, item("##filter").bb.Min.y);
  EXPECT_LT(item("##filter").bb.Min.y, item("##vsync").bb.Min.y);
  EXPECT_LT(item("##vsync").bb.Min.y, item("HD texture pack").bb.Min.y);
  // The Browse button sits at the row's right edge.
  EXPECT_NEAR(item("Browse").bb.Max.x, ImGui::FindWindowByName("##display_host")->WorkRect.Max.x, 1.0f);

  click("##vsync");
  EXPECT_EQ(model_->settings.vsync, 2);
  frame();
  EXPECT_FALSE(checked("##vsync"));
  // A stored folder is shown whole in this layout.
  copy_str(model_->settings.hdpack_dir, sizeof model_->settings.hdpack_dir, "/games/pack/");
  frame();
  EXPECT_TRUE(shows("/games/pack/"));
  EXPECT_FALSE(shows("(not set)"));
}

int g_folder_status = 0;
std::string g_folder_args;
int fake_folder_dialog(const char *const *argv, char *out, size_t size) {
  g_folder_args.clear();
  for (; argv && *argv; ++argv) g_folder_args += std::string(*argv) + "\n";
  std::snprintf(out, size, "%s\n", g_folder_status == 0 ? "/games/packs/hires" : "");
  return g_folder_status;
}

TEST_F(DisplayBlock, HdPackBrowseStoresAFolderAndACancelChangesNothing) {
  launcher_set_process_runner(fake_folder_dialog);
  info_.offer_hdpack = 1;
  copy_str(settings_.hdpack_dir, sizeof settings_.hdpack_dir, "/kept");
  build();
  frame();
  g_folder_status = 1;  // cancelled
  click("Browse");
  EXPECT_STREQ(model_->settings.hdpack_dir, "/kept");
  EXPECT_NE(g_folder_args.find("Select HD pack folder (contains hires.txt)"), std::string::npos) << g_folder_args;
  g_folder_status = 0;
  frame();
  click("Browse");
  EXPECT_STREQ(model_->settings.hdpack_dir, "/games/packs/hires");
  launcher_set_process_runner(nullptr);
}

TEST_F(DisplayBlock, WindowScalePreviewAndFullscreenGreying) {
  struct Case {
    int scale, fullscreen;
    const char *shown;
    bool disabled;
    int stored_after;
  };
  const Case cases[] = {
      {0, 0, "1x", false, 1},  // below 2 shows 1x, and the combo's answer is stored
      {1, 0, "1x", false, 1},
      {4, 0, "4x", false, 4},
      {5, 1, "5x", true, 5},  // borderless: greyed, the scale still shown and kept
      {0, 2, "1x", true, 0},
  };
  for (const Case &c : cases) {
    settings_.window_scale = c.scale;
    settings_.fullscreen = c.fullscreen;
    build();
    frame();
    SCOPED_TRACE(c.scale);
    EXPECT_TRUE(shows(c.shown));
    EXPECT_EQ(item("##window_scale").disabled, c.disabled);
    EXPECT_EQ(model_->settings.window_scale, c.stored_after);
  }
  // Choosing a scale from the list stores it.
  settings_.window_scale = 2;
  settings_.fullscreen = 0;
  build();
  frame();
  click("##window_scale");
  settle();
  click("6x");
  EXPECT_EQ(model_->settings.window_scale, 6);
}

TEST_F(DisplayBlock, FullLayoutRowOrder) {
  info_.console_name = "PLAYSTATION";
  info_.offer_window_width = 1;
  info_.offer_integer_scale = 1;
  info_.offer_renderer = 1;
  info_.renderer_labels = kSnesRenderers;
  info_.renderer_count = 2;
  info_.offer_internal_resolution = 1;
  info_.internal_resolution_labels = kResLabels;
  info_.internal_resolution_values = kResValues;
  info_.internal_resolution_count = 3;
  info_.aspect_mask = 7;
  info_.offer_frame_blend = 1;
  info_.offer_antialiasing = 1;
  info_.offer_fmv_filter = 1;
  info_.offer_affine_filter = 1;
  info_.offer_shader = 1;
  info_.offer_screen_kind = 1;
  info_.offer_scanlines = 1;
  info_.offer_render_pipeline = 1;
  info_.offer_frame_interpolation = 1;
  info_.offer_skip_fmv = 1;
  info_.offer_rewind = 1;
  info_.offer_run_ahead = 1;
  info_.offer_hdpack = 1;
  settings_.renderer_index = 1;
  settings_.internal_resolution = 2;
  build();
  ASSERT_TRUE(display_full_layout(model_.get()));
  frame();
  const std::string window_size = launcher_model_window_size_label(model_.get());
  const std::vector<std::string> order = {
      window_size,        "##intscale",        "##renderer",     "##internal_resolution", "##fullscreen",
      "##frame_blend",    "##affine_filter",   "##shader_preset", "##scanlines",          "##render_thread",
      "##fi",             "##vsync_mode",      "##skipfmv",      "##rewind_enabled",      "##run_ahead",
      "HD textures"};
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    SCOPED_TRACE(order[i] + " above " + order[i + 1]);
    EXPECT_LT(item(order[i]).bb.Min.y, item(order[i + 1]).bb.Min.y);
  }
  EXPECT_FALSE(has("##window_scale")) << "the window size replaces the scale";
  EXPECT_FALSE(has("##vsync")) << "the full layout has the combo";
  EXPECT_TRUE(shows("2x")) << "the internal resolution preview";
  // Rewind off: its two cycle buttons are greyed; on: both usable.
  const std::string depth = launcher_model_rewind_depth_label(model_.get());
  EXPECT_TRUE(item(depth).disabled);
  click("##rewind_enabled");
  EXPECT_EQ(model_->settings.rewind_enabled, 1);
  frame();
  EXPECT_FALSE(item(depth).disabled);
  // Frame interpolation on adds its presentation target.
  EXPECT_FALSE(shows("Presentation target"));
  click("##fi");
  frame();
  EXPECT_TRUE(shows("Presentation target"));
  // Without supersampling lists the cycle button stands in.
  info_.internal_resolution_count = 0;
  build();
  frame();
  EXPECT_FALSE(has("##internal_resolution"));
  EXPECT_TRUE(shows("Supersampling"));
}

TEST_F(DisplayBlock, FmvFilteringFollowsAntialiasing) {
  info_.offer_antialiasing = 1;
  info_.offer_fmv_filter = 1;
  settings_.antialiasing = 0;
  settings_.fmv_filter = 2;
  build();
  frame();
  ASSERT_TRUE(has("Nearest"));
  EXPECT_TRUE(item("Nearest").disabled);
  EXPECT_FALSE(has("Bilinear"));
  hover("Nearest");
  EXPECT_TRUE(tooltip_shows("Antialiasing is off, so video is presented with hard pixels."));
  click("Nearest");
  EXPECT_EQ(model_->settings.fmv_filter, 2) << "a disabled button does not cycle";

  model_->settings.antialiasing = 2;
  ImGui::GetIO().AddMousePosEvent(-1, -1);
  frame();
  ASSERT_TRUE(has("Bilinear"));
  EXPECT_FALSE(item("Bilinear").disabled);
  click("Bilinear");
  EXPECT_EQ(model_->settings.fmv_filter, 3);
}

TEST_F(DisplayBlock, VrrIsOfferedOnlyForThePs1) {
  info_.offer_frame_interpolation = 1;  // full layout: the vsync combo
  settings_.vsync = 1;
  for (const char *console : {"SUPER NINTENDO", "NINTENDO 64"}) {
    info_.console_name = console;
    build();
    frame();
    click("##vsync_mode");
    settle();
    SCOPED_TRACE(console);
    EXPECT_TRUE(has("Adaptive"));
    EXPECT_FALSE(has("VRR"));
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
    frame();
  }
  info_.console_name = "PLAYSTATION";
  build();
  frame();
  click("##vsync_mode");
  settle();
  ASSERT_TRUE(has("VRR"));
  // The entries in their order: Off, On, Adaptive, VRR.
  EXPECT_LT(item("Off").bb.Min.y, item("On").bb.Min.y);
  EXPECT_LT(item("On").bb.Min.y, item("Adaptive").bb.Min.y);
  EXPECT_LT(item("Adaptive").bb.Min.y, item("VRR").bb.Min.y);
  click("VRR");
  EXPECT_EQ(model_->settings.vsync, 4);
  settle();
  EXPECT_FALSE(has("Adaptive")) << "the list closed";
  EXPECT_TRUE(shows("VRR")) << "the preview";
}

TEST_F(DisplayBlock, HdFolderTexts) {
  struct Case {
    bool full;
    const char *dir;
    const char *shown;
    const char *not_shown;
  };
  const Case cases[] = {
      {true, "/games/pack/", "pack", "/games/pack"},
      {true, "C:\\games\\hires\\", "hires", "games"},
      {true, "", "(none selected)", "(not set)"},
      {false, "", "(not set)", "(none selected)"},
  };
  for (const Case &c : cases) {
    info_.offer_hdpack = 1;
    info_.offer_skip_fmv = c.full ? 1 : 0;
    copy_str(settings_.hdpack_dir, sizeof settings_.hdpack_dir, c.dir);
    build();
    frame();
    SCOPED_TRACE(c.dir);
    EXPECT_TRUE(shows(c.shown));
    EXPECT_FALSE(shows(c.not_shown));
    EXPECT_EQ(has("Browse"), !c.full);
  }
  EXPECT_EQ(settings_path_leaf("/games/pack/"), "pack");
  EXPECT_EQ(settings_path_leaf("pack"), "pack");
  EXPECT_EQ(settings_path_leaf("///"), "");
}

TEST_F(DisplayBlock, CompactAndNormalWidthsInOneFrame) {
  info_.offer_frame_blend = 1;
  build();
  // The PS1 page draws its rows compact, then the video panel draws the
  // same rows in the normal layout in the same frame.
  probe_.items.clear();
  ImGui::GetIO().DisplaySize = ImVec2(1400, 1600);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(560, 1600));
  ImGui::Begin("##compact_host", nullptr, ImGuiWindowFlags_NoDecoration);
  const float compact_x0 = ImGui::GetCursorScreenPos().x;
  const float compact_avail = ImGui::GetContentRegionAvail().x;
  g_psx_compact_settings = true;
  draw_display_controls(model_.get(), theme_);
  g_psx_compact_settings = false;
  ImGui::End();
  ImGui::SetNextWindowPos(ImVec2(700, 0));
  ImGui::SetNextWindowSize(ImVec2(560, 1600));
  ImGui::Begin("##normal_host", nullptr, ImGuiWindowFlags_NoDecoration);
  const float normal_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  draw_display_controls(model_.get(), theme_);
  ImGui::End();
  ImGui::Render();

  std::vector<const Probe::Item *> combos, boxes;
  for (const char *host : {"##compact_host", "##normal_host"}) {
    combos.push_back(lookup("##window_scale", host));
    ASSERT_NE(combos.back(), nullptr);
  }
  for (const auto &[id, it] : probe_.items)
    if (it.label == "##frame_blend") boxes.push_back(&it);
  ASSERT_EQ(combos.size(), 2u);
  ASSERT_EQ(boxes.size(), 2u);
  auto by_x = [](const Probe::Item *a, const Probe::Item *b) { return a->bb.Min.x < b->bb.Min.x; };
  std::sort(combos.begin(), combos.end(), by_x);
  std::sort(boxes.begin(), boxes.end(), by_x);
  const float col = std::min(0.48f * compact_avail, 190.f);
  // Compact: controls start at the label column and are at most 230 wide.
  EXPECT_NEAR(combos[0]->bb.Min.x, compact_x0 + col, 1.f);
  EXPECT_NEAR(combos[0]->bb.GetWidth(), std::min(compact_avail - col, 230.f), 1.f);
  EXPECT_NEAR(boxes[0]->bb.Min.x, compact_x0 + col, 1.f);
  // Normal: the combo takes the 150-pixel minimum and ends at the right
  // edge; the checkbox lines up at the right edge too.
  EXPECT_NEAR(combos[1]->bb.GetWidth(), 150.f, 1.f);
  EXPECT_NEAR(combos[1]->bb.Max.x, normal_right, 1.f);
  EXPECT_NEAR(boxes[1]->bb.Max.x, normal_right, 1.f);
}

TEST_F(DisplayBlock, ComboRowPreviewAndChoice) {
  build();
  EXPECT_STREQ(settings_choice_label(kRunAheadChoices, 5, 2), "2 frames");
  EXPECT_STREQ(settings_choice_label(kRunAheadChoices, 5, 7), "");
  EXPECT_STREQ(settings_choice_label(nullptr, 0, 0), "");
  int result = -1;
  frame_of([&] { result = settings_combo_row("Run-ahead", theme_, "##ra", kRunAheadChoices, 5, 7); });
  EXPECT_EQ(result, 7) << "nothing chosen: the current value";
  for (const SettingsChoice &c : kRunAheadChoices) EXPECT_FALSE(shows(c.label)) << "empty preview, not " << c.label;
  EXPECT_TRUE(shows("Run-ahead"));
  // Open it and choose a row: that frame answers the row's value.
  const Probe::Item combo = item("##ra");
  ImGuiIO &io = ImGui::GetIO();
  auto row_frame = [&] { frame_of([&] { result = settings_combo_row("Run-ahead", theme_, "##ra", kRunAheadChoices, 5, 7); }); };
  launcher_test::press_at(combo.bb.GetCenter(), row_frame);
  row_frame();
  const Probe::Item three = item("3 frames");
  io.AddMousePosEvent(three.bb.GetCenter().x, three.bb.GetCenter().y);
  row_frame();
  io.AddMouseButtonEvent(0, true);
  row_frame();
  io.AddMouseButtonEvent(0, false);
  row_frame();
  EXPECT_EQ(result, 3);
}

TEST_F(DisplayBlock, VsyncRowOverriddenByAModFeature) {
  struct Ctx {
    int enabled = 1;
  } ctx;
  TarvicLauncherCModProvider provider{};
  provider.context = &ctx;
  provider.feature_count = [](void *) { return 1; };
  provider.feature_get = [](void *c, int, TarvicLauncherCModFeature *out) {
    copy_str(out->id, sizeof out->id, "uncapped");
    copy_str(out->name, sizeof out->name, "Uncapped frame rate");
    out->enabled = static_cast<Ctx *>(c)->enabled;
    out->vsync_off = 1;
    return 1;
  };
  info_.mod_provider = &provider;
  for (bool full : {false, true}) {
    info_.offer_skip_fmv = full ? 1 : 0;
    ctx.enabled = 1;
    build();
    frame();
    SCOPED_TRACE(full ? "full" : "basic");
    ASSERT_TRUE(has("##vsync_overridden"));
    EXPECT_TRUE(item("##vsync_overridden").disabled);
    EXPECT_FALSE(has("##vsync"));
    EXPECT_FALSE(has("##vsync_mode"));
    EXPECT_TRUE(shows("Off while this mod is on: Uncapped frame rate"));
    ctx.enabled = 0;
    frame();
    EXPECT_FALSE(has("##vsync_overridden"));
    EXPECT_TRUE(has(full ? "##vsync_mode" : "##vsync"));
  }
  info_.mod_provider = nullptr;
  model_->mod_provider = nullptr;
}

TEST_F(DisplayBlock, PipelineChildrenWaitForTheRenderThread) {
  info_.offer_render_pipeline = 1;
  settings_.renderer_index = 1;
  settings_.render_thread = 0;
  settings_.present_thread = 1;
  build();
  frame();
  ASSERT_TRUE(has("##render_thread"));
  EXPECT_FALSE(item("##render_thread").disabled);
  EXPECT_TRUE(item("##present_thread").disabled);
  EXPECT_TRUE(item("##frame_generation").disabled);
  hover("##frame_generation");
  EXPECT_TRUE(tooltip_shows("Needs Render thread. Applies at next launch.")) << "the tooltip shows while disabled";
  click("##present_thread");
  EXPECT_EQ(model_->settings.present_thread, 1) << "disabled: unchanged";
  click("##render_thread");
  EXPECT_EQ(model_->settings.render_thread, 1);
  frame();
  EXPECT_FALSE(item("##present_thread").disabled);
  click("##frame_generation");
  EXPECT_EQ(model_->settings.frame_generation, 1);
  // Another renderer: no pipeline rows at all.
  model_->settings.renderer_index = 0;
  frame();
  EXPECT_FALSE(has("##render_thread"));
}

TEST_F(DisplayBlock, CycleRowsStepAndAspectTag) {
  static const char *const kLayouts[] = {"Stacked", "Side by side wide"};
  info_.display_layout_labels = kLayouts;
  info_.display_layout_count = 2;
  info_.aspect_mask = 3;
  info_.aspect_experimental = 1;
  info_.aspect_row_tooltip = "Stretches the picture.";
  build();
  frame();
  ASSERT_TRUE(has("Stacked"));
  // The button is as wide as the widest label of the cycle needs.
  EXPECT_GE(item("Stacked").bb.GetWidth(),
            ImGui::CalcTextSize("Side by side wide").x + 2 * ImGui::GetStyle().FramePadding.x - 1.f);
  click("Stacked");
  EXPECT_EQ(model_->settings.display_layout, 1);
  frame();
  EXPECT_TRUE(has("Side by side wide"));
  EXPECT_TRUE(shows("EXPERIMENTAL"));
  EXPECT_TRUE(shows("Aspect ratio"));
  const std::string aspect = launcher_model_aspect_label(model_.get());
  click(aspect);
  EXPECT_NE(std::string(launcher_model_aspect_label(model_.get())), aspect);
}

TEST_F(DisplayBlock, LabelTooltipsInTheNormalLayoutOnly) {
  info_.offer_antialiasing = 1;
  build();
  frame();
  for (bool compact : {false, true}) {
    // Hover the "Antialiasing" label: it lies left of its button.
    const std::string aa = launcher_model_aa_label(model_.get());
    const Probe::Item button = item(aa);
    ImGui::GetIO().AddMousePosEvent(4.f + ImGui::GetStyle().WindowPadding.x, button.bb.GetCenter().y);
    g_psx_compact_settings = compact;
    frame();
    frame();
    g_psx_compact_settings = false;
    EXPECT_EQ(tooltip_shows("Smooth polygon edges; higher quality can require more GPU work."), !compact);
  }
}

TEST(DisplayRows, ShortenFromTheLeft) {
  launcher_test::PageContext page;
  page.open();
  ImGui::GetIO().DisplaySize = ImVec2(800, 600);
  ImGui::NewFrame();
  const std::string ell = "\xE2\x80\xA6";
  const std::string path = "/home/player/games/packs/hires";
  EXPECT_EQ(settings_shorten_left(path.c_str(), 10000.f), path);
  const float room = ImGui::CalcTextSize("packs/hires").x + ImGui::CalcTextSize(ell.c_str()).x + 1.f;
  const std::string cut = settings_shorten_left(path.c_str(), room);
  EXPECT_EQ(cut.rfind(ell, 0), 0u);
  EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, room);
  EXPECT_EQ(path.substr(path.size() - (cut.size() - ell.size())), cut.substr(ell.size())) << "the tail is kept";
  EXPECT_GE(cut.size() - ell.size(), std::string("packs/hires").size());
  EXPECT_EQ(settings_shorten_left(path.c_str(), 0.f), ell) << "nothing fits";
  EXPECT_EQ(settings_shorten_left("x", 0.f), ell) << "one character";
  EXPECT_EQ(settings_shorten_left(nullptr, 100.f), "");
  // Multi-byte characters are dropped whole.
  const std::string wide = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86/data";
  const std::string wide_cut = settings_shorten_left(wide.c_str(), ImGui::CalcTextSize((ell + "/data").c_str()).x + 1.f);
  EXPECT_EQ(wide_cut.rfind(ell, 0), 0u);
  EXPECT_NE(static_cast<unsigned char>(wide_cut[ell.size()]) & 0xC0, 0x80u);
  // At most 191 bytes are shown.
  const std::string long_text(600, 'a');
  EXPECT_EQ(settings_shorten_left(long_text.c_str(), 1e9f).size(), 191u);
  ImGui::EndFrame();
  page.close();
}

}  // namespace
