// The shell dialogs in process over the PS1 model: each opened by its flag
// through the model's request operation and closed in the first frame the
// flag is clear, each button calling its operation (BIOS check and BIOS
// preparation scripted), the BIOS dialogs' texts and main button, and the
// built-in browser's modal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui_probe.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_players.h"

namespace {

using namespace launcher_test;

// The scripted BIOS services: the check calls every non-empty path a retail
// BIOS that must be compiled in; the preparation records its path.
std::string g_prepared;
int check_must_compile(void *, const char *bios, const char *, TarvicLauncherCBiosVerify *out) {
  std::memset(out, 0, sizeof *out);
  out->ok = bios[0] ? 0 : 1;
  out->must_compile = bios[0] ? 1 : 0;
  return 1;
}
int prepare_records(const char *bios, char *, size_t, TarvicLauncherBiosProgressFn, void *) {
  g_prepared = bios;
  return 1;
}
int job_never_runs(const char *, char *, size_t, char *, size_t, TarvicLauncherProgressFn, void *) { return 0; }

class ShellDialogs : public PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    g_prepared.clear();
    model_->bios_check = check_must_compile;
    model_->setup_open = 0;
    copy_str(model_->settings.bios_path, sizeof model_->settings.bios_path, "/bios/current.bin");
  }
  void TearDown() override {
    launcher_model_job_join();
    g_picker = BuiltinPickerState();
    PanelPage::TearDown();
  }
  void frame() {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    ImGui::NewFrame();
    draw_shell_dialogs(model_.get(), theme_);
    ImGui::Render();
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) frame();
  }
  ImGuiWindow *dialog(const char *title) {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strcmp(w->Name, title) == 0) return w;
    return nullptr;
  }
  // The dialog's texts without white space (read from its glyphs).
  std::string text_of(const char *title) {
    ImGuiWindow *w = dialog(title);
    return w ? window_glyph_text(w) : std::string();
  }
  static std::string squeezed(const std::string &text) {
    std::string out;
    for (char c : text)
      if (c != ' ' && c != '\n') out += c;
    return out;
  }
  bool shows(const char *title, const std::string &text) {
    return text_of(title).find(squeezed(text)) != std::string::npos;
  }
  // A press on the button labelled so; the pointer then leaves.
  void press(const char *label) {
    press_item(probe_, label, [&] { frame(); });
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    frames();
  }
  std::string hover_tip(const char *label) {
    const Probe::Item *item = probe_.find(label);
    EXPECT_NE(item, nullptr) << label;
    if (!item) return {};
    ImGui::GetIO().AddMousePosEvent(item->bb.GetCenter().x, item->bb.GetCenter().y);
    frames(3);
    const std::string tip = tooltip_glyph_text(ctx_);
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    frames();
    return tip;
  }
};

TEST_F(ShellDialogs, EachDialogOpensByItsRequestAndClosesWhenTheFlagClears) {
  model_->pgo_optimize = job_never_runs;
  model_->fmv_timing_optimize = job_never_runs;
  model_->has_default_settings = 1;
  const struct {
    const char *title;
    void (*request)(LauncherModel *);
    uint8_t LauncherModel::*flag;
    const char *cancel_label;
  } cases[] = {
      {"Switch BIOS?", [](LauncherModel *m) { launcher_model_request_bios_path(m, "/bios/retail.bin"); },
       &LauncherModel::bios_confirm_pending, "Cancel"},
      {"BIOS not ready to Play", launcher_model_bios_play_prompt, &LauncherModel::bios_play_prompt, "Cancel"},
      {"Optimize FMV Playback?", launcher_model_request_pgo_optimize, &LauncherModel::pgo_confirm_pending, "Cancel"},
      {"Apply FMV Timing Opt?", launcher_model_request_fmv_timing_optimize,
       &LauncherModel::fmv_timing_confirm_pending, "Cancel"},
      {"Skip the launcher on boot?", launcher_model_request_skip_toggle, &LauncherModel::skip_confirm_pending,
       "Cancel"},
      {"Restore default settings?", launcher_model_request_restore_defaults,
       &LauncherModel::restore_defaults_pending, "Cancel"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    frames();
    EXPECT_EQ(dialog(c.title), nullptr);
    c.request(model_.get());
    ASSERT_TRUE((*model_).*c.flag);
    frames();
    ASSERT_NE(dialog(c.title), nullptr);
    // Cleared elsewhere: the dialog closes in the next frame.
    (*model_).*c.flag = 0;
    frames();
    EXPECT_EQ(dialog(c.title), nullptr);
    // Cancelled by its button.
    c.request(model_.get());
    frames();
    ASSERT_NE(dialog(c.title), nullptr);
    press(c.cancel_label);
    EXPECT_FALSE((*model_).*c.flag);
    EXPECT_EQ(dialog(c.title), nullptr);
  }
  EXPECT_STREQ(model_->settings.bios_path, "/bios/current.bin");
  EXPECT_EQ(model_->settings.skip_launcher, 0);  // Cancel leaves skipping off
}

TEST_F(ShellDialogs, SwitchBiosTextsAndUseOpenBiosDropsThePendingRetailBios) {
  model_->builtin_bios_offered = 1;
  launcher_model_request_bios_path(model_.get(), "/bios/retail.bin");
  frames();
  EXPECT_TRUE(shows("Switch BIOS?", "OpenBIOS switches never need this"));
  EXPECT_TRUE(shows("Switch BIOS?", "Selected:/bios/retail.bin"));
  EXPECT_TRUE(shows("Switch BIOS?", model_->bios_message));
  press("Use OpenBIOS");
  EXPECT_FALSE(model_->bios_confirm_pending);
  EXPECT_STREQ(model_->settings.bios_path, "");
  EXPECT_EQ(dialog("Switch BIOS?"), nullptr);

  // An empty pending path reads "Selected: OpenBIOS"; without OpenBIOS
  // offered the text and the buttons say nothing of it.
  model_->builtin_bios_offered = 0;
  model_->bios_pending_path[0] = '\0';
  model_->bios_confirm_pending = 1;
  frames();
  EXPECT_TRUE(shows("Switch BIOS?", "Selected: OpenBIOS"));
  EXPECT_FALSE(shows("Switch BIOS?", "OpenBIOS switches"));
  EXPECT_EQ(probe_.find("Use OpenBIOS"), nullptr);
}

TEST_F(ShellDialogs, MainBiosButtonExplainsWhyItIsDisabled) {
  launcher_model_request_bios_path(model_.get(), "/bios/retail.bin");
  frames();
  const char *main = "Generate & rebuild\xE2\x80\xA6";
  ASSERT_NE(probe_.find(main), nullptr);
  EXPECT_TRUE(probe_.find(main)->disabled);
  EXPECT_NE(hover_tip(main).find(squeezed("Generate is unavailable (project/SDK not found).")), std::string::npos);
  model_->prepare_generate = job_never_runs;
  frames();
  EXPECT_NE(hover_tip(main).find("Selectadiscimagefirst"), std::string::npos);
  model_->rom_present = 1;
  copy_str(model_->rom_path, sizeof model_->rom_path, "/discs/game.cue");
  frames();
  EXPECT_FALSE(probe_.find(main)->disabled);
  EXPECT_EQ(hover_tip(main), "");
}

TEST_F(ShellDialogs, PrepareActionRunsOnTheChosenBios) {
  model_->offer_setup_flow = 1;
  model_->bios_prepare = prepare_records;
  // "Switch BIOS?": the prepare note and button; it prepares the pending BIOS.
  launcher_model_request_bios_path(model_.get(), "/bios/retail.bin");
  frames();
  EXPECT_TRUE(shows("Switch BIOS?", launcher_model_bios_prepare_note(model_.get())));
  press("Prepare BIOS");
  launcher_model_job_join();
  EXPECT_EQ(g_prepared, "/bios/retail.bin");
  EXPECT_FALSE(model_->bios_confirm_pending);

  // "BIOS not ready to Play": the current selection is prepared.
  g_prepared.clear();
  copy_str(model_->settings.bios_path, sizeof model_->settings.bios_path, "/bios/other.bin");
  launcher_model_bios_play_prompt(model_.get());
  frames();
  EXPECT_TRUE(shows("BIOS not ready to Play", "Current selection:/bios/other.bin"));
  press("Prepare BIOS");
  launcher_model_job_join();
  EXPECT_EQ(g_prepared, "/bios/other.bin");
  EXPECT_FALSE(model_->bios_play_prompt);
}

TEST_F(ShellDialogs, BiosPlayUseOpenBiosAndCurrentSelection) {
  model_->builtin_bios_offered = 1;
  launcher_model_bios_play_prompt(model_.get());
  frames();
  EXPECT_TRUE(shows("BIOS not ready to Play", "switch to OpenBIOS to Play without rebuilding"));
  press("Use OpenBIOS");
  EXPECT_FALSE(model_->bios_play_prompt);
  EXPECT_STREQ(model_->settings.bios_path, "");
  launcher_model_bios_play_prompt(model_.get());
  frames();
  EXPECT_TRUE(shows("BIOS not ready to Play", "Current selection: OpenBIOS"));
}

TEST_F(ShellDialogs, JobConfirmationsStartTheirJobs) {
  // Without a disc the accept operations refuse with their own texts (the
  // cancel operations never write one).
  model_->pgo_optimize = job_never_runs;
  model_->fmv_timing_optimize = job_never_runs;
  launcher_model_request_pgo_optimize(model_.get());
  frames();
  EXPECT_TRUE(shows("Optimize FMV Playback?", "Each peer may run this independently for rollback netplay."));
  press("Start training");
  EXPECT_STREQ(model_->job_error, "Select a disc image before optimizing FMV.");
  launcher_model_request_fmv_timing_optimize(model_.get());
  frames();
  EXPECT_TRUE(shows("Apply FMV Timing Opt?", "Both peers need the same load_charge_batch setting"));
  press("Generate & rebuild");
  EXPECT_STREQ(model_->job_error, "Select a disc image before applying FMV timing.");
  EXPECT_FALSE(model_->fmv_timing_confirm_pending);
}

TEST_F(ShellDialogs, SkipAndRestoreDefaultsAnswerThroughTheirOperations) {
  launcher_model_request_skip_toggle(model_.get());
  frames();
  press("Skip on Boot");
  EXPECT_EQ(model_->settings.skip_launcher, 1);
  EXPECT_EQ(dialog("Skip the launcher on boot?"), nullptr);

  model_->has_default_settings = 1;
  model_->default_settings = model_->settings;
  model_->default_settings.volume = 55;
  model_->default_settings.record_replay = 0;
  model_->settings.volume = 90;
  model_->settings.record_replay = 1;
  launcher_model_request_restore_defaults(model_.get());
  frames();
  EXPECT_TRUE(shows("Restore default settings?", "Your selected ROM, SRAM, and save states are not changed."));
  press("Restore Defaults");
  EXPECT_EQ(model_->settings.volume, 55);
  EXPECT_EQ(model_->settings.record_replay, 1);  // kept
  EXPECT_FALSE(model_->restore_defaults_pending);
  EXPECT_EQ(dialog("Restore default settings?"), nullptr);
}

TEST_F(ShellDialogs, BuiltinBrowserModalIs720PixelsWideUnlessEmbedded) {
  g_picker.open = true;
  g_picker.embedded = true;
  frames();
  EXPECT_EQ(dialog("##builtin_picker_modal"), nullptr);
  g_picker.embedded = false;
  frames();
  ImGuiWindow *w = dialog("##builtin_picker_modal");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 720.f);
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 640.f, 1.f);
}

}  // namespace
