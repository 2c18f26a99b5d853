// The two-machine match with seat 0 in a window on the test's own X server
// (OpenGL on llvmpipe at internal scale 3, then Vulkan on lavapipe) and
// seat 1 headless. The window's renderer only presents: the match holds the
// machine's VRAM on the software rasterizer at scale 1 on both seats, so
// every confirmed tick's digest and the guest's marks must still be equal.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/tone_recording.h"
#include "support/xvfb_server.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

namespace kt = kelvantor::test;
namespace np = kelvantor::test::np_pair;

constexpr uint32_t kTicks = 600;
constexpr const char *kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The match's software switch: VRAM on the CPU at scale 1 (the headless seat,
// and a Vulkan window once Vulkan steps aside).
constexpr const char *kSoftwareAuthority = "kelvantor: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n";

// What the windowed seat must have said: the renderer it brought up and the
// arrangement the match switched it to.
struct WindowRow {
  const char *renderer;                    // --renderer
  std::map<std::string, std::string> env;  // what the renderer needs beside the display
  std::vector<std::string> said;           // lines the windowed seat printed
};

class NpPairWindow : public np::NpPairFixture {
 protected:
  // Plays the match with seat 0 windowed on the shared Xvfb as the row asks.
  void play_windowed(const WindowRow &row) {
    std::string error;
    const std::string display = kt::shared_xvfb_for_children(&error);
    ASSERT_FALSE(display.empty()) << error;
    std::array<np::Seat, 2> seats{np::seat(61), np::seat(62)};
    seats[0].headless = false;
    seats[0].args = {"--renderer", row.renderer};
    seats[0].env = row.env;
    seats[0].env["DISPLAY"] = display;
    seats[0].env["SDL_VIDEO_DRIVER"] = "x11";
    run_ = play(seats, kTicks);
  }

  void expect_equal_match(const WindowRow &row) {
    for (int s = 0; s < 2; ++s) np::expect_clean_end(run_[s], s);
    ASSERT_TRUE(run_[0].records_ok && run_[1].records_ok);
    const kt::NpCompareResult same =
        kt::np_probe_compare(run_[0].records, run_[1].records, kTicks, "windowed", "headless");
    EXPECT_TRUE(same.equal) << same.message;
    EXPECT_GE(same.compared, kTicks - 64u);
    // A line every 30 of the guest's frames (a frame with a disc read can
    // take two blanks).
    const std::vector<std::string> windowed = np::marks(run_[0].log);
    EXPECT_GE(windowed.size(), 10u) << run_[0].log;
    EXPECT_EQ(windowed, np::marks(run_[1].log));
    for (const std::string &line : row.said)
      EXPECT_NE(run_[0].log.find(line), std::string::npos) << "windowed seat lacks \"" << line << "\"\n" << run_[0].log;
    EXPECT_NE(run_[1].log.find(kSoftwareAuthority), std::string::npos) << run_[1].log;
    EXPECT_NE(run_[1].log.find("kelvantor: renderer backend requested: software"), std::string::npos) << run_[1].log;
  }

  std::array<np::SeatRun, 2> run_;
};

// A row is skipped only when this machine lacks the X server.
#define NP_WINDOW_NEEDS_XVFB() \
  if (kt::program_on_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed on this machine"

TEST_F(NpPairWindow, AnOpenGlWindowAtScaleThreeKeepsTheMatchEqual) {
  NP_WINDOW_NEEDS_XVFB();
  const WindowRow row{
      "opengl",
      {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "llvmpipe"}, {"PSX_INTERNAL_RESOLUTION", "3x"}},
      {"kelvantor: renderer backend requested: opengl\n", "kelvantor: GL GPU pipeline ready (internal scale 3x, ",
       "kelvantor: netplay dual-raster (SW@1x CPU-auth + OpenGL@3x present; no FBO readback)\n"}};
  play_windowed(row);
  if (HasFatalFailure()) return;
  NP_PAIR_NEEDS_SESSION(run_);
  expect_equal_match(row);
  // OpenGL stayed the window's presenter: no fallback to software.
  for (const char *fallback :
       {kSoftwareAuthority, "opengl requested but unavailable", "OpenGL renderer unavailable on this window"})
    EXPECT_EQ(run_[0].log.find(fallback), std::string::npos) << fallback << "\n" << run_[0].log;
}

TEST_F(NpPairWindow, AVulkanWindowStepsAsideAndTheMatchStaysEqual) {
  NP_WINDOW_NEEDS_XVFB();
  if (!std::filesystem::exists(kLavapipeIcd))
    GTEST_SKIP() << "the lavapipe Vulkan ICD " << kLavapipeIcd << " is missing";
  const WindowRow row{
      "vulkan",
      {{"VK_ICD_FILENAMES", kLavapipeIcd}, {"VK_DRIVER_FILES", kLavapipeIcd}},
      {"kelvantor: renderer backend requested: vulkan\n", "kelvantor: vulkan: device = ", kSoftwareAuthority}};
  play_windowed(row);
  if (HasFatalFailure()) return;
  NP_PAIR_NEEDS_SESSION(run_);
  expect_equal_match(row);
  // Vulkan came up on the window before stepping aside, and the software
  // present path took the window over at once.
  for (const char *fallback : {"Vulkan renderer unavailable on this window", "present path failed"})
    EXPECT_EQ(run_[0].log.find(fallback), std::string::npos) << fallback << "\n" << run_[0].log;
}

}  // namespace
