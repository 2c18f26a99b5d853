// Precision tracking end to end through the interpreter: guest code projects
// a triangle with RTPT, stores the screen words with SWC2, moves them with
// LW/SW, splits and repacks one with LHU/SLL/OR and offsets one with ADDIU;
// the GPU then draws the packet and hands the renderer the precise vertices.
#include <cmath>
#include <string>
#include <vector>

#include "core/gte.h"
#include "core/gte_projection.h"
#include "core/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "interp_fixture.h"
#include "support/gpu_recording_backend.h"

namespace core_test {
namespace {

using namespace mips;

constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x3A, base, rt, off); }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t kRtpt = 0x4A080030u;

struct Vertex {
  int16_t x, y, z;
};
// H = 200: depth 400 halves, depth 800 quarters the view-space position.
constexpr Vertex kVertices[3] = {{21, 41, 400}, {41, 82, 800}, {61, 121, 400}};
constexpr int32_t kH = 200;

class PgxpInterpTest : public InterpTest {
 protected:
  std::unique_ptr<kelvantor::test::RecordingBackend> rec_;

  void SetUp() override {
    InterpTest::SetUp();
    pgxp_test_reset();
    gr_set_backend(0);
    gpu_init();
    rec_ = std::make_unique<kelvantor::test::RecordingBackend>();
    rec_->drop("set_skip_field");
    rec_->install(0);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 1023u | (511u << 10));
  }
  void TearDown() override {
    rec_.reset();
    gr_set_backend(0);
    gpu_init();
    gte_geometry_correction_set(0);
    pgxp_test_reset();
    pgxp_set_enabled(0);
    InterpTest::TearDown();
  }

  // Identity rotation, no translation, no offset; the three vertices.
  void load_gte() {
    cpu.cop0[12] |= 0x40000000u;
    gte_write_ctrl(&cpu, 0, 0x1000);
    gte_write_ctrl(&cpu, 2, 0x1000);
    gte_write_ctrl(&cpu, 4, 0x1000);
    gte_write_ctrl(&cpu, 26, kH);
    for (int n = 0; n < 3; ++n) {
      gte_write_data(&cpu, 2 * n, (uint32_t(uint16_t(kVertices[n].y)) << 16) | uint16_t(kVertices[n].x));
      gte_write_data(&cpu, 2 * n + 1, uint32_t(kVertices[n].z));
    }
  }

  // Runs the guest program; the packet's vertex words land at kData + 36.
  void run_program() {
    cpu.gpr[1] = kData;
    code({kRtpt, nop(), swc2(12, 0, 1), swc2(13, 4, 1), swc2(14, 8, 1),
          lw(8, 0, 1), nop(), sw(8, 36, 1),                                     // vertex 0: LW/SW
          lhu(9, 4, 1), lhu(10, 6, 1), nop(), sll(10, 10, 16), or_(11, 10, 9),  // vertex 1: split, repack
          sw(11, 40, 1),
          lw(12, 8, 1), nop(), addiu(12, 12, 5), sw(12, 44, 1)});  // vertex 2: +5 pixels
    step(18);
  }

  // Draws the flat triangle whose words the program wrote; the precise call.
  std::vector<std::string> draw() {
    const uint32_t packet = kData + 32;
    psx_host_write_word(packet, 0x20808080u);
    rec_->clear();
    gpu_set_gp0_source(packet);
    for (int i = 0; i < 4; ++i) gpu_write_gp0(psx_read_word(packet + 4u * uint32_t(i)));
    return rec_->calls_named("set_precise_triangle");
  }
};

// The exact projection: x = X·H / Z, in 16.16.
int32_t exact(int32_t v, int32_t z) {
  return static_cast<int32_t>(std::llround(double(v) * kH / z * 65536.0));
}

TEST_F(PgxpInterpTest, TrackedProjectionReachesTheRendererThroughGuestMoves) {
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  pgxp_set_cpu_mode(1);
  gte_geometry_correction_set(1);
  load_gte();
  run_program();
  const std::vector<std::string> calls = draw();
  ASSERT_EQ(calls.size(), 1u);
  int32_t x16[3], y16[3];
  for (int k = 0; k < 3; ++k) {
    x16[k] = exact(kVertices[k].x, kVertices[k].z);
    y16[k] = exact(kVertices[k].y, kVertices[k].z);
  }
  x16[2] += 5 * 65536;
  // Each differs from its native pixel by exactly the projection's fraction.
  EXPECT_EQ(x16[0] - 10 * 65536, 32768);
  EXPECT_EQ(x16[1] - 10 * 65536, 16384);
  EXPECT_EQ(x16[2] - 35 * 65536, 32768);
  std::string want = "set_precise_triangle(1";
  for (int k = 0; k < 3; ++k) want += ", " + std::to_string(x16[k]) + ", " + std::to_string(y16[k]);
  EXPECT_EQ(calls[0], want + ")");
}

TEST_F(PgxpInterpTest, WithoutTrackingTheTriangleGetsTheDisabledCall) {
  load_gte();
  run_program();
  EXPECT_EQ(draw(), (std::vector<std::string>{"set_precise_triangle(0, 0, 0, 0, 0, 0, 0)"}));
  EXPECT_EQ(psx_read_word(kData + 44), (uint32_t(60) << 16) | 35u);  // the guest's own words are unchanged
}

}  // namespace
}  // namespace core_test
