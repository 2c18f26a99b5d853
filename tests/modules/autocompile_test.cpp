// Background compilation driven by scripted shell commands: the result-line
// grammar, failure classes, failed runs and their backoff on a fake clock,
// the degraded reason, the command limit, the child's environment and
// shutdown of a child that ignores SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "modules/autocompile.h"
#include "modules/overlay_codegen_hash.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

uint64_t g_autocompile_now = 100000;
uint64_t autocompile_fake_now() { return g_autocompile_now; }
int g_rescans = 0;
void count_rescan() { ++g_rescans; }

// Processes of the group that are not zombies.
int live_members(pid_t group) {
  int count = 0;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text;
    std::getline(in, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') ++count;
  }
  return count;
}

class AutocompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    autocompile_reset_for_tests();
    autocompile_set_clock_for_tests(autocompile_fake_now);
    autocompile_set_rescan_for_tests(count_rescan);
    autocompile_set_kill_delay_ms_for_tests(30);
    g_autocompile_now = 100000;
    g_rescans = 0;
    static unsigned runs = 0;
    dir = fs::path(::testing::TempDir()) / ("kv_autocompile_" + std::to_string(getpid()) + "_" + std::to_string(++runs));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    autocompile_reset_for_tests();
    autocompile_set_clock_for_tests(nullptr);
    autocompile_set_rescan_for_tests(nullptr);
    autocompile_set_kill_delay_ms_for_tests(3000);
    fs::remove_all(dir);
  }
  void configure(const std::string &command) {
    ::testing::internal::CaptureStdout();
    autocompile_configure(command.c_str(), dir.c_str());
    configure_out = ::testing::internal::GetCapturedStdout();
  }
  // Starts one run and collects it the way the frame loop does.
  void run_once() {
    ASSERT_EQ(autocompile_request(), 1);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (autocompile_busy() && std::chrono::steady_clock::now() < limit) {
      autocompile_poll_main();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(autocompile_busy());
  }
  static json status() {
    char buf[16384];
    const int n = autocompile_status_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    return json::parse(buf);
  }
  static json report() {
    char buf[32768];
    const int n = autocompile_report_json(buf, sizeof buf);
    EXPECT_GT(n, 2);
    return json::parse(buf);
  }

  fs::path dir;
  std::string configure_out;
};

TEST(AutocompileGrammar, ResultLines) {
  const struct {
    const char *line;
    int valid;
    uint32_t ok, failed, skipped;
  } cases[] = {
      {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2", 1, 3, 1, 2},
      {"  \tPSX_SHARD_RESULT ok=0 failed=0 skipped=0", 1, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 ms=120", 1, 3, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 ms=120\tunits_2=7\r", 1, 3, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 done", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 ms=", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 m-s=1", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0ms=1", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=3 failed=0", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=x failed=0 skipped=0", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=4294967296 failed=0 skipped=0", 0, 0, 0, 0},
      {"PSX_SHARD_RESULT ok=4294967295 failed=0 skipped=0", 1, 4294967295u, 0, 0},
      {"xPSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t ok = 99, failed = 99, skipped = 99;
    EXPECT_EQ(autocompile_parse_result_line(c.line, &ok, &failed, &skipped), c.valid) << c.line;
    if (c.valid) {
      EXPECT_EQ(ok, c.ok) << c.line;
      EXPECT_EQ(failed, c.failed) << c.line;
      EXPECT_EQ(skipped, c.skipped) << c.line;
    }
  }
}

TEST_F(AutocompileTest, SuccessfulRunAddsUnitsAndRescans) {
  configure("printf 'working\\r\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\nPSX_SHARD_RESULT ok=2 failed=0 "
            "skipped=1\\n'");
  EXPECT_EQ(configure_out, "") << "no interpreter path to test";
  EXPECT_EQ(code_provider_active()->request, &autocompile_request);
  EXPECT_STREQ(code_provider_active()->name, "gcc");
  run_once();
  EXPECT_EQ(g_rescans, 1);
  const json r = report();
  EXPECT_EQ(r["runs"], 1);
  EXPECT_EQ(r["runs_failed"], 0);
  EXPECT_EQ(r["runs_with_result"], 1);
  EXPECT_EQ(r["units_compiled"], 2) << "the last result line counts";
  EXPECT_EQ(r["units_skipped"], 1);
  EXPECT_EQ(r["units_attempted"], 2);
  EXPECT_EQ(r["consistent"], 1);
  const json s = status();
  EXPECT_EQ(s["state"], "idle");
  EXPECT_EQ(s["last_exit"], 0);
  EXPECT_EQ(s["retry_ms"], 0);
  EXPECT_EQ(s["degraded"], 0);
  EXPECT_EQ(s["output_tail"], "working\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\nPSX_SHARD_RESULT ok=2 failed=0 skipped=1\n");
  EXPECT_EQ(autocompile_request(), 1) << "no backoff after a success";
  autocompile_shutdown();
}

// Runs that fail: exit 0 without a result line, a failed unit, an
// unterminated or overlong line, a missing working folder. Each one delays
// the next request: 1 s, 2 s, 4 s ... 256 s, then 300 s.
TEST_F(AutocompileTest, FailedRunsBackOffAndDegradeOnce) {
  const struct {
    const char *command;
    int exit_code;
  } failing[] = {
      {"true", 0},
      {"echo 'PSX_SHARD_RESULT ok=1 failed=1 skipped=0'", 0},
      {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", 0},
      {"printf '%02000d\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n' 0", 0},
      {"echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; exit 3", 3},
  };
  uint64_t expected_delay = 1000;
  int runs = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto &f : failing) {
      configure(f.command);
      ::testing::internal::CaptureStdout();
      run_once();
      const std::string out = ::testing::internal::GetCapturedStdout();
      ++runs;
      const json s = status();
      EXPECT_EQ(s["last_exit"], f.exit_code) << f.command;
      EXPECT_EQ(s["fails"], runs) << f.command;
      EXPECT_EQ(s["consecutive_fails"], std::min(runs, 31)) << f.command;
      EXPECT_EQ(s["retry_ms"], expected_delay) << f.command;
      EXPECT_EQ(autocompile_request(), 0) << "refused before the retry time";
      g_autocompile_now += expected_delay;
      expected_delay = std::min<uint64_t>(expected_delay * 2, 300000);
      if (runs == 3) {
        EXPECT_NE(out.find("kelvantor: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 0).\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("  Last compiler output:\n"), std::string::npos);
        EXPECT_EQ(s["degraded"], 1);
        EXPECT_EQ(s["degraded_reason"].get<std::string>().rfind("overlay autocompile failed 3 consecutive runs (last "
                                                                "exit 0); nothing is being compiled",
                                                                0),
                  0u);
      } else {
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << "printed once, at the third failure";
      }
    }
  }
  EXPECT_EQ(status()["retry_ms"], 0);
  EXPECT_EQ(expected_delay, 300000u);
  // A missing working folder ends the child with 126.
  ::testing::internal::CaptureStdout();
  autocompile_configure("echo hi", (dir / "missing").c_str());
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  run_once();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status()["last_exit"], 126);
  EXPECT_EQ(status()["retry_ms"], 300000) << "the backoff stays at 300 s";
}

TEST_F(AutocompileTest, FailureClassesAndCompileErrors) {
  std::string script = "echo 'COMPILE ERROR: run0.c'; echo '  note: something'; echo 'run0.c:3: error: bad'; "
                       "echo 'SHARD FAIL [cc] 0x80098000: compile'; echo 'SHARD FAIL [cc] 0x80098010: compile'; ";
  for (int i = 1; i <= 8; ++i) script += "echo 'SHARD FAIL [class" + std::to_string(i) + "] 0x8009" + std::to_string(i) + "000: x'; ";
  script += "echo 'SHARD FAIL [] nothing'; echo 'PSX_SHARD_RESULT ok=0 failed=10 skipped=0'";
  configure(script);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  run_once();
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvantor: overlay compile: a unit failed and runs interpreted: SHARD FAIL [cc] 0x80098000: "
                     "compile | run0.c:3: error: bad\n"),
            std::string::npos)
      << err;
  const std::string notice = "kelvantor: overlay compile: more than 8 failure classes; later classes are counted, not named\n";
  ASSERT_NE(err.find(notice), std::string::npos);
  EXPECT_EQ(err.find(notice), err.rfind(notice));
  const json r = report();
  ASSERT_EQ(r["failure_classes"].size(), 8u);
  EXPECT_EQ(r["failure_classes"][0]["class"], "cc");
  EXPECT_EQ(r["failure_classes"][0]["count"], 2);
  EXPECT_EQ(r["failure_classes"][0]["first_error"], "run0.c:3: error: bad");
  EXPECT_EQ(r["failure_classes"][1]["first_error"], "") << "the error block ended at the first fail line";
  EXPECT_EQ(r["failure_classes"][7]["class"], "class7");
  EXPECT_EQ(r["fail_lines"], 10);
  EXPECT_EQ(r["fail_lines_in_unnamed_classes"], 1);
  EXPECT_EQ(r["units_failed"], 10);
  EXPECT_EQ(r["runs_failed"], 1);
  EXPECT_EQ(r["failure_classes_max"], 8);
  EXPECT_EQ(r["output_tail_max"], 2000);
  char tiny[40];
  EXPECT_EQ(autocompile_report_json(tiny, sizeof tiny), 2);
  EXPECT_STREQ(tiny, "{}");
  EXPECT_EQ(autocompile_report_json(tiny, 2), 0);
}

TEST_F(AutocompileTest, CommandLengthLimit) {
  const std::string longest(8191, 'x');
  configure(longest);
  EXPECT_EQ(autocompile_configured(), 1);
  ::testing::internal::CaptureStderr();
  autocompile_configure((longest + "x").c_str(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kelvantor: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile DISABLED. "
            "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n");
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_EQ(autocompile_request(), 0);
}

TEST_F(AutocompileTest, InterpreterCheck) {
  const fs::path spaced = dir / "tool chain";
  fs::create_directories(spaced);
  const fs::path interp = spaced / "python3";
  std::ofstream(interp) << "#!/bin/sh\n";
  fs::permissions(interp, fs::perms::owner_all);
  configure("'" + interp.string() + "' script.py --x");
  EXPECT_EQ(configure_out, "kelvantor: overlay autocompile interpreter: " + interp.string() + "\n");
  EXPECT_EQ(autocompile_degraded_reason(), nullptr);
  const fs::path missing = spaced / "python9";
  configure("\"" + missing.string() + "\" script.py");
  EXPECT_EQ(configure_out, "kelvantor: overlay autocompile interpreter '" + missing.string() +
                               "' is missing or not executable \xE2\x80\x94 every compile run will fail.\n");
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_EQ(std::string(autocompile_degraded_reason()),
            "overlay autocompile interpreter \"" + missing.string() +
                "\" is missing or not executable; every compile run will fail and overlay execution will stay in "
                "the interpreter.");
  configure("'' x");
  EXPECT_EQ(configure_out, "") << "an empty quoted word ends the check";
}

// The child gets its variables in its own environment; this process's
// environment is never changed.
TEST_F(AutocompileTest, ChildEnvironment) {
  autocompile_set_cache_paths("/c/cache", "/c/caps.json");
  configure("echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|$PSX_OVERLAY_FLAVOR|"
            "$PSX_OVERLAY_ARCH_ABI|$(pwd)\"; echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'");
  EXPECT_EQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), nullptr);
  EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);
  run_once();
  EXPECT_EQ(status()["output_tail"],
            "/c/cache|/c/caps.json|1|0|linux-x64|" + fs::canonical(dir).string() + "\nPSX_SHARD_RESULT ok=0 failed=0 skipped=0\n");
  ASSERT_EQ(autocompile_child_env_count(), 5);
  EXPECT_STREQ(autocompile_child_env_entry(4), "PSX_OVERLAY_ARCH_ABI=linux-x64");
}

// A child that ignores SIGTERM is killed after the kill delay, and nothing
// of its process group survives.
TEST_F(AutocompileTest, ShutdownKillsAChildThatIgnoresSigterm) {
  configure("trap '' TERM; echo \"pid $$\"; sleep 60 & sleep 60; wait");
  ASSERT_EQ(autocompile_request(), 1);
  long pid = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid == 0 && std::chrono::steady_clock::now() < limit) {
    const std::string tail = status()["output_tail"];
    if (tail.rfind("pid ", 0) == 0 && tail.find('\n') != std::string::npos) pid = std::atol(tail.c_str() + 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(static_cast<pid_t>(-pid), 0), 0) << "the group runs";
  EXPECT_EQ(status()["state"], "running");
  const auto start = std::chrono::steady_clock::now();
  autocompile_shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Killed members may linger as zombies until they are reaped; none may
  // still run.
  int alive = live_members(static_cast<pid_t>(pid));
  for (int i = 0; i < 500 && alive; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    alive = live_members(static_cast<pid_t>(pid));
  }
  EXPECT_EQ(alive, 0) << "no process of the group survives";
  EXPECT_EQ(status()["state"], "idle");
  EXPECT_EQ(status()["last_exit"], 128 + SIGKILL);
  EXPECT_EQ(report()["runs_stopped_at_quit"], 1);
}

TEST_F(AutocompileTest, ToolchainHashCheck) {
  const fs::path inc = dir / "include";
  fs::create_directories(inc);
  EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), PSX_OVERLAY_CODEGEN_HASH), 1) << "no header";
  const struct {
    const char *text;
    int answer;
  } cases[] = {
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 2540498721\n", 1},
      {"#define SOMETHING 1\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678u\n", 0},
  };
  for (const auto &c : cases) {
    std::ofstream(inc / "overlay_codegen_hash.h", std::ios::trunc) << c.text;
    EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), PSX_OVERLAY_CODEGEN_HASH), c.answer) << c.text;
  }
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_EQ(std::string(autocompile_degraded_reason()),
            "stale overlay toolchain: " + (inc / "overlay_codegen_hash.h").string() +
                " names codegen hash 0x12345678 but this runtime was built with 0x976cef21, so compiled shards would "
                "land in a cache directory the runtime never reads and every overlay would stay interpreted. Restage "
                "overlay_toolchain/ from the framework this runtime was built against (kelvantor_cli.py rebuild, or "
                "tools/release_stage.py).");
  EXPECT_EQ(autocompile_check_toolchain_hash("", 5), 1);
  EXPECT_EQ(autocompile_check_toolchain_hash(inc.c_str(), 0), 1);
}

}  // namespace
