// The demo title's folder as a player gets it (build/title_end: the game that
// ends by itself after ten reports), copied into a temporary folder and run
// headless through the real program, whole and with a part missing or
// stale. Every variant plays the same game to its end; what the missing part
// gave (the title's configuration, the compiled modules) is off, and the run
// says so in one line.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app_fixture.h"
#include "support/own_program.h"

namespace title_folder_process_test {

using kelvantor::apptest::kBuild;
using kelvantor::apptest::run_kelvantor;
using kelvantor::apptest::RunResult;
using kelvantor::apptest::TempTree;
namespace fs = std::filesystem;

const fs::path kTitleEnd = kBuild / "title_end";
const std::string kBareLine =
    "kelvantor: no game.toml beside the program or in a folder above it: running the disc bare; save states, "
    "rewind, replays, widescreen tables, text translation and compiled modules are off\n";
const std::string kInterpretedLine =
    "kelvantor runtime: the program ran interpreted: no usable compiled module for SLUS-90010 in ";

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The game's own TTY lines (the BIOS's and kernel's left out).
std::vector<std::string> game_lines(const std::string &err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty: ", 0) == 0 && line.find("kernel:") == std::string::npos &&
        line.find("open BIOS") == std::string::npos)
      out.push_back(line);
  return out;
}

long long number_after(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// The only compiled-module folder of the title's cache.
fs::path tag_folder(const fs::path &title) {
  for (const auto &e : fs::recursive_directory_iterator(title / "cache"))
    if (e.is_directory() && e.path().filename().string().rfind("cg", 0) == 0) return e.path();
  return {};
}

struct Variant {
  const char *name;
  std::function<void(const fs::path &)> spoil;  // what is taken from the folder
  bool title_config;                           // game.toml found
  bool compiled;                               // modules loaded and entered
  const char *loader_says;                     // after kInterpretedLine's folder, or "" for no line
};

const Variant kVariants[] = {
    {"Whole", [](const fs::path &) {}, true, true, ""},
    {"WithoutGameToml", [](const fs::path &t) { fs::remove(t / "game.toml"); }, false, false, ""},
    {"WithoutModules", [](const fs::path &t) { fs::remove_all(t / "cache"); }, true, false, "/cache\n"},
    // Modules built for another runtime or game.toml sit under another tag.
    {"WithStaleModules",
     [](const fs::path &t) {
       const fs::path tag = tag_folder(t);
       ASSERT_FALSE(tag.empty());
       fs::rename(tag, tag.parent_path() / "cg0_00000000_gc00000000_f0");
     },
     true, false, "OVERLAY CACHE HASH MISMATCH"},
};

class TitleFolder : public TempTree, public ::testing::WithParamInterface<Variant> {
 protected:
  // The title's files (not its program, nor the launcher's assets) and the
  // program itself, as a player's folder holds them.
  fs::path install() {
    const fs::path title = root() / "title";
    fs::create_directories(title);
    for (const char *part : {"game.toml", "licenses", "bios", "discs", "cache", "translations"})
      fs::copy(kTitleEnd / part, title / part, fs::copy_options::recursive);
    kelvantor::test::own_program_in(title);
    return title;
  }

  RunResult run(const fs::path &title) {
    // The disc is named on the command line too: a bare run has no game.toml
    // to name it.
    return run_kelvantor((title / "kelvantor").string(), {"--headless", "--disc", (title / "discs/demo_title.cue").string()},
                         title, {{"PSX_EXIT_AFTER_MS", "\x01"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}},
                         title / "kelvantor");
  }
};

TEST_P(TitleFolder, PlaysTheGameToItsEndAndSaysWhatIsOff) {
  const Variant &v = GetParam();
  const fs::path whole_dir = install();
  const RunResult whole = run(whole_dir);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;

  fs::remove_all(whole_dir);
  const fs::path title = install();
  v.spoil(title);
  const RunResult r = run(title);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The same game to its end.
  const std::vector<std::string> lines = game_lines(r.err);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(lines.front(), "tty: Hello from the Kelvantor demo title");
  EXPECT_EQ(lines.back(), "tty: demo finished");
  EXPECT_EQ(lines, game_lines(whole.err));

  // The title's configuration, or the one line that says it is missing.
  EXPECT_EQ(count(r.err, kBareLine), v.title_config ? 0u : 1u) << r.err;
  EXPECT_EQ(count(r.out, "kelvantor: loaded game config "), v.title_config ? 1u : 0u) << r.out;
  EXPECT_EQ(count(r.out, "thread scheduler = HLE"), v.title_config ? 1u : 0u) << r.out;

  // The compiled modules, or the loader's word on why there were none.
  const long long native = number_after(r.out, "kelvantor runtime: compiled code: ");
  const long long modules = number_after(r.out, " native dispatches, ");
  if (v.compiled) {
    EXPECT_GT(native, 1000) << r.out;
    EXPECT_GE(modules, 1) << r.out;
  } else {
    EXPECT_LE(native, 0) << r.out;
    EXPECT_LE(modules, 0) << r.out;
  }
  const size_t at = r.out.find(kInterpretedLine);
  if (*v.loader_says) {
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) + 1 - at);
    EXPECT_NE(line.find((title / "cache").string()), std::string::npos) << line;
    EXPECT_NE(line.find(v.loader_says), std::string::npos) << line;
  } else {
    EXPECT_EQ(at, std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, TitleFolder, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &i) { return std::string(i.param.name); });

// The folder the build made: the game.toml that names the title's disc and
// program and turns on what the title offers, and the files it names.
TEST(TitleFolderBuild, HoldsTheTitleItsGameTomlDescribes) {
  for (const fs::path &dir : {kBuild / "title", kTitleEnd}) {
    SCOPED_TRACE(dir.string());
    for (const char *part : {"kelvantor", "licenses/kelvantor-LICENSE", "bios/openbios.bin", "discs/demo_title.cue",
                             "discs/demo_title (Track 01).bin", "discs/demo_title.chd", "build/demo_title.elf"})
      EXPECT_TRUE(fs::is_regular_file(dir / part)) << part;
    EXPECT_FALSE(tag_folder(dir).empty());
    EXPECT_TRUE(fs::is_directory(dir / "translations"));
  }
  const std::string toml = kelvantor::apptest::slurp(kBuild / "title/game.toml");
  EXPECT_EQ(toml, kelvantor::apptest::slurp(kTitleEnd / "game.toml"));
  for (const char *line : {"id = \"SLUS-90010\"", "disc = \"discs/demo_title.cue\"", "exe = \"SLUS_900.10\"",
                           "load_address = \"0x80010000\"", "hle_scheduler = true", "overlay_cache = true",
                           "overlay_region_floor = \"0x80010000\"", "window_title = \"Kelvantor Demo\""})
    EXPECT_NE(toml.find(line), std::string::npos) << line;
  // Every placeholder was filled, the widescreen site with an address.
  EXPECT_EQ(toml.find('@'), std::string::npos) << toml;
}

}  // namespace title_folder_process_test
