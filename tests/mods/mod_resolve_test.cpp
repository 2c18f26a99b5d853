// Resolution of the stored selections into one activation plan: the empty
// store, the worked fingerprint example, the activation checks and the
// dependency order, writes from patches and built-in resolvers, and the
// consolidation that merges identical entries and refuses contending ones.
// Each table row is a small store scanned from manifests; the exact error
// lines and diagnostics are compared.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"
#include "mods/resolve_fixture.h"
#include "mods/zip_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModResolution;
using KelvantorV4::ModSelection;
using namespace kelvantor::modtest;

namespace {

using Setup = std::function<void(ModPackageManager &)>;

struct Pkg {
  std::string id;
  std::string manifest;
};

// A plain write as "<address>:<guard>><replace>", a sparse one as
// "<address>:<guard>:<offset>=<bytes>,...", both in hex.
std::string show(const ModResolution::Write &w) {
  char address[24];
  std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(w.address));
  std::string s = std::string(address) + ":" + hex_of(w.expected);
  if (w.fields.empty()) return s + ">" + hex_of(w.replace);
  for (const auto &f : w.fields) s += ":" + std::to_string(f.offset) + "=" + hex_of(f.bytes);
  return s;
}

std::vector<std::string> shown(const ModResolution &plan) {
  std::vector<std::string> out;
  for (const auto &w : plan.writes) out.push_back(w.package_id + "/" + w.feature_id + " " + show(w));
  return out;
}

std::vector<std::string> order_of(const ModResolution &plan) {
  std::vector<std::string> ids;
  for (const auto &p : plan.packages) ids.push_back(p->id);
  return ids;
}

std::vector<std::string> diagnostic_lines(const ModResolution &plan) {
  std::vector<std::string> out;
  for (const auto &d : plan.diagnostics)
    out.push_back(d.subject + "|" + d.package_id + "/" + d.feature_id + "|" + d.other_package_id + "/" +
                  d.other_feature_id + "|" + d.message);
  return out;
}

std::string dependency(const std::string &id, const std::string &version = "*") {
  return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

class ModResolve : public ResolveFolder {
 protected:
  ModPackageManager store(const std::vector<Pkg> &pkgs) {
    for (const Pkg &p : pkgs) package(p.id, "1.0.0", p.manifest);
    return scanned();
  }
  // The plan must have failed and be emptied.
  static void expect_failed(const ModResolution &plan) {
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.derived_discs.empty());
    EXPECT_TRUE(plan.plugins.empty());
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.selections.empty());
  }
  // A successful plan's fingerprint is hashlib's SHA-256 of its text.
  void expect_fingerprint(const ModResolution &plan, const std::string &disc = kDisc) {
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.fingerprint, digest_of(KelvantorV4::mod_plan_canonical_text(plan, disc)));
  }
};

TEST_F(ModResolve, EmptyStoreGivesTheEmptyPlanWithTheDiscLineOnly) {
  fs::create_directories(mods());
  ModPackageManager m;
  m.set_root(mods());
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  ASSERT_TRUE(m.load_state(&error)) << error;
  for (const bool live : {false, true}) {
    const ModResolution plan = resolve(m, live);
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() && plan.plugins.empty() &&
                plan.resources.empty() && plan.derived_discs.empty() && plan.diagnostics.empty());
    EXPECT_EQ(KelvantorV4::mod_plan_canonical_text(plan, kDisc), "source_disc=" + kDisc + "\n");
    EXPECT_EQ(plan.fingerprint, digest_of("source_disc=" + kDisc + "\n"));
  }
  // Another disc digest is another first line and so another fingerprint.
  const ModResolution other = m.resolve(kGame, kContent, "", false);
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.fingerprint, digest_of("source_disc=\n"));
}

TEST_F(ModResolve, WorkedExampleGivesItsFiveLines) {
  ModPackageManager m = store({{"demo", "format_version = 11\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                                        "[[target]]\ngame_id = \"*\"\n" +
                                            feature_toml("fast", "Fast", true) + int_option("fast", "speed", "2", 1, 4) +
                                            plain_patch("fast", "0x8001A2B4", "0000", "FFFF")}});
  const ModResolution plan = resolve(m);
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  const std::string text = "source_disc=" + kDisc +
                           "\ndemo@1.0.0\nfeature:fast=enabled\nfeature:fast:speed=2\n"
                           "main_exe@8001a2b4:0000>ffff:demo:fast\n";
  EXPECT_EQ(KelvantorV4::mod_plan_canonical_text(plan, kDisc), text);
  EXPECT_EQ(plan.fingerprint, digest_of(text));
  ASSERT_EQ(plan.selections.size(), 0u);  // the default selection: no stored entry
}

struct CheckCase {
  const char *name;
  std::vector<Pkg> packages;
  Setup setup;
  std::vector<std::string> errors;
  std::vector<std::string> order;  // when ok
  std::string disc = kDisc;
};

TEST_F(ModResolve, ActivationChecksAndDependencyOrder) {
  const std::string main_on = feature_toml("main", "Main", true);
  const std::string pinned = "format_version = 11\nid = \"kv.pin\"\nversion = \"1.0.0\"\nname = \"Pin\"\n"
                             "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'e') + "\"\n" +
                             main_on;
  std::string upper_e(64, 'E');
  const std::vector<CheckCase> cases = {
      {"a '*' target matches every game and disc", {{"kv.a", pkg("kv.a", {}, main_on)}}, nullptr, {}, {"kv.a"}},
      {"a disc digest differing only in letter case does not match",
       {{"kv.pin", pinned}}, nullptr, {"package does not target this game/image: kv.pin"}, {}, upper_e},
      {"the exact disc digest matches", {{"kv.pin", pinned}}, nullptr, {}, {"kv.pin"}, std::string(64, 'e')},
      {"an A<->B cycle is reported once, at A",
       {{"kv.a", pkg("kv.a", {}, main_on + dependency("kv.b"))}, {"kv.b", pkg("kv.b", {}, main_on + dependency("kv.a"))}},
       nullptr, {"dependency cycle includes kv.a"}, {}},
      {"an unregistered built-in resolver fails even with nothing to produce",
       {{"kv.a", pkg("kv.a", {}, main_on, "resolver = \"builtin:x\"\n")}}, nullptr,
       {"kv.a: built-in resolver is unavailable: x"}, {}},
      {"a dependency on an installed package that is off",
       {{"kv.a", pkg("kv.a", {}, main_on + dependency("kv.b"))}, {"kv.b", pkg("kv.b", {"main"})}}, nullptr,
       {"kv.a requires enabled package kv.b"}, {}},
      {"a dependency whose version does not satisfy",
       {{"kv.a", pkg("kv.a", {}, main_on + dependency("kv.b", ">=2.0.0"))}, {"kv.b", pkg("kv.b", {}, main_on)}},
       nullptr, {"kv.a requires kv.b >=2.0.0"}, {}},
      {"a conflicting active package",
       {{"kv.a", pkg("kv.a", {}, main_on, "conflicts = [\"kv.b\"]\n")}, {"kv.b", pkg("kv.b", {}, main_on)}},
       nullptr, {"kv.a conflicts with kv.b"}, {}},
      {"a conflict with a package that is off is no conflict",
       {{"kv.a", pkg("kv.a", {}, main_on, "conflicts = [\"kv.b\"]\n")}, {"kv.b", pkg("kv.b", {"main"})}},
       nullptr, {}, {"kv.a"}},
      {"an invalid stored value of a switched-on feature",
       {{"kv.a", pkg("kv.a", {}, main_on + int_option("main", "level", "1", 0, 9))}},
       [](ModPackageManager &m) { m.selections["kv.a"].features["main"].values["level"] = "10"; },
       {"kv.a/main: invalid value for level"}, {}},
      {"an invalid stored value of a feature that is off is not checked",
       {{"kv.a", pkg("kv.a", {"off"}, main_on + int_option("off", "level", "1", 0, 9))}},
       [](ModPackageManager &m) { m.selections["kv.a"].features["off"].values["level"] = "10"; }, {}, {"kv.a"}},
      {"a selection naming a version that is not installed",
       {{"kv.a", pkg("kv.a", {}, main_on)}}, [](ModPackageManager &m) { m.selections["kv.a"].version = "9.0.0"; },
       {"selected package/version is not installed: kv.a"}, {}},
      {"every feature off: not active though the package switch is on",
       {{"kv.a", pkg("kv.a", {"main"})}}, [](ModPackageManager &m) { m.selections["kv.a"].enabled = true; }, {}, {}},
      {"dependencies first, independent packages by id",
       {{"kv.a", pkg("kv.a", {}, main_on + dependency("kv.c"))},
        {"kv.c", pkg("kv.c", {}, main_on + dependency("kv.b") + dependency("kv.b"))},
        {"kv.b", pkg("kv.b", {}, main_on)},
        {"kv.z", pkg("kv.z", {}, main_on)}},
       nullptr, {}, {"kv.b", "kv.c", "kv.a", "kv.z"}},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods());
    ModPackageManager m = store(c.packages);
    if (c.setup) c.setup(m);
    const ModResolution plan = m.resolve(kGame, kContent, c.disc, false);
    EXPECT_EQ(plan.errors, c.errors);
    if (c.errors.empty()) {
      EXPECT_TRUE(plan.ok);
      EXPECT_EQ(order_of(plan), c.order);
    } else {
      expect_failed(plan);
    }
  }
}

TEST_F(ModResolve, RefusedConstraintNamesItsFeature) {
  ModPackageManager m = store({{"kv.a", pkg("kv.a", {}, feature_toml("main", "Main", true) +
                                                            int_option("main", "lo", "0", 0, 9) +
                                                            int_option("main", "hi", "5", 0, 9) +
                                                            "[[constraint]]\nfeature = \"main\"\nkind = "
                                                            "\"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                                                            "options = [\"lo\", \"hi\"]\n")}});
  set_value(m, "kv.a", "main", "lo", "7");
  set_value(m, "kv.a", "main", "hi", "2");
  const ModResolution plan = resolve(m);
  std::string feature, message;
  ASSERT_FALSE(KelvantorV4::package_constraints_satisfied(*m.selected_package("kv.a"), m.selections["kv.a"],
                                                          &feature, &message));
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(plan.errors, std::vector<std::string>{"kv.a/main: " + message});
  expect_failed(plan);
}

TEST_F(ModResolve, FailedPlanKeepsItsFindings) {
  // kv.a requires kv.b's feature "core", which kv.b does not have: the
  // requirement fails with a diagnostic; kv.c is switched on only because
  // kv.a needs it.
  const std::string need_c = "[[requirement]]\nfeature = \"main\"\npackage = \"kv.c\"\nrequires_feature = \"core\"\n";
  const std::string need_b = "[[requirement]]\nfeature = \"main\"\npackage = \"kv.b\"\nrequires_feature = \"gone\"\n";
  ModPackageManager m = store({{"kv.a", pkg("kv.a", {}, feature_toml("main", "Main", true) + need_c + need_b)},
                               {"kv.b", pkg("kv.b", {"core"})},
                               {"kv.c", pkg("kv.c", {"core"})}});
  const ModResolution plan = resolve(m);
  expect_failed(plan);
  ASSERT_EQ(plan.errors.size(), 1u);
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].subject, "requirement:kv.b/gone");
  ASSERT_EQ(plan.implicit_features.size(), 1u);
  EXPECT_EQ(plan.implicit_features[0].package_id, "kv.c");
}

// --- Writes ---

struct WriteCase {
  const char *name;
  std::string rest;  // options and patches of kv.w's feature "main"
  Setup setup;
  std::vector<std::string> writes;
  std::vector<std::string> errors;
};

std::string replace_from(const std::string &expected, const std::string &inner, const std::string &extra = "") {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"" + expected +
         "\"\nreplace_from = { " + inner + " }\n" + extra;
}

// Widens the option's range after the manifest was read, so that values the
// reader would refuse reach the encoder.
Setup widen(const std::string &option, int64_t min, int64_t max) {
  return [=](ModPackageManager &m) {
    for (auto &o : m.packages["kv.w"]["1.0.0"].options)
      if (o.id == option) o.min = min, o.max = max;
  };
}

Setup both(Setup a, Setup b) {
  return [=](ModPackageManager &m) {
    a(m);
    b(m);
  };
}

Setup value(const std::string &option, const std::string &v) {
  return [=](ModPackageManager &m) { m.selections["kv.w"].features["main"].values[option] = v; };
}

TEST_F(ModResolve, WritesFromPatches) {
  std::ifstream pair_file(std::string(KELVANTOR_MODS_ASM_DIR) + "/lui_ori_linked.bin", std::ios::binary);
  const std::string pair_bytes((std::istreambuf_iterator<char>(pair_file)), {});
  ASSERT_EQ(pair_bytes.size(), 8u);
  const std::string guard = hex_of(std::vector<uint8_t>(pair_bytes.begin(), pair_bytes.end()));
  std::string lui_ori = guard;
  lui_ori.replace(0, 4, "3412");
  lui_ori.replace(8, 4, "7856");
  const std::string level = int_option("main", "level", "1", 0, 60000);
  const std::string small = int_option("main", "small", "7", 0, 250);
  const std::string u16 = "option = \"level\", encoding = \"u16le\", offset = 2, addend = 3";
  const std::string choice = "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                             "default = \"05\"\n[[option.choice]]\nvalue = \"05\"\nlabel = \"Five\"\n";
  const std::vector<WriteCase> cases = {
      {"u16le with addend 3 at offset 2", level + replace_from("00112233", u16), value("level", "5"),
       {"kv.w/main 80010000:00112233>00110800"}, {}},
      {"value plus addend 70000 does not fit u16le", level + replace_from("00112233", u16),
       both(widen("level", 0, 100000), value("level", "69997")), {},
       {"kv.w/main: could not encode replace_from option level"}},
      {"value plus addend -1 does not fit either", level + replace_from("00112233", u16),
       both(widen("level", -10, 60000), value("level", "-4")), {},
       {"kv.w/main: could not encode replace_from option level"}},
      {"omit_when_default with the option at its default gives no write",
       small + replace_from("00112233", "option = \"small\", encoding = \"u8\", omit_when_default = true"), nullptr,
       {}, {}},
      {"omit_when_default emits a write that changes nothing",
       small + replace_from("00112233", "option = \"small\", encoding = \"u8\", omit_when_default = true"),
       value("small", "0"), {"kv.w/main 80010000:00112233>00112233"}, {}},
      {"without omit_when_default a write that changes nothing is left out",
       small + replace_from("00112233", "option = \"small\", encoding = \"u8\""), value("small", "0"), {}, {}},
      {"LUI/ORI 0x12345678 over the assembled guard pair",
       int_option("main", "zoom", "0", 0, 4294967295LL) +
           replace_from(guard, "option = \"zoom\", encoding = \"mips_lui_ori_u32\""),
       value("zoom", "305419896"), {"kv.w/main 80010000:" + guard + ">" + lui_ori}, {}},
      {"sparse: literal fields equal to the guard give no write",
       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00112233\"\n"
       "fields = [{ offset = 1, replace = \"11\" }, { offset = 3, replace = \"33\" }]\n",
       nullptr, {}, {}},
      {"sparse: unchanged pieces dropped, fields sorted",
       small + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0011223344\"\n"
               "fields = [{ offset = 3, option = \"small\", encoding = \"u8\", addend = 1 }, "
               "{ offset = 1, replace = \"11\" }, { offset = 0, replace = \"AA\" }]\n",
       value("small", "8"), {"kv.w/main 80010000:0011223344:0=aa:3=09"}, {}},
      {"sparse: a non-canonical value text fails",
       small + choice +
           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"0011\"\n"
           "fields = [{ offset = 0, option = \"small\", encoding = \"u8\" }]\n",
       [](ModPackageManager &m) { m.packages["kv.w"]["1.0.0"].patches[0].fields[0].option = "mode"; }, {},
       {"kv.w/main: could not encode sparse field option mode"}},
      {"patches in ascending order, equal orders in manifest order",
       plain_patch("main", "0x80010010", "01", "02", "order = 5\n") +
           plain_patch("main", "0x80010020", "03", "04", "order = 1\n") +
           plain_patch("main", "0x80010030", "05", "06", "order = 5\n"),
       nullptr,
       {"kv.w/main 80010020:03>04", "kv.w/main 80010010:01>02", "kv.w/main 80010030:05>06"}, {}},
      {"when_integer over a text that is not an integer skips the patch",
       level + plain_patch("main", "0x80010010", "01", "02", "when_integer = { option = \"level\", op = \"ge\", value = 0 }\n"),
       [](ModPackageManager &m) {
         auto &o = m.packages["kv.w"]["1.0.0"].options[0];
         o.type = KelvantorV4::ModOptionType::choice;
         o.choices = {{"abc", "abc"}};
         m.selections["kv.w"].features["main"].values["level"] = "abc";
       },
       {}, {}},
      {"when_integer that holds",
       level + plain_patch("main", "0x80010010", "01", "02", "when_integer = { option = \"level\", op = \"gt\", value = 4 }\n") +
           plain_patch("main", "0x80010020", "01", "02", "when_integer = { option = \"level\", op = \"le\", value = 4 }\n"),
       value("level", "5"), {"kv.w/main 80010010:01>02"}, {}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods());
    ModPackageManager m = store({{"kv.w", pkg("kv.w", {}, feature_toml("main", "Main", true) + c.rest)}});
    if (c.setup) c.setup(m);
    const ModResolution plan = resolve(m);
    EXPECT_EQ(plan.errors, c.errors);
    if (c.errors.empty()) {
      EXPECT_TRUE(plan.ok);
      EXPECT_EQ(shown(plan), c.writes);
    } else {
      expect_failed(plan);
    }
  }
}

// --- Built-in resolvers ---

ModResolution::Write main_write(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace,
                                const std::string &feature = "main") {
  ModResolution::Write w;
  w.address = address;
  w.expected = std::move(expected);
  w.replace = std::move(replace);
  w.package_id = "kv.b";
  w.feature_id = feature;
  return w;
}

TEST_F(ModResolve, BuiltinResolvers) {
  using Writes = std::vector<ModResolution::Write>;
  using Errors = std::vector<std::string>;
  struct Row {
    const char *name;
    std::function<bool(Writes &, Errors &)> body;
    std::vector<std::string> writes;
    std::vector<std::string> errors;
  };
  const std::vector<Row> rows = {
      {"appends writes", [](Writes &w, Errors &) {
         w.push_back(main_write(0x80010000, {0, 1}, {2, 3}));
         return true;
       }, {"kv.b/main 80010000:0001>0203"}, {}},
      {"false with its own line", [](Writes &, Errors &e) {
         e.push_back("kv.b: no table for this disc");
         return false;
       }, {}, {"kv.b: no table for this disc"}},
      {"false without a line", [](Writes &, Errors &) { return false; }, {}, {"kv.b: built-in resolver failed"}},
      {"throws", [](Writes &, Errors &) -> bool { throw std::runtime_error("table is corrupt"); }, {},
       {"kv.b: built-in resolver failed: table is corrupt"}},
      {"a short write", [](Writes &w, Errors &) {
         w.push_back(main_write(0x80010000, {0, 1}, {2}));
         return true;
       }, {}, {"kv.b/main: resolver emitted invalid write"}},
      {"a sparse write whose field leaves the guard", [](Writes &w, Errors &) {
         ModResolution::Write s = main_write(0x80010000, {0, 1}, {});
         s.fields = {{1, {7, 7}}};
         w.push_back(s);
         return true;
       }, {}, {"kv.b/main: resolver emitted invalid write"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    clear_registries();
    fs::remove_all(mods());
    ModPackageManager m = store({{"kv.b", pkg("kv.b", {}, feature_toml("main", "Main", true), "resolver = \"builtin:kv.table\"\n")},
                                 {"kv.other", pkg("kv.other", {}, feature_toml("main", "Main", true))}});
    const std::map<std::string, const KelvantorV4::ModPackage *> *seen_active = nullptr;
    size_t seen_count = 0;
    ASSERT_TRUE(KelvantorV4::mod_register_builtin_resolver(
        "kv.table", [&](const KelvantorV4::ModPackage &package, const ModSelection &,
                        const KelvantorV4::ModBuiltinResolverContext &context, Writes &writes, Errors &errors) {
          EXPECT_EQ(package.id, "kv.b");
          seen_active = context.active_packages;
          seen_count = context.active_packages ? context.active_packages->size() : 0;
          EXPECT_NE(context.selections, nullptr);
          return row.body(writes, errors);
        }));
    const ModResolution plan = resolve(m);
    EXPECT_NE(seen_active, nullptr);
    EXPECT_EQ(seen_count, 2u);
    EXPECT_EQ(plan.errors, row.errors);
    EXPECT_EQ(shown(plan), row.writes);
    EXPECT_EQ(plan.ok, row.errors.empty());
  }
}

// --- Consolidation ---

struct CollisionCase {
  const char *name;
  std::vector<Pkg> packages;
  Setup setup;
  std::vector<std::string> writes;
  std::vector<std::string> diagnostics;  // subject|package/feature|other|message
  std::vector<std::string> errors;
};

TEST_F(ModResolve, WriteAndPluginCollisions) {
  const std::string ab = feature_toml("a", "A", true) + feature_toml("b", "B", true);
  auto p = [](const std::string &feature, const std::string &address, const std::string &expected,
              const std::string &replace) { return plain_patch(feature, address, expected, replace); };
  auto sparse = [](const std::string &feature, const std::string &expected, const std::string &fields) {
    return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"" +
           expected + "\"\nfields = [" + fields + "]\n";
  };
  auto plugin = [](const std::string &feature, const std::string &id) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
  };
  const std::string guard_msg = "kv.c/b has an incompatible guard at main_exe:0x80010001-0x80010002 with kv.c/a";
  const std::string collide_msg = "kv.c/b collides at main_exe:0x80010002-0x80010003 with kv.c/a";
  const std::vector<CollisionCase> cases = {
      {"identical writes of two features merge",
       {{"kv.c", pkg("kv.c", {}, ab + p("a", "0x80010000", "0011", "2233") + p("b", "0x80010000", "0011", "2233"))}},
       nullptr, {"kv.c/a 80010000:0011>2233"}, {}, {}},
      {"writes of different lengths that agree where they overlap both stay",
       {{"kv.c", pkg("kv.c", {}, ab + p("a", "0x80010000", "0011", "2233") + p("b", "0x80010001", "1122", "3344"))}},
       nullptr, {"kv.c/a 80010000:0011>2233", "kv.c/b 80010001:1122>3344"}, {}, {}},
      {"guards that disagree, though the written bytes do not overlap",
       {{"kv.c", pkg("kv.c", {}, ab + p("a", "0x80010000", "0011", "2233") + p("b", "0x80010001", "9922", "9922"))}},
       nullptr, {}, {"main_exe:0x80010001-0x80010002|kv.c/b|kv.c/a|" + guard_msg}, {guard_msg}},
      {"written bytes that disagree",
       {{"kv.c", pkg("kv.c", {}, ab + p("a", "0x80010000", "001122", "334455") + p("b", "0x80010002", "22", "66"))}},
       nullptr, {}, {"main_exe:0x80010002-0x80010003|kv.c/b|kv.c/a|" + collide_msg}, {collide_msg}},
      {"sparse against plain overlapping only in agreeing guard bytes",
       {{"kv.c", pkg("kv.c", {}, ab + sparse("a", "00112233", "{ offset = 0, replace = \"AA\" }") +
                                     p("b", "0x80010002", "2233", "4455"))}},
       nullptr, {"kv.c/a 80010000:00112233:0=aa", "kv.c/b 80010002:2233>4455"}, {}, {}},
      {"sparse against plain writing another byte",
       {{"kv.c", pkg("kv.c", {}, ab + sparse("a", "00112233", "{ offset = 2, replace = \"AA\" }") +
                                     p("b", "0x80010002", "2233", "4455"))}},
       nullptr, {}, {"main_exe:0x80010002-0x80010003|kv.c/b|kv.c/a|" + collide_msg}, {collide_msg}},
      {"writes of different packages at the same place",
       {{"kv.c", pkg("kv.c", {}, ab + p("a", "0x80010002", "22", "66"))},
        {"kv.d", pkg("kv.d", {}, ab + p("a", "0x80010002", "22", "77"))}},
       nullptr, {},
       {"main_exe:0x80010002-0x80010003|kv.d/a|kv.c/a|kv.d/a collides at main_exe:0x80010002-0x80010003 with kv.c/a"},
       {"kv.d/a collides at main_exe:0x80010002-0x80010003 with kv.c/a"}},
      {"a plugin from two features",
       {{"kv.c", pkg("kv.c", {}, ab + plugin("a", "kv.plug") + plugin("b", "kv.plug"))}}, nullptr, {},
       {"plugin:kv.plug|kv.c/b|kv.c/a|kv.c/b collides at plugin:kv.plug with kv.c/a"},
       {"kv.c/b collides at plugin:kv.plug with kv.c/a"}},
  };
  KelvantorV4::mod_register_function_override_marker("kv.plug");
  for (const CollisionCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods());
    ModPackageManager m = store(c.packages);
    if (c.setup) c.setup(m);
    const ModResolution plan = resolve(m);
    EXPECT_EQ(plan.errors, c.errors);
    EXPECT_EQ(diagnostic_lines(plan), c.diagnostics);
    if (c.errors.empty()) {
      EXPECT_EQ(shown(plan), c.writes);
      expect_fingerprint(plan);
    } else {
      expect_failed(plan);
    }
  }
}

TEST_F(ModResolve, PluginListedTwiceByOneFeatureIsInThePlanOnce) {
  ASSERT_TRUE(KelvantorV4::mod_register_function_override_marker("kv.plug"));
  const std::string twice = "[[plugin]]\nfeature = \"main\"\nid = \"kv.plug\"\n[[plugin]]\nfeature = \"main\"\n"
                            "id = \"kv.plug\"\norder = 2\n";
  ModPackageManager m = store({{"kv.p", pkg("kv.p", {}, feature_toml("main", "Main", true) + twice)}});
  const ModResolution plan = resolve(m);
  ASSERT_TRUE(plan.ok);
  ASSERT_EQ(plan.plugins.size(), 1u);
  EXPECT_EQ(plan.plugins[0].plugin_id, "kv.plug");
}

TEST_F(ModResolve, HostOnlyContentStaysOutOfTheText) {
  for (const char *id : {"kv.cam", "kv.cam2", "kv.view"})
    ASSERT_TRUE(KelvantorV4::mod_register_function_override_marker(id));
  // A feature whose only contribution is a host-only plugin is host-only.
  const std::string cam = feature_toml("cam", "Cam", true);
  auto plugin = [](const std::string &feature, const std::string &id, const std::string &extra) {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" + extra;
  };
  ModPackageManager m = store(
      {{"kv.host", pkg("kv.host", {}, cam + plugin("cam", "kv.cam", "netplay = \"host_only\"\n"))},
       {"kv.mix", pkg("kv.mix", {}, cam + feature_toml("view", "View", true) +
                                        plugin("cam", "kv.cam2", "netplay = \"host_only\"\n") +
                                        plugin("view", "kv.view", ""))}});
  ASSERT_TRUE(m.selected_package("kv.host")->features[0].host_only);
  const ModResolution plan = resolve(m);
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  EXPECT_EQ(plan.plugins.size(), 3u);
  // kv.host has no line at all; kv.mix lists only its shared feature, and
  // the host-only plugins add no line.
  EXPECT_EQ(KelvantorV4::mod_plan_canonical_text(plan, kDisc),
            "source_disc=" + kDisc + "\nkv.mix@1.0.0\nfeature:view=enabled\nplugin:kv.view:kv.mix:view\n");
  expect_fingerprint(plan);
}

TEST_F(ModResolve, OptionOfADisabledFeatureChangesTheFingerprint) {
  ModPackageManager m = store({{"kv.o", pkg("kv.o", {"off"}, feature_toml("main", "Main", true) +
                                                                  int_option("off", "level", "1", 0, 9) +
                                                                  plain_patch("main", "0x80010000", "00", "01"))}});
  const ModResolution before = resolve(m);
  set_value(m, "kv.o", "off", "level", "3");
  const ModResolution after = resolve(m);
  ASSERT_TRUE(before.ok);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(shown(before), shown(after));
  EXPECT_NE(before.fingerprint, after.fingerprint);
  const std::string text = KelvantorV4::mod_plan_canonical_text(after, kDisc);
  EXPECT_NE(text.find("feature:off=disabled\nfeature:off:level=3\n"), std::string::npos) << text;
  expect_fingerprint(after);
}

}  // namespace
