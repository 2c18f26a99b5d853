// Frame generation with the render thread on: a double-buffered guest that
// flips every two vblanks gets one generated picture between its real ones
// at 60 Hz, shown before the kept real picture and equal to it when the
// frame has nothing to move, through the 4:3 present and through the
// native-widescreen target with drawing in its margins; with generation off
// every swap is real. The forced runs put the render thread on a virtual
// clock the test moves one refresh step a vblank, so that every flip's
// sequence runs to its end and the counts are exact under any load.
#include <gtest/gtest.h>

#include <SDL3/SDL_timer.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framegen/frame_gen.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"
#include "host/dynres_host.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "support/saved_env.h"

namespace kelvantor::test::gl_fg_thread_test {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240;

// Every swap of the window: its kind and its pixels.
struct Swap {
  char kind;
  std::vector<uint8_t> rgba;
};
std::mutex g_swaps_mutex;
std::vector<Swap> g_swaps;

int recording_swap(double* took) {
  *took = 0.0;
  // On the present thread the kind is not known (the render thread may be
  // drawing the next picture meanwhile); the window itself is read.
  Swap s{glr::s_pt_on.load() ? '?' : glr::s_fg_presenting ? 'g' : 'r', std::vector<uint8_t>(size_t(kW) * kH * 4)};
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
  std::lock_guard<std::mutex> lock(g_swaps_mutex);
  g_swaps.push_back(std::move(s));
  return 1;
}

// The render thread's clock in the tests that force generation: virtual,
// one refresh step (1/60 s) a vblank, advanced by the test itself. The
// test that reads the pictures' costs lets every reading of it also move
// it on by a microsecond: measured spans (a real frame, a swap, a picture's
// CPU time) then take time on it, as many microseconds as the clock was
// read meanwhile, the same under any load, and far less than a refresh
// step goes by within one.
constexpr uint64_t kStepNs = 1'000'000'000ull / 60;
constexpr uint64_t kTickNs = 1000;
std::atomic<uint64_t> g_virtual_ns{0};
std::atomic<bool> g_ticking{false};
bool g_virtual = false;
uint64_t virtual_now() {
  if (!g_ticking.load()) return g_virtual_ns.load();
  return g_virtual_ns.fetch_add(kTickNs) + kTickNs;
}

std::string px(const Swap& s, int x, int y) {
  const uint8_t* p = &s.rgba[(size_t(kH - 1 - y) * kW + x) * 4];
  return std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[2]);
}

// Checks that every generated picture is followed by its kept real one and
// equals it; returns how many there were.
size_t expect_generated_equal_real(const std::vector<Swap>& swaps) {
  std::string kinds;
  for (const Swap& s : swaps) kinds += s.kind;
  size_t g_count = 0;
  for (size_t i = 0; i < swaps.size(); ++i) {
    if (swaps[i].kind != 'g') continue;
    ++g_count;
    // The picture after a generated one is its kept real picture; with no
    // motion they are equal.
    if (i + 1 >= swaps.size()) {
      ADD_FAILURE() << "no real picture after the last generated one: " << kinds;
      break;
    }
    EXPECT_EQ(swaps[i + 1].kind, 'r') << kinds;
    size_t diff = 0, first = 0;
    for (size_t p = 0; p < swaps[i].rgba.size(); p += 4)
      if (std::memcmp(&swaps[i].rgba[p], &swaps[i + 1].rgba[p], 3) != 0 && diff++ == 0) first = p / 4;
    EXPECT_EQ(diff, 0u) << "generated picture " << g_count << " differs first at " << first % kW << ","
                        << first / kW << " " << kinds << " g " << px(swaps[i], 250, 219) << " r " << px(swaps[i + 1], 250, 219)
                        << " g " << px(swaps[i], 100, 100) << " r " << px(swaps[i + 1], 100, 100)
                        << " g " << px(swaps[i], 10, 230) << " r " << px(swaps[i + 1], 10, 230);
  }
  return g_count;
}

class GlFgThread : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    size_test_window(kW, kH);
    {
      std::lock_guard<std::mutex> lock(g_swaps_mutex);
      g_swaps.clear();
    }
    gl_renderer_test_rt_reset_counters();
    gl_renderer_test_swap_seam(&recording_swap);
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), 1);
    // Counters, governors and costs as a fresh process has them: the tests
    // before this one in the process generated pictures of their own.
    glr::fg_test_reset();
    gr_use_table(&GL_BACKEND, 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
  }
  void TearDown() override {
    gl_renderer_set_frame_generation(0);
    gl_renderer_render_thread_stop();
    rt_test_set_clock(nullptr);
    g_virtual = false;
    g_ticking = false;
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_frame_gen_configure(0, 0);
    shut_down();
    gr_use_table(nullptr, 0);
    gpu_write_gp1(0x08000000);
    GlTest::TearDown();
  }
  // The render thread again, on the virtual clock: each vblank takes one
  // refresh step and the next step comes only once the render thread has
  // done everything due before it, so every flip's sequence (its in-between
  // picture, drawn when the flip is executed, then its kept real picture,
  // due one step later) runs to its end however loaded the machine is.
  void use_virtual_clock(bool ticking = false) {
    gl_renderer_render_thread_stop();
    g_virtual_ns = 1'000'000'000ull;
    g_ticking = ticking;
    rt_test_set_clock(&virtual_now);
    g_virtual = true;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  }
  // Guest frame f: drawn into buffer f % 2 (y 0 or 256), then shown for two
  // vblanks. Nothing moves between frames.
  static void guest_frame(int f) {
    const GrBackend* t = gl_backend_get();
    const int y0 = (f % 2) * 256;
    t->set_draw_area(0, y0, kW - 1, y0 + kH - 1);
    t->set_draw_offset(0, y0);
    t->fill_rect(0, y0, kW, kH, 0x4210);
    t->draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x03E0);
    t->draw_flat_triangle(150, 60, 300, 80, 250, 220, 0x7C00);
    for (int vb = 0; vb < 2; ++vb) {
      gl_renderer_present_vram(0, y0, kW, kH, 0, 1);
      end_vblank(vb);
    }
  }
  // The same frame drawn with the native-widescreen target of base 0 (428
  // columns, margins 54) bound: a triangle in each margin, the margins
  // cleared first; presented through the target.
  static void guest_frame_wide(int f) {
    const GrBackend* t = gl_backend_get();
    const int y0 = (f % 2) * 256;
    t->wide_set_target(0);
    t->set_draw_area(0, y0, kW - 1, y0 + kH - 1);
    t->set_draw_offset(0, y0);
    t->fill_rect(0, y0, kW, kH, 0x4210);
    t->wide_clear_margins(0, y0, kH, 0x0842, 3);
    t->draw_flat_triangle(20, y0 + 20, 200, y0 + 40, 60, y0 + 200, 0x03E0);
    t->draw_flat_triangle(-40, y0 + 30, -10, y0 + 40, -30, y0 + 120, 0x7C00);
    t->draw_flat_triangle(330, y0 + 50, 370, y0 + 60, 340, y0 + 150, 0x001F);
    for (int vb = 0; vb < 2; ++vb) {
      EXPECT_EQ(gl_renderer_present_wide_fbo(0, y0, kH, 0), 1);
      end_vblank(vb);
    }
  }
  // The end of vblank `vb` of a guest frame. On the virtual clock the
  // render thread runs the vblank's records, the clock moves on one step,
  // and a kept real picture (due at that step) is waited for. On the wall
  // clock the flip's sequence is let finish after the first vblank.
  static void end_vblank(int vb) {
    gl_renderer_render_thread_frame_boundary();
    if (!g_virtual) {
      if (vb == 0) settle();
      return;
    }
    rt_drain();
    g_virtual_ns += kStepNs;
    wait_real_shown();
  }
  // Waits until no real picture is kept back any more: the render thread
  // sees the step its sequence ends at within a millisecond of idling. The
  // bound only keeps a broken renderer from hanging the test.
  static void wait_real_shown() {
    const uint64_t give_up = SDL_GetTicks() + 20000;
    while (glr::s_fg_real_kept.load() && SDL_GetTicks() < give_up) SDL_Delay(1);
    EXPECT_EQ(glr::s_fg_real_kept.load(), 0) << "the kept real picture was never shown";
  }
  // Lets the render thread finish the flip's sequence (on the wall clock
  // its pictures are due at refresh steps) before the guest goes on.
  static void settle() {
    rt_drain();
    if (g_virtual) return;  // every vblank ended with its sequence done
    for (int i = 0; i < 400 && glr::s_fg_real_kept.load(); ++i) SDL_Delay(5);
  }
  static std::vector<Swap> take() {
    settle();
    std::lock_guard<std::mutex> lock(g_swaps_mutex);
    std::vector<Swap> out;
    out.swap(g_swaps);
    return out;
  }
  static std::string json() {
    char buf[4096];
    gl_renderer_frame_gen_json(buf, sizeof buf);
    return buf;
  }
  // On the virtual clock each of `frames` flips from the fourth on (the
  // third closes the two lists a picture needs) plans one in-between
  // picture (two refreshes a flip at 60 Hz) and its sequence runs to its
  // end: none is flushed and each ends with its kept real picture. Answers
  // the pictures generated.
  static uint64_t expect_whole_sequences(int frames) {
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    const std::string j = json();
    EXPECT_EQ(generated, uint64_t(frames - 3)) << j;
    EXPECT_EQ(real, generated) << j;
    EXPECT_NE(j.find("\"flushed\":0,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"flips\":" + std::to_string(frames) + ","), std::string::npos) << j;
    EXPECT_NE(j.find("\"noplan_why\":\"\","), std::string::npos) << j;
    return generated;
  }
  std::vector<uint16_t> vram_;
};

TEST_F(GlFgThread, ForcedGenerationShowsAGeneratedPictureBeforeEachKeptRealOne) {
  use_virtual_clock();
  SavedEnv force("PSX_FRAME_GEN_FORCE");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  ASSERT_EQ(gl_renderer_frame_generation(), 1);
  constexpr int kFrames = 8;
  for (int f = 0; f < kFrames; ++f) guest_frame(f);
  const std::vector<Swap> swaps = take();

  const uint64_t generated = expect_whole_sequences(kFrames);
  const std::string j = json();
  EXPECT_NE(j.find("\"enabled\":1,\"active\":1,\"forced\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"flip_vblanks\":2,"), std::string::npos) << j;

  const size_t g_count = expect_generated_equal_real(swaps);
  EXPECT_EQ(g_count, generated);
  // Every flip's real picture once (the repeat of an unchanged display is
  // not presented again), with the in-between picture before it.
  EXPECT_EQ(swaps.size(), kFrames + generated);
}

// Pixels of a swap whose colour is mostly `channel` (0 red, 1 green, 2
// blue) in columns [x0, x1).
int pixels_of(const Swap& s, int channel, int x0, int x1) {
  int n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &s.rgba[(size_t(y) * kW + x) * 4];
      bool mostly = p[channel] > 200;
      for (int c = 0; c < 3; ++c) mostly = mostly && (c == channel || p[c] < 60);
      n += mostly;
    }
  return n;
}

TEST_F(GlFgThread, ForcedGenerationOfWidescreenFramesShowsTheirRealPictureWithMargins) {
  use_virtual_clock();
  SavedEnv force("PSX_FRAME_GEN_FORCE");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  gl_backend_get()->wide_configure(428, 54);
  constexpr int kFrames = 8;
  for (int f = 0; f < kFrames; ++f) guest_frame_wide(f);
  const std::vector<Swap> swaps = take();
  const uint64_t generated = expect_whole_sequences(kFrames);
  EXPECT_EQ(expect_generated_equal_real(swaps), generated);
  // The generated pictures are the wide ones: the margins' triangles (blue
  // left, red right) are in them, beside the 4:3 band.
  for (const Swap& s : swaps) {
    if (s.kind != 'g') continue;
    EXPECT_GT(pixels_of(s, 2, 0, kW / 8), 100) << "left margin";
    EXPECT_GT(pixels_of(s, 0, kW * 7 / 8, kW), 100) << "right margin";
  }
}

// With a post-processing chain (one pass inverting the picture), the
// in-between pictures are post-processed as their real ones are, through
// the 4:3 present and through the widescreen one: with nothing moving each
// equals its kept real picture, which the chain has inverted.
TEST_F(GlFgThread, GeneratedPicturesArePostProcessedAsTheirRealOnes) {
  use_virtual_clock();
  SavedEnv force("PSX_FRAME_GEN_FORCE"), shader_env("PSX_POST_SHADER");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  unsetenv("PSX_POST_SHADER");
  const fs::path dir = fs::temp_directory_path() / ("kv_gl_fg_thread_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "invert.glsl") << "void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n";
  std::ofstream(dir / "chain.pfx") << "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n";
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "widescreen" : "4:3");
    gl_renderer_set_post_shader((dir / "chain.pfx").c_str());
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    gl_renderer_set_frame_generation(1);
    if (wide) gl_backend_get()->wide_configure(428, 54);
    constexpr int kFrames = 6;
    for (int f = 0; f < kFrames; ++f) wide ? guest_frame_wide(f) : guest_frame(f);
    const std::vector<Swap> swaps = take();
    // Switched on afresh: one picture for each flip from the fourth on; the
    // second time from the third, the display's two buffers being known.
    EXPECT_EQ(expect_generated_equal_real(swaps), size_t(kFrames - (wide ? 2 : 3)));
    // The fill (16 per channel) shows as 132, widened; inverted 123.
    for (const Swap& s : swaps) EXPECT_EQ(px(s, kW / 2, kH * 2 / 3), "123/123/123") << "the fill inverted";
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_post_shader("");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// With the present thread the pictures go through its image slots: the
// in-between ones are generated all the same, every picture it shows is
// one of the guest's two (nothing moves; buffer B holds only the fill) and
// it shows one per swap: each flip's in-between picture, its kept real one.
TEST_F(GlFgThread, ForcedGenerationThroughThePresentThread) {
  use_virtual_clock();
  gl_renderer_render_thread_stop();
  gl_renderer_set_present_thread(1, 3);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  ASSERT_EQ(gl_renderer_present_thread_active(), 1);
  SavedEnv force("PSX_FRAME_GEN_FORCE");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  constexpr int kFrames = 8;
  for (int f = 0; f < kFrames; ++f) guest_frame(f);
  settle();
  pt_drain();
  const std::vector<Swap> swaps = take();
  PtStats pts{};
  pt_get_stats(&pts);
  gl_renderer_render_thread_stop();
  gl_renderer_set_present_thread(0, 3);
  const uint64_t generated = expect_whole_sequences(kFrames);
  EXPECT_EQ(swaps.size(), pts.presents);
  EXPECT_EQ(swaps.size(), kFrames + generated) << "each flip's real picture, and its in-between one";
  std::vector<std::vector<uint8_t>> distinct;
  for (const Swap& s : swaps) {
    if (std::find(distinct.begin(), distinct.end(), s.rgba) == distinct.end()) distinct.push_back(s.rgba);
  }
  EXPECT_LE(distinct.size(), 2u) << "only the guest's two pictures are shown";
  // The fill (16 per channel) shows widened, as 132.
  for (const Swap& s : swaps) EXPECT_EQ(px(s, 10, 230), "132/132/132") << "the fill, never black";
}

double json_number(const std::string& j, const char* key) {
  const size_t at = j.find("\"" + std::string(key) + "\":");
  return at == std::string::npos ? -1.0 : std::atof(j.c_str() + at + std::strlen(key) + 3);
}

// Every generated picture is timed: its GPU query and CPU time are read
// back at a later flip without waiting, so the cost totals dynamic
// resolution reads (through its production source) grow with pictures of
// non-zero cost, the estimator took them (after the two it ignores while
// the generation surface is new), and the real frames' cost, the swap
// time and the share of a flip left to real rendering follow. The clock
// moves a microsecond with every reading, so every flip's sequence runs to
// its end under any load and the CPU times are counts of readings.
TEST_F(GlFgThread, GeneratedPicturesAreTimedAndDynamicResolutionSeesTheirCost) {
  use_virtual_clock(true);
  SavedEnv force("PSX_FRAME_GEN_FORCE");
  setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  gl_renderer_set_frame_generation(1);
  // Real frames measured as dynamic resolution asks for them; their cost
  // window pauses while a picture is drawn.
  const int measuring = gl_renderer_render_thread_measure(1);
  // The totals only grow over a process: differences are compared.
  uint64_t g0 = 0, m0 = 0, c0 = 0;
  const DynresSources& dynres = dynres_sources_production();
  ASSERT_EQ(dynres.frame_gen_costs, &gl_renderer_frame_gen_costs);
  EXPECT_EQ(dynres.frame_gen_costs(&g0, &m0, &c0), c0);
  const std::string j0 = json();
  for (int f = 0; f < 12; ++f) guest_frame(f);
  take();
  uint64_t generated = 0, measured = 0, cost_ns = 0;
  const uint64_t total = dynres.frame_gen_costs(&generated, &measured, &cost_ns);
  const std::string j = json();
  generated -= g0, measured -= m0, cost_ns -= c0;
  EXPECT_EQ(generated, expect_whole_sequences(12)) << j;
  EXPECT_GE(measured + 2, generated) << "read back by the following flips: " << j;
  EXPECT_LE(measured, generated) << j;
  EXPECT_EQ(total, cost_ns + c0);
  EXPECT_GT(cost_ns, 0u);
  EXPECT_LT(cost_ns / std::max<uint64_t>(measured, 1), 1000000000u) << "a picture costs less than a second";
  auto grew = [&](const char* key) { return json_number(j, key) - json_number(j0, key); };
  EXPECT_EQ(grew("gen_samples") + grew("gen_cold"), double(measured)) << j;
  EXPECT_EQ(grew("gen_cold"), double(std::min<uint64_t>(measured, 2))) << "the new generation surface's first two: " << j;
  EXPECT_GT(json_number(j, "gen_ms"), 0) << j;
  EXPECT_GT(std::max(json_number(j, "gen_gpu_ms"), json_number(j, "gen_cpu_ms")), 0) << j;
  EXPECT_GT(json_number(j, "real_ms"), 0) << "real frames are measured: " << j;
  uint64_t rt[6] = {};
  gl_renderer_render_thread_costs(rt);
  EXPECT_EQ(rt[5], 0u) << "no frame-cost window was spoilt by the pictures drawn inside it";
  gl_renderer_render_thread_measure(measuring);
  EXPECT_EQ(json_number(j, "real_ms"), json_number(j, "real_cpu_ms")) << j;
  EXPECT_GT(json_number(j, "swap_ms"), 0) << j;
  const double share = gl_renderer_frame_gen_real_share();
  EXPECT_LT(share, 1.0);
  EXPECT_GE(share, 0.35);
  // Switched off, the totals stay (dynamic resolution takes differences)
  // and the share is whole again.
  gl_renderer_set_frame_generation(0);
  EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
  uint64_t m1 = 0;
  dynres.frame_gen_costs(nullptr, &m1, nullptr);
  EXPECT_EQ(m1, m0 + measured);
}

TEST_F(GlFgThread, OffOrUnforcedWithoutSourcesGeneratesNothing) {
  struct Case {
    const char* name;
    int on;
  } cases[] = {{"off", 0}, {"on without a camera fit", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv force("PSX_FRAME_GEN_FORCE");
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation(c.on);
    uint64_t g0 = 0, r0 = 0;
    gl_renderer_frame_gen_counts(&g0, &r0);
    for (int f = 0; f < 6; ++f) guest_frame(f);
    const std::vector<Swap> swaps = take();
    uint64_t generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    EXPECT_EQ(generated, g0);
    EXPECT_EQ(real, r0);
    for (const Swap& s : swaps) EXPECT_EQ(s.kind, 'r');
    // A repeat of an unchanged display is not presented again.
    EXPECT_EQ(swaps.size() + glr::s_rth_presents_stale.exchange(0), 6u)
        << "every flip is shown or dropped as stale";
    const std::string j = json();
    EXPECT_NE(j.find(c.on ? "\"enabled\":1," : "\"enabled\":0,"), std::string::npos) << j;
    if (c.on) {
      // Flat triangles carry no vertex sources: the fit refuses.
      EXPECT_EQ(j.find("\"rejected\":0,"), std::string::npos) << j;
    }
    gl_renderer_set_frame_generation(0);
  }
}

}  // namespace
}  // namespace kelvantor::test::gl_fg_thread_test
