// The first-run setup wizard and the setup progress modal in process: the
// real model over a scripted setup table (jobs on the model's job thread,
// held by a latch), drawn through the page router's frame with the widget
// probe and a recorder of the texts and colours the wizard draws; the text
// link through a recorded URL opener; the path and status fitting rules.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui_probe.h"
#include "launcher/imgui_sdl3.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::g_opened;
using launcher_test::init_model;
using launcher_test::Latch;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::record_open;
using launcher_test::Scratch;

// The scripted setup table: what the jobs report before the latch opens.
struct Script {
  Latch latch;
  std::string status = "Working on it";
  float fraction = 0.5f;
  std::atomic<int> reported{0};
  int result = 1;
  bool tools_present = false;
} g_script;

int scripted_job(const char *, char *out, size_t out_size, char *err, size_t err_size,
                 TarvicLauncherProgressFn progress, void *user) {
  progress(user, g_script.status.c_str(), g_script.fraction);
  ++g_script.reported;
  g_script.latch.wait();
  std::snprintf(out, out_size, "%s", "/out/product");
  if (!g_script.result) std::snprintf(err, err_size, "%s", "scripted failure");
  return g_script.result;
}

int scripted_tools(int, const char *, char *err, size_t err_size, TarvicLauncherProgressFn progress, void *user) {
  progress(user, g_script.status.c_str(), g_script.fraction);
  ++g_script.reported;
  g_script.latch.wait();
  if (!g_script.result) std::snprintf(err, err_size, "%s", "no tools");
  return g_script.result;
}

int prepared(const char *, char *, size_t, TarvicLauncherBiosProgressFn, void *) { return 1; }

int tools_ready() { return g_script.tools_present ? 1 : 0; }

struct Drawn {
  std::string text;
  ImU32 colour;
  int kind;
};

class SetupWizard : public ::testing::Test, protected launcher_test::PageContext {
 protected:
  void SetUp() override {
    g_script.latch.reset();
    g_script.status = "Working on it";
    g_script.fraction = 0.5f;
    g_script.reported = 0;
    g_script.result = 1;
    g_script.tools_present = false;
    g_opened.clear();
    open();
    setup_wizard_set_text_probe(
        [](void *user, const char *text, ImU32 colour, int kind) {
          auto *self = static_cast<SetupWizard *>(user);
          self->drawn_.push_back({text, colour, kind});
          if (self->on_text_) self->on_text_(text);
        },
        this);
    settings_ = psx_settings();
    info_ = psx_info();
    info_.offer_setup_flow = 1;
    info_.host_keeps_sidecars = 1;
    info_.prepare_generate = scripted_job;
    info_.rebuild_game = scripted_job;
    info_.offer_generate = 1;
    info_.rebuild_after_generate = 1;
    info_.setup_required = 1;
    model_ = init_model(&settings_, &info_);
    model_->bios_ok = 1;
    model_->builtin_bios_offered = 1;
  }
  void TearDown() override {
    g_script.latch.release();
    launcher_model_job_join();
    setup_wizard_set_text_probe(nullptr, nullptr);
    launcher_set_shell_opener(nullptr);
    g_picker = BuiltinPickerState{};
    close();
  }
  void frame() {
    drawn_.clear();
    ui_frame(model_.get(), 1280, 1400);
  }
  // A popup that has just appeared lays itself out in its first frame and
  // submits its items from the next one: both helpers draw a frame first.
  void settle() {
    frame();
    frame();
  }
  void press(const std::string &label) {
    frame();
    launcher_test::press_item(probe_, label, [&] { frame(); });
  }
  void hover(const std::string &label) {
    frame();
    const Probe::Item *item = probe_.find(label);
    ASSERT_NE(item, nullptr) << label;
    ImGui::GetIO().AddMousePosEvent(item->bb.GetCenter().x, item->bb.GetCenter().y);
    frame();
    frame();
  }
  // Whether a popup of that window name is open (between frames).
  bool popup_open(const char *name) const {
    ImGuiWindow *w = ImGui::FindWindowByName(name);
    if (!w) return false;
    for (const ImGuiPopupData &p : ctx_->OpenPopupStack)
      if (p.PopupId == w->PopupId) return true;
    return false;
  }
  bool window_active(const char *name) const {
    for (ImGuiWindow *w : ctx_->Windows)
      if (w->Active && std::strcmp(w->Name, name) == 0) return true;
    return false;
  }
  const Drawn *drawn(const std::string &text, int kind = 0) const {
    for (const Drawn &d : drawn_)
      if (d.text == text && d.kind == kind) return &d;
    return nullptr;
  }
  const Drawn *drawn_starting(const std::string &head) const {
    for (const Drawn &d : drawn_)
      if (d.text.rfind(head, 0) == 0) return &d;
    return nullptr;
  }
  ImU32 colour(LauncherThemeColor role) const { return ImGui::ColorConvertFloat4ToU32(th_color(theme_, role)); }
  // A disc the model takes as chosen and verified, without reading one.
  void chosen_verified_disc(const char *path = "/discs/Game.cue") {
    model_->rom_present = 1;
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", path);
    std::snprintf(model_->size_text, sizeof model_->size_text, "%s", "1.20 MB (9 Mbit)");
    model_->disc_check.verdict = 1;
  }
  // The finish button is drawn disabled and explains itself on hover.
  void expect_finish_explains(const char *why) {
    settle();
    const Probe::Item *finish = probe_.find("Confirm BIOS and Disc##setup_finish");
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(finish->disabled);
    hover("Confirm BIOS and Disc##setup_finish");
    EXPECT_NE(drawn(why, 1), nullptr) << why;
  }
  void wait_reported(int n) {
    for (int i = 0; i < 5000 && g_script.reported < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(g_script.reported.load(), n);
  }

  using Probe = launcher_test::Probe;
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  std::vector<Drawn> drawn_;
  std::function<void(const char *)> on_text_;
};

// --- Header ---

TEST_F(SetupWizard, EightHeaderCasesWithTheirTexts) {
  struct Case {
    bool regen, prepare_action, openbios, confirm_only, bios_step;
    int which;
    const char *heading;
    const char *text_head;
  };
  const Case cases[] = {
      {true, true, true, false, true, 0, "Prepare this BIOS", "This BIOS is not part of the build yet."},
      {true, false, true, false, true, 1, "Rebuild required for this BIOS",
       "Halcyra was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
       "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now."},
      {true, false, false, false, true, 2, "Rebuild required for this BIOS",
       "Halcyra was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
       "compile this one in (you need a disc image for that)."},
      {false, false, true, true, false, 3, "Confirm Disc",
       "This build is already ready. Confirm a playable Disc below — the previous pick was cleared from settings."},
      {false, false, true, true, true, 4, "Confirm BIOS and Disc",
       "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style .cue with "
       "sibling .bin tracks so Halcyra can launch."},
      {false, false, false, true, true, 5, "Confirm BIOS and Disc",
       "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue with sibling .bin tracks "
       "so Halcyra can launch."},
      {false, false, true, false, true, 6, "Setup required",
       "Halcyra needs a Disc to launch. You must legally own the dumps."},
      {false, false, true, false, false, 7, "Setup required",
       "Halcyra needs a playable Disc before you can launch. Pick your file below (you must legally own this dump)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.which);
    model_->offer_bios = c.bios_step ? 1 : 0;
    model_->builtin_bios_offered = c.openbios ? 1 : 0;
    std::snprintf(model_->settings.bios_path, sizeof model_->settings.bios_path, "%s", c.regen ? "/b/scph.bin" : "");
    model_->bios_must_compile = c.regen ? 1 : 0;
    model_->bios_prepare = c.prepare_action ? prepared : nullptr;
    model_->setup_needs_generate = c.confirm_only ? 0 : 1;
    const SetupHeader h = setup_wizard_header(model_.get());
    EXPECT_EQ(h.which, c.which);
    EXPECT_EQ(h.heading, c.heading);
    EXPECT_EQ(h.text.rfind(c.text_head, 0), 0u) << h.text;
    // The page draws it: heading in the accent colour, text muted.
    frame();
    const Drawn *heading = drawn(c.heading);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->colour, colour(kThAccent));
    const Drawn *text = drawn(h.text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->colour, colour(kThMuted));
  }
  // Null title and media noun fall back.
  model_->title = nullptr;
  model_->media_noun = nullptr;
  EXPECT_EQ(setup_wizard_header(model_.get()).text,
            "this game needs a playable ROM before you can launch. Pick your file below (you must legally own this "
            "dump).");
}

// --- Build-tools page and Back ---

TEST_F(SetupWizard, PresentToolsAreAcceptedWithoutAProgressModalAndBackClearsBothLines) {
  model_->offer_toolchain = 1;
  model_->toolchain_is_ready = tools_ready;
  model_->ensure_toolchain = scripted_tools;
  model_->setup_step = 0;
  model_->toolchain_ready = 0;
  g_script.tools_present = true;
  frame();
  ASSERT_TRUE(window_active("First-run setup"));
  ASSERT_NE(drawn("Build tools"), nullptr);
  press("Check tools##tc_next");
  EXPECT_FALSE(model_->job_running);
  EXPECT_FALSE(window_active("Setup progress"));
  EXPECT_STREQ(model_->job_status, "Using existing portable toolchain.");
  frame();
  EXPECT_EQ(drawn("Build tools"), nullptr);
  const Drawn *status = drawn("Using existing portable toolchain.");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->colour, colour(kThSuccess));
  std::snprintf(model_->job_error, sizeof model_->job_error, "%s", "an old error");
  frame();
  ASSERT_NE(drawn("an old error"), nullptr);
  EXPECT_EQ(drawn("an old error")->colour, colour(kThWarning));
  press("Back");
  EXPECT_EQ(model_->setup_step, 0);
  EXPECT_EQ(model_->toolchain_ready, 0);
  EXPECT_STREQ(model_->job_status, "");
  EXPECT_STREQ(model_->job_error, "");
  frame();
  EXPECT_NE(drawn("Build tools"), nullptr);
  // Quit asks the window loop to end.
  press("Quit");
  EXPECT_EQ(model_->pending_action, 2);
}

TEST_F(SetupWizard, AJobStartedFromEitherPageShowsTheProgressModalInTheSameFrame) {
  model_->offer_toolchain = 1;
  model_->toolchain_is_ready = tools_ready;
  model_->ensure_toolchain = scripted_tools;
  model_->toolchain_auto_download = 1;
  model_->setup_step = 0;
  model_->toolchain_ready = 0;
  frame();
  press("Check tools##tc_next");
  ASSERT_TRUE(model_->job_running);
  // The frame of the click closed the wizard and drew the progress modal.
  EXPECT_TRUE(window_active("Setup progress"));
  EXPECT_FALSE(popup_open("First-run setup"));
  EXPECT_NE(drawn("Installing build tools…"), nullptr);  // the job's title
  g_script.latch.release();
  for (int i = 0; i < 2000 && model_->job_running; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(model_->job_running);
  EXPECT_STREQ(model_->job_status, "Build tools ready — continue with BIOS and disc.");
  frame();
  EXPECT_TRUE(window_active("First-run setup"));
  EXPECT_FALSE(window_active("Setup progress"));

  // The generate button on the setup page, with a verified disc.
  model_->setup_needs_generate = 1;
  g_script.latch.reset();
  g_script.reported = 0;
  chosen_verified_disc();
  frame();
  press("Generate & rebuild…##setup_generate");
  ASSERT_TRUE(model_->job_running);
  EXPECT_TRUE(window_active("Setup progress"));
  EXPECT_FALSE(popup_open("First-run setup"));
}

// --- Disc step ---

TEST_F(SetupWizard, TrackImageNoteQuotesTheExtensionAsWritten) {
  struct Case {
    const char *path;
    const char *ext;
  };
  for (const Case &c : {Case{"/d/Game.BIN", ".BIN"}, Case{"/d/Game.img", ".img"}, Case{"/d/Game.cue", nullptr},
                        Case{"/d.bin/Game", nullptr}}) {
    SCOPED_TRACE(c.path);
    chosen_verified_disc(c.path);
    frame();
    const Drawn *note = drawn_starting("You picked a track image");
    if (!c.ext) {
      EXPECT_EQ(note, nullptr);
      continue;
    }
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text, std::string("You picked a track image (") + c.ext +
                              "). Prefer the matching .cue in the same folder so multitrack discs are handled "
                              "correctly.");
    EXPECT_EQ(note->colour, colour(kThWarning));
  }
}

TEST_F(SetupWizard, DiscSetCountsLocatesSiblingsAndExplainsADisabledFind) {
  Scratch dir;
  const std::string one = dir.file("Game (Disc 1).cue", "FILE");
  dir.file("Game (Disc 2).cue", "FILE");
  dir.file("Game (Disc 3).cue", "FILE");
  const std::string missing = (dir.dir / "gone" / "Game (Disc 1).cue").string();
  TarvicLauncherCDisc roster[3] = {{{1}, nullptr, one.c_str()}, {{2}, nullptr, ""}, {{3}, nullptr, ""}};
  model_->discs = roster;
  model_->disc_count = 3;
  settle();
  const Drawn *count = drawn("1 of 3 located");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->colour, colour(kThWarning));
  ASSERT_NE(probe_.find("Find other discs"), nullptr);
  EXPECT_FALSE(probe_.find("Find other discs")->disabled);
  press("Find other discs");
  EXPECT_EQ(std::string(launcher_model_disc_path(model_.get(), 1)), (dir.dir / "Game (Disc 2).cue").string());
  EXPECT_EQ(std::string(launcher_model_disc_path(model_.get(), 2)), (dir.dir / "Game (Disc 3).cue").string());
  EXPECT_STREQ(model_->job_status, "Located 2 more disc image(s).");
  frame();
  ASSERT_NE(drawn("3 of 3 located"), nullptr);
  EXPECT_EQ(drawn("3 of 3 located")->colour, colour(kThSuccess));
  EXPECT_TRUE(probe_.find("Find other discs")->disabled);

  // None located: disabled, with its tooltip, and the suggested names muted.
  TarvicLauncherCDisc lost[3] = {{{1}, nullptr, missing.c_str()}, {{2}, nullptr, ""}, {{3}, nullptr, ""}};
  model_->discs = lost;
  std::memset(model_->disc_paths, 0, sizeof model_->disc_paths);
  frame();
  ASSERT_NE(drawn("0 of 3 located"), nullptr);
  ASSERT_NE(drawn("Game (Disc 1).cue"), nullptr);
  EXPECT_EQ(drawn("Game (Disc 1).cue")->colour, colour(kThMuted));
  ASSERT_NE(drawn("(not selected)"), nullptr);
  EXPECT_TRUE(probe_.find("Find other discs")->disabled);
  hover("Find other discs");
  EXPECT_NE(drawn("Pick one disc first, then this looks for the rest.", 1), nullptr);
}

TEST_F(SetupWizard, DiscFilesVanishingBetweenFramesAreNeededAgain) {
  Scratch dir;
  const std::string one = dir.file("Game (Disc 1).cue", "FILE");
  const std::string two = dir.file("Game (Disc 2).cue", "FILE");
  TarvicLauncherCDisc roster[2] = {{{1}, nullptr, one.c_str()}, {{2}, nullptr, two.c_str()}};
  model_->discs = roster;
  model_->disc_count = 2;
  frame();
  ASSERT_NE(drawn("2 of 2 located"), nullptr);
  std::filesystem::remove(two);
  frame();
  ASSERT_NE(drawn("1 of 2 located"), nullptr);
  EXPECT_FALSE(launcher_model_can_finish_setup(model_.get()));
}

// --- Finish ---

TEST_F(SetupWizard, FinishTooltipChainFirstRuleWins) {
  struct Case {
    bool disc, job, must_compile, openbios, prepare, bios_ok;
    const char *expect;
  };
  const Case cases[] = {
      {false, true, true, true, true, false, "Select a Disc first"},
      {true, true, true, true, true, false, "Wait for the current job to finish"},
      {true, false, true, true, true, false, "Prepare this BIOS first, or switch to OpenBIOS"},
      {true, false, true, true, false, false, "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
      {true, false, true, false, true, false, "Prepare this BIOS first"},
      {true, false, true, false, false, false, "Generate & rebuild with this BIOS first"},
      {true, false, false, false, false, false, "BIOS check required"},
      {true, false, false, false, false, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    model_->rom_present = c.disc ? 1 : 0;
    std::snprintf(model_->rom_path, sizeof model_->rom_path, "%s", c.disc ? "/d/Game.cue" : "");
    model_->job_running = c.job ? 1 : 0;
    model_->bios_must_compile = c.must_compile ? 1 : 0;
    model_->builtin_bios_offered = c.openbios ? 1 : 0;
    model_->bios_prepare = c.prepare ? prepared : nullptr;
    model_->bios_ok = c.bios_ok ? 1 : 0;
    EXPECT_EQ(setup_finish_blocker(model_.get()), c.expect);
  }
  model_->job_running = 0;
  // Drawn: the disabled finish button explains itself on hover.
  model_->setup_needs_generate = 0;
  model_->rom_present = 0;
  model_->rom_path[0] = '\0';
  model_->bios_must_compile = 0;
  model_->bios_ok = 1;
  expect_finish_explains("Select a Disc first");
  // Enabled once setup can finish; finishing closes the wizard.
  chosen_verified_disc();
  frame();
  EXPECT_FALSE(probe_.find("Confirm BIOS and Disc##setup_finish")->disabled);
  press("Confirm BIOS and Disc##setup_finish");
  EXPECT_EQ(model_->setup_open, 0);
  frame();
  EXPECT_FALSE(window_active("First-run setup"));
}

// The disc check's layout answer, as the port's verifier gives it.
TarvicLauncherCDiscVerify g_layout_reply;
int layout_verify(const char *, TarvicLauncherCDiscVerify *out) {
  *out = g_layout_reply;
  return 1;
}

// A title that plays only from its original layout: the verifier's answer
// reaches the model through the disc check, and an image whose layout is
// not accepted keeps the finish button disabled with its own reason (after
// the BIOS reasons); a title without that demand is not held by it.
TEST_F(SetupWizard, FinishExplainsADiscLayoutTheTitleDoesNotAccept) {
  Scratch dir;
  const std::string disc = dir.file("Game.cue", "FILE \"Game.bin\" BINARY\n");
  model_->disc_verify = layout_verify;
  model_->setup_needs_generate = 0;
  struct Case {
    int verdict, strict, accepted;
    bool bios_ok;
    const char *expect;
  } cases[] = {
      {3, 1, 0, true, "Disc mount / track layout not accepted"},
      {1, 1, 0, true, "Disc mount / track layout not accepted"},
      {3, 1, 0, false, "BIOS check required"},
      {1, 1, 1, true, ""},
      {1, 0, 0, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.verdict) + " strict=" + std::to_string(c.strict) +
                 " accepted=" + std::to_string(c.accepted));
    g_layout_reply = TarvicLauncherCDiscVerify{};
    g_layout_reply.verdict = c.verdict;
    g_layout_reply.identified = 1;
    g_layout_reply.layout_strict = c.strict;
    g_layout_reply.layout_accepted = c.accepted;
    model_->bios_ok = c.bios_ok ? 1 : 0;
    launcher_model_set_rom(model_.get(), disc.c_str());
    EXPECT_EQ(model_->disc_check.layout_strict, c.strict);
    EXPECT_EQ(model_->disc_check.layout_accepted, c.accepted);
    EXPECT_EQ(setup_finish_blocker(model_.get()), c.expect);
    EXPECT_EQ(launcher_model_can_finish_setup(model_.get()) != 0, *c.expect == '\0');
  }
  // Drawn: the disabled finish button gives the reason.
  g_layout_reply.verdict = 1;
  g_layout_reply.layout_strict = 1;
  g_layout_reply.layout_accepted = 0;
  model_->bios_ok = 1;
  launcher_model_set_rom(model_.get(), disc.c_str());
  expect_finish_explains("Disc mount / track layout not accepted");
}

TEST_F(SetupWizard, GenerationRequiredFinishesByItselfUnlessARelaunchIsPending) {
  model_->setup_needs_generate = 1;
  model_->setup_media_ready = 0;
  chosen_verified_disc();
  frame();
  EXPECT_EQ(model_->setup_open, 1);
  EXPECT_EQ(probe_.find("Continue to launcher##setup_finish"), nullptr);  // no finish button
  model_->setup_media_ready = 1;
  model_->pending_action = 3;
  frame();
  EXPECT_EQ(model_->setup_open, 1);
  model_->pending_action = 0;
  frame();
  EXPECT_EQ(model_->setup_open, 0);
  frame();
  EXPECT_FALSE(window_active("First-run setup"));
}

TEST_F(SetupWizard, APopupClosedDuringTheFrameIsOpenAgainWhenTheFrameEnds) {
  frame();
  ASSERT_TRUE(window_active("First-run setup"));
  const std::string heading = setup_wizard_header(model_.get()).heading;
  bool closed = false;
  on_text_ = [&](const char *text) {
    if (!closed && heading == text) {
      ImGui::CloseCurrentPopup();
      closed = true;
    }
  };
  frame();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(popup_open("First-run setup"));
  on_text_ = nullptr;
  frame();
  EXPECT_TRUE(window_active("First-run setup"));
}

TEST_F(SetupWizard, BiosRowWithOpenBiosAndNoPath) {
  model_->bios_ok = 0;
  model_->settings.bios_path[0] = '\0';
  settle();
  ASSERT_NE(drawn("Needed"), nullptr);
  EXPECT_EQ(drawn("Needed")->colour, colour(kThWarning));
  ASSERT_NE(drawn("OpenBIOS"), nullptr);
  EXPECT_EQ(drawn("OpenBIOS")->colour, colour(kThMuted));
  const Probe::Item *use = probe_.find("Use OpenBIOS##setup");
  ASSERT_NE(use, nullptr);
  EXPECT_TRUE(use->disabled);
  hover("Use OpenBIOS##setup");
  EXPECT_NE(drawn("OpenBIOS is already selected.", 1), nullptr);
}

TEST_F(SetupWizard, NullHostTextsAndAFailedStartShowTheFallbacks) {
  model_->setup_needs_generate = 1;
  model_->generate_label = nullptr;
  model_->prepare_disc_hint = nullptr;
  model_->prepare_disc_label = nullptr;
  model_->rebuild_game = nullptr;
  model_->offer_generate = 0;
  model_->media_noun = nullptr;
  std::snprintf(model_->job_error, sizeof model_->job_error, "%s", "Failed to start prepare thread.");
  settle();
  EXPECT_NE(drawn("3. Generate from disc"), nullptr);
  EXPECT_NE(drawn_starting("Uses the selected disc image (.cue + track .bin files"), nullptr);
  EXPECT_NE(probe_.find("Prepare disc…##setup_generate"), nullptr);
  EXPECT_NE(drawn("2. ROM image"), nullptr);
  ASSERT_NE(drawn("Failed to start prepare thread."), nullptr);
  EXPECT_EQ(drawn("Failed to start prepare thread.")->colour, colour(kThWarning));
  EXPECT_TRUE(window_active("First-run setup"));
  // Without a prepare job on the chosen disc the button asks for a disc; the
  // desktop dialog fails, so the built-in browser serves it inside the
  // wizard, which widens to 720; the chosen file goes to the prepare job.
  launcher_set_process_runner(launcher_test::dialog_cannot_start);
  press("Prepare disc…##setup_generate");
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  settle();
  ImGuiWindow *w = ImGui::FindWindowByName("First-run setup");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
  EXPECT_EQ(drawn("3. Generate from disc"), nullptr);  // the browser stands in for the body
  Scratch dir;
  const std::string disc = dir.file("Picked.cue", "FILE");
  builtin_picker_finish(disc.c_str());
  launcher_set_process_runner(nullptr);
  ASSERT_TRUE(model_->job_running);
  wait_reported(1);
  EXPECT_STREQ(model_->rom_path, disc.c_str());
  frame();
  EXPECT_TRUE(window_active("Setup progress"));
}

// --- Progress modal ---

TEST_F(SetupWizard, ProgressModalStatusFitsTwoLinesWithoutSplittingACharacter) {
  std::string status;
  for (int line = 0; line < 20; ++line) status += "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\n";  // あいう
  ASSERT_LT(status.size(), 256u);
  g_script.status = status;
  chosen_verified_disc();
  launcher_model_start_rebuild(model_.get());
  ASSERT_TRUE(model_->job_running);
  wait_reported(1);
  frame();
  ASSERT_TRUE(window_active("Setup progress"));
  EXPECT_STREQ(model_->job_status, status.c_str());
  const float line = ImGui::GetTextLineHeight();
  const std::string shown = setup_fit_status(status.c_str(), 440.0f, 2 * line + 1);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
  const std::string prefix = shown.substr(0, shown.size() - 3);
  EXPECT_EQ(status.compare(0, prefix.size(), prefix), 0);
  ASSERT_LT(prefix.size(), status.size());
  EXPECT_NE(static_cast<unsigned char>(status[prefix.size()]) & 0xC0, 0x80);  // a character starts after it
  EXPECT_LE(ImGui::CalcTextSize(shown.c_str(), nullptr, false, 440.0f).y, 2 * line + 1);
  // Two lines and a bit more would not fit: the prefix is the longest.
  EXPECT_GT(prefix.size(), 10u);
  // The modal shows it so, in the accent colour.
  bool found = false;
  for (const Drawn &d : drawn_)
    if (d.text.size() > 3 && d.text.substr(d.text.size() - 3) == "\xE2\x80\xA6" && d.text.rfind("\xE3\x81\x82", 0) == 0) {
      found = true;
      EXPECT_EQ(d.colour, colour(kThAccent));
      EXPECT_LT(d.text.size(), status.size());
    }
  EXPECT_TRUE(found);
  // A short status is shown whole.
  EXPECT_EQ(setup_fit_status("short", 440.0f, 2 * line + 1), "short");
}

TEST_F(SetupWizard, WarningStatusesAndTitleFallbacks) {
  struct Case {
    const char *status;
    bool warning;
  };
  for (const Case &c : {Case{"WARNING: slow disk", true}, Case{"Training — DO NOT touch", true},
                        Case{"Do not close the window", true}, Case{"Compiling", false},
                        Case{"warning in lower case", false}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(setup_status_is_warning(c.status), c.warning);
  }
  g_script.status = "WARNING: the disk is slow";
  chosen_verified_disc();
  launcher_model_start_rebuild(model_.get());
  wait_reported(1);
  frame();
  ASSERT_NE(drawn("WARNING: the disk is slow"), nullptr);
  EXPECT_EQ(drawn("WARNING: the disk is slow")->colour, colour(kThWarning));
  // The rebuild gives no title: the host's button label, else "Setup".
  ASSERT_STREQ(model_->job_title, "");
  model_->prepare_disc_label = "Generate & rebuild…";
  frame();
  EXPECT_NE(drawn("Generate & rebuild…"), nullptr);
  EXPECT_NE(drawn("Please wait — Halcyra is working. Do not close this window."), nullptr);
  model_->prepare_disc_label = nullptr;
  frame();
  EXPECT_NE(drawn("Setup"), nullptr);
  std::snprintf(model_->job_title, sizeof model_->job_title, "%s", "Own title");
  model_->job_status[0] = '\0';
  frame();
  EXPECT_NE(drawn("Own title"), nullptr);
  ASSERT_NE(drawn("Working…"), nullptr);
  EXPECT_EQ(drawn("Working…")->colour, colour(kThAccent));
}

TEST_F(SetupWizard, SweepAdvancesAndWrapsWhenTheJobReportsNoUsableFraction) {
  chosen_verified_disc();
  for (const float reported : {std::nanf(""), -0.5f}) {
    SCOPED_TRACE(reported);
    g_script.latch.reset();
    g_script.reported = 0;
    g_script.fraction = reported;
    launcher_model_start_rebuild(model_.get());
    ASSERT_TRUE(model_->job_running);
    wait_reported(1);
    frame();
    EXPECT_LT(model_->job_progress, 0.0f);
    const float start = model_->job_spinner;
    frame();
    EXPECT_NEAR(model_->job_spinner, start + 0.02f, 1e-5f);
    bool wrapped = false;
    for (int i = 0; i < 60 && !wrapped; ++i) {
      const float before = model_->job_spinner;
      frame();
      wrapped = model_->job_spinner < before;
      if (wrapped) {
        EXPECT_GT(before, 0.98f);
        EXPECT_EQ(model_->job_spinner, 0.0f);
      }
    }
    EXPECT_TRUE(wrapped);
    g_script.latch.release();
    for (int i = 0; i < 2000 && model_->job_running; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(model_->job_running);
    launcher_model_job_join();
    model_->pending_action = 0;
    model_->setup_open = 1;
  }
  // A reported fraction is taken as it is.
  g_script.latch.reset();
  g_script.reported = 0;
  g_script.fraction = 0.25f;
  launcher_model_start_rebuild(model_.get());
  wait_reported(1);
  frame();
  EXPECT_FLOAT_EQ(model_->job_progress, 0.25f);
}

// --- Fitting and the link ---

TEST_F(SetupWizard, PathFittingKeepsTheTailAfterAnEllipsis) {
  frame();
  const std::string path = "/home/player/discs/some long folder/Game (Disc 1).cue";
  const float whole = ImGui::CalcTextSize(path.c_str()).x;
  EXPECT_EQ(setup_fit_path(path.c_str(), whole, 219), path);
  const float half = whole / 2;
  const std::string fitted = setup_fit_path(path.c_str(), half, 219);
  ASSERT_EQ(fitted.rfind("\xE2\x80\xA6", 0), 0u);
  const std::string tail = fitted.substr(3);
  EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0);
  EXPECT_LE(ImGui::CalcTextSize(fitted.c_str()).x, half);
  // One character more would not fit.
  const std::string longer = "\xE2\x80\xA6" + path.substr(path.size() - tail.size() - 1);
  EXPECT_GT(ImGui::CalcTextSize(longer.c_str()).x, half);
  EXPECT_EQ(setup_fit_path("x", 0.5f, 219), "\xE2\x80\xA6");
  EXPECT_EQ(setup_fit_path(path.c_str(), 1.0f, 219), "\xE2\x80\xA6");
  EXPECT_EQ(setup_fit_path(nullptr, 100.0f, 219), "");
  // A byte cap shortens even a text that would fit.
  const std::string capped = setup_fit_path(path.c_str(), 10000.0f, 20);
  EXPECT_LE(capped.size(), 20u);
  EXPECT_EQ(capped.rfind("\xE2\x80\xA6", 0), 0u);
  // Never from inside a multi-byte character.
  const std::string wide = "/\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82";
  const std::string cut = setup_fit_path(wide.c_str(), ImGui::CalcTextSize(wide.c_str()).x / 2, 219);
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(cut[3]), 0xE3);
}

TEST_F(SetupWizard, TheLinkOpensTheDumpToolAddressThroughTheUrlOpener) {
  launcher_set_shell_opener(record_open);
  settle();
  ASSERT_NE(probe_.find("Open redumper"), nullptr);
  hover("Open redumper");
  EXPECT_NE(drawn(launcher_dump_tool_url(), 1), nullptr);
  press("Open redumper");
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "https://github.com/superg/redumper");
  // The address is a launcher setting; the dump note quotes it.
  launcher_set_dump_tool_url("https://example.org/dumper");
  frame();
  EXPECT_NE(drawn_starting("NOTE: kelvantor games require")->text.find("(https://example.org/dumper)"),
            std::string::npos);
  press("Open redumper");
  ASSERT_EQ(g_opened.size(), 2u);
  EXPECT_EQ(g_opened[1], "https://example.org/dumper");
  launcher_set_dump_tool_url(nullptr);
  EXPECT_STREQ(launcher_dump_tool_url(), "https://github.com/superg/redumper");
}

TEST_F(SetupWizard, NothingIsDrawnWithoutASetupTable) {
  model_->offer_setup_flow = 0;
  frame();
  EXPECT_FALSE(window_active("First-run setup"));
  EXPECT_TRUE(drawn_.empty());
  model_->offer_setup_flow = 1;
  model_->setup_open = 0;
  frame();
  EXPECT_FALSE(window_active("First-run setup"));
}

}  // namespace
