// The setup host's parts in-process: path rules and discovery, the
// generator's output protocol, the generate and rebuild jobs driven as the
// launcher's job thread drives them, sidecars, the refused-disc mark, the
// loop breaker and the retail BIOS search.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/setup_host.h"
#include "launcher/launcher_model.h"
#include "app/start_status.h"
#include "modules/codegen_forward.h"
#include "setup_fixture.h"
#include "support/saved_env.h"

namespace {

using namespace kelvantor::apptest;
using kelvantor::test::SavedEnv;

// Progress as the launcher's job thread records it.
struct Progress {
  std::mutex lock;
  std::vector<std::pair<std::string, float>> events;
  static void cb(void *user, const char *text, float fraction) {
    auto *p = static_cast<Progress *>(user);
    std::lock_guard<std::mutex> g(p->lock);
    p->events.emplace_back(text ? text : "<null>", fraction);
  }
  bool has(const std::string &text, float fraction) {
    for (auto &[t, f] : events)
      if (t == text && f == fraction) return true;
    return false;
  }
};

struct JobResult {
  int ok = -1;
  std::string out, err;
};

// Runs a job callback on its own thread with the launcher's buffer sizes.
JobResult run_job(TarvicLauncherJobFn job, const char *disc, Progress *progress) {
  JobResult r;
  std::thread t([&] {
    char out[512] = "", err[256] = "";
    r.ok = job(disc, out, sizeof out, err, sizeof err, progress ? Progress::cb : nullptr, progress);
    r.out = out;
    r.err = err;
  });
  t.join();
  return r;
}

class SetupHost : public SetupTree {
 protected:
  void SetUp() override {
    SetupTree::SetUp();
    for (const char *v : {"HALCYRA_PROJECT_ROOT", "HALCYRA_BUILD_DIR", "HALCYRA_FORCE_SETUP", "KELVANTOR_NO_FORWARD",
                          "KELVANTOR_DIAGNOSTIC", "KELVANTOR_TOOLCHAIN_DIR", "PARVANE_PYTHON", "PYTHON", "APPIMAGE"}) {
      saved_.emplace_back(std::make_unique<SavedEnv>(v));
      unsetenv(v);
    }
    char cwd[4096];
    old_cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    fs::create_directories(root() / "work");
    ASSERT_EQ(::chdir((root() / "work").c_str()), 0);
    setup_host_reset_state();
  }
  void TearDown() override {
    setup_host_reset_state();
    (void)::chdir(old_cwd_.c_str());
    saved_.clear();
    SetupTree::TearDown();
  }

  // A project with the stand-in, adopted through the launcher record as
  // start-up does; returns the record.
  TarvicLauncherCGameInfo apply(bool sources = true, const std::string &game_lines = "") {
    make_project(sources, game_lines);
    setenv("HALCYRA_PROJECT_ROOT", proj().c_str(), 1);
    TarvicLauncherCGameInfo info{};
    info.disc_verify = fake_verify;
    kelvantor_codegen_host_apply(&info, &kCodegenConfig);
    return info;
  }

  // A generator that records its arguments, one a line, then exits `status`.
  void recording_cli(int status = 0) {
    write("top/proj/kelvantor/kelvantor_cli.py",
          "import sys\nopen(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]) + '\\n')\n"
          "sys.exit(" + std::to_string(status) + ")\n");
  }
  std::vector<std::string> recorded_args() { return lines_of(slurp(proj() / "kelvantor/kelvantor_cli.py.args")); }

  static int fake_verify(const char *path, TarvicLauncherCDiscVerify *v) {
    std::snprintf(v->serial, sizeof v->serial, "SLUS_123.45");
    std::snprintf(v->expected_serials, sizeof v->expected_serials, "SLES_903.17");
    v->track_count = 2;
    v->verdict = 1;
    return 1;
  }

  std::vector<std::unique_ptr<SavedEnv>> saved_;
  std::string old_cwd_;
};

// ------------------------------------------------------------ path rules --

TEST_F(SetupHost, JoinAndParentRules) {
  struct Join {
    const char *dir, *name;
    size_t size;
    bool ok;
    const char *out;
  };
  for (const Join &c : std::vector<Join>{{"/a", "b", 64, true, "/a/b"},
                                         {"/a/", "b", 64, true, "/a/b"},
                                         {"C:\\x\\", "b", 64, true, "C:\\x\\b"},
                                         {"", "b", 64, true, "b"},
                                         {"", "", 64, false, ""},
                                         {"/abc", "def", 8, false, ""},  // never cut
                                         {"/abc", "de", 8, true, "/abc/de"}}) {
    char out[64] = "garbage";
    EXPECT_EQ(join_path(out, c.size, c.dir, c.name), c.ok) << c.dir << " " << c.name;
    EXPECT_STREQ(out, c.out);
  }
  struct Parent {
    const char *path, *parent;
  };
  for (const Parent &c : std::vector<Parent>{{"/a/b/c", "/a/b"},
                                             {"/a/b//", "/a"},
                                             {"a\\b", "a"},
                                             {"name", "."},
                                             {"/x", "/"},
                                             {"/", "/"}}) {
    char out[64];
    ASSERT_TRUE(setup_parent_dir(out, sizeof out, c.path));
    EXPECT_STREQ(out, c.parent) << c.path;
  }
}

TEST_F(SetupHost, PortableToolchainVersionRule) {
  struct Case {
    const char *installed, *minimum;
    bool ok;
  };
  for (const Case &c : std::vector<Case>{{"1.0.14", "1.0.14", true},
                                         {"1.0.9", "1.0.14", false},
                                         {"1.0", "1.0.0", false},
                                         {"v1.2", "1.1.99", true},
                                         {"V2", "1.9.9", true},
                                         {"1.0.15-beta", "1.0.14", true},
                                         {"1.0.0", "1.0", true},
                                         {"0.9", "1.0.14", false}}) {
    EXPECT_EQ(setup_version_at_least(c.installed, c.minimum), c.ok) << c.installed << " vs " << c.minimum;
  }
}

TEST_F(SetupHost, PortableToolchainReadiness) {
  // A toolchain folder without its own clang is ready once its CMake runs; a
  // version older than the minimum is not.
  const fs::path tc = root() / "tc";
  write("tc/bin/cmake", "#!/bin/sh\nexit 0\n");
  ::chmod((tc / "bin/cmake").c_str(), 0755);
  write("tc/parvane-toolchain.json", "{\"name\": \"x\", \"version\": \"1.0.14\"}\n");
  SavedEnv a("PARVANE_TOOLCHAIN_DIR"), b("PARVANE_TOOLCHAIN_MIN_VERSION"), c("CMAKE");
  setenv("PARVANE_TOOLCHAIN_DIR", tc.c_str(), 1);
  setenv("CMAKE", (tc / "bin/cmake").c_str(), 1);
  unsetenv("PARVANE_TOOLCHAIN_MIN_VERSION");
  EXPECT_TRUE(host_portable_cmake_ready());
  EXPECT_EQ(std::string(g_toolchain_bin), (tc / "bin").string());
  write("tc/parvane-toolchain.json", "{\"version\": \"1.0.9\"}\n");
  EXPECT_FALSE(host_portable_cmake_ready());
  setenv("PARVANE_TOOLCHAIN_MIN_VERSION", "Off", 1);
  EXPECT_TRUE(host_portable_cmake_ready());
  // A clang without ld.lld beside it fails the check.
  write("tc/bin/clang", "#!/bin/sh\nexit 0\n");
  ::chmod((tc / "bin/clang").c_str(), 0755);
  EXPECT_FALSE(host_portable_cmake_ready());
  // The toolchain one level down (entries of the folder) is found too.
  fs::remove(tc / "bin/clang");
  fs::create_directories(root() / "outer");
  fs::rename(tc, root() / "outer/v1");
  setenv("PARVANE_TOOLCHAIN_DIR", (root() / "outer").c_str(), 1);
  EXPECT_TRUE(resolve_toolchain_bin());
  EXPECT_EQ(std::string(g_toolchain_bin), (root() / "outer/v1/bin").string());
}

TEST_F(SetupHost, ProjectRootDiscovery) {
  make_project(false);
  setup_host_adopt_config(&kCodegenConfig);
  // A variable naming a folder without game.toml, or without the generator,
  // is ignored and the folder search runs.
  write("nogame/kelvantor/kelvantor_cli.py", "");
  write("nocli/game.toml", "");
  for (const char *bad : {"nogame", "nocli"}) {
    setenv("HALCYRA_PROJECT_ROOT", (root() / bad).c_str(), 1);
    const fs::path deep = proj() / "a";
    fs::create_directories(deep);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    ASSERT_TRUE(discover_project_root()) << bad;
    EXPECT_EQ(std::string(g_project_root), proj().string());
  }
  // A variable longer than the root's buffer is never cut to fit.
  setenv("HALCYRA_PROJECT_ROOT", (proj().string() + "/" + std::string(1100, 'x') + "/..").c_str(), 1);
  ASSERT_EQ(::chdir(root().c_str()), 0);
  EXPECT_FALSE(discover_project_root());
  EXPECT_STREQ(g_project_root, "");
  unsetenv("HALCYRA_PROJECT_ROOT");
  // Walking up: nine folders below the root is found, ten is not.
  fs::path start = proj();
  for (int i = 0; i < 10; ++i) start /= "d" + std::to_string(i);
  fs::create_directories(start);
  EXPECT_FALSE(walk_up_for_project_root(start.c_str()));
  EXPECT_TRUE(walk_up_for_project_root(start.parent_path().c_str()));
  EXPECT_EQ(std::string(g_project_root), proj().string());
  // A program inside a version folder of "releases" finds "src/current".
  fs::create_directories(root() / "layout/src");
  fs::rename(proj(), root() / "layout/src/current");
  fs::create_directories(root() / "layout/releases/1.2/bin");
  g_project_root[0] = '\0';
  EXPECT_TRUE(try_parvane_src_current((root() / "layout/releases/1.2/bin").c_str()));
  EXPECT_EQ(std::string(g_project_root), (root() / "layout/src/current").string());
  EXPECT_TRUE(try_parvane_src_current((root() / "layout/releases").c_str()));
  EXPECT_FALSE(try_parvane_src_current(root().c_str()));
}

TEST_F(SetupHost, BuildFolderChoice) {
  make_project(true);
  struct Case {
    const char *build_dir_name;
    std::vector<std::string> present;
    std::string name_file;  // content of kelvantor_exe_name-psx-runtime.txt ("" none)
    std::string dir, exe;
  };
  const std::vector<Case> cases = {
      {"", {"build-release", "build"}, "", "build", "halcyra"},
      {"build-release", {"build-release", "build"}, "", "build-release", "halcyra"},
      {"build-release", {"build-ci"}, "", "build-ci", "halcyra"},
      {"build-release", {}, "", "build-release", "halcyra"},
      {"", {}, "", "build-release", "halcyra"},
      {"build-release", {"build-release"}, "  \t\r\n", "build-release", "halcyra"},
      {"build-release", {"build-release"}, "renamed \r\n", "build-release", "renamed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.build_dir_name) + " " + c.dir + " " + c.name_file);
    for (const char *d : {"build-release", "build", "build-ci"}) fs::remove_all(proj() / d);
    for (const std::string &d : c.present) fs::create_directories(proj() / d);
    if (!c.name_file.empty()) write("top/proj/" + c.dir + "/kelvantor_exe_name-psx-runtime.txt", c.name_file);
    CodegenHostConfig cfg = kCodegenConfig;
    cfg.build_dir_name = c.build_dir_name;
    setup_host_adopt_config(&cfg);
    setup_copy(g_project_root, sizeof g_project_root, proj().c_str());
    ASSERT_TRUE(resolve_build_paths());
    EXPECT_EQ(std::string(g_build_dir), (proj() / c.dir).string());
    EXPECT_EQ(std::string(g_exe_path), (proj() / c.dir / c.exe).string());
  }
  // The build folder variable is used unchanged.
  setenv("HALCYRA_BUILD_DIR", "/some/where", 1);
  setup_host_adopt_config(&kCodegenConfig);
  ASSERT_TRUE(resolve_build_paths());
  EXPECT_STREQ(g_exe_path, "/some/where/halcyra");
}

// ------------------------------------------------------ output protocol --

TEST_F(SetupHost, JsonStringExtraction) {
  struct Case {
    const char *line, *key;
    size_t size;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"event":"phase","message":"hi"})", "message", 64, true, "hi"},
      {R"({"message": "spaced"})", "message", 64, false, ""},  // blank after the colon: not found
      {R"({"message":"a\"b\\c\/d"})", "message", 64, true, "a\"b\\c/d"},
      {R"({"message":"t\tn\nr\rb\bf\f"})", "message", 64, true, "t n r b f "},
      {R"({"message":"\u00e9\u20ac"})", "message", 64, true, "\xC3\xA9\xE2\x82\xAC"},
      {R"({"message":"\ud83d\ude00!"})", "message", 64, true, "\xF0\x9F\x98\x80!"},
      {R"({"message":"\ude00x"})", "message", 64, true, "?x"},
      {R"({"message":"\ud83dx"})", "message", 64, true, "?x"},
      {R"({"message":"\u0001z"})", "message", 64, true, " z"},
      {R"({"message":"unterminated)", "message", 64, true, "unterminated"},
      {R"({"message":""})", "message", 64, false, ""},
      {R"({"message":"abcdef"})", "message", 4, true, "abc"},
      {R"({"message":"ab\u20ac"})", "message", 5, true, "ab"},  // the euro sign would not fit
      {R"({"other":"x"})", "message", 64, false, ""},
  };
  for (const Case &c : cases) {
    char out[64] = "junk";
    EXPECT_EQ(json_get_string(c.line, c.key, out, c.size), c.ok) << c.line;
    EXPECT_EQ(std::string(out), c.out) << c.line;
  }
}

TEST_F(SetupHost, GeneratorOutputProtocol) {
  struct Case {
    const char *name;
    std::string script;
    int ok;
    int exit_code;
    bool refused;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"plain lines, error word", "echo 'step one'; echo 'compile Error here'; echo 'last line'; exit 2", 0, 2, false,
       "tool failed (exit 2): compile Error here"},
      {"plain lines, no error word", "echo 'first'; echo 'last words'; exit 2", 0, 2, false,
       "tool failed (exit 2): last words"},
      {"no output", "exit 5", 0, 5, false, "tool failed (exit 5)."},
      {"refused disc",
       R"(echo '{"event":"error","refused_given_disc":true,"message":"disc boots SLUS_123.45"}'; exit 3)", 0, 3,
       true, "Disc verification failed: disc boots SLUS_123.45"},
      {"refusal with blanks is not a refusal",
       R"(echo '{"event": "error", "refused_given_disc": true, "message":"odd"}'; exit 3)", 0, 3, false,
       "Disc verification failed: odd"},
      {"wrong dump without detail", "exit 3", 0, 3, false, "Disc verification failed (wrong dump)."},
      {"garbage", "printf '\\001\\002 junk\\n{not json\\nTraceback: boom\\nmore junk\\n'; exit 1", 0, 1, false,
       "tool failed (exit 1): Traceback: boom"},
      {"killed by a signal", "echo 'before'; kill -9 $$", 0, 1, false, "tool failed (exit 1): before"},
      {"success", "echo 'fine'; exit 0", 1, 0, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *argv[] = {"sh", "-c", c.script.c_str(), nullptr};
    char err[256] = "x";
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "tool"), c.ok);
    EXPECT_EQ(g_cli_last_exit_code, c.exit_code);
    EXPECT_EQ(g_cli_refused_given_disc, c.refused);
    EXPECT_EQ(std::string(err), c.err);
  }
  // A program that cannot start.
  const char *missing[] = {"/nonexistent/prog", nullptr};
  char err[256];
  EXPECT_EQ(run_cli_posix(missing, nullptr, nullptr, err, sizeof err, "tool"), 0);
  EXPECT_EQ(g_cli_last_exit_code, -1);
  EXPECT_EQ(std::string(err).rfind("Failed to spawn tool: ", 0), 0u) << err;
}

TEST_F(SetupHost, ProgressEventsAndTheReportedToolchain) {
  fs::create_directories(root() / "tcroot/bin");
  const std::string script =
      R"(echo '{"event":"phase","phase":"verify","message":"Checking","pct": 12.5}'; )"
      R"(echo '{"event":"phase","phase":"build","message":""}'; )"
      R"(echo '{"event":"phase","message":"","phase":""}'; )"
      R"(echo '{"event":"log","message":"a log line"}'; )"
      R"(echo '{"event":"result","toolchain_bin":"/nonexistent/bin"}'; )"
      R"(echo '{"event":"result","toolchain_bin":")" + (root() / "tcroot/bin").string() + R"("}'; )"
      R"(echo "tc=$KELVANTOR_TOOLCHAIN_DIR" > )" + (root() / "child_env.txt").string() + "; exit 0";
  const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
  Progress p;
  char err[256];
  ASSERT_EQ(run_cli_posix(argv, Progress::cb, &p, err, sizeof err, "tool"), 1);
  ASSERT_EQ(p.events.size(), 4u);
  EXPECT_EQ(p.events[0], (std::pair<std::string, float>{"Checking", 12.5f}));
  EXPECT_EQ(p.events[1], (std::pair<std::string, float>{"build", -1.0f}));
  EXPECT_EQ(p.events[2], (std::pair<std::string, float>{"<null>", -1.0f}));
  EXPECT_EQ(p.events[3], (std::pair<std::string, float>{"a log line", -1.0f}));
  // The non-folder result changed nothing; the folder one is kept for children,
  // while this process's own environment is left alone.
  EXPECT_EQ(std::string(g_cli_toolchain_bin), (root() / "tcroot/bin").string());
  EXPECT_EQ(std::getenv("KELVANTOR_TOOLCHAIN_DIR"), nullptr);
  const char *argv2[] = {"sh", "-c", script.c_str(), nullptr};
  ASSERT_EQ(run_cli_posix(argv2, nullptr, nullptr, err, sizeof err, "tool"), 1);
  EXPECT_EQ(slurp(root() / "child_env.txt"), "tc=" + (root() / "tcroot").string() + "\n");
}

// ----------------------------------------------------------------- apply --

TEST_F(SetupHost, ApplyInstallsTheSetupJobs) {
  std::string nine = "discs = [\n";
  for (int i = 1; i <= 9; ++i) nine += "  \"disc" + std::to_string(i) + ".cue\", # disc " + std::to_string(i) + "\n";
  nine += "]\n";
  TarvicLauncherCGameInfo info = apply(true, nine);
  EXPECT_EQ(info.setup_host_present, 1);
  EXPECT_EQ(info.setup_required, 0);
  EXPECT_EQ(info.persist_setup, host_persist_setup);
  EXPECT_EQ(info.disc_verify, host_disc_verify);
  EXPECT_EQ(g_inner_disc_verify, &SetupHost::fake_verify);
  EXPECT_EQ(info.generate, host_prepare_generate);
  EXPECT_EQ(info.generate_available, 1);
  EXPECT_STREQ(info.generate_title, "Generate BIOS + game C & rebuild");
  EXPECT_EQ(info.rebuild, host_rebuild_game);
  EXPECT_EQ(info.fmv_optimize, host_pgo_optimize);
  EXPECT_EQ(info.rebuild_enabled, 1);
  EXPECT_EQ(info.toolchain_update_available, host_toolchain_update_available);
  EXPECT_STREQ(info.action_label, "Generate & rebuild…");
  EXPECT_STREQ(info.description, kCodegenConfig.note_rebuild);
  ASSERT_EQ(info.disc_count, 8);
  EXPECT_EQ(info.persist_disc_set, host_persist_setup_discs);
  EXPECT_EQ(info.discs[0].disc_number, 1);
  EXPECT_EQ(info.discs[0].label, nullptr);
  EXPECT_EQ(std::string(info.discs[7].path), (proj() / "disc8.cue").string());
  // Applying again keeps one wrapper, never wrapping the wrapper.
  kelvantor_codegen_host_apply(&info, &kCodegenConfig);
  EXPECT_EQ(g_inner_disc_verify, &SetupHost::fake_verify);

  // One disc installs no list; absolute paths stay as they are.
  fs::remove_all(proj());
  info = apply(true, "discs = [\"/abs/one.cue\"]\n[other]\ndiscs = [\"x\", \"y\"]\n");
  EXPECT_EQ(info.disc_count, 0);
  EXPECT_EQ(g_num_discs, 1);
  EXPECT_STREQ(g_disc_paths[0], "/abs/one.cue");
}

TEST_F(SetupHost, ApplyAsksForSetupWhenSourcesAreMissingOrForced) {
  TarvicLauncherCGameInfo info = apply(false);
  EXPECT_EQ(info.setup_required, 1);
  EXPECT_EQ(info.setup_wizard_required, 1);
  setenv("HALCYRA_FORCE_SETUP", "1", 1);
  add_sources();
  TarvicLauncherCGameInfo forced{};
  kelvantor_codegen_host_apply(&forced, &kCodegenConfig);
  EXPECT_EQ(forced.setup_required, 1);
  unsetenv("HALCYRA_FORCE_SETUP");
  // Present sources remove the generate stamp.
  write("top/proj/.kelvantor_last_generate", std::to_string(std::time(nullptr)) + "\n");
  TarvicLauncherCGameInfo fine{};
  kelvantor_codegen_host_apply(&fine, &kCodegenConfig);
  EXPECT_EQ(fine.setup_required, 0);
  EXPECT_FALSE(fs::exists(proj() / ".kelvantor_last_generate"));
  // Without a configuration nothing is installed.
  CodegenHostConfig off = kCodegenConfig;
  off.cmake_target = "";
  TarvicLauncherCGameInfo none{};
  kelvantor_codegen_host_apply(&none, &off);
  EXPECT_EQ(none.setup_host_present, 0);
  // Without a project the host offers no setup, unless setup is forced.
  fs::remove_all(proj());
  unsetenv("HALCYRA_PROJECT_ROOT");
  TarvicLauncherCGameInfo bare{};
  kelvantor_codegen_host_apply(&bare, &kCodegenConfig);
  EXPECT_EQ(bare.setup_host_present, 0);
  EXPECT_EQ(bare.setup_required, 0);
  setenv("HALCYRA_FORCE_SETUP", "1", 1);
  TarvicLauncherCGameInfo forced_bare{};
  kelvantor_codegen_host_apply(&forced_bare, &kCodegenConfig);
  unsetenv("HALCYRA_FORCE_SETUP");
  EXPECT_EQ(forced_bare.setup_host_present, 1);
  EXPECT_EQ(forced_bare.setup_required, 1);
  EXPECT_EQ(forced_bare.generate, nullptr);
}

TEST_F(SetupHost, LoopBreakerNoteForAFreshStampOnly) {
  make_project(false);
  write("top/proj/generated/SLUS_000.00_dispatch.c", "");
  setenv("HALCYRA_PROJECT_ROOT", proj().c_str(), 1);
  const long long now = std::time(nullptr);
  struct Case {
    std::string stamp;
    bool note;
  };
  for (const Case &c : std::vector<Case>{{std::to_string(now - 60) + "\r\n", true},
                                         {std::to_string(now - 21000), true},
                                         {std::to_string(now + 3600), false},
                                         {std::to_string(now - 21700), false},
                                         {"0", false},
                                         {"12abc", false}}) {
    SCOPED_TRACE(c.stamp);
    write("top/proj/.kelvantor_last_generate", c.stamp);
    TarvicLauncherCGameInfo info{};
    kelvantor_codegen_host_apply(&info, &kCodegenConfig);
    EXPECT_EQ(info.setup_required, 1);
    if (c.note) {
      EXPECT_EQ(std::string(info.description),
                "A Generate completed here recently, yet the launcher still cannot find "
                "generated/SLES_903.17_dispatch.c and the BIOS backends under kelvantor/generated/. generated/ "
                "contains: SLUS_000.00_dispatch.c. Running Generate again will very likely loop — please report this "
                "to the port maintainer: the project's boot-EXE names disagree.");
    } else {
      EXPECT_STREQ(info.description, kCodegenConfig.note_rebuild);
    }
  }
  // Game code present, BIOS backends missing: the BIOS advice.
  write(std::string("top/proj/") + kDispatchRel, "");
  write("top/proj/.kelvantor_last_generate", std::to_string(now));
  TarvicLauncherCGameInfo info{};
  kelvantor_codegen_host_apply(&info, &kCodegenConfig);
  const std::string note = info.description;
  EXPECT_NE(note.find("cannot find the BIOS backends under kelvantor/generated/. generated/ contains: "),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("no BIOS backend"), std::string::npos);
}

// ------------------------------------------------------- generate / rebuild --

TEST_F(SetupHost, GenerateThroughTheInstalledCallback) {
  TarvicLauncherCGameInfo info = apply(false);
  write_image("top/proj/bios/SCPH5552.BIN", 524288, kScph5552Crc);
  fs::create_directories(proj() / "build-release");
  const fs::path good = disc("good", kTitleSerial);
  Progress p;
  const JobResult r = run_job(info.generate, good.c_str(), &p);
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(r.out, good.string());
  EXPECT_TRUE(p.has("Starting kelvantor generate…", 0.02f));
  EXPECT_TRUE(p.has("Verifying disc", 10.0f));
  EXPECT_TRUE(p.has("Generate complete", 1.0f));
  EXPECT_TRUE(fs::is_regular_file(proj() / kDispatchRel));
  EXPECT_EQ(kelvantor_codegen_host_sources_missing(&kCodegenConfig), 0);
  // Translated sources: the boot program's functions and the BIOS module of
  // the adopted image (its CRC-32 in the image description).
  const std::string game = slurp(proj() / kDispatchRel);
  EXPECT_NE(game.find("KV_EXPORT void func_80010000(CPUState *c)"), std::string::npos);
  EXPECT_NE(game.find("KV_EXPORT void func_80010010(CPUState *c)"), std::string::npos);
  EXPECT_NE(slurp(proj() / "kelvantor/generated/SCPH5552_full.c").find("0xD786F0B9u"), std::string::npos);
  const long long stamp = std::stoll(slurp(proj() / ".kelvantor_last_generate"));
  EXPECT_LE(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 5);
  // The disc and the adopted BIOS in all four places.
  const std::string bios = fs::canonical(proj() / "bios/SCPH5552.BIN").string();
  for (const fs::path &dir : {proj(), root() / "work", proj() / "build-release"}) {
    EXPECT_EQ(slurp(dir / "disc.cfg"), good.string() + "\n") << dir;
    EXPECT_EQ(slurp(dir / "bios.cfg"), bios + "\n") << dir;
  }
  EXPECT_EQ(std::string(g_wizard_bios), bios);
  for (const auto &e : fs::directory_iterator(proj()))
    EXPECT_EQ(e.path().filename().string().find(".kelvantor_write_probe"), std::string::npos);
}

// The generator itself, run as the host runs it.
class SetupGenerator : public SetupTree {
 protected:
  void SetUp() override {
    SetupTree::SetUp();
    make_project(false);
  }
  ProgramRun generate(const fs::path &disc_path, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"python3", (proj() / "kelvantor/kelvantor_cli.py").string(), "generate",
                                     "--project-root", proj().string(), "--config", (proj() / "game.toml").string(),
                                     "--disc", disc_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--gen-marker", "SLES_903.17_dispatch.c"});
    return run_program(args, root() / "generate.log");
  }
  // `cc -fsyntax-only` on a generated source, with the runtime's headers.
  ProgramRun syntax_check(const fs::path &source) {
    return run_program({"cc", "-fsyntax-only", "-I", KELVANTOR_SOURCE_DIR, source.string()}, root() / "cc.log");
  }
};

TEST_F(SetupGenerator, TranslatesTheBootProgramOfEveryImageLayout) {
  for (const char *mode : {"mode2", "mode1", "cooked"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(proj() / "generated");
    const ProgramRun r = generate(disc(std::string("d_") + mode, kTitleSerial, mode));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 functions translated from entry 0x80010000, 0 left to the interpreter"),
              std::string::npos) << r.out;
    const std::string game = slurp(proj() / kDispatchRel);
    // The entry and the function it calls, found by following the call.
    EXPECT_NE(game.find("KV_EXPORT void func_80010000(CPUState *c)"), std::string::npos);
    EXPECT_NE(game.find("KV_EXPORT void func_80010010(CPUState *c)"), std::string::npos);
    EXPECT_NE(game.find("kelvantor_generated_serial(void) { return \"SLES_903.17\"; }"), std::string::npos);
    const ProgramRun cc = syntax_check(proj() / kDispatchRel);
    EXPECT_EQ(cc.status, 0) << cc.out;
  }
}

TEST_F(SetupGenerator, TranslatesARealGuestProgram) {
  const fs::path exe_path = fs::path(KELVANTOR_BINARY_DIR) / "guest/machine_hello.exe";
  const std::string exe = slurp(exe_path);
  ASSERT_GT(exe.size(), 0x800u) << exe_path;
  uint32_t entry = 0;
  for (int i = 3; i >= 0; --i) entry = entry << 8 | static_cast<uint8_t>(exe[0x10 + i]);
  const ProgramRun r = generate(disc("hello", kTitleSerial, "mode2", exe));
  ASSERT_EQ(r.status, 0) << r.out;
  char name[64];
  std::snprintf(name, sizeof name, "KV_EXPORT void func_%08X(CPUState *c)", entry);
  const std::string game = slurp(proj() / kDispatchRel);
  EXPECT_NE(game.find(name), std::string::npos) << name;
  const ProgramRun cc = syntax_check(proj() / kDispatchRel);
  EXPECT_EQ(cc.status, 0) << cc.out;
}

TEST_F(SetupGenerator, CorruptDiscsAreRefusedWithTheirError) {
  const fs::path good = disc("good", kTitleSerial, "cooked");
  const std::string image = slurp(good);
  const fs::path raw = disc("raw", kTitleSerial, "mode2");
  const std::string raw_image = slurp(root() / "discs/raw (Track 01).bin");
  ASSERT_GT(raw_image.size(), 18u * 2352);
  std::string huge_dir = image;  // the root directory claims 2 GB
  const size_t length_at = 16 * 2048 + 156 + 10;
  huge_dir.replace(length_at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  struct Case {
    const char *name;
    fs::path disc;
    const char *error;
  } cases[] = {
      {"no volume", write("bad/noise.iso", std::string(100000, '\x5A')),
       "disc image unreadable: no ISO 9660 volume descriptor at sector 16"},
      {"truncated raw track", write("bad/short.bin", raw_image.substr(0, 18 * 2352)),
       "past the end of the image"},
      {"oversized directory", write("bad/huge.iso", huge_dir),
       "disc image unreadable: a directory is 2147483647 bytes, more than 1048576"},
      {"cue without FILE", write("bad/empty.cue", "TRACK 01 MODE2/2352\n"),
       "disc image unreadable: cue sheet names no FILE"},
      {"boot file not an EXE", disc("notexe", kTitleSerial, "cooked", std::string(4096, 'x')),
       "boot program SLES_903.17;1 unreadable: not a PS-X EXE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = generate(c.disc, {"--json-progress"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("{\"event\":\"error\",\"message\":\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(proj() / kDispatchRel));
  }
  EXPECT_EQ(generate(raw).status, 0);
}

TEST_F(SetupGenerator, BiosSourcesComeFromTheModuleBuilder) {
  // A ROM whose first function is "jr ra; nop", named by the image's profile.
  std::string rom(524288, '\0');
  rom.replace(0, 4, std::string("\x08\x00\xE0\x03", 4));
  const fs::path bios = write("bios/rom.bin", rom);
  write("top/proj/kelvantor/bios_profiles/SCPH5552.json", "{\"rom_functions\": [3217031168]}\n");
  const fs::path d = disc("good", kTitleSerial);
  const ProgramRun r = generate(d, {"--bios", bios.string(), "--bios-stem", "SCPH5552"});
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path gen = proj() / "kelvantor/generated";
  const std::string full = slurp(gen / "SCPH5552_full.c"), dispatch = slurp(gen / "SCPH5552_dispatch.c");
  EXPECT_NE(full.find("KV_EXPORT void func_BFC00000(CPUState *c)"), std::string::npos);
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08Xu", crc32_compute(reinterpret_cast<const uint8_t *>(rom.data()), rom.size()));
  EXPECT_NE(full.find(crc), std::string::npos) << crc;
  EXPECT_NE(dispatch.find("SCPH5552_psx_bios_backend"), std::string::npos);
  // The two sources build one module together.
  const ProgramRun cc = run_program({"cc", "-shared", "-fPIC", "-I", KELVANTOR_SOURCE_DIR, "-o",
                                     (root() / "bios.so").string(), (gen / "SCPH5552_full.c").string(),
                                     (gen / "SCPH5552_dispatch.c").string()},
                                    root() / "cc.log");
  EXPECT_EQ(cc.status, 0) << cc.out;
  // A stem that is no C name is refused before anything is written.
  fs::remove_all(gen);
  const ProgramRun bad = generate(d, {"--bios", bios.string(), "--bios-stem", "SCPH-5552"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("BIOS stem is not a C name: SCPH-5552"), std::string::npos) << bad.out;
  EXPECT_FALSE(fs::exists(gen));
  // A boot program that cannot be read leaves no BIOS sources either.
  const ProgramRun no_exe = generate(disc("notexe", kTitleSerial, "cooked", std::string(4096, 'x')),
                                     {"--bios", bios.string(), "--bios-stem", "SCPH5552"});
  EXPECT_EQ(no_exe.status, 2) << no_exe.out;
  EXPECT_FALSE(fs::exists(gen));
}

TEST_F(SetupHost, CorruptDiscFailsTheGenerateJob) {
  TarvicLauncherCGameInfo info = apply(false);
  const fs::path bad = write("discs/noise.iso", std::string(100000, '\x5A'));
  const JobResult r = run_job(info.generate, bad.c_str(), nullptr);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "kelvantor generate failed (exit 2): disc image unreadable: no ISO 9660 volume descriptor at "
                   "sector 16");
  EXPECT_EQ(g_cli_last_exit_code, 2);
  EXPECT_FALSE(fs::exists(proj() / kDispatchRel));
}

TEST_F(SetupHost, RefusedDiscIsMarkedUntilAnotherDiscIsVerified) {
  TarvicLauncherCGameInfo info = apply(false);
  const fs::path wrong = disc("wrong", "SLUS_123.45");
  const JobResult r = run_job(info.generate, wrong.c_str(), nullptr);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "Disc verification failed: disc boots SLUS_123.45, this title needs SLES_903.17");
  EXPECT_EQ(g_cli_last_exit_code, 3);
  EXPECT_EQ(std::string(g_refused_disc), wrong.string());
  // Generated without a BIOS: the sidecar is not written.
  EXPECT_FALSE(fs::exists(proj() / "bios.cfg"));

  // The same disc, written with backslashes, is refused by the wrapper.
  std::string backslashed = wrong.string();
  for (char &c : backslashed)
    if (c == '/') c = '\\';
  psx_start_refusal_reset();
  TarvicLauncherCDiscVerify v{};
  EXPECT_EQ(info.disc_verify(backslashed.c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 3);
  char rows[1024];
  psx_start_launcher_status_json(rows, sizeof rows);
  EXPECT_NE(std::string(rows).find("verdict=refused serial=SLUS_123.45 expected=SLES_903.17 tracks=2; setup refused "
                                   "the selected disc"),
            std::string::npos)
      << rows;
  // Another disc clears the mark; the wrapped verdict is passed on unchanged.
  TarvicLauncherCDiscVerify other{};
  EXPECT_EQ(info.disc_verify("/some/other.cue", &other), 1);
  EXPECT_EQ(other.verdict, 1);
  EXPECT_STREQ(g_refused_disc, "");
  TarvicLauncherCDiscVerify again{};
  info.disc_verify(wrong.c_str(), &again);
  EXPECT_EQ(again.verdict, 1);
  psx_start_refusal_reset();
}

TEST_F(SetupHost, GenerateRefusalsBeforeTheGenerator) {
  TarvicLauncherCGameInfo info = apply(false);
  // No disc.
  EXPECT_EQ(run_job(info.generate, "", nullptr).err, "No disc selected.");
  // A staged BIOS that is gone.
  g_wizard_bios_explicit = true;
  setup_copy(g_wizard_bios, sizeof g_wizard_bios, "/gone/bios.bin");
  const fs::path good = disc("good", kTitleSerial);
  EXPECT_EQ(run_job(info.generate, good.c_str(), nullptr).err, "Staged BIOS not found: /gone/bios.bin");
  g_wizard_bios[0] = '\0';
  // A project folder the probe cannot be created in.
  fs::create_directories(proj() / ".kelvantor_write_probe");
  EXPECT_EQ(run_job(info.generate, good.c_str(), nullptr).err,
            "The install folder is not writable: " + proj().string() +
                ". Move the game folder somewhere writable (e.g. your user folder) or fix its permissions, then "
                "retry.");
  fs::remove(proj() / ".kelvantor_write_probe");
  // Not ready: no project.
  setup_host_reset_state();
  EXPECT_EQ(host_prepare_generate(good.c_str(), nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
  char err[256];
  host_prepare_generate(good.c_str(), nullptr, 0, err, sizeof err, nullptr, nullptr);
  EXPECT_STREQ(err, "Local codegen tools are not available.");
}

TEST_F(SetupHost, HostilePathsReachTheGeneratorUnchanged) {
  TarvicLauncherCGameInfo info = apply(false);
  recording_cli();
  const std::string odd = "we\"ird $(touch pwned) `id`; rm -rf x 'q'";
  const fs::path d = write("discs/" + odd + ".cue", "x");
  const fs::path b = write("bios dir/" + odd + ".bin", "b");
  g_wizard_bios_explicit = true;
  setup_copy(g_wizard_bios, sizeof g_wizard_bios, b.c_str());
  const JobResult r = run_job(info.generate, d.c_str(), nullptr);
  ASSERT_EQ(r.ok, 1) << r.err;
  const std::vector<std::string> want = {"generate", "--project-root", proj().string(), "--config",
                                         (proj() / "game.toml").string(), "--disc", d.string(), "--bios",
                                         fs::canonical(b).string(), "--bios-stem", "SCPH5552", "--gen-marker",
                                         "SLES_903.17_dispatch.c", "--json-progress"};
  EXPECT_EQ(recorded_args(), want);
  EXPECT_FALSE(fs::exists(root() / "work/pwned"));
  EXPECT_FALSE(fs::exists(proj() / "pwned"));
}

TEST_F(SetupHost, RebuildCommandLines) {
  TarvicLauncherCGameInfo info = apply(true);
  recording_cli();
  const fs::path d = disc("good", kTitleSerial);
  struct Case {
    bool pgo, diagnostic;
    std::vector<std::string> tail;
  };
  const std::string diag = (proj() / "build-diagnostic").string();
  for (const Case &c : std::vector<Case>{
           {false, false, {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}},
           {true, false, {"--force-pgo", "--pgo-video", "--json-progress"}},
           {true, true, {"--diagnostic-only", "--diagnostic-dir", diag, "--json-progress"}}}) {
    SCOPED_TRACE(std::to_string(c.pgo) + std::to_string(c.diagnostic));
    char out[512], err[256];
    host_rebuild_game_ex(d.c_str(), c.pgo, c.diagnostic, out, sizeof out, err, sizeof err, nullptr, nullptr);
    std::vector<std::string> want = {"rebuild",      "--project-root", proj().string(),
                                     "--config",     (proj() / "game.toml").string(),
                                     "--build-dir",  (proj() / "build-release").string(),
                                     "--target",     "psx-runtime",
                                     "--exe-basename", "halcyra",
                                     "--disc",       d.string()};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(recorded_args(), want);
    // The generator succeeded, but no product was built (a diagnostic build
    // leaves that check to its caller).
    if (!c.diagnostic)
      EXPECT_EQ(std::string(err), "Build succeeded but binary missing: " + (proj() / "build-release/halcyra").string());
  }
  // PGO needs a playable disc.
  JobResult r = run_job(info.fmv_optimize, "/no/such.cue", nullptr);
  EXPECT_EQ(r.err, "Select a playable disc image before optimizing FMV.");
}

TEST_F(SetupHost, RebuildBuildsTheProductWithCMakeAndNinja) {
  TarvicLauncherCGameInfo info = apply(false);
  // Generate first, then rebuild through the installed callback.
  const fs::path d = disc("good", kTitleSerial);
  ASSERT_EQ(run_job(info.generate, d.c_str(), nullptr).ok, 1);
  product_project();
  Progress p;
  JobResult r = run_job(info.rebuild, d.c_str(), &p);
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(r.out, (proj() / "build-release/halcyra").string());
  EXPECT_TRUE(fs::is_regular_file(proj() / "build-release/halcyra"));
  EXPECT_TRUE(p.has("Starting rebuild (cmake)…", 0.05f));
  EXPECT_TRUE(p.has("Build complete", 1.0f));
  // A project whose program has another name: built, but no product.
  fs::remove_all(proj() / "build-release");
  product_project(false);
  r = run_job(info.rebuild, d.c_str(), nullptr);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "Build succeeded but binary missing: " + (proj() / "build-release/halcyra").string());
  // A broken project: the generator's error line.
  write("top/proj/main.c", "this is not C\n");
  fs::remove_all(proj() / "build-release");
  r = run_job(info.rebuild, d.c_str(), nullptr);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err.rfind("kelvantor rebuild failed (exit 1): ", 0), 0u) << r.err;
}

// -------------------------------------------------------------- sidecars --

TEST_F(SetupHost, PersistedChoicesInEveryPlace) {
  TarvicLauncherCGameInfo info = apply(true);
  fs::create_directories(proj() / "build-release");
  const std::vector<fs::path> places = {proj(), root() / "work", proj() / "build-release"};
  const fs::path bios = write_image("top/proj/bios/x.bin", 524288, 1);
  ASSERT_EQ(info.persist_setup(nullptr, "/d/one.cue", "bios/x.bin"), 0);
  for (const fs::path &dir : places) {
    EXPECT_EQ(slurp(dir / "bios.cfg"), fs::canonical(bios).string() + "\n") << dir;
    EXPECT_EQ(slurp(dir / "disc.cfg"), "/d/one.cue\n") << dir;
  }
  // An empty BIOS removes every bios.cfg and counts as an explicit choice.
  info.persist_setup(nullptr, nullptr, "");
  for (const fs::path &dir : places) EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
  EXPECT_TRUE(g_wizard_bios_explicit);
  char out[1100];
  write_image("top/proj/bios/SCPH5552.BIN", 524288, kScph5552Crc);
  EXPECT_EQ(resolve_bios_arg(out), 0);

  // A set of three with an empty third; then nine keep eight.
  TarvicLauncherCDisc three[3] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}, {3, nullptr, ""}};
  host_persist_setup_discs(nullptr, three, 3, nullptr);
  EXPECT_EQ(g_wizard_disc_count, 2);
  for (const fs::path &dir : places) EXPECT_EQ(slurp(dir / "disc.cfg"), "/d/1.cue\n/d/2.cue\n\n") << dir;
  std::vector<std::string> names;
  std::vector<TarvicLauncherCDisc> nine;
  for (int i = 0; i < 9; ++i) names.push_back("/d/" + std::to_string(i) + ".cue");
  for (int i = 0; i < 9; ++i) nine.push_back({i + 1, nullptr, names[i].c_str()});
  host_persist_setup_discs(nullptr, nine.data(), 9, nullptr);
  EXPECT_EQ(g_wizard_disc_count, 8);
  EXPECT_EQ(lines_of(slurp(proj() / "disc.cfg")).size(), 8u);
  // Every entry empty: nothing is written.
  TarvicLauncherCDisc blank[2] = {{1, nullptr, ""}, {2, nullptr, nullptr}};
  host_persist_setup_discs(nullptr, blank, 2, nullptr);
  EXPECT_EQ(lines_of(slurp(proj() / "disc.cfg")).size(), 8u);
  // No temporary file is left anywhere.
  for (const fs::path &dir : places)
    for (const auto &e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SetupHost, SidecarsTowardTheProduct) {
  apply(true);
  const std::string product = (proj() / "build-release/halcyra").string();
  fs::create_directories(proj() / "build-release");
  write("top/proj/disc.cfg", "/a.cue\n/b.cue\n \t\n");
  write("top/proj/settings.toml", "[audio]\nvolume = 5\n");
  write("top/proj/build-release/disc.cfg", "\r\n");
  sync_project_disc_cfg_to_product(product.c_str());
  sync_project_settings_to_product(product.c_str());
  EXPECT_EQ(slurp(proj() / "build-release/disc.cfg"), "/a.cue\n/b.cue\n");
  EXPECT_EQ(slurp(proj() / "build-release/settings.toml"), "[audio]\nvolume = 5\n");
  write("top/proj/disc.cfg", "/c.cue\n");
  write("top/proj/settings.toml", "changed\n");
  sync_project_disc_cfg_to_product(product.c_str());
  sync_project_settings_to_product(product.c_str());
  EXPECT_EQ(slurp(proj() / "build-release/disc.cfg"), "/a.cue\n/b.cue\n");
  EXPECT_EQ(slurp(proj() / "build-release/settings.toml"), "[audio]\nvolume = 5\n");
  EXPECT_FALSE(fs::exists(proj() / "build-release/settings.toml.setup.tmp"));
  // A leftover temporary name blocks the copy without being touched.
  fs::remove(proj() / "build-release/settings.toml");
  write("top/proj/build-release/settings.toml.setup.tmp", "someone else's\n");
  sync_project_settings_to_product(product.c_str());
  EXPECT_FALSE(fs::exists(proj() / "build-release/settings.toml"));
}

TEST_F(SetupHost, RelativePathsResolveUnderTheRootOrBesideTheProduct) {
  apply(true);
  resolve_build_paths();
  write("top/proj/only_root.bin", "r");
  write("top/proj/build-release/only_product.bin", "p");
  char out[1100];
  EXPECT_EQ(absolutize_existing_file(out, "only_root.bin"), 1);
  EXPECT_EQ(std::string(out), fs::canonical(proj() / "only_root.bin").string());
  EXPECT_EQ(absolutize_existing_file(out, "only_product.bin"), 1);
  EXPECT_EQ(std::string(out), fs::canonical(proj() / "build-release/only_product.bin").string());
  EXPECT_EQ(absolutize_existing_file(out, "nowhere.bin"), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(SetupHost, DiscSetRecordedThroughTheGeneratorTool) {
  TarvicLauncherCGameInfo info = apply(false, "id = \"SLES-90317\"\ndiscs = [\"old.cue\"]\n\n[video]\nscale = 2\n");
  const fs::path d1 = disc("one", kTitleSerial), d2 = disc("two", "SLES_903.18");
  TarvicLauncherCDisc set[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
  host_persist_setup_discs(nullptr, set, 2, nullptr);
  Progress p;
  ASSERT_EQ(run_job(info.generate, d1.c_str(), &p).ok, 1);
  EXPECT_TRUE(p.has("Recording the disc set…", 0.03f));
  EXPECT_EQ(slurp(proj() / "game.toml"), "[game]\ntitle = \"Halcyra\"\nid = \"SLES-90317\"\ndiscs = [\"" +
                                             d1.string() + "\", \"" + d2.string() + "\"]\n\n[video]\nscale = 2\n");
  // A tool that fails leaves a note and the generate goes on.
  write("top/proj/kelvantor/tools/new_project_layout/update_disc_set.py", "import sys\nsys.exit(1)\n");
  Progress q;
  ASSERT_EQ(run_job(info.generate, d1.c_str(), &q).ok, 1);
  EXPECT_TRUE(q.has("Could not record every disc — continuing with the boot disc.", 0.03f));
}

// ------------------------------------------------------------ BIOS search --

TEST_F(SetupHost, RetailBiosSearch) {
  make_project(true);
  fs::create_directories(proj() / "build-release");
  setenv("HALCYRA_PROJECT_ROOT", proj().c_str(), 1);
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, uint32_t>> images;  // path under root(), CRC (size 512 KiB)
    std::string sidecar;                                    // proj/bios.cfg content ("" none)
    bool explicit_none;
    std::string found;  // path under root() ("" none)
  };
  const std::vector<Case> cases = {
      {"two folders above, firmware", {{"firmware/scph-5552.bin", kScph5552Crc}}, "", false, "firmware/scph-5552.bin"},
      {"bios folder wins over the root", {{"top/proj/SCPH5552.BIN", kScph5552Crc}, {"top/proj/bios/scph5552.bin", kScph5552Crc}},
       "", false, "top/proj/bios/scph5552.bin"},
      {"another model's image", {{"top/proj/bios/SCPH5552.BIN", kScph1001Crc}}, "", false, ""},
      {"dangling sidecar stops the search", {{"top/proj/bios/SCPH5552.BIN", kScph5552Crc}}, "/gone.bin\n", false, ""},
      {"explicit no BIOS", {{"top/proj/SCPH5552.BIN", kScph5552Crc}}, "", true, ""},
      {"sidecar names a file", {{"top/proj/mine.bin", 7}}, "mine.bin \r\n", false, "top/proj/mine.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *d : {"firmware", "top/proj/bios", "top/proj/SCPH5552.BIN", "top/proj/mine.bin", "top/proj/bios.cfg",
                          "top/proj/build-release/bios.cfg", "work/bios.cfg"})
      fs::remove_all(root() / d);
    setup_host_reset_state();
    TarvicLauncherCGameInfo info{};
    kelvantor_codegen_host_apply(&info, &kCodegenConfig);
    for (const auto &[path, crc] : c.images) write_image(path, 524288, crc);
    if (!c.sidecar.empty()) write("top/proj/bios.cfg", c.sidecar);
    g_wizard_bios_explicit = c.explicit_none;
    ::testing::internal::CaptureStderr();
    char out[1100] = "junk";
    const int got = resolve_bios_arg(out);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.found.empty()) {
      EXPECT_EQ(got, 0);
      EXPECT_STREQ(out, "");
      if (c.sidecar.empty()) {
        EXPECT_FALSE(fs::exists(proj() / "bios.cfg"));
      }
      continue;
    }
    ASSERT_EQ(got, 1);
    const std::string want = fs::canonical(root() / c.found).string();
    EXPECT_EQ(std::string(out), want);
    if (c.sidecar.empty()) {
      EXPECT_EQ(slurp(proj() / "bios.cfg"), want + "\n");
      EXPECT_EQ(slurp(root() / "work/bios.cfg"), want + "\n");
      EXPECT_EQ(slurp(proj() / "build-release/bios.cfg"), want + "\n");
      EXPECT_EQ(err, "kelvantor-codegen: setup adopted retail BIOS " + want + "\n");
      EXPECT_EQ(std::string(g_wizard_bios), want);
    }
  }
  // A 512 KiB + 1 file with the right name is never read.
  setup_host_reset_state();
  TarvicLauncherCGameInfo info{};
  kelvantor_codegen_host_apply(&info, &kCodegenConfig);
  for (const char *d : {"top/proj/bios.cfg", "top/proj/build-release/bios.cfg", "work/bios.cfg"})
    fs::remove(root() / d);
  write_image("top/proj/bios/SCPH5552.BIN", 524289, kScph5552Crc);
  char out[1100];
  EXPECT_EQ(resolve_bios_arg(out), 0);
  // The right image with one byte changed is not adopted either.
  const fs::path img = write_image("top/proj/bios/SCPH5552.BIN", 524288, kScph5552Crc);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('\x5a');
  }
  EXPECT_EQ(resolve_bios_arg(out), 0);
  EXPECT_FALSE(fs::exists(proj() / "bios.cfg"));
}

TEST_F(SetupHost, DiagnosticBuildOnDemand) {
  make_project(false);
  setup_host_adopt_config(&kCodegenConfig);
  char out[1100], err[512];
  // A root without the generator, then one without its configuration.
  setup_copy(g_project_root, sizeof g_project_root, root().c_str());
  EXPECT_FALSE(host_build_diagnostic_on_demand(out, err));
  EXPECT_EQ(std::string(err), "kelvantor_cli.py not found under " + root().string());
  write("nocfg/kelvantor/kelvantor_cli.py", "");
  setup_copy(g_project_root, sizeof g_project_root, (root() / "nocfg").c_str());
  EXPECT_FALSE(host_build_diagnostic_on_demand(out, err));
  EXPECT_EQ(std::string(err), "game.toml not found under " + (root() / "nocfg").string());
  // The real project: the stand-in builds the diagnostic product with CMake.
  setup_copy(g_project_root, sizeof g_project_root, proj().c_str());
  resolve_build_paths();
  const fs::path d = disc("good", kTitleSerial);
  g_ready = true;
  ASSERT_TRUE(resolve_cli_path(g_project_root, g_cli_path));
  setup_copy(g_game_toml, sizeof g_game_toml, (proj() / "game.toml").c_str());
  ASSERT_EQ(host_prepare_generate(d.c_str(), nullptr, 0, err, sizeof err, nullptr, nullptr), 1) << err;
  product_project();
  ASSERT_TRUE(host_build_diagnostic_on_demand(out, err)) << err;
  EXPECT_EQ(std::string(out), (proj() / "build-diagnostic/halcyra").string());
  EXPECT_TRUE(fs::is_regular_file(out));
  EXPECT_FALSE(fs::exists(proj() / "build-release/halcyra"));
  // A build that makes no diagnostic product.
  fs::remove_all(proj() / "build-diagnostic");
  product_project(false);
  EXPECT_FALSE(host_build_diagnostic_on_demand(out, err));
  EXPECT_STREQ(err, "build finished but build-diagnostic/ has no product");
}

TEST_F(SetupHost, RelaunchWithoutAPathExitsInAChild) {
  apply(true);
  // The launcher of this build never asks for a relaunch, so the path is missing.
  EXPECT_EXIT(psx_game_codegen_relaunch_or_exit("/d.cue"), ::testing::ExitedWithCode(1),
              "kelvantor-codegen: relaunch requested but no path");
}

}  // namespace

// ------------------------------------------------- through the launcher --

TEST_F(SetupHost, LauncherJobsRunTheGeneratorAndTheBuild) {
  TarvicLauncherCGameInfo info = apply(false);
  product_project();
  const fs::path d = disc("good", kTitleSerial);
  launcher_set_exe_dir(root().c_str());
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  launcher_model_init(m.get(), nullptr, &info, d.c_str());
  ASSERT_TRUE(m->offer_setup_flow);
  launcher_model_start_prepare_disc(m.get(), d.c_str());
  ASSERT_TRUE(m->job_running) << m->job_error;
  EXPECT_STREQ(m->job_status, "Generating BIOS + game sources…");
  // Generate, then the chained rebuild, each collected by the poll.
  bool saw_progress = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (m->job_running && std::chrono::steady_clock::now() < deadline) {
    launcher_model_poll_prepare_disc(m.get());
    saw_progress = saw_progress || m->job_progress >= 0.0f;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  launcher_model_job_join();
  ASSERT_FALSE(m->job_running);
  EXPECT_STREQ(m->job_error, "");
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(std::string(m->setup_output_path), (proj() / "build-release/halcyra").string());
  EXPECT_TRUE(fs::is_regular_file(m->setup_output_path));
  EXPECT_EQ(m->pending_action, 3);
  EXPECT_STREQ(m->job_status, "Build complete — restarting…");
  // The choice was written beside the product too.
  EXPECT_EQ(slurp(proj() / "build-release/disc.cfg"), d.string() + "\n");
  launcher_set_exe_dir("");
}
