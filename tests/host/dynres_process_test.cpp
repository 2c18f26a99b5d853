// The real program with dynamic resolution on the OpenGL renderer in a
// hidden window on the tests' shared Xvfb: the setup line names the range,
// a forced level shows in the frame report, and the trace file gets its
// header and rows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = KELVANTOR_BINARY_DIR;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DynresProcess, ForcedLevelReachesTheFrameReportAndTheTrace) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  char tmpl[] = "/tmp/kv_dynres_proc_XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path trace = root / "trace.csv";
  {
    kelvantor::test::ChildProcess p(
        {(kBuild / "kelvantor").string(), "--renderer", "opengl", "--hidden-window", "--bios",
         (kBuild / "bios/openbios.bin").string(), "--disc", (kBuild / "discs/window_bars/window_bars.cue").string(),
         "--memcard-dir", (root / "cards").string()},
        {root,
         root / "stdout.txt",
         {{"DISPLAY", display},
          {"SDL_VIDEO_DRIVER", "x11"},
          {"SDL_AUDIO_DRIVER", "dummy"},
          {"PSX_NO_LAUNCHER", "1"},
          {"PSX_EXIT_AFTER_MS", "4000"},
          {"PSX_DYNRES", "1"},
          {"PSX_INTERNAL_RESOLUTION", "3x"},
          {"PSX_DYNRES_MIN", "native"},
          {"PSX_DYNRES_FORCE", "2"},
          {"PSX_DYNRES_TRACE", trace.string()},
          {"PSX_FRAME_REPORT_MS", "300"}},
         {"PSX_"}});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(90)), 0) << p.err();
  }
  const std::string out = slurp(root / "stdout.txt");
  EXPECT_NE(out.find("kelvantor: dynamic resolution on: 1x..3x (240..720 lines)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" dynres=2 load="), std::string::npos) << out;
  EXPECT_EQ(out.find(" dynres=3 "), std::string::npos) << "forced from the first report on: " << out;
  const std::string rows = slurp(trace);
  EXPECT_EQ(rows.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << rows;
  // At least one sample row at the forced level: "t,2,load,late,hz,".
  const size_t row = rows.find('\n');
  ASSERT_NE(row, std::string::npos);
  const std::string first = rows.substr(row + 1, rows.find('\n', row + 1) - row - 1);
  EXPECT_NE(first.find(",2,"), std::string::npos) << rows;
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 5) << rows;
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
