// The real program in a windowed OpenGL run on the tests' Xvfb: with no
// provider registered the built-in "tarvic-ui" attaches and says so, and the
// program still ends normally on its exit timer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/child_process.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
const fs::path kBuild = KELVANTOR_BINARY_DIR;

TEST(PsxMenuProcess, WindowedOpenGlRunAttachesTarvicUiAndEndsOnTheExitTimer) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  const fs::path dir = fs::temp_directory_path() / ("kv_tarvic_ui_" + std::to_string(::getpid()));
  fs::create_directories(dir / "cards");
  int status = -1;
  {
    kelvantor::test::ChildProcess p(
        {kelvantor::test::own_program_in(dir).string(), "--hidden-window", "--renderer", "opengl", "--bios",
         (kBuild / "bios/openbios.bin").string(), "--disc", (kBuild / "demo/demo.cue").string(), "--memcard-dir",
         (dir / "cards").string()},
        {dir, dir / "stdout.txt",
         {{"DISPLAY", display},
          {"SDL_VIDEO_DRIVER", "x11"},
          {"SDL_AUDIO_DRIVER", "dummy"},
          {"PSX_NO_LAUNCHER", "1"},
          {"PSX_EXIT_AFTER_MS", "3000"}},
         {"PSX_"}});
    ASSERT_TRUE(p.started());
    status = p.wait_exit(std::chrono::seconds(90));
    if (status == -1) p.stop(SIGKILL, std::chrono::seconds(10));
    EXPECT_EQ(status, 0) << p.err();
  }
  std::ifstream in(dir / "stdout.txt");
  std::stringstream out;
  out << in.rdbuf();
  EXPECT_NE(out.str().find("kelvantor: in-game menu ready (tarvic-ui)\n"), std::string::npos) << out.str();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
