// Scanning the mods folder: one table of store trees (folder and manifest
// mismatches, bundled and installed copies, developer-channel features,
// legacy migration, unlistable folders) with the catalogue and warnings each
// must give, a repeated scan, and migrations whose moves fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackage;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModPackageOrigin;

namespace {

struct Feature {
  std::string id;
  std::string channel;  // empty: the package's default
};

// A feature-style manifest; each feature owns one boolean option "<id>-opt",
// one patch and one resource, so stripping shows what went with it.
std::string manifest(const std::string &id, const std::string &version, const std::vector<Feature> &features,
                     const std::string &name = "Sample") {
  std::string t = "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
                  "\"\n[[target]]\ngame_id = \"*\"\n";
  for (const Feature &f : features) {
    t += "[[feature]]\nid = \"" + f.id + "\"\nname = \"" + f.id + "\"\n";
    if (!f.channel.empty()) t += "channel = \"" + f.channel + "\"\n";
  }
  for (const Feature &f : features) {
    t += "[[option]]\nfeature = \"" + f.id + "\"\nid = \"" + f.id + "-opt\"\nlabel = \"L\"\ntype = \"boolean\"\n"
         "default = false\n";
    t += "[[patch]]\nfeature = \"" + f.id + "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\n"
         "replace = \"01\"\n";
    t += "[[resource]]\nfeature = \"" + f.id + "\"\nid = \"" + f.id + "-res\"\nlabel = \"R\"\n";
  }
  return t;
}

std::string stable(const std::string &id, const std::string &version, const std::string &name = "Sample") {
  return manifest(id, version, {{"main", ""}}, name);
}

class StoreTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kv_store_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    saved_ops_ = KelvantorV4::mod_store::store_move_ops();
  }
  void TearDown() override {
    KelvantorV4::mod_store::store_move_ops() = saved_ops_;
    fs::remove_all(base_);
  }
  fs::path mods() const { return base_ / "mods"; }
  void write(const std::string &rel, const std::string &bytes) {
    const fs::path p = mods() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The root is replaced by "<root>" so rows can name paths.
  std::string rel(const std::string &text) const {
    std::string s = text;
    const std::string r = mods().string();
    for (size_t at; (at = s.find(r)) != std::string::npos;) s.replace(at, r.size(), "<root>");
    return s;
  }
  // One line per catalogued version: id/version, origin, root, features and
  // the ids of options, patches' owners and resources.
  std::vector<std::string> catalogue(const ModPackageManager &m) const {
    std::vector<std::string> lines;
    for (const auto &[id, versions] : m.packages)
      for (const auto &[version, p] : versions) {
        std::string l = id + "/" + version + (p.origin == ModPackageOrigin::bundled ? " bundled " : " installed ") +
                        rel(p.root.string()) + " name=" + p.name + " features=";
        for (const auto &f : p.features) l += f.id + ",";
        l += " options=";
        for (const auto &o : p.options) l += o.id + ",";
        l += " patches=";
        for (const auto &x : p.patches) l += x.feature + ",";
        l += " resources=";
        for (const auto &r : p.resources) l += r.id + ",";
        lines.push_back(l);
      }
    return lines;
  }
  std::vector<std::string> warnings(const ModPackageManager &m) const {
    std::vector<std::string> w;
    for (const std::string &line : m.scan_warnings) w.push_back(rel(line));
    return w;
  }

  fs::path base_;
  KelvantorV4::mod_store::StoreMoveOps saved_ops_{};
};

struct ScanRow {
  const char *what;
  std::map<std::string, std::string> files;  // path below mods/ -> bytes
  std::vector<std::string> catalogue;
  std::vector<std::string> warnings;
  bool developer_features = false;
  std::vector<std::string> excluded;
  std::string error;                         // expected scan error; empty: success
  std::vector<std::string> present;          // paths below mods/ afterwards
  std::vector<std::string> absent;
};

const std::string kMainParts = " features=main, options=main-opt, patches=main, resources=main-res,";

TEST_F(StoreTree, ScanTable) {
  const std::vector<ScanRow> rows = {
      {"a manifest in its own folder", {{"installed/a/1.0.0/manifest.toml", stable("a", "1.0.0")}},
       {"a/1.0.0 installed <root>/installed/a/1.0.0 name=Sample" + kMainParts}, {}},
      {"a version folder that differs from the manifest", {{"installed/a/1.0/manifest.toml", stable("a", "1.0.0")}},
       {}, {"<root>/installed/a/1.0/manifest.toml: package path does not match manifest id/version"}},
      {"an id folder that differs from the manifest", {{"installed/b/1.0.0/manifest.toml", stable("a", "1.0.0")}},
       {}, {"<root>/installed/b/1.0.0/manifest.toml: package path does not match manifest id/version"}},
      {"the same version bundled and installed",
       {{"bundled/a/1.0.0/manifest.toml", stable("a", "1.0.0", "Bundled")},
        {"installed/a/1.0.0/manifest.toml", stable("a", "1.0.0", "Installed")}},
       {"a/1.0.0 installed <root>/installed/a/1.0.0 name=Installed" + kMainParts}, {}},
      {"a bundled version beside another installed one",
       {{"bundled/a/1.0.0/manifest.toml", stable("a", "1.0.0")},
        {"installed/a/1.1.0/manifest.toml", stable("a", "1.1.0")}},
       {"a/1.0.0 bundled <root>/bundled/a/1.0.0 name=Sample" + kMainParts,
        "a/1.1.0 installed <root>/installed/a/1.1.0 name=Sample" + kMainParts},
       {}},
      {"versions in byte order",
       {{"installed/a/1.9.0/manifest.toml", stable("a", "1.9.0")},
        {"installed/a/1.10.0/manifest.toml", stable("a", "1.10.0")}},
       {"a/1.10.0 installed <root>/installed/a/1.10.0 name=Sample" + kMainParts,
        "a/1.9.0 installed <root>/installed/a/1.9.0 name=Sample" + kMainParts},
       {}},
      {"developer features only",
       {{"installed/a/1.0.0/manifest.toml", manifest("a", "1.0.0", {{"dev", "developer"}})}}, {}, {}},
      {"stable and developer features",
       {{"installed/a/1.0.0/manifest.toml",
         manifest("a", "1.0.0", {{"dev", "developer"}, {"main", ""}, {"try", "experimental"}})}},
       {"a/1.0.0 installed <root>/installed/a/1.0.0 name=Sample features=main,try, options=main-opt,try-opt, "
        "patches=main,try, resources=main-res,try-res,"},
       {}},
      {"developer features kept when the build has them",
       {{"installed/a/1.0.0/manifest.toml", manifest("a", "1.0.0", {{"dev", "developer"}, {"main", ""}})}},
       {"a/1.0.0 installed <root>/installed/a/1.0.0 name=Sample features=dev,main, options=dev-opt,main-opt, "
        "patches=dev,main, resources=dev-res,main-res,"},
       {},
       true},
      {"a version folder without a manifest and stray files",
       {{"installed/a/1.0.0/readme.txt", "x"}, {"installed/stray.txt", "x"}, {"installed/a/stray.txt", "x"}}, {}, {}},
      {"a manifest that does not validate",
       {{"installed/a/1.0.0/manifest.toml", "format_version = 12\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n"},
        {"installed/b/1.0.0/manifest.toml", stable("b", "1.0.0")}},
       {"b/1.0.0 installed <root>/installed/b/1.0.0 name=Sample" + kMainParts},
       {"<root>/installed/a/1.0.0/manifest.toml: unsupported format_version"}},
      {"an excluded package id",
       {{"installed/a/1.0.0/manifest.toml", stable("a", "1.0.0")}},
       {},
       {},
       false,
       {"a"}},
      {"bundled is a regular file",
       {{"bundled", "not a folder"}, {"installed/a/1.0.0/manifest.toml", stable("a", "1.0.0")}},
       {},
       {},
       false,
       {},
       "cannot scan packages: Not a directory"},
      {"installed is a regular file",
       {{"bundled/a/1.0.0/manifest.toml", stable("a", "1.0.0")}, {"installed", "not a folder"}},
       {"a/1.0.0 bundled <root>/bundled/a/1.0.0 name=Sample" + kMainParts},
       {},
       false,
       {},
       "cannot scan packages: Not a directory"},
      {"legacy versions: bundled wins, installed wins, others move",
       {{"packages/x/2.0.0/manifest.toml", stable("x", "2.0.0", "Legacy")},
        {"bundled/x/2.0.0/manifest.toml", stable("x", "2.0.0", "Bundled")},
        {"packages/y/1.0.0/manifest.toml", stable("y", "1.0.0", "Legacy")},
        {"installed/y/1.0.0/manifest.toml", stable("y", "1.0.0", "Installed")},
        {"packages/z/3.0.0/manifest.toml", stable("z", "3.0.0", "Legacy")},
        {"packages/z/3.0.0/data/payload.bin", "payload"},
        {"packages/readme.txt", "stray"},
        {"packages/empty-id/.keep", ""}},
       {"x/2.0.0 bundled <root>/bundled/x/2.0.0 name=Bundled" + kMainParts,
        "y/1.0.0 installed <root>/installed/y/1.0.0 name=Installed" + kMainParts,
        "z/3.0.0 installed <root>/installed/z/3.0.0 name=Legacy" + kMainParts},
       {},
       false,
       {},
       "",
       {"installed/z/3.0.0/data/payload.bin"},
       {"packages", "installed/x"}},
      {"a legacy folder that is a regular file",
       {{"packages", "not a folder"}},
       {},
       {"<root>/packages: could not migrate 0 package version(s) to <root>/installed; the old catalog was left in "
        "place"},
       false,
       {},
       "",
       {"packages"}},
  };
  for (const ScanRow &row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mods());
    fs::create_directories(mods());
    for (const auto &[path, bytes] : row.files) write(path, bytes);
    ModPackageManager m;
    m.set_root(mods());
    m.developer_features = row.developer_features;
    m.excluded_package_ids = row.excluded;
    std::string error = "untouched";
    const bool ok = m.scan(&error);
    EXPECT_EQ(ok, row.error.empty());
    EXPECT_EQ(error, row.error.empty() ? "untouched" : row.error);
    EXPECT_EQ(catalogue(m), row.catalogue);
    EXPECT_EQ(warnings(m), row.warnings);
    for (const std::string &p : row.present) EXPECT_TRUE(fs::exists(mods() / p)) << p;
    for (const std::string &p : row.absent) EXPECT_FALSE(fs::exists(mods() / p)) << p;
  }
}

TEST_F(StoreTree, MissingStoreFoldersAreNoError) {
  ModPackageManager m(base_ / "nothing-here");
  std::string error;
  EXPECT_TRUE(m.scan(&error));
  EXPECT_TRUE(m.packages.empty());
  EXPECT_TRUE(m.scan_warnings.empty());
  EXPECT_EQ(m.installed_root(), base_ / "nothing-here" / "installed");
  EXPECT_EQ(m.bundled_root(), base_ / "nothing-here" / "bundled");
  EXPECT_FALSE(fs::exists(base_ / "nothing-here"));
}

TEST_F(StoreTree, SecondScanGivesTheSameCatalogueAndKeepsSelections) {
  write("installed/a/1.0.0/manifest.toml", stable("a", "1.0.0"));
  write("installed/a/2.0/manifest.toml", stable("a", "2.0.0"));
  write("bundled/b/1.0.0/manifest.toml", manifest("b", "1.0.0", {{"main", ""}, {"dev", "developer"}}));
  ModPackageManager m(mods());
  m.selections["gone"].version = "9.9.9";
  m.quick_mods["gone/main"] = true;
  ASSERT_TRUE(m.scan(nullptr));
  const auto first = catalogue(m);
  const auto first_warnings = warnings(m);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first_warnings.size(), 1u);
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_EQ(catalogue(m), first);
  EXPECT_EQ(warnings(m), first_warnings);
  EXPECT_EQ(m.selections.count("gone"), 1u);
  EXPECT_EQ(m.quick_mods.count("gone/main"), 1u);
  // A package that disappears from disk leaves the catalogue at the next scan.
  fs::remove_all(mods() / "installed" / "a");
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_EQ(catalogue(m).size(), 1u);
  EXPECT_TRUE(m.scan_warnings.empty());
}

// Moves that fail as they would across volumes or on a read-only store.
void rename_fails(const fs::path &, const fs::path &, std::error_code &ec) {
  ec = std::make_error_code(std::errc::cross_device_link);
}
void copy_fails_half_way(const fs::path &from, const fs::path &to, std::error_code &ec) {
  fs::create_directories(to);
  std::ofstream(to / "manifest.toml") << "partial";
  ec = std::make_error_code(std::errc::no_space_on_device);
}
void copy_works(const fs::path &from, const fs::path &to, std::error_code &ec) {
  fs::copy(from, to, fs::copy_options::recursive, ec);
}

TEST_F(StoreTree, MigrationWhoseRenameAndCopyFail) {
  write("packages/y/1.0.0/manifest.toml", stable("y", "1.0.0"));
  write("packages/z/1.0.0/manifest.toml", stable("z", "1.0.0"));
  write("packages/w/1.0.0/manifest.toml", stable("w", "1.0.0"));
  write("installed/w/1.0.0/manifest.toml", stable("w", "1.0.0"));
  KelvantorV4::mod_store::store_move_ops() = {rename_fails, copy_fails_half_way};
  ModPackageManager m(mods());
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_EQ(warnings(m), std::vector<std::string>{"<root>/packages: could not migrate 2 package version(s) to "
                                                  "<root>/installed; the old catalog was left in place"});
  // The legacy copies stay whole; no half-made copy is left to be scanned.
  EXPECT_TRUE(fs::exists(mods() / "packages/y/1.0.0/manifest.toml"));
  EXPECT_TRUE(fs::exists(mods() / "packages/z/1.0.0/manifest.toml"));
  EXPECT_FALSE(fs::exists(mods() / "installed/y/1.0.0"));
  EXPECT_FALSE(fs::exists(mods() / "installed/z/1.0.0"));
  // The version already installed was still settled: its legacy copy is gone.
  EXPECT_FALSE(fs::exists(mods() / "packages/w/1.0.0"));
  EXPECT_EQ(catalogue(m).size(), 1u);
}

TEST_F(StoreTree, MigrationFallsBackToACopyWhenTheRenameFails) {
  write("packages/y/1.0.0/manifest.toml", stable("y", "1.0.0"));
  write("packages/y/1.0.0/data/a.bin", "abc");
  KelvantorV4::mod_store::store_move_ops() = {rename_fails, copy_works};
  ModPackageManager m(mods());
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.scan_warnings.empty());
  EXPECT_FALSE(fs::exists(mods() / "packages"));
  std::ifstream in(mods() / "installed/y/1.0.0/data/a.bin");
  std::string bytes;
  in >> bytes;
  EXPECT_EQ(bytes, "abc");
  ASSERT_EQ(catalogue(m).size(), 1u);
}

TEST_F(StoreTree, StrippingKeepsRecordsOfKeptFeatures) {
  ModPackage p;
  p.features = {{"a", "A"}, {"d", "D"}, {"b", "B"}};
  p.features[1].channel = KelvantorV4::ModChannel::developer;
  p.options.resize(3);
  p.options[0].feature = "a";
  p.options[1].feature = "d";
  p.options[2].feature = "b";
  p.constraints.resize(1);
  p.constraints[0].feature = "a";
  p.constraints[0].requires_feature = "d";  // names a removed feature, owned by a kept one
  p.requirements.resize(1);
  p.requirements[0].feature = "d";
  p.plugins.resize(2);
  p.plugins[0].feature = "d";
  p.plugins[1].feature = "b";
  p.overlays.resize(1);
  p.overlays[0].feature = "d";
  p.dependencies = {{"dep", "*"}};
  EXPECT_TRUE(ModPackageManager::strip_developer_features(p));
  ASSERT_EQ(p.features.size(), 2u);
  EXPECT_EQ(p.features[0].id, "a");
  EXPECT_EQ(p.features[1].id, "b");
  ASSERT_EQ(p.options.size(), 2u);
  EXPECT_EQ(p.options[1].feature, "b");
  EXPECT_EQ(p.constraints.size(), 1u);
  EXPECT_TRUE(p.requirements.empty());
  ASSERT_EQ(p.plugins.size(), 1u);
  EXPECT_EQ(p.plugins[0].feature, "b");
  EXPECT_TRUE(p.overlays.empty());
  EXPECT_EQ(p.dependencies.size(), 1u);

  ModPackage none;
  EXPECT_FALSE(ModPackageManager::strip_developer_features(none));
}

}  // namespace
