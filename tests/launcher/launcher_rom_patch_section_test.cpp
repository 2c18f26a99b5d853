// The ROM patch section of the Mods page over the real model in an ImGui
// context without a renderer: shown only for titles that offer patches,
// Browse through the built-in browser, Clear, the switch, the path shortened
// from the left with its tooltip, and PLAY with a good and a broken patch.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gui_probe.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_digests.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom_patch_section.h"
#include "launcher/launcher_ui.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using namespace launcher_test;

class RomPatchSection : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.open();
    rom_ = dir_.file("game.bin", std::string(64, 'R'));
    cache_ = (dir_.dir / "cache").string();
    std::filesystem::create_directory(cache_);
    info_ = psx_info();
    info_.offer_rom_patch = 1;
    info_.rom_patch_cache_dir = cache_.c_str();
    info_.rom_patch_note = "Fan translation 1.2 only.";
    settings_ = psx_settings();
    model_ = init_model(&settings_, &info_);
    // The chosen game, as identification leaves a verified one.
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", rom_.c_str());
    model_->rom_present = 1;
    model_->rom_verdict = 1;
    uint8_t d[20];
    tarvicui_sha1_compute(std::string(64, 'R').data(), 64, d);
    tarvicui_sha1_hex(d, model_->file_sha1);
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    page_.close();
  }
  void frame(float width = 700.f) {
    page_.probe_.items.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width + 100.f, 500.f);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400.f));
    ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::LogToBuffer();
    drew_ = draw_rom_patch(model_.get(), page_.theme_);
    shown_ = page_.ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
  }
  const Probe::Item *find(const std::string &label) { return page_.probe_.find(label); }
  void press(const std::string &label, float width = 700.f) {
    press_item(page_.probe_, label, [&] { frame(width); });
  }

  PageContext page_;
  Scratch dir_;
  std::string rom_, cache_;
  TarvicLauncherCGameInfo info_{};
  TarvicLauncherCSettings settings_{};
  Model model_;
  bool drew_ = false;
  std::string shown_;
};

TEST_F(RomPatchSection, OnlyForTitlesThatOfferPatches) {
  frame();
  EXPECT_TRUE(drew_);
  EXPECT_NE(find("Enable ROM patch"), nullptr);
  EXPECT_NE(shown_.find("No patch selected"), std::string::npos);
  EXPECT_NE(shown_.find("Fan translation 1.2 only."), std::string::npos);
  model_->offer_rom_patch = 0;
  frame();
  EXPECT_FALSE(drew_);
  EXPECT_EQ(find("Enable ROM patch"), nullptr);
  EXPECT_EQ(find("Browse..."), nullptr);
}

TEST_F(RomPatchSection, BrowseClearAndSwitch) {
  frame();
  const Probe::Item *clear = find("Clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->disabled) << "nothing to clear";
  // Browse opens the built-in browser for the three formats.
  press("Browse...");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM patch");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.ips", "*.ips32", "*.bps"}));
  EXPECT_EQ(g_picker.description, "ROM patches");
  builtin_picker_finish(nullptr);  // a cancel changes nothing
  EXPECT_STREQ(model_->settings.rom_patch_path, "");
  const std::string patch = dir_.file("fix.ips", "PATCHEOF");
  press("Browse...");
  builtin_picker_finish(patch.c_str());
  EXPECT_STREQ(model_->settings.rom_patch_path, patch.c_str());
  EXPECT_EQ(model_->settings.rom_patch_enabled, 1);
  frame();
  EXPECT_NE(shown_.find(patch), std::string::npos) << "a path that fits is shown whole";
  EXPECT_TRUE(find("Enable ROM patch")->flags & ImGuiItemStatusFlags_Checked);
  EXPECT_FALSE(find("Clear")->disabled);
  // The switch goes through the model.
  press("Enable ROM patch");
  EXPECT_EQ(model_->settings.rom_patch_enabled, 0);
  EXPECT_FALSE(find("Enable ROM patch")->flags & ImGuiItemStatusFlags_Checked);
  press("Clear");
  EXPECT_STREQ(model_->settings.rom_patch_path, "");
  EXPECT_EQ(model_->settings.rom_patch_enabled, 0);
  frame();
  EXPECT_TRUE(find("Clear")->disabled);
  // Without a path the switch stays off and says why.
  press("Enable ROM patch");
  EXPECT_EQ(model_->settings.rom_patch_enabled, 0);
  EXPECT_NE(shown_.find("Select a patch file first."), std::string::npos);
}

TEST_F(RomPatchSection, LongPathShortenedFromTheLeftWithTooltip) {
  const std::string deep = (dir_.dir / std::string(120, 'd') / "translation-v1.2-final.bps").string();
  launcher_model_set_rom_patch(model_.get(), deep.c_str());
  frame(360.f);
  const std::string ellipsis = "\xE2\x80\xA6";
  const size_t at = shown_.find(ellipsis);
  ASSERT_NE(at, std::string::npos) << shown_;
  std::string line = shown_.substr(at);
  line = line.substr(0, line.find('\n'));
  const std::string tail = line.substr(ellipsis.size());
  EXPECT_FALSE(tail.empty());
  EXPECT_EQ(deep.substr(deep.size() - tail.size()), tail) << "the tail of the path";
  EXPECT_NE(tail.find("final.bps"), std::string::npos);
  EXPECT_LT(line.size(), deep.size());
  EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, 360.f);
  EXPECT_EQ(shown_.find(deep), std::string::npos);
  // Hovering the line shows the whole path as a tooltip.
  const ImGuiStyle &style = ImGui::GetStyle();
  const float y = find("Clear")->bb.Max.y + style.ItemSpacing.y + ImGui::GetTextLineHeight() * 0.5f;
  const float x = find("Enable ROM patch")->bb.Min.x + 60.f;  // inside the line's first characters
  ImGui::GetIO().AddMousePosEvent(x, y);
  frame(360.f);
  frame(360.f);
  // The tooltip window holds the whole path: it is as wide as that text.
  const ImGuiWindow *tip = nullptr;
  for (const ImGuiWindow *w : page_.ctx_->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tip = w;
  ASSERT_NE(tip, nullptr) << "a tooltip over the path";
  EXPECT_NEAR(tip->ContentSize.x, ImGui::CalcTextSize(deep.c_str()).x, 1.f);
  // Away from the line, no tooltip.
  ImGui::GetIO().AddMousePosEvent(x, y + 60.f);
  frame(360.f);
  frame(360.f);
  for (const ImGuiWindow *w : page_.ctx_->Windows)
    EXPECT_FALSE(w->Active && (w->Flags & ImGuiWindowFlags_Tooltip));
}

TEST_F(RomPatchSection, PlayWithAGoodAndABrokenPatch) {
  // A good IPS patch: PLAY ends with play and the patched cache file as the
  // game's path.
  std::string ips = "PATCH";
  ips += std::string("\x00\x00\x04\x00\x07", 5) + "PATCHED";
  ips += "EOF";
  const std::string good = dir_.file("good.ips", ips);
  frame();
  press("Browse...");
  builtin_picker_finish(good.c_str());
  ASSERT_TRUE(launch_play_now(model_.get()));
  EXPECT_EQ(model_->pending_action, 1);
  const std::string effective = launcher_model_effective_rom_path(model_.get());
  EXPECT_EQ(effective.substr(0, cache_.size() + 1), cache_ + "/");
  EXPECT_EQ(slurp(effective), std::string(4, 'R') + "PATCHED" + std::string(64 - 11, 'R'));
  EXPECT_STREQ(model_->rom_patch_message, "Patch prepared and checksum-verified.");
  // A broken patch (a record cut short): PLAY is refused, the Mods view
  // opens and the section shows the model's message.
  model_->pending_action = 0;
  model_->view = 0;
  const std::string broken = dir_.file("broken.ips", std::string("PATCH\x00\x00\x01\x00\x09Z", 11));
  launcher_model_set_rom_patch(model_.get(), broken.c_str());
  EXPECT_FALSE(launch_play_now(model_.get()));
  EXPECT_EQ(model_->pending_action, 0);
  EXPECT_EQ(model_->view, 4);
  EXPECT_STREQ(model_->rom_patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
  EXPECT_STREQ(launcher_model_effective_rom_path(model_.get()), rom_.c_str());
  frame();
  EXPECT_NE(shown_.find("Patch rejected: wrong source, invalid data, or checksum failure."), std::string::npos);
}

}  // namespace
