// Executable folder, sidecar files, runtime and BIOS lookups, retail BIOS
// discovery and the multi-disc roster choice, in throw-away trees.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/discovery.h"
#include "app_fixture.h"
#include "core/bios_backend.h"

namespace {

using kelvantor::apptest::kScph1001Crc;
using kelvantor::apptest::kScph5552Crc;
using kelvantor::apptest::TempTree;

class Discovery : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    unsetenv("APPIMAGE");
    psx_bios_registry_reset_for_tests();
    discovery_set_bios_folder({});
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    TempTree::TearDown();
  }
  std::string exe_in(const std::string &rel) const { return (root() / rel / "kelvantor").string(); }
};

TEST_F(Discovery, ExecutableFolderFromAppImageOrArgv0) {
  EXPECT_EQ(exe_dir_from_argv(exe().c_str()), root());
  EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv("kelvantor"), fs::current_path());
  EXPECT_EQ(exe_file_from_argv(""), fs::path());
  EXPECT_EQ(exe_file_from_argv("sub/kelvantor"), fs::current_path() / "sub/kelvantor");

  setenv("APPIMAGE", (root() / "pkg/Game.AppImage").c_str(), 1);
  EXPECT_EQ(exe_dir_from_argv(exe().c_str()), root() / "pkg");
  setenv("APPIMAGE", "rel/Game.AppImage", 1);
  EXPECT_EQ(exe_dir_from_argv(exe().c_str()), fs::current_path() / "rel");
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(exe_dir_from_argv(exe().c_str()), root());
}

TEST_F(Discovery, SidecarsAreReadFromTheExecutableFolder) {
  EXPECT_EQ(sidecar_cfg_path(exe().c_str(), "bios.cfg"), root() / "bios.cfg");
  EXPECT_EQ(read_cached_path(exe().c_str(), "bios.cfg"), fs::path());  // missing
  write("bios.cfg", "bios/scph5552.bin\r\n");
  EXPECT_EQ(read_cached_path(exe().c_str(), "bios.cfg"), root() / "bios/scph5552.bin");
  write("disc.cfg", "/abs/game.cue\nsecond line\n");
  EXPECT_EQ(read_cached_path(exe().c_str(), "disc.cfg"), fs::path("/abs/game.cue"));
  write("disc.cfg", "\r\n");
  EXPECT_EQ(read_cached_path(exe().c_str(), "disc.cfg"), fs::path());
  fs::remove(root() / "disc.cfg");
  fs::create_directories(root() / "disc.cfg");  // unreadable: counts as absent
  EXPECT_EQ(read_cached_path(exe().c_str(), "disc.cfg"), fs::path());
}

TEST_F(Discovery, SidecarsAreWrittenRelativeInsideTheFolderAndAbsoluteOutside) {
  write_cached_path(exe().c_str(), "bios.cfg", root() / "bios" / "x.bin");
  EXPECT_EQ(kelvantor::apptest::slurp(root() / "bios.cfg"), "bios/x.bin\n");
  EXPECT_EQ(read_cached_path(exe().c_str(), "bios.cfg"), root() / "bios/x.bin");
  write_cached_path(exe().c_str(), "disc.cfg", "/elsewhere/../games/d.cue");
  EXPECT_EQ(kelvantor::apptest::slurp(root() / "disc.cfg"), "/games/d.cue\n");
  // No temporary files are left behind.
  size_t entries = 0;
  for (const auto &e : fs::directory_iterator(root())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);
  // An unwritable folder changes nothing and does not throw.
  write_cached_path((root() / "missing/kelvantor").c_str(), "bios.cfg", "/x");
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(Discovery, FindUpwardAndRuntimeFiles) {
  write("game.toml", "x");
  fs::create_directories(root() / "a/b/c");
  EXPECT_EQ(find_upward(root() / "a/b/c", "game.toml"), root());
  EXPECT_EQ(find_upward(root() / "a/b/c/not-a-folder.txt", "game.toml"), root());
  EXPECT_EQ(find_upward(root() / "a/b/c", "no-such-file-anywhere.kv"), fs::path());

  EXPECT_EQ(resolve_existing_runtime_path("", exe().c_str()), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", exe_in("a/b/c").c_str()), root() / "game.toml");
  write("a/b/c/game.toml", "y");
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", exe_in("a/b/c").c_str()), root() / "a/b/c/game.toml");
  EXPECT_EQ(resolve_existing_runtime_path((root() / "game.toml").string(), "").string(),
            (root() / "game.toml").string());
  EXPECT_EQ(resolve_existing_runtime_path((root() / "nope.toml").string(), exe().c_str()), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path("nope-kv.toml", exe().c_str()), fs::path());
}

TEST_F(Discovery, AnchoredPaths) {
  EXPECT_EQ(anchor_on_exe_dir(exe().c_str(), ""), fs::path());
  EXPECT_EQ(anchor_on_exe_dir(exe().c_str(), "cards"), root() / "cards");
  EXPECT_EQ(anchor_on_exe_dir(exe().c_str(), "/abs"), fs::path("/abs"));
  EXPECT_EQ(anchor_card_path(exe().c_str(), "x/../cards/./a.mcd"), root() / "cards/a.mcd");
  EXPECT_EQ(anchor_card_path(exe().c_str(), "/abs/../c.mcd"), fs::path("/abs/../c.mcd"));
  EXPECT_EQ(path_relative_to_folder(root() / "a/b", root()), fs::path("a/b"));
  EXPECT_EQ(path_relative_to_folder("/other/x", root()), fs::path("/other/x"));
}

TEST_F(Discovery, BiosNamesResolveAsWrittenOrUpwardFromTheExecutable) {
  EXPECT_EQ(resolve_bios_path("", exe().c_str()), fs::path());
  const fs::path deep = root() / "a/b";
  fs::create_directories(deep);
  write("bios/SCPH1001.BIN", "x");
  // Found upward from the executable folder.
  EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", (deep / "kelvantor").c_str()), root() / "bios/SCPH1001.BIN");
  // Existing absolute names are returned as they are; missing absolute names too.
  EXPECT_EQ(resolve_bios_path((root() / "bios/SCPH1001.BIN").string(), ""), root() / "bios/SCPH1001.BIN");
  EXPECT_EQ(resolve_bios_path("/no/such/bios.bin", exe().c_str()), fs::path("/no/such/bios.bin"));
  // Under kelvantor-v4 in a parent folder.
  write("kelvantor-v4/bios/other.bin", "x");
  EXPECT_EQ(resolve_bios_path("bios/other.bin", (deep / "kelvantor").c_str()),
            root() / "kelvantor-v4/bios/other.bin");
  // Nothing anywhere: the name unchanged.
  EXPECT_EQ(resolve_bios_path("bios/none-kv.bin", exe().c_str()), fs::path("bios/none-kv.bin"));
}

TEST_F(Discovery, RetailBiosIsTheSCPH5552ImageWhileNoBackendIsRegistered) {
  EXPECT_EQ(discover_retail_bios_near(exe().c_str()), fs::path());
  // Wrong CRC, wrong size, a directory with the right name: none qualifies.
  write_image("bios/scph5552.bin", 524288, 0x12345678);
  write_image("bios/SCPH-5552.BIN", 524289, kScph5552Crc);
  fs::create_directories(root() / "system/SCPH5552.BIN");
  EXPECT_EQ(discover_retail_bios_near(exe().c_str()), fs::path());
  // Another known retail image is not the one searched for.
  write_image("firmware/scph-5552.bin", 524288, kScph1001Crc);
  EXPECT_EQ(discover_retail_bios_near(exe().c_str()), fs::path());
  // The right image two folders up, in a known folder.
  write_image("kelvantor/bios/SCPH5552.BIN", 524288, kScph5552Crc);
  EXPECT_EQ(discover_retail_bios_near(exe_in("x/y").c_str()), root() / "kelvantor/bios/SCPH5552.BIN");
  // A nearer folder wins over a farther one; "bios" before the folder itself.
  write_image("x/SCPH5552.BIN", 524288, kScph5552Crc);
  write_image("x/bios/scph-5552.bin", 524288, kScph5552Crc);
  EXPECT_EQ(discover_retail_bios_near(exe_in("x").c_str()), root() / "x/bios/scph-5552.bin");
}

TEST_F(Discovery, RetailBiosWithRegisteredBackendsMustMatchARetailBackend) {
  static const BiosImageInfo retail_info = {0, 0, 0, 0, 0, 524288, kScph1001Crc, 0, "", "SCPH1001", 0};
  static const BiosImageInfo own_info = {0, 0, 0, 0, 0, 524288, kScph5552Crc, 0, "", "OPENBIOS", 1};
  static const BiosBackend retail = {&retail_info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  static const BiosBackend own = {&own_info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  ASSERT_EQ(psx_bios_register(&own), 1);
  // The build's own image does not count as a retail BIOS.
  write_image("bios/SCPH5552.BIN", 524288, kScph5552Crc);
  EXPECT_EQ(discover_retail_bios_near(exe().c_str()), fs::path());
  ASSERT_EQ(psx_bios_register(&retail), 1);
  write_image("system/scph5552.bin", 524288, kScph1001Crc);
  EXPECT_EQ(discover_retail_bios_near(exe().c_str()), root() / "system/scph5552.bin");
  psx_bios_registry_reset_for_tests();
}

TEST(DiscRoster, SelectedDiscAndRosterIndex) {
  const std::vector<std::string> roster = {"/set/Game Disc1.cue", "/set/Game Disc2.cue"};
  struct Row {
    std::vector<std::string> roster;
    int index;
    std::string disc;
    std::string expected;
  } rows[] = {
      {roster, 2, "/mine/game disc2.CUE", "/mine/game disc2.CUE"},
      {roster, 2, "/mine/Game Disc1.cue", "/set/Game Disc2.cue"},
      {roster, 2, "", "/set/Game Disc2.cue"},
      {roster, 3, "/mine/x.cue", "/mine/x.cue"},
      {roster, 0, "/mine/x.cue", "/mine/x.cue"},
      {{"/set/only.cue"}, 1, "/mine/x.cue", "/mine/x.cue"},
  };
  for (const Row &r : rows) EXPECT_EQ(resolve_selected_disc(r.roster, r.index, r.disc), r.expected) << r.disc;

  EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
  EXPECT_EQ(roster_index_for_disc(roster, "/elsewhere/GAME DISC2.bin"), 1);
  EXPECT_EQ(roster_index_for_disc(roster, "game disc1"), 0);
  EXPECT_EQ(roster_index_for_disc(roster, "/set/Game Disc3.cue"), -1);
}

}  // namespace

namespace {

class Preselect : public Discovery {};

TEST_F(Preselect, PlayerBiosThenBiosCfgThenRetailDiscovery) {
  const fs::path retail = write_image("bios/SCPH5552.BIN", 524288, kScph5552Crc);
  const fs::path mine = write_image("mine/b.bin", 16, 0);
  testing::internal::CaptureStderr();
  // The player's BIOS wins; nothing is adopted.
  EXPECT_EQ(launcher_preselect_bios(mine.string(), exe().c_str()), mine.string());
  EXPECT_FALSE(fs::exists(root() / "bios.cfg"));
  // No player BIOS and no bios.cfg: the retail image is adopted.
  EXPECT_EQ(launcher_preselect_bios("", exe().c_str()), retail.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: setup adopted retail BIOS " + retail.string() + "\n");
  EXPECT_EQ(kelvantor::apptest::slurp(root() / "bios.cfg"), "bios/SCPH5552.BIN\n");
  // bios.cfg is used from now on.
  write("bios.cfg", "mine/b.bin\n");
  EXPECT_EQ(launcher_preselect_bios("", exe().c_str()), mine.string());
  // A bios.cfg naming a missing file gives no BIOS and suppresses discovery.
  write("bios.cfg", "gone.bin\n");
  EXPECT_EQ(launcher_preselect_bios("", exe().c_str()), "");
  EXPECT_EQ(kelvantor::apptest::slurp(root() / "bios.cfg"), "gone.bin\n");
}

TEST_F(Preselect, NoChoiceWhenOnlyTheBuildsOwnBackendExists) {
  static const BiosImageInfo own_info = {0, 0, 0, 0, 0, 524288, 0x66666666, 0, "", "OPENBIOS", 1};
  static const BiosBackend own = {&own_info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  psx_bios_register(&own);
  const fs::path mine = write_image("mine/b.bin", 16, 0);
  EXPECT_EQ(launcher_preselect_bios(mine.string(), exe().c_str()), "");
  psx_bios_registry_reset_for_tests();
}

}  // namespace
