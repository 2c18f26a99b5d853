// The Mods page over the mod runtime's own provider on a temporary mods
// folder: a package archive made here goes in through the page's Install
// button and the built-in browser, its feature is switched on from the
// Features view, and PLAY commits the selection the runtime then reports.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

// The archive helper finds its script beside the mod tests.
#ifndef KELVANTOR_MODS_TEST_DIR
#define KELVANTOR_MODS_TEST_DIR KELVANTOR_SOURCE_DIR "/tests/mods"
#endif

#include "gui_probe.h"
#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_ui.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "mods/mod_features.h"
#include "mods/mod_plugins.h"
#include "mods/plan_fixture.h"
#include "mods/zip_fixture.h"

namespace {

using namespace KelvantorV4;

std::string manifest() {
  return "format_version = 11\nid = \"kv.hud\"\nversion = \"1.2.0\"\nname = \"HUD Pack\"\n"
         "author = \"Ann\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"bigger\"\nname = \"Bigger RAM\"\ngroup = \"Memory\"\n"
         "[[plugin]]\nfeature = \"bigger\"\nid = \"psx.8mb-ram\"\n";
}

class ModsPageReal : public kelvantor::modtest::PlanFolder, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
    open();
    settings_ = launcher_test::psx_settings();
    info_ = launcher_test::psx_info();
    info_.offer_bios = 0;
    model_ = launcher_test::init_model(&settings_, &info_);
    launcher_set_process_runner(launcher_test::dialog_not_found);
  }
  void TearDown() override {
    builtin_picker_finish(nullptr);
    launcher_set_process_runner(nullptr);
    close();
    mod_clear_plugins_for_tests();
    psx_register_builtin_plugins();
    PlanFolder::TearDown();
  }
  void page() {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1200, 760);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 760));
    ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mods_page(model_.get(), theme_);
    ImGui::End();
    ImGui::Render();
  }

  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  launcher_test::Model model_;
};

TEST_F(ModsPageReal, InstallEnableAndPlayCommitTheSelection) {
  start();
  const std::filesystem::path zip = base_ / "hud.psxmod";
  kelvantor::modtest::run_zip_jobs(
      nlohmann::json::array({kelvantor::modtest::zip_job(zip, {{"manifest.toml", manifest()}})}), base_);
  model_->mod_provider = const_cast<TarvicLauncherCModProvider *>(mod_runtime_launcher_provider());
  std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", cue_.c_str());
  model_->rom_present = 1;
  model_->disc_check.verdict = 1;

  page();
  EXPECT_EQ(mod_feature_list(model_.get()).listed, 0);
  launcher_test::press_item(probe_, "Install .psxmod", [&] { page(); });
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.psxmod"}));
  builtin_picker_finish(zip.c_str());
  ASSERT_STREQ(model_->mod_message, "Package installed. Changes apply when you press PLAY.");

  page();
  const ModFeatureList list = mod_feature_list(model_.get());
  ASSERT_EQ(list.shown.size(), 1u);
  EXPECT_STREQ(list.shown[0].feature.name, "Bigger RAM");
  EXPECT_STREQ(list.shown[0].feature.package_version, "1.2.0");
  EXPECT_EQ(list.shown[0].feature.enabled, 0);
  ASSERT_NE(probe_.find("Memory"), nullptr);
  const launcher_test::Probe::Item *row = probe_.find("Bigger RAM\nHUD Pack  1.2.0");
  ASSERT_NE(row, nullptr);
  // The row's checkbox stands left of its selectable, on the same line.
  const launcher_test::Probe::Item *box = nullptr;
  for (const auto &[id, item] : probe_.items)
    if (item.label == "##enabled") box = &item;
  ASSERT_NE(box, nullptr);
  launcher_test::press_at(box->bb.GetCenter(), [&] { page(); });
  ASSERT_EQ(mod_feature_list(model_.get()).shown[0].feature.enabled, 1) << model_->mod_message;
  EXPECT_EQ(psx_mod_feature_selected("kv.hud", "bigger"), 1);
  EXPECT_EQ(psx_mod_feature_active("kv.hud", "bigger"), 0);

  // The packages view lists the installed package without built-ins.
  model_->mods_tab = 1;
  page();
  EXPECT_NE(probe_.find("HUD Pack\n1.2.0"), nullptr);
  EXPECT_EQ(mod_package_list(model_.get()).size(), 1u);

  ASSERT_TRUE(launch_play_now(model_.get())) << model_->mod_message;
  EXPECT_EQ(model_->pending_action, 1);
  EXPECT_EQ(psx_mod_feature_active("kv.hud", "bigger"), 1);
  EXPECT_STREQ(mods_room_summary(model_.get()), "Mods: Bigger RAM");
}

}  // namespace

#undef KELVANTOR_MODS_TEST_DIR
