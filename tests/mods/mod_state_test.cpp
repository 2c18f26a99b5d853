// The selection file "state.toml": the exact text a save writes, save and
// load as the identity for awkward texts, the load errors with their exact
// messages, saves that fail without touching the old file, no save over a
// file that could not be read, and a saving child killed at random moments
// that never leaves a file that does not load.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mods/mod_plan.h"
#include "mods/store_fixture.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModSelection;
using kelvantor::modtest::feature_toml;
using kelvantor::modtest::package_head;

namespace {

std::string read_text(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The two states the saving child alternates between; each one's marker
// value tells them apart after a load.
ModPackageManager loop_state(const fs::path &root, int which) {
  ModPackageManager m(root);
  m.quick_mods["kv.feat/a"] = which == 1;
  for (int i = 0; i < 300; ++i)
    m.selections["kv.p" + std::to_string(i)].features["f"].values["marker"] = std::to_string(which);
  return m;
}

// The saving child: this program started again with KV_STATE_SAVE_LOOP set
// to a mods folder saves the two states in turn until it is killed.
const int s_save_loop = [] {
  const char *root = std::getenv("KV_STATE_SAVE_LOOP");
  if (!root) return 0;
  const ModPackageManager a = loop_state(root, 1), b = loop_state(root, 2);
  std::fprintf(stderr, "saving\n");
  for (unsigned n = 0;; ++n) {
    std::string error;
    if (!(n % 2 ? a : b).save_state(&error)) {
      std::fprintf(stderr, "save failed: %s\n", error.c_str());
      std::_Exit(3);
    }
  }
}();

// kv.feat: a, b (off by default), r (on by default) with options lo and a
// dotted option id; kv.leg: a legacy package with one option.
class StateFile : public kelvantor::modtest::StoreFolder {
 protected:
  ModPackageManager store() {
    std::string f = package_head("kv.feat", "1.0.0") + feature_toml("a", "A") + feature_toml("b", "B") +
                    feature_toml("r", "R", true);
    f += "[[option]]\nfeature = \"r\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\n";
    f += "[[resource]]\nfeature = \"r\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n";
    package("kv.feat", "1.0.0", f);
    package("kv.leg", "1.0.0",
            "format_version = 5\nid = \"kv.leg\"\nversion = \"1.0.0\"\nname = \"Legacy\"\n[[target]]\n"
            "game_id = \"*\"\n[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\n"
            "default = 2\n");
    return scanned();
  }
  fs::path state() const { return mods() / "state.toml"; }
  std::string load_error(const std::string &text) {
    write("state.toml", text);
    ModPackageManager m(mods());
    m.selections["kv.stale"].enabled = true;
    m.quick_mods["kv.stale/x"] = true;
    m.sources["stale"] = "/stale";
    std::string error;
    const bool ok = m.load_state(&error);
    EXPECT_EQ(ok, error.empty());
    if (!ok) {
      // Nothing half-read is kept, and nothing is saved over the file.
      EXPECT_TRUE(m.selections.empty() && m.quick_mods.empty() && m.sources.empty());
      std::string save_error;
      EXPECT_FALSE(m.save_state(&save_error));
      EXPECT_EQ(save_error, state().string() + ": cannot save over a selection file that could not be read");
      EXPECT_EQ(read_text(state()), text);
    }
    return error;
  }
};

TEST_F(StateFile, SaveWritesTheExactText) {
  ModPackageManager m = store();
  EXPECT_TRUE(m.save_state(nullptr));
  EXPECT_EQ(read_text(state()), "format_version = 2\n");

  m.quick_mods["kv.feat/a"] = true;
  m.quick_mods["kv.feat/b"] = false;
  m.sources["bios-src"] = "/srv/bios.bin";
  ASSERT_TRUE(m.set_enabled("kv.leg", true, nullptr));
  ASSERT_TRUE(m.set_option("kv.leg", "speed", "3", nullptr));
  ASSERT_TRUE(m.select_version("kv.leg", "1.0.0", nullptr));
  ASSERT_TRUE(m.set_feature_enabled("kv.feat", "a", true, nullptr));
  // r and b are touched without choosing their state: written as the
  // manifest default (r on, b off).
  ASSERT_TRUE(m.set_feature_option("kv.feat", "r", "lo", "5", nullptr));
  m.selections["kv.feat"].features["r"].resources["pack"] = "/srv/pack";
  m.selections["kv.feat"].features["b"];
  // A feature-style package's switch and values are not written.
  m.selections["kv.feat"].enabled = true;
  m.selections["kv.feat"].values["ignored"] = "1";
  // A legacy package whose named version is not installed keeps only its id
  // and version.
  m.selections["kv.gone"].version = "0.1.0";
  m.selections["kv.gone"].enabled = true;
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(read_text(state()),
            "format_version = 2\n"
            "\n[quick_mods]\n\"kv.feat/a\" = true\n\"kv.feat/b\" = false\n"
            "\n[sources]\n\"bios-src\" = \"/srv/bios.bin\"\n"
            "\n[[package]]\nid = \"kv.feat\"\n"
            "\n[[package]]\nid = \"kv.gone\"\nversion = \"0.1.0\"\n"
            "\n[[package]]\nid = \"kv.leg\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"
            "\n[[feature]]\npackage_id = \"kv.feat\"\nid = \"a\"\nenabled = true\n"
            "\n[[feature]]\npackage_id = \"kv.feat\"\nid = \"b\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"kv.feat\"\nid = \"r\"\nenabled = true\n[feature.values]\n\"lo\" = \"5\"\n"
            "[feature.resources]\n\"pack\" = \"/srv/pack\"\n");
  EXPECT_FALSE(fs::exists(mods() / "state.toml.tmp"));

  // Loading gives every feature entry a present state.
  ModPackageManager loaded = store();
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  EXPECT_EQ(loaded.selections["kv.feat"].features["r"].enabled, std::optional<bool>(true));
  EXPECT_EQ(loaded.selections["kv.feat"].features["b"].enabled, std::optional<bool>(false));
  EXPECT_FALSE(loaded.selections["kv.feat"].enabled);
  EXPECT_TRUE(loaded.selections["kv.feat"].values.empty());
  EXPECT_FALSE(loaded.selections["kv.gone"].enabled);
  EXPECT_EQ(loaded.selections["kv.leg"].values, (std::map<std::string, std::string>{{"speed", "3"}}));
  EXPECT_EQ(loaded.quick_mods, m.quick_mods);
  EXPECT_EQ(loaded.sources, m.sources);
}

// Programs sharing one mods folder save at the same time (every start
// commits its selection): each save lands whole, none fails for want of the
// temporary file another writer renamed away.
TEST_F(StateFile, ConcurrentSavesOfOneFolderAllLandWhole) {
  ModPackageManager base = store();
  ASSERT_TRUE(base.set_enabled("kv.leg", true, nullptr));
  ASSERT_TRUE(base.save_state(nullptr));
  const std::string expected = read_text(state());
  std::vector<ModPackageManager> managers;
  for (int w = 0; w < 6; ++w) {
    managers.push_back(scanned());
    ASSERT_TRUE(managers.back().load_state(nullptr));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (ModPackageManager &m : managers) {
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        std::string error;
        if (!m.save_state(&error)) failures.fetch_add(1);
      }
    });
  }
  for (std::thread &t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_text(state()), expected);
  EXPECT_FALSE(fs::exists(mods() / "state.toml.tmp"));
}

TEST_F(StateFile, SaveThenLoadKeepsAwkwardTextsExactly) {
  const std::vector<std::string> texts = {
      "quote \" inside", "back\\slash", "line\nfeed", "carriage\rreturn", "tab\there", std::string("one\x01", 4),
      "del\x7f", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae", "", "\\u0041 not an escape", "'single'"};
  ModPackageManager m = store();
  m.selections["kv.leg"].enabled = true;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "opt.dotted." + std::to_string(i);
    m.selections["kv.leg"].values[key] = texts[i];
    m.selections["kv.feat"].features["r"].values[key] = texts[i];
    if (!texts[i].empty()) {
      m.selections["kv.feat"].features["r"].resources["res-" + std::to_string(i)] = "/p/" + texts[i];
      m.sources["src-" + std::to_string(i)] = texts[i];
    }
    m.quick_mods["kv.feat/" + texts[i]] = i % 2;
  }
  m.selections["kv.feat"].version = texts[0];
  m.selections["kv.feat"].features["r"].enabled = true;
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  ModPackageManager loaded(mods());
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  ASSERT_EQ(loaded.selections.size(), m.selections.size());
  for (const auto &[id, s] : m.selections) {
    SCOPED_TRACE(id);
    const ModSelection &l = loaded.selections.at(id);
    // kv.feat's version is not installed, so its legacy fields are not kept;
    // kv.leg's version is the highest installed, a legacy package.
    EXPECT_EQ(l.version, s.version);
    EXPECT_EQ(l.values, s.values);
    ASSERT_EQ(l.features.size(), s.features.size());
    for (const auto &[f, fs_] : s.features) {
      EXPECT_EQ(l.features.at(f).values, fs_.values);
      EXPECT_EQ(l.features.at(f).resources, fs_.resources);
      EXPECT_EQ(l.features.at(f).enabled, fs_.enabled);
    }
  }
  EXPECT_EQ(loaded.quick_mods, m.quick_mods);
  EXPECT_EQ(loaded.sources, m.sources);
  // A dotted option id stays one key.
  EXPECT_EQ(loaded.selections["kv.leg"].values.count("opt.dotted.0"), 1u);
}

TEST_F(StateFile, QuotingEscapesEveryControlByteButTab) {
  EXPECT_EQ(KelvantorV4::quote_toml(""), "\"\"");
  EXPECT_EQ(KelvantorV4::quote_toml("\""), "\"\\\"\"");
  EXPECT_EQ(KelvantorV4::quote_toml(std::string("a\n\r\t\x01\x1f\x7f\\z", 9)), "\"a\\n\\r\t\\u0001\\u001F\\u007F\\\\z\"");
}

TEST_F(StateFile, LoadErrorsNameTheFileAndLeaveNothing) {
  const std::string p = state().string() + ": ";
  const std::string v2 = "format_version = 2\n";
  struct Row {
    const char *what;
    std::string text;
    std::string message;  // exact; empty: a message of the TOML reader
  };
  const std::vector<Row> rows = {
      {"format 3", "format_version = 3\n", "unsupported state format_version"},
      {"format 0", "format_version = 0\n", "unsupported state format_version"},
      {"a source id with a capital", v2 + "[sources]\n\"Bios\" = \"/b\"\n", "invalid shared source binding"},
      {"a source id starting with a dot", v2 + "[sources]\n\".bios\" = \"/b\"\n", "invalid shared source binding"},
      {"a source id ending with a dot", v2 + "[sources]\n\"bios.\" = \"/b\"\n", "invalid shared source binding"},
      {"a source id of 97 bytes", v2 + "[sources]\n\"" + std::string(97, 'a') + "\" = \"/b\"\n",
       "invalid shared source binding"},
      {"a source path that is an integer", v2 + "[sources]\nbios = 5\n", "invalid shared source binding"},
      {"a source path with a NUL byte", v2 + "[sources]\nbios = \"/b\\u0000x\"\n", "invalid shared source binding"},
      {"a bad package id", v2 + "[[package]]\nid = \"Kv\"\n", "invalid state package id"},
      {"a float package value", v2 + "[[package]]\nid = \"kv.a\"\n[package.values]\nx = 3.5\n",
       "state option values must be scalar"},
      {"an array package value", v2 + "[[package]]\nid = \"kv.a\"\n[package.values]\nx = [1]\n",
       "state option values must be scalar"},
      {"a bad feature id", v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \".x\"\nenabled = true\n",
       "invalid state feature identity"},
      {"a bad feature package id", v2 + "[[feature]]\npackage_id = \"\"\nid = \"x\"\nenabled = true\n",
       "invalid state feature identity"},
      {"a table feature value",
       v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\nenabled = true\n[feature.values]\nv = {a = 1}\n",
       "state feature option values must be scalar"},
      {"a bad resource id",
       v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\nenabled = true\n[feature.resources]\n\"R\" = \"/r\"\n",
       "invalid state feature resource id"},
      {"a resource path that is a boolean",
       v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\nenabled = true\n[feature.resources]\nr = true\n",
       "state feature resource paths must be strings"},
      {"a later failing package after good entries",
       v2 + "[quick_mods]\n\"kv.a/x\" = true\n[[package]]\nid = \"kv.a\"\n[[package]]\nid = \"KV\"\n",
       "invalid state package id"},
      {"no format_version", "[quick_mods]\n", ""},
      {"a text format_version", "format_version = \"2\"\n", ""},
      {"a syntax error", "format_version = = 2\n", ""},
      {"a package without id", v2 + "[[package]]\nversion = \"1.0.0\"\n", ""},
      {"a feature without enabled", v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\n", ""},
      {"a feature with a text enabled", v2 + "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\nenabled = \"yes\"\n", ""},
      {"sources that are not a table", v2 + "sources = 1\n", ""},
      {"packages that are not an array of tables", v2 + "package = [1]\n", ""},
      {"nesting deeper than the reader's bound", v2 + "x = " + std::string(70, '[') + std::string(70, ']') + "\n",
       ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string error = load_error(row.text);
    ASSERT_FALSE(error.empty());
    if (!row.message.empty()) {
      EXPECT_EQ(error, p + row.message);
    }
    EXPECT_EQ(error.rfind(p, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(StateFile, LoadAcceptsWhatTheRulesAllow) {
  ModPackageManager m(mods());
  // Missing file: success with empty maps.
  m.selections["kv.stale"].enabled = true;
  std::string error = "untouched";
  EXPECT_TRUE(m.load_state(&error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(m.selections.empty());

  write("state.toml",
        "format_version = 1\n[quick_mods]\n\"kv.a/x\" = true\n\"kv.a/y\" = \"yes\"\n"
        "[[package]]\nid = \"kv.a\"\nversion = 7\nenabled = \"on\"\n[package.values]\nn = -3\nb = false\ns = \"t\"\n"
        "[[package]]\nid = \"kv.b\"\nenabled = true\n[package.values]\nold = 1\n"
        "[[package]]\nid = \"kv.b\"\nversion = \"2.0.0\"\n"
        "[[feature]]\npackage_id = \"kv.a\"\nid = \"x\"\nenabled = true\n");
  ASSERT_TRUE(m.load_state(&error)) << error;
  EXPECT_EQ(m.quick_mods, (std::map<std::string, bool>{{"kv.a/x", true}}));
  const ModSelection &a = m.selections.at("kv.a");
  EXPECT_EQ(a.version, "");
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.values, (std::map<std::string, std::string>{{"b", "false"}, {"n", "-3"}, {"s", "t"}}));
  // Format 1 has no feature entries; a later package element replaces an
  // earlier one with the same id.
  EXPECT_TRUE(a.features.empty());
  EXPECT_EQ(m.selections.at("kv.b").version, "2.0.0");
  EXPECT_FALSE(m.selections.at("kv.b").enabled);
  EXPECT_TRUE(m.selections.at("kv.b").values.empty());

  // Format 2: a feature entry for a package without [[package]] creates it.
  write("state.toml", "format_version = 2\n[[feature]]\npackage_id = \"kv.c\"\nid = \"x\"\nenabled = false\n");
  ASSERT_TRUE(m.load_state(&error)) << error;
  EXPECT_EQ(m.selections.at("kv.c").features.at("x").enabled, std::optional<bool>(false));
}

TEST_F(StateFile, FailedSavesLeaveTheOldFile) {
  ModPackageManager m = store();
  m.quick_mods["kv.feat/a"] = true;
  ASSERT_TRUE(m.save_state(nullptr));
  const std::string old = read_text(state());
  ASSERT_TRUE(m.set_feature_enabled("kv.feat", "a", true, nullptr));

  // A folder where the temporary file goes.
  fs::create_directories(mods() / "state.toml.tmp");
  std::string error;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error, "cannot write " + (mods() / "state.toml.tmp").string());
  EXPECT_EQ(read_text(state()), old);

  // set_quick_visible puts the old toggles back when its save fails.
  EXPECT_TRUE(m.quick_visible("kv.feat", "a"));
  EXPECT_FALSE(m.set_quick_visible("kv.feat", "a", false, &error));
  EXPECT_EQ(error, "cannot write " + (mods() / "state.toml.tmp").string());
  EXPECT_TRUE(m.quick_visible("kv.feat", "a"));
  EXPECT_EQ(m.quick_mods.size(), 1u);
  fs::remove(mods() / "state.toml.tmp");

  // A non-empty folder in place of state.toml cannot be replaced.
  fs::rename(state(), base_ / "saved.toml");
  fs::create_directories(state() / "inside");
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(state() / "inside"));
  // An empty one is removed and replaced.
  fs::remove(state() / "inside");
  EXPECT_TRUE(m.save_state(&error)) << error;
  EXPECT_TRUE(fs::is_regular_file(state()));

  // A file where the root's parent should be.
  std::ofstream(base_ / "blocker") << "x";
  ModPackageManager blocked(base_ / "blocker" / "mods");
  EXPECT_TRUE(blocked.load_state(&error));
  EXPECT_FALSE(blocked.save_state(&error));
  EXPECT_EQ(error, "cannot create mods directory: Not a directory");
}

TEST_F(StateFile, QuickTogglesFallBackToTheManifest) {
  std::string f = package_head("kv.q", "1.0.0") + feature_toml("a", "A") + "quick = true\n" + feature_toml("b", "B");
  package("kv.q", "1.0.0", f);
  ModPackageManager m = scanned();
  EXPECT_TRUE(m.quick_visible("kv.q", "a"));
  EXPECT_FALSE(m.quick_visible("kv.q", "b"));
  EXPECT_FALSE(m.quick_visible("kv.q", "nope"));
  std::string error;
  EXPECT_FALSE(m.set_quick_visible("kv.q", "nope", true, &error));
  EXPECT_EQ(error, "unknown feature: kv.q/nope");
  EXPECT_FALSE(fs::exists(state()));
  ASSERT_TRUE(m.set_quick_visible("kv.q", "a", false, &error)) << error;
  EXPECT_FALSE(m.quick_visible("kv.q", "a"));
  EXPECT_EQ(read_text(state()), "format_version = 2\n\n[quick_mods]\n\"kv.q/a\" = false\n");
  // A stored toggle answers even when the package is gone.
  m.quick_mods["kv.gone/x"] = true;
  EXPECT_TRUE(m.quick_visible("kv.gone", "x"));
}

TEST_F(StateFile, NothingIsSavedOverAFileThatCouldNotBeRead) {
  ModPackageManager m = store();
  write("state.toml", "format_version = 2\n[[package]]\nid = \"kv.feat\"\nversion = \"1.0.0\"\n[oops\n");
  const std::string text = read_text(state());
  std::string error;
  ASSERT_FALSE(m.load_state(&error));
  // A later toggle or change never destroys the player's file.
  EXPECT_FALSE(m.set_quick_visible("kv.feat", "a", true, &error));
  EXPECT_EQ(error, state().string() + ": cannot save over a selection file that could not be read");
  ASSERT_TRUE(m.set_feature_enabled("kv.feat", "a", true, nullptr));
  EXPECT_FALSE(m.save_state(nullptr));
  EXPECT_EQ(read_text(state()), text);
  // A folder and a dangling link in place of the file are unreadable too.
  fs::remove(state());
  fs::create_symlink(base_ / "nowhere", state());
  EXPECT_FALSE(m.load_state(&error));
  EXPECT_EQ(error.rfind(state().string() + ": ", 0), 0u);
  EXPECT_FALSE(m.save_state(nullptr));
  EXPECT_TRUE(fs::is_symlink(state()));
  // Once the player repairs the file, loading succeeds and saving works.
  fs::remove(state());
  write("state.toml", "format_version = 2\n");
  ASSERT_TRUE(m.load_state(&error)) << error;
  EXPECT_TRUE(m.save_state(&error)) << error;
  // Texts the file could not hold are refused rather than written.
  m.selections["kv.feat"].features["r"].values["v"] = "bad\xff";
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error, "cannot save state: a selection text is not valid UTF-8");
  m.selections.clear();
  m.selections["Bad Id"].enabled = true;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error, "cannot save state: a selection names an invalid id");
  EXPECT_EQ(read_text(state()), "format_version = 2\n");
}

TEST_F(StateFile, TheModRuntimeLoadsTheFileAtStart) {
  store();
  write("state.toml", "format_version = 2\n[[feature]]\npackage_id = \"kv.feat\"\nid = \"a\"\nenabled = true\n");
  std::string error;
  ASSERT_TRUE(KelvantorV4::mod_runtime_initialize(mods().string(), "SLUS-00001", 0, "", error)) << error;
  EXPECT_TRUE(KelvantorV4::mod_runtime_store().feature_enabled("kv.feat", "a"));
  // An unreadable file keeps the mods off with its message, and stays.
  write("state.toml", "format_version = 9\n");
  EXPECT_FALSE(KelvantorV4::mod_runtime_initialize(mods().string(), "SLUS-00001", 0, "", error));
  EXPECT_EQ(error, state().string() + ": unsupported state format_version");
  EXPECT_FALSE(KelvantorV4::mod_runtime_store().save_state(nullptr));
  EXPECT_EQ(read_text(state()), "format_version = 9\n");
  KelvantorV4::mod_runtime_store().set_root({});
}

// A child saves the two states in turn and is killed with SIGKILL at 50
// moments drawn from a fixed seed; the file always loads, as one of them.
TEST_F(StateFile, AKilledSaveLeavesAFileThatLoads) {
  const ModPackageManager first = loop_state(mods(), 1);
  ASSERT_TRUE(first.save_state(nullptr));
  std::mt19937 random(84);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    kelvantor::test::ChildOptions options;
    options.set_env["KV_STATE_SAVE_LOOP"] = mods().string();
    kelvantor::test::ChildProcess child({self, "--gtest_list_tests"}, options);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_line("saving", std::chrono::seconds(30))) << child.err();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    EXPECT_EQ(child.stop(SIGKILL, std::chrono::seconds(30)), 128 + SIGKILL) << child.err();
    ModPackageManager loaded(mods());
    std::string error;
    ASSERT_TRUE(loaded.load_state(&error)) << error;
    ASSERT_EQ(loaded.selections.size(), 300u);
    const std::string marker = loaded.selections.at("kv.p0").features.at("f").values.at("marker");
    ASSERT_TRUE(marker == "1" || marker == "2") << marker;
    for (const auto &[id, s] : loaded.selections) ASSERT_EQ(s.features.at("f").values.at("marker"), marker) << id;
    EXPECT_EQ(loaded.quick_mods.at("kv.feat/a"), marker == "1");
  }
}

}  // namespace
