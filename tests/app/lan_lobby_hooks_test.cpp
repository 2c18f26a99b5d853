// The program's answers to the LAN lobby: the room file lies beside the
// program, as start-up finds its folder (also for an AppImage, whose own
// folder is not where the program's files are mounted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_fixture.h"
#include "app/launcher_bridge.h"
#include "lobby/lan_lobby.h"

namespace fs = std::filesystem;
using namespace kelvantor::apptest;

namespace {

class LanLobbyHooksTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    saved_argv0_ = g_lnch_argv0;
    KelvantorV4::ae_np_lan_set_folder("");
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    g_lnch_argv0 = saved_argv0_;
    TempTree::TearDown();
  }
  std::string saved_argv0_;
};

TEST_F(LanLobbyHooksTest, TheRoomFileLiesInTheProgramsFolder) {
  struct Case {
    const char *name;
    std::string argv0, appimage, folder;
  };
  const Case cases[] = {
      {"started by its path", (root() / "bin/kelvantor").string(), "", (root() / "bin").string()},
      {"started from an AppImage", (root() / "mnt/usr/bin/kelvantor").string(),
       (root() / "apps/Kelvantor.AppImage").string(), (root() / "apps").string()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_lnch_argv0 = c.argv0;
    if (c.appimage.empty())
      unsetenv("APPIMAGE");
    else
      setenv("APPIMAGE", c.appimage.c_str(), 1);
    EXPECT_EQ(KelvantorV4::ae_np_lan_file(), (fs::path(c.folder) / "netplay_lan_lobby.txt").string());
    // The room is written there.
    fs::create_directories(c.folder);
    KelvantorV4::AeLanLobbyState room;
    room.room_name = c.name;
    room.endpoint = "192.168.77.2:7777";
    ASSERT_TRUE(KelvantorV4::ae_np_write_lan_state(room));
    EXPECT_TRUE(fs::exists(fs::path(c.folder) / "netplay_lan_lobby.txt"));
  }
}

}  // namespace
