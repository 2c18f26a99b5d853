// The rule sets shared by selections, resolution and the manifest reader
// (versions, requirements, canonical integers, option values, constraints),
// the store's file helpers, and the package, selection and store records as
// values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;

namespace {

TEST(ModVersions, Parsing) {
  struct Row {
    const char *text;
    bool valid;
    int64_t major, minor, patch;
    const char *prerelease;
  };
  const Row rows[] = {
      {"1.2.3", true, 1, 2, 3, ""},
      {"01.002.3", true, 1, 2, 3, ""},
      {"1.2.3-rc.1+build", true, 1, 2, 3, "rc.1+build"},
      {"1.2.3-", true, 1, 2, 3, ""},
      {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
      {"9223372036854775808.0.0", false, 0, 0, 0, ""},
      {"1.2", false, 0, 0, 0, ""},
      {"1.2.3.4", false, 0, 0, 0, ""},
      {"1..3", false, 0, 0, 0, ""},
      {"1.2.3+build", false, 0, 0, 0, ""},
      {"1.2.x", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
      {" 1.2.3", false, 0, 0, 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    const ParsedVersion v = parse_semver(r.text);
    EXPECT_EQ(v.valid, r.valid);
    if (r.valid) {
      EXPECT_EQ(v.major, r.major);
      EXPECT_EQ(v.minor, r.minor);
      EXPECT_EQ(v.patch, r.patch);
      EXPECT_EQ(v.prerelease, r.prerelease);
    }
  }
}

TEST(ModVersions, OrderAndRequirements) {
  struct Order {
    const char *a, *b;
    int sign;
  };
  const Order orders[] = {
      {"1.10.0", "1.9.0", 1},   {"1.0.0-rc.10", "1.0.0-rc.9", -1}, {"abc", "1.0.0", 1},
      {"1.0.0", "1.0.0-rc", 1}, {"1.0.0-alpha", "1.0.0-beta", -1}, {"1.2.3-", "1.2.3", 0},
      {"01.0.0", "1.0.0", 0},   {"2.0.0", "10.0.0", -1},           {"1.0", "1.0.0", -1},
  };
  for (const Order &o : orders) {
    SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
    const int c = compare_semver(o.a, o.b);
    EXPECT_EQ((c > 0) - (c < 0), o.sign);
  }
  struct Req {
    const char *version, *requirement;
    bool ok;
  };
  const Req reqs[] = {
      {"2.0.0", "^1.0.0", false}, {"1.5.0", "^1.2.0", true},  {"0.9.1", "^0.2.0", true},
      {"1.1.0", "^1.2.0", false}, {"1.0.0", ">= 1.0.0", true}, {"1.0.0", "", true},
      {"0.0.1", "*", true},       {"1.0.0", "01.0.0", false}, {"1.0.0", "1.0.0", true},
      {"1.0.0", ">=1.0.0", true}, {"0.9.0", ">=1.0.0", false}, {"1.0.0", "<=1.0.0", true},
      {"1.0.1", "<=1.0.0", false}, {"1.0.1", ">1.0.0", true}, {"1.0.0", ">1.0.0", false},
      {"0.9.9", "<1.0.0", true},  {"1.0.0", "<1.0.0", false}, {"1.0.0", "^x", false},
      {"1.0.0", "~1.0.0", false}, {"1.0.0-rc.1", "^1.0.0", false},
  };
  for (const Req &r : reqs) {
    SCOPED_TRACE(std::string(r.version) + " against " + r.requirement);
    EXPECT_EQ(version_satisfies(r.version, r.requirement), r.ok);
  }
}

TEST(ModVersions, CanonicalIntegersAndOptionValues) {
  struct Int {
    const char *text;
    bool ok;
    int64_t value;
  };
  const Int ints[] = {{"0", true, 0},     {"5", true, 5},   {"-5", true, -5},  {"-9223372036854775808", true, INT64_MIN},
                      {"+5", false, 0},   {"05", false, 0}, {"-0", false, 0},  {" 5", false, 0},
                      {"5 ", false, 0},   {"", false, 0},   {"5x", false, 0},  {"9223372036854775808", false, 0}};
  for (const Int &i : ints) {
    SCOPED_TRACE(i.text);
    int64_t v = 77;
    EXPECT_EQ(parse_canonical_int64(i.text, v), i.ok);
    EXPECT_EQ(v, i.ok ? i.value : 77);
  }
  ModOption step5;
  step5.type = ModOptionType::integer;
  step5.max = 10;
  step5.step = 5;
  for (const char *ok : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(step5, ok)) << ok;
  for (const char *bad : {"3", "05", "+5", "11", "-5", ""}) EXPECT_FALSE(valid_option_value(step5, bad)) << bad;
  ModOption wide;
  wide.type = ModOptionType::integer;
  wide.min = INT64_MIN;
  wide.max = INT64_MAX;
  wide.step = 3;
  // v - min taken as an unsigned 64-bit number: the whole range stays exact.
  EXPECT_TRUE(valid_option_value(wide, "-9223372036854775805"));
  EXPECT_FALSE(valid_option_value(wide, "-9223372036854775807"));
  EXPECT_TRUE(valid_option_value(wide, "9223372036854775807"));
  step5.step = 0;
  EXPECT_FALSE(valid_option_value(step5, "5"));
  ModOption choice;
  choice.type = ModOptionType::choice;
  choice.choices = {{"low", "Low"}, {"high", "High"}};
  EXPECT_TRUE(valid_option_value(choice, "low"));
  EXPECT_FALSE(valid_option_value(choice, "Low"));
  ModOption flag;
  EXPECT_TRUE(valid_option_value(flag, "true"));
  EXPECT_TRUE(valid_option_value(flag, "false"));
  EXPECT_FALSE(valid_option_value(flag, "True"));
  EXPECT_FALSE(valid_option_value(flag, "1"));
}

// A package with a feature-style layout: "main" (off by default) with two
// integer options, "extra" (on by default) with a choice.
ModPackage rule_package() {
  ModPackage p;
  ModFeature main;
  main.id = "main";
  main.name = "Main";
  ModFeature extra;
  extra.id = "extra";
  extra.name = "";
  extra.default_enabled = true;
  p.features = {main, extra};
  ModOption lo;
  lo.feature = "main";
  lo.id = "lo";
  lo.label = "Low end";
  lo.type = ModOptionType::integer;
  lo.max = 10;
  lo.default_value = "2";
  ModOption hi = lo;
  hi.id = "hi";
  hi.label = "High end";
  hi.default_value = "8";
  ModOption mode;
  mode.feature = "extra";
  mode.id = "mode";
  mode.label = "";
  mode.type = ModOptionType::choice;
  mode.choices = {{"a", "A"}, {"b", "B"}};
  mode.default_value = "a";
  p.options = {lo, hi, mode};
  return p;
}

TEST(ModConstraints, SelectionsAndConstraintMessages) {
  const ModPackage p = rule_package();
  ModSelection s;
  // No entries: manifest defaults.
  EXPECT_FALSE(selection_feature_enabled(p, s, "main"));
  EXPECT_TRUE(selection_feature_enabled(p, s, "extra"));
  EXPECT_FALSE(selection_feature_enabled(p, s, "absent"));
  EXPECT_EQ(effective_option_value(p, s, "main", "lo"), "2");
  EXPECT_EQ(effective_option_value(p, s, "main", "nope"), "");
  s.features["main"].values["lo"] = "9";
  EXPECT_FALSE(selection_feature_enabled(p, s, "main"));  // a value alone leaves the state at its default
  EXPECT_EQ(effective_option_value(p, s, "main", "lo"), "9");
  s.features["main"].values["gone"] = "x";
  EXPECT_EQ(effective_option_value(p, s, "main", "gone"), "x");
  EXPECT_TRUE(conditions_match(p, s, "main", {{"lo", "9"}, {"hi", "8"}}));
  EXPECT_FALSE(conditions_match(p, s, "main", {{"lo", "9"}, {"hi", "7"}}));
  EXPECT_TRUE(conditions_match(p, s, "main", {}));

  ModConstraint order;
  order.feature = "main";
  order.options = {"lo", "hi"};
  std::string why;
  // Owner off: never refuses.
  EXPECT_TRUE(runtime_constraint_satisfied(p, s, order, &why));
  s.features["main"].enabled = true;
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, order, &why));
  EXPECT_EQ(why, "Low end must be less than or equal to High end");
  order.direction = ModOrderDirection::nonincreasing;
  EXPECT_TRUE(runtime_constraint_satisfied(p, s, order, &why));
  s.features["main"].values["lo"] = "1";
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, order, &why));
  EXPECT_EQ(why, "Low end must be greater than or equal to High end");
  order.options = {"lo", "unknown"};
  EXPECT_FALSE(constraint_satisfied(p, order, [](const std::string &id) { return id == "lo" ? "1" : "x"; }, &why));
  EXPECT_EQ(why, "constraint references a non-integer value");
  order.options = {"lo"};
  EXPECT_TRUE(constraint_satisfied(p, order, [](const std::string &) { return "x"; }, &why));
  order.options = {"lo", "ghost"};
  EXPECT_FALSE(constraint_satisfied(p, order, [](const std::string &id) { return id == "lo" ? "1" : "5"; }, &why));
  EXPECT_EQ(why, "Low end must be greater than or equal to ghost");

  ModConstraint needs;
  needs.feature = "main";
  needs.kind = ModConstraintKind::requires_feature;
  needs.requires_feature = "extra";
  needs.requires_option = "mode";
  needs.requires_value = "b";
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs, &why));
  EXPECT_EQ(why, "requires extra mode = b");  // empty name and label fall back to the ids
  s.features["extra"].values["mode"] = "b";
  EXPECT_TRUE(runtime_constraint_satisfied(p, s, needs, &why));
  s.features["extra"].enabled = false;
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs, &why));
  EXPECT_EQ(why, "requires extra to be enabled");
  needs.requires_feature = "missing";
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs, &why));
  EXPECT_EQ(why, "requires missing to be enabled");
  // The owning feature off: even a missing required feature never refuses.
  s.features["main"].enabled = false;
  EXPECT_TRUE(runtime_constraint_satisfied(p, s, needs, &why));
  ModConstraint odd = needs;
  odd.kind = static_cast<ModConstraintKind>(7);
  s.features["main"].enabled = true;
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &why));
  EXPECT_EQ(why, "unsupported constraint kind");

  ModPackage withk = p;
  withk.constraints = {order, needs};
  std::string failing;
  EXPECT_FALSE(package_constraints_satisfied(withk, s, &failing, &why));
  EXPECT_EQ(failing, "main");
  EXPECT_EQ(why, "constraint references a non-integer value");  // "ghost" has no value in a selection
  EXPECT_FALSE(package_constraints_satisfied(withk, s, nullptr, nullptr));
  s.features["main"].enabled = false;
  EXPECT_TRUE(package_constraints_satisfied(withk, s, &failing, &why));
}

TEST(ModConstraints, LegacyFeatureFollowsThePackageSwitch) {
  ModPackage p = rule_package();
  p.features[0].legacy = true;
  ModSelection s;
  s.features["main"].enabled = true;
  s.features["main"].values["lo"] = "7";
  EXPECT_FALSE(selection_feature_enabled(p, s, "main"));
  EXPECT_EQ(effective_option_value(p, s, "main", "lo"), "2");
  s.enabled = true;
  s.values["lo"] = "4";
  EXPECT_TRUE(selection_feature_enabled(p, s, "main"));
  EXPECT_EQ(effective_option_value(p, s, "main", "lo"), "4");
  EXPECT_EQ(prospective_option_value(p, s, "main", "lo"), "4");
}

TEST(ModStoreFiles, SafeNames) {
  struct Row {
    std::string name;
    bool safe;
  };
  const Row rows[] = {
      {"a/../b", true}, {"b", true}, {"a/b/c.bin", true}, {"./a", true}, {"a//b", true},
      {std::string(512, 'n'), true}, {std::string(513, 'n'), false},
      {"../b", false}, {"a/../../b", false}, {"/b", false}, {"\\b", false}, {"C:/b", false}, {"c:b", false},
      {"a/", false}, {"", false}, {".", false}, {"a/..", false}, {"..", false},
  };
  for (const Row &r : rows) EXPECT_EQ(mod_store::safe_archive_name(r.name), r.safe) << r.name;
}

TEST(ModStoreFiles, FingerprintTextMatchesHashlib) {
  // Digests printed by Python's hashlib.sha256(...).hexdigest().
  EXPECT_EQ(mod_store::fingerprint_text(std::string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(mod_store::fingerprint_text(std::string("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(mod_store::fingerprint_text(std::string("The quick brown fox jumps over the lazy dog")),
            "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  std::vector<uint8_t> ramp;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 256; ++i) ramp.push_back(uint8_t(i));
  EXPECT_EQ(mod_store::fingerprint_text(ramp), "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9");
}

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_store_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(StoreFile, ReadFileLimitsAndRefusals) {
  std::vector<uint8_t> out = {9};
  std::string error;
  const fs::path good = dir_ / "good.bin";
  std::ofstream(good, std::ios::binary) << "payload";
  ASSERT_TRUE(mod_store::read_file(good, out, &error));
  EXPECT_EQ(std::string(out.begin(), out.end()), "payload");

  const fs::path limit = dir_ / "limit.bin";
  std::ofstream(limit).close();
  fs::resize_file(limit, mod_store::kMaxStoreFileBytes + 1);  // 268,435,457 bytes, sparse
  out = {9};
  EXPECT_FALSE(mod_store::read_file(limit, out, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_EQ(out, std::vector<uint8_t>{9});

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mod_store::read_file(fifo, out, &error));
  EXPECT_EQ(error, "cannot open " + fifo.string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(mod_store::read_file(dir_, out, &error));
  EXPECT_EQ(error, "cannot open " + dir_.string());
  EXPECT_FALSE(mod_store::read_file(dir_ / "absent", out, nullptr));

  // The digesting reader: the same refusals, and the digest and length of
  // the whole file across several of its pieces.
  uint64_t size = 7;
  std::string sha = "kept";
  for (const fs::path &refused : {limit, fifo, dir_}) {
    std::string whole_error, piece_error;
    EXPECT_FALSE(mod_store::read_file(refused, out, &whole_error));
    EXPECT_FALSE(mod_store::file_fingerprint(refused, size, sha, &piece_error));
    EXPECT_EQ(piece_error, whole_error);
  }
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(sha, "kept");
  std::string big(1000000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + (i >> 9));
  std::ofstream(dir_ / "big.bin", std::ios::binary) << big;
  ASSERT_TRUE(mod_store::file_fingerprint(dir_ / "big.bin", size, sha, &error));
  EXPECT_EQ(size, big.size());
  EXPECT_EQ(sha, mod_store::fingerprint_text(big));
  std::ofstream(dir_ / "empty.bin").close();
  ASSERT_TRUE(mod_store::file_fingerprint(dir_ / "empty.bin", size, sha, &error));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sha, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModRecords, DefaultsAndChannels) {
  const ModPackage p;
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.channel, ModChannel::stable);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_EQ(p.format_version, 0);
  EXPECT_TRUE(p.features.empty() && p.options.empty() && p.patches.empty() && p.targets.empty());
  EXPECT_EQ(int(ModValueEncoding::mips_lui_ori_u32), 3);
  EXPECT_EQ(int(ModIntegerPredicateOp::ge), 5);
  EXPECT_EQ(int(ModPatchTarget::disc_user), 2);
  EXPECT_TRUE(ModOverlay().when_enabled);
  const ModPlugin plugin;
  EXPECT_FALSE(plugin.netplay_local_view || plugin.netplay_input || plugin.netplay_host_output ||
               plugin.netplay_host_only);

  EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
  EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(9)), "stable");
  ModChannel c = ModChannel::developer;
  EXPECT_FALSE(mod_channel_from_name("Stable", c));
  EXPECT_EQ(c, ModChannel::developer);
  EXPECT_TRUE(mod_channel_from_name("stable", c));
  EXPECT_EQ(c, ModChannel::stable);

  for (const char *id : {"a", "psx.hd-textures", "a_b", "0"}) EXPECT_TRUE(mod_id_valid(id)) << id;
  for (const char *id : {"", ".x", "x.", "Upper", "a b", "a/b"}) EXPECT_FALSE(mod_id_valid(id)) << id;
  EXPECT_TRUE(mod_id_valid(std::string(96, 'a')));
  EXPECT_FALSE(mod_id_valid(std::string(97, 'a')));
}

TEST(ModRecords, SelectionsAndTheStoreAreValues) {
  ModSelection a;
  a.features["f"].values["o"] = "1";
  ModSelection b = a;
  b.features["f"].values["o"] = "2";
  b.features["g"].enabled = true;
  EXPECT_EQ(a.features.at("f").values.at("o"), "1");
  EXPECT_EQ(a.features.count("g"), 0u);
  EXPECT_FALSE(ModFeatureSelection().enabled.has_value());

  ModPackageManager m("/mods");
  EXPECT_EQ(m.installed_root(), fs::path("/mods/installed"));
  EXPECT_EQ(m.bundled_root(), fs::path("/mods/bundled"));
  EXPECT_FALSE(m.developer_features);
  ModPackage v1;
  v1.version = "1.9.0";
  ModPackage v2;
  v2.version = "1.10.0";
  m.packages["p"]["1.9.0"] = v1;
  m.packages["p"]["1.10.0"] = v2;
  EXPECT_EQ(m.packages["p"].begin()->first, "1.10.0");
  m.selections["p"] = a;
  m.sources["s"] = "/x";
  m.generated_resource_defaults[{"p", "f", "r"}] = "/mods/gen";
  m.quick_mods["p/f"] = true;
  m.scan_warnings = {"w"};
  m.excluded_package_ids = {"e"};

  ModPackageManager copy = m;
  copy.selections["p"].features["f"].values["o"] = "3";
  EXPECT_EQ(m.selections["p"].features["f"].values["o"], "1");

  m.set_root("/other");
  EXPECT_EQ(m.root, fs::path("/other"));
  EXPECT_TRUE(m.packages.empty() && m.selections.empty() && m.sources.empty() &&
              m.generated_resource_defaults.empty());
  EXPECT_EQ(m.quick_mods.size(), 1u);
  EXPECT_EQ(m.scan_warnings.size(), 1u);
  EXPECT_EQ(m.excluded_package_ids.size(), 1u);

  ModPackageManager moved = std::move(copy);
  EXPECT_EQ(moved.packages.size(), 1u);
  EXPECT_TRUE(copy.packages.empty());  // NOLINT(bugprone-use-after-move): the moved-from store is empty
}

}  // namespace
