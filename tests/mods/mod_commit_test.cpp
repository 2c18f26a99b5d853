// Commit through the package store: the disc digest only when the plan may
// depend on the disc and once per disc, the progress callback and its
// cancel, a derived disc built at the first commit and reused by the second
// without a decoder or a digest, and commit without a started runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mods/mod_install.h"
#include "mods/mod_package_manager.h"
#include "plan_fixture.h"
#include "support/child_process.h"
#include "support/saved_env.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::PlanFolder;
using kelvantor::modtest::sha_of;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;

namespace {

int64_t disc_hashes() { return mod_counter_value("startup.disc_hash"); }

std::string patch_package(const std::string &id, const std::string &game, const std::string &patch) {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"" + game +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n[[patch]]\nfeature = \"main\"\n" +
         patch;
}

const char *kExePatch = "target = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"01\"\n";
const char *kDiscPatch = "target = \"disc_user\"\noffset = 4096\nexpected = \"00\"\nreplace = \"01\"\n";

class Commit : public PlanFolder {
 protected:
  void package(const std::string &id, const std::string &manifest) {
    spit(mods() / "installed" / id / "1.0.0" / "manifest.toml", manifest);
  }
};

}  // namespace

TEST_F(Commit, WithoutAStartedRuntimeThereIsNothingToCommit) {
  fs::create_directories(mods() / "state.toml");  // unreadable selection file
  std::string error;
  ASSERT_FALSE(mod_runtime_initialize(mods(), "SLUS-00001", 0x80010000u, cue_, error));
  const int64_t before = disc_hashes();
  EXPECT_TRUE(mod_runtime_commit(cue_, error, true)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(disc_hashes(), before);
  EXPECT_FALSE(mod_runtime_state().plan_installed);
  EXPECT_EQ(mod_runtime_state().measured_disc_digest, "");
}

// Which selections make commit measure the disc: a main-executable patch for
// every game does not, a disc patch does, a package for another game only
// does not count; a second commit of the same disc reuses the digest.
TEST_F(Commit, TheDiscIsHashedOnlyWhenThePlanMayDependOnIt) {
  struct Row {
    const char *what;
    std::vector<std::pair<std::string, std::string>> packages;
    int64_t hashes;  // at the first commit; the second adds none
    std::string refusal = "";  // resolution's, when the selection cannot resolve
  };
  const std::vector<Row> rows = {
      {"main-executable patch for every game", {{"kv.exe", patch_package("kv.exe", "*", kExePatch)}}, 0},
      {"disc patch", {{"kv.disc", patch_package("kv.disc", "*", kDiscPatch)}}, 1},
      {"disc patch for another game only",
       {{"kv.exe", patch_package("kv.exe", "*", kExePatch)}, {"kv.other", patch_package("kv.other", "SLES-99999", kDiscPatch)}},
       0, "package does not target this game/image: kv.other"},
  };
  for (const Row &r : rows) {
    std::error_code ec;
    fs::remove_all(mods(), ec);
    for (const auto &[id, manifest] : r.packages) package(id, manifest);
    start();
    EXPECT_EQ(offline_disc_independent(), r.hashes == 0) << r.what;
    const int64_t before = disc_hashes();
    std::string error;
    if (!r.refusal.empty()) {
      EXPECT_FALSE(mod_runtime_commit(cue_, error, true)) << r.what;
      EXPECT_EQ(error, r.refusal) << r.what;
      EXPECT_EQ(disc_hashes(), before) << r.what << ": refused without hashing the disc";
      EXPECT_FALSE(mod_runtime_state().plan_installed) << r.what;
      continue;
    }
    ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << r.what << ": " << error;
    EXPECT_EQ(disc_hashes() - before, r.hashes) << r.what;
    EXPECT_EQ(mod_runtime_state().measured_disc_digest.empty(), r.hashes == 0) << r.what;
    EXPECT_TRUE(mod_runtime_state().plan_installed) << r.what;
    EXPECT_EQ(mod_runtime_state().plan.writes.size(), 1u) << r.what;
    EXPECT_EQ(mod_runtime_fingerprint().size(), 64u) << r.what;
    ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << r.what << ": " << error;
    EXPECT_EQ(disc_hashes() - before, r.hashes) << r.what << ": the second commit";
  }
}

TEST_F(Commit, TheProgressCallbackSeesBothStepsAndCanCancelEither) {
  package("kv.exe", patch_package("kv.exe", "*", kExePatch));
  start();
  for (const char *stop : {"Checking selected content", "Content ready", ""}) {
    std::vector<std::pair<float, std::string>> seen;
    const ModProgressCallback progress = [&](float f, const std::string &text) {
      seen.emplace_back(f, text);
      return text != stop;
    };
    std::string error;
    const bool ok = mod_runtime_prepare_for_launcher(cue_, error, progress);
    EXPECT_EQ(ok, std::string(stop).empty()) << stop;
    if (!ok) {
      EXPECT_EQ(error, "Preparation canceled.") << stop;
      EXPECT_FALSE(mod_runtime_state().plan_installed) << stop << ": nothing installed";
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, -1.0f);
    EXPECT_EQ(seen.front().second, "Checking selected content");
    EXPECT_EQ(seen.back().second, std::string(stop).empty() ? "Content ready" : stop);
  }
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  // The callback belonged to those calls only.
  EXPECT_TRUE(preparation_continues(0.5f, "x", nullptr));
}

TEST_F(Commit, ADerivedDiscIsBuiltAtTheFirstCommitAndReusedUnhashedByTheSecond) {
  // The changed image and its delta.
  std::string changed = slurp(bin_);
  for (size_t i = 50000; i < 50050; ++i) changed[i] = char(i * 7);
  const fs::path work = base_ / "work";
  spit(work / "changed.bin", changed);
  const fs::path pkg = mods() / "installed" / "kv.derived" / "1.0.0";
  fs::create_directories(pkg / "patches");
  {
    kelvantor::test::ChildProcess xd({"/usr/bin/xdelta3", "-e", "-s", bin_, (work / "changed.bin").string(),
                                      (pkg / "patches" / "disc.vcdiff").string()},
                                     {});
    ASSERT_EQ(xd.wait_exit(std::chrono::seconds(60)), 0);
  }
  spit(pkg / "manifest.toml",
       "format_version = 5\nid = \"kv.derived\"\nversion = \"1.0.0\"\nname = \"Derived\"\n[[target]]\ngame_id = \"*\"\n"
       "[[derived_disc]]\npatch = \"patches/disc.vcdiff\"\npatch_sha256 = \"" +
           sha_of(slurp(pkg / "patches" / "disc.vcdiff")) + "\"\noutput_size = " + std::to_string(changed.size()) +
           "\noutput_sha256 = \"" + sha_of(changed) + "\"\n");
  const fs::path log = base_ / "decoder.log";
  const fs::path wrapper = base_ / "xdelta3-logging";
  spit(wrapper, "#!/bin/sh\necho run >> '" + log.string() + "'\nexec /usr/bin/xdelta3 \"$@\"\n");
  ::chmod(wrapper.c_str(), 0755);
  kelvantor::test::SavedEnv env("KELVANTOR_XDELTA3");
  ::setenv("KELVANTOR_XDELTA3", wrapper.c_str(), 1);

  start();
  std::string error;
  ASSERT_TRUE(mod_runtime_store().set_enabled("kv.derived", true, &error)) << error;
  const int64_t before = disc_hashes();
  ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << error;
  const fs::path cache = mods() / "cache" / (mod_runtime_fingerprint() + ".bin");
  EXPECT_EQ(mod_runtime_effective_disc_path(), cache.string());
  EXPECT_EQ(slurp(cache), changed);
  EXPECT_EQ(slurp(log), "run\n");
  EXPECT_EQ(disc_hashes() - before, 1);
  EXPECT_TRUE(fs::exists(mods() / "state.toml")) << "a local commit saves the selection";

  ASSERT_TRUE(mod_runtime_commit(cue_, error, true)) << error;
  EXPECT_EQ(slurp(log), "run\n") << "no decoder for a cached derived disc";
  EXPECT_EQ(disc_hashes() - before, 1) << "the digest of the same disc is reused";
  EXPECT_EQ(mod_runtime_effective_disc_path(), cache.string());
}
