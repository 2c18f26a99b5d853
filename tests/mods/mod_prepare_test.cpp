// Media preparation before a commit: registered preparers run per switched-on
// feature with the feature's inputs, their outputs are checked against the
// manifest and recorded as chosen paths only when the whole call succeeds;
// progress, cancellation, exceptions, the launch-timing record, and whether
// resolving needs the measured disc digest.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/launch_timing.h"
#include "app/process_hooks.h"
#include "mods/resolve_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModPrepareContext;
using KelvantorV4::ModSelection;
using namespace kelvantor::modtest;

namespace {

using Outputs = std::map<std::string, fs::path>;
using Behaviour = std::function<bool(const ModPrepareContext &, Outputs &, std::string &)>;

std::string prep_manifest(const std::string &game = kGame, const std::string &prepare = "kv.prep") {
  auto res = [](const std::string &feature, const std::string &id, const std::string &label, const std::string &extra) {
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label + "\"\n" + extra;
  };
  auto made = [](char c) { return "size = 4\nsha256 = \"" + std::string(64, c) + "\"\n"; };
  return "format_version = 11\nid = \"kv.prep-pkg\"\nversion = \"1.0.0\"\nname = \"Prep\"\nprepare = \"" + prepare +
         "\"\n[[target]]\ngame_id = \"" + game + "\"\n" + feature_toml("disc", "Disc image", true) +
         feature_toml("extra", "Extra", true) +
         "[[option]]\nfeature = \"disc\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"boolean\"\ndefault = \"false\"\n" +
         res("disc", "src", "Source disc", "input_only = true\nrequired = true\n") +
         res("disc", "opt", "Optional", "input_only = true\n") +
         res("disc", "made", "Made image", "required = true\n" + made('1')) +
         res("disc", "cond", "Cond image",
             "required = true\nwhen_option = \"mode\"\nwhen_value = \"true\"\n" + made('2')) +
         res("disc", "plain", "Plain", "") + res("extra", "more", "More", "required = true\n" + made('3'));
}

class ModPrepare : public ResolveFolder {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    ResolveFolder::SetUp();
    cache_ = base_ / "cache";
    fs::create_directories(cache_);
    ASSERT_TRUE(KelvantorV4::mod_register_media_preparer(
        "kv.prep", [this](const ModPrepareContext &c, Outputs &o, std::string &e) { return call(c, o, e, false); },
        [this](const ModPrepareContext &c, Outputs &o, std::string &e) { return call(c, o, e, true); }));
  }

  bool call(const ModPrepareContext &c, Outputs &o, std::string &e, bool alternate) {
    calls_.push_back(c.feature_id + (alternate ? "*" : ""));
    EXPECT_TRUE(o.empty());
    EXPECT_TRUE(e.empty());
    if (c.feature_id == "disc") disc_inputs_ = c.inputs;
    return behaviour_ ? behaviour_(c, o, e) : good(c, o, e);
  }

  // Writes each declared output of the feature into the cache folder.
  static bool good(const ModPrepareContext &c, Outputs &o, std::string &) {
    for (const char *id :
         c.feature_id == "disc" ? std::vector<const char *>{"made"} : std::vector<const char *>{"more"}) {
      const fs::path out = c.cache_root / (c.package->id + "-" + id + ".bin");
      std::ofstream(out, std::ios::binary) << "PREP";
      o[id] = out;
    }
    return true;
  }

  ModPackageManager store_with_inputs(const std::string &manifest = prep_manifest()) {
    package("kv.prep-pkg", "1.0.0", manifest);
    ModPackageManager m = scanned();
    m.selections["kv.prep-pkg"].features["disc"].resources["src"] = "/discs/source.bin";
    return m;
  }

  bool prepare(ModPackageManager &m, std::string &error, bool alternate = false,
               const KelvantorV4::ModProgressCallback &progress = {}) {
    return m.prepare_resources(kGame, "/discs/game.cue", cache_, &error, alternate, progress);
  }

  fs::path cache_;
  Behaviour behaviour_;
  std::vector<std::string> calls_;
  std::map<std::string, fs::path> disc_inputs_;
};

TEST_F(ModPrepare, SuccessRecordsThePreparedPathsAsChoices) {
  ModPackageManager m = store_with_inputs();
  std::vector<std::string> reports;
  const auto progress = [&](float fraction, const std::string &text) {
    // The store's own reports know no fraction; the preparer's do.
    EXPECT_EQ(fraction, text == "half" ? 0.5f : -1.0f);
    reports.push_back(text);
    return true;
  };
  behaviour_ = [](const ModPrepareContext &c, Outputs &o, std::string &e) {
    EXPECT_EQ(c.disc_path, "/discs/game.cue");
    EXPECT_EQ(c.program_root, c.cache_root.parent_path());
    EXPECT_TRUE(c.progress);
    EXPECT_TRUE(c.progress(0.5f, "half"));
    return good(c, o, e);
  };
  std::string error;
  ASSERT_TRUE(prepare(m, error, false, progress)) << error;
  EXPECT_EQ(calls_, (std::vector<std::string>{"disc", "extra"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"Preparing Disc image", "half", "Preparing Extra", "half",
                                               "Verifying prepared content"}));
  // The optional input without a path is handed over empty; the input whose
  // condition is not asked for is not there at all.
  EXPECT_EQ(disc_inputs_, (std::map<std::string, fs::path>{{"opt", ""}, {"src", "/discs/source.bin"}}));
  EXPECT_EQ(m.feature_resource_path("kv.prep-pkg", "disc", "made"), (cache_ / "kv.prep-pkg-made.bin").string());
  EXPECT_EQ(m.feature_resource_path("kv.prep-pkg", "extra", "more"), (cache_ / "kv.prep-pkg-more.bin").string());
  EXPECT_TRUE(fs::exists(cache_ / "kv.prep-pkg-more.bin"));
  // The feature entry's state stays as it was (absent: the default).
  EXPECT_FALSE(m.selections["kv.prep-pkg"].features["extra"].enabled.has_value());
}

TEST_F(ModPrepare, FailuresLeaveTheSelectionsAsTheyWere) {
  struct Row {
    const char *name;
    std::function<void(ModPackageManager &)> setup;
    Behaviour behaviour;
    std::string error;
    std::vector<std::string> calls;
  };
  auto add = [](const char *id, const char *path) {
    return [=](const ModPrepareContext &c, Outputs &o, std::string &e) {
      good(c, o, e);
      o[id] = path;
      return true;
    };
  };
  const std::vector<Row> rows = {
      {"a required input without a path",
       [](ModPackageManager &m) { m.selections["kv.prep-pkg"].features["disc"].resources.erase("src"); },
       nullptr,
       "Prep: select Source disc",
       {}},
      {"the preparer fails with its text",
       nullptr,
       [](const ModPrepareContext &, Outputs &, std::string &e) {
         e = "bad source";
         return false;
       },
       "Prep: bad source",
       {"disc"}},
      {"the preparer throws",
       nullptr,
       [](const ModPrepareContext &, Outputs &, std::string &) -> bool { throw std::runtime_error("disk full"); },
       "disk full",
       {"disc"}},
      {"an output under an input's id",
       nullptr,
       add("src", "/x"),
       "preparer returned an undeclared or unverified output",
       {"disc"}},
      {"an output without a digest",
       nullptr,
       add("plain", "/x"),
       "preparer returned an undeclared or unverified output",
       {"disc"}},
      {"an output of another feature",
       nullptr,
       add("more", "/x"),
       "preparer returned an undeclared or unverified output",
       {"disc"}},
      {"an output whose condition does not hold",
       nullptr,
       add("cond", "/x"),
       "preparer returned an undeclared or unverified output",
       {"disc"}},
      {"an output path that is not UTF-8",
       nullptr,
       add("made", "/cache/\xff.bin"),
       "preparer returned a path that is not valid UTF-8",
       {"disc"}},
      {"a required output whose condition holds is omitted",
       [](ModPackageManager &m) { m.selections["kv.prep-pkg"].features["disc"].values["mode"] = "true"; },
       nullptr,
       "Prep: preparer omitted Cond image",
       {"disc"}},
      {"the second feature fails after the first succeeded",
       nullptr,
       [](const ModPrepareContext &c, Outputs &o, std::string &e) {
         if (c.feature_id == "extra") return false;
         return good(c, o, e);
       },
       "Prep: ",
       {"disc", "extra"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(mods());
    ModPackageManager m = store_with_inputs();
    if (row.setup) row.setup(m);
    const auto before = m.selections;
    behaviour_ = row.behaviour;
    calls_.clear();
    std::string error;
    EXPECT_FALSE(prepare(m, error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(calls_, row.calls);
    ASSERT_EQ(m.selections.size(), before.size());
    const auto &now = m.selections.at("kv.prep-pkg").features, &then = before.at("kv.prep-pkg").features;
    ASSERT_EQ(now.size(), then.size());
    for (const auto &[feature, entry] : then) {
      EXPECT_EQ(now.at(feature).resources, entry.resources);
      EXPECT_EQ(now.at(feature).values, entry.values);
      EXPECT_EQ(now.at(feature).enabled, entry.enabled);
    }
    EXPECT_EQ(m.feature_resource_path("kv.prep-pkg", "disc", "made"), "");
  }
}

TEST_F(ModPrepare, SkippedPackagesAndCancellation) {
  std::string error;
  // No package that names a preparer: one final report, nothing changes.
  {
    package("kv.plain", "1.0.0", pkg("kv.plain", {}, feature_toml("main", "Main", true)));
    ModPackageManager m = scanned();
    std::vector<std::string> reports;
    EXPECT_TRUE(prepare(m, error, false, [&](float, const std::string &t) {
      reports.push_back(t);
      return true;
    }));
    EXPECT_EQ(reports, std::vector<std::string>{"Verifying prepared content"});
    EXPECT_TRUE(m.selections.empty());
    fs::remove_all(mods());
  }
  // Not installed: fails only while a feature is on.
  {
    ModPackageManager m = store_with_inputs(prep_manifest(kGame, "kv.missing"));
    EXPECT_FALSE(prepare(m, error));
    EXPECT_EQ(error, "Prep: media preparer is not installed");
    on(m, "kv.prep-pkg", "disc", false);
    on(m, "kv.prep-pkg", "extra", false);
    EXPECT_TRUE(prepare(m, error)) << error;
    fs::remove_all(mods());
  }
  // Another game: skipped even with its features on.
  {
    ModPackageManager m = store_with_inputs(prep_manifest("SLES-00002"));
    EXPECT_TRUE(prepare(m, error)) << error;
    EXPECT_TRUE(calls_.empty());
    fs::remove_all(mods());
  }
  // Cancelled before the first feature, before the second, and at the end.
  for (const std::string &stop : {"Preparing Disc image", "Preparing Extra", "Verifying prepared content"}) {
    SCOPED_TRACE(stop);
    ModPackageManager m = store_with_inputs();
    calls_.clear();
    EXPECT_FALSE(prepare(m, error, false, [&](float, const std::string &t) { return t != stop; }));
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(m.feature_resource_path("kv.prep-pkg", "disc", "made"), "");
    EXPECT_EQ(calls_.size(), stop == "Preparing Disc image" ? 0u : stop == "Preparing Extra" ? 1u : 2u);
    fs::remove_all(mods());
  }
  // A progress callback that throws ends the call with its text.
  ModPackageManager m = store_with_inputs();
  EXPECT_FALSE(
      prepare(m, error, false, [](float, const std::string &) -> bool { throw std::runtime_error("ui gone"); }));
  EXPECT_EQ(error, "ui gone");
}

TEST_F(ModPrepare, SecondOperationAndTimingRecords) {
  ModPackageManager m = store_with_inputs();
  auto &ring = KelvantorV4::host_launch_timing_ring();
  const uint64_t first = ring.finished();
  std::string error;
  ASSERT_TRUE(prepare(m, error, true)) << error;
  EXPECT_EQ(calls_, (std::vector<std::string>{"disc*", "extra*"}));
  behaviour_ = [](const ModPrepareContext &, Outputs &, std::string &e) {
    e = "no drive";
    return false;
  };
  EXPECT_FALSE(prepare(m, error));
  EXPECT_EQ(error, "Prep: no drive");
  ASSERT_EQ(ring.finished(), first + 3);
  const struct {
    const char *feature;
    bool success;
  } expected[] = {{"disc", true}, {"extra", true}, {"disc", false}};
  for (uint64_t i = 0; i < 3; ++i) {
    KelvantorV4::HostLaunchTimingRecord r;
    ASSERT_TRUE(ring.record(first + i, r));
    EXPECT_EQ(r.stage, uint32_t(KelvantorV4::HostLaunchStage::media_provider));
    EXPECT_STREQ(r.name, "kv.prep-pkg");
    EXPECT_STREQ(r.detail, expected[i].feature);
    EXPECT_EQ(r.success, expected[i].success);
  }

  // A preparer registered without a second operation fails when asked for it.
  fs::remove_all(mods());
  ASSERT_TRUE(KelvantorV4::mod_register_media_preparer("kv.single", good, nullptr));
  ModPackageManager single = store_with_inputs(prep_manifest(kGame, "kv.single"));
  EXPECT_FALSE(prepare(single, error, true));
  EXPECT_EQ(error, "Prep: ");
  KelvantorV4::HostLaunchTimingRecord last;
  ASSERT_TRUE(ring.record(ring.finished() - 1, last));
  EXPECT_FALSE(last.success);
}

TEST_F(ModPrepare, NeedsDiscDigest) {
  const std::string d1 = std::string(64, '1'), x = std::string(64, 'f');
  auto target = [](const std::string &game, const std::string &exe, const std::string &disc) {
    std::string t = "[[target]]\ngame_id = \"" + game + "\"\n";
    if (!exe.empty()) t += "exe_sha256 = \"" + exe + "\"\n";
    if (!disc.empty()) t += "disc_sha256 = \"" + disc + "\"\n";
    return t;
  };
  auto feature_pkg = [&](const std::string &targets, bool feature_on) {
    return "format_version = 11\nid = \"kv.n\"\nversion = \"1.0.0\"\nname = \"N\"\n" + targets +
           feature_toml("main", "Main", feature_on);
  };
  struct Row {
    const char *name;
    std::string manifest;
    std::function<void(ModPackageManager &)> setup;
    bool needs;
  };
  write("installed/kv.n/1.0.0/p.vcdiff", "VCD");
  const std::string legacy =
      "format_version = 5\nid = \"kv.n\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"SLES-99999\"\n"
      "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
      KelvantorV4::mod_store::fingerprint_text("VCD") + "\"\noutput_size = 16\noutput_sha256 = \"" + d1 + "\"\n";
  const std::vector<Row> rows = {
      {"a switched-on derived disc, whatever the targets", legacy,
       [](ModPackageManager &m) { m.selections["kv.n"].enabled = true; }, true},
      {"a derived disc that is off", legacy, nullptr, false},
      {"every matching target pins the disc", feature_pkg(target("*", "", d1) + target(kGame, "", d1), true), nullptr,
       true},
      {"one matching target does not pin it", feature_pkg(target("*", "", d1) + target(kGame, "", ""), true), nullptr,
       false},
      {"a pinned target for another executable", feature_pkg(target(kGame, x, d1), true), nullptr, false},
      {"a pinned target for this executable", feature_pkg(target(kGame, kContent, d1), true), nullptr, true},
      {"a pinned target for another game", feature_pkg(target("SLES-00002", "", d1), true), nullptr, false},
      {"a pinned package that is off", feature_pkg(target(kGame, "", d1), false), nullptr, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    package("kv.n", "1.0.0", row.manifest);
    ModPackageManager m = scanned();
    if (row.setup) row.setup(m);
    EXPECT_EQ(m.needs_disc_digest(kGame, kContent), row.needs);
  }
  fs::remove_all(mods());
  fs::create_directories(mods());
  EXPECT_FALSE(scanned().needs_disc_digest(kGame, kContent));
}

}  // namespace
