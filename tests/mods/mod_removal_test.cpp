// Removing installed versions: every refusal of the removal rules as one
// table, deletion failures forced through the store's file-system seam, and
// the plan records' value semantics.
#include <filesystem>
#include <string>
#include <vector>

#include "mods/store_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModResolution;
using kelvantor::modtest::feature_toml;
using kelvantor::modtest::package_head;

namespace {

class Removal : public kelvantor::modtest::StoreFolder {
 protected:
  // kv.a depends on kv.b >= 1.0.0 (1.2.0 and 1.3.0 installed); kv.c's x
  // requires kv.d's y; kv.bun is bundled; kv.one has one version.
  ModPackageManager store() {
    package("kv.a", "1.0.0",
            package_head("kv.a", "1.0.0") + "[[dependency]]\nid = \"kv.b\"\nversion = \">=1.0.0\"\n" +
                feature_toml("main", "Main"));
    for (const char *v : {"1.2.0", "1.3.0"}) package("kv.b", v, package_head("kv.b", v) + feature_toml("main", "Main"));
    package("kv.c", "1.0.0",
            package_head("kv.c", "1.0.0") + feature_toml("x", "X") +
                "[[requirement]]\nfeature = \"x\"\npackage = \"kv.d\"\nrequires_feature = \"y\"\n");
    package("kv.d", "1.0.0", package_head("kv.d", "1.0.0") + feature_toml("y", "Y"));
    package("kv.bun", "1.0.0", package_head("kv.bun", "1.0.0") + feature_toml("main", "Main"), "bundled");
    package("kv.one", "1.0.0", package_head("kv.one", "1.0.0") + feature_toml("main", "Main"));
    return scanned();
  }
};

void forced_rename_failure(const fs::path &, const fs::path &, std::error_code &ec) {
  ec = std::make_error_code(std::errc::device_or_resource_busy);
}
void forced_delete_failure(const fs::path &, std::error_code &ec) { ec = std::make_error_code(std::errc::io_error); }

TEST_F(Removal, RefusalsAndRemovals) {
  struct Row {
    const char *what;
    std::vector<std::pair<std::string, std::string>> on;  // features switched on first
    std::string selected;                                  // "id@version" selected first
    std::string id, version;
    std::string error;  // empty: removed
  };
  const std::vector<Row> rows = {
      {"an installed version that is not selected", {}, "", "kv.b", "1.2.0", ""},
      {"the highest version while its features are off", {}, "", "kv.b", "1.3.0", ""},
      {"a version another active package's dependency accepts, even with another installed",
       {{"kv.a", "main"}}, "", "kv.b", "1.2.0", "cannot remove a version required by kv.a"},
      {"a version on only because another package's feature requires it",
       {{"kv.c", "x"}}, "", "kv.d", "1.0.0", "cannot remove a version required by kv.c/x"},
      {"a version with a feature on", {{"kv.d", "y"}}, "", "kv.d", "1.0.0", "cannot remove an active package version"},
      {"a bundled version with every feature off", {}, "", "kv.bun", "1.0.0",
       "cannot remove a bundled package; it ships with the game"},
      {"a version that is not installed", {}, "", "kv.b", "9.0.0", "package version is not installed"},
      {"a package that is not installed", {}, "", "kv.none", "1.0.0", "package version is not installed"},
      {"a version not installed that an active dependency would accept",
       {{"kv.a", "main"}}, "", "kv.b", "9.0.0", "cannot remove a version required by kv.a"},
      {"the explicitly selected version while another stays installed", {}, "kv.b@1.2.0", "kv.b", "1.2.0",
       "cannot remove the selected version; select another version first"},
      {"the only version, named by the stored selection, features off", {}, "kv.one@1.0.0", "kv.one", "1.0.0", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mods());
    ModPackageManager m = store();
    for (const auto &[id, feature] : row.on) ASSERT_TRUE(m.set_feature_enabled(id, feature, true, nullptr));
    if (!row.selected.empty()) {
      const size_t at = row.selected.find('@');
      ASSERT_TRUE(m.select_version(row.selected.substr(0, at), row.selected.substr(at + 1), nullptr));
    }
    const auto selections = m.selections;
    const fs::path folder = mods() / "installed" / row.id / row.version;
    const bool existed = fs::exists(folder) || fs::exists(mods() / "bundled" / row.id / row.version);
    std::string error;
    EXPECT_EQ(m.remove_version(row.id, row.version, &error), row.error.empty());
    EXPECT_EQ(error, row.error);
    const auto versions = m.packages.find(row.id);
    const bool listed = versions != m.packages.end() && versions->second.count(row.version);
    if (row.error.empty()) {
      EXPECT_FALSE(listed);
      EXPECT_FALSE(fs::exists(folder));
      // Nothing is left in the staging folder either.
      EXPECT_TRUE(fs::is_empty(mods() / ".staging"));
    } else {
      EXPECT_EQ(listed, existed);
      EXPECT_EQ(fs::exists(folder) || fs::exists(mods() / "bundled" / row.id / row.version), existed);
    }
    // Selections are never touched.
    EXPECT_EQ(m.selections.size(), selections.size());
    for (const auto &[id, s] : selections) EXPECT_EQ(m.selections.at(id).version, s.version);
  }
}

TEST_F(Removal, TheLastVersionLeavesADormantSelection) {
  ModPackageManager m = store();
  ASSERT_TRUE(m.select_version("kv.one", "1.0.0", nullptr));
  ASSERT_TRUE(m.remove_version("kv.one", "1.0.0", nullptr));
  EXPECT_EQ(m.packages.count("kv.one"), 0u);
  EXPECT_FALSE(fs::exists(mods() / "installed/kv.one"));
  EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"kv.one"});
  // Removing one of two versions keeps the id.
  ASSERT_TRUE(m.remove_version("kv.b", "1.2.0", nullptr));
  EXPECT_EQ(m.packages.at("kv.b").size(), 1u);
  EXPECT_TRUE(fs::exists(mods() / "installed/kv.b/1.3.0/manifest.toml"));
}

TEST_F(Removal, AFailedMoveChangesNothing) {
  ModPackageManager m = store();
  KelvantorV4::mod_store::store_move_ops().rename = forced_rename_failure;
  std::string error;
  EXPECT_FALSE(m.remove_version("kv.b", "1.2.0", &error));
  EXPECT_EQ(error, "cannot remove package version: " + std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(m.packages.at("kv.b").count("1.2.0"), 1u);
  EXPECT_TRUE(fs::exists(mods() / "installed/kv.b/1.2.0/manifest.toml"));
}

TEST_F(Removal, LeftoversAfterTheMoveDoNotKeepTheVersionListed) {
  ModPackageManager m = store();
  KelvantorV4::mod_store::store_move_ops().remove_tree = forced_delete_failure;
  std::string error;
  EXPECT_TRUE(m.remove_version("kv.b", "1.2.0", &error)) << error;
  EXPECT_EQ(m.packages.at("kv.b").count("1.2.0"), 0u);
  EXPECT_FALSE(fs::exists(mods() / "installed/kv.b/1.2.0"));
  // The leftover sits under .staging/, out of the catalogue after a rescan.
  EXPECT_FALSE(fs::is_empty(mods() / ".staging"));
  ModPackageManager rescanned = scanned();
  EXPECT_EQ(rescanned.packages.at("kv.b").count("1.2.0"), 0u);
}

// --- Plan records ---

TEST(ModResolutionRecords, CopiesShareLoadedBytes) {
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'a');
  ModResolution::Resource r;
  r.resource_id = "disc";
  r.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  plan.resources.push_back(r);
  r = {};
  auto package = std::make_shared<const KelvantorV4::ModPackage>();
  plan.packages.push_back(package);
  std::weak_ptr<const std::vector<uint8_t>> watch = plan.resources[0].bytes;
  EXPECT_EQ(watch.use_count(), 1);
  {
    ModResolution copy(plan);
    EXPECT_EQ(watch.use_count(), 2);
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
    ModResolution assigned;
    assigned = copy;
    EXPECT_EQ(watch.use_count(), 3);
    ModResolution moved;
    moved = std::move(assigned);
    EXPECT_EQ(watch.use_count(), 3);
    EXPECT_TRUE(assigned.resources.empty());
    EXPECT_EQ(moved.fingerprint, plan.fingerprint);
    EXPECT_EQ(moved.packages[0].get(), package.get());
  }
  EXPECT_EQ(watch.use_count(), 1);
  plan = ModResolution();
  EXPECT_TRUE(watch.expired());
}

TEST(ModResolutionRecords, AFailedPlanKeepsOnlyWhatExplainsIt) {
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'f');
  plan.packages.push_back(std::make_shared<const KelvantorV4::ModPackage>());
  plan.writes.resize(1);
  plan.overlays.resize(1);
  plan.derived_discs.resize(1);
  plan.plugins.resize(1);
  plan.resources.resize(1);
  plan.selections["kv.a"].enabled = true;
  plan.errors.push_back("kv.a/x requires kv.b/y, but package kv.b is not in this build's mod catalog");
  plan.diagnostics.push_back({plan.errors[0], "requirement:kv.b/y", "kv.a", "x", "kv.b", "y"});
  plan.implicit_features.push_back({"kv.c", "z", "kv.a", "w"});
  plan.fail();
  EXPECT_FALSE(plan.ok);
  EXPECT_TRUE(plan.fingerprint.empty());
  EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
              plan.plugins.empty() && plan.resources.empty() && plan.selections.empty());
  EXPECT_EQ(plan.errors.size(), 1u);
  EXPECT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.implicit_features.size(), 1u);
  // Defaults: empty, zero, false, null.
  const ModResolution::Resource fresh;
  EXPECT_EQ(fresh.bytes, nullptr);
  const ModResolution::Write w;
  EXPECT_EQ(w.address, 0u);
  EXPECT_EQ(w.target, KelvantorV4::ModPatchTarget::main_exe);
}

}  // namespace
