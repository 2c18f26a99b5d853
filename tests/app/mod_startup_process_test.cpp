// The real program's mod start-up, headless, in a throw-away installation:
// the program runs as if it lived in the test's folder (its argv[0] points
// there), so its mods folder is the test's; the open BIOS boots the hello
// disc, whose TTY line shows the game ran. Also the plugin audit mode, and
// the plugin header's names among the program's exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "support/child_process.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

constexpr const char *kGuestLine = "tty: Hello from the disc, player 1!\n";

std::string manifest(const std::string &id, const std::string &plugins, const std::string &resources = "") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + plugins + resources;
}

std::string plugin(const std::string &id) { return "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n"; }

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ModStartup : public TempTree {
 protected:
  // A headless boot of the hello disc by the open BIOS; the run ends when the
  // program does (the exit timer only bounds a stuck run on a loaded host).
  RunResult boot() {
    const fs::path build = KELVANTOR_BINARY_DIR;
    // The installation's bundled open BIOS, beside the program.
    fs::create_directories(root() / "bios");
    fs::copy_file(build / "bios/openbios.bin", root() / "bios/openbios.bin", fs::copy_options::overwrite_existing);
    return run_kelvantor(
        exe(),
        {"--headless", "--bios", (root() / "bios/openbios.bin").string(), "--disc",
         (build / "discs/machine_hello/machine_hello.cue").string(), "--memcard-dir", (root() / "cards").string()},
        root(), {{"PSX_EXIT_AFTER_MS", "30000"}});
  }
  void package(const std::string &id, const std::string &text) {
    write("mods/installed/" + id + "/1.0.0/manifest.toml", text);
  }
};

TEST_F(ModStartup, IgnoredManifestAndDormantSelectionAreReportedAndTheGameRuns) {
  package("kv.one", manifest("kv.one", plugin("kv.hud")));
  package("kv.two", manifest("kv.two", ""));
  package("kv.broken", "id = = broken\n");
  write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"kv.gone\"\nenabled = true\n");
  const RunResult r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.err, "kelvantor: mod manifest ignored: "), 1u) << r.err;
  EXPECT_NE(r.err.find("kelvantor: mod manifest ignored: " + (root() / "mods/installed/kv.broken/1.0.0").string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(count(r.out, "kelvantor: mod selection kept but inactive: kv.gone is not in this build's mod catalog\n"),
            1u)
      << r.out;
  EXPECT_EQ(r.err.find("mods unavailable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kGuestLine), std::string::npos) << r.err;
}

TEST_F(ModStartup, TexturePackFoldersAreMadeAndAFileInTheWayIsReported) {
  const std::string pack = "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n";
  package("kv.hd", manifest("kv.hd", plugin("psx.hd-textures"), pack));
  RunResult r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  // No title configuration: the game id is empty, the folder "game".
  EXPECT_TRUE(fs::is_directory(root() / "mods/texture-packs/game/replacements")) << r.err;
  EXPECT_TRUE(fs::is_directory(root() / "mods/texture-packs/game/dumps"));
  EXPECT_EQ(r.err.find("texture pack folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kGuestLine), std::string::npos) << r.err;

  fs::remove_all(root() / "mods/texture-packs");
  write("mods/texture-packs", "a plain file");
  r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.err, "kelvantor: texture pack folder: "), 1u) << r.err;
  EXPECT_EQ(slurp(root() / "mods/texture-packs"), "a plain file");
  EXPECT_NE(r.err.find(kGuestLine), std::string::npos) << r.err;
}

TEST_F(ModStartup, ABrokenSelectionFileLeavesTheGameRunningWithoutMods) {
  package("kv.one", manifest("kv.one", ""));
  const std::string broken = "format_version = 2\n[[package]\nid = \"kv.one\"\n";
  write("mods/state.toml", broken);
  const RunResult r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvantor: mods unavailable: " + (root() / "mods/state.toml").string() + ": "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(kGuestLine), std::string::npos) << r.err;
  EXPECT_EQ(slurp(root() / "mods/state.toml"), broken);
  EXPECT_FALSE(fs::exists(root() / "mods/state.toml.tmp"));
}

// The built-in enhancements are features of the bundled packages the build
// copies beside the program; state.toml switches them on.
TEST_F(ModStartup, BuiltInEnhancementsRunFromTheBundledPackages) {
  fs::create_directories(root() / "mods");
  fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", root() / "mods/bundled", fs::copy_options::recursive);
  auto state = [&](const std::string &fast_values, const std::string &bezel_resources) {
    write("mods/state.toml",
          "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\n"
          "id = \"fast-loading\"\nenabled = true\n[feature.values]\n" +
              fast_values +
              "\n[[feature]]\npackage_id = \"psx.enhancement.bezel\"\nid = \"bezel\"\n"
              "enabled = true\n" +
              bezel_resources);
  };
  state("multiplier = \"8\"\n", "");
  RunResult r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "kelvantor: mod selected 8x load acceleration (0 release frames)\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "kelvantor: bezel artwork enabled with no image selected\n"), 1u) << r.out;
  EXPECT_NE(r.err.find(kGuestLine), std::string::npos) << r.err;

  const fs::path art = write("art/frame.png", "not decoded at activation");
  // Without a value the option's default applies (a value the option does
  // not offer, such as "8x", is refused by the start-up's resolution).
  state("", "[feature.resources]\nartwork = \"" + art.string() + "\"\n");
  r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "kelvantor: mod selected 4x load acceleration (0 release frames)\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "kelvantor: mod selected bezel artwork " + art.string() + "\n"), 1u) << r.out;

  state("uncapped = \"true\"\nmultiplier = \"8\"\n", "");
  r = boot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "kelvantor: mod selected uncapped load acceleration (0 release frames)\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "load acceleration"), 1u) << r.out;
}

TEST_F(ModStartup, TheBundledPackagesDeclareEveryBuiltInPlugin) {
  const RunResult r =
      run_kelvantor(exe(), {"--audit-mod-plugins", (fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled").string()}, root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "mod plugin audit: 11 manifest(s), 11 declared id(s), 11 registered id(s)\n"
            "mod plugin audit: PASS\n");
}

// --- The plugin audit of the real program ---

// The registered ids the audit lists as undeclared.
std::vector<std::string> undeclared_ids(const std::string &out) {
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  UNDECLARED (can never run): ", 0) == 0) ids.push_back(line.substr(30));
  return ids;
}

size_t registered_count(const std::string &out) {
  std::smatch m;
  static const std::regex number("mod plugin audit: \\d+ manifest\\(s\\), \\d+ declared id\\(s\\), (\\d+) registered");
  return std::regex_search(out, m, number) ? std::stoul(m[1]) : size_t(-1);
}

TEST_F(ModStartup, AuditWithoutRootsFailsAndListsEveryRegisteredId) {
  const RunResult r = run_kelvantor(exe(), {"--audit-mod-plugins"}, root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("mod plugin audit: 0 manifest(s), 0 declared id(s), ", 0), 0u) << r.out;
  const size_t registered = registered_count(r.out);
  EXPECT_EQ(undeclared_ids(r.out).size(), registered) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 23), "mod plugin audit: FAIL\n");
}

TEST_F(ModStartup, AuditPassesWhenEveryRegisteredIdIsDeclared) {
  // Whatever the program registers, a fixture root declaring all of it passes.
  const RunResult first = run_kelvantor(exe(), {"--audit-mod-plugins"}, root());
  std::string declared;
  for (const std::string &id : undeclared_ids(first.out)) declared += plugin(id);
  write("fixture/all/manifest.toml", manifest("kv.all", declared + plugin("kv.extra")));
  RunResult r = run_kelvantor(exe(), {"--audit-mod-plugins", (root() / "fixture").string()}, root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(undeclared_ids(r.out).empty()) << r.out;
  EXPECT_EQ(r.out.rfind("mod plugin audit: 1 manifest(s), ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 23), "mod plugin audit: PASS\n");

  // A malformed manifest beside it: one error line, naming it once; FAIL.
  const fs::path bad = write("fixture/bad/manifest.toml", manifest("Not An Id", ""));
  r = run_kelvantor(exe(), {"--audit-mod-plugins", (root() / "fixture").string()}, root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count(r.out, "  manifest error: "), 1u) << r.out;
  EXPECT_EQ(count(r.out, bad.string()), 1u) << r.out;
  EXPECT_NE(r.out.find("  manifest error: " + bad.string() + ": "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 23), "mod plugin audit: FAIL\n");

  // A root that is a file.
  const fs::path file = write("plain.txt", "x");
  r = run_kelvantor(exe(), {"--audit-mod-plugins", file.string()}, root());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  manifest error: " + file.string() + ": not a directory\n"), std::string::npos) << r.out;
}

// --- Exports: every name mods/kelvantor_plugin.h declares ---

// The function and variable names the header declares at file scope: the
// identifier before "(" of each prototype line and of each extern object.
std::set<std::string> header_names() {
  std::ifstream in(std::string(KELVANTOR_SOURCE_DIR) + "/mods/kelvantor_plugin.h");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Drop comments, preprocessor lines and struct bodies.
  text = std::regex_replace(text, std::regex("/\\*[\\s\\S]*?\\*/"), " ");
  text = std::regex_replace(text, std::regex("\\n#[^\\n]*"), "\n");
  text = std::regex_replace(text, std::regex("\\{[^{}]*\\}"), ";");
  std::set<std::string> names;
  std::istringstream statements(text);
  for (std::string s; std::getline(statements, s, ';');) {
    s = std::regex_replace(s, std::regex("\\s+"), " ");
    if (s.find("typedef") != std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(s, m, std::regex("([A-Za-z_][A-Za-z0-9_]*) ?\\(")) &&
        s.find("(*") != m.position(0) + m.length(0) - 1)
      names.insert(m[1]);
    else if (std::regex_search(s, m, std::regex("^ ?extern [^()]* ([A-Za-z_][A-Za-z0-9_]*) ?$"))) names.insert(m[1]);
  }
  return names;
}

TEST(PluginHeader, EveryDeclaredNameIsExportedByTheProgram) {
  const std::set<std::string> names = header_names();
  // The header's known entry points are found (guards the parsing above).
  for (const char *known :
       {"psx_mod_register_vblank_plugin", "psx_mod_register_netplay_profile", "psx_mod_netplay_content_identity",
        "psx_mod_set_function_replacement", "psx_qz_sibling_ot_hint", "psx_mod_set_disc_request_provider",
        "mod_runtime_set_mounted_disc_resolver"})
    EXPECT_EQ(names.count(known), 1u) << known;
  EXPECT_EQ(names.count("CPUState"), 0u);
  EXPECT_GE(names.size(), 37u);  // this issue's names; later ones add theirs

  const fs::path listing = fs::temp_directory_path() / ("kv_nm_exports_" + std::to_string(::getpid()));
  kelvantor::test::ChildOptions options;
  options.stdout_path = listing;
  {
    kelvantor::test::ChildProcess nm({"nm", "-D", "--defined-only", std::string(KELVANTOR_BINARY_DIR) + "/kelvantor"},
                                     options);
    ASSERT_TRUE(nm.started());
    ASSERT_EQ(nm.wait_exit(std::chrono::seconds(60)), 0) << nm.err();
  }
  std::set<std::string> exported;
  {
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.rfind(' ');
      if (space != std::string::npos) exported.insert(line.substr(space + 1));
    }
  }
  fs::remove(listing);
  ASSERT_FALSE(exported.empty());
  for (const std::string &name : names) EXPECT_EQ(exported.count(name), 1u) << name << " is not exported";
}

}  // namespace

namespace {

// The bundled HD-texture feature with replacements off and dumping on, on
// the sprite disc of the texture tests: its default pack folder opens and
// the textures the guest draws are dumped into texture-packs/<game>/dumps.
// A package whose HD-texture plugin has no pack resource has no folder to
// give it: the pack is refused and nothing changes.
TEST_F(ModStartup, TheHdTextureFeatureDumpsIntoItsPackOrNeedsASelectedFolder) {
  fs::create_directories(root() / "mods");
  fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", root() / "mods/bundled", fs::copy_options::recursive);
  write("mods/state.toml",
        "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\n"
        "id = \"hd-textures\"\nenabled = true\n[feature.values]\nreplacements = \"false\"\n"
        "dump = \"true\"\n");
  const fs::path build = KELVANTOR_BINARY_DIR;
  fs::create_directories(root() / "bios");
  fs::copy_file(build / "bios/openbios.bin", root() / "bios/openbios.bin", fs::copy_options::overwrite_existing);
  auto run = [&] {
    return run_kelvantor(exe(),
                         {"--headless", "--bios", (root() / "bios/openbios.bin").string(), "--disc",
                          (build / "discs/hd_texture_sprites/hd_texture_sprites.cue").string(), "--memcard-dir",
                          (root() / "cards").string()},
                         root(), {{"PSX_EXIT_AFTER_MS", "6000"}});
  };
  // No title configuration: the game id is empty, the folder "game".
  const fs::path pack = root() / "mods/texture-packs/game";
  RunResult r = run();
  EXPECT_EQ(count(r.out, "kelvantor: HD textures: " + pack.string() + " (replacements off, dumping on)\n"), 1u)
      << r.out << r.err;
  EXPECT_EQ(r.err.find("HD textures require"), std::string::npos) << r.err;
  size_t dumped = 0;
  if (fs::is_directory(pack / "dumps"))
    for (const auto &e : fs::recursive_directory_iterator(pack / "dumps")) dumped += e.is_regular_file() ? 1 : 0;
  EXPECT_GT(dumped, 0u) << r.err;
  EXPECT_TRUE(fs::is_empty(pack / "replacements"));

  fs::remove_all(root() / "mods");
  package("kv.hd", manifest("kv.hd", plugin("psx.hd-textures")));
  write("mods/state.toml", "format_version = 2\n[[feature]]\npackage_id = \"kv.hd\"\nid = \"main\"\nenabled = true\n");
  r = run();
  EXPECT_EQ(count(r.err, "kelvantor: HD textures require a selected pack folder\n"), 1u) << r.out << r.err;
  EXPECT_EQ(r.out.find("kelvantor: HD textures: "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(root() / "mods/texture-packs")) << "no pack folder was made";
}

}  // namespace
}  // namespace kelvantor::apptest
