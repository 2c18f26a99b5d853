// The real program, headless, with fixture game.toml and settings.toml files:
// the per-title lines of start-up, the player settings laid over them, and the
// persistent game options saved at exit and read at the next start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "state/disc_digest.h"
#include "state/stateio_digest.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

// Every start-up switch these tests read, removed unless a test sets it.
std::map<std::string, std::string> start_config_env(std::map<std::string, std::string> env = {}) {
  for (const char *name : {"PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT", "PSX_GUEST_CYCLE_SCALE", "PSX_OVERLAY_REGION_FLOOR",
                           "PSX_TAS_RESUME_DISC_RELOCATION", "PSX_TAS_RESUME_STATE", "PSX_GTE_FOV_SCALE",
                           "PSX_TAS_RESUME_COMPATIBLE_BUILD", "PSX_INPUT_ROUTE_FILE"})
    env.emplace(name, "\x01");
  return env;
}

class StartConfig : public TempTree {
 protected:
  RunResult run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
    return run_kelvantor(exe(), args, root(), start_config_env(env));
  }
  void own_bios() { write_image("bios/openbios.bin", 524288, 0xA5A5A5A5); }
  // A title that starts: the SLUS test disc and the bundled BIOS.
  void startable(const std::string &tables = "", const std::string &game_lines = "") {
    own_bios();
    write("game.toml",
          game_toml("id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n" + game_lines, tables));
  }
};

TEST_F(StartConfig, IdleSkipFromTheFileAndTheEnvironment) {
  struct Row {
    bool file;
    const char *env;
    const char *line;
  };
  const Row rows[] = {
      {true, nullptr, "kelvantor: idle_skip enabled\n"},
      {false, nullptr, "kelvantor: idle_skip disabled\n"},
      {true, "yes", "kelvantor: idle_skip disabled (environment override)\n"},
      {false, "1", "kelvantor: idle_skip enabled (environment override)\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.file ? "file on, " : "file off, ") + (r.env ? r.env : "unset"));
    startable(std::string("[runtime]\nidle_skip = ") + (r.file ? "true" : "false") + "\n");
    std::map<std::string, std::string> env;
    if (r.env) env["PSX_IDLE_SKIP"] = r.env;
    const RunResult res = run({"--headless"}, env);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.out.find(r.line), std::string::npos) << res.out;
  }
}

TEST_F(StartConfig, GuestCycleScaleLine) {
  startable("[timing]\nguest_cycle_scale = 3\n");
  const std::string tail = " (instructions charge 1/";
  RunResult r = run({"--headless"});
  EXPECT_NE(r.err.find("[timing] guest_cycle_scale 3" + tail +
                       "3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
                       "unchanged)\n"),
            std::string::npos)
      << r.err;
  r = run({"--headless"}, {{"PSX_GUEST_CYCLE_SCALE", "0"}});
  EXPECT_NE(r.err.find("[timing] guest_cycle_scale 3" + tail + "3 "), std::string::npos) << r.err;
  r = run({"--headless"}, {{"PSX_GUEST_CYCLE_SCALE", "5"}});
  EXPECT_NE(r.err.find("[timing] guest_cycle_scale 5" + tail + "5 "), std::string::npos) << r.err;
  startable("[timing]\nguest_cycle_scale = 1\n");
  r = run({"--headless"});
  EXPECT_EQ(r.err.find("[timing] guest_cycle_scale"), std::string::npos) << r.err;
}

TEST_F(StartConfig, OverlayRegionFloor) {
  own_bios();
  // A program whose text ends at 0x10000 keeps the floor.
  write("game.toml",
        "[game]\nname = \"Test Title\"\nexe = \"MAIN.EXE\"\nload_address = \"0x8000F000\"\n"
        "entry_pc = \"0x8000F000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
        "id = \"SLUS-12345\"\ndisc = \"" +
            slus_disc().string() + "\"\n[recompiler]\nseeds = \"s.txt\"\n");
  const struct {
    const char *env;
    const char *line;
  } rows[] = {
      {nullptr, "kelvantor: overlay_region_floor = 0x98000 (game text end), text_image_lo = 0x10000\n"},
      {"0x8000", "kelvantor: overlay_region_floor = 0x98000 (game text end), text_image_lo = 0x10000\n"},
      {"0x120000", "kelvantor: overlay_region_floor = 0x120000 (game text end), text_image_lo = 0x10000\n"},
  };
  for (const auto &row : rows) {
    std::map<std::string, std::string> env;
    if (row.env) env["PSX_OVERLAY_REGION_FLOOR"] = row.env;
    const RunResult r = run({"--headless"}, env);
    EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out << r.err;
  }
  // The default title's text (0x80010000 + 0x1000) moves the floor to its end.
  startable();
  const RunResult r = run({"--headless"});
  EXPECT_NE(r.out.find("kelvantor: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000\n"),
            std::string::npos)
      << r.out;
}

TEST_F(StartConfig, ARelocationWithoutADiscIsRejected) {
  startable();
  write("relocation.txt", "PSX-ROSTER-RELOCATION-1\n");
  const RunResult r = run({"--headless"}, {{"PSX_TAS_RESUME_DISC_RELOCATION", (root() / "relocation.txt").string()},
                                           {"PSX_TAS_RESUME_STATE", "state.bin"},
                                           {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("tas-stateio: disc resource relocation rejected\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("kelvantor: launch ready"), std::string::npos);
}

// A resumed recording on relocated discs: the relocation file names the
// moved image with the digest the input-route service computes for it. A
// wrong digest, a roster path that is not the title's, or a relative
// relocated path rejects the whole file (status 2).
TEST_F(StartConfig, RelocatedDiscsResume) {
  startable();
  fs::create_directories(root() / "moved");
  for (const auto &e : fs::directory_iterator(slus_disc().parent_path()))
    fs::copy_file(e.path(), root() / "moved" / e.path().filename(), fs::copy_options::overwrite_existing);
  const fs::path moved = root() / "moved" / slus_disc().filename();
  write("route.txt", "a recorded route\n");
  char config_digest[65], route_digest[65], image_digest[65];
  ASSERT_TRUE(source_stateio_file_sha256((root() / "game.toml").c_str(), config_digest));
  ASSERT_TRUE(source_stateio_file_sha256((root() / "route.txt").c_str(), route_digest));
  uint32_t kind = 0;
  uint8_t digest[32];
  ASSERT_EQ(disc_digest_path(moved.c_str(), &kind, digest, 0), nullptr);
  ASSERT_EQ(kind, 1u) << "a cue sheet is a full-image digest";
  digest_hex(digest, 32, image_digest);
  struct Row {
    const char *what;
    std::string digest, before, after;
    bool accepted;
  };
  const Row rows[] = {
      {"the moved image", image_digest, slus_disc().string(), moved.string(), true},
      {"another image's digest", std::string(64, '0'), slus_disc().string(), moved.string(), false},
      {"a roster path that is not the title's", image_digest, "/elsewhere/x.cue", moved.string(), false},
      {"a relative relocated path", image_digest, slus_disc().string(), "moved/" + slus_disc().filename().string(),
       false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    write("relocation.txt", std::string("PSX-ROSTER-RELOCATION-1\n") + config_digest + "\n" + route_digest +
                                "\n1\n1\t" + r.digest + "\t" + r.before + "\t" + r.after + "\n");
    const RunResult res = run({"--headless", "--disc", moved.string()},
                              {{"PSX_TAS_RESUME_DISC_RELOCATION", (root() / "relocation.txt").string()},
                               {"PSX_TAS_RESUME_STATE", "state.bin"},
                               {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"},
                               {"PSX_INPUT_ROUTE_FILE", (root() / "route.txt").string()},
                               {"PSX_EXIT_AFTER_MS", "300"}});
    const bool rejected = res.err.find("tas-stateio: disc resource relocation rejected\n") != std::string::npos;
    EXPECT_EQ(rejected, !r.accepted) << res.err;
    if (r.accepted) {
      EXPECT_NE(res.out.find("kelvantor: launch ready: BIOS"), std::string::npos) << res.out << res.err;
    } else {
      EXPECT_EQ(res.status, 2);
    }
  }
}

// A match from the command line is refused before any guest runs: it passes
// the mods step, and its gates end at the session start, which cannot open
// a port another socket holds.
TEST_F(StartConfig, ANetplayStartIsRefused) {
  startable();
  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(held, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string bind_text = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const RunResult res = run({"--headless", "--netplay", "--net-bind", bind_text}, {{"PSX_EXIT_AFTER_MS", "300"}});
  close(held);
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_NE(res.err.find("kelvantor: start refused (netplay_start)"), std::string::npos) << res.err;
  EXPECT_NE(res.err.find("holds that port"), std::string::npos) << res.err;
  EXPECT_EQ(res.out.find("kelvantor runtime: executing from PC"), std::string::npos) << "no guest runs";
}

TEST_F(StartConfig, ABrokenSettingsFileIsSetAsideAndTheStartGoesOn) {
  startable();
  write("settings.toml", "[video\nrenderer = \"vulkan\"\n");
  write("settings.toml.bad", "an older broken file\n");
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(root() / "settings.toml"));
  EXPECT_EQ(slurp(root() / "settings.toml.bad"), "[video\nrenderer = \"vulkan\"\n");
  const size_t at = r.err.find("Settings file ignored: settings.toml has a TOML syntax error");
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Settings file ignored", at + 1), std::string::npos);
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS"), std::string::npos);
}

TEST_F(StartConfig, TheCommandLineBiosBeatsTheSettingsFile) {
  startable();
  write("settings.toml", "[bios]\npath = \"" + (root() / "missing/none.bin").string() + "\"\n");
  const std::string own = (root() / "bios/openbios.bin").string();
  RunResult r = run({"--headless", "--bios", own});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: launch ready: BIOS " + own + ","), std::string::npos) << r.out;
  // Without --bios the settings file's BIOS is the player's choice, and a
  // choice that names no file is refused rather than replaced.
  r = run({"--headless"});
  EXPECT_EQ(r.out.find("kelvantor: launch ready: BIOS " + own + ","), std::string::npos) << r.out;
}

// The settings file's renderer is the session's (a headless run draws in
// software and says it replaced it); --renderer wins over the file.
TEST_F(StartConfig, TheSettingsFileRendererIsTheSessionsAndTheCommandLineWins) {
  startable();
  const std::string own = (root() / "bios/openbios.bin").string();
  struct Row {
    const char *stored;               // settings.toml's renderer, "" for none
    std::vector<std::string> extra;   // after --headless --bios
    const char *line;
  };
  const Row rows[] = {
      {"opengl", {}, "kelvantor: renderer backend requested: software (headless)\n"},
      {"software", {}, "kelvantor: renderer backend requested: software\n"},
      {"software", {"--renderer", "opengl"}, "kelvantor: renderer backend requested: software (headless)\n"},
      {"opengl", {"--renderer", "software"}, "kelvantor: renderer backend requested: software\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.stored) + (row.extra.empty() ? "" : " " + row.extra[1]));
    write("settings.toml", std::string("[video]\nrenderer = \"") + row.stored + "\"\n");
    std::vector<std::string> args = {"--headless", "--bios", own};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
  }
}

TEST_F(StartConfig, TheStoredDiscIndexIsClampedToTheDiscList) {
  own_bios();
  // A third disc: a copy of the SLES disc under another name.
  fs::create_directories(root() / "d3");
  for (const auto &e : fs::directory_iterator(sles_disc().parent_path())) {
    const std::string name = e.path().filename().string();
    fs::copy_file(e.path(), root() / "d3" / (e.path().extension() == ".cue" ? "third.cue" : name));
  }
  const std::string third = (root() / "d3/third.cue").string();
  write("game.toml",
        game_toml("discs = [\"" + slus_disc().string() + "\", \"" + sles_disc().string() + "\", \"" + third + "\"]\n"));
  const struct {
    int stored;
    const char *line;
  } rows[] = {{0, "kelvantor: runtime disc roster registered=3 selected=1\n"},
              {7, "kelvantor: runtime disc roster registered=3 selected=3\n"},
              {2, "kelvantor: runtime disc roster registered=3 selected=2\n"}};
  for (const auto &row : rows) {
    write("settings.toml", "[disc]\nselected = " + std::to_string(row.stored) + "\n");
    const RunResult r = run({"--headless"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.line), std::string::npos) << row.stored << "\n" << r.out;
  }
}

// The project's open BIOS and demo disc: the OpenBIOS writes its exception
// vector, which stands for an option byte the game sets.
TEST_F(StartConfig, GameOptionsSavedAtExitAndArmedAgain) {
  write("game.toml", game_toml("id = \"SLUS-90001\"\n"));
  // The bundled open BIOS beside the program.
  fs::create_directories(root() / "bios");
  fs::copy_file(kBuild / "bios/openbios.bin", root() / "bios/openbios.bin");
  write("game_options.toml",
        "[[option]]\nname = \"vector\"\naddr = \"0x80000080\"\nsize = 2\n"
        "[[option]]\nname = \"io\"\naddr = \"0x1F801070\"\nsize = 1\n");
  const std::vector<std::string> args = {"--headless",
                                         "--bios",
                                         (root() / "bios/openbios.bin").string(),
                                         "--disc",
                                         (kBuild / "demo/demo.cue").string(),
                                         "--memcard-dir",
                                         (root() / "cards").string()};
  const fs::path options = root() / "cards/SLUS-90001.options";
  RunResult r = run(args, {{"PSX_EXIT_AFTER_MS", "1500"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The I/O register is not an option.
  EXPECT_NE(r.out.find("kelvantor: game options persistence armed (1 field(s)) -> " + options.string() + "\n"),
            std::string::npos)
      << r.out;
  const std::string saved = slurp(options);
  EXPECT_EQ(saved.rfind("# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
                        "vector=",
                        0),
            0u)
      << saved;
  EXPECT_EQ(saved.find("vector=0\n"), std::string::npos);
  // An unreadable game_options.toml is reported and the start goes on.
  write("game_options.toml", "[[option]]\nname = \"x\"\naddr = \"0x80000080\"\nsize = 3\n");
  r = run(args, {{"PSX_EXIT_AFTER_MS", "300"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: game_options.toml ignored: "), std::string::npos) << r.out;
  EXPECT_EQ(slurp(options), saved);
}

}  // namespace

// The card paths and enables of settings.toml reach the session: the block the
// guest writes lands in the configured file of port 1, not in the default name
// in the card folder, and a disabled port leaves no file at all.
TEST_F(StartConfig, TheConfiguredCardPathIsTheFileWrittenAtExit) {
  struct Case {
    const char *name;
    const char *memcard_lines;
    bool written;
  };
  const Case cases[] = {
      {"own path", "card1 = \"saves/mine.mcd\"\n", true},
      {"port 1 off", "card1 = \"saves/mine.mcd\"\nenable1 = false\n", false},
  };
  fs::create_directories(root() / "bios");
  fs::copy_file(kBuild / "bios/openbios.bin", root() / "bios/openbios.bin", fs::copy_options::overwrite_existing);
  const std::vector<std::string> args = {"--headless", "--bios", (root() / "bios/openbios.bin").string(), "--disc",
                                         (kBuild / "discs/session_card/session_card.cue").string()};
  for (const Case &c : cases) {
    fs::remove_all(root() / "saves");
    fs::create_directories(root() / "saves");
    fs::remove(root() / "card1.mcd");
    write("settings.toml", std::string("[memcard]\n") + c.memcard_lines);
    // A loaded machine reaches the card write late: the written case waits longer.
    const RunResult r = run(args, {{"PSX_EXIT_AFTER_MS", c.written ? "12000" : "4000"}});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(root() / "card1.mcd")) << c.name;
    if (!c.written) {
      EXPECT_FALSE(fs::exists(root() / "saves/mine.mcd")) << c.name;
      EXPECT_EQ(r.err.find("tty: card write flag=8 id=5a5d ack=5c5d end=47\n"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_NE(r.err.find("tty: card write flag=8 id=5a5d ack=5c5d end=47\n"), std::string::npos) << r.err;
    const std::string card = slurp(root() / "saves/mine.mcd");
    ASSERT_EQ(card.size(), 131072u) << c.name;
    for (unsigned i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
  }
}

namespace {

// The title's [widescreen] tables and [video] aspect reach the session's
// widescreen line; a table that breaks a rule refuses the start.
TEST_F(StartConfig, TheTitlesWidescreenLineAndARefusedTable) {
  struct Row {
    std::string tables;
    std::string line;  // "" = no widescreen line
  };
  const std::string anchor = "[widescreen]\nsprite_anchor_addr = \"0x800F0000\"\nhud_sprt_squash = true\n";
  const Row rows[] = {
      {"[video]\naspect_ratio = \"16:9\"\n" + anchor,
       "kelvantor: widescreen 16:9 (native-wide, present 1:1 + sprite tags + HUD squash; engages at game entry)\n"},
      {"[video]\naspect_ratio = \"16:9\"\n[widescreen]\nnative_wide = false\n",
       "kelvantor: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n"},
      {"[video]\naspect_ratio = \"4:3\"\n" + anchor, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.tables);
    startable(r.tables);
    const RunResult res = run({"--headless"}, {{"PSX_EXIT_AFTER_MS", "200"}});
    EXPECT_EQ(res.status, 0) << res.err;
    if (r.line.empty()) EXPECT_EQ(res.out.find("kelvantor: widescreen "), std::string::npos) << res.out;
    else EXPECT_NE(res.out.find(r.line), std::string::npos) << res.out;
  }
  startable("[widescreen]\nauto_ui_anchor = \"Edges\"\n");
  const RunResult bad = run({"--headless"}, {{"PSX_EXIT_AFTER_MS", "200"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""), std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("kelvantor: start refused (config_unreadable)\n"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out.find("kelvantor: widescreen "), std::string::npos);
}

}  // namespace
}  // namespace kelvantor::apptest
