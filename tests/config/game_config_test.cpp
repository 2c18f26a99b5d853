// The per-title configuration loader: file and project-folder discovery, the
// parse and its error forms, the shared value readers, [game]/[program] with
// [set] and [netplay], and [recompiler] with its patches and code lists.
#include <gtest/gtest.h>

#include <cstring>

#include "config_fixture.h"
#include "core/ps1_exe.h"
#include "support/mailbox.h"

namespace {

namespace fs = std::filesystem;
using KelvantorV4::GameConfig;
using kelvantor::test::ConfigProject;
using kelvantor::test::kMinimalGame;

std::string with_game(const std::string& game_keys, const std::string& rest = "[recompiler]\nseeds = \"s\"\n") {
  return "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n" +
         game_keys + "\n" + rest;
}

// ---------------------------------------------------------------- the frame

using LoaderFrame = ConfigProject;

TEST_F(LoaderFrame, MinimalFileLoadsWithDefaults) {
  const GameConfig cfg = load(kMinimalGame);
  EXPECT_EQ(cfg.config_path, root_ / "game.toml");
  EXPECT_EQ(cfg.project_root, root_);
  EXPECT_EQ(cfg.name, "Test Title");
  EXPECT_EQ(cfg.exe, root_ / "bin/MAIN.EXE");
  EXPECT_EQ(cfg.load_address, 0x80010000u);
  EXPECT_EQ(cfg.entry_pc, 0x80010100u);
  EXPECT_EQ(cfg.text_size, 0x1000u);
  EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
  EXPECT_EQ(cfg.players, 1);
  EXPECT_EQ(cfg.seeds, root_ / "seeds.txt");
  EXPECT_EQ(cfg.out_dir, root_ / "generated");
  EXPECT_TRUE(cfg.strict);
  EXPECT_EQ(cfg.discovery, "whole-image");
  EXPECT_EQ(cfg.out_stem, "MAIN");
  EXPECT_FALSE(cfg.offer_vulkan);
  EXPECT_TRUE(cfg.patches.empty());
}

TEST_F(LoaderFrame, RelativePathIsMadeAbsoluteAndNamedInMessages) {
  write("game.toml", "[game]\nexe = \"x\"\n");  // no [recompiler], no name
  const fs::path old = fs::current_path();
  fs::current_path(root_);
  std::string message;
  try {
    KelvantorV4::load_game_config("missing.toml");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "game config not found: " + (root_ / "missing.toml").string());
  write("game.toml", "[recompiler]\nseeds = \"s\"\n");
  try {
    KelvantorV4::load_game_config("game.toml");
  } catch (const std::exception& e) {
    message = e.what();
  }
  fs::current_path(old);
  EXPECT_EQ(message, (root_ / "game.toml").string() + ": missing [game] (or [program]) block");
}

TEST_F(LoaderFrame, SyntaxErrorNamesTheAbsolutePath) {
  const std::string message = error_of("[game\nname = 1\n");
  EXPECT_EQ(message.rfind("TOML syntax error in {file}: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("TOML syntax error in {file}: ").size());
}

TEST_F(LoaderFrame, FolderInPlaceOfTheFileIsAnOpenError) {
  fs::create_directories(root_ / "game.toml");
  EXPECT_EQ(error_of_existing(), "cannot read {file}: is a folder, not a file");
}

TEST_F(LoaderFrame, MissingRequiredKeyAndWrongTypeAreTheLibraryErrors) {
  // "name" missing: the library's key error, not rewrapped.
  try {
    load("[game]\nexe = \"x\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n");
    FAIL() << "loaded without a name";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("name"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("game config"), std::string::npos);
  }
  // A hex word written as a TOML integer is a type error.
  try {
    load(with_game("entry_pc = 0x80010000"));
    FAIL() << "integer accepted as a hex word";
  } catch (const toml::type_error& e) {
    EXPECT_NE(std::string(e.what()).find("entry_pc"), std::string::npos) << e.what();
  }
}

TEST_F(LoaderFrame, UnknownTablesAreIgnoredAndQualityIsRefusedLast) {
  const std::string quality =
      "{file}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
      "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering "
      "mods, docs/config_schema.md)";
  EXPECT_EQ(error_of(std::string(kMinimalGame) + "[generator_only]\nknob = 3\n"), "");
  EXPECT_EQ(error_of(std::string(kMinimalGame) + "[quality.high]\nx = 1\n"), quality);
  // Earlier steps report first: a [recompiler] fault and a [runtime] fault.
  EXPECT_EQ(error_of(std::string(kMinimalGame) + "discovery = \"Reachable\"\n[quality]\n"),
            "{file}: [recompiler].discovery must be 'whole-image' or 'reachable'");
  EXPECT_EQ(error_of(std::string(kMinimalGame) + "[quality]\n[runtime]\ndebug_port = 70000\n"),
            "[runtime] debug_port out of range (0..65535): 70000");
}

TEST_F(LoaderFrame, SeveralFaultsReportTheEarliestInLoadOrder) {
  // A program-disc fault ([game], step 5), a patch fault ([recompiler],
  // step 6), a mod-site fault (step 8), a [runtime] fault (step 11) and
  // [quality] (step 13). Mending them from the front one by one reports
  // the next each time.
  const std::string messages[] = {
      "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 0 disc(s)",
      "{file}: recompiler patch 'p' address 0x80010002 is not instruction-aligned",
      "mod instruction site must be aligned main RAM",
      "[runtime] controller must be 'digital' or 'dualshock', got 'analog'",
      "{file}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
      "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering "
      "mods, docs/config_schema.md)",
  };
  for (int mended = 0; mended < 5; ++mended) {
    std::string text = with_game(mended < 1 ? "program_discs = [1]" : "", "");
    text += "[recompiler]\nseeds = \"s\"\n";
    if (mended < 3) text += "mod_instruction_sites = [\"0x80800000\"]\n";
    if (mended < 2) text += "[[recompiler.patch]]\nid = \"p\"\naddress = \"0x80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n";
    if (mended < 4) text += "[runtime]\ncontroller = \"analog\"\n";
    text += "[quality]\n";
    EXPECT_EQ(error_of(text), messages[mended]) << mended;
  }
}

// ------------------------------------------------------ project-root search

class ProjectRoot : public ConfigProject {
 protected:
  // A folder `depth` levels below the project's temporary root.
  fs::path deep(int depth) {
    fs::path p = root_ / "tree";
    for (int i = 0; i < depth; ++i) p /= "d" + std::to_string(i);
    fs::create_directories(p);
    return p;
  }
};

TEST_F(ProjectRoot, MarkersAtSeveralDepths) {
  fs::remove(root_ / ".gitignore");
  const fs::path leaf = deep(9);
  const fs::path file = leaf / "game.toml";
  // No marker anywhere inside the tree: the file's own folder.
  EXPECT_EQ(KelvantorV4::find_project_root(file), leaf);
  struct Case {
    int up;
    const char* marker;
    bool found;
  };
  for (const Case& c : {Case{3, ".git", true}, Case{7, ".git", true}, Case{8, ".git", false},
                        Case{0, "CMakeLists.txt", true}, Case{2, ".gitignore", true}}) {
    fs::path dir = leaf;
    for (int i = 0; i < c.up; ++i) dir = dir.parent_path();
    fs::create_directories(dir / c.marker);  // any kind of object counts
    EXPECT_EQ(KelvantorV4::find_project_root(file), c.found ? dir : leaf) << c.marker << " " << c.up;
    fs::remove_all(dir / c.marker);
  }
}

TEST_F(ProjectRoot, LicenceMarkerWinsOverAParentRepository) {
  const fs::path leaf = deep(2);
  fs::create_directories(leaf.parent_path() / ".git");
  fs::create_directories(leaf / "licenses");
  std::ofstream(leaf / "licenses" / "kelvantor-LICENSE") << "x";
  EXPECT_EQ(KelvantorV4::find_project_root(leaf / "game.toml"), leaf);
  fs::remove(leaf / "licenses" / "kelvantor-LICENSE");
  EXPECT_EQ(KelvantorV4::find_project_root(leaf / "game.toml"), leaf.parent_path());
  // The licence marker only counts in the file's own folder.
  fs::create_directories(leaf.parent_path() / "licenses");
  std::ofstream(leaf.parent_path() / "licenses" / "kelvantor-LICENSE") << "x";
  EXPECT_EQ(KelvantorV4::find_project_root(leaf / "d9" / "game.toml"), leaf.parent_path());
}

TEST(ProjectRootAtFileSystemRoot, FileInTheRootFolder) {
  EXPECT_EQ(KelvantorV4::find_project_root("/game.toml"), fs::path("/"));
}

// ----------------------------------------------------------- value readers

TEST(ParseHex, Forms) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  for (const Case& c : {Case{"0x80010000", 0x80010000}, Case{"80010000", 0x80010000},
                        Case{"0x80010000 # entry", 0x80010000}, Case{"0X1f", 0x1F}, Case{" 10", 0x10},
                        Case{"0x0000000FFFFFFFF", 0xFFFFFFFF}, Case{"ffffffff  ", 0xFFFFFFFF}}) {
    EXPECT_EQ(KelvantorV4::parse_hex(c.text, "f"), c.value) << c.text;
  }
  // Trailing characters, a sign and a value above 32 bits are refused rather
  // than read as another word.
  struct Bad {
    const char *text, *why;
  };
  for (const Bad& bad : {Bad{"", "stoull"}, Bad{"zz", "stoull"}, Bad{"0x", "trailing characters"},
                         Bad{"1fzz", "trailing characters"}, Bad{"0x10#note", "trailing characters"},
                         Bad{"0x10 20", "trailing characters"}, Bad{"-1", "sign"}, Bad{"+0x20", "sign"},
                         Bad{"100000000", "above 32 bits"}, Bad{"0xffffffffffffffffff", "above 32 bits"}}) {
    try {
      KelvantorV4::parse_hex(bad.text, "game.entry_pc");
      ADD_FAILURE() << "accepted '" << bad.text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("config field 'game.entry_pc': expected hex string, got '") +
                                           bad.text + "' (" + bad.why + ")");
    }
  }
}

TEST(DeriveOutStem, Extensions) {
  struct Case {
    const char *name, *stem;
  };
  for (const Case& c : {Case{"SLUS_905.31", "SLUS_905.31"}, Case{"MAIN.EXE", "MAIN"}, Case{"track.Bin", "track"},
                        Case{".exe", ""}, Case{"exe", "exe"}, Case{"game.iso", "game.iso"}, Case{"a.bin.exe", "a.bin"}}) {
    EXPECT_EQ(KelvantorV4::derive_out_stem(c.name), c.stem) << c.name;
  }
}

// ------------------------------------------------------- [game] and [set]

using GameTable = ConfigProject;

TEST_F(GameTable, ProgramIsASecondNameAndGameWins) {
  auto cfg = load(std::string(kMinimalGame) + "[program]\nname = \"Other\"\n");
  EXPECT_EQ(cfg.name, "Test Title");
  std::string only_program = kMinimalGame;
  only_program.replace(only_program.find("[game]"), 6, "[program]");
  EXPECT_EQ(load(only_program).name, "Test Title");
  only_program.replace(only_program.find("exe = "), 3, "xex");
  EXPECT_EQ(error_of(only_program), "{file}: [game] missing 'exe' or 'rom' field");
}

TEST_F(GameTable, SetConfigurationDefaults) {
  const GameConfig cfg = load("[set]\ntitle = \"Collection\"\n[game]\n");
  EXPECT_EQ(cfg.name, "Collection");
  EXPECT_TRUE(cfg.exe.empty());
  EXPECT_EQ(cfg.load_address, 0x80010000u);
  EXPECT_EQ(cfg.entry_pc, 0x80010000u);
  EXPECT_EQ(cfg.text_size, 0u);
  EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
  // No [recompiler]: every key takes its default.
  EXPECT_TRUE(cfg.seeds.empty());
  EXPECT_TRUE(cfg.bios_thunks.empty());
  EXPECT_TRUE(cfg.bios_config.empty());
  EXPECT_EQ(cfg.out_dir, root_ / "generated");
  EXPECT_TRUE(cfg.strict);
  EXPECT_EQ(cfg.discovery, "whole-image");
  EXPECT_EQ(cfg.out_stem, "");
  EXPECT_TRUE(cfg.patches.empty() && cfg.mod_instruction_sites.empty() && cfg.load_charge_batch_funcs.empty());

  EXPECT_EQ(load("[set]\ntitle = \"Collection\"\n[game]\nname = \"Own\"\n").name, "Own");
  // [set] without a title still needs the name.
  EXPECT_THROW(load("[set]\n[game]\n"), std::out_of_range);
  // Without [set] the program tables are required.
  EXPECT_EQ(error_of("[game]\nname = \"T\"\nexe = \"x\"\nload_address = \"0x0\"\ntext_size = \"0x4\"\n"),
            "{file}: missing [recompiler] block");
  EXPECT_EQ(error_of("[game]\nname = \"T\"\nexe = \"x\"\nload_address = \"0x0\"\ntext_size = \"0x4\"\n[recompiler]\n"),
            "{file}: [recompiler] missing 'seeds' field");
}

std::vector<uint8_t> exe_image(uint32_t program_size, uint32_t word38) {
  std::vector<uint8_t> b(2048 + program_size, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  put(0x10, 0x80010010);
  put(0x18, 0x80010000);
  put(0x1C, program_size);
  put(0x30, 0x801FFF00);  // the stack word that is not used
  put(0x38, word38);
  return b;
}

TEST_F(GameTable, HeaderFallbacksFromTheCrossCompiledProgram) {
  const auto raw = kelvantor::test::read_file(kelvantor::test::guest_exe_path("hello"));
  ASSERT_GE(raw.size(), 2052u);
  write("bin/hello.exe", std::string(raw.begin(), raw.end()));
  const GameConfig cfg = load("[game]\nname = \"T\"\nexe = \"bin/hello.exe\"\n[recompiler]\nseeds = \"s\"\n");
  std::string error;
  const auto exe = Kelvantor::PS1ExeParser::parse_file(root_ / "bin/hello.exe", error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(cfg.load_address, exe->header.load_address);
  EXPECT_EQ(cfg.entry_pc, exe->header.entry_pc);
  EXPECT_EQ(cfg.text_size, (exe->header.program_size + 4095) / 4096 * 4096);
  EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);  // header word 0x38 is zero
  EXPECT_EQ(cfg.out_stem, "hello");
  // Keys that are given win over the header.
  const GameConfig given = load(
      "[game]\nname = \"T\"\nexe = \"bin/hello.exe\"\nentry_pc = \"0x80010200\"\n[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(given.entry_pc, 0x80010200u);
  EXPECT_EQ(given.load_address, exe->header.load_address);
}

TEST_F(GameTable, HeaderTextSizeRoundsToPagesAndStackWordIsTaken) {
  struct Case {
    uint32_t program_size, word38, text_size, stack;
  };
  for (const Case& c : {Case{0x1801, 0x801FFF00, 0x2000, 0x801FFF00}, Case{0x2000, 0, 0x2000, 0x801FFFF0}}) {
    const auto b = exe_image(c.program_size, c.word38);
    write("x.exe", std::string(b.begin(), b.end()));
    const GameConfig cfg = load("[game]\nname = \"T\"\nrom = \"x.exe\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(cfg.text_size, c.text_size);
    EXPECT_EQ(cfg.stack_base, c.stack);
    EXPECT_EQ(cfg.entry_pc, 0x80010010u);
  }
}

TEST_F(GameTable, ImageThatDoesNotParseSuppliesNothing) {
  const std::string keys_missing = "[game]\nname = \"T\"\nexe = \"x.exe\"\n[recompiler]\nseeds = \"s\"\n";
  auto truncated = exe_image(0x1000, 0);
  truncated.resize(2048 + 0x800);
  write("x.exe", std::string(truncated.begin(), truncated.end()));
  EXPECT_EQ(error_of(keys_missing),
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  EXPECT_EQ(error_of("[game]\nname = \"T\"\nexe = \"x.exe\"\nload_address = \"0x80010000\"\n[recompiler]\nseeds = "
                     "\"s\"\n"),
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  // All four keys given: the image is never opened.
  EXPECT_EQ(error_of(std::string(kMinimalGame)), "");
}

TEST_F(GameTable, TitleKeys) {
  const GameConfig cfg = load(with_game("id = \"SLUS_905.31\"\nregion = \"NTSC-U\"\nplayers = 4294967298"));
  EXPECT_EQ(cfg.id, "SLUS_905.31");
  EXPECT_EQ(cfg.region, "NTSC-U");
  EXPECT_EQ(cfg.players, 2);  // the low 32 bits
  EXPECT_EQ(load(with_game("players = -1")).players, -1);
  EXPECT_THROW(load(with_game("players = \"2\"")), toml::type_error);
}

TEST_F(GameTable, DiscRosterAndProgramDiscs) {
  const std::string three = "discs = [\"d1.cue\", \"/abs/d2.cue\", \"d3.chd\"]\n";
  GameConfig cfg = load(with_game(three + "program_discs = [1, 3]\ndisc_serials = [\"A\", \"\", \"C\", \"D\"]"));
  EXPECT_EQ(cfg.discs, (std::vector<fs::path>{root_ / "d1.cue", "/abs/d2.cue", root_ / "d3.chd"}));
  EXPECT_EQ(cfg.program_discs, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(cfg.disc_serials.size(), 4u);
  EXPECT_EQ(load(with_game("disc = \"one.bin\"")).discs, (std::vector<fs::path>{root_ / "one.bin"}));
  EXPECT_TRUE(load(with_game("discs = []\ndisc = \"one.bin\"")).discs.empty());

  const std::string prefix = "[game] program_discs must list distinct 1-based positions in [game] discs; got ";
  struct Case {
    const char* keys;
    std::string message;
  };
  for (const Case& c : {Case{"program_discs = [0]", "0 with 3 disc(s)"}, Case{"program_discs = [2, 2]", "2 with 3 disc(s)"},
                        Case{"program_discs = [4]", "4 with 3 disc(s)"},
                        Case{"program_discs = [4294967297]", "4294967297 with 3 disc(s)"}}) {
    EXPECT_EQ(error_of(with_game(three + c.keys)), prefix + c.message) << c.keys;
  }
  EXPECT_EQ(error_of(with_game("program_discs = [1]")), prefix + "1 with 0 disc(s)");
}

TEST_F(GameTable, RequiredContentLists) {
  const std::string good(64, 'a');
  const std::string upper = "ABCDEF0123456789" + std::string(48, 'F');
  GameConfig cfg = load(with_game("required_disc_sha256 = [\"" + upper + "\"]\nrequired_disc_fps = [\"" + good +
                                  "\"]\ndisc_sha1 = \"ABC\"\ndisc_crc = \"0xDEADBEEF\""));
  EXPECT_EQ(cfg.required_disc_sha256, (std::vector<std::string>{"abcdef0123456789" + std::string(48, 'f')}));
  EXPECT_EQ(cfg.required_disc_fps, (std::vector<std::string>{good}));
  EXPECT_EQ(cfg.disc_sha1, "abc");
  EXPECT_TRUE(cfg.has_disc_crc);
  EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
  EXPECT_FALSE(load(with_game("")).has_disc_crc);

  struct Case {
    std::string keys, message;
  };
  for (const Case& c : {
           Case{"required_disc_sha256 = []", "game.required_disc_sha256 must not be empty"},
           Case{"required_disc_fps = []", "game.required_disc_fps must not be empty"},
           Case{"required_disc_sha256 = [\"" + std::string(63, 'a') + "\"]",
                "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
           Case{"required_disc_sha256 = [\"" + std::string(65, 'a') + "\"]",
                "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
           Case{"required_disc_fps = [\"" + good + "\", \"" + std::string(63, 'a') + "g\"]",
                "game.required_disc_fps requires 64 hexadecimal characters per hash"},
           // The sha256 list is checked before the fingerprint list.
           Case{"required_disc_fps = []\nrequired_disc_sha256 = []", "game.required_disc_sha256 must not be empty"},
           Case{"disc_crc = \"xyz\"", "config field 'game.disc_crc' at line 6: expected hex string, got 'xyz' (stoull)"},
       }) {
    EXPECT_EQ(error_of(with_game(c.keys)), c.message) << c.keys;
  }
}

// A hex word with trailing characters, a sign or more than 32 bits is refused
// with its key and line, wherever it stands (also as a list element).
TEST_F(GameTable, MalformedHexWordsNameTheirKeyAndLine) {
  struct Case {
    std::string keys, rest, message;
  };
  const std::string seeds = "[recompiler]\nseeds = \"s\"\n";
  for (const Case& c : {
           Case{"entry_pc = \"0x80010100zz\"", seeds,
                "config field 'game.entry_pc' at line 6: expected hex string, got '0x80010100zz' (trailing characters)"},
           Case{"disc_crc = \"-1\"", seeds,
                "config field 'game.disc_crc' at line 6: expected hex string, got '-1' (sign)"},
           Case{"\nstack_base = \"0x1801FFFF0\"", seeds,
                "config field 'game.stack_base' at line 7: expected hex string, got '0x1801FFFF0' (above 32 bits)"},
           Case{"", seeds + "hot_funcs = [\"0x80010000\",\n  \"+0x80010010\"]\n",
                "config field 'recompiler.hot_funcs' at line 10: expected hex string, got '+0x80010010' (sign)"},
       }) {
    EXPECT_EQ(error_of(with_game(c.keys, c.rest)), c.message) << c.keys << c.rest;
  }
}

TEST_F(GameTable, NetplayRequirements) {
  GameConfig none = load(with_game(""));
  EXPECT_FALSE(none.require_cue || none.content_negotiation || none.has_required_leadout_lba);
  EXPECT_EQ(none.required_tracks, 0);
  const GameConfig cfg = load(with_game(
      "", "[recompiler]\nseeds = \"s\"\n[netplay]\nrequire_cue = true\nrequired_tracks = 3\n"
          "required_leadout_lba = 4294967297\nrequired_disc_fp = \"ABcd\"\nrequired_disc_fps = [\"X\", \"\"]\n"
          "content_negotiation = true\n"));
  EXPECT_TRUE(cfg.require_cue);
  EXPECT_EQ(cfg.required_tracks, 3);
  EXPECT_TRUE(cfg.has_required_leadout_lba);
  EXPECT_EQ(cfg.required_leadout_lba, 1u);  // low 32 bits
  EXPECT_EQ(cfg.required_disc_fp, "abcd");
  EXPECT_EQ(cfg.netplay_required_disc_fps, (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(cfg.content_negotiation);
}

// ------------------------------------------------------------ [recompiler]

using RecompilerTable = ConfigProject;

std::string patch(const std::string& id, const std::string& address, const std::string& extra = "") {
  return "[[recompiler.patch]]\nid = \"" + id + "\"\naddress = \"" + address +
         "\"\nexpected = \"0x27BDFFE8\"\nreplacement = \"0x00000000\"\n" + extra;
}

TEST_F(RecompilerTable, KeysAndOutputStem) {
  GameConfig cfg = load(with_game("", "[recompiler]\nseeds = \"/abs/seeds\"\nbios_thunks = \"t.toml\"\n"
                                      "bios_config = \"b.toml\"\nout_dir = \"out/gen\"\nstrict = false\n"
                                      "discovery = \"reachable\"\n"));
  EXPECT_EQ(cfg.seeds, fs::path("/abs/seeds"));
  EXPECT_EQ(cfg.bios_thunks, root_ / "t.toml");
  EXPECT_EQ(cfg.bios_config, root_ / "b.toml");
  EXPECT_EQ(cfg.out_dir, root_ / "out/gen");
  EXPECT_FALSE(cfg.strict);
  EXPECT_EQ(cfg.discovery, "reachable");
  EXPECT_EQ(load(with_game("", "[recompiler]\nseeds = \"s\"\nout_stem = \"custom\"\n")).out_stem, "custom");
  std::string serial = kMinimalGame;
  serial.replace(serial.find("bin/MAIN.EXE"), 12, "disc/SLUS_905.31");
  EXPECT_EQ(load(serial).out_stem, "SLUS_905.31");
}

TEST_F(RecompilerTable, PatchesAreReadInOrder) {
  const GameConfig cfg = load(std::string(kMinimalGame) + patch("a", "0x80010000", "note = \"skip\"\n") +
                              patch("b", "0x80010004"));
  ASSERT_EQ(cfg.patches.size(), 2u);
  EXPECT_EQ(cfg.patches[0].id, "a");
  EXPECT_EQ(cfg.patches[0].address, 0x80010000u);
  EXPECT_EQ(cfg.patches[0].expected, 0x27BDFFE8u);
  EXPECT_EQ(cfg.patches[0].replacement, 0u);
  EXPECT_EQ(cfg.patches[0].note, "skip");
  EXPECT_EQ(cfg.patches[1].id, "b");
  EXPECT_EQ(cfg.patches[1].note, "");
}

TEST_F(RecompilerTable, PatchRefusals) {
  struct Case {
    std::string patches, message;
  };
  for (const Case& c : {
           Case{patch("a", "0x80010000") + patch("b", "0x00010000"),
                "{file}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
           Case{patch("a", "0xA0010000") + patch("b", "0x80010000"),
                "{file}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
           Case{patch("a", "0x80010000") + patch("a", "0x80010004"), "{file}: duplicate [[recompiler.patch]] id 'a'"},
           Case{patch("a", "0x80010000") + patch("a", "0x80010006"),
                "{file}: recompiler patch 'a' address 0x80010006 is not instruction-aligned"},
           Case{patch("", "0x80010000"), "recompiler.patch.id must not be empty"},
           Case{patch("a", "nothex"),
                "config field 'recompiler.patch.address' at line 14: expected hex string, got 'nothex' (stoull)"},
       }) {
    EXPECT_EQ(error_of(std::string(kMinimalGame) + c.patches), c.message) << c.patches;
  }
  EXPECT_THROW(load(std::string(kMinimalGame) + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\n"
                                                "replacement = \"0\"\n"),
               std::out_of_range);  // "expected" is required
  EXPECT_THROW(load(std::string(kMinimalGame) + "patch = 3\n"), toml::type_error);
}

TEST_F(RecompilerTable, ModInstructionSites) {
  struct Case {
    const char* site;
    bool ok;
  };
  for (const Case& c : {Case{"0x00000000", true}, Case{"0x007FFFFC", true}, Case{"0x807FFFFC", true},
                        Case{"0xA07FFFFC", true}, Case{"0x80800000", false}, Case{"0x00800000", false},
                        Case{"0xC0000000", false}, Case{"0xC0000004", false}, Case{"0xFFFFFFFC", false},
                        Case{"0x80010002", false}}) {
    const std::string text = std::string(kMinimalGame) + "mod_instruction_sites = [\"0x80010000\", \"" + c.site + "\"]\n";
    EXPECT_EQ(error_of(text), c.ok ? "" : "mod instruction site must be aligned main RAM") << c.site;
  }
  const GameConfig cfg = load(std::string(kMinimalGame) +
                              "mod_instruction_sites = [\"0x80010000\", \"0x80010000\"]\n"
                              "mod_function_entry_funcs = [\"0xFFFFFFFF\"]\n[data_shards]\nfuncs = [\"0x80020000\"]\n");
  EXPECT_EQ(cfg.mod_instruction_sites, (std::vector<uint32_t>{0x80010000, 0x80010000}));
  EXPECT_EQ(cfg.mod_function_entry_funcs, (std::vector<uint32_t>{0xFFFFFFFF}));
  EXPECT_EQ(cfg.data_shard_funcs, (std::vector<uint32_t>{0x80020000}));
}

TEST_F(RecompilerTable, LoadChargeBatchDefaultsToHotFunctions) {
  struct Case {
    const char* keys;
    std::vector<uint32_t> funcs;
  };
  for (const Case& c : {Case{"load_charge_batch = true\n", {0x80011000, 0x80012000}},
                        Case{"load_charge_batch = true\nload_charge_batch_funcs = []\n", {0x80011000, 0x80012000}},
                        Case{"load_charge_batch = true\nload_charge_batch_funcs = [\"0x80013000\"]\n", {0x80013000}},
                        Case{"load_charge_batch = false\n", {}},
                        Case{"load_charge_batch_funcs = [\"0x80013000\"]\n", {0x80013000}}}) {
    const GameConfig cfg = load(std::string(kMinimalGame) + "hot_funcs = [\"0x80011000\", \"0x80012000\"]\n" + c.keys);
    EXPECT_EQ(cfg.load_charge_batch_funcs, c.funcs) << c.keys;
    EXPECT_EQ(cfg.hot_funcs.size(), 2u);
  }
}

TEST_F(RecompilerTable, OfferVulkan) {
  EXPECT_TRUE(load(std::string(kMinimalGame) + "[video]\noffer_vulkan = true\n").offer_vulkan);
  EXPECT_FALSE(load(std::string(kMinimalGame) + "[video]\n").offer_vulkan);
}

}  // namespace
