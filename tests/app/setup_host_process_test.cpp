// The setup host in the real program: the self-check, the diagnostics
// collection and the hand-over to a built product, in temporary project
// trees with the stand-in generator.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "setup_fixture.h"

namespace {

using namespace kelvantor::apptest;

// The setup host's switches, cleared for every run unless a case sets them.
std::map<std::string, std::string> setup_host_env(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {
      {"HALCYRA_PROJECT_ROOT", "\x01"}, {"HALCYRA_BUILD_DIR", "\x01"}, {"HALCYRA_FORCE_SETUP", "\x01"},
      {"KELVANTOR_NO_FORWARD", "\x01"}, {"KELVANTOR_DIAGNOSTIC", "\x01"}, {"PARVANE_PYTHON", "\x01"},
      {"PYTHON", "\x01"}};
  for (auto &[k, v] : extra) env[k] = v;
  return env;
}

class SetupHostProcess : public SetupTree {};

TEST_F(SetupHostProcess, SelfcheckPrintsItsMembersInOrderAsJson) {
  const std::vector<std::string> order = {
      "display_name",          "project_root",          "expected_bios_stem",        "expected_bios_id",
      "expected_bios_crc32",   "game_dispatch",         "game_dispatch_present",     "bios_backends_present",
      "sources_missing",       "diagnostic_dir",        "diagnostic_build_present",  "diagnostic_marker",
      "diagnostic_mode_requested", "overlay_cache_configured", "toolchain_ready",   "toolchain_note"};
  struct Case {
    bool sources;
    int status;
  };
  for (const Case c : {Case{true, 0}, Case{false, 2}}) {
    SCOPED_TRACE(c.sources);
    fs::remove_all(proj());
    make_project(c.sources);
    write("top/proj/game.toml", "[game]\ntitle = \"Halcyra \\\"Q\\\"\"\n[runtime]\noverlay_cache = false\n"
                            "  overlay_cache = true # last one wins\n");
    write("top/proj/diagnostic-mode.txt", "on\n");
    const RunResult r = run_kelvantor(exe(), {"--setup-selfcheck"}, proj(), setup_host_env());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, order);
    // One member a line, two blanks of indent.
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), order.size() + 2);
    EXPECT_EQ(lines[1].rfind("  \"display_name\": ", 0), 0u);
    EXPECT_EQ(j["display_name"], "Halcyra");
    EXPECT_EQ(j["project_root"], proj().string());
    EXPECT_EQ(j["expected_bios_stem"], "SCPH5552");
    EXPECT_EQ(j["expected_bios_id"], "SCPH-5552");
    EXPECT_EQ(j["expected_bios_crc32"], "0xD786F0B9");
    EXPECT_EQ(j["game_dispatch"], kDispatchRel);
    EXPECT_EQ(j["game_dispatch_present"], c.sources);
    EXPECT_EQ(j["bios_backends_present"], c.sources);
    EXPECT_EQ(j["sources_missing"], !c.sources);
    EXPECT_EQ(j["diagnostic_dir"], "build-diagnostic");
    EXPECT_EQ(j["diagnostic_build_present"], false);
    EXPECT_EQ(j["diagnostic_marker"], "diagnostic-mode.txt");
    EXPECT_EQ(j["diagnostic_mode_requested"], true);
    EXPECT_EQ(j["overlay_cache_configured"], true);
    EXPECT_TRUE(j["toolchain_ready"].is_boolean());
    EXPECT_TRUE(j["toolchain_note"].is_string());
  }
}

TEST_F(SetupHostProcess, SelfcheckEscapesControlBytesOfTheRoot) {
  // A root whose name carries a quote, a backslash and a tab stays valid JSON.
  const fs::path odd = root() / "we\"ird\\ro\tot";
  fs::create_directories(odd);
  fs::copy(fs::path(KELVANTOR_SOURCE_DIR) / "tools/codegen/kelvantor", odd / "kelvantor", fs::copy_options::recursive);
  std::ofstream(odd / "game.toml") << "[game]\n";
  const RunResult r = run_kelvantor(exe(), {"--setup-selfcheck"}, odd, setup_host_env());
  EXPECT_EQ(r.status, 2) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["project_root"], odd.string());
}

TEST_F(SetupHostProcess, SelfcheckWithoutRootAndDiagnosticsVerdicts) {
  // No project anywhere above the working folder.
  RunResult r = run_kelvantor(exe(), {"--setup-selfcheck"}, root(), setup_host_env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\": \"project root not found\"}\n");
  r = run_kelvantor(exe(), {"--collect-diagnostics"}, root(), setup_host_env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor-codegen: project root not found\n"), std::string::npos);

  // The stand-in's diagnostics run and its verdict is the exit status.
  make_project(true);
  r = run_kelvantor(exe(), {"--collect-diagnostics"}, proj(), setup_host_env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"project_root\""), std::string::npos);
  write("top/proj/kelvantor/kelvantor_cli.py", "import sys\nprint('diagnostics failed')\nsys.exit(4)\n");
  r = run_kelvantor(exe(), {"--collect-diagnostics"}, proj(), setup_host_env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("diagnostics failed"), std::string::npos);
  // An interpreter named by PARVANE_PYTHON that does not exist falls back to PATH;
  // with an empty PATH there is none.
  r = run_kelvantor(exe(), {"--collect-diagnostics"}, proj(), setup_host_env({{"PATH", "/nonexistent"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor-codegen: no usable Python"), std::string::npos);
}

TEST_F(SetupHostProcess, ForwardsToTheProductWithTheHandOverArguments) {
  make_project(true);
  recording_program("top/proj/build-release/halcyra");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {"--launcher"}},
      {{"--disc", "a b.cue"}, {}, {"--disc", "a b.cue", "--launcher"}},
      {{"--headless"}, {}, {"--headless"}},
      {{"--no-launcher"}, {}, {"--no-launcher"}},
      {{"--launcher"}, {}, {"--launcher"}},
      {{"--replay", "r.rpl"}, {}, {"--replay", "r.rpl"}},
      {{"--replay"}, {}, {"--replay", "--launcher"}},
      {{}, {{"PSX_NO_LAUNCHER", ""}}, {}},
      {{}, {{"PSX_HEADLESS", "1"}}, {}},
      {{}, {{"PSX_HEADLESS", "0"}}, {"--launcher"}},
      {{}, {{"KELVANTOR_NO_FORWARD", "0"}}, {"--launcher"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
    fs::remove(proj() / "build-release/record.txt");
    // Started from a folder outside the project: the product still runs in the root.
    fs::create_directories(proj() / "sub/deeper");
    const RunResult r = run_kelvantor(exe(), c.args, proj() / "sub/deeper", setup_host_env(c.env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kelvantor-codegen: setup host forwarding to product build:\n  " +
                         (proj() / "build-release/halcyra").string()),
              std::string::npos);
    std::vector<std::string> want = {"cwd=" + proj().string()};
    for (const std::string &a : c.expected) want.push_back("arg=" + a);
    EXPECT_EQ(lines_of(slurp(proj() / "build-release/record.txt")), want);
  }
}

TEST_F(SetupHostProcess, DiagnosticProductTakesOverAndDropsTheSwitch) {
  make_project(true);
  recording_program("top/proj/build-release/halcyra");
  recording_program("top/proj/build-diagnostic/halcyra");
  const RunResult r = run_kelvantor(exe(), {"--diagnostic", "--headless"}, proj(), setup_host_env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvantor-codegen: diagnostic mode requested (diagnostic-mode.txt / --diagnostic / "
                       "KELVANTOR_DIAGNOSTIC):\n  reports land under build-diagnostic\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(proj() / "build-release/record.txt"));
  EXPECT_EQ(lines_of(slurp(proj() / "build-diagnostic/record.txt")),
            (std::vector<std::string>{"cwd=" + proj().string(), "arg=--headless"}));
}

TEST_F(SetupHostProcess, ForwardingStopsAndTheSetupProgramStarts) {
  make_project(true);
  recording_program("top/proj/build-release/halcyra");
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
  };
  for (const Case &c : {Case{"no-forward", {{"KELVANTOR_NO_FORWARD", "1"}}},
                        Case{"force-setup", {{"HALCYRA_FORCE_SETUP", "yes"}}}}) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_kelvantor(exe(), {"--headless"}, proj(), setup_host_env(c.env));
    EXPECT_EQ(r.err.find("forwarding to product build"), std::string::npos);
    EXPECT_FALSE(fs::exists(proj() / "build-release/record.txt"));
    EXPECT_NE(r.err.find("kelvantor: main() entered"), std::string::npos);
  }
  // Sources missing: nothing to hand over to.
  fs::remove(proj() / kDispatchRel);
  RunResult r = run_kelvantor(exe(), {"--headless"}, proj(), setup_host_env());
  EXPECT_FALSE(fs::exists(proj() / "build-release/record.txt")) << r.err;
  add_sources();

  // The product is the running program itself.
  fs::remove(proj() / "build-release/halcyra");
  const fs::path running = kelvantor::test::own_program_in(root() / "running");
  fs::create_symlink(running, proj() / "build-release/halcyra");
  r = run_kelvantor(exe(), {"--headless"}, proj(), setup_host_env(), running);
  EXPECT_EQ(r.err.find("forwarding to product build"), std::string::npos) << r.err;

  // A product that cannot be executed: the setup program goes on starting.
  fs::remove(proj() / "build-release/halcyra");
  write("top/proj/build-release/halcyra", "not a program\n");
  ::chmod((proj() / "build-release/halcyra").c_str(), 0644);
  r = run_kelvantor(exe(), {"--headless"}, proj(), setup_host_env());
  const size_t failed = r.err.find("kelvantor-codegen: execv product exe failed");
  ASSERT_NE(failed, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kelvantor:", failed), std::string::npos) << "the program did not go on: " << r.err;
}

TEST_F(SetupHostProcess, HandOverCopiesDiscListAndSettingsBesideTheProduct) {
  make_project(true);
  recording_program("top/proj/build-release/halcyra");
  write("top/proj/disc.cfg", "/discs/one.cue\n/discs/two.cue\n\n");
  write("top/proj/settings.toml", "[video]\nscale = 3\n");
  write("top/proj/build-release/disc.cfg", "\n");
  run_kelvantor(exe(), {}, proj(), setup_host_env());
  EXPECT_EQ(slurp(proj() / "build-release/disc.cfg"), "/discs/one.cue\n/discs/two.cue\n");
  EXPECT_EQ(slurp(proj() / "build-release/settings.toml"), "[video]\nscale = 3\n");

  // Files the product already has are kept.
  write("top/proj/build-release/disc.cfg", "/mine.cue\n");
  write("top/proj/build-release/settings.toml", "mine\n");
  run_kelvantor(exe(), {}, proj(), setup_host_env());
  EXPECT_EQ(slurp(proj() / "build-release/disc.cfg"), "/mine.cue\n");
  EXPECT_EQ(slurp(proj() / "build-release/settings.toml"), "mine\n");
  EXPECT_FALSE(fs::exists(proj() / "build-release/settings.toml.setup.tmp"));
}

TEST_F(SetupHostProcess, ProjectRootAndBuildFolderVariables) {
  make_project(true);
  recording_program("elsewhere/out/halcyra");
  // Root named by the title's variable, build folder by its own; started far away.
  const RunResult r = run_kelvantor(exe(), {"--headless"}, root(),
                                    setup_host_env({{"HALCYRA_PROJECT_ROOT", proj().string()},
                                                    {"HALCYRA_BUILD_DIR", (root() / "elsewhere/out").string()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(slurp(root() / "elsewhere/out/record.txt")),
            (std::vector<std::string>{"cwd=" + proj().string(), "arg=--headless"}));
}

}  // namespace
