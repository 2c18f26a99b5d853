// The home view's game panel in process, with the real model and a scripted
// disc verifier: verdict headlines and checklist rows, the disc note's
// reveal, the picture budget, the disc of a set with its numbered browse
// button and picker title, the cover serials of a later disc, the locked
// disc's sentence, and the walk from "Browse For Disc" through the built-in
// browser's modal to a verified disc.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_ui.h"
#include "launcher_fixture.h"
#include "gui_probe.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::Probe;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

// The scripted verifier: its answer and the paths it was asked about.
struct Verifier {
  TarvicLauncherCDiscVerify answer{};
  int result = 1;
  std::vector<std::string> asked;
  std::string disc1_serial;  // the answer for a path containing "disc1"
};
Verifier *g_verifier = nullptr;

int scripted_verify(const char *path, TarvicLauncherCDiscVerify *out) {
  g_verifier->asked.push_back(path ? path : "");
  *out = g_verifier->answer;
  if (path && std::strstr(path, "disc1") && !g_verifier->disc1_serial.empty())
    std::snprintf(out->serial, sizeof out->serial, "%s", g_verifier->disc1_serial.c_str());
  return g_verifier->result;
}

// The dialog seam: every desktop dialog fails, as with no dialog program.
std::vector<std::string> g_panel_dialog_args;
int recording_failing_dialog(const char *const *argv, char *, size_t) {
  g_panel_dialog_args.clear();
  for (const char *const *a = argv; *a; ++a) g_panel_dialog_args.emplace_back(*a);
  return -1;
}

const TarvicLauncherCDisc kTwoDiscs[2] = {{{1}, nullptr, nullptr}, {{2}, nullptr, nullptr}};

class GamePanel : public ::testing::Test, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    open();
    g_verifier = &verifier_;
    launcher_set_process_runner(recording_failing_dialog);
    settings_ = psx_settings();
    info_ = psx_info();
    info_.disc_verify = scripted_verify;
    model_ = init_model(&settings_, &info_);
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    launcher_set_process_runner(nullptr);
    g_verifier = nullptr;
    close();
  }
  // One frame of the whole page.
  void frame(int width = 1280, int height = 800) { ui_frame(model_.get(), width, height); }
  // The home view's columns grow to their contents over a few frames.
  void settle(int width = 1280, int height = 800) {
    for (int i = 0; i < 3; ++i) frame(width, height);
  }
  // A click on a labelled item of the panel's frames.
  void panel_click(const std::string &label) {
    panel_frame();
    launcher_test::press_item(probe_, label, [&] { panel_frame(); });
  }
  // Whether the panel drew an item of that id in the last panel frame.
  bool drawn(const char *id) {
    for (ImGuiWindow *w : ctx_->Windows)
      if (std::strncmp(w->Name, "##panel_host/game", 17) == 0) return probe_.items.count(w->GetID(id)) > 0;
    return false;
  }
  ImGuiWindow *body() {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strstr(w->Name, "/body_")) return w;
    return nullptr;
  }
  // One frame of the panel alone in a 400 pixels wide window, as the home
  // view's left column holds it, tall enough for all of it; the texts drawn
  // are kept in text_.
  void panel_frame() {
    probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 1400);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 1400));
    ImGui::Begin("##panel_host");
    ImGui::LogToBuffer();
    g_game_visible_h = 800;
    draw_game_panel(model_.get(), theme_, false);
    text_ = ctx_->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
  }
  bool shows(const std::string &text) const { return text_.find(text) != std::string::npos; }
  void click(const char *label) {
    settle();
    launcher_test::press_item(probe_, label, [&] { frame(); });
  }
  std::string choose(const char *serial, int verdict, int tracks = 1) {
    std::snprintf(verifier_.answer.serial, sizeof verifier_.answer.serial, "%s", serial);
    std::snprintf(verifier_.answer.region, sizeof verifier_.answer.region, "%s", "NTSC-U");
    verifier_.answer.identified = 1;
    verifier_.answer.verdict = verdict;
    verifier_.answer.track_count = tracks;
    const std::string path = disc_.file("game.cue", "FILE \"game.bin\" BINARY\n");
    launcher_model_set_rom(model_.get(), path.c_str());
    return path;
  }

  Verifier verifier_;
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  Scratch disc_;
  std::string text_;
};

TEST_F(GamePanel, VerdictHeadlinesColoursPicturesAndChecklist) {
  panel_frame();
  EXPECT_TRUE(shows("No disc selected")) << text_;
  EXPECT_FALSE(shows("OK")) << "no values without a file";
  EXPECT_TRUE(shows("Serial")) << text_;
  VerdictLook none = verdict_look(model_.get());
  EXPECT_EQ(none.colour, 0);
  EXPECT_EQ(none.picture, 0);

  struct Case {
    int verdict;
    const char *headline;
    int colour, picture;
  } cases[] = {{1, "Disc verified", 1, 1},
               {2, "Disc verified (warnings)", 2, 2},
               {3, "Disc verification failed", 3, 3},
               {7, "Disc not recognized", 0, 0}};
  for (const Case &c : cases) {
    choose("SLUS-90001", c.verdict, 2);
    ASSERT_EQ(model_->disc_check.verdict, c.verdict) << "the scripted verifier judged the disc";
    panel_frame();
    EXPECT_TRUE(shows(c.headline)) << c.verdict << "\n" << text_;
    const VerdictLook look = verdict_look(model_.get());
    EXPECT_STREQ(look.headline, c.headline);
    EXPECT_EQ(look.colour, c.colour);
    EXPECT_EQ(look.picture, c.picture);
    EXPECT_TRUE(shows("SLUS-90001")) << text_;
    EXPECT_TRUE(shows("NTSC-U")) << text_;
    EXPECT_TRUE(shows("OK")) << text_;
    EXPECT_TRUE(shows("Tracks")) << text_;
    EXPECT_EQ(tracks_complete(model_.get()), c.verdict == 1 || c.verdict == 2) << c.verdict;
  }
  choose("SLUS-90001", 1, 0);
  model_->disc_check.identified = 0;
  panel_frame();
  EXPECT_TRUE(shows("Mismatch")) << text_;
  EXPECT_FALSE(shows("Tracks")) << "no tracks counted, no row";
  EXPECT_FALSE(shows("Disc image"));
  model_->setup_disc_refused = 1;
  panel_frame();
  EXPECT_EQ(launcher_model_disc_refused_by_setup(model_.get()) != 0, shows("Disc image")) << text_;
}

TEST_F(GamePanel, ErrorNoteRevealScrollsTheBodyInTheSameFrame) {
  model_->netplay_offered = 0;
  verifier_.answer.serial_judgement = 2;
  std::snprintf(verifier_.answer.expected_serials, sizeof verifier_.answer.expected_serials, "%s", "SLUS-00001");
  choose("SLES-99999", 3);
  panel_frame();
  EXPECT_TRUE(shows("This disc is SLES-99999. This build needs SLUS-00001.")) << text_;
  // A short window: the note lies below the body's bottom. The note is
  // revealed in the first frame the panel draws it (the columns appear over
  // a few frames), and the body is told to scroll in that same frame.
  settle(1280, 300);
  model_->last_disc_note[0] = '\0';
  bool told = false;
  for (int i = 0; i < 3 && !told; ++i) {
    frame(1280, 300);
    EXPECT_FALSE(g_disc_note_reveal) << "the router takes the request in the frame it was made";
    told = body() && body()->ScrollTarget.y != FLT_MAX;
  }
  ASSERT_TRUE(told);
  frame(1280, 300);
  EXPECT_GT(body()->Scroll.y, 0.0f);
}

TEST_F(GamePanel, PictureBudgetUnder96PixelsDrawsNoPicture) {
  struct Case {
    float visible;
    int discs;
    bool picture;
  } cases[] = {{1000, 0, true}, {372 + 16 + 95, 0, false}, {372 + 16 + 96, 0, true},
               {372 + 16 + 96, 2, false}, {372 + 16 + 92 + 96, 2, true}};
  for (const Case &c : cases) {
    model_->discs = c.discs ? kTwoDiscs : nullptr;
    model_->disc_count = c.discs;
    // No desktop dialog has failed yet in this case's budget.
    const bool failed = g_native_picker_failed;
    g_native_picker_failed = false;
    const float h = game_panel_picture_height(model_.get(), c.visible, 8, 4, 0);
    g_native_picker_failed = failed;
    EXPECT_EQ(h > 0, c.picture) << c.visible << " with " << c.discs << " discs";
    if (h > 0) EXPECT_GE(h, 96.0f);
    EXPECT_LE(h, 368.0f);
  }
}

TEST_F(GamePanel, SecondDiscOfASetNumbersTheButtonAndTheTitle) {
  const std::string disc1 = disc_.file("disc1.cue", "x"), disc2 = disc_.file("disc2.cue", "x");
  TarvicLauncherCDisc discs[2] = {{{1}, nullptr, disc1.c_str()}, {{2}, nullptr, disc2.c_str()}};
  model_->discs = discs;
  model_->disc_count = 2;
  model_->disc_selected = 0;
  launcher_model_select_disc(model_.get(), 1);
  ASSERT_EQ(launcher_model_disc_selected(model_.get()), 1);
  settle();
  ASSERT_NE(probe_.find("Browse For Disc 2"), nullptr);
  EXPECT_EQ(probe_.find("Browse For Disc"), nullptr);
  click("Browse For Disc 2");
  ASSERT_FALSE(g_panel_dialog_args.empty());
  EXPECT_NE(std::find(g_panel_dialog_args.begin(), g_panel_dialog_args.end(), "--title=Select Disc 2"),
            g_panel_dialog_args.end());
  EXPECT_TRUE(g_picker.open) << "the failed dialog handed the pick to the built-in browser";
  EXPECT_STREQ(g_picker.title, "Select Disc 2");
  builtin_picker_finish(nullptr);
  panel_frame();
  panel_frame();
  EXPECT_TRUE(shows("The desktop file picker could not run.")) << text_;
  EXPECT_NE(probe_.find("Browse For Disc (built-in)"), nullptr) << text_;
  EXPECT_TRUE(drawn("##disc_selection")) << "the inline disc selector";
}

TEST_F(GamePanel, CoverSerialsOfALaterDiscAskForTheFirstDisc) {
  const std::string disc1 = disc_.file("disc1.cue", "x"), disc2 = disc_.file("disc2.cue", "x");
  TarvicLauncherCDisc discs[2] = {{{1}, nullptr, disc1.c_str()}, {{2}, nullptr, disc2.c_str()}};
  model_->discs = discs;
  model_->disc_count = 2;
  verifier_.disc1_serial = "SLUS-00101";
  std::snprintf(verifier_.answer.serial, sizeof verifier_.answer.serial, "%s", "SLUS-00102");
  verifier_.answer.verdict = 1;
  char serials[2][16];
  model_->disc_selected = 0;
  launcher_model_set_rom(model_.get(), disc1.c_str());
  verifier_.asked.clear();
  ASSERT_EQ(cover_serials(model_.get(), serials), 1);
  EXPECT_STREQ(serials[0], "SLUS-00101");
  EXPECT_TRUE(verifier_.asked.empty()) << "the first disc asks nobody";

  launcher_model_select_disc(model_.get(), 1);
  verifier_.asked.clear();
  ASSERT_EQ(cover_serials(model_.get(), serials), 2);
  EXPECT_STREQ(serials[0], "SLUS-00102");
  EXPECT_STREQ(serials[1], "SLUS-00101");
  ASSERT_EQ(verifier_.asked.size(), 1u);
  EXPECT_EQ(verifier_.asked[0], disc1) << "slot 0's path";

  verifier_.result = 0;  // the first disc cannot be read
  EXPECT_EQ(cover_serials(model_.get(), serials), 1);
  model_->disc_check.serial[0] = '\0';
  EXPECT_EQ(cover_serials(model_.get(), serials), 0);
}

TEST_F(GamePanel, LockedDiscShowsOnlyItsSentence) {
  choose("SLUS-90001", 1);
  model_->discs = kTwoDiscs;
  model_->disc_count = 2;
  panel_frame();
  panel_frame();
  ASSERT_TRUE(drawn("##disc_selection")) << "a set offers its discs while not locked";
  model_->disc_selection_locked = 1;
  panel_frame();
  EXPECT_TRUE(shows("This disc was chosen before the game started. To change it, quit and start again.")) << text_;
  for (const auto &[id, item] : probe_.items)
    EXPECT_EQ(item.label.rfind("Browse For", 0), std::string::npos) << item.label;
  EXPECT_FALSE(drawn("##disc_selection"));
}

TEST_F(GamePanel, BrowseThroughTheBuiltInBrowserToAVerifiedDisc) {
  Scratch tree;
  fs::create_directories(tree.dir / "discs");
  const std::string cue = tree.file("discs/demo.cue", "FILE \"demo.bin\" BINARY\n");
  tree.file("discs/demo.bin", "x");
  std::snprintf(verifier_.answer.serial, sizeof verifier_.answer.serial, "%s", "SLUS-90001");
  verifier_.answer.verdict = 1;
  verifier_.answer.identified = 1;
  verifier_.answer.track_count = 1;
  static const char *const kCue[] = {"*.cue"};
  model_->media_patterns = kCue;
  model_->media_pattern_count = 1;
  model_->media_filter_label = "PS1 disc (.cue)";
  frame();
  click("Browse For Disc");
  ASSERT_TRUE(g_picker.open);
  frame();
  ASSERT_TRUE(ImGui::IsPopupOpen("##builtin_picker_modal", ImGuiPopupFlags_AnyPopupId));
  EXPECT_NE(probe_.find("##builtin_picker_directory"), nullptr);
  EXPECT_STREQ(g_picker.title, "Select Disc");
  EXPECT_EQ(g_picker.description, "PS1 disc (.cue)");
  // The folder typed into its field and Enter.
  copy_str(g_picker.folder, sizeof g_picker.folder, (tree.dir / "discs").c_str());
  builtin_picker_enter_folder();
  frame();
  const std::string row = "demo.cue##" + cue;
  ASSERT_NE(probe_.find(row), nullptr);
  EXPECT_EQ(probe_.find("demo.bin##" + (tree.dir / "discs/demo.bin").string()), nullptr) << "hidden by *.cue";
  click(row.c_str());
  EXPECT_STREQ(g_picker.file, cue.c_str());
  click("Use selected file");
  EXPECT_FALSE(g_picker.open);
  frame();
  EXPECT_FALSE(ImGui::IsPopupOpen("##builtin_picker_modal", ImGuiPopupFlags_AnyPopupId));
  EXPECT_STREQ(model_->rom_path, cue.c_str());
  panel_frame();
  EXPECT_TRUE(shows("Disc verified")) << text_;
  EXPECT_TRUE(launcher_model_can_launch(model_.get()) || launcher_model_bios_blocks_play(model_.get()));
}

}  // namespace
