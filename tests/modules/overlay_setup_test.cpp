// The start-up overlay preparation worker on temporary trees: environment
// files, the order in which capture paths win, the toolchain hash check, the
// exact bundled compile commands and their quoting, the compiler store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/overlay_worker.h"
#include "modules/autocompile.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_manifest.h"
#include "modules/overlay_setup.h"
#include "support/saved_env.h"
#include "support/trace_text.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::SavedEnv;
using kelvantor::test::slurp;
using KelvantorV4::OverlaySetupInputs;

const char *const kEnvNames[] = {
    "PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",    "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN",
    "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD",
    "PSX_OVERLAY_BACKEND"};

// Writes the file, creating the folders above it first.
void spit_creating_dirs(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string hash_header(uint32_t hash) {
  char text[96];
  std::snprintf(text, sizeof text, "#define PSX_OVERLAY_CODEGEN_HASH 0x%08Xu\n", hash);
  return text;
}

class OverlaySetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kEnvNames) {
      saved.emplace_back(std::make_unique<SavedEnv>(name));
      unsetenv(name);
    }
    static unsigned runs = 0;
    base = fs::path(::testing::TempDir()) / ("kv_setup_" + std::to_string(getpid()) + "_" + std::to_string(++runs));
    fs::remove_all(base);
    root = base / "project";
    exe = base / "a" / "b" / "exe";
    tc = exe / "overlay_toolchain";
    fs::create_directories(root);
    fs::create_directories(exe);
    spit_creating_dirs(exe / "kelvantor", "");
    reset();
  }
  void TearDown() override {
    reset();
    saved.clear();
    fs::remove_all(base);
  }
  static void reset() {
    overlay_capture_reset_for_tests();
    overlay_autocapture_reset_for_tests();
    autocompile_reset_for_tests();
    overlay_loader_reset_for_tests();
    overlay_backend_reset_for_tests();
  }
  OverlaySetupInputs inputs() const {
    OverlaySetupInputs in;
    in.args = {(exe / "kelvantor").string()};
    in.exe_dir = exe.string();
    in.project_root = root.string();
    in.game_id = "SLUS-00001";
    in.config_path = (root / "game.toml").string();
    return in;
  }
  // A bundled toolchain whose header names this runtime's hash (or another).
  void stage_toolchain(uint32_t hash) {
    spit_creating_dirs(tc / "python/bin/python3", "#!/bin/sh\n");
    fs::permissions(tc / "python/bin/python3", fs::perms::owner_all);
    spit_creating_dirs(tc / "include/overlay_codegen_hash.h", hash_header(hash));
  }
  // Runs the worker; its standard output.
  std::string run(const OverlaySetupInputs &in) {
    ::testing::internal::CaptureStdout();
    try {
      KelvantorV4::overlay_setup_worker(in);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<std::unique_ptr<SavedEnv>> saved;
  fs::path base, root, exe, tc;
};

TEST_F(OverlaySetupTest, EnvironmentFileTable) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // path below base, text
    std::string env_captures;
    std::string want_captures, want_root;  // below base
  };
  const Case cases[] = {
      {"project .env, single quotes",
       {{"project/.env", "PSX_OVERLAY_CAPTURES = 'caps/x.json'\n"}},
       "",
       "project/caps/x.json",
       ""},
      {"project .kelvantor.env first",
       {{"project/.kelvantor.env", "PSX_OVERLAY_CAPTURE_ROOT=\"store\"\n"},
        {"project/.env", "PSX_OVERLAY_CAPTURES=y\n"}},
       "",
       "",
       "project/store"},
      {"comments and lines without '='",
       {{"project/.env", "# PSX_OVERLAY_CAPTURES=no\nPSX_OVERLAY_CAPTURES\n  \nOTHER=1\n"},
        {"a/b/exe/.kelvantor.env", "PSX_OVERLAY_CAPTURES=/abs/c.json\n"}},
       "",
       "/abs/c.json",
       ""},
      {".env above the executable does not count",
       {{"a/.env", "PSX_OVERLAY_CAPTURES=no.json\n"}, {"a/.kelvantor.env", "PSX_OVERLAY_CAPTURES=up.json\n"}},
       "",
       "a/up.json",
       ""},
      {"the environment wins and disables the search",
       {{"project/.env", "PSX_OVERLAY_CAPTURE_ROOT=store\n"}},
       "rel/c.json",
       "project/rel/c.json",
       ""},
      {"a quote pair must match", {{"project/.env", "PSX_OVERLAY_CAPTURES='odd\"\n"}}, "", "project/'odd\"", ""},
  };
  for (const Case &c : cases) {
    for (const auto &f : c.files) spit_creating_dirs(base / f.first, f.second);
    if (!c.env_captures.empty()) setenv("PSX_OVERLAY_CAPTURES", c.env_captures.c_str(), 1);
    const KelvantorV4::OverlayCaptureSettings got = KelvantorV4::overlay_capture_settings(root, exe);
    auto expect_path = [&](const std::string &want) {
      if (want.empty()) return std::string();
      return want[0] == '/' ? want : (base / want).string();
    };
    EXPECT_EQ(fs::path(got.captures).lexically_normal().string(),
              fs::path(expect_path(c.want_captures)).lexically_normal().string())
        << c.name;
    EXPECT_EQ(fs::path(got.root).lexically_normal().string(),
              fs::path(expect_path(c.want_root)).lexically_normal().string())
        << c.name;
    for (const auto &f : c.files) fs::remove(base / f.first);
    unsetenv("PSX_OVERLAY_CAPTURES");
  }
}

TEST_F(OverlaySetupTest, CapturePathOrder) {
  setenv("PSX_OVERLAY_CAPTURES", "rel/c.json", 1);
  setenv("PSX_OVERLAY_CAPTURE_ROOT", (base / "store").c_str(), 1);
  std::string out = run(inputs());
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().capture_path, (root / "rel/c.json").string());
  EXPECT_TRUE(fs::is_directory(root / "rel"));
  EXPECT_NE(
      out.find("kelvantor: additive overlay capture store = " + (root / "rel/c.json").string() + " (+ .d history)\n"),
      std::string::npos);
  reset();
  unsetenv("PSX_OVERLAY_CAPTURES");
  run(inputs());
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().capture_path,
            (base / "store/SLUS-00001/overlay_captures.json").string());
  reset();
  unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
  run(inputs());
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().capture_path, (exe / "overlay_captures.json").string());
  // A store folder that cannot be made falls back beside the executable.
  reset();
  spit_creating_dirs(base / "blocked", "a file");
  setenv("PSX_OVERLAY_CAPTURES", (base / "blocked/c.json").c_str(), 1);
  ::testing::internal::CaptureStderr();
  run(inputs());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                "kelvantor: cannot create overlay capture store " + (base / "blocked").string() + ": ", 0),
            0u);
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().capture_path, (exe / "overlay_captures.json").string());
  // A path over the capture limit: the message, then the default path.
  reset();
  setenv("PSX_OVERLAY_CAPTURES",
         (base / std::string(250, 'd') / std::string(250, 'e') / std::string(250, 'f') / "c.json").c_str(), 1);
  ::testing::internal::CaptureStderr();
  run(inputs());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("kelvantor: overlay capture path is too long ("),
            std::string::npos);
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().capture_path, (exe / "overlay_captures.json").string());
}

TEST_F(OverlaySetupTest, StaleToolchainGivesNoBundledCommand) {
  stage_toolchain(0x12345678u);
  std::string out = run(inputs());
  const KelvantorV4::OverlaySetupOutcome &o = KelvantorV4::overlay_setup_last_outcome();
  EXPECT_FALSE(o.toolchain_usable);
  EXPECT_FALSE(o.have_command);
  EXPECT_EQ(autocompile_configured(), 0);
  int enabled = 1;
  overlay_autocapture_get_status(&enabled, nullptr, nullptr);
  EXPECT_EQ(enabled, 0) << "automatic capture stays off";
  EXPECT_NE(out.find("kelvantor: tcc tier active but no bundled toolchain at " + tc.string() +
                     " (overlay gaps -> interpreter)\n"),
            std::string::npos)
      << out;
  ASSERT_NE(autocompile_degraded_reason(), nullptr);

  reset();
  autocompile_reset_for_tests();
  setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "1", 1);
  out = run(inputs());
  EXPECT_TRUE(KelvantorV4::overlay_setup_last_outcome().have_command);
  EXPECT_EQ(autocompile_configured(), 1);
  overlay_autocapture_get_status(&enabled, nullptr, nullptr);
  EXPECT_EQ(enabled, 1);
  EXPECT_NE(out.find("kelvantor: overlay autocompile enabled (gcc); cache=" + (exe / "cache").string() +
                     "; captures=" + (exe / "overlay_captures.json").string() + "\n"),
            std::string::npos)
      << out;
  // "0..." does not count as set.
  reset();
  setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "0yes", 1);
  run(inputs());
  EXPECT_FALSE(KelvantorV4::overlay_setup_last_outcome().have_command);
}

TEST_F(OverlaySetupTest, ExactTierCommands) {
  const fs::path t("/opt/kv/overlay_toolchain"), e("/opt/kv");
  EXPECT_EQ(KelvantorV4::build_overlay_compile_command(t, e, "/c/caps.json", "/p/game.toml", "gcc", "/usr/bin/gcc-12"),
            "'/opt/kv/overlay_toolchain/python/bin/python3' '/opt/kv/overlay_toolchain/compile_overlays.py' "
            "--captures '/c/caps.json' --game-toml '/p/game.toml' --recompiler "
            "'/opt/kv/overlay_toolchain/kelvantor-game' --runtime-include '/opt/kv/overlay_toolchain/include' "
            "--project-root '/opt/kv/overlay_toolchain' --out-dir '/opt/kv/cache' --compiler gcc --gcc "
            "'/usr/bin/gcc-12'");
  EXPECT_EQ(KelvantorV4::build_overlay_compile_command(t, e, "/c/caps.json", "", "tcc", "/usr/bin/gcc-12"),
            "'/opt/kv/overlay_toolchain/python/bin/python3' '/opt/kv/overlay_toolchain/compile_overlays.py' "
            "--captures '/c/caps.json' --game-toml 'game.toml' --recompiler "
            "'/opt/kv/overlay_toolchain/kelvantor-game' --runtime-include '/opt/kv/overlay_toolchain/include' "
            "--project-root '/opt/kv/overlay_toolchain' --out-dir '/opt/kv/cache' --compiler tcc --tcc "
            "'/opt/kv/overlay_toolchain/tcc/tcc'");
  const int32_t cps = g_psx_cps_mode;
  g_psx_cps_mode = 1;
  const std::string with_cps = KelvantorV4::build_overlay_compile_command(t, e, "c", "g", "gcc", "");
  g_psx_cps_mode = cps;
  EXPECT_NE(with_cps.find("--out-dir '/opt/kv/cache' --cps --compiler gcc"), std::string::npos);
  EXPECT_EQ(with_cps.find("--gcc"), std::string::npos) << "no compiler named: gcc from PATH";

  // Through the worker: the compiler named by compiler.txt, the tcc tier.
  stage_toolchain(overlay_loader_codegen_hash());
  spit_creating_dirs(tc / "bin/cc1", "");
  spit_creating_dirs(tc / "compiler.txt", "bin/../bin/cc1 \r\n");
  std::string out = run(inputs());
  const std::string compiler = (tc / "bin/cc1").string();
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().command,
            KelvantorV4::build_overlay_compile_command(tc, exe, (exe / "overlay_captures.json").string(),
                                                       (root / "game.toml").string(), "gcc", compiler));
  EXPECT_NE(out.find("kelvantor: gcc tier using bundled toolchain (" + tc.string() + ") with " + compiler + "\n"),
            std::string::npos)
      << out;
  reset();
  OverlaySetupInputs in = inputs();
  in.backend = "tcc";
  out = run(in);
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().tier, 3);
  EXPECT_NE(out.find("kelvantor: tcc tier using bundled toolchain (" + tc.string() + ")\n"), std::string::npos);
  EXPECT_NE(KelvantorV4::overlay_setup_last_outcome().command.find("--compiler tcc --tcc"), std::string::npos);
  // A configured command is taken as written; the environment overrides it.
  reset();
  in.has_autocompile_cmd_tcc = true;
  in.autocompile_cmd_tcc = "make overlays";
  run(in);
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().command, "make overlays");
  reset();
  setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo env", 1);
  out = run(in);
  EXPECT_EQ(KelvantorV4::overlay_setup_last_outcome().command, "echo env");
  EXPECT_NE(out.find("kelvantor: overlay autocompile command overridden by environment\n"), std::string::npos);
  reset();
  setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
  out = run(in);
  EXPECT_NE(out.find("kelvantor: overlay autocompile disabled by environment\n"), std::string::npos);
  EXPECT_EQ(autocompile_configured(), 0);
}

// Every path reaches the interpreter unchanged through /bin/sh, whatever the
// folder names hold.
TEST_F(OverlaySetupTest, BundledCommandQuotesEveryPathForTheShell) {
  const fs::path odd = base / "we\"ird $(touch pwned) `touch pwned2` it's";
  const fs::path t = odd / "overlay_toolchain";
  const fs::path record = base / "args.txt";
  spit_creating_dirs(t / "python/bin/python3",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  fs::permissions(t / "python/bin/python3", fs::perms::owner_all);
  const std::string caps = (odd / "caps $HOME.json").string();
  const std::string cfg = (odd / "game;rm.toml").string();
  const std::string compiler = (odd / "bin/gcc '\\'").string();
  const std::string cmd = KelvantorV4::build_overlay_compile_command(t, odd, caps, cfg, "gcc", compiler);
  const int status = std::system(cmd.c_str());
  ASSERT_EQ(status, 0) << cmd;
  const std::vector<std::string> want = {(t / "compile_overlays.py").string(),
                                         "--captures",
                                         caps,
                                         "--game-toml",
                                         cfg,
                                         "--recompiler",
                                         (t / "kelvantor-game").string(),
                                         "--runtime-include",
                                         (t / "include").string(),
                                         "--project-root",
                                         t.string(),
                                         "--out-dir",
                                         (odd / "cache").string(),
                                         "--compiler",
                                         "gcc",
                                         "--gcc",
                                         compiler};
  std::vector<std::string> got;
  std::istringstream in(slurp(record));
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  EXPECT_EQ(KelvantorV4::shell_single_quote("it's"), "'it'\\''s'");
}

TEST_F(OverlaySetupTest, SharedCompilerStoreIsRefused) {
  const std::string hex(64, 'a');
  const struct {
    const char *name;
    std::string store, compiler;
    fs::path named;  // what the message names
  } cases[] = {
      {"short store file", "abc\n", "", tc / "compiler-store.sha256"},
      {"upper-case digits", std::string(64, 'A') + "\n", "/opt/llvm/bin/clang.exe", tc / "compiler-store.sha256"},
      {"a second line", hex + "\nx", "/opt/llvm/bin/clang.exe", tc / "compiler-store.sha256"},
      {"relative compiler", hex + "\n", "clang", tc / "compiler.txt"},
      {"not clang.exe", hex + "\n", "/opt/llvm/bin/clang", tc / "compiler.txt"},
      {"good store", hex + "\n", "/opt/llvm/bin/clang.exe", "/opt/llvm"},
  };
  for (const auto &c : cases) {
    spit_creating_dirs(tc / "compiler-store.sha256", c.store);
    spit_creating_dirs(tc / "compiler.txt", c.compiler + "\n");
    try {
      KelvantorV4::resolve_overlay_compiler_path(tc);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error &e) {
      const std::string want = "shared overlay compiler unavailable or corrupt: " + c.named.string() + ". ";
      EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("--repair-shared-toolchain"), std::string::npos);
    }
  }
  // The error reaches start-up's join: the worker thread carries it over.
  StartupWorker worker;
  const OverlaySetupInputs in = inputs();
  ::testing::internal::CaptureStdout();
  worker.start([in] { KelvantorV4::overlay_setup_worker(in); });
  EXPECT_THROW(worker.join(), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(OverlaySetupTest, BundledCompilerResolution) {
  spit_creating_dirs(tc / "compiler.txt", "tools/gcc\n");
  EXPECT_THROW(
      {
        try {
          KelvantorV4::resolve_overlay_compiler_path(tc);
        } catch (const std::runtime_error &e) {
          EXPECT_EQ(std::string(e.what()), "bundled overlay compiler is missing: " + (tc / "tools/gcc").string());
          throw;
        }
      },
      std::runtime_error);
  spit_creating_dirs(tc / "compiler.txt", "/nonexistent/bin/gcc\n");
  EXPECT_EQ(KelvantorV4::resolve_overlay_compiler_path(tc), "") << "an absolute name of nothing leaves it empty";
  spit_creating_dirs(tc / "compiler.txt", "");
  EXPECT_EQ(KelvantorV4::resolve_overlay_compiler_path(tc), "");
  fs::remove(tc / "compiler.txt");
  EXPECT_EQ(KelvantorV4::resolve_overlay_compiler_path(tc), "");
}

TEST_F(OverlaySetupTest, NativeBlockListAndNothingConfigured) {
  OverlaySetupInputs in = inputs();
  in.native_block = {0x80098000u};
  std::string out = run(in);
  EXPECT_NE(out.find("kelvantor: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
  EXPECT_FALSE(KelvantorV4::overlay_setup_last_outcome().have_command);
  EXPECT_EQ(autocompile_configured(), 0);
  int enabled = 1;
  overlay_autocapture_get_status(&enabled, nullptr, nullptr);
  EXPECT_EQ(enabled, 0);
  reset();
  in.native_block = {0x80098000u, 0x80099000u, 0x8009A000u};
  out = run(in);
  EXPECT_NE(out.find("kelvantor: overlay native blocklist seeded with 3 entries\n"), std::string::npos);
  uint32_t list[8];
  EXPECT_EQ(overlay_loader_native_block_list(list, 8), 3);
}

}  // namespace
