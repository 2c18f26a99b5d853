// The player's choices: selection operations with the requirement cascade and
// constraint checks, the effective selection set in which other packages'
// requirements switch features on, and feature resource paths. Store
// fixtures are scanned from manifests written into temp folders; each
// scenario is a row of operations, the stored selection they must leave and
// the exact messages.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_versions.h"
#include "mods/store_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModResolution;
using KelvantorV4::ModSelection;
using kelvantor::modtest::feature_toml;
using kelvantor::modtest::package_head;

namespace {

// kv.feat: a requires b with mode fast; d requires b with mode slow; x
// requires y requires z; m and n require each other; r (on by default)
// keeps its integers lo <= hi.
std::string feature_package() {
  std::string t = package_head("kv.feat", "1.0.0");
  for (const char *f : {"a", "d", "x", "y", "z", "m", "n"}) t += feature_toml(f, std::string("F-") + f);
  t += feature_toml("b", "Beta");
  t += feature_toml("r", "Range", true);
  t += "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
       "[[option.choice]]\nvalue = \"slow\"\nlabel = \"Slow\"\n[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n";
  for (const char *o : {"lo", "hi"})
    t += std::string("[[option]]\nfeature = \"r\"\nid = \"") + o + "\"\nlabel = \"" + (o[0] == 'l' ? "Low" : "High") +
         "\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = " + (o[0] == 'l' ? "0" : "5") + "\n";
  auto requires_feature = [&](const char *from, const char *to, const char *value) {
    t += std::string("[[constraint]]\nfeature = \"") + from + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
         to + "\"\n";
    if (value) t += std::string("requires_option = \"mode\"\nrequires_value = \"") + value + "\"\n";
  };
  requires_feature("a", "b", "fast");
  requires_feature("d", "b", "slow");
  requires_feature("x", "y", nullptr);
  requires_feature("y", "z", nullptr);
  requires_feature("m", "n", nullptr);
  requires_feature("n", "m", nullptr);
  t += "[[constraint]]\nfeature = \"r\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
       "options = [\"lo\", \"hi\"]\n";
  return t;
}

std::string legacy_package() {
  return "format_version = 5\nid = \"kv.leg\"\nversion = \"1.0.0\"\nname = \"Legacy\"\n[[target]]\ngame_id = \"*\"\n"
         "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 2\n";
}

// "id[@version][ on][ {k=v,...}] feature:state{k=v,...}..." per stored
// selection; a feature's state is on, off or - (absent).
std::string dump_selections(const std::map<std::string, ModSelection> &selections) {
  std::string out;
  auto values = [](const std::map<std::string, std::string> &v) {
    std::string s;
    for (const auto &[k, x] : v) s += (s.empty() ? "" : ",") + k + "=" + x;
    return "{" + s + "}";
  };
  for (const auto &[id, s] : selections) {
    if (!out.empty()) out += " | ";
    out += id + (s.version.empty() ? "" : "@" + s.version) + (s.enabled ? " on" : "");
    if (!s.values.empty()) out += " " + values(s.values);
    for (const auto &[f, fs] : s.features) {
      out += " " + f + ":" + (fs.enabled ? (*fs.enabled ? "on" : "off") : "-");
      if (!fs.values.empty()) out += values(fs.values);
      for (const auto &[r, p] : fs.resources) out += "[" + r + "=" + p.string() + "]";
    }
  }
  return out;
}

struct Op {
  enum Kind { feature_on, feature_off, feature_option, enable, disable, package_option, version, store_version } kind;
  std::string id, feature, option, value;
  std::string error;  // expected message; empty: success
};

struct OpRow {
  const char *what;
  std::vector<Op> ops;
  std::string stored;
};

class Selections : public kelvantor::modtest::StoreFolder {
 protected:
  ModPackageManager store() {
    package("kv.feat", "1.0.0", feature_package());
    package("kv.leg", "1.0.0", legacy_package());
    package("kv.two", "1.2.0", package_head("kv.two", "1.2.0") + feature_toml("old", "Old"));
    package("kv.two", "1.10.0", package_head("kv.two", "1.10.0") + feature_toml("new", "New"));
    return scanned();
  }
};

TEST_F(Selections, OperationsLeaveTheStoredSelectionAndMessages) {
  using K = Op::Kind;
  const std::vector<OpRow> rows = {
      {"switching a on switches b on with its mode in the same commit",
       {{K::feature_on, "kv.feat", "a"}},
       "kv.feat a:on b:on{mode=fast}"},
      {"switching b off afterwards switches a off",
       {{K::feature_on, "kv.feat", "a"}, {K::feature_off, "kv.feat", "b"}},
       "kv.feat a:off b:off{mode=fast}"},
      {"switching z off switches y and then x off",
       {{K::feature_on, "kv.feat", "x"}, {K::feature_off, "kv.feat", "z"}},
       "kv.feat x:off y:off z:off"},
      {"two features requiring each other can be switched on",
       {{K::feature_on, "kv.feat", "m"}},
       "kv.feat m:on n:on"},
      {"a conflicting requirement on b's mode is refused and nothing is stored",
       {{K::feature_on, "kv.feat", "d"}, {K::feature_on, "kv.feat", "a", "", "", "kv.feat/d: requires Beta Mode = slow"}},
       "kv.feat b:on{mode=slow} d:on"},
      {"changing b's mode switches d off instead of refusing",
       {{K::feature_on, "kv.feat", "d"}, {K::feature_option, "kv.feat", "b", "mode", "fast"}},
       "kv.feat b:on{mode=fast} d:off"},
      {"an ordered-integer violation refuses the value",
       {{K::feature_option, "kv.feat", "r", "lo", "10", "kv.feat/r: Low must be less than or equal to High"},
        {K::feature_option, "kv.feat", "r", "lo", "5"}},
       "kv.feat r:-{lo=5}"},
      {"the ordered-integer constraint binds only while its feature is on",
       {{K::feature_off, "kv.feat", "r"}, {K::feature_option, "kv.feat", "r", "lo", "10"}},
       "kv.feat r:off{lo=10}"},
      {"setting an option never switches the feature on",
       {{K::feature_option, "kv.feat", "b", "mode", "fast"}},
       "kv.feat b:-{mode=fast}"},
      {"feature option refusals",
       {{K::feature_option, "kv.feat", "b", "mode", "Fast", "invalid feature option value"},
        {K::feature_option, "kv.feat", "b", "speed", "1", "unknown feature option"},
        {K::feature_option, "kv.leg", "legacy", "speed", "3", "unknown feature option"},
        {K::feature_option, "kv.none", "b", "mode", "fast", "unknown feature option"}},
       ""},
      {"feature switch refusals (an empty entry stays for a catalogued id)",
       {{K::feature_on, "kv.feat", "nope", "", "", "unknown package feature"},
        {K::feature_on, "kv.leg", "legacy", "", "", "unknown package feature"},
        {K::feature_on, "kv.none", "a", "", "", "unknown package feature"}},
       ""},
      {"legacy packages are switched and configured as a whole",
       {{K::enable, "kv.leg"},
        {K::package_option, "kv.leg", "", "speed", "3"},
        {K::package_option, "kv.leg", "", "speed", "5", "invalid option value"},
        {K::package_option, "kv.leg", "", "speed", "03", "invalid option value"},
        {K::package_option, "kv.leg", "", "turbo", "1", "unknown package option"}},
       "kv.leg on {speed=3}"},
      {"package-level operations on a feature-style package are refused",
       {{K::enable, "kv.feat", "", "", "", "feature-style packages must be enabled per feature"},
        {K::package_option, "kv.feat", "", "mode", "fast", "feature-style package options must name a feature"}},
       ""},
      {"uninstalled packages and versions",
       {{K::enable, "kv.none", "", "", "", "package is not installed"},
        {K::package_option, "kv.none", "", "speed", "3", "package/version is not installed"},
        {K::version, "kv.leg", "", "", "9.9.9", "package version is not installed"},
        {K::store_version, "kv.leg", "", "", "0.1.0"},
        {K::enable, "kv.leg", "", "", "", "package/version is not installed"}},
       "kv.leg@0.1.0"},
      {"select_version keeps feature choices the new version lacks",
       {{K::feature_on, "kv.two", "new"}, {K::version, "kv.two", "", "", "1.2.0"}},
       "kv.two@1.2.0 new:on"},
  };
  for (const OpRow &row : rows) {
    SCOPED_TRACE(row.what);
    ModPackageManager m = store();
    for (const Op &op : row.ops) {
      std::string error = "(untouched)";
      bool ok = false;
      switch (op.kind) {
        case K::feature_on: ok = m.set_feature_enabled(op.id, op.feature, true, &error); break;
        case K::feature_off: ok = m.set_feature_enabled(op.id, op.feature, false, &error); break;
        case K::feature_option: ok = m.set_feature_option(op.id, op.feature, op.option, op.value, &error); break;
        case K::enable: ok = m.set_enabled(op.id, true, &error); break;
        case K::disable: ok = m.set_enabled(op.id, false, &error); break;
        case K::package_option: ok = m.set_option(op.id, op.option, op.value, &error); break;
        case K::version: ok = m.select_version(op.id, op.value, &error); break;
        case K::store_version:
          m.selections[op.id].version = op.value;
          ok = true;
          error = "";
          break;
      }
      EXPECT_EQ(ok, op.error.empty()) << op.id << "/" << op.feature << " " << op.option;
      if (!op.error.empty()) {
        EXPECT_EQ(error, op.error);
      }
      // A null error pointer is allowed everywhere.
      if (op.kind == K::feature_on && !op.error.empty()) {
        EXPECT_FALSE(m.set_feature_enabled(op.id, op.feature, true, nullptr));
      }
    }
    std::map<std::string, ModSelection> touched;
    for (const auto &[id, s] : m.selections)
      if (!s.features.empty() || !s.values.empty() || s.enabled || !s.version.empty()) touched[id] = s;
    EXPECT_EQ(dump_selections(touched), row.stored);
  }
}

TEST_F(Selections, QueriesFollowTheSelectedVersionAndDefaults) {
  ModPackageManager m = store();
  // No entry: the highest version (1.10.0 over 1.2.0), manifest defaults.
  ASSERT_NE(m.selected_package("kv.two"), nullptr);
  EXPECT_EQ(m.selected_package("kv.two")->version, "1.10.0");
  EXPECT_TRUE(m.feature_enabled("kv.feat", "r"));
  EXPECT_FALSE(m.feature_enabled("kv.feat", "a"));
  EXPECT_FALSE(m.feature_enabled("kv.feat", "nope"));
  EXPECT_EQ(m.feature_option_value("kv.feat", "b", "mode"), "slow");
  EXPECT_EQ(m.feature_option_value("kv.none", "b", "mode"), "");
  EXPECT_EQ(m.selected_feature("kv.two", "new")->id, "new");
  EXPECT_EQ(m.selected_feature("kv.two", "old"), nullptr);
  EXPECT_TRUE(m.selections.empty());

  // A plan's selections answer instead of the stored ones.
  ModResolution plan;
  plan.selections["kv.feat"].features["b"].values["mode"] = "fast";
  EXPECT_EQ(m.feature_option_value(plan, "kv.feat", "b", "mode"), "fast");
  EXPECT_EQ(m.feature_option_value("kv.feat", "b", "mode"), "slow");

  // A copied selection is independent of the original.
  ASSERT_TRUE(m.set_feature_enabled("kv.feat", "b", true, nullptr));
  ModSelection copy = m.selections["kv.feat"];
  copy.features["b"].enabled = false;
  EXPECT_TRUE(m.feature_enabled("kv.feat", "b"));

  // Dormant: a stored selection whose package is gone; not one whose stored
  // version is missing while other versions remain.
  m.selections["kv.gone"].enabled = true;
  m.selections["kv.two"].version = "3.0.0";
  EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"kv.gone"});
  EXPECT_EQ(m.selected_package("kv.two"), nullptr);
}

// --- Effective selections ---

std::string requiring(const std::string &id, const std::string &version, const std::string &feature,
                      const std::string &target, const std::string &target_feature, const std::string &requirement,
                      const std::string &extra = "") {
  return package_head(id, version) + feature_toml(feature, "Req " + feature) + extra +
         "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"" + target + "\"\nversion = \"" + requirement +
         "\"\nrequires_feature = \"" + target_feature + "\"\n";
}

std::string implicit_text(const std::vector<ModResolution::ImplicitFeature> &v) {
  std::vector<std::string> lines;
  for (const auto &f : v)
    lines.push_back(f.package_id + "/" + f.feature_id + " by " + f.required_by_package_id + "/" +
                    f.required_by_feature_id);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string &l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

class Effective : public kelvantor::modtest::StoreFolder {};

struct EffectiveRow {
  const char *what;
  std::vector<std::pair<std::string, std::string>> packages;  // "id/version" -> manifest
  std::vector<std::pair<std::string, std::string>> switched;  // features switched on before
  std::string stored_before;                                 // set directly: "id@version"
  std::string effective;                                     // dump of the effective set
  std::string implicit;
  std::vector<std::string> errors;
  std::string subject;  // of the one diagnostic, when errors
};

TEST_F(Effective, RequirementsSwitchFeaturesOnOnlyInTheEffectiveSet) {
  const std::string b = package_head("kv.b", "1.2.0") + feature_toml("y", "Why");
  const std::string b2 = package_head("kv.b", "2.0.0") + feature_toml("y", "Why");
  const std::string b_on = package_head("kv.b", "1.2.0") + feature_toml("y", "Why", true);
  const std::string level =
      "[[option]]\nfeature = \"x\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"choice\"\ndefault = \"low\"\n"
      "[[option.choice]]\nvalue = \"low\"\nlabel = \"Low\"\n[[option.choice]]\nvalue = \"high\"\nlabel = \"High\"\n";
  const std::string a = requiring("kv.a", "1.0.0", "x", "kv.b", "y", "^1.0.0");
  const std::string msg = "kv.a/x requires kv.b/y, but ";
  const std::vector<EffectiveRow> rows = {
      {"x on switches y on", {{"kv.a/1.0.0", a}, {"kv.b/1.2.0", b}}, {{"kv.a", "x"}}, "",
       "kv.a x:on | kv.b y:on", "kv.b/y by kv.a/x", {}, ""},
      {"a selected version that does not satisfy the requirement",
       {{"kv.a/1.0.0", a}, {"kv.b/1.2.0", b}, {"kv.b/2.0.0", b2}}, {{"kv.a", "x"}}, "", "kv.a x:on", "",
       {msg + "kv.b 2.0.0 does not satisfy ^1.0.0"}, "requirement:kv.b/y"},
      {"a required feature already on by default records nothing",
       {{"kv.a/1.0.0", a}, {"kv.b/1.2.0", b_on}}, {{"kv.a", "x"}}, "", "kv.a x:on", "", {}, ""},
      {"a required package that is not installed",
       {{"kv.a/1.0.0", requiring("kv.a", "1.0.0", "x", "kv.missing", "y", "*")}, {"kv.b/1.2.0", b}},
       {{"kv.a", "x"}}, "", "kv.a x:on", "",
       {"kv.a/x requires kv.missing/y, but package kv.missing is not in this build's mod catalog"},
       "requirement:kv.missing/y"},
      {"the selected version of the required package is not installed",
       {{"kv.a/1.0.0", a}, {"kv.b/1.2.0", b}}, {{"kv.a", "x"}}, "kv.b@0.5.0", "kv.a x:on | kv.b@0.5.0", "",
       {msg + "the selected version of kv.b is not installed"}, "requirement:kv.b/y"},
      {"the required feature does not exist",
       {{"kv.a/1.0.0", requiring("kv.a", "1.0.0", "x", "kv.b", "nope", ">=1.0.0")}, {"kv.b/1.2.0", b}},
       {{"kv.a", "x"}}, "", "kv.a x:on", "", {"kv.a/x requires kv.b/nope, but kv.b 1.2.0 has no feature nope"},
       "requirement:kv.b/nope"},
      {"a requirement whose condition does not hold is ignored",
       {{"kv.a/1.0.0", requiring("kv.a", "1.0.0", "x", "kv.b", "y", "*", level) + "when_option = \"level\"\n"
                                                                                  "when_value = \"high\"\n"},
        {"kv.b/1.2.0", b}},
       {{"kv.a", "x"}}, "", "kv.a x:on", "", {}, ""},
      {"a requirement whose requiring feature is off is ignored", {{"kv.a/1.0.0", a}, {"kv.b/1.2.0", b}}, {}, "",
       "", "", {}, ""},
  };
  for (const EffectiveRow &row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mods());
    for (const auto &[where, text] : row.packages) {
      const size_t slash = where.find('/');
      package(where.substr(0, slash), where.substr(slash + 1), text);
    }
    ModPackageManager m = scanned();
    for (const auto &[id, feature] : row.switched) ASSERT_TRUE(m.set_feature_enabled(id, feature, true, nullptr));
    if (!row.stored_before.empty()) {
      const size_t at = row.stored_before.find('@');
      m.selections[row.stored_before.substr(0, at)].version = row.stored_before.substr(at + 1);
    }
    const auto stored = m.selections;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors = {"kept"};
    const auto effective = m.effective_selections(&implicit, &diagnostics, &errors);
    EXPECT_EQ(dump_selections(effective), row.effective);
    EXPECT_EQ(implicit_text(implicit), row.implicit);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), row.errors.begin(), row.errors.end());
    EXPECT_EQ(errors, expected);
    ASSERT_EQ(diagnostics.size(), row.errors.size());
    if (!row.errors.empty()) {
      const auto &d = diagnostics[0];
      EXPECT_EQ(d.message, row.errors[0]);
      EXPECT_EQ(d.subject, row.subject);
      EXPECT_EQ(d.package_id + "/" + d.feature_id, "kv.a/x");
      EXPECT_EQ("requirement:" + d.other_package_id + "/" + d.other_feature_id, row.subject);
    }
    // The stored selections never change.
    EXPECT_EQ(dump_selections(m.selections), dump_selections(stored));
    // Null outputs are allowed and give the same set.
    EXPECT_EQ(dump_selections(m.effective_selections(nullptr, nullptr, nullptr)), row.effective);
  }
}

TEST_F(Effective, AConditionAppliesOnceTheOptionChanges) {
  const std::string level =
      "[[option]]\nfeature = \"x\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"choice\"\ndefault = \"low\"\n"
      "[[option.choice]]\nvalue = \"low\"\nlabel = \"Low\"\n[[option.choice]]\nvalue = \"high\"\nlabel = \"High\"\n";
  package("kv.a", "1.0.0",
          requiring("kv.a", "1.0.0", "x", "kv.b", "y", "*", level) + "when_option = \"level\"\nwhen_value = \"high\"\n");
  package("kv.b", "1.2.0", package_head("kv.b", "1.2.0") + feature_toml("y", "Why"));
  ModPackageManager m = scanned();
  ASSERT_TRUE(m.set_feature_enabled("kv.a", "x", true, nullptr));
  EXPECT_FALSE(m.feature_implicitly_enabled("kv.b", "y"));
  ASSERT_TRUE(m.set_feature_option("kv.a", "x", "level", "high", nullptr));
  EXPECT_TRUE(m.feature_implicitly_enabled("kv.b", "y"));
  EXPECT_FALSE(m.feature_enabled("kv.b", "y"));
  // Switched on in the stored selection, it is no longer implicit.
  ASSERT_TRUE(m.set_feature_enabled("kv.b", "y", true, nullptr));
  EXPECT_FALSE(m.feature_implicitly_enabled("kv.b", "y"));
}

// P.x requires Q.y, Q.y requires R.z, for every assignment of three ids to
// the roles: ids after the changed package resolve in the same pass, ids
// before it in the next.
TEST_F(Effective, AChainAcrossThreePackagesHoldsUnderEveryIdOrder) {
  std::vector<std::string> ids = {"kv.p1", "kv.p2", "kv.p3"};
  std::sort(ids.begin(), ids.end());
  int orders = 0;
  do {
    SCOPED_TRACE(ids[0] + " -> " + ids[1] + " -> " + ids[2]);
    fs::remove_all(mods());
    package(ids[0], "1.0.0", requiring(ids[0], "1.0.0", "x", ids[1], "y", "^1.0.0"));
    package(ids[1], "1.0.0", requiring(ids[1], "1.0.0", "y", ids[2], "z", ">=1.0.0"));
    package(ids[2], "1.0.0", package_head(ids[2], "1.0.0") + feature_toml("z", "Zed"));
    ModPackageManager m = scanned();
    ASSERT_TRUE(m.set_feature_enabled(ids[0], "x", true, nullptr));
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<std::string> errors;
    const auto effective = m.effective_selections(&implicit, nullptr, &errors);
    EXPECT_TRUE(errors.empty());
    std::map<std::string, std::string> want = {{ids[0], ids[0] + " x:on"}, {ids[1], ids[1] + " y:on"},
                                               {ids[2], ids[2] + " z:on"}};
    std::string expected;
    for (const auto &[id, text] : want) expected += (expected.empty() ? "" : " | ") + text;
    EXPECT_EQ(dump_selections(effective), expected);
    std::vector<std::string> lines = {ids[1] + "/y by " + ids[0] + "/x", ids[2] + "/z by " + ids[1] + "/y"};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(implicit_text(implicit), lines[0] + "; " + lines[1]);
    EXPECT_TRUE(m.feature_implicitly_enabled(ids[2], "z"));
    ++orders;
  } while (std::next_permutation(ids.begin(), ids.end()));
  EXPECT_EQ(orders, 6);
}

TEST_F(Effective, AFailingRequirementIsReportedOnceHoweverManyPassesRun) {
  // kv.c's requirement on a missing package stays failed while a chain of
  // later-visited packages needs more passes.
  package("kv.c", "1.0.0", requiring("kv.c", "1.0.0", "w", "kv.missing", "q", "*"));
  package("kv.z", "1.0.0", requiring("kv.z", "1.0.0", "x", "kv.y", "y", "*"));
  package("kv.y", "1.0.0", requiring("kv.y", "1.0.0", "y", "kv.a", "z", "*"));
  package("kv.a", "1.0.0", package_head("kv.a", "1.0.0") + feature_toml("z", "Zed"));
  ModPackageManager m = scanned();
  ASSERT_TRUE(m.set_feature_enabled("kv.c", "w", true, nullptr));
  ASSERT_TRUE(m.set_feature_enabled("kv.z", "x", true, nullptr));
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> errors;
  m.effective_selections(&implicit, &diagnostics, &errors);
  EXPECT_EQ(implicit.size(), 2u);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "kv.c/w requires kv.missing/q, but package kv.missing is not in this build's mod catalog"});
  EXPECT_EQ(diagnostics.size(), 1u);
}

// --- Resource paths ---

class ResourcePaths : public kelvantor::modtest::StoreFolder {
 protected:
  fs::path pkg() const { return mods() / "installed/kv.res/1.0.0"; }
  ModPackageManager store() {
    std::string t = package_head("kv.res", "1.0.0", "prepare = \"kv.prep\"\n") + feature_toml("main", "Main");
    t += "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"choice\"\ndefault = \"low\"\n"
         "[[option.choice]]\nvalue = \"low\"\nlabel = \"Low\"\n[[option.choice]]\nvalue = \"high\"\nlabel = \"High\"\n";
    auto resource = [&](const std::string &id, const std::string &body) {
      t += "[[resource]]\nfeature = \"main\"\nid = \"" + id + "\"\nlabel = \"R " + id + "\"\n" + body;
    };
    resource("pack", "format = \"folder\"\ndefault = \"packs/hd\"\n");
    resource("missing", "format = \"folder\"\ndefault = \"packs/none\"\n");
    resource("out", "format = \"folder\"\ndefault = \"packs/out\"\n");
    resource("alias", "format = \"folder\"\ndefault = \"packs/alias\"\n");
    resource("gen", "format = \"directory\"\n");
    resource("disc", "format = \"psx-disc\"\nsize = 4096\nsha256 = \"" + std::string(64, 'a') + "\"\n");
    resource("src", "input_only = true\nshared_source = \"bios-src\"\n");
    resource("cond", "when_option = \"level\"\nwhen_value = \"high\"\n");
    package("kv.res", "1.0.0", t);
    package("kv.res2", "1.0.0",
            package_head("kv.res2", "1.0.0", "prepare = \"kv.prep\"\n") + feature_toml("main", "Main") +
                "[[resource]]\nfeature = \"main\"\nid = \"src2\"\nlabel = \"S\"\ninput_only = true\n"
                "shared_source = \"bios-src\"\n");
    package("kv.leg", "1.0.0", legacy_package());
    fs::create_directories(pkg() / "packs/hd");
    fs::create_directories(base_ / "outside");
    fs::create_symlink(base_ / "outside", pkg() / "packs/out");
    fs::create_symlink("hd", pkg() / "packs/alias");
    fs::create_directories(base_ / "player/folder");
    std::ofstream(base_ / "player/file.bin") << "x";
    fs::create_symlink(base_ / "player/folder", base_ / "player/folder-link");
    return scanned();
  }
};

TEST_F(ResourcePaths, ChosenPathsAreCheckedByKind) {
  ModPackageManager m = store();
  const fs::path folder = base_ / "player/folder", file = base_ / "player/file.bin";
  struct Row {
    std::string feature, resource;
    fs::path path;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"main", "pack", file, "selected resource path is not a directory"},
      {"main", "pack", base_ / "player/none", "selected resource path is not a directory"},
      {"main", "disc", folder, "selected resource path is not a file"},
      {"main", "pack", "", "resource path is empty"},
      {"main", "nope", folder, "unknown feature resource"},
      {"legacy", "pack", folder, "unknown feature resource"},
      {"main", "pack", fs::path(base_.string() + "/bad\xff"), "selected resource path is not valid UTF-8"},
      {"main", "pack", base_ / "player/folder-link", ""},
      {"main", "disc", file, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.resource + " <- " + row.path.string());
    const auto before = m.selections;
    std::string error;
    EXPECT_EQ(m.set_feature_resource_path("kv.res", row.feature, row.resource, row.path, &error), row.error.empty());
    EXPECT_EQ(error, row.error);
    if (!row.error.empty()) {
      EXPECT_EQ(dump_selections(m.selections), dump_selections(before));
    }
  }
  EXPECT_FALSE(m.set_feature_resource_path("kv.leg", "legacy", "x", folder, nullptr));
  // Stored unchanged (not made canonical), the feature's state untouched.
  EXPECT_EQ(m.selections["kv.res"].features["main"].resources["pack"], base_ / "player/folder-link");
  EXPECT_FALSE(m.selections["kv.res"].features["main"].enabled.has_value());
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "pack"), (base_ / "player/folder-link").string());
  EXPECT_TRUE(m.sources.empty());
}

TEST_F(ResourcePaths, ManifestDefaultsStayInsideThePackage) {
  ModPackageManager m = store();
  ASSERT_TRUE(m.set_generated_feature_resource_default("kv.res", "main", "missing", "gen/missing", nullptr));
  ASSERT_TRUE(m.set_generated_feature_resource_default("kv.res", "main", "out", "gen/out", nullptr));
  ASSERT_TRUE(m.set_generated_feature_resource_default("kv.res", "main", "gen", "out/pack", nullptr));
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "pack"), (pkg() / "packs/hd").string());
  // A link inside the package is used as joined, not resolved.
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "alias"), (pkg() / "packs/alias").string());
  // A default that does not exist, or that a link leads out of the package,
  // gives no path even with a generated default recorded.
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "missing"), "");
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "out"), "");
  // Without a manifest default: the generated default, until the player
  // chooses a path.
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "gen"), (mods() / "out/pack").string());
  EXPECT_EQ(m.generated_resource_default("kv.res", "main", "gen"), (mods() / "out/pack").string());
  ASSERT_TRUE(m.set_feature_resource_path("kv.res", "main", "gen", base_ / "player/folder", nullptr));
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "gen"), (base_ / "player/folder").string());
  EXPECT_EQ(m.feature_resource_path("kv.none", "main", "gen"), "");
  EXPECT_EQ(m.feature_resource_path("kv.leg", "legacy", "gen"), "");
}

TEST_F(ResourcePaths, GeneratedDefaultsStayRelativeToTheRoot) {
  ModPackageManager m = store();
  const std::string invalid = "invalid generated resource default";
  const std::string relative = "generated resource default must stay relative to mods root";
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"gen", "out/pack", ""},         {"gen", "/abs/pack", invalid},     {"gen", "", invalid},
      {"gen", "../pack", relative},    {"gen", "./pack", relative},       {"gen", "out/../pack", relative},
      {"gen", "out/pack/", relative},  {"src", "out/src", invalid},       {"nope", "out/pack", invalid},
  };
  for (const auto &[resource, path, message] : rows) {
    SCOPED_TRACE(resource + " " + path);
    ModPackageManager fresh = m;
    std::string error;
    EXPECT_EQ(fresh.set_generated_feature_resource_default("kv.res", "main", resource, path, &error), message.empty());
    EXPECT_EQ(error, message);
    EXPECT_EQ(fresh.generated_resource_defaults.size(), message.empty() ? 1u : 0u);
  }
  // set_root forgets generated defaults.
  ASSERT_TRUE(m.set_generated_feature_resource_default("kv.res", "main", "gen", "out/pack", nullptr));
  m.set_root(mods());
  EXPECT_TRUE(m.generated_resource_defaults.empty());
}

TEST_F(ResourcePaths, SharedSourcesAnswerOnePathForEveryPackage) {
  ModPackageManager m = store();
  const fs::path file = base_ / "player/file.bin";
  // Unbound: the first package (ascending id) with a stored selection whose
  // resource on that source has a path.
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "src"), "");
  m.selections["kv.res2"].features["main"].resources["src2"] = file;
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "src"), file.string());
  m.selections.clear();

  ASSERT_TRUE(m.set_feature_resource_path("kv.res2", "main", "src2", file, nullptr));
  EXPECT_EQ(m.sources.at("bios-src"), file);
  EXPECT_TRUE(m.selections.empty());
  EXPECT_EQ(m.feature_resource_path("kv.res", "main", "src"), file.string());
  EXPECT_EQ(m.feature_resource_path("kv.res2", "main", "src2"), file.string());
}

TEST_F(ResourcePaths, ConditionsDecideWhetherAResourceIsInUse) {
  ModPackageManager m = store();
  EXPECT_TRUE(m.feature_resource_active("kv.res", "main", "pack"));
  EXPECT_FALSE(m.feature_resource_active("kv.res", "main", "cond"));
  ASSERT_TRUE(m.set_feature_option("kv.res", "main", "level", "high", nullptr));
  EXPECT_TRUE(m.feature_resource_active("kv.res", "main", "cond"));
  // The feature's own state is not consulted; unknown resources are unused.
  EXPECT_FALSE(m.feature_enabled("kv.res", "main"));
  EXPECT_FALSE(m.feature_resource_active("kv.res", "main", "nope"));
  EXPECT_FALSE(m.feature_resource_active("kv.none", "main", "pack"));
}

}  // namespace
