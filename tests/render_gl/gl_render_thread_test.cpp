// The OpenGL renderer's render thread: the recorded command set against its
// catalogue, recording against the direct path, the guard, the start
// refusals, the stale-present rule, the oversize fallback, the frame costs,
// the present thread and what stop copies back.
#include <gtest/gtest.h>

#include <SDL3/SDL_video.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/present_thread.h"
#include "gpu/render_thread.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "support/backend_diff_rows.h"
#include "support/gpu_recording_backend.h"

namespace kelvantor::test {
namespace {

using Vram = std::vector<uint16_t>;

// ---- the command set, without OpenGL ---------------------------------------

struct Captured {
  RtCmdHeader header;
  std::vector<uint8_t> payload;
};

std::mutex g_cap_mutex;
std::vector<Captured> g_cap;

void capture_exec(void*, const RtCmdHeader* h, const void* payload) {
  std::lock_guard<std::mutex> lock(g_cap_mutex);
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  g_cap.push_back(Captured{*h, std::vector<uint8_t>(p, p + h->payload_size)});
}
void no_context(void*, int) {}

// The recording side running against a bare ring whose executor only keeps
// the records.
class RecordedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cap.clear();
    RtConfig c{};
    c.ring_size = kRtMinRingBytes * 4;
    c.frames_ahead_limit = 2;
    c.execute = capture_exec;
    c.context = no_context;
    ASSERT_EQ(rt_start(&c), 1);
    glr::s_rth_on = 1;
    glr::s_rthm_wide_w = 0;
    glr::s_rthe_flat_bd = glr::s_rthe_vp_w = glr::s_rthe_bg_full = -1;
  }
  void TearDown() override {
    glr::s_rth_on = 0;
    glr::s_rthm_wide_w = 0;
    rt_stop();
  }
  std::vector<Captured> take() {
    rt_drain();
    std::lock_guard<std::mutex> lock(g_cap_mutex);
    std::vector<Captured> out;
    out.swap(g_cap);
    return out;
  }
  static std::vector<uint32_t> words(const Captured& c) {
    std::vector<uint32_t> w(c.payload.size() / 4);
    if (!w.empty()) std::memcpy(w.data(), c.payload.data(), w.size() * 4);
    return w;
  }
};

uint32_t fb(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One catalogue row: how the command is recorded, its opcode, payload size
// and words, and the call the decoded record makes on a backend table
// (empty: the executor handles it itself).
struct CatalogueRow {
  const char* what;
  std::function<void()> record;
  uint16_t opcode;
  uint32_t payload_bytes;
  std::vector<uint32_t> words;
  std::string decoded;
};

std::vector<CatalogueRow> catalogue() {
  const GrBackend& t = GL_RT_BACKEND;
  auto ints = [](uint32_t op, std::vector<uint32_t> w) {
    return [op, w] { ASSERT_EQ(glr::rth_rec_ints(op, 0, int(w.size()), w.data()), 1); };
  };
  std::vector<uint32_t> fg(21);
  for (int i = 0; i < 21; ++i) fg[size_t(i)] = uint32_t(i * 7 + 1);
  std::vector<uint32_t> projected(54);
  for (int i = 0; i < 54; ++i) projected[size_t(i)] = uint32_t(0xA0 + i);
  return {
      {"semi", [&] { t.set_semi_transparency(1, 6); }, 1, 8, {1, 6}, "set_semi_transparency(1, 2)"},
      {"mask", [&] { t.set_mask_bits(1, 0); }, 2, 8, {1, 0}, "set_mask_bits(1, 0)"},
      {"texwin", [&] { t.set_texture_window(0xFFFFFu); }, 3, 4, {0xFFFFF}, "set_texture_window(1048575)"},
      {"modulation", [&] { t.set_color_modulation(1, 2, 255, 1); }, 4, 16, {1, 2, 255, 1},
       "set_color_modulation(1, 2, 255, 1)"},
      {"precise", [&] { t.set_precise_triangle(1, -65536, 2, 3, 4, 5, 0x7FFFFFFF); }, 5, 28,
       {1, 0xFFFF0000u, 2, 3, 4, 5, 0x7FFFFFFF}, "set_precise_triangle(1, -65536, 2, 3, 4, 5, 2147483647)"},
      {"perspective", [&] { t.set_perspective_triangle(1, 0.5f, 2.0f, -1.25f); }, 6, 16,
       {1, fb(0.5f), fb(2.0f), fb(-1.25f)}, "set_perspective_triangle(1, 0.5, 2, -1.25)"},
      {"fill", [&] { t.fill_rect(-3, 4, 5, 6, 0xFFFF); }, 7, 20, {0xFFFFFFFDu, 4, 5, 6, 0xFFFF},
       "fill_rect(-3, 4, 5, 6, 65535)"},
      {"copy", [&] { t.copy_rect(1, 2, 3, 4, 5, 6); }, 8, 24, {1, 2, 3, 4, 5, 6}, "copy_rect(1, 2, 3, 4, 5, 6)"},
      {"flat tri", [&] { t.draw_flat_triangle(1, 2, 3, 4, 5, 6, 0x8001); }, 9, 28, {1, 2, 3, 4, 5, 6, 0x8001},
       "draw_flat_triangle(1, 2, 3, 4, 5, 6, 32769)"},
      {"gouraud", [&] { t.draw_gouraud_triangle(1, 2, 0xFFFF, 3, 4, 7, 5, 6, 8); }, 10, 36,
       {1, 2, 0xFFFF, 3, 4, 7, 5, 6, 8}, "draw_gouraud_triangle(1, 2, 65535, 3, 4, 7, 5, 6, 8)"},
      {"textured tri",
       [&] { t.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0, 511, 0x8FFF); },
       11, 60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0, 511, 0x8FFF},
       "draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 65520, 511, 36863)"},
      {"shaded textured",
       [&] {
         t.draw_shaded_textured_triangle(1, 2, 3, 4, 0xFFFFFF, 5, 6, 7, 8, 0x10203, 9, 10, 11, 12, 0x80, 16, 480, 0x1F,
                                         1);
       },
       12, 76, {1, 2, 3, 4, 0xFFFFFF, 5, 6, 7, 8, 0x10203, 9, 10, 11, 12, 0x80, 16, 480, 0x1F, 1},
       "draw_shaded_textured_triangle(1, 2, 3, 4, 16777215, 5, 6, 7, 8, 66051, 9, 10, 11, 12, 128, 16, 480, 31, 1)"},
      {"flat rect", [&] { t.draw_flat_rect(1, 2, 3, 4, 0xFFFF); }, 13, 20, {1, 2, 3, 4, 0xFFFF},
       "draw_flat_rect(1, 2, 3, 4, 65535)"},
      {"textured rect", [&] { t.draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF); }, 14, 36,
       {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF}, "draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 65535)"},
      {"scaled rect", [&] { t.draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }, 15, 44,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)"},
      {"line", [&] { t.draw_line(1, 2, 3, 4, 0xFFFF); }, 16, 20, {1, 2, 3, 4, 0xFFFF}, "draw_line(1, 2, 3, 4, 65535)"},
      {"shaded line", [&] { t.draw_shaded_line(1, 2, 0xFFFF, 3, 4, 9); }, 17, 24, {1, 2, 0xFFFF, 3, 4, 9},
       "draw_shaded_line(1, 2, 65535, 3, 4, 9)"},
      {"vram write", [&] { t.vram_write(1023, 511, 0xFFFF); }, 18, 12, {1023, 511, 0xFFFF},
       "vram_write(1023, 511, 65535)"},
      {"draw area", [&] { t.set_draw_area(1, 2, 3, 4); }, 20, 16, {1, 2, 3, 4}, "set_draw_area(1, 2, 3, 4)"},
      {"draw offset", [&] { t.set_draw_offset(-1, 2); }, 21, 8, {0xFFFFFFFFu, 2}, "set_draw_offset(-1, 2)"},
      {"wide configure", [&] { t.wide_configure(0, 5); }, 22, 8, {0, 5}, "wide_configure(0, 5)"},
      {"wide view", [&] { t.wide_set_view(1, 2, 3, 4); }, 23, 16, {1, 2, 3, 4}, "wide_set_view(1, 2, 3, 4)"},
      {"wide target", [&] { t.wide_set_target(512); }, 24, 4, {512}, "wide_set_target(512)"},
      {"wide disable", [&] { t.wide_disable_target(); }, 25, 4, {0}, "wide_disable_target()"},
      {"wide clear", [&] { t.wide_clear(1, 2, 3, 0xFFFF); }, 26, 16, {1, 2, 3, 0xFFFF}, "wide_clear(1, 2, 3, 65535)"},
      {"wide margins", [&] { t.wide_clear_margins(1, 2, 3, 0xFFFF, 5); }, 27, 20, {1, 2, 3, 0xFFFF, 5},
       "wide_clear_margins(1, 2, 3, 65535, 5)"},
      {"projected", ints(28, projected), 28, 216, projected, ""},
      {"recovery", [] { gl_renderer_note_wide_triangle_recovery(1); }, 29, 4, {1}, ""},
      {"interp", ints(30, {1}), 30, 4, {1}, ""},
      {"peek", ints(34, {1, 2, 3, 4, 5, 6}), 34, 24, {1, 2, 3, 4, 5, 6}, ""},
      {"dyn step", ints(36, {2, 0, 0, 0, 320, 240}), 36, 24, {2, 0, 0, 0, 320, 240}, ""},
      {"frame mark", ints(37, {0}), 37, 4, {0}, ""},
      {"fg source", ints(38, fg), 38, 84, fg, ""},
      {"depth", [&] { t.set_depth_triangle(1, 0.25f, 1.5f, 3.0f); }, 39, 16, {1, fb(0.25f), fb(1.5f), fb(3.0f)},
       "set_depth_triangle(1, 0.25, 1.5, 3)"},
      {"hd note", [&] { t.hd_texture_note(3, 1, 2, 3, 4, 5, 6); }, 40, 28, {3, 1, 2, 3, 4, 5, 6}, ""},
      {"dither", [&] { t.set_dither(7); }, 41, 4, {1}, "set_dither(1)"},
      {"feedback", [&] { t.wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); }, 42, 48,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)"},
      {"skip field", [&] { t.set_skip_field(-1); }, 43, 4, {0xFFFFFFFFu}, "set_skip_field(-1)"},
  };
}

TEST_F(RecordedCommands, EveryFixedCommandMatchesTheCatalogueBothWays) {
  RecordingBackend backend;
  for (const CatalogueRow& row : catalogue()) {
    SCOPED_TRACE(row.what);
    row.record();
    const std::vector<Captured> got = take();
    ASSERT_EQ(got.size(), 1u);
    const Captured& c = got[0];
    EXPECT_EQ(c.header.opcode, row.opcode);
    EXPECT_EQ(c.header.argument, 0u) << "no wide surface: no backdrop tag";
    EXPECT_EQ(c.header.payload_size, row.payload_bytes);
    EXPECT_EQ(c.header.size, (row.payload_bytes + 31) & ~15u);
    EXPECT_EQ(words(c), row.words);
    if (row.opcode != 28) {
      EXPECT_EQ(glr::rt_gl_fixed_payload(row.opcode), row.payload_bytes);
    }
    backend.clear();
    glr::rth_dispatch(backend.table(), &c.header, c.payload.data());
    if (row.decoded.empty()) {
      EXPECT_TRUE(backend.calls().empty());
    } else {
      ASSERT_EQ(backend.calls().size(), 1u);
      EXPECT_EQ(backend.calls()[0], row.decoded);
    }
  }
  EXPECT_EQ(glr::rt_gl_fixed_payload(35), 0u);
  EXPECT_EQ(glr::rt_gl_word_kinds(35), nullptr);
  EXPECT_EQ(glr::rt_gl_word_kinds(44), nullptr);
}

TEST_F(RecordedCommands, UploadCarriesItsPixelsAndAnEmptyOneNone) {
  RecordingBackend backend;
  const uint16_t px[6] = {1, 2, 3, 0xFFFF, 5, 6};
  GL_RT_BACKEND.vram_transfer_in(10, 20, 3, 2, px);
  GL_RT_BACKEND.vram_transfer_in(10, 20, 0, 2, px);
  const std::vector<Captured> got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header.opcode, 19);
  EXPECT_EQ(got[0].header.payload_size, 16u + 12u);
  EXPECT_EQ(std::memcmp(got[0].payload.data() + 16, px, 12), 0);
  EXPECT_EQ(got[1].header.payload_size, 16u);
  glr::rth_dispatch(backend.table(), &got[0].header, got[0].payload.data());
  glr::rth_dispatch(backend.table(), &got[1].header, got[1].payload.data());
  EXPECT_EQ(backend.calls(), (std::vector<std::string>{"vram_transfer_in(10, 20, 3, 2, ptr)",
                                                       "vram_transfer_in(10, 20, 0, 2, null)"}));
  // A record whose pixel count does not fit its payload is not replayed.
  Captured cut = got[0];
  cut.header.payload_size = 16 + 10;
  backend.clear();
  glr::rth_dispatch(backend.table(), &cut.header, cut.payload.data());
  EXPECT_TRUE(backend.calls().empty());
}

TEST_F(RecordedCommands, PresentRecordHeadAndArgumentCount) {
  const int32_t six[6] = {1, 2, 320, 240, 1, 1};
  ASSERT_EQ(glr::rth_record_present(31, 6, six), 1);
  int32_t ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = 100 + i;
  ASSERT_EQ(glr::rth_record_present(32, 10, ten), 1);
  const std::vector<Captured> got = take();
  ASSERT_EQ(got.size(), 2u);
  for (const Captured& c : got) {
    EXPECT_EQ(c.header.payload_size, 88u) << "no overlay images";
    glr::RtPresentRecord head;
    std::memcpy(&head, c.payload.data(), 88);
    EXPECT_EQ(head.image_mask, 0u);
  }
  glr::RtPresentRecord a, b;
  std::memcpy(&a, got[0].payload.data(), 88);
  std::memcpy(&b, got[1].payload.data(), 88);
  EXPECT_EQ(got[0].header.opcode, 31);
  EXPECT_EQ(a.n, 6);
  EXPECT_EQ(a.args[5], 1);
  EXPECT_EQ(a.args[6], 0);
  EXPECT_EQ(b.n, 10);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.args[i], 100 + i);
}

TEST_F(RecordedCommands, WideSurfaceTagsDrawsAndSendsTheEnvironmentOnChange) {
  glr::s_rthm_wide_w = 640;
  const int32_t stretch = g_ws_bd_stretch_on;
  g_ws_bd_stretch_on = 1;
  GL_RT_BACKEND.draw_flat_triangle(0, 0, 1, 1, 2, 0, 5);
  GL_RT_BACKEND.draw_line(0, 0, 1, 1, 5);
  GL_RT_BACKEND.set_dither(1);
  g_ws_bd_stretch_on = 0;
  GL_RT_BACKEND.draw_line(0, 0, 1, 1, 5);
  g_ws_bd_stretch_on = stretch;
  const std::vector<Captured> got = take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].header.opcode, 33) << "the environment precedes the first command";
  EXPECT_EQ(got[0].header.payload_size, 12u);
  EXPECT_EQ(got[1].header.opcode, 9);
  EXPECT_EQ(got[1].header.argument & 1, 1) << "a draw carries a valid tag";
  EXPECT_EQ(got[2].header.opcode, 16);
  EXPECT_EQ(got[2].header.argument, got[1].header.argument);
  EXPECT_EQ(got[3].header.opcode, 41);
  EXPECT_EQ(got[3].header.argument, 0) << "only draws are tagged";
  EXPECT_EQ(got[4].header.argument, 0) << "backdrop stretch off";
}

#ifdef NDEBUG  // a debug build stops at a refused record
TEST_F(RecordedCommands, RefusedRecordsAreCountedNotSilent) {
  const uint64_t before = glr::s_rth_refused;
  void* open = rt_cmd_begin(1, 0, 4);  // a reservation left open refuses the next
  ASSERT_NE(open, nullptr);
  glr::s_rthm_wide_w = 640;
  GL_RT_BACKEND.set_dither(1);
  EXPECT_EQ(glr::s_rthe_flat_bd, -1) << "an environment that was not sent goes out again";
  EXPECT_EQ(glr::s_rth_refused, before + 2);
  rt_cmd_commit();
  GL_RT_BACKEND.set_dither(1);
  const std::vector<Captured> got = take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].header.opcode, 33);
  EXPECT_EQ(got[2].header.opcode, 41);
}
#endif

TEST(PresentThreadSetting, SlotCountsAreClamped) {
  const struct {
    int slots, want;
  } cases[] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {-5, 2}};
  for (const auto& c : cases) {
    gl_renderer_set_present_thread(1, c.slots);
    EXPECT_EQ(glr::s_pt_slots, c.want) << c.slots;
  }
  gl_renderer_set_present_thread(0, 3);
  EXPECT_EQ(glr::s_pt_want, 0);
}

// ---- with OpenGL -------------------------------------------------------------

// The renderer up on a caller's image with the OpenGL table active, as the
// GPU core has it.
class GlRenderThread : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    gl_renderer_test_rt_reset_counters();
    gl_renderer_test_swap_seam(&no_swap);
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gl_renderer_test_rt_ring_bytes(0);
    gl_renderer_test_rt_exec_delay_us(0);
    gl_renderer_test_rt_gate(false);
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_test_hide_entry(nullptr);
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_hd_texture_mode(0);
    GlTest::TearDown();
    gr_use_table(nullptr, 0);
    gpu_write_gp1(0x08000000);
  }
  static int no_swap(double* took) {
    *took = 0.0;
    return 1;
  }
  void up(Vram& v, int scale = 1) {
    bring_up(v.data(), scale);
    gr_use_table(&GL_BACKEND, 1);
  }
  // The renderer up on the fixture's own image, which outlives the shutdown
  // at the end of the test.
  Vram& up_with(Vram image, int scale = 1) {
    image_ = std::move(image);
    up(image_, scale);
    return image_;
  }
  Vram image_;
  // Starts the render thread with the present thread wanted (3 slots);
  // returns what the start printed.
  static std::string start_with_present_thread() {
    gl_renderer_set_present_thread(1, 3);
    testing::internal::CaptureStdout();
    const int started = gl_renderer_render_thread_start(2);
    std::fflush(stdout);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 1);
    return said;
  }
  static RtStats stats() {
    RtStats s{};
    rt_get_stats(&s);
    return s;
  }
  static bool acquired(const char* label) {
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    for (int i = 0; i < n; ++i)
      if (std::string(ev[i].reason) == label) return true;
    return false;
  }
};

// The GPU core keeps its own copy of uploads and pixel writes; the tables see
// the same calls.
Vram* g_public = nullptr;
GrBackend core_like(const GrBackend& table) {
  static GrBackend inner;
  inner = table;
  GrBackend t = table;
  t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t* px) {
    for (int r = 0; px && r < h; ++r)
      for (int c = 0; c < w; ++c) (*g_public)[size_t(((y + r) & 511) * 1024 + ((x + c) & 1023))] = px[r * w + c];
    inner.vram_transfer_in(x, y, w, h, px);
  };
  t.vram_write = [](int x, int y, uint16_t v) {
    (*g_public)[size_t((y & 511) * 1024 + (x & 1023))] = v;
    inner.vram_write(x, y, v);
  };
  return t;
}

TEST_F(GlRenderThread, RecordedSequencesLeaveTheSameVramAsTheDirectPath) {
  uint32_t seed = 900;
  for (const DiffRow& row : backend_diff_rows()) {
    SCOPED_TRACE(row.name);
    ++seed;
    Vram results[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      Vram v = patterned_vram(seed);
      g_public = &v;
      up(v);
      if (threaded) {
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
      }
      ASSERT_EQ(gl_backend_get(), threaded ? &GL_RT_BACKEND : &GL_BACKEND);
      const GrBackend t = core_like(*gl_backend_get());
      base_draw_state(t);
      upload_diff_textures(t);
      row.seq(t);
      if (threaded) {
        EXPECT_EQ(stats().acquires, 0u) << "the whole row was recorded";
        EXPECT_GT(stats().commands, 0u);
      }
      gl_renderer_sync_cpu();
      gl_renderer_render_thread_stop();
      shut_down();
      results[threaded] = v;
    }
    EXPECT_TRUE(results[0] == results[1]);
  }
  g_public = nullptr;
}

TEST_F(GlRenderThread, GuardReturnsWhatWasDrawnAndMirrorsGiveWayUntilTheBoundary) {
  up_with(patterned_vram(5), 2);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GrBackend& t = *gl_backend_get();
  t.set_draw_area(10, 20, 300, 400);
  int a[4] = {};
  t.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{10, 20, 300, 400})) << "the mirror";
  EXPECT_EQ(t.scale(), 2);
  t.fill_rect(40, 40, 8, 8, 0x1234);
  EXPECT_EQ(stats().acquires, 0u);
  EXPECT_EQ(t.vram_read(42, 43), 0x1234) << "what was just drawn";
  EXPECT_TRUE(acquired("vram_read"));
  EXPECT_EQ(rt_held(), 1);
  // Held: the direct values (the mirror is changed to tell them apart).
  glr::s_rthm_scale = 7;
  glr::s_rthm_area[0] = 99;
  EXPECT_EQ(t.scale(), 2);
  t.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_EQ(a[0], 10);
  const uint64_t records = stats().commands;
  t.fill_rect(0, 0, 4, 4, 0x0001);
  EXPECT_EQ(stats().commands, records) << "held: drawn directly";
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0) << "eligible: handed back";
  EXPECT_EQ(glr::s_rthm_scale, 2) << "mirrors refreshed";
  t.fill_rect(0, 0, 4, 4, 0x0002);
  EXPECT_EQ(stats().commands, records + 1);
  EXPECT_EQ(t.vram_read(1, 1), 0x0002);
}

TEST_F(GlRenderThread, TwentyFourBitDisplayDrawsOnTheMainThreadUntilEligible) {
  up_with(patterned_vram(6));
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const GrBackend& t = *gl_backend_get();
  const uint64_t records = stats().commands;
  {
    // The display turns 24-bit without telling the renderer, so that the
    // draw is the first to notice.
    RecordingBackend quiet;
    gr_use_table(quiet.table(), 1);
    gpu_write_gp1(0x08000010);
    gr_refresh_backend();
  }
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  ASSERT_EQ(gr_backend_table(), &GL_RT_BACKEND);
  t.fill_rect(0, 0, 4, 4, 0x0003);
  EXPECT_TRUE(acquired("depth24"));
  EXPECT_EQ(stats().commands, records);
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 1) << "still 24-bit: kept";
  t.fill_rect(0, 0, 4, 4, 0x0004);
  EXPECT_EQ(stats().commands, records);
  gpu_write_gp1(0x08000000);  // held: told directly
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(rt_held(), 0);
  t.fill_rect(0, 0, 4, 4, 0x0005);
  EXPECT_EQ(stats().commands, records + 1);
  EXPECT_EQ(t.vram_read(0, 0), 0x0005);
}

TEST_F(GlRenderThread, RefusedStartsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> set, undo;
  };
  const Case cases[] = {
      {"24-bit display", [] { gpu_write_gp1(0x08000010); }, [] { gpu_write_gp1(0x08000000); }},
      {"dual raster", [] { gl_renderer_set_cpu_auth_dual(1); }, [] { gl_renderer_set_cpu_auth_dual(0); }},
      {"24-bit upload skip", [] { glr::s_depth24_skip_up = 1; }, [] { glr::s_depth24_skip_up = 0; }},
      {"HD authority with an upload open",
       [] {
         gl_renderer_set_hd_texture_mode(1);
         glr::s_rth_a0_open = 1;
       },
       [] {
         glr::s_rth_a0_open = 0;
         gl_renderer_set_hd_texture_mode(0);
       }},
      {"software backend", [] { gr_use_table(nullptr, 0); }, [] { gr_use_table(&GL_BACKEND, 1); }},
  };
  up_with(patterned_vram(7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    uint16_t* before = glr::s_vram;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_EQ(glr::s_vram, before);
    EXPECT_EQ(rt_running(), 0);
    c.undo();
  }
  shut_down();
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "no context";
}

TEST_F(GlRenderThread, FramesAheadIsClampedToOneThroughEight) {
  up_with(patterned_vram(8));
  const struct {
    int ask, limit;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {8, 8}, {20, 8}};
  for (const auto& c : cases) {
    ASSERT_EQ(gl_renderer_render_thread_start(c.ask), 1);
    EXPECT_EQ(stats().frames_ahead_limit, c.limit) << c.ask;
    gl_renderer_render_thread_stop();
  }
}

TEST_F(GlRenderThread, StalePresentIsSkippedButNeverTwoInARow) {
  up_with(patterned_vram(9));
  ASSERT_EQ(gl_renderer_render_thread_start(3), 1);
  gl_renderer_test_rt_gate(true);
  // Three frames recorded while the executor is held at the first present.
  for (int f = 0; f < 3; ++f) {
    gl_backend_get()->fill_rect(0, 0, 8, 8, uint16_t(f + 1));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
  }
  EXPECT_EQ(stats().frames_ahead_waits, 0u) << "three ahead is within the limit";
  gl_renderer_test_rt_gate(false);
  rt_drain();
  EXPECT_EQ(glr::s_rth_presents_stale.load(), 1u);
  EXPECT_EQ(glr::s_rth_presents, 3u);
  char json[4096];
  gl_renderer_render_thread_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"presents\":3,\"presents_stale\":1,"), std::string::npos) << json;
}

TEST_F(GlRenderThread, HeldExecutorMakesTheBoundaryWaitBeyondTheLimit) {
  up_with(patterned_vram(10));
  ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
  gl_renderer_test_rt_gate(true);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();  // one ahead: within the limit
  EXPECT_EQ(stats().frames_ahead_waits, 0u);
  std::thread opener([] {
    // The boundary below cannot return before the gate opens.
    while (stats().frames_ahead_waits == 0 && stats().space_waits == 0) std::this_thread::yield();
    gl_renderer_test_rt_gate(false);
  });
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();
  opener.join();
  EXPECT_EQ(stats().frames_ahead_waits, 1u);
  EXPECT_EQ(stats().space_waits, 0u) << "the wait is in the boundary, not in recording";
}

TEST_F(GlRenderThread, OversizeUploadFallsBackToTheMainThread) {
  Vram& v = up_with(Vram(1024 * 512, 0));
  g_public = &v;
  gl_renderer_test_rt_ring_bytes(kRtMinRingBytes);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  Vram image = patterned_vram(11);
  const GrBackend t = core_like(*gl_backend_get());
  t.vram_transfer_in(0, 0, 1024, 512, image.data());
  EXPECT_TRUE(acquired("oversize_upload"));
  EXPECT_EQ(stats().oversize_rejections, 1u);
  t.fill_rect(100, 100, 4, 4, 0x7FFF);  // held: direct
  gl_renderer_sync_cpu();
  image[100 * 1024 + 100] = 0x7FFF;
  EXPECT_EQ(v[100 * 1024 + 100], 0x7FFF);
  EXPECT_EQ(v[5 * 1024 + 700], image[5 * 1024 + 700]);
  EXPECT_EQ(v[511 * 1024 + 1023], image[511 * 1024 + 1023]);
  g_public = nullptr;
}

TEST_F(GlRenderThread, CostsCountFramesAndCpuOnlyWithoutTimer) {
  setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
  up_with(patterned_vram(12));
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
  for (int f = 0; f < 5; ++f) {
    gl_backend_get()->fill_rect(f * 8, 0, 8, 8, 0x1F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_render_thread_frame_boundary();
  }
  rt_drain();
  uint64_t c[6] = {};
  gl_renderer_render_thread_costs(c);
  EXPECT_EQ(c[0], 5u) << "frames";
  EXPECT_EQ(c[4], 0u) << "GPU frames";
  EXPECT_EQ(c[3], 0u) << "GPU ns";
  EXPECT_EQ(c[1], c[2]) << "cost is the CPU cost";
  EXPECT_EQ(c[5], 0u) << "dropped";
  EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
  gl_renderer_render_thread_costs(nullptr);
  unsetenv("PSX_DYNRES_GPU_TIMER");

  char json[4096];
  const int n = gl_renderer_render_thread_json(json, sizeof json);
  ASSERT_GT(n, 0);
  const std::string s(json);
  const char* keys[] = {"\"active\":1", "\"held\":", "\"max_frames\":2", "\"records\":", "\"bytes\":",
                        "\"frames_produced\":5", "\"frames_consumed\":5", "\"presents\":5", "\"presents_stale\":",
                        "\"acquires\":", "\"releases\":", "\"oversize\":", "\"backpressure_waits\":",
                        "\"backpressure_ms\":", "\"ring_full_waits\":", "\"ring_full_ms\":", "\"acquire_ms\":",
                        "\"render_busy_ms\":", "\"render_idle_ms\":", "\"ring_high_water\":", "\"recent_acquires\":[",
                        "\"present_thread\":{\"active\":0,"};
  size_t at = 0;
  for (const char* k : keys) {
    const size_t p = s.find(k, at);
    ASSERT_NE(p, std::string::npos) << k << " in order in " << s;
    at = p;
  }
  char small[40];
  EXPECT_GE(gl_renderer_render_thread_json(small, sizeof small), int(sizeof small)) << "stops when full";
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST_F(GlRenderThread, PresentThreadShowsTheFramesOnTheWindow) {
  up_with(Vram(1024 * 512, 0));
  const std::string said = start_with_present_thread();
  EXPECT_NE(said.find("kelvantor: present thread on (3 slots)"), std::string::npos) << said;
  EXPECT_EQ(gl_renderer_present_thread_active(), 1);
  const GrBackend& t = *gl_backend_get();
  for (int f = 0; f < 4; ++f) {
    t.fill_rect(0, 0, 1024, 512, 0x7C00);  // blue
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
  }
  rt_drain();
  pt_drain();
  PtStats pts{};
  pt_get_stats(&pts);
  EXPECT_GE(pts.presents, 1u);
  EXPECT_EQ(pts.slot_count, 3u);
  gl_renderer_render_thread_stop();
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  // The last frame is on the window (the seam stands in for the swap).
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(gl_test_window().window(), &w, &h);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  const size_t mid = (size_t(h / 2) * w + w / 2) * 4;
  EXPECT_EQ(px[mid + 0], 0);
  EXPECT_GE(px[mid + 2], 0xF0) << "blue in the middle";
}

TEST_F(GlRenderThread, WithoutFencesSwapsStayOnTheRenderThread) {
  gl_renderer_test_hide_entry("glFenceSync");
  up_with(Vram(1024 * 512, 0));
  const std::string said = start_with_present_thread();
  EXPECT_NE(said.find("kelvantor: present thread: no sync objects; swaps stay on the render thread\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(pt_running(), 0);
  uint64_t skips = 0, swaps = 0;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  gl_backend_get()->fill_rect(0, 0, 8, 8, 0x1F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(swaps, 1u) << "swapped by the render thread";
}

TEST_F(GlRenderThread, StopCopiesBackUnderHdAuthorityOnlyWhileRecording) {
  for (int held = 0; held < 2; ++held) {
    SCOPED_TRACE(held ? "held" : "recording");
    Vram v(1024 * 512, 0);
    up(v);
    gl_renderer_set_hd_texture_mode(1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const uint16_t px[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    if (!held) {
      // Only the render thread's copy gets it (no GPU-core copy here).
      gl_backend_get()->vram_transfer_in(8, 8, 2, 2, px);
      rt_drain();
      EXPECT_EQ(v[8 * 1024 + 8], 0) << "not yet public";
    } else {
      (void)gl_backend_get()->vram_read(0, 0);
      ASSERT_EQ(rt_held(), 1);
      glr::s_rth_vram_priv[8 * 1024 + 8] = 0x5555;  // stale private copy
    }
    gl_renderer_render_thread_stop();
    EXPECT_EQ(v[8 * 1024 + 8], held ? 0 : 0x1111);
    EXPECT_EQ(v[9 * 1024 + 9], held ? 0 : 0x4444);
    gl_renderer_set_hd_texture_mode(0);
    shut_down();
  }
}

}  // namespace
}  // namespace kelvantor::test
