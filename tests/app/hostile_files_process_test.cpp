// The real program given a FIFO, a folder or a device where it expects a
// file: as the BIOS, the game.toml, the program EXE and a memory card. Each
// start ends with a clear refusal (or, for a card, "slot left empty") instead
// of blocking in open().
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_fixture.h"

namespace kelvantor::apptest {
namespace {

namespace fs = std::filesystem;

class HostileFiles : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    fs::create_directories(root() / "folder");
  }
  RunResult run(const std::vector<std::string> &args) { return run_kelvantor(exe(), args, root()); }

  struct Kind {
    const char *name;
    fs::path path;
    const char *reason;
  };
  std::vector<Kind> kinds() const {
    return {{"FIFO", root() / "fifo", "not a regular file"},
            {"folder", root() / "folder", "is a folder, not a file"},
            {"device", "/dev/zero", "not a regular file"}};
  }
  std::string disc_line() const { return "id = \"SLUS-12345\"\ndisc = \"" + slus_disc().string() + "\"\n"; }
};

TEST_F(HostileFiles, AsTheBiosTheStartIsRefusedWithPathAndReason) {
  write("game.toml", game_toml(disc_line()));
  for (const Kind &k : kinds()) {
    SCOPED_TRACE(k.name);
    const RunResult r = run({"--headless", "--bios", k.path.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kelvantor: --bios " + k.path.string() + " refused: " + k.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kelvantor: start refused (no_bios)\n"), std::string::npos) << r.err;
  }
  // A named BIOS that does not exist is refused too, not replaced by the
  // bundled one.
  const fs::path missing = root() / "nowhere" / "SCPH1001.BIN";
  const RunResult r = run({"--headless", "--bios", missing.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("kelvantor: --bios " + missing.string() + " refused: No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST_F(HostileFiles, AsTheGameTomlTheStartIsRefusedAsUnreadable) {
  for (const Kind &k : kinds()) {
    SCOPED_TRACE(k.name);
    const RunResult r = run({"--headless", "--game", k.path.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot read " + k.path.string() + ": " + k.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kelvantor: start refused (config_unreadable)\n"), std::string::npos) << r.err;
  }
}

TEST_F(HostileFiles, AsTheProgramExeNothingBlocks) {
  for (const Kind &k : kinds()) {
    SCOPED_TRACE(k.name);
    // Header values taken from the EXE: it cannot be read, so the
    // configuration is refused.
    write("game.toml", "[game]\nname = \"Test Title\"\nexe = \"" + k.path.string() + "\"\n" + disc_line() +
                           "[recompiler]\nseeds = \"seeds.txt\"\n");
    const RunResult refused = run({"--headless"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("could not auto-detect from EXE header"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("start refused (config_unreadable)"), std::string::npos) << refused.err;
    // Header values given: the session starts and its EXE checks pass over
    // the file without waiting on it.
    std::string text = game_toml(disc_line());
    text.replace(text.find("\"MAIN.EXE\""), 10, "\"" + k.path.string() + "\"");
    write("game.toml", text);
    const RunResult started = run({"--headless"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.out.find("kelvantor: launch ready"), std::string::npos) << started.out;
  }
}

TEST_F(HostileFiles, AsAMemoryCardTheSlotIsLeftEmpty) {
  write("game.toml", game_toml(disc_line()));
  for (const Kind &k : kinds()) {
    SCOPED_TRACE(k.name);
    const fs::path cards = root() / (std::string("cards_") + k.name);
    fs::create_directories(cards);
    fs::create_symlink(k.path, cards / "card1.mcd");
    const RunResult r = run({"--headless", "--memcard-dir", cards.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kelvantor: memory card 1 file " + (cards / "card1.mcd").string() + " cannot be opened (" +
                         k.reason + "); slot left empty"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(cards / "card1.mcd"));  // nothing replaced it
  }
}

}  // namespace
}  // namespace kelvantor::apptest
