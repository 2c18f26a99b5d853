// Plan installation: stock overlay checks on cue/bin, CHD and cooked images,
// derived discs built by the system's xdelta3 and cached, the cue sheet's
// source image, the decoder runner, and a failed installation keeping the
// committed plan.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_install.h"
#include "plan_fixture.h"
#include "support/child_process.h"
#include "support/saved_env.h"
#include "support/nonregular_files.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::PlanFolder;
using kelvantor::modtest::sha_of;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;

namespace {

ModResolution ok_plan(const std::string &fp) {
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = fp;
  return plan;
}

ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, size_t length, const std::string &expected) {
  ModResolution::Overlay o;
  o.target = target;
  o.offset = offset;
  o.data.assign(length, 0x5A);
  o.expected_sha256 = expected;
  o.package_id = "kv.ov";
  o.feature_id = "main";
  return o;
}

void write_script(const fs::path &p, const std::string &body) {
  spit(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

int run(const std::vector<std::string> &argv) {
  kelvantor::test::ChildProcess child(argv, {});
  return child.wait_exit(std::chrono::seconds(60));
}

class PlanInstall : public PlanFolder {
 protected:
  // Installs a plan whose only content is `o`, for the disc at `disc`.
  bool install_overlay(const std::string &disc, const ModResolution::Overlay &o, std::string &error) {
    mod_runtime_state().measured_disc_path = disc;
    ModResolution plan = ok_plan(std::string(64, 'c'));
    plan.overlays.push_back(o);
    return install_plan(plan, false, false, error);
  }
};

}  // namespace

// The 4090 + 10 split of a user-data range on a raw image: 6 bytes at
// 2352 + 24 + 2042, 4 bytes at 2 x 2352 + 24. The same range on the CHD and
// at the same user offset of the cooked image (offset itself) passes too.
TEST_F(PlanInstall, UserDataOverlayRangesAreHashedAtTheirFilePositions) {
  start();
  const std::string bin = slurp(bin_);
  const std::string iso = kelvantor::test::test_disc_image("mod_plan_cooked");
  ASSERT_FALSE(iso.empty());
  // At 4090 and across the sectors 21/22 of DATA.BIN, whose bytes are
  // stamped (so a range read from the wrong place differs).
  for (const uint64_t at : {uint64_t(4090), uint64_t(22 * 2048 - 6)}) {
    const uint64_t s = at / 2048;
    const std::string stock = bin.substr(s * 2352 + 24 + 2042, 6) + bin.substr((s + 1) * 2352 + 24, 4);
    std::string error;
    for (const std::string &disc : {cue_, chd_, iso})
      EXPECT_TRUE(install_overlay(disc, overlay(ModPatchTarget::disc_user, at, 10, sha_of(stock)), error))
          << disc << " at " << at << ": " << error;
  }
  // The range read as if the image were cooked does not match.
  const uint64_t at = 22 * 2048 - 6;
  ASSERT_NE(bin.substr(at, 10), bin.substr(21 * 2352 + 24 + 2042, 6) + bin.substr(22 * 2352 + 24, 4));
  std::string error;
  EXPECT_FALSE(install_overlay(cue_, overlay(ModPatchTarget::disc_user, at, 10, sha_of(bin.substr(at, 10))), error));
  EXPECT_EQ(error, "kv.ov/main: stock overlay range checksum failed");
}

TEST_F(PlanInstall, OverlayEdgeCasesOnCueBinAndChd) {
  start();
  const std::string bin = slurp(bin_);
  const uint64_t end = bin.size();
  struct Row {
    const char *what;
    std::string disc;
    ModResolution::Overlay o;
    std::string error;  // empty: installs
  };
  const std::vector<Row> rows = {
      {"raw range ending at the image end", cue_, overlay(ModPatchTarget::disc_raw, end - 16, 16, sha_of(bin.substr(end - 16))), ""},
      {"one byte past the end", cue_, overlay(ModPatchTarget::disc_raw, end - 16, 17, sha_of(bin.substr(end - 16))),
       "overlay expected range exceeds stock image"},
      {"starting past the end", cue_, overlay(ModPatchTarget::disc_raw, end + 10, 1, std::string(64, '0')),
       "overlay expected range exceeds stock image"},
      {"empty checksum never opens the disc", "/nonexistent/disc.cue", overlay(ModPatchTarget::disc_raw, 0, 4, ""), ""},
      {"raw CHD range in its last sector", chd_, overlay(ModPatchTarget::disc_raw, end - 16, 16, sha_of(bin.substr(end - 16))), ""},
      {"raw CHD range past its last sector", chd_, overlay(ModPatchTarget::disc_raw, end - 16, 17, std::string(64, '0')),
       "overlay expected range exceeds stock CHD"},
      {"wrong stock bytes", cue_, overlay(ModPatchTarget::disc_raw, 100, 8, sha_of(std::string(8, '\x01'))),
       "kv.ov/main: stock overlay range checksum failed"},
      {"missing CHD", base_.string() + "/none.chd", overlay(ModPatchTarget::disc_raw, 0, 1, std::string(64, '0')),
       "cannot open stock CHD range: " + base_.string() + "/none.chd"},
      {"missing image", base_.string() + "/none.bin", overlay(ModPatchTarget::disc_raw, 0, 1, std::string(64, '0')),
       "cannot open stock image range: " + base_.string() + "/none.bin"},
  };
  for (const Row &r : rows) {
    std::string error;
    const bool ok = install_overlay(r.disc, r.o, error);
    EXPECT_EQ(ok, r.error.empty()) << r.what;
    EXPECT_EQ(error, r.error) << r.what;
    EXPECT_EQ(mod_runtime_state().last_error, r.error) << r.what;
  }
}

TEST_F(PlanInstall, TheCueSheetsFirstFileIsTheSourceImage) {
  const fs::path dir = base_ / "cues";
  struct Row {
    const char *what;
    std::string text;
    std::string want;  // relative to dir; empty: error
  };
  const std::vector<Row> rows = {
      {"quoted with spaces, then BINARY", "FILE \"My Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n",
       "My Game (Track 1).bin"},
      {"unquoted, lower case, tabs", "\tfile\tgame.bin BINARY\n", "game.bin"},
      {"FILE alone, then an unclosed quote, then the real one",
       "FILE\nFILE \"broken.bin BINARY\nFILE sub/../other.bin BINARY\n", "other.bin"},
      {"first FILE wins", "FILE one.bin BINARY\nFILE two.bin BINARY\n", "one.bin"},
      {"TRACK lines only", "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", ""},
  };
  int i = 0;
  for (const Row &r : rows) {
    const fs::path cue = dir / ("c" + std::to_string(i++) + ".CUE");
    spit(cue, r.text);
    std::string error;
    const std::string got = raw_image_path(cue.string(), &error);
    if (r.want.empty()) {
      EXPECT_EQ(got, "") << r.what;
      EXPECT_EQ(error, "disc CUE has no source file: " + cue.string()) << r.what;
    } else {
      EXPECT_EQ(got, (dir / r.want).string()) << r.what;
    }
  }
  std::string error;
  EXPECT_EQ(raw_image_path((dir / "missing.cue").string(), &error), "");
  EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "missing.cue").string());
  EXPECT_EQ(raw_image_path("/x/game.chd", &error), "/x/game.chd");
}

TEST_F(PlanInstall, ADiscCueThatIsNotARegularFileIsRefusedByName) {
  const fs::path dir = base_ / "special_cues";
  fs::create_directories(dir);
  int row_index = 0;
  for (const auto &row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const fs::path cue = dir / ("s" + std::to_string(row_index++) + ".cue");
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, cue));
    std::string error;
    EXPECT_EQ(raw_image_path(cue.string(), &error), "");
    EXPECT_EQ(error.rfind("cannot open disc CUE: " + cue.string() + " (", 0), 0u) << error;
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, cue));
  }
}

TEST_F(PlanInstall, TheDecoderRunnerPassesItsArgumentsUnchanged) {
  const fs::path log = base_ / "args.log";
  const fs::path decoder = base_ / "dec";
  write_script(decoder, "printf '%s\\n' \"$@\" > '" + log.string() + "'\nexit 0\n");
  const std::string source = disc_dir_.string() + "/src $(x);.bin";
  std::string error;
  ASSERT_TRUE(run_xdelta_decode(decoder.string(), source, "d e;lta", "o u t", &error)) << error;
  EXPECT_EQ(slurp(log), "-f\n-n\n-d\n-s\n" + source + "\nd e;lta\no u t\n");
  EXPECT_FALSE(fs::exists(disc_dir_ / "pwned"));
  write_script(decoder, "exit 1\n");
  EXPECT_FALSE(run_xdelta_decode(decoder.string(), "a", "b", "c", &error));
  EXPECT_EQ(error, "trusted xdelta3 decoder failed");
  error.clear();
  EXPECT_FALSE(run_xdelta_decode((base_ / "no-such-decoder").string(), "a", "b", "c", &error));
  EXPECT_EQ(error, "trusted xdelta3 decoder failed");
  write_script(decoder, "kill -9 $$\n");
  EXPECT_FALSE(run_xdelta_decode(decoder.string(), "a", "b", "c", &error));
}

namespace {

// A changed copy of the test disc's bin and the VCDIFF delta from the stock
// bin to it, made with the system's xdelta3.
struct Delta {
  std::string changed;
  fs::path patch;
};

Delta make_delta(const fs::path &dir, const std::string &stock_bin) {
  Delta d;
  d.changed = slurp(stock_bin);
  for (size_t i = 30000; i < 30100; ++i) d.changed[i] = char(i * 13);
  spit(dir / "changed.bin", d.changed);
  d.patch = dir / "disc.vcdiff";
  EXPECT_EQ(run({"/usr/bin/xdelta3", "-e", "-s", stock_bin, (dir / "changed.bin").string(), d.patch.string()}), 0);
  fs::remove(dir / "changed.bin");
  return d;
}

}  // namespace

class DerivedDisc : public PlanFolder {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    if (HasFatalFailure()) return;
    start();
    delta_ = make_delta(base_ / "work", bin_);
    log_ = base_ / "decoder.log";
    // Logs each start, then runs Debian's decoder.
    wrapper_ = base_ / "xdelta3-logging";
    write_script(wrapper_, "echo run >> '" + log_.string() + "'\nexec /usr/bin/xdelta3 \"$@\"\n");
    // The plan committed before each row.
    std::string error;
    mod_runtime_state().measured_disc_path = cue_;
    ASSERT_TRUE(install_plan(ok_plan(std::string(64, 'a')), false, false, error)) << error;
  }
  ModResolution derived_plan() const {
    ModResolution plan = ok_plan(std::string(64, 'd'));
    plan.derived_discs.push_back({"vcdiff", delta_.patch.string(), sha_of(slurp(delta_.patch)),
                                  uint64_t(delta_.changed.size()), sha_of(delta_.changed), "kv.derived"});
    return plan;
  }
  int decoder_runs() const {
    const std::string text = slurp(log_);
    return int(std::count(text.begin(), text.end(), '\n'));
  }

  Delta delta_;
  fs::path log_, wrapper_;
};

TEST_F(DerivedDisc, BuiltOnceCheckedCachedAndThenReusedOnItsSize) {
  kelvantor::test::SavedEnv env("KELVANTOR_XDELTA3");
  ::setenv("KELVANTOR_XDELTA3", wrapper_.c_str(), 1);
  std::string error;
  ASSERT_TRUE(install_plan(derived_plan(), false, false, error)) << error;
  const fs::path cache = mods() / "cache" / (std::string(64, 'd') + ".bin");
  EXPECT_EQ(mod_runtime_effective_disc_path(), cache.string());
  EXPECT_EQ(slurp(cache), delta_.changed);
  EXPECT_EQ(decoder_runs(), 1);
  EXPECT_EQ(temp_files(), 0);
  // Again: the cached file of the right size is used without the decoder.
  ASSERT_TRUE(install_plan(derived_plan(), false, false, error)) << error;
  EXPECT_EQ(decoder_runs(), 1);
  EXPECT_EQ(mod_runtime_effective_disc_path(), cache.string());
}

TEST_F(DerivedDisc, AFingerprintThatIsNoDigestNamesTheCacheThroughItsDigest) {
  kelvantor::test::SavedEnv env("KELVANTOR_XDELTA3");
  ::setenv("KELVANTOR_XDELTA3", wrapper_.c_str(), 1);
  // A title plan's fingerprint may be its profile's version text; a path in
  // it must never reach the file system, nor may upper-case or short hex.
  for (const std::string fp : {std::string("../../outside"), std::string("profile v1.2"), std::string(64, 'D'),
                               std::string(63, 'd')}) {
    SCOPED_TRACE(fp);
    ModResolution plan = derived_plan();
    plan.fingerprint = fp;
    std::string error;
    ASSERT_TRUE(install_plan(plan, false, false, error)) << error;
    const fs::path cache = mods() / "cache" / (sha_of(fp) + ".bin");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cache.string());
    EXPECT_EQ(slurp(cache), delta_.changed);
    EXPECT_FALSE(fs::exists(mods() / "cache" / (fp + ".bin")));
    EXPECT_EQ(temp_files(), 0);
  }
  EXPECT_FALSE(fs::exists(base_ / "outside.bin"));
  EXPECT_FALSE(fs::exists(mods().parent_path() / "outside.bin"));
}

TEST_F(DerivedDisc, FailedBuildsLeaveNoTempFileAndKeepThePlan) {
  kelvantor::test::SavedEnv env("KELVANTOR_XDELTA3");
  const fs::path dec = base_ / "fake-decoder";
  const fs::path nocue = base_ / "nofile.cue";
  spit(nocue, "TRACK 01 MODE2/2352\n");
  struct Row {
    const char *what;
    std::string script;  // empty: the logging wrapper of Debian's decoder
    std::string decoder_env;
    std::function<void(ModResolution &)> edit;
    std::string disc;
    std::string error;
  };
  const std::string label = "kv.derived";
  const std::vector<Row> rows = {
      {"wrong output size", "head -c 100 \"$5\" > \"$7\"\n", "", nullptr, cue_,
       label + ": derived disc has the wrong output size"},
      {"wrong output", "cp \"$5\" \"$7\"\n", "", nullptr, cue_, label + ": derived disc checksum failed"},
      {"wrong output SHA-256 declared", "", "", [](ModResolution &p) { p.derived_discs[0].output_sha256 = std::string(64, 'e'); },
       cue_, label + ": derived disc checksum failed"},
      {"wrong patch SHA-256", "", "", [](ModResolution &p) { p.derived_discs[0].patch_sha256 = std::string(64, 'e'); }, cue_,
       label + ": derived-disc patch checksum failed"},
      {"missing decoder", "", (base_ / "nothing-here").string(), nullptr, cue_,
       "this mod needs the trusted xdelta3 decoder, but it is missing: " + (base_ / "nothing-here").string()},
      {"decoder exits 1", "exit 1\n", "", nullptr, cue_, "trusted xdelta3 decoder failed"},
      {"cue without FILE", "", "", nullptr, nocue.string(), "disc CUE has no source file: " + nocue.string()},
  };
  for (const Row &r : rows) {
    fs::path decoder = wrapper_;
    if (!r.script.empty()) {
      write_script(dec, r.script);
      decoder = dec;
    }
    ::setenv("KELVANTOR_XDELTA3", r.decoder_env.empty() ? decoder.c_str() : r.decoder_env.c_str(), 1);
    ModResolution plan = derived_plan();
    if (r.edit) r.edit(plan);
    mod_runtime_state().measured_disc_path = r.disc;
    std::string error;
    EXPECT_FALSE(install_plan(plan, false, false, error)) << r.what;
    EXPECT_EQ(error, r.error) << r.what;
    EXPECT_EQ(temp_files(), 0) << r.what;
    EXPECT_FALSE(fs::exists(mods() / "cache" / (std::string(64, 'd') + ".bin"))) << r.what;
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, 'a')) << r.what << ": the old plan stays";
    EXPECT_EQ(mod_runtime_effective_disc_path(), "") << r.what;
    EXPECT_EQ(mod_runtime_state().last_resolution.fingerprint, std::string(64, 'd')) << r.what;
  }
}

// Without KELVANTOR_XDELTA3 (or with it empty) the decoder is "xdelta3" in
// the folder that holds the mods folder.
TEST_F(DerivedDisc, TheDefaultDecoderLivesBesideTheModsFolder) {
  kelvantor::test::SavedEnv env("KELVANTOR_XDELTA3");
  ::setenv("KELVANTOR_XDELTA3", "", 1);
  std::string error;
  EXPECT_FALSE(install_plan(derived_plan(), false, false, error));
  EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (base_ / "xdelta3").string());
  fs::create_symlink(wrapper_, base_ / "xdelta3");
  ASSERT_TRUE(install_plan(derived_plan(), false, false, error)) << error;
  EXPECT_EQ(decoder_runs(), 1);
}

TEST_F(PlanInstall, APlanThatIsNotOkKeepsTheCommittedPlan) {
  start();
  std::string error;
  mod_runtime_state().measured_disc_path = cue_;
  ASSERT_TRUE(install_plan(ok_plan(std::string(64, 'a')), false, false, error)) << error;
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  ModResolution bad;
  bad.errors = {"first problem", "second problem"};
  bad.fingerprint = "bad";
  bad.implicit_features.push_back({"kv.p", "f", "kv.q", "g"});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(install_plan(bad, false, false, error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: mod feature kv.p/f activated implicitly (required by kv.q/g)\n"), std::string::npos);
  EXPECT_EQ(error, "first problem\nsecond problem");
  EXPECT_EQ(mod_runtime_state().last_error, error);
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, 'a'));
  EXPECT_EQ(mod_runtime_state().last_resolution.fingerprint, "bad");
}

// Verification of a netplay plan: resources need a size and SHA-256, and a
// session plan fingerprint this build cannot reproduce is refused.
TEST_F(PlanInstall, VerifiedInstallationsCheckResourcesAndTheSessionFingerprint) {
  start();
  mod_runtime_state().measured_disc_path = cue_;
  ModResolution plan = ok_plan(std::string(64, 'b'));
  ModResolution::Resource r;
  r.package_id = "kv.p";
  r.feature_id = "main";
  r.resource_id = "donor";
  r.sha256 = std::string(64, '1');
  r.bytes = std::make_shared<std::vector<uint8_t>>(4, 1);
  plan.resources.push_back(r);
  std::string error;
  EXPECT_TRUE(install_plan(plan, false, true, error)) << error;
  plan.resources[0].bytes.reset();
  EXPECT_FALSE(install_plan(plan, false, true, error));
  EXPECT_EQ(error, "kv.p/main: netplay requires a verified size and SHA-256 for resource donor");
  plan.resources[0].bytes = std::make_shared<std::vector<uint8_t>>(4, 1);
  plan.resources[0].sha256 = std::string(63, '1');
  EXPECT_FALSE(install_plan(plan, false, true, error));
  plan.resources[0].sha256 = std::string(64, '1');
  mod_runtime_set_session_plan_fp(std::string(64, 'f'));
  EXPECT_FALSE(install_plan(plan, false, true, error));
  // Both sides' fingerprints, 16 digits each, name the difference.
  const std::string lead = "this machine resolves the session's mods differently from the host (host ffffffffffffffff, here ";
  ASSERT_EQ(error.size(), lead.size() + 17) << error;
  EXPECT_EQ(error.substr(0, lead.size()), lead);
  EXPECT_TRUE(std::all_of(error.begin() + long(lead.size()), error.end() - 1,
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      << error;
  EXPECT_EQ(error.back(), ')');
  EXPECT_TRUE(install_plan(plan, false, false, error)) << "unverified installations do not ask";
  mod_runtime_set_session_plan_fp("");
}
