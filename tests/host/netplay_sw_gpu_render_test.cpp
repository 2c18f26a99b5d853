// The netplay software GPU switch with real renderers on the test's own
// Xvfb: the scene disc drawn while OpenGL (llvmpipe) presents dual raster,
// and a Vulkan (lavapipe) session handing VRAM back and stepping aside. In
// both the VRAM digest must equal a software peer's run of the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/host_window.h"
#include "host/netplay_sw_gpu.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "render_gl/gl_renderer.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "support/vk_window.h"
#include "support/xvfb_server.h"

namespace {

using kelvantor::test::MachineHarness;

constexpr uint64_t kFrames = 300;
constexpr uint64_t kSetupCycles = 200 * 564480ull;
constexpr uint64_t kCatchUpCycles = 200'000;

std::string vram_digest(MachineHarness &m) { return psx_state_digest_hex(&m.cpu(), PSX_DIGEST_VRAM); }

void run_to_setup(MachineHarness &m) {
  const auto boot = m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, kSetupCycles);
  ASSERT_FALSE(boot.ended) << m.tty();
  ASSERT_TRUE(m.mailbox()) << "the program never finished its setup\n" << m.tty();
}

std::string switch_output() {
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  return testing::internal::GetCapturedStderr();
}

// Coherence events that move VRAM from the GPU to the CPU copy (a pack of
// the GPU surface, a read into the CPU copy) from sequence `from` on.
int readbacks_since(uint64_t from) {
  int n = 0;
  for (uint64_t s = from; s < gl_renderer_coh_total(); ++s) {
    uint8_t e[16];
    if (gl_renderer_coh_get(s, e) && (e[4] == 6 || e[4] == 7)) ++n;
  }
  return n;
}

// Where two VRAM images differ: the count and the bounding box.
std::string differences(const std::vector<uint16_t> &a, const uint16_t *b) {
  int n = 0, x0 = 1024, y0 = 512, x1 = -1, y1 = -1;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x)
      if (a[size_t(y) * 1024 + size_t(x)] != b[size_t(y) * 1024 + size_t(x)]) {
        ++n;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  return std::to_string(n) + " pixels differ in (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" +
         std::to_string(x1) + "," + std::to_string(y1) + ")";
}

// The scale last asked of OpenGL (it takes effect when surfaces are made).
int requested_scale() {
  GlScaleInfo info{};
  return gl_renderer_scale_info(&info) ? info.req_scale : -1;
}

class NetplaySwGpuRender : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_sw_gpu_reset();
    saved_scale_ = g_video_scale;
    saved_fbo_ = g_gl_fbo_present;
    ASSERT_FALSE(kelvantor::test::test_disc_image("machine_scene").empty());
  }
  void TearDown() override {
    host_window_close();
    netplay_sw_gpu_reset();
    sw_set_faithful_authority(0);
    g_video_scale = saved_scale_;
    g_gl_fbo_present = saved_fbo_;
    testing::internal::CaptureStdout();
    gr_set_backend(0);
    testing::internal::GetCapturedStdout();
    gr_set_scale(1);
    sdl_.release();
    xvfb_.stop();
  }
  void start_display() {
    kelvantor::test::XvfbOptions o;
    std::string error;
    ASSERT_TRUE(xvfb_.start(o, &error)) << error;
    sdl_.point_at(xvfb_, true);
  }
  // The renderer on the machine's VRAM and the game window as the session
  // opens them, for renderer 1 or 2.
  void open_window(int renderer, int scale = 1) {
    testing::internal::CaptureStdout();
    gr_set_backend(renderer);
    gr_init(gpu_get_vram());
    gr_set_scale(scale);
    HostWindowOptions o;
    o.renderer = renderer;
    o.hidden = true;
    std::string refusal;
    const bool ok = host_window_open(o, &refusal);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << refusal << out;
    ASSERT_EQ(gr_backend(), renderer) << out;
    ASSERT_EQ(renderer == 1 ? g_gl_active : g_vk_active, 1) << out;
  }
  // A software peer of the same match: headless, the same frames, the
  // switch made after `frames_before` of them.
  static std::string software_peer_digest(uint64_t frames_before, uint64_t frames_after,
                                          std::vector<uint16_t> *vram = nullptr) {
    MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
    run_to_setup(m);
    if (frames_before > 0) m.run_frames(frames_before);
    EXPECT_EQ(switch_output(), "kelvantor: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    m.run_frames(frames_after);
    m.run_cycles(kCatchUpCycles);
    netplay_sw_gpu_reset();
    if (vram) vram->assign(m.vram(), m.vram() + 1024 * 512);
    return vram_digest(m);
  }

  kelvantor::test::XvfbServer xvfb_;
  kelvantor::test::SdlOnDisplay sdl_;
  int saved_scale_ = 1;
  int32_t saved_fbo_ = 0;
};

TEST_F(NetplaySwGpuRender, OpenGlDualRasterKeepsTheSoftwareVram) {
  std::vector<uint16_t> sw;
  const std::string reference = software_peer_digest(0, kFrames, &sw);
  ASSERT_FALSE(reference.empty());

  ASSERT_NO_FATAL_FAILURE(start_display());
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  // The session sets the player's scale before OpenGL comes up.
  g_video_scale = 3;
  ASSERT_NO_FATAL_FAILURE(open_window(1, 3));
  ASSERT_NO_FATAL_FAILURE(run_to_setup(m));

  EXPECT_EQ(switch_output(),
            "kelvantor: netplay dual-raster (SW@1x CPU-auth + OpenGL@3x present; no FBO readback)\n");
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gr_scale(), 3);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  EXPECT_EQ(sw_faithful_authority(), 1);
  EXPECT_TRUE(netplay_gl_dual_quality());
  const NetplaySwGpuState st = netplay_sw_gpu_state();
  EXPECT_TRUE(st.locked && st.gl_present && st.native_scale && !st.retry_pending);

  // Every frame is presented from OpenGL's own surface, as the session's
  // frame does; nothing is read back from the GPU.
  const uint64_t presents = gl_renderer_pres_total();
  const uint64_t coh = gl_renderer_coh_total();
  std::vector<uint32_t> staging(1024 * 512);
  for (uint64_t f = 0; f < kFrames; ++f) {
    const auto run = m.run_frames(1);
    ASSERT_FALSE(run.ended) << m.tty();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_FALSE(d.depth24 || d.disabled);
    host_present_gl_visible(d, d.height, staging.data());
  }
  m.run_cycles(kCatchUpCycles);
  EXPECT_EQ(gl_renderer_pres_total() - presents, kFrames);
  EXPECT_EQ(readbacks_since(coh), 0);
  EXPECT_EQ(gr_scale(), 3) << "OpenGL still draws at the player's scale";
  EXPECT_EQ(vram_digest(m), reference) << differences(sw, m.vram());

  // A second call only re-asserts the scale.
  gr_set_scale(2);
  EXPECT_EQ(switch_output(), "");
  EXPECT_EQ(requested_scale(), 3);
  EXPECT_EQ(gr_scale(), 3);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  EXPECT_TRUE(netplay_gl_dual_quality());

  // The player's scale is clamped to the renderer's largest.
  netplay_sw_gpu_reset();
  g_video_scale = 40;
  EXPECT_EQ(switch_output(),
            "kelvantor: netplay dual-raster (SW@1x CPU-auth + OpenGL@32x present; no FBO readback)\n");
  EXPECT_EQ(requested_scale(), 32);
}

// The session boot asks OpenGL for the player's scale before the context
// exists and reads back 1 (OpenGL makes its surfaces at the asked scale only
// when the window opens). The match's switch must keep OpenGL at the scale
// it draws at, not the 1 read back.
TEST_F(NetplaySwGpuRender, OpenGlDualRasterKeepsTheScaleTheWindowOpenedAt) {
  ASSERT_NO_FATAL_FAILURE(start_display());
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  // What the boot read back from OpenGL before its context existed.
  g_video_scale = 1;
  ASSERT_NO_FATAL_FAILURE(open_window(1, 3));
  ASSERT_EQ(gr_scale(), 3);
  ASSERT_NO_FATAL_FAILURE(run_to_setup(m));

  EXPECT_EQ(switch_output(),
            "kelvantor: netplay dual-raster (SW@1x CPU-auth + OpenGL@3x present; no FBO readback)\n");
  EXPECT_EQ(requested_scale(), 3);
  EXPECT_EQ(gr_scale(), 3);
  // Re-asserting the switch keeps it there too.
  EXPECT_EQ(switch_output(), "");
  EXPECT_EQ(requested_scale(), 3);
  EXPECT_TRUE(netplay_gl_dual_quality());
}

TEST_F(NetplaySwGpuRender, VulkanHandsVramBackAndStepsAside) {
  constexpr uint64_t kVulkanFrames = 60;
  const std::string reference = software_peer_digest(kVulkanFrames, kFrames);
  ASSERT_FALSE(reference.empty());

  kelvantor::test::vk_test_environment(false);
  ASSERT_NO_FATAL_FAILURE(start_display());
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  ASSERT_NO_FATAL_FAILURE(open_window(2));
  ASSERT_NO_FATAL_FAILURE(run_to_setup(m));
  ASSERT_FALSE(m.run_frames(kVulkanFrames).ended) << m.tty();

  // What Vulkan holds is what the CPU copy must hold after the switch.
  std::vector<uint16_t> held(1024 * 512);
  gr_vram_transfer_out(0, 0, 1024, 512, held.data());
  testing::internal::CaptureStdout();
  const std::string err = switch_output();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "kelvantor: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
  EXPECT_EQ(std::vector<uint16_t>(m.vram(), m.vram() + 1024 * 512), held) << "VRAM was copied back";
  EXPECT_EQ(g_vk_active, 0);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  const NetplaySwGpuState st = netplay_sw_gpu_state();
  EXPECT_TRUE(st.locked && st.native_scale && !st.gl_present && !st.retry_pending);

  ASSERT_FALSE(m.run_frames(kFrames).ended) << m.tty();
  m.run_cycles(kCatchUpCycles);
  EXPECT_EQ(vram_digest(m), reference);
}

}  // namespace
