// Resolution of overlays, plugins, resources and derived discs: payloads and
// verified media checked again at every resolution, what `live` leaves out,
// one load per verified resource shared by every entry, overlay collisions,
// the donor-file loader, and the whole path from a Python-made package
// archive to a plan whose fingerprint does not depend on where the mods
// folder lives.
#include <algorithm>
#include <string>
#include <vector>

#include "mods/mod_store_files.h"
#include "mods/resolve_fixture.h"
#include "mods/zip_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModMediaBytes;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModResolution;
using namespace kelvantor::modtest;

namespace {

std::string sha(const std::string &bytes) { return KelvantorV4::mod_store::fingerprint_text(bytes); }

std::string bytes_of(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed) * 13) & 0xFF);
  return s;
}

// A feature-style package pinned to kDisc (disc overlays need that).
std::string disc_pkg(const std::string &id, const std::string &rest, const std::string &top = "") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + top +
         "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n" + rest;
}

std::string verified_resource(const std::string &feature, const std::string &id, const std::string &content,
                              const std::string &extra = "") {
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\nformat = \"file\"\nsize = " + std::to_string(content.size()) + "\nsha256 = \"" + sha(content) + "\"\n" +
         extra;
}

std::string file_overlay(const std::string &feature, const std::string &target, uint64_t offset,
                         const std::string &file, const std::string &content, const std::string &extra = "") {
  return "[[overlay]]\nfeature = \"" + feature + "\"\ntarget = \"" + target + "\"\noffset = " + std::to_string(offset) +
         "\nfile = \"" + file + "\"\nsha256 = \"" + sha(content) + "\"\n" + extra;
}

std::string resource_overlay(const std::string &feature, uint64_t offset, const std::string &resource,
                             const std::string &content, size_t from, size_t size) {
  return "[[overlay]]\nfeature = \"" + feature + "\"\ntarget = \"disc_raw\"\noffset = " + std::to_string(offset) +
         "\nresource = \"" + resource + "\"\nresource_offset = " + std::to_string(from) +
         "\nsize = " + std::to_string(size) + "\nsha256 = \"" + sha(content.substr(from, size)) +
         "\"\nexpected_sha256 = \"" + std::string(64, '0') + "\"\n";
}

// The media loader with a count of its calls and the last bytes it gave.
struct LoaderLog {
  static inline int calls = 0;
  static inline const std::vector<uint8_t> *last = nullptr;
  static bool load(const std::string &path, const std::string &format, uint64_t size, const std::string &digest,
                   ModMediaBytes &out, std::string *error) {
    ++calls;
    const bool ok = KelvantorV4::load_mod_media(path, format, size, digest, out, error);
    last = out.get();
    return ok;
  }
};

std::vector<std::string> overlay_lines(const ModResolution &plan) {
  std::vector<std::string> out;
  for (const auto &o : plan.overlays)
    out.push_back(o.package_id + "/" + o.feature_id + "@" + std::to_string(o.offset) + ":" +
                  std::to_string(o.data.size()));
  return out;
}

class ModResolveMedia : public ResolveFolder {
 protected:
  void SetUp() override {
    ResolveFolder::SetUp();
    LoaderLog::calls = 0;
    LoaderLog::last = nullptr;
    KelvantorV4::mod_media_loader() = LoaderLog::load;
  }
  std::string at(const std::string &id, const std::string &rel) { return "installed/" + id + "/1.0.0/" + rel; }
  fs::path path_of(const std::string &id, const std::string &rel) { return mods() / at(id, rel); }
};

TEST_F(ModResolveMedia, LiveLeavesOutPreparedContentAndOneLoadServesEveryEntry) {
  ASSERT_TRUE(KelvantorV4::mod_register_function_override_marker("kv.plug"));
  const std::string donor = bytes_of(256, 1), payload = bytes_of(64, 2);
  write(at("kv.m", "data/donor.bin"), donor);
  write(at("kv.m", "data/pay.bin"), payload);
  package("kv.m", "1.0.0",
          disc_pkg("kv.m",
                   feature_toml("main", "Main", true) +
                       verified_resource("main", "donor", donor, "default = \"data/donor.bin\"\n") +
                       "[[resource]]\nfeature = \"main\"\nid = \"src\"\nlabel = \"Source\"\ninput_only = true\n" +
                       file_overlay("main", "disc_user", 0x10000, "data/pay.bin", payload) +
                       resource_overlay("main", 0, "donor", donor, 0, 16) +
                       resource_overlay("main", 4096, "donor", donor, 240, 16) +
                       plain_patch("main", "0x80010000", "00", "01") +
                       "[[plugin]]\nfeature = \"main\"\nid = \"kv.plug\"\nnetplay = \"local_view\"\n",
                   "prepare = \"kv.prep\"\n"));
  ModPackageManager m = scanned();
  // The input resource has a chosen file: still never part of a plan.
  m.selections["kv.m"].features["main"].resources["src"] = path_of("kv.m", "data/pay.bin");

  const ModResolution full = resolve(m, false);
  ASSERT_TRUE(full.ok) << (full.errors.empty() ? "" : full.errors[0]);
  EXPECT_EQ(LoaderLog::calls, 1);
  ASSERT_EQ(full.resources.size(), 1u);
  EXPECT_EQ(full.resources[0].resource_id, "donor");
  EXPECT_EQ(full.resources[0].bytes.get(), LoaderLog::last);
  EXPECT_EQ(std::string(full.resources[0].bytes->begin(), full.resources[0].bytes->end()), donor);
  EXPECT_EQ(overlay_lines(full),
            (std::vector<std::string>{"kv.m/main@65536:64", "kv.m/main@0:16", "kv.m/main@4096:16"}));
  EXPECT_EQ(std::string(full.overlays[2].data.begin(), full.overlays[2].data.end()), donor.substr(240, 16));
  ASSERT_EQ(full.plugins.size(), 1u);
  EXPECT_TRUE(full.plugins[0].local_view);
  EXPECT_FALSE(full.plugins[0].host_only);
  EXPECT_EQ(full.writes.size(), 1u);
  const std::string text = KelvantorV4::mod_plan_canonical_text(full, kDisc);
  EXPECT_NE(text.find("resource:kv.m:main:donor=file:256:" + sha(donor) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("disc_user_overlay@10000:" + sha(payload) + "::kv.m:main\n"), std::string::npos) << text;
  EXPECT_NE(text.find("plugin:kv.plug:kv.m:main\n"), std::string::npos) << text;

  // A copy of the plan shares the loaded bytes.
  ModResolution copy;
  copy = full;
  EXPECT_EQ(copy.resources[0].bytes.get(), full.resources[0].bytes.get());
  EXPECT_EQ(copy.resources[0].bytes.use_count(), 2);

  LoaderLog::calls = 0;
  const ModResolution live = resolve(m, true);
  ASSERT_TRUE(live.ok);
  EXPECT_EQ(LoaderLog::calls, 0);
  EXPECT_TRUE(live.resources.empty());
  EXPECT_EQ(overlay_lines(live), std::vector<std::string>{"kv.m/main@65536:64"});
  EXPECT_EQ(live.plugins.size(), 1u);
  EXPECT_EQ(live.writes.size(), 1u);
  EXPECT_NE(live.fingerprint, full.fingerprint);
}

TEST_F(ModResolveMedia, PayloadsAndMediaAreCheckedAgainAtEveryResolution) {
  const std::string donor = bytes_of(128, 3), payload = bytes_of(32, 4);
  write(at("kv.m", "data/donor.bin"), donor);
  write(at("kv.m", "data/pay.bin"), payload);
  package("kv.m", "1.0.0",
          disc_pkg("kv.m", feature_toml("main", "Main", true) +
                               verified_resource("main", "donor", donor, "default = \"data/donor.bin\"\n") +
                               resource_overlay("main", 0, "donor", donor, 96, 32) +
                               file_overlay("main", "disc_raw", 8192, "data/pay.bin", payload)));
  ModPackageManager m = scanned();
  // The slice ends exactly at the end of the resource.
  ASSERT_TRUE(resolve(m).ok);

  struct Row {
    const char *name;
    std::function<void(ModPackageManager &)> change;
    std::vector<std::string> errors;
  };
  const std::string payload_file = path_of("kv.m", "data/pay.bin").string();
  const std::vector<Row> rows = {
      {"a slice one byte past the end",
       [](ModPackageManager &pm) { pm.packages["kv.m"]["1.0.0"].overlays[0].size += 1; },
       {"kv.m/main: overlay resource is unavailable or out of bounds"}},
      {"an overlay file changed after installation, same size",
       [&](ModPackageManager &) { write(at("kv.m", "data/pay.bin"), bytes_of(32, 5)); },
       {"kv.m/main: overlay payload changed after installation"}},
      {"an overlay file removed",
       [&](ModPackageManager &) { fs::remove(payload_file); },
       {"kv.m/main: cannot open " + payload_file}},
      {"a verified resource changed after installation",
       [&](ModPackageManager &) { write(at("kv.m", "data/donor.bin"), bytes_of(128, 6)); },
       {"kv.m/main: donor SHA-256 does not match", "kv.m/main: donor: donor SHA-256 does not match"}},
      {"a verified resource cut short",
       [&](ModPackageManager &) { write(at("kv.m", "data/donor.bin"), donor.substr(0, 100)); },
       {"kv.m/main: donor file size does not match", "kv.m/main: donor: donor file size does not match"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ModPackageManager copy = m;
    row.change(copy);
    const ModResolution plan = resolve(copy);
    EXPECT_EQ(plan.errors, row.errors);
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.overlays.empty() && plan.resources.empty() && plan.fingerprint.empty());
    write(at("kv.m", "data/donor.bin"), donor);
    write(at("kv.m", "data/pay.bin"), payload);
  }
}

TEST_F(ModResolveMedia, WhenFeatureFollowsTheOtherPackage) {
  const std::string payload = bytes_of(16, 7);
  write(at("kv.m", "data/pay.bin"), payload);
  auto manifest = [&](const char *enabled) {
    return disc_pkg("kv.m", feature_toml("main", "Main", true) +
                                file_overlay("main", "disc_raw", 0, "data/pay.bin", payload,
                                             std::string("when_feature = { package = \"kv.base\", feature = "
                                                         "\"core\", enabled = ") + enabled + " }\n"));
  };
  package("kv.base", "1.0.0", pkg("kv.base", {"core"}));
  struct Row {
    const char *enabled;
    bool base_on;
    size_t overlays;
  };
  for (const Row &row : {Row{"false", false, 1}, Row{"true", false, 0}, Row{"true", true, 1}, Row{"false", true, 0}}) {
    SCOPED_TRACE(std::string(row.enabled) + (row.base_on ? " with kv.base on" : " with kv.base inactive"));
    package("kv.m", "1.0.0", manifest(row.enabled));
    ModPackageManager m = scanned();
    if (row.base_on) on(m, "kv.base", "core");
    const ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    EXPECT_EQ(plan.overlays.size(), row.overlays);
  }
}

TEST_F(ModResolveMedia, PluginsAndResourcesOfTheFeature) {
  ASSERT_TRUE(KelvantorV4::mod_register_function_override_marker("kv.late"));
  ASSERT_TRUE(KelvantorV4::mod_register_function_override_marker("kv.early"));
  const std::string plugins = "[[plugin]]\nfeature = \"main\"\nid = \"kv.late\"\norder = 9\n"
                              "[[plugin]]\nfeature = \"main\"\nid = \"kv.early\"\norder = -1\n"
                              "[[plugin]]\nfeature = \"off\"\nid = \"kv.none\"\n";
  const std::string resources =
      "[[resource]]\nfeature = \"main\"\nid = \"pick\"\nlabel = \"Pick\"\nrequired = true\n"
      "[[resource]]\nfeature = \"main\"\nid = \"spare\"\nlabel = \"Spare\"\n"
      "[[resource]]\nfeature = \"main\"\nid = \"made\"\nlabel = \"Made\"\n";
  package("kv.r", "1.0.0", pkg("kv.r", {"off"}, feature_toml("main", "Main", true) + plugins + resources));
  ModPackageManager m = scanned();

  ModResolution plan = resolve(m);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"kv.r/main: required resource not selected: pick"});

  m.selections["kv.r"].features["main"].resources["pick"] = "/data/picked.bin";
  std::string error;
  ASSERT_TRUE(m.set_generated_feature_resource_default("kv.r", "main", "made", "gen/made.bin", &error)) << error;
  plan = resolve(m);
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.plugins.size(), 2u);
  EXPECT_EQ(plan.plugins[0].plugin_id, "kv.early");
  EXPECT_EQ(plan.plugins[1].plugin_id, "kv.late");
  ASSERT_EQ(plan.resources.size(), 2u);
  EXPECT_EQ(plan.resources[0].path, "/data/picked.bin");
  EXPECT_EQ(plan.resources[0].bytes, nullptr);
  EXPECT_EQ(plan.resources[1].resource_id, "made");
  EXPECT_EQ(plan.resources[1].path, m.generated_resource_default("kv.r", "main", "made"));
  const std::string text = KelvantorV4::mod_plan_canonical_text(plan, kDisc);
  EXPECT_NE(text.find("resource:kv.r:main:pick=/data/picked.bin\n"), std::string::npos) << text;

  // The plugin of the feature that is switched on now is not registered.
  on(m, "kv.r", "off");
  plan = resolve(m);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"kv.r/off: trusted plugin is unavailable: kv.none"});
  EXPECT_TRUE(plan.plugins.empty());
}

TEST_F(ModResolveMedia, DerivedDiscsOfLegacyPackages) {
  auto legacy = [&](const std::string &id, const std::string &when) {
    write(at(id, "patches/disc.vcdiff"), "VCD");
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n[[option]]\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n"
           "default = \"false\"\n[[derived_disc]]\npatch = \"patches/disc.vcdiff\"\npatch_sha256 = \"" + sha("VCD") +
           "\"\noutput_size = 4096\noutput_sha256 = \"" + std::string(64, '2') + "\"\n" + when;
  };
  package("kv.d1", "1.0.0", legacy("kv.d1", "when_option = \"fast\"\nwhen_value = \"true\"\n"));
  package("kv.d2", "1.0.0", legacy("kv.d2", ""));
  ModPackageManager m = scanned();
  EXPECT_TRUE(resolve(m).ok);  // both switched off: nothing active

  m.selections["kv.d1"].enabled = true;
  m.selections["kv.d1"].values["fast"] = "true";
  ModResolution plan = resolve(m);
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.derived_discs.size(), 1u);
  EXPECT_EQ(plan.derived_discs[0].patch, path_of("kv.d1", "patches/disc.vcdiff").string());
  const std::string text = KelvantorV4::mod_plan_canonical_text(plan, kDisc);
  EXPECT_NE(text.find("derived_disc:vcdiff:" + sha("VCD") + ":4096:" + std::string(64, '2') + ":kv.d1\n"),
            std::string::npos)
      << text;

  m.selections["kv.d1"].values["fast"] = "false";
  EXPECT_TRUE(resolve(m).derived_discs.empty());

  m.selections["kv.d1"].values["fast"] = "true";
  m.selections["kv.d2"].enabled = true;
  plan = resolve(m);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: kv.d1, kv.d2"});
  EXPECT_TRUE(plan.derived_discs.empty());
}

TEST_F(ModResolveMedia, OverlayCollisions) {
  const std::string payload = bytes_of(8, 9), other = bytes_of(8, 10);
  write(at("kv.o", "data/a.bin"), payload);
  write(at("kv.o", "data/b.bin"), other);
  // Agrees with a.bin where they overlap when it starts two bytes later.
  const std::string agreeing = payload.substr(2) + "zz";
  write(at("kv.o", "data/c.bin"), agreeing);
  const std::string ab = feature_toml("a", "A", true) + feature_toml("b", "B", true);
  struct Row {
    const char *name;
    std::string rest;
    std::vector<std::string> overlays;
    std::vector<std::string> errors;
  };
  // The write puts another byte than the overlay at disc_user 0x42.
  const uint8_t third = uint8_t(payload[2]);
  char byte_hex[3];
  std::snprintf(byte_hex, sizeof byte_hex, "%02x", unsigned(third ^ 0xFF));
  const std::vector<Row> rows = {
      {"identical overlays of two features merge",
       file_overlay("a", "disc_user", 64, "data/a.bin", payload) + file_overlay("b", "disc_user", 64, "data/a.bin", payload),
       {"kv.o/a@64:8"}, {}},
      {"overlapping overlays that agree on their common bytes both stay",
       file_overlay("a", "disc_user", 64, "data/a.bin", payload) + file_overlay("b", "disc_user", 66, "data/c.bin", agreeing),
       {"kv.o/a@64:8", "kv.o/b@66:8"}, {}},
      {"overlays that disagree",
       file_overlay("a", "disc_user", 64, "data/a.bin", payload) + file_overlay("b", "disc_user", 66, "data/b.bin", other),
       {}, {"kv.o/b collides at disc_user:0x42-0x43 with kv.o/a"}},
      {"an overlay over a write that puts another byte there",
       file_overlay("b", "disc_user", 64, "data/a.bin", payload) +
           "[[patch]]\nfeature = \"a\"\ntarget = \"disc_user\"\noffset = 66\nexpected = \"00\"\nreplace = \"" +
           byte_hex + "\"\n",
       {}, {"kv.o/b collides at disc_user:0x42-0x43 with kv.o/a"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    package("kv.o", "1.0.0", disc_pkg("kv.o", ab + row.rest));
    ModPackageManager m = scanned();
    const ModResolution plan = resolve(m);
    EXPECT_EQ(plan.errors, row.errors);
    EXPECT_EQ(overlay_lines(plan), row.overlays);
    if (!row.errors.empty()) {
      ASSERT_EQ(plan.diagnostics.size(), 1u);
      EXPECT_EQ(plan.diagnostics[0].subject, "disc_user:0x42-0x43");
      EXPECT_EQ(plan.diagnostics[0].other_feature_id, "a");
    }
  }
}

TEST_F(ModResolveMedia, DonorFileLoader) {
  const std::string content = bytes_of(100, 11);
  const fs::path file = base_ / "donor.bin";
  std::ofstream(file, std::ios::binary) << content;
  fs::create_directories(base_ / "folder");
  struct Row {
    const char *name;
    std::string path;
    std::string format;
    uint64_t size;
    std::string digest;
    std::string error;
  };
  std::string upper = sha(content);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<Row> rows = {
      {"a matching file", file.string(), "file", 100, sha(content), ""},
      {"another size", file.string(), "file", 99, sha(content), "donor file size does not match"},
      {"another digest", file.string(), "file", 100, sha("x"), "donor SHA-256 does not match"},
      {"a digest in upper case", file.string(), "file", 100, upper, "invalid donor size or SHA-256"},
      {"size zero", file.string(), "file", 0, sha(content), "invalid donor size or SHA-256"},
      {"above 512 MiB", file.string(), "file", 536870913, sha(content), "invalid donor size or SHA-256"},
      {"a plain file as a disc", file.string(), "psx-disc", 100, sha(content), "cannot open donor disc"},
      {"an unknown format", file.string(), "psx-cdda", 100, sha(content), "unsupported donor media format"},
      {"a missing file", (base_ / "gone.bin").string(), "file", 100, sha(content), "cannot read complete donor file"},
      {"a folder", (base_ / "folder").string(), "file", 100, sha(content), "cannot read complete donor file"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ModMediaBytes out = std::make_shared<const std::vector<uint8_t>>(3, uint8_t(1));
    std::string error = "stale";
    const bool ok = KelvantorV4::load_mod_media(row.path, row.format, row.size, row.digest, out, &error);
    EXPECT_EQ(ok, row.error.empty());
    EXPECT_EQ(error, row.error);
    if (ok)
      EXPECT_EQ(std::string(out->begin(), out->end()), content);
    else
      EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ModResolveMedia, InstalledArchiveResolvesToTheSameFingerprintAnywhere) {
  const std::string payload = bytes_of(48, 12);
  const std::string manifest =
      disc_pkg("kv.zip", feature_toml("main", "Main") + plain_patch("main", "0x80010000", "0011", "2233") +
                             file_overlay("main", "disc_user", 0x9f10, "data/pay.bin", payload));
  const fs::path archive = base_ / "kv.zip.zip";
  const fs::path payload_file = base_ / "pay.bin";
  std::ofstream(payload_file, std::ios::binary) << payload;
  make_zip(archive, {{"manifest.toml", manifest}, {"data/pay.bin", "", payload_file, 0, true}});
  fs::create_directories(mods());
  ModPackageManager m(mods());
  std::string error, id, version;
  ASSERT_TRUE(m.load_state(&error)) << error;
  ASSERT_TRUE(m.install_archive(archive, &id, &version, &error)) << error;
  ASSERT_TRUE(m.scan(&error)) << error;
  ASSERT_TRUE(m.select_version(id, version, &error)) << error;
  EXPECT_TRUE(resolve(m).ok);
  EXPECT_TRUE(resolve(m).writes.empty());  // the feature is still off
  ASSERT_TRUE(m.set_feature_enabled(id, "main", true, &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;

  const ModResolution plan = resolve(m);
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(hex_of(plan.writes[0].replace), "2233");
  ASSERT_EQ(plan.overlays.size(), 1u);
  EXPECT_EQ(plan.overlays[0].offset, 0x9f10u);
  EXPECT_EQ(std::string(plan.overlays[0].data.begin(), plan.overlays[0].data.end()), payload);
  EXPECT_EQ(plan.fingerprint, digest_of(KelvantorV4::mod_plan_canonical_text(plan, kDisc)));

  const fs::path elsewhere = base_ / "another" / "place" / "mods";
  fs::create_directories(elsewhere.parent_path());
  fs::copy(mods(), elsewhere, fs::copy_options::recursive);
  ModPackageManager copy;
  copy.set_root(elsewhere);
  ASSERT_TRUE(copy.scan(&error)) << error;
  ASSERT_TRUE(copy.load_state(&error)) << error;
  const ModResolution moved = resolve(copy);
  ASSERT_TRUE(moved.ok);
  EXPECT_EQ(moved.packages[0]->root, elsewhere / "installed" / "kv.zip" / "1.0.0");
  EXPECT_EQ(moved.fingerprint, plan.fingerprint);
}

}  // namespace
