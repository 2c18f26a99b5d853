// The render thread through the windowed host frame: the scene disc drawn
// directly, then with the render thread two frames ahead, then with the
// present thread as well. The VRAM after stop and the source rectangles of
// the present records must be those of the direct run.
#include <SDL3/SDL_video.h>

#include <set>
#include <tuple>
#include <vector>

#include "core/frame_counter.h"
#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/render_thread.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "render_gl/gl_renderer.h"
#include "support/machine_harness.h"

namespace kelvantor::test::gl_render_thread_machine_test {
namespace {

constexpr uint64_t kFrames = 300;

// The VBlank callback of a windowed session without wall pacing: the lazy
// start, the frame's work and presents, the frame boundary.
void frame_with_render_thread() {
  g_frame_period_ms = 0.0;
  host_render_thread_frame_start();
  (void)sdl_vblank_present_body();
  host_render_thread_frame_end();
}

using Rect = std::tuple<int, int, int, int>;

struct WindowedRun {
  std::vector<uint16_t> vram;
  std::set<Rect> presented;
  bool threaded = false, present_thread = false;
  uint64_t recorded = 0;
};

WindowedRun run_windowed(int render_thread, int present_thread) {
  WindowedRun out;
  MachineHarness m(test_disc_image("machine_scene"));
  std::string refusal;
  EXPECT_TRUE(open_gl_host(&refusal)) << refusal;
  g_render_thread = render_thread;
  g_render_thread_frames = 2;
  g_present_thread = present_thread;
  g_present_thread_slots = 3;
  const uint64_t first = gl_renderer_pres_total();
  gpu_set_vblank_callback(frame_with_render_thread);
  const auto run = m.run_frames(kFrames);
  gpu_set_vblank_callback(nullptr);
  EXPECT_FALSE(run.ended) << m.tty();
  out.threaded = gl_renderer_render_thread_active() != 0;
  out.present_thread = gl_renderer_present_thread_active() != 0;
  RtStats st{};
  rt_get_stats(&st);
  out.recorded = st.commands;
  gl_renderer_render_thread_stop();
  gl_renderer_sync_cpu();
  out.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  const uint64_t last = gl_renderer_pres_total();
  for (uint64_t seq = first; seq < last; ++seq) {
    PresRecord r{};
    if (gl_renderer_pres_get(seq, &r)) out.presented.insert(Rect{r.src_x, r.src_y, r.src_w, r.src_h});
  }
  g_render_thread = g_present_thread = 0;
  close_gl_host();
  return out;
}

class GlRenderThreadMachine : public GlTest {};

TEST_F(GlRenderThreadMachine, SceneDiscGivesTheDirectVramAndPresentsWithAndWithoutPresentThread) {
  ASSERT_FALSE(test_disc_image("machine_scene").empty());
  const WindowedRun direct = run_windowed(0, 0);
  ASSERT_FALSE(direct.presented.empty());
  EXPECT_FALSE(direct.threaded);
  for (int pt = 0; pt < 2; ++pt) {
    SCOPED_TRACE(pt ? "with the present thread" : "render thread only");
    const WindowedRun threaded = run_windowed(1, pt);
    EXPECT_TRUE(threaded.threaded);
    EXPECT_EQ(threaded.present_thread, pt == 1);
    EXPECT_GT(threaded.recorded, 0u);
    EXPECT_TRUE(threaded.vram == direct.vram);
    EXPECT_EQ(threaded.presented, direct.presented);
  }
}

}  // namespace
}  // namespace kelvantor::test::gl_render_thread_machine_test
