// GPU diagnostics: counters, the widescreen census and its CSV dump, the
// shaded-quad capture and the precision switches.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/gte_projection.h"
#include "core/pgxp.h"
#include "gp0_fixture.h"
#include "gpu/gpu_diag.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GpuDiagTest : public Gp0Test {
 protected:
  void TearDown() override {
    gpu_ws_census_set(0);
    gpu_texture_correction_set(0);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_render_projective(0);
    gte_geometry_correction_set(0);
    std::remove(path_.c_str());
    Gp0Test::TearDown();
  }
  static WsCensusRecord census(uint32_t frame, uint32_t address) {
    WsCensusRecord r{};
    r.frame = frame;
    r.src_addr = address;
    r.cam_x = -2;
    r.cam_y = 3;
    r.x = -40;
    r.y = 12;
    r.xmin = -50;
    r.xmax = 700;
    r.base_x = 320;
    r.opcode = 0x2C;
    r.tagged = 1;
    return r;
  }
  const std::string path_ = "/tmp/kelvantor_census_" + std::to_string(getpid()) + ".csv";
};

constexpr const char* kHeader = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";

// One process-wide census ring, filled in order: the cases share it.
TEST_F(GpuDiagTest, CensusDumpAndRetention) {
  const uint64_t start = gpu_ws_census_seq();
  WsCensusRecord r = census(5, 0x80012345u);
  gpu_ws_census_append(&r);
  EXPECT_EQ(gpu_ws_census_seq(), start) << "census off: nothing stored";
  gpu_ws_census_set(7);
  for (uint32_t f = 5; f < 10; ++f) {
    r = census(f, 0x80010000u + f);
    gpu_ws_census_append(&r);
  }
  EXPECT_EQ(gpu_ws_census_seq(), start + 5);
  EXPECT_EQ(gpu_ws_census_dump(100, 200, path_.c_str()), 0);
  EXPECT_EQ(read_file(path_), kHeader) << "a range that matches nothing writes the header";
  EXPECT_EQ(gpu_ws_census_dump(6, 7, path_.c_str()), 2);
  EXPECT_EQ(read_file(path_), std::string(kHeader) + "6,0x80010006,-2,3,-40,12,-50,700,320,0x2C,1\n" +
                                  "7,0x80010007,-2,3,-40,12,-50,700,320,0x2C,1\n");
  EXPECT_EQ(gpu_ws_census_dump(0, 100, "/nonexistent-dir/census.csv"), -1);

  // Fill the ring once more plus one: the first of these is gone.
  const uint64_t first = gpu_ws_census_seq();
  for (uint64_t i = 0; i <= kWsCensusRecords; ++i) {
    r = census(uint32_t(1000 + i), uint32_t(i));
    gpu_ws_census_append(&r);
  }
  EXPECT_EQ(gpu_ws_census_seq(), first + kWsCensusRecords + 1);
  EXPECT_EQ(gpu_ws_census_dump(1000, 1000, path_.c_str()), 0) << "record 0 of 2,097,153 was overwritten";
  EXPECT_EQ(gpu_ws_census_dump(1001, 1002, path_.c_str()), 2);
  EXPECT_EQ(gpu_ws_census_dump(1000 + kWsCensusRecords, 0xFFFFFFFFu, path_.c_str()), 1) << "the newest is kept";
}

TEST_F(GpuDiagTest, ShadedQuadCapture) {
  const ShadedQuadCapture* buf = nullptr;
  gp0({0xE4000000u | (511u << 10) | 1023u, 0xE5000000u | 10u});
  const uint32_t quad[] = {0x38102030u, 0, 0x00405060u, 20u, 0x00708090u, (30u << 16), 0x00A0B0C0u, (30u << 16) | 20u};
  auto draw = [&] {
    for (uint32_t w : quad) gpu_write_gp0(w);
  };
  gpu_arm_shaded_quad_capture();
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 0);  // taken: disarmed and empty
  draw();
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 0) << "not armed";
  gpu_arm_shaded_quad_capture();
  draw();
  draw();
  ASSERT_EQ(gpu_get_shaded_quad_capture(&buf), 2);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0].x[0], 10);
  EXPECT_EQ(buf[0].x[1], 30);
  EXPECT_EQ(buf[0].y[2], 30);
  EXPECT_EQ(buf[0].x[3], 30);
  EXPECT_EQ(buf[0].color[0], 0x102030u);
  EXPECT_EQ(buf[0].color[3], 0xA0B0C0u);
  draw();
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 2) << "taking the capture disarmed it";
  gpu_arm_shaded_quad_capture();
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 0) << "arming resets the count";
  gpu_arm_shaded_quad_capture();
  for (int i = 0; i < 40; ++i) draw();
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), kShadedQuadCaptures);
}

TEST_F(GpuDiagTest, PrecisionTrackingTruthTable) {
  struct Case {
    int texture, native_wide, geometry;
    int wanted;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                        {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    gte_geometry_correction_set(c.geometry);
    psx_mod_set_native_wide_projection_correction(c.native_wide);
    gpu_texture_correction_set(c.texture);
    EXPECT_EQ(gpu_pgxp_wanted(), c.wanted) << c.texture << c.native_wide << c.geometry;
    EXPECT_EQ(gpu_texture_correction_enabled(), c.texture);
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(nullptr), c.native_wide);
  }
  // Texture correction off while native-wide correction is on keeps it on.
  gte_geometry_correction_set(0);
  psx_mod_set_native_wide_projection_correction(1);
  gpu_texture_correction_set(1);
  gpu_texture_correction_set(0);
  EXPECT_EQ(gpu_pgxp_wanted(), 1);
  uint64_t corrected = 99;
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&corrected), 1);
  EXPECT_EQ(corrected, 0u) << "setting the switch zeroes the count";
}

TEST_F(GpuDiagTest, ProjectiveRenderingNeedsAnOpenScope) {
  EXPECT_EQ(gpu_render_projective_begin(), 1) << "off: nothing to open";
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  psx_mod_set_render_projective(1);
  // The scope switches precision tracking on (CPU mode included) for its
  // duration; outside a render pass projective rendering still stays off.
  const int tracking_before = pgxp_enabled();
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  gpu_render_projective_end();
  EXPECT_EQ(pgxp_enabled(), tracking_before);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  psx_mod_set_render_projective(0);
}

TEST_F(GpuDiagTest, CountersAndHistoryRing) {
  uint64_t nop0, fill0, draw0, env0, copy0;
  gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
  const uint64_t words0 = gpu_get_gp0_count();
  const uint32_t e1 = gpu_get_opcode_count(0xE1);
  gp0({0x00000000u, 0x02000000u, 0, 0x00010001u, 0xE1000000u, 0xE3000000u, 0x20000000u, 0, 1, 0x00010000u, 0x80000000u,
       0, 0, 0x00010001u});
  uint64_t nop, fill, draw, env, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  EXPECT_EQ(nop - nop0, 1u);
  EXPECT_EQ(fill - fill0, 1u);
  EXPECT_EQ(draw - draw0, 1u);
  EXPECT_EQ(env - env0, 2u);
  EXPECT_EQ(copy - copy0, 1u);
  EXPECT_EQ(gpu_get_gp0_count() - words0, 14u);
  EXPECT_EQ(gpu_get_opcode_count(0xE1) - e1, 1u);
  gpu_get_gp0_stats(&nop, nullptr, &draw, &env, &copy);  // a missing pointer: nothing
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
  EXPECT_EQ(gpu_gp0_ring_total(), 0u);
  EXPECT_EQ(gpu_gp0_ring_capacity(), 0u);
  uint32_t first = 5, last = 5;
  gpu_gp0_ring_frame_span(&first, &last);
  EXPECT_EQ(first + last, 0u);
}

TEST_F(GpuDiagTest, TextureBanksFollowTheBackend) {
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0) << "software renderer";
  kelvantor::test::RecordingBackend gl_stand_in;
  gl_stand_in.install(1);
  EXPECT_EQ(gr_backend(), 1);
  // Without the OpenGL renderer linked in nothing can serve texture banks.
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
  gr_set_backend(0);
}

// The GPU core asks the active table: an empty entry is a renderer without
// texture banks, and only the OpenGL renderer's answer counts.
TEST_F(GpuDiagTest, TextureBanksAreAskedOfTheOpenGlTablesEntry) {
  static int s_answer = 0;
  struct Case {
    const char* what;
    int kind;
    bool entry;
    int answer;
    int supported;
  } cases[] = {
      {"OpenGL, entry answers yes", 1, true, 1, 1},   {"OpenGL, entry answers no", 1, true, 0, 0},
      {"OpenGL, empty entry", 1, false, 1, 0},        {"Vulkan, entry answers yes", 2, true, 1, 0},
      {"software, entry answers yes", 0, true, 1, 0},
  };
  kelvantor::test::RecordingBackend rec;
  for (const Case& c : cases) {
    s_answer = c.answer;
    GrBackend t = *rec.table();
    if (c.entry) t.texture_banks_supported = []() { return s_answer; };
    gr_use_table(&t, c.kind);
    EXPECT_EQ(psx_mod_texture_banks_supported(), c.supported) << c.what;
    gr_use_table(nullptr, 0);
  }
}

}  // namespace
