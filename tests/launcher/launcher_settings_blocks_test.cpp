// The AUDIO, INPUT and SYSTEM blocks in process over the PS1 port's model
// (and other consoles' where a block branches on the console): the rows each
// shows, the volume buttons, the output-device combo, the two BIOS forms, a
// BIOS refused by the program's own check through the built-in browser, and
// the FMV optimisation button's gate.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/launcher_bridge.h"
#include "gui_probe.h"
#include "launcher/display_settings.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_blocks.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::press_at;
using launcher_test::Probe;

int pgo_job(const char *, char *, size_t, char *, size_t, void (*)(void *, const char *, float), void *) { return 1; }

const char *const kDevices[] = {"Speakers", "", "Headset"};

class SettingsBlocks : public launcher_test::PanelPage {
 protected:
  void TearDown() override {
    builtin_picker_finish(nullptr);
    launcher_set_process_runner(nullptr);
    g_psx_compact_settings = false;
    PanelPage::TearDown();
  }
  // The model again after a change of the game information.
  void reinit() { model_ = launcher_test::init_model(&settings_, &info_); }
  std::string block(void (*draw)(LauncherModel *, const LauncherTheme &)) {
    return host_frame(ImVec2(900, 700), ImVec2(600, 700), true, [&] { draw(model_.get(), theme_); });
  }
  std::string frames(void (*draw)(LauncherModel *, const LauncherTheme &), int n = 2) {
    std::string text;
    for (int i = 0; i < n; ++i) text = block(draw);
    return text;
  }
  // Items of the last frame labelled so, left to right.
  std::vector<Probe::Item> items(const std::string &label) const {
    std::vector<Probe::Item> out;
    for (const auto &[id, item] : probe_.items)
      if (item.label == label) out.push_back(item);
    std::sort(out.begin(), out.end(), [](const Probe::Item &a, const Probe::Item &b) { return a.bb.Min.x < b.bb.Min.x; });
    return out;
  }
  // The tooltip shown (white space left out) while the pointer rests on a
  // point; the pointer then leaves, so that no tooltip ends a later log.
  std::string tip_at(void (*draw)(LauncherModel *, const LauncherTheme &), ImVec2 at) {
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    block(draw);
    block(draw);
    const std::string tip = launcher_test::tooltip_glyph_text(ctx_);
    ImGui::GetIO().AddMousePosEvent(-100.f, -100.f);
    block(draw);
    return tip;
  }
  std::string hovering(void (*draw)(LauncherModel *, const LauncherTheme &), const std::string &label) {
    block(draw);
    const Probe::Item *item = probe_.find(label);
    EXPECT_NE(item, nullptr) << label;
    return item ? tip_at(draw, item->bb.GetCenter()) : "";
  }
  static bool has(const std::string &tip, const char *text) {
    return tip.find(launcher_test::squeezed(text)) != std::string::npos;
  }
  // The output-device combo of the last frame (combos report no label).
  const Probe::Item *device_combo() {
    ImGuiWindow *host = window("host");
    if (!host) return nullptr;
    const auto it = probe_.items.find(ImHashStr("##audiodev", 0, host->ID));
    return it == probe_.items.end() ? nullptr : &it->second;
  }
  // The model for another console of the same game information.
  void console(const char *id) {
    reinit();
    model_->system_profile = launcher_system_profile_by_id(id);
    ASSERT_NE(model_->system_profile, nullptr) << id;
  }
  // Vertices of the host window drawn in a theme colour.
  int vertices_in(LauncherThemeColor role) {
    ImGuiWindow *w = window("host");
    if (!w) return 0;
    const ImU32 want = th_u32(theme_, role);
    int n = 0;
    for (const ImDrawVert &v : w->DrawList->VtxBuffer) n += v.col == want;
    return n;
  }
};

TEST_F(SettingsBlocks, AudioRowsFollowTheConsole) {
  struct Case {
    const char *console;
    bool sample_rate;
  };
  for (const Case &c : {Case{"psx", false}, Case{"nes", false}, Case{"nds", false}, Case{"snes", true}}) {
    console(c.console);
    EXPECT_EQ(audio_sample_rate_shown(model_.get()), c.sample_rate) << c.console;
    const std::string text = frames(draw_audio_controls);
    EXPECT_EQ(text.find("Sample rate") != std::string::npos, c.sample_rate) << c.console << "\n" << text;
    if (!c.sample_rate) {
      EXPECT_EQ(text.rfind("AUDIO", 0), 0u) << text;
    }
    // The volume row comes right after the heading (or the sample rate).
    EXPECT_NE(text.find("Volume"), std::string::npos) << text;
  }
  // No devices, SPU or MSU-1 offer: none of their rows; with them, all.
  console("psx");
  std::string text = frames(draw_audio_controls);
  for (const char *absent : {"Output device", "High-quality SPU", "Enable MSU-1 music", "LOCALIZATION"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  info_.audio_device_names = kDevices;
  info_.audio_device_count = 3;
  info_.offer_spu_hq = 1;
  info_.offer_msu1 = 1;
  info_.language_labels = launcher_test::kLanguages;
  info_.language_count = 3;
  reinit();
  text = frames(draw_audio_controls);
  for (const char *present : {"Output device", "High-quality SPU", "Enable MSU-1 music", "(not set)", "LOCALIZATION",
                              "Language", "English"})
    EXPECT_NE(text.find(present), std::string::npos) << present << "\n" << text;
}

TEST_F(SettingsBlocks, VolumeMovesInStepsOfFiveWithinZeroAndHundred) {
  struct Case {
    int start, presses;
    bool plus;
    int want;
  };
  for (const Case &c : {Case{0, 1, false, 0}, Case{0, 1, true, 5}, Case{100, 1, true, 100}, Case{97, 1, true, 100},
                        Case{80, 3, false, 65}, Case{3, 1, false, 0}}) {
    model_->settings.volume = c.start;
    for (int i = 0; i < c.presses; ++i) {
      frames(draw_audio_controls);
      const std::vector<Probe::Item> glyphs = items("##glyph");
      ASSERT_EQ(glyphs.size(), 2u);
      press_at(glyphs[c.plus ? 1 : 0].bb.GetCenter(), [&] { block(draw_audio_controls); });
    }
    EXPECT_EQ(model_->settings.volume, c.want) << c.start << (c.plus ? " +" : " -") << c.presses;
  }
  model_->settings.volume = 75;
  EXPECT_NE(frames(draw_audio_controls).find("75%"), std::string::npos);
  // The field between the buttons.
  for (const auto &[w, field] : std::vector<std::pair<float, float>>{{200.f, 124.f}, {134.f, 58.f}, {100.f, 58.f},
                                                                     {0.f, 58.f}, {-20.f, 58.f}})
    EXPECT_FLOAT_EQ(volume_field_width(w), field) << w;
  // "+" explains itself.
  frames(draw_audio_controls);
  const std::vector<Probe::Item> glyphs = items("##glyph");
  EXPECT_TRUE(has(tip_at(draw_audio_controls, glyphs[1].bb.GetCenter()), "Adjust the game's output volume."));
  EXPECT_EQ(tip_at(draw_audio_controls, glyphs[0].bb.GetCenter()), "") << "\"-\" has no tooltip";
}

TEST_F(SettingsBlocks, OutputDeviceComboKeepsAnUnlistedDeviceAsItsPreview) {
  info_.audio_device_names = kDevices;
  info_.audio_device_count = 3;
  reinit();
  std::snprintf(model_->settings.audio_device, sizeof model_->settings.audio_device, "%s", "Old USB Headset");
  EXPECT_NE(frames(draw_audio_controls).find("Old USB Headset"), std::string::npos);
  // Open the combo: the default entry, then the non-empty names in order.
  ASSERT_NE(device_combo(), nullptr);
  launcher_test::press_at(device_combo()->bb.GetCenter(), [&] { block(draw_audio_controls); });
  block(draw_audio_controls);
  const Probe::Item *def = probe_.find("(system default)");
  const Probe::Item *speakers = probe_.find("Speakers");
  const Probe::Item *headset = probe_.find("Headset");
  ASSERT_TRUE(def && speakers && headset);
  EXPECT_LT(def->bb.Min.y, speakers->bb.Min.y);
  EXPECT_LT(speakers->bb.Min.y, headset->bb.Min.y);
  // The empty name is not listed: the entries are evenly spaced.
  EXPECT_FLOAT_EQ(headset->bb.Min.y - speakers->bb.Min.y, speakers->bb.Min.y - def->bb.Min.y);
  EXPECT_STREQ(model_->settings.audio_device, "Old USB Headset") << "opening changes nothing";
  press_at(headset->bb.GetCenter(), [&] { block(draw_audio_controls); });
  EXPECT_STREQ(model_->settings.audio_device, "Headset");
  EXPECT_NE(frames(draw_audio_controls).find("Headset"), std::string::npos);
  // Back to the system default.
  ASSERT_NE(device_combo(), nullptr);
  launcher_test::press_at(device_combo()->bb.GetCenter(), [&] { block(draw_audio_controls); });
  block(draw_audio_controls);
  launcher_test::press_item(probe_, "(system default)", [&] { block(draw_audio_controls); });
  EXPECT_STREQ(model_->settings.audio_device, "");
}

TEST_F(SettingsBlocks, InputBlockShowsOnlyWhatTheTitleOffers) {
  // Two players, no stylus: the heading alone.
  std::string text = frames(draw_input_controls);
  EXPECT_EQ(text.substr(0, text.find_last_not_of("\r\n ") + 1), "INPUT");
  info_.max_players = 4;
  info_.offer_virtual_stylus = 1;
  reinit();
  text = frames(draw_input_controls);
  const size_t tap = text.find("Multitap\n"), analog = text.find("Multitap analog (hack)"),
               stylus = text.find("Virtual Stylus");
  ASSERT_NE(tap, std::string::npos) << text;
  ASSERT_NE(analog, std::string::npos);
  ASSERT_NE(stylus, std::string::npos);
  EXPECT_LT(tap, analog);
  EXPECT_LT(analog, stylus);
  launcher_test::press_item(probe_, "Multitap", [&] { block(draw_input_controls); });
  EXPECT_EQ(launcher_model_multitap_enabled(model_.get()), 1);
  const int analog_before = launcher_model_multitap_analog_enabled(model_.get());
  launcher_test::press_item(probe_, "Multitap analog (hack)", [&] { block(draw_input_controls); });
  EXPECT_NE(launcher_model_multitap_analog_enabled(model_.get()), analog_before);
}

TEST_F(SettingsBlocks, BiosFormsShowTheirTexts) {
  struct Case {
    const char *console, *bios_label, *path;
    bool ok, bundled;
    std::vector<const char *> shown, absent;
  };
  const std::vector<Case> cases = {
      {"psx", "SCPH1001.BIN", "", false, false, {"BIOS", "Not selected", "SCPH1001.BIN required", "Select BIOS..."},
       {"Clear"}},
      {"psx", "SCPH1001.BIN", "", true, false, {"Found automatically", "SCPH1001.BIN OK"}, {"Clear"}},
      {"psx", "SCPH1001.BIN", "/bios/scph1001.bin", true, false, {"/bios/scph1001.bin", "Clear"}, {"Not selected"}},
      {"psx", nullptr, "", true, true, {"OpenBIOS", "Browse", "Use OpenBIOS"}, {"Clear", "(none selected)"}},
      {"psx", nullptr, "", true, false, {"(none selected)", "Browse"}, {"Use OpenBIOS"}},
      {"gba", nullptr, "", false, false, {"Retail GBA BIOS required"}, {"Clear"}},
      {"gba", nullptr, "/bios/gba_bios.bin", true, false, {"/bios/gba_bios.bin", "Clear"}, {}},
  };
  for (const Case &c : cases) {
    info_.bios_label = c.bios_label;
    console(c.console);
    std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "%s", c.path);
    model_->bios_ok = c.ok;
    model_->bios_message[0] = '\0';
    model_->builtin_bios_offered = c.bundled;
    const std::string text = frames(draw_system_controls);
    const std::string what = std::string(c.console) + " " + (c.bios_label ? c.bios_label : "-") + " '" + c.path + "'";
    for (const char *s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << what << ": " << s << "\n" << text;
    for (const char *s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << what << ": " << s << "\n" << text;
  }
  // The status line prefers the model's message and takes its colour from
  // the readiness and the last refusal.
  info_.bios_label = "SCPH1001.BIN";
  console("psx");
  std::snprintf(model_->bios_message, sizeof model_->bios_message, "%s", "Checked against the disc.");
  EXPECT_NE(frames(draw_system_controls).find("Checked against the disc."), std::string::npos);
  struct Colour {
    bool ok, rejected;
    LauncherThemeColor want;
  };
  for (const Colour &c : {Colour{true, false, kThSuccess}, Colour{true, true, kThWarning},
                          Colour{false, false, kThWarning}, Colour{false, true, kThWarning}}) {
    model_->bios_ok = c.ok;
    model_->bios_rejected = c.rejected;
    EXPECT_EQ(bios_status_color(model_.get()), c.want) << c.ok << c.rejected;
  }
}

TEST_F(SettingsBlocks, UseOpenBiosWaitsForARetailChoice) {
  model_->builtin_bios_offered = 1;
  model_->settings.bios_path[0] = '\0';
  block(draw_system_controls);
  const Probe::Item *use = probe_.find("Use OpenBIOS");
  ASSERT_NE(use, nullptr);
  EXPECT_TRUE(use->disabled);
  EXPECT_TRUE(has(hovering(draw_system_controls, "Use OpenBIOS"), "OpenBIOS is already selected."));
  // With a retail file chosen it switches back, through the request.
  std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "%s", "/bios/scph1001.bin");
  EXPECT_TRUE(has(hovering(draw_system_controls, "Use OpenBIOS"), "Switch to bundled OpenBIOS (no rebuild)."));
  EXPECT_FALSE(probe_.find("Use OpenBIOS")->disabled);
  launcher_test::press_item(probe_, "Use OpenBIOS", [&] { block(draw_system_controls); });
  EXPECT_STREQ(model_->settings.bios_path, "");
}

TEST_F(SettingsBlocks, ABiosOneByteTooLongIsRefusedByTheProgramsCheck) {
  info_.bios_label = "SCPH1001.BIN";
  reinit();
  model_->bios_verify = ae_bios_verify;
  launcher_set_process_runner(launcher_test::dialog_not_found);
  launcher_test::Scratch scratch;
  const std::string bios = scratch.file("scph1001.bin", std::string(524289, '\x5A'));
  frames(draw_system_controls);
  launcher_test::press_item(probe_, "Select BIOS...", [&] { block(draw_system_controls); });
  ASSERT_TRUE(g_picker.open) << "the desktop dialog failed: the built-in browser serves the pick";
  EXPECT_STREQ(g_picker.title, "Select SCPH1001.BIN");
  builtin_picker_finish(bios.c_str());
  EXPECT_STREQ(model_->settings.bios_path, "") << "the refused file is not taken";
  EXPECT_EQ(model_->bios_rejected, 1);
  ASSERT_NE(model_->bios_message[0], '\0');
  const std::string text = frames(draw_system_controls);
  EXPECT_NE(text.find(model_->bios_message), std::string::npos) << text;
  EXPECT_EQ(bios_status_color(model_.get()), kThWarning);
  EXPECT_GT(vertices_in(kThWarning), 0) << "the status line is drawn in the warning colour";
  EXPECT_EQ(vertices_in(kThSuccess), 0);
}

TEST_F(SettingsBlocks, OptimizeFmvPlaybackNeedsAnIdentifiedDiscAndNoJob) {
  // Without the port's optimisation job the section is absent.
  EXPECT_EQ(frames(draw_system_controls).find("Optimize FMV Playback"), std::string::npos);
  model_->pgo_optimize = pgo_job;
  struct Case {
    bool disc, job;
    const char *reason;
  };
  for (const Case &c : {Case{false, false, "Select a disc image first."}, Case{true, true, "A build job is already running."},
                        Case{false, true, "A build job is already running."}, Case{true, false, nullptr}}) {
    model_->rom_present = c.disc;
    std::snprintf(model_->size_text, sizeof model_->size_text, "%s", c.disc ? "700 MB" : "--");
    model_->job_running = c.job;
    const char *reason = pgo_disabled_reason(model_.get());
    EXPECT_STREQ(reason ? reason : "(enabled)", c.reason ? c.reason : "(enabled)");
    EXPECT_NE(frames(draw_system_controls).find("Train this PC on the intro FMV"), std::string::npos);
    ASSERT_NE(probe_.find("Optimize FMV Playback"), nullptr);
    EXPECT_EQ(probe_.find("Optimize FMV Playback")->disabled, c.reason != nullptr);
    const std::string tip = hovering(draw_system_controls, "Optimize FMV Playback");
    EXPECT_TRUE(has(tip, c.reason ? c.reason : "rebuild with PGO. Uses existing generated C")) << tip;
  }
  model_->job_running = 0;
  launcher_test::press_item(probe_, "Optimize FMV Playback", [&] { block(draw_system_controls); });
  EXPECT_EQ(model_->pgo_confirm_pending, 1);
}

TEST_F(SettingsBlocks, ALongBiosPathShowsItsTail) {
  const std::string path = "/home/player/" + std::string(300, 'd').substr(0, 200) + "/bios/SCPH1001.BIN";
  std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "%s", path.c_str());
  const std::string text = frames(draw_system_controls);
  const size_t at = text.find("\xE2\x80\xA6");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("/bios/SCPH1001.BIN", at), std::string::npos);
  EXPECT_EQ(text.find("/home/player/"), std::string::npos);
  // Form B shows the whole path while it is hovered.
  block(draw_system_controls);
  ImGuiWindow *host = window("host");
  ASSERT_NE(host, nullptr);
  const Probe::Item *browse = probe_.find("Browse");
  ASSERT_NE(browse, nullptr);
  // (The tooltip's line runs past the screen: its start is what shows.)
  const std::string tip = tip_at(draw_system_controls, ImVec2(host->Pos.x + 120.f, browse->bb.GetCenter().y));
  EXPECT_EQ(tip.rfind("/home/player/dddd", 0), 0u) << tip;
}

}  // namespace
