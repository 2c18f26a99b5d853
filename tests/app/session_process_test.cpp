// The real program running a headless session on the project's own open BIOS
// and demo disc: the boot lines in order, the guest's TTY output, the
// diagnostics switches, the normal end with its exit trace, and the refusals
// of the session body.
#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "support/child_process.h"
#include "support/own_program.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class Session : public TempTree {
 protected:
  // Runs the program as if installed in the temporary folder, which is its
  // working folder too.
  RunResult run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
    kelvantor::test::own_program_in(root());
    return run_kelvantor(exe(), args, root(), env);
  }
  std::vector<std::string> demo_args(const char *disc = "demo") const {
    return {"--headless",
            "--bios",
            (root() / "bios/openbios.bin").string(),
            "--disc",
            (kBuild / "demo" / (std::string(disc) + ".cue")).string(),
            "--memcard-dir",
            (root() / "cards").string()};
  }
};

TEST_F(Session, TheDemoDiscAsChdBootsLikeItsCueSheet) {
  std::vector<std::string> args = demo_args();
  args[4] = (kBuild / "discs/demo_chd/demo_chd.chd").string();
  const RunResult r = run(args, {{"PSX_EXIT_AFTER_MS", "4000"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: disc region NTSC-U (serial SLUS"), std::string::npos) << r.out;
  expect_in_order(r.err, {"tty: Hello from the Kelvantor demo disc\n"});
}

TEST_F(Session, ATruncatedChdIsRefusedWithItsReason) {
  const std::string chd = slurp(kBuild / "discs/demo_chd/demo_chd.chd");
  ASSERT_GT(chd.size(), 1024u);
  write("cut demo.chd", chd.substr(0, chd.size() / 2));
  std::vector<std::string> args = demo_args();
  args[4] = (root() / "cut demo.chd").string();
  const RunResult r = run(args, {{"PSX_EXIT_AFTER_MS", "1500"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: start refused (no_disc)\n"), std::string::npos) << r.err;
  const nlohmann::json j = nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
  const nlohmann::json refused = j.value("start_refused", nlohmann::json());
  EXPECT_EQ(refused.value("title", ""), "Disc Image Not Found");
  EXPECT_EQ(refused.value("message", ""),
            "Could not open or decode the CHD disc image.\nReason: the CHD hunk map lies outside the file (truncated?)."
            "\n\nSelected path:\ncut demo.chd");
}

// The exit timers below leave room for a machine busy with other tests: the
// guest must reach its lines well before the wall-clock timer ends the run.
TEST_F(Session, TheDemoDiscBootsHeadlessAndStopsOnTheExitTimer) {
  const RunResult r = run(demo_args(), {{"PSX_EXIT_AFTER_MS", "8000"},
                                        {"PSX_FRAME_REPORT_MS", "500"},
                                        {"PSX_BENCH_WINDOW", "20:80"},
                                        {"PSX_FPS_TELEMETRY", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_in_order(r.out,
                  {"kelvantor runtime: loading BIOS from " + (root() / "bios/openbios.bin").string() + "\n",
                   // OpenGL is the renderer in force; a headless run draws in software.
                   "kelvantor: renderer backend requested: software (headless)\n",
                   "kelvantor: disc region NTSC-U (serial SLUS",
                   "kelvantor: headless frontend enabled\n", "kelvantor runtime: executing from PC=0xBFC00000\n",
                   "kelvantor: frame report every 500 ms\n", "kelvantor: will exit after 8000 ms (PSX_EXIT_AFTER_MS)\n",
                   "kelvantor: runtime perf diagnostics enabled: interval=5000 ms, bench=20:80\n",
                   "[BENCH] window=20:80 frames=60 wall_ms=", "kelvantor: PSX_EXIT_AFTER_MS reached, exiting\n"});
  EXPECT_NE(r.out.find("kelvantor: frames="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("execution completed"), std::string::npos);
  // The demo program's greeting and its count every 60 blanks.
  expect_in_order(r.err, {"tty: Hello from the Kelvantor demo disc\n", "tty: vblanks 60\n", "tty: vblanks 120\n"});
  // The FPS readout goes to standard error once a second.
  EXPECT_NE(r.err.find("[FPS] game: "), std::string::npos) << r.err;
}

TEST_F(Session, InvalidDiagnosticSwitchesAreReportedAndArmNothing) {
  const RunResult r =
      run(demo_args(),
          {{"PSX_EXIT_AFTER_MS", "400"}, {"PSX_BENCH_WINDOW", "100:100"}, {"PSX_RUNTIME_PERF_DIAG_MS", "10s"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvantor: ignoring invalid PSX_BENCH_WINDOW='100:100' (expected start:end, start >= 1, "
                       "end > start)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kelvantor: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='10s'\n"), std::string::npos);
  EXPECT_EQ(r.out.find("runtime perf diagnostics enabled"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[BENCH]"), std::string::npos);
  // Reported once, not every frame.
  EXPECT_EQ(r.err.find("PSX_BENCH_WINDOW", r.err.find("PSX_BENCH_WINDOW") + 1), std::string::npos);
}

TEST_F(Session, AGameThatEndsCompletesAndLeavesAnExitTrace) {
  const RunResult r = run(demo_args("demo_end"), {{"PSX_EXIT_AFTER_MS", "\x01"}});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_in_order(r.err, {"tty: vblanks 180\n", "tty: demo finished\n"});
  EXPECT_NE(r.out.find("kelvantor runtime: execution completed, PC=0x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kelvantor runtime: [slice diag] slice_fired="), std::string::npos) << r.out;
  const auto j = nlohmann::json::parse(slurp(root() / "psx_cps_exit_trace.json"), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  for (const char *k : {"final_pc", "final_ra", "final_sp"}) {
    ASSERT_TRUE(j.contains(k)) << k;
    EXPECT_EQ(j[k].get<std::string>().rfind("0x", 0), 0u) << k;
  }
  EXPECT_TRUE(j.at("fntrace_seq").is_number_unsigned());
  EXPECT_TRUE(j.at("tail").is_array());
  EXPECT_EQ(j.at("stack").size(), 40u);
  // The completed line names the PC the trace has.
  EXPECT_NE(r.out.find("execution completed, PC=" + j["final_pc"].get<std::string>()), std::string::npos);
}

TEST_F(Session, AnExitTraceThatCannotBeCreatedIsSkipped) {
  fs::create_directories(root() / "psx_cps_exit_trace.json");  // a folder in the way
  const RunResult r = run(demo_args("demo_end"), {{"PSX_EXIT_AFTER_MS", "\x01"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor runtime: execution completed"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root() / "psx_cps_exit_trace.json"));
}

// The exit timer ends the process from inside the frame: the card block the
// guest wrote is on disk afterwards, in the memory-card file of port 1.
TEST_F(Session, ACardBlockWrittenByTheGuestIsOnDiskAfterAnExitFromTheFrame) {
  std::vector<std::string> args = demo_args();
  args[4] = (kBuild / "discs/session_card/session_card.cue").string();
  const RunResult r = run(args, {{"PSX_EXIT_AFTER_MS", "6000"}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.err.find("tty: card write flag=8 id=5a5d ack=5c5d end=47\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("kelvantor: PSX_EXIT_AFTER_MS reached, exiting\n"), std::string::npos);
  const std::string card = slurp(root() / "cards/card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  for (unsigned i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
}

TEST_F(Session, RefusalsOfTheSessionBody) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
    std::string refusal;  // kind in the last-run report, "" for none
  };
  std::vector<std::string> windowed = demo_args();
  windowed.erase(windowed.begin());  // no --headless: SDL video cannot start here
  const std::vector<Case> cases = {
      {"input route",
       demo_args(),
       {{"PSX_INPUT_ROUTE_FILE", "route.bin"}},
       2,
       "kelvantor: prestart input route rejected\n",
       ""},
      {"missing route",
       demo_args(),
       {{"PSX_INPUT_ROUTE_FILE", "route.bin"}},
       2,
       "input route rejected: cannot open (route.bin)\n",
       ""},
      {"route recording",
       demo_args(),
       {{"PSX_INPUT_ROUTE_RECORD", "out.route"}},
       2,
       "input route recording refused: recording needs the diagnostic product (out.route)\n",
       ""},
      {"window", windowed, {}, 1, "SDL_Init failed: ", "video_init"},
  };
  for (const Case &c : cases) {
    fs::remove(root() / "psx_last_run_report.json");
    const RunResult r = run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    // Refused before the guest ran.
    EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << c.name;
    if (!c.refusal.empty()) {
      const auto j = nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << c.name;
      EXPECT_EQ(j["start_refused"].value("kind", ""), c.refusal) << c.name;
      EXPECT_EQ(j["start_refused"].value("title", ""), "Game window could not be opened") << c.name;
    }
  }
}

// The MDEC comparison decoder needs no route: a session runs with it, the
// DMA channels of the MDEC then carried by their comparison machines. The
// guest's own count of vblanks says when it has run long enough; a soft
// stop then ends it normally, however slowly the machine ran meanwhile.
TEST_F(Session, TheDemoDiscRunsUnderTheMdecComparisonDecoder) {
  kelvantor::test::ChildOptions options;
  options.cwd = root();
  options.stdout_path = root() / "out.txt";
  options.drop_env_prefixes = {"PSX_",
                               "RIR_",
                               "APPIMAGE",
                               "DISPLAY",
                               "WAYLAND_DISPLAY",
                               "XDG_CURRENT_DESKTOP",
                               "GAMESCOPE_WAYLAND_DISPLAY",
                               "SteamGamepadUI"};
  options.set_env = {{"PSX_MDEC_SOURCE_MODEL", "octoshock-2.3"},
                     {"SDL_VIDEODRIVER", "nonexistent"},
                     {"SDL_VIDEO_DRIVER", "nonexistent"}};
  std::vector<std::string> argv{kelvantor::test::own_program_in(root()).string()};
  for (const std::string &a : demo_args()) argv.push_back(a);
  kelvantor::test::ChildProcess run(argv, options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_line("tty: vblanks 60\n", std::chrono::minutes(3))) << run.err();
  ASSERT_EQ(run.stop(SIGTERM, std::chrono::minutes(1)), 0) << run.err();
  expect_in_order(slurp(root() / "out.txt"), {"kelvantor runtime: executing from PC=0xBFC00000\n"});
  expect_in_order(run.err(), {"tty: Hello from the Kelvantor demo disc\n", "tty: vblanks 60\n"});
}

// Comparison profiles the session cannot honour end the process with their
// own message and status 2 before the guest runs, recorded as such. (A bad
// PSX_GPU_DMA_MODEL meets the GPU's own configuration halt first.)
TEST_F(Session, ComparisonProfileRefusalsEndWithStatusTwo) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"unknown CD model",
       {{"PSX_CD_DMA_MODEL", "octoshock-9"}},
       "[dma-model] invalid source CD model or missing route\n"},
      {"CD model without a route",
       {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}},
       "[dma-model] invalid source CD model or missing route\n"},
      {"unknown MDEC model", {{"PSX_MDEC_SOURCE_MODEL", "octoshock-9"}}, "[mdec-source] unknown model\n"},
  };
  for (const Case &c : cases) {
    fs::remove(root() / "psx_last_run_report.json");
    const RunResult r = run(demo_args(), c.env);
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << c.name;
    const auto j = nlohmann::json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.name;
    EXPECT_EQ(j.value("exit_origin", ""), "comparison_model_refused") << c.name;
  }
}

}  // namespace

// Discs the open BIOS cannot boot: the run ends by itself with status 1
// after the BIOS's message, not with a success when the exit timer fires. A
// malformed exit timer is reported once and keeps its default (none), so
// the run ends only because the boot failed.
TEST(SessionBootFailure, ADiscThatDoesNotBootEndsWithANonzeroStatus) {
  struct Case {
    const char *disc;
    const char *exit_after;
  };
  const Case cases[] = {{"machine_badexe", "60000"}, {"machine_missing", "60000"}, {"machine_badexe", "3s"}};
  const fs::path cwd = fs::temp_directory_path() / ("kv_bootfail_" + std::to_string(::getpid()));
  kelvantor::test::own_program_in(cwd);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.disc) + " " + c.exit_after);
    const fs::path cards = cwd / ("kv_bootfail_cards_" + std::to_string(::getpid()));
    const RunResult r = run_kelvantor(
        (cwd / "kelvantor").string(),
        {"--headless", "--bios", (cwd / "bios/openbios.bin").string(), "--disc",
         (kBuild / "discs" / c.disc / (std::string(c.disc) + ".bin")).string(), "--memcard-dir", cards.string()},
        cwd, {{"PSX_EXIT_AFTER_MS", c.exit_after}});
    fs::remove_all(cards);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("tty: kernel: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("kelvantor: the BIOS stopped before the game started (see its message above); exiting with "
                         "status 1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("PSX_EXIT_AFTER_MS reached"), std::string::npos) << r.out;
    const bool malformed = std::string(c.exit_after) == "3s";
    EXPECT_EQ(r.out.find("kelvantor: PSX_EXIT_AFTER_MS=\"3s\" is not a whole number of milliseconds; ignored (no "
                         "exit timer)\n") != std::string::npos,
              malformed)
        << r.out;
    EXPECT_EQ(r.out.find("will exit after") == std::string::npos, malformed) << r.out;
  }
  fs::remove_all(cwd);
}

namespace {

// Headless, the rumble update runs only with its trace on; without a
// gamepad it reports the guest's motors once with host "none".
TEST_F(Session, HeadlessRumbleTraceReportsTheMotorsWithoutAHost) {
  const RunResult traced = run(demo_args(), {{"PSX_RUMBLE_TRACE", "1"}});
  ASSERT_EQ(traced.status, 0) << traced.err;
  const std::string line = "kelvantor rumble: slot=1 small=0 large=0 host=none\n";
  const size_t at = traced.out.find(line);
  ASSERT_NE(at, std::string::npos) << traced.out;
  EXPECT_EQ(traced.out.find(line, at + 1), std::string::npos) << "unchanged motors are reported once";
  EXPECT_NE(traced.out.find("kelvantor rumble: slot=2 small=0 large=0 host=none\n"), std::string::npos);
  const RunResult plain = run(demo_args());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("kelvantor rumble:"), std::string::npos);
}

}  // namespace
}  // namespace kelvantor::apptest
