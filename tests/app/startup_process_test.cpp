// The real program: one-shot modes, start refusals with their report, and a
// start that reaches the guest machine, each in a throw-away tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <regex>

#include "app_fixture.h"
#include "support/own_program.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class Program : public TempTree {
 protected:
  RunResult run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
    return run_kelvantor(exe(), args, root(), env);
  }
  nlohmann::json report() {
    const std::string text = slurp(root() / "psx_last_run_report.json");
    return nlohmann::json::parse(text, nullptr, false);
  }
  // The refusal recorded in the last-run report.
  nlohmann::json refusal() { return report().value("start_refused", nlohmann::json()); }
  void own_bios() { write_image("bios/openbios.bin", 524288, 0xA5A5A5A5); }
};

// The eleven built-in enhancement plugins the program registers.
const char *const kBuiltinPlugins[] = {"psx.8mb-ram",     "psx.bezel",           "psx.cd-speed",
                                       "psx.crt-filter",  "psx.enhanced-audio",  "psx.fast-loading",
                                       "psx.hd-textures", "psx.image-filtering", "psx.internal-resolution",
                                       "psx.pgxp",        "psx.rewind"};

std::string builtin_undeclared() {
  std::string lines;
  for (const char *id : kBuiltinPlugins) lines += std::string("  UNDECLARED (can never run): ") + id + "\n";
  return lines;
}

// The bundled packages beside the built program declare every built-in.
std::string bundled_root() { return (std::filesystem::path(KELVANTOR_BINARY_DIR) / "mods/bundled").string(); }

TEST_F(Program, PluginAuditWithoutManifestsFails) {
  const RunResult r = run({"--audit-mod-plugins"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n" + builtin_undeclared() +
                       "mod plugin audit: FAIL\n");
  // One-shot modes end before the crash handlers: no report.
  EXPECT_FALSE(fs::exists(root() / "psx_last_run_report.json"));
}

TEST_F(Program, PluginAuditReadsOnlyTheRootsBeforeTheNextOption) {
  write("pkgA/v1/manifest.toml",
        "format_version = 5\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n"
        "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
        "[[plugin]]\nid = \"hud.timer\"\nfeature = \"f\"\n"
        "[[plugin]]\nid = \"pad-ext\"\nfeature = \"f\"\n");
  write("pkgB/manifest.toml", "this is = = not toml\n");
  RunResult r = run(
      {"--audit-mod-plugins", bundled_root(), (root() / "pkgA").string(), "--headless", (root() / "pkgB").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "mod plugin audit: 12 manifest(s), 13 declared id(s), 11 registered id(s)\n"
            "mod plugin audit: PASS\n");
  r = run({"--audit-mod-plugins", (root() / "pkgA").string(), (root() / "pkgB").string(), "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("mod plugin audit: 1 manifest(s), 2 declared id(s), 11 registered id(s)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  manifest error: " + (root() / "pkgB/manifest.toml").string() + ": "), std::string::npos);
  EXPECT_NE(r.out.find("  manifest error: missing: not a directory\n"), std::string::npos);
  EXPECT_NE(r.out.find("mod plugin audit: FAIL\n"), std::string::npos);
}

// The audit reads manifests with the store's own reader: a package that
// breaks a format gate is reported with its path and the reader's message.
TEST_F(Program, PluginAuditReportsTheStoreReadersRefusal) {
  const std::string head =
      "id = \"kv.good\"\nversion = \"1.0.0\"\nname = \"Good\"\n[[target]]\ngame_id = \"*\"\n"
      "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  write("mods/installed/kv.good/1.0.0/manifest.toml",
        "format_version = 5\n" + head + "[[plugin]]\nfeature = \"main\"\nid = \"kv.hud-timer\"\n");
  // A host-only plugin needs format version 11.
  write("mods/installed/kv.bad/1.0.0/manifest.toml",
        "format_version = 10\n" + head + "[[plugin]]\nfeature = \"main\"\nid = \"kv.cam\"\nnetplay = \"host_only\"\n");
  const std::string mods = (root() / "mods").string();
  RunResult r = run({"--audit-mod-plugins", mods});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "mod plugin audit: 1 manifest(s), 1 declared id(s), 11 registered id(s)\n"
            "  manifest error: " +
                (root() / "mods/installed/kv.bad/1.0.0/manifest.toml").string() +
                ": plugin netplay = \"host_only\" requires format_version 11\n" + builtin_undeclared() +
                "mod plugin audit: FAIL\n");
  fs::remove_all(root() / "mods/installed/kv.bad");
  r = run({"--audit-mod-plugins", mods, bundled_root()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "mod plugin audit: 12 manifest(s), 12 declared id(s), 11 registered id(s)\n");
  EXPECT_NE(r.out.find("mod plugin audit: PASS\n"), std::string::npos);
}

TEST_F(Program, LauncherDiscCheck) {
  write("game.toml", game_toml("id = \"SLUS-12345\"\n"));
  RunResult r = run({"--launcher-disc-check", "--disc", slus_disc().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("launcher-disc-check")),
            "launcher-disc-check expected=SLUS-12345 serial=SLUS-12345 verdict=1 iso=1 handoff=0 crc_required=0 "
            "config=" +
                (root() / "game.toml").string() + "\n");
  r = run({"--launcher-disc-check", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("launcher-disc-check expected=SLUS-12345 serial=SLES-54321 verdict=3 iso=1 handoff=0"),
            std::string::npos);
  // A title that names its image CRC reports the CRC as required.
  write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc_crc = \"0x1234ABCD\"\n"));
  r = run({"--launcher-disc-check", "--disc", slus_disc().string()});
  EXPECT_NE(r.out.find(" crc_required=1 config="), std::string::npos) << r.out;
  // No configuration, no disc at all.
  fs::remove(root() / "game.toml");
  r = run({"--launcher-disc-check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("launcher-disc-check expected= serial= verdict=0 iso=0 handoff=0 crc_required=0 config=\n"),
            std::string::npos);
}

TEST_F(Program, NoDiscWithAConfigurationIsRefused) {
  own_bios();
  write("game.toml", game_toml("id = \"SLUS-12345\"\n"));
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: no disc image selected; exiting.\nkelvantor: start refused (no_disc)\n"),
            std::string::npos)
      << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "no_disc");
  EXPECT_EQ(j.value("title", ""), "No disc selected");
  EXPECT_EQ(j.value("message", ""), "No disc image was selected, so the game cannot start.");
  EXPECT_EQ(report().value("exit_origin", ""), "start_refused");
}

TEST_F(Program, AMissingDiscPathIsRefusedWithItsFileNameOnly) {
  own_bios();
  const RunResult r = run({"--headless", "--disc", (root() / "my games/lost disc.cue").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: start refused (no_disc)\n"), std::string::npos) << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "no_disc");
  EXPECT_EQ(j.value("title", ""), "Disc Image Not Found");
  EXPECT_EQ(j.value("message", ""),
            "The cue sheet \"lost disc.cue\" could not be read.\n\nSelected path:\nlost disc.cue");
}

TEST_F(Program, AnotherGamesDiscIsRefused) {
  own_bios();
  write("game.toml", game_toml("id = \"SLUS-12345\"\n"));
  const RunResult r = run({"--headless", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Disc verification failed: This disc is SLES-54321. This build needs SLUS-12345.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("kelvantor: start refused (wrong_disc)\n"), std::string::npos);
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "wrong_disc");
  EXPECT_EQ(j.value("title", ""), "Disc verification failed");
  EXPECT_EQ(j.value("message", ""), "This disc is SLES-54321. This build needs SLUS-12345.");
}

TEST_F(Program, NoBiosIsRefused) {
  write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n"));
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: no BIOS selected; exiting.\nkelvantor: start refused (no_bios)\n"),
            std::string::npos)
      << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "no_bios");
  EXPECT_EQ(j.value("title", ""), "Bundled BIOS Missing");
  EXPECT_NE(j.value("message", "").find("Expected next to the executable:\nbios/openbios.bin"), std::string::npos);
  // A --bios that does not exist is refused too when there is no bundled image.
  const RunResult r2 = run({"--headless", "--bios", (root() / "nowhere/SCPH1001.BIN").string()});
  EXPECT_EQ(r2.status, 1);
  EXPECT_NE(r2.err.find("kelvantor: start refused (no_bios)\n"), std::string::npos);
}

TEST_F(Program, ReachesTheGuestWithTheBundledBiosAndTheConfiguredDisc) {
  own_bios();
  write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n"));
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS " + (root() / "bios/openbios.bin").string() + ", disc " +
                       slus_disc().string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(report()["start_refused"].is_null());
  EXPECT_EQ(r.err.find("start refused"), std::string::npos);
}

TEST_F(Program, ATitleWithTheOverlayWorkerStillBoots) {
  own_bios();
  write("game.toml", game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n",
                               "[runtime]\noverlay_cache = true\n"));
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS"), std::string::npos);
}

TEST_F(Program, ASecondProgramOnTheSameCardFolderIsRefused) {
  own_bios();
  write("game.toml", game_toml("id = \"SLUS-12345\"\ndiscs = [\"" + slus_disc().string() + "\", \"" +
                               sles_disc().string() + "\"]\nprogram_discs = [1]\n"));
  fs::create_directories(root() / "cards");
  // This test stands in for the first program holding the lock.
  const int fd = ::open((root() / "cards/.program-set.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = run({"--headless", "--memcard-dir", "cards"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: start refused (already_running)\n"), std::string::npos) << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "already_running");
  EXPECT_EQ(j.value("title", ""), "Already running");
  EXPECT_EQ(j.value("message", "").rfind("Another program of this game is running from this folder.", 0), 0u);
  // Another folder is free.
  const RunResult r2 = run({"--headless", "--memcard-dir", "cards2"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(fs::exists(root() / "cards2/.program-set.lock"));
  ::close(fd);
  // Once the first program ends, the folder is free again.
  EXPECT_EQ(run({"--headless", "--memcard-dir", "cards"}).status, 0);
}

TEST_F(Program, AMultiDiscTitleRegistersItsRosterWithTheMountedDisc) {
  own_bios();
  write("game.toml", game_toml("discs = [\"" + slus_disc().string() + "\", \"" + sles_disc().string() + "\"]\n"));
  const struct {
    std::vector<std::string> args;
    const char *line;
  } rows[] = {
      {{"--headless"}, "kelvantor: runtime disc roster registered=2 selected=1\n"},
      {{"--headless", "--disc", sles_disc().string()}, "kelvantor: runtime disc roster registered=2 selected=2\n"},
      {{"--headless", "--disc", slus_disc().string()}, "kelvantor: runtime disc roster registered=2 selected=1\n"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args.back());
    const RunResult r = run(row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
  }
  // A single-disc title has a roster of one.
  write("game.toml", game_toml("disc = \"" + slus_disc().string() + "\"\n"));
  const RunResult single = run({"--headless"});
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_NE(single.out.find("kelvantor: runtime disc roster registered=1 selected=1\n"), std::string::npos)
      << single.out;
}

TEST_F(Program, AnUnreadableConfigurationIsRefused) {
  write("game.toml", "[game]\nname = 5\n");
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: failed to load --game " + (root() / "game.toml").string() + ": "), std::string::npos)
      << r.err;
  EXPECT_EQ(refusal().value("kind", ""), "config_unreadable");
  EXPECT_EQ(refusal().value("title", ""), "Configuration could not be read");
  // A --game file that does not exist is refused the same way, never a crash.
  const RunResult missing = run({"--headless", "--game", (root() / "nothing here/game.toml").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("kelvantor: start refused (config_unreadable)\n"), std::string::npos) << missing.err;
  EXPECT_NE(refusal().value("message", "").find("\n\ngame.toml\n\n"), std::string::npos)
      << refusal().value("message", "");
}

TEST_F(Program, AVideoValueOutOfRangeIsRefusedWithItsMessage) {
  write("game.toml", game_toml("", "[video]\nsupersampling = 40\n"));
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[video] supersampling out of range (1..32): 40"), std::string::npos) << r.err;
  EXPECT_EQ(refusal().value("kind", ""), "config_unreadable");
  EXPECT_NE(refusal().value("message", "").find("[video] supersampling out of range (1..32): 40"), std::string::npos)
      << refusal().value("message", "");
}

TEST_F(Program, ARefusedSiteTableRefusesTheStart) {
  const struct {
    const char *tables;
    const char *message;
  } rows[] = {
      {"[netplay]\nlocal_viewport = \"Horizontal\"\n",
       "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {"[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24850064\"\ngroup = 0\n"
       "values = [65536]\n",
       ": mod_immediate site 0x80010000: value 65536 does not fit 16 bits"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.tables);
    write("game.toml", game_toml("", row.tables));
    const RunResult r = run({"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(refusal().value("kind", ""), "config_unreadable");
  }
}

TEST_F(Program, AMemoryCardFolderThatCannotBeCreatedIsRefused) {
  own_bios();
  write("blocker", "a file where a folder should be");
  const RunResult r = run({"--headless", "--memcard-dir", "blocker/cards"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelvantor: cannot create --memcard-dir " + (root() / "blocker/cards").string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(refusal().value("kind", ""), "memcard_dir");
  EXPECT_EQ(refusal().value("message", "").find(root().string()), std::string::npos);
}

TEST_F(Program, StartsFromAnyFolderAndWarnsAboutStrayArguments) {
  own_bios();
  const fs::path elsewhere = root() / "cwd";
  fs::create_directories(elsewhere);
  const RunResult r =
      run_kelvantor(exe(), {"--headless", "--bios", "bios/openbios.bin", "stray"}, elsewhere, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kelvantor: ignoring unexpected positional argument after BIOS selection: stray\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS " + (root() / "bios/openbios.bin").string() + ", disc (none)"),
            std::string::npos)
      << r.out;
}

// --help and --version answer and end before anything starts; an option the
// program does not know is refused with status 2, naming it (and the option
// it most likely meant), and nothing starts either.
TEST_F(Program, HelpVersionAndUnknownOptions) {
  own_bios();
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out_regex;  // the whole of standard output
    std::string err;        // the whole of standard error
  };
  const std::string help = R"(Usage: \S*kelvantor \[options\] \[BIOS\]\n[^\n]*\n(  --[a-z-]+( [A-Z.]+)? +[^\n]+\n)+)";
  const std::string refused = "; " + exe() + " --help lists the options\n";
  const std::vector<Row> rows = {
      {{"--help"}, 0, help, ""},
      {{"--version"}, 0, R"(Kelvantor [0-9]+\.[0-9]+\.[0-9]+\n)", ""},
      // The first of them decides; an option's value may begin with a dash.
      {{"--headless", "--window-title", "-odd-", "--version", "--bogus"}, 0, R"(Kelvantor [0-9.]+\n)", ""},
      {{"--headles"}, 2, "", "kelvantor: unknown option '--headles' (did you mean --headless?)" + refused},
      {{"--bios=bios/openbios.bin"}, 2, "",
       "kelvantor: unknown option '--bios=bios/openbios.bin' (did you mean --bios?)" + refused},
      {{"--headless", "--frobnicate", "--help"}, 2, "", "kelvantor: unknown option '--frobnicate'" + refused},
      {{"-h"}, 2, "", "kelvantor: unknown option '-h'" + refused},
  };
  for (const Row &row : rows) {
    std::string label;
    for (const std::string &a : row.args) label += a + " ";
    SCOPED_TRACE(label);
    const RunResult r = run(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(row.out_regex))) << r.out;
    EXPECT_EQ(r.err, row.err);
    // Nothing started: no crash handlers, so no report.
    EXPECT_FALSE(fs::exists(root() / "psx_last_run_report.json"));
  }
  // One line per option, each option the command line takes among them.
  const RunResult r = run({"--help"});
  for (const char *line : {"  --bios PATH ", "  --disc PATH ", "  --renderer NAME ", "  --no-launcher ",
                           "  --headless ", "  --memcard-dir PATH ", "  --help ", "  --version "})
    EXPECT_NE(r.out.find(std::string("\n") + line), std::string::npos) << line;
}

TEST_F(Program, EntryLinesAndBootTiming) {
  const RunResult r = run({"--headless"}, {{"PSX_LAUNCHER_BOOT_TIMING", "1"}});
  EXPECT_EQ(r.err.rfind("kelvantor: main() entered\nkelvantor: execution=ENHANCED identity=", 0), 0u);
  const size_t id = r.err.find("identity=") + 9;
  EXPECT_EQ(r.err.find_first_not_of("0123456789abcdef", id), id + 64);
  EXPECT_NE(r.err.find("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n"), std::string::npos);
  EXPECT_NE(r.err.find("host:game_config_done\n"), std::string::npos);
  const RunResult quiet = run({"--headless"}, {{"PSX_LAUNCHER_BOOT_TIMING", "0"}, {"RIR_BOOT_TIMING", "1"}});
  EXPECT_EQ(quiet.err.find("[boot-timing]"), std::string::npos);
}

// A visible, interactive start: SDL cannot start a video driver here, so the
// launcher is skipped and the start goes on (and no box can block) until the
// game window is needed, which is refused.
TEST_F(Program, AFailedSdlStartSkipsTheLauncher) {
  own_bios();
  const RunResult r = run({});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS"), std::string::npos);
  EXPECT_EQ(refusal().value("kind", ""), "video_init");
}

// --- Disc checks of the real program ---

TEST_F(Program, ADiscOfAnotherLayoutIsRefusedByTheContentGate) {
  own_bios();
  write("game.toml", game_toml("required_disc_fps = [\"" + std::string(64, '0') + "\"]\n"));
  const RunResult r = run({"--headless", "--disc", slus_disc().string()});
  EXPECT_EQ(r.status, 1);
  const std::string text =
      "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.";
  EXPECT_NE(r.err.find("kelvantor: " + text + "\n"), std::string::npos) << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("title", ""), "Disc verification failed");
  EXPECT_EQ(j.value("message", ""), text);
}

TEST_F(Program, ADiscOutsideTheRosterIsJudgedByTheSerialList) {
  own_bios();
  write("game.toml", game_toml("discs = [\"" + (root() / "d1.cue").string() + "\", \"" + (root() / "d2.cue").string() +
                               "\"]\ndisc_serials = [\"SLUS-11111\", \"slus_222.22\"]\n"));
  const RunResult r = run({"--headless", "--disc", sles_disc().string()});
  EXPECT_EQ(r.status, 1);
  const std::string sentence = "This disc is SLES-54321. This build needs SLUS-11111, SLUS-22222.";
  EXPECT_NE(r.err.find("Disc verification failed: " + sentence + "\n"), std::string::npos) << r.err;
  const nlohmann::json j = refusal();
  EXPECT_EQ(j.value("kind", ""), "wrong_disc");
  EXPECT_EQ(j.value("title", ""), "Disc verification failed");
  EXPECT_EQ(j.value("message", ""), sentence);
}

// GetID answers the disc's region, else the title's region label, else SCEA.
class GetIdRegion : public TempTree {
 protected:
  RunResult boot(const std::string &disc, bool with_title, const std::string &region) {
    const fs::path build = KELVANTOR_BINARY_DIR;
    std::vector<std::string> args = {"--headless",
                                     "--bios",
                                     (root() / "bios/openbios.bin").string(),
                                     "--disc",
                                     (build / "discs" / disc / (disc + ".cue")).string(),
                                     "--memcard-dir",
                                     (root() / "cards").string()};
    if (with_title) {
      write("game.toml", game_toml(region.empty() ? "" : "region = \"" + region + "\"\n"));
      args.push_back("--game");
      args.push_back((root() / "game.toml").string());
    } else {
      // The program sits in root(): a title left there by an earlier boot
      // would be found beside it.
      fs::remove(root() / "game.toml");
    }
    kelvantor::test::own_program_in(root());
    return run_kelvantor(exe(), args, root(), {{"PSX_EXIT_AFTER_MS", "6000"}});
  }
};

TEST_F(GetIdRegion, DiscThenTitleThenAmerica) {
  RunResult r = boot("getid_sles", false, "");
  ASSERT_NE(r.err.find("tty: getid int2 SCEE\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: disc region PAL (serial SLES-12345)\n"), std::string::npos) << r.out;
  r = boot("getid_plain", true, "PAL");
  EXPECT_NE(r.err.find("tty: getid int2 SCEE\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("kelvantor: disc region"), std::string::npos) << r.out;
  r = boot("getid_plain", false, "");
  EXPECT_NE(r.err.find("tty: getid int2 SCEA\n"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace kelvantor::apptest
