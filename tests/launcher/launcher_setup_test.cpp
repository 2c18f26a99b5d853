// The setup flow: preparation jobs on their worker with fake callbacks held
// by a latch, the poll's hand-over, the BIOS change protocol with its revert,
// the gates of Play and setup, and the launch state machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

Latch g_latch;
std::atomic<int> g_calls{0};
std::string g_output = "/out/product";
int g_result = 1;
std::string g_input;

int fake_job(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
             TarvicLauncherProgressFn progress, void *user) {
  ++g_calls;
  g_input = disc ? disc : "";
  progress(user, "Halfway there", 0.5f);
  g_latch.wait();
  std::snprintf(out, out_size, "%s", g_output.c_str());
  if (!g_result) std::snprintf(err, err_size, "%s", "generator said no");
  return g_result;
}

int fake_bios_prepare(const char *, char *err, size_t err_size, TarvicLauncherBiosProgressFn progress, void *ctx) {
  ++g_calls;
  progress(ctx, 0.25f, "Compiling");
  g_latch.wait();
  if (!g_result) std::snprintf(err, err_size, "%s", "no compiler");
  return g_result;
}

TarvicLauncherCBiosVerify g_bios_reply;
int bios_reply(const char *path, TarvicLauncherCBiosVerify *out) {
  *out = g_bios_reply;
  if (!path || !*path) {
    *out = TarvicLauncherCBiosVerify{};
    out->ok = 1;
    out->built_in = 1;
  }
  return 1;
}

// Polls until the job has ended (the latch must be open).
void poll_until_done(LauncherModel *m) {
  for (int i = 0; i < 20000 && m->job_running; ++i) {
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(m->job_running);
}

class LauncherJobs : public ::testing::Test {
 protected:
  Scratch dir;
  std::string disc;
  TarvicLauncherCGameInfo g;
  void SetUp() override {
    g_latch.reset();
    g_calls = 0;
    g_output = "/out/product";
    g_result = 1;
    g_bios_reply = TarvicLauncherCBiosVerify{};
    disc = dir.file("game.cue", "FILE");
    g = psx_info();
    g.offer_setup_flow = 1;
    g.host_keeps_sidecars = 1;  // the jobs' sidecars are another test's business
    g.prepare_generate = fake_job;
    g.rebuild_game = fake_job;
  }
  void TearDown() override {
    g_latch.release();
    launcher_model_job_join();
  }
};

TEST_F(LauncherJobs, ProgressThroughThePollAndOneJobAtATime) {
  Model m = init_model(nullptr, &g, disc.c_str());
  launcher_model_start_rebuild(m.get());
  ASSERT_TRUE(m->job_running);
  EXPECT_STREQ(m->job_status, "Building game…");
  launcher_model_start_rebuild(m.get());  // ignored while one runs
  launcher_model_start_prepare_disc(m.get(), disc.c_str());
  EXPECT_STREQ(m->job_error, "");
  for (int i = 0; i < 20000 && m->job_progress < 0.0f; ++i) {
    launcher_model_poll_prepare_disc(m.get());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
  EXPECT_STREQ(m->job_status, "Halfway there");
  EXPECT_TRUE(m->job_running);
  g_latch.release();
  poll_until_done(m.get());
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(g_input, disc);
  EXPECT_STREQ(m->setup_output_path, "/out/product");
  EXPECT_STREQ(m->job_status, "Build complete.");
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
}

TEST_F(LauncherJobs, JoinWaitsForTheLatch) {
  Model m = init_model(nullptr, &g, disc.c_str());
  launcher_model_start_rebuild(m.get());
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    launcher_model_job_join();
    joined = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined.load());
  g_latch.release();
  waiter.join();
  EXPECT_TRUE(joined.load());
  poll_until_done(m.get());
}

TEST_F(LauncherJobs, RefusalTextsWithoutACallbackOrFile) {
  TarvicLauncherCGameInfo bare = psx_info();
  bare.offer_setup_flow = 1;
  bare.offer_toolchain = 1;
  bare.host_keeps_sidecars = 1;
  bare.rebuild_game = fake_job;
  Model m = init_model(nullptr, &bare);
  launcher_model_start_rebuild(m.get());
  EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");
  m->toolchain_ready = 0;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
  launcher_model_start_prepare_disc(m.get(), disc.c_str());  // no generate or prepare callback
  EXPECT_FALSE(m->job_running);
  launcher_model_begin_bios_prepare(m.get());
  EXPECT_FALSE(m->job_running);
  EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(LauncherJobs, EmptyOutputCountsAsFailure) {
  g_output = "";
  Model m = init_model(nullptr, &g, disc.c_str());
  launcher_model_start_prepare_disc(m.get(), disc.c_str());
  EXPECT_STREQ(m->job_status, "Preparing disc image…");
  g_latch.release();
  poll_until_done(m.get());
  EXPECT_STREQ(m->job_error, "Disc prepare failed.");
  EXPECT_FALSE(m->setup_media_ready);
}

TEST_F(LauncherJobs, FailedGenerateRevertsTheTentativeBiosAndReopensTheWizard) {
  const std::string old_bios = dir.file("old.bin", "B"), new_bios = dir.file("new.bin", "N");
  g.offer_bios = 1;
  g.bios_verify = bios_reply;
  g.setup_needs_generate = 1;
  g_bios_reply.ok = 1;
  TarvicLauncherCSettings s = psx_settings();
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", old_bios.c_str());
  Model m = init_model(&s, &g, disc.c_str());
  // Outside the wizard a BIOS that must be compiled waits for confirmation.
  m->setup_open = 0;
  g_bios_reply = TarvicLauncherCBiosVerify{};
  g_bios_reply.must_compile = 1;
  launcher_model_request_bios_path(m.get(), new_bios.c_str());
  EXPECT_TRUE(m->bios_confirm_pending);
  EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
  EXPECT_STREQ(m->bios_message,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
               "OpenBIOS).");
  // Accepting applies it tentatively and starts the generate chain.
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_TRUE(m->bios_uncommitted);
  EXPECT_STREQ(m->settings.bios_path, new_bios.c_str());
  ASSERT_TRUE(m->job_running);
  EXPECT_FALSE(m->setup_open);
  g_result = 0;
  g_latch.release();
  poll_until_done(m.get());
  EXPECT_STREQ(m->job_error, "generator said no");
  EXPECT_FALSE(m->bios_uncommitted);
  EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
  EXPECT_TRUE(m->setup_open);
  EXPECT_EQ(m->setup_step, 1);
}

TEST_F(LauncherJobs, ChainedRebuildThenRelaunch) {
  g.rebuild_after_generate = 1;
  g.relaunch_after_build = 1;
  const std::string prepared = dir.file("prepared.cue", "P");
  g_output = prepared;
  Model m = init_model(nullptr, &g, disc.c_str());
  launcher_model_start_prepare_disc(m.get(), disc.c_str());
  g_latch.release();
  for (int i = 0; i < 20000 && std::strcmp(m->rom_path, prepared.c_str()) != 0; ++i) {
    launcher_model_poll_prepare_disc(m.get());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The generate step handed over to the rebuild at once.
  EXPECT_STREQ(m->rom_path, prepared.c_str());
  ASSERT_TRUE(m->job_running) << m->job_error;
  poll_until_done(m.get());
  EXPECT_EQ(g_calls.load(), 2);
  EXPECT_EQ(g_input, prepared);
  EXPECT_EQ(m->pending_action, 3);
  EXPECT_STREQ(m->job_status, "Build complete — restarting…");
  EXPECT_TRUE(m->setup_media_ready);
}

TEST_F(LauncherJobs, BiosPrepareCommitsOrReverts) {
  const std::string old_bios = dir.file("old.bin", "B"), new_bios = dir.file("new.bin", "N");
  g.prepare_generate = nullptr;
  g.rebuild_game = nullptr;
  g.offer_bios = 1;
  g.bios_verify = bios_reply;
  g.bios_prepare = fake_bios_prepare;
  g_bios_reply.ok = 1;
  TarvicLauncherCSettings s = psx_settings();
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", old_bios.c_str());
  for (const int result : {0, 1}) {
    SCOPED_TRACE(result);
    g_latch.reset();
    g_result = result;
    Model m = init_model(&s, &g, disc.c_str());
    m->setup_open = 1;
    g_bios_reply = TarvicLauncherCBiosVerify{};
    g_bios_reply.must_compile = 1;
    launcher_model_request_bios_path(m.get(), new_bios.c_str());
    EXPECT_TRUE(m->bios_uncommitted);  // inside the wizard: applied at once
    launcher_model_setup_start_bios_regen(m.get());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    g_latch.release();
    poll_until_done(m.get());
    EXPECT_FALSE(m->bios_uncommitted);
    EXPECT_STREQ(m->settings.bios_path, result ? new_bios.c_str() : old_bios.c_str());
    EXPECT_STREQ(m->job_error, result ? "" : "no compiler");
    EXPECT_STREQ(m->job_status, result ? "BIOS ready." : "");
    launcher_model_job_join();
  }
}

TEST(LauncherLaunch, DueOnceOnTheSecondFrame) {
  Model m = init_model(nullptr, nullptr);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  launcher_model_launch_request(m.get());
  EXPECT_TRUE(launcher_model_launch_announced(m.get()));
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);  // first frame
  m->pending_action = 2;
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);  // never while an action is pending
  m->pending_action = 0;
  EXPECT_EQ(launcher_model_launch_due(m.get()), 1);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  launcher_model_launch_finish(m.get(), 0);
  EXPECT_FALSE(launcher_model_launch_announced(m.get()));
}

TEST(LauncherGates, BlockersInOrder) {
  Scratch dir;
  const std::string disc = dir.file("d.cue", "D"), bios = dir.file("b.bin", "B");
  TarvicLauncherCGameInfo g = psx_info();
  g.offer_setup_flow = 1;
  g.host_keeps_sidecars = 1;
  g.bios_verify = [](const char *path, TarvicLauncherCBiosVerify *out) {
    out->must_compile = path && *path;
    return 1;
  };
  TarvicLauncherCSettings s = psx_settings();
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  Model m = init_model(&s, &g);
  ASSERT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
  m->prepare_generate = fake_job;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
  TarvicLauncherCDisc rows[2] = {{{1}, nullptr, "x/a.cue"}, {{2}, nullptr, "x/b.cue"}};
  m->discs = rows;
  m->disc_count = 2;
  launcher_model_set_rom(m.get(), disc.c_str());
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Locate every disc of the set first");
  launcher_model_set_disc_path(m.get(), 1, disc.c_str());
  m->disc_check.verdict = 3;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
  m->disc_check.verdict = 1;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(m.get()));
  m->job_running = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Wait for the current job to finish");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
  m->job_running = 0;
  // Play waits for a BIOS that must be compiled.
  EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  m->bios_must_compile = 0;
  m->bios_ok = 1;
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  EXPECT_TRUE(launcher_model_can_finish_setup(m.get()));
  EXPECT_TRUE(launcher_model_can_open_mods(m.get()));
  m->regional_handoff = 1;
  EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
  // Requesting the stored path does nothing, even without a verify callback.
  m->bios_verify = nullptr;
  launcher_model_request_bios_path(m.get(), bios.c_str());
  EXPECT_TRUE(m->bios_ok);
}

}  // namespace
