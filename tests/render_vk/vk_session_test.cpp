// The real program with `--renderer vulkan` under the test's X server: the
// VRAM-CRC guest program prints the CRC of the headless software run whether
// Vulkan comes up on the window or falls back to software (no ICD, or no
// Vulkan library for SDL), and the program exits 0 either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"
#include "support/temp_path.h"

namespace kelvantor::test {
namespace {

using namespace std::chrono_literals;

struct ProgramRun {
  int status = -1;
  std::string out;
};

class VkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kelvantor::test::temp_path("kelvantor-vk-session-XXXXXX");
    char *tmpl = tmpl_text.data();
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ProgramRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    ProgramRun r;
    ChildOptions o;
    // The program's own copy, run in the test's folder: the files it writes
    // beside itself and in its working folder go with the folder.
    o.cwd = dir_;
    o.stdout_path = dir_ / ("out" + std::to_string(++runs_) + ".txt");
    o.set_env = env;
    o.set_env["PSX_EXIT_AFTER_MS"] = "60000";
    o.set_env["SDL_AUDIO_DRIVER"] = "dummy";
    std::vector<std::string> argv = {own_program_in(dir_).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, o);
    EXPECT_TRUE(child.started());
    r.status = child.wait_exit(120s);
    std::ifstream in(o.stdout_path);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str() + child.err();
    return r;
  }
  std::filesystem::path dir_;
  int runs_ = 0;
};

std::string crc_of(const std::string& out) {
  std::smatch m;
  static const std::regex re("gl vram crc ([0-9a-f]{8})");
  return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

TEST_F(VkSession, RealProgramPrintsTheSoftwareCrcWithVulkanOrItsFallback) {
  const std::string disc = test_disc_image("gl_vram_crc");
  ASSERT_FALSE(disc.empty());
  const std::string bios = std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin";
  const ProgramRun sw = run({"--headless", "--bios", bios, "--disc", disc}, {});
  const std::string sw_crc = crc_of(sw.out);
  ASSERT_FALSE(sw_crc.empty()) << sw.out;
  ASSERT_EQ(sw.status, 0) << sw.out;

  std::string error;
  const std::string display = shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  const std::string lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  // `plain_window`: SDL cannot make a Vulkan window at all, so the game
  // window is made without the Vulkan flag (the session still starts).
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool vulkan;
    bool plain_window;
  } cases[] = {
      {"lavapipe", {{"VK_ICD_FILENAMES", lavapipe}, {"VK_DRIVER_FILES", lavapipe}}, true, false},
      {"no ICD",
       {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}, {"VK_DRIVER_FILES", "/nonexistent/icd.json"}},
       false,
       false},
      {"missing Vulkan library",
       {{"VK_ICD_FILENAMES", lavapipe}, {"VK_DRIVER_FILES", lavapipe}, {"SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1"}},
       false,
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.env["DISPLAY"] = display;
    c.env["SDL_VIDEO_DRIVER"] = "x11";
    const ProgramRun r = run({"--no-launcher", "--hidden-window", "--renderer", "vulkan", "--bios", bios, "--disc", disc},
                      c.env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kelvantor: renderer = vulkan (vulkan)\n"), std::string::npos) << r.out;
    const bool device = r.out.find("kelvantor: vulkan: device = ") != std::string::npos;
    const bool ready =
        r.out.find("kelvantor: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n") !=
        std::string::npos;
    const bool fallback =
        r.out.find("kelvantor: Vulkan renderer unavailable on this window; presenting through software\n") !=
        std::string::npos;
    EXPECT_EQ(device, c.vulkan) << r.out;
    EXPECT_EQ(ready, c.vulkan) << r.out;
    EXPECT_EQ(fallback, !c.vulkan) << r.out;
    if (!c.vulkan) {
      EXPECT_NE(r.out.find("kelvantor: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n"), std::string::npos)
          << r.out;
    }
    if (c.plain_window) {
      EXPECT_NE(r.out.find("kelvantor: Vulkan window: "), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("video_init"), std::string::npos) << r.out;
    EXPECT_EQ(crc_of(r.out), sw_crc) << r.out;
  }
}

}  // namespace
}  // namespace kelvantor::test
