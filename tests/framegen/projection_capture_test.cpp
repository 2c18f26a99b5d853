// Projection capture. With a hand-filled CPU state: capacities, capture and
// replay against the render-pass flag, pairing (in order, nearest matrix,
// frame counts, distance, overflow) and the session reset. On a booted
// machine: a guest RTPT loop captured over two frames and replayed inside a
// render pass at phase 0.5 projects with the blended transform, and the
// machine comes back unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../core/mips_asm.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "framegen/openxr_bridge.h"
#include "framegen/projection_capture.h"
#include "framegen/projection_command.h"
#include "framegen/render_pass_transaction.h"
#include "framegen_test_util.h"
#include "state/state_digest.h"
#include "support/guest_machine.h"
#include "support/guest_runner.h"

namespace projection_capture_test {

constexpr uint32_t kRtps = 0x4A080001u, kRtpt = 0x4A080030u;

struct Pose {
  int16_t r[9];
  int32_t t[3];
};
constexpr Pose kIdentity{{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 0, 1000}};

Pose moved(int32_t tx, int32_t tz = 1000) {
  Pose p = kIdentity;
  p.t[0] = tx;
  p.t[2] = tz;
  return p;
}

void set_pose(CPUState &cpu, const Pose &p) {
  for (int i = 0; i < 4; ++i) cpu.cp2_ctrl[i] = uint16_t(p.r[2 * i]) | uint32_t(uint16_t(p.r[2 * i + 1])) << 16;
  cpu.cp2_ctrl[4] = uint32_t(int32_t(p.r[8]));
  for (int i = 0; i < 3; ++i) cpu.cp2_ctrl[5 + i] = uint32_t(p.t[i]);
}

// One projection as the GTE would announce it: the hook only while set.
int project(CPUState &cpu, const Pose &p, uint32_t site = 0x80012345u, uint32_t vxy = 0x00100020u,
            uint32_t command = kRtps) {
  set_pose(cpu, p);
  cpu.gpr[31] = site;
  cpu.cp2_data[0] = vxy;
  cpu.cp2_data[1] = 0xFFFF0040u;  // VZ0 64; the upper half is not an input
  return g_psx_projection_command ? g_psx_projection_command(&cpu, command, 1) : 0;
}

PSXProjectionStats stats_of(const PSXProjectionHistory *h) {
  PSXProjectionStats s{};
  psx_projection_stats(h, &s);
  return s;
}

class Projection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&cpu, 0, sizeof cpu);
    g_psx_render_pass_active = 0;
    h = psx_projection_create(8);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    psx_projection_destroy(h);
    EXPECT_EQ(g_psx_projection_command, nullptr);
  }

  // One captured frame of the given projections.
  void frame(std::initializer_list<Pose> poses, int frames = 1, double distance = 1e6) {
    psx_projection_capture_begin(h);
    for (const Pose &p : poses) EXPECT_EQ(project(cpu, p), 0) << "capture leaves the GTE alone";
    psx_projection_capture_end(h, frames, distance);
  }

  CPUState cpu{};
  PSXProjectionHistory *h = nullptr;
};

TEST_F(Projection, CapacityIsOneTo262144) {
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(262145), nullptr);
  PSXProjectionHistory *big = psx_projection_create(262144);
  EXPECT_NE(big, nullptr);
  psx_projection_destroy(big);
}

TEST_F(Projection, CaptureIgnoresPassesAndReplayNeedsOne) {
  g_psx_render_pass_active = 1;
  psx_projection_capture_begin(h);
  EXPECT_EQ(g_psx_projection_command, nullptr) << "no capture inside a pass";
  g_psx_render_pass_active = 0;
  psx_projection_replay_begin(h, 32768);
  EXPECT_EQ(g_psx_projection_command, nullptr) << "no replay outside a pass";

  frame({moved(0)});
  frame({moved(10)});
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h, 32768);
  EXPECT_NE(g_psx_projection_command, nullptr);
  // The pass ended without replay_end: the hook met outside the pass
  // withdraws itself and leaves the projection alone.
  g_psx_render_pass_active = 0;
  EXPECT_EQ(project(cpu, moved(10)), 0);
  EXPECT_EQ(cpu.cp2_ctrl[5], 10u);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  // Other GTE commands are never looked at.
  psx_projection_capture_begin(h);
  EXPECT_EQ(project(cpu, moved(0), 0x1000, 0, 0x4A000006u /* NCLIP */), 0);
  psx_projection_capture_end(h, 1, 10);
  EXPECT_EQ(stats_of(h).captured, 0u);
}

TEST_F(Projection, IdenticalSitesPairInOrderWithTheNearestPreviousMatrix) {
  frame({moved(0), moved(100)});
  frame({moved(98), moved(3)});
  const PSXProjectionStats s = stats_of(h);
  EXPECT_EQ(s.captured, 2u);
  EXPECT_EQ(s.paired, 2u);
  EXPECT_EQ(s.changed, 2u);
  EXPECT_EQ(s.unmatched, 0u);

  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h, 32768);
  EXPECT_EQ(project(cpu, moved(98)), 1);
  EXPECT_EQ(int32_t(cpu.cp2_ctrl[5]), 99) << "98 paired with 100";
  EXPECT_EQ(cpu.cp2_ctrl[0], 4096u) << "rotation written back";
  EXPECT_EQ(project(cpu, moved(3)), 1);
  EXPECT_EQ(int32_t(cpu.cp2_ctrl[5]), 2) << "3 paired with 0: 1.5 rounds away from zero";
  EXPECT_EQ(project(cpu, moved(3)), 0) << "each record is replayed once";
  EXPECT_EQ(project(cpu, moved(50)), 0) << "a matrix never recorded is left as computed";
  EXPECT_EQ(project(cpu, moved(98), 0x80012345u, 0x00100021u), 0) << "other inputs";
  EXPECT_EQ(stats_of(h).replayed, 2u);
  psx_projection_replay_end(h);
  EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Projection, FrameCountsDistanceAndOverflowDecidePairing) {
  struct Case {
    const char *what;
    int frames;
    double distance;
    Pose second;
    uint32_t paired, rejected, unmatched;
  } cases[] = {
      {"one frame", 1, 10, moved(5), 1, 0, 0},
      {"eight frames", 8, 10, moved(5), 1, 0, 0},
      {"zero frames", 0, 10, moved(5), 0, 0, 1},
      {"nine frames", 9, 10, moved(5), 0, 0, 1},
      {"distance 0, moved", 1, 0, moved(1), 0, 1, 0},
      {"distance 0, still", 1, 0, moved(0), 1, 0, 0},
      {"2 frames x 2 is less than 5", 2, 2, moved(5), 0, 1, 0},
      {"NaN distance", 1, NAN, moved(5), 0, 0, 1},
      {"infinite distance", 1, INFINITY, moved(5), 0, 0, 1},
      {"turned past 1.2 rad", 1, 10, Pose{{0, 0, 4096, 0, 4096, 0, -4096, 0, 0}, {0, 0, 1000}}, 0, 1, 0},
  };
  for (const Case &c : cases) {
    psx_projection_invalidate(h);
    frame({moved(0)});
    frame({c.second}, c.frames, c.distance);
    const PSXProjectionStats s = stats_of(h);
    EXPECT_EQ(s.captured, 1u) << c.what;
    EXPECT_EQ(s.paired, c.paired) << c.what;
    EXPECT_EQ(s.rejected, c.rejected) << c.what;
    EXPECT_EQ(s.unmatched, c.unmatched) << c.what;
  }
  // A still projection is paired but unchanged: replay leaves it alone.
  psx_projection_invalidate(h);
  frame({moved(7)});
  frame({moved(7)});
  EXPECT_EQ(stats_of(h).changed, 0u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h, 32768);
  EXPECT_EQ(project(cpu, moved(7)), 0);
  EXPECT_EQ(stats_of(h).replayed, 0u);
  psx_projection_replay_end(h);
}

TEST_F(Projection, AnOverflowingFrameIsNeverPairedNorIsTheNext) {
  PSXProjectionHistory *small = psx_projection_create(2);
  ASSERT_NE(small, nullptr);
  auto run = [&](std::initializer_list<Pose> poses) {
    psx_projection_capture_begin(small);
    for (const Pose &p : poses) project(cpu, p);
    psx_projection_capture_end(small, 1, 100);
    return stats_of(small);
  };
  run({moved(0), moved(1)});
  PSXProjectionStats s = run({moved(0), moved(1), moved(2)});
  EXPECT_EQ(s.overflow, 1u);
  EXPECT_EQ(s.captured, 2u);
  EXPECT_EQ(s.unmatched, 2u);
  EXPECT_EQ(s.paired, 0u);
  s = run({moved(0), moved(1)});
  EXPECT_EQ(s.paired, 0u) << "the frame after an overflow has nothing to pair with";
  s = run({moved(0), moved(1)});
  EXPECT_EQ(s.paired, 2u);
  psx_projection_destroy(small);
}

TEST_F(Projection, ResetSessionEmptiesEveryHistoryAndTheHook) {
  PSXProjectionHistory *other = psx_projection_create(4);
  frame({moved(0)});
  frame({moved(1)});
  psx_projection_capture_begin(other);
  project(cpu, moved(0));
  ASSERT_NE(g_psx_projection_command, nullptr);
  psx_projection_reset_session();
  EXPECT_EQ(g_psx_projection_command, nullptr);
  for (PSXProjectionHistory *x : {h, other}) {
    const PSXProjectionStats s = stats_of(x);
    EXPECT_EQ(s.captured + s.paired + s.changed + s.unmatched + s.rejected + s.overflow + s.replayed, 0u);
  }
  // Nothing left to pair with.
  frame({moved(2)});
  EXPECT_EQ(stats_of(h).unmatched, 1u);
  psx_projection_destroy(other);
  // Null histories are no-ops.
  psx_projection_capture_begin(nullptr);
  psx_projection_capture_end(nullptr, 1, 1);
  psx_projection_replay_begin(nullptr, 1);
  psx_projection_replay_end(nullptr);
  psx_projection_invalidate(nullptr);
  psx_projection_destroy(nullptr);
  PSXProjectionStats s{1, 1, 1, 1, 1, 1, 1};
  psx_projection_stats(nullptr, &s);
  EXPECT_EQ(s.captured + s.replayed, 0u);
}

// ---- On the booted machine ----

using namespace mips;

constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80120000u;  // control words, then vertices
constexpr uint32_t kOut = kData + 0x100;  // SXY0..2
constexpr uint32_t kT0 = 8, kT1 = 9;

constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (6u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x3A, base, rt, off); }

// A stand-in renderer side that lets every pass run.
RenderPassGlSide open_side() {
  RenderPassGlSide t{};
  t.struct_size = sizeof t;
  t.unavailable = [](int) { return 0; };
  t.begin = [](int, int, int, int, int, int, int, int) { return 1; };
  t.end = [](int, int, uint32_t, int) { return 1; };
  return t;
}

class CaptureMachine : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    kelvantor::test::prepare_guest_cpu(cpu);
    cpu.cop0[12] |= 0x40000000u;  // COP2 usable
    const RenderPassGlSide side = open_side();
    ASSERT_EQ(render_pass_gl_register(&side), 1);
    render_pass_reset_session();
    psx_projection_reset_session();
    place_loop();
  }
  void TearDown() override {
    psx_projection_reset_session();
    render_pass_gl_register(nullptr);
    render_pass_reset_session();
    GuestMachineTest::TearDown();
  }

  // The game's drawing: load the pose and three vertices from kData, RTPT,
  // store the screen coordinates at kOut, park.
  void place_loop() {
    std::vector<uint32_t> w = {lui(kT0, kData >> 16)};
    auto load = [&](int32_t off, uint32_t move) {
      w.push_back(lw(kT1, off, kT0));
      w.push_back(nop());
      w.push_back(move);
    };
    for (uint32_t i = 0; i < 8; ++i) load(int32_t(4 * i), ctc2(kT1, i));
    load(32, ctc2(kT1, 24));
    load(36, ctc2(kT1, 25));
    load(40, ctc2(kT1, 26));
    for (uint32_t i = 0; i < 6; ++i) load(int32_t(48 + 4 * i), mtc2(kT1, i));
    for (uint32_t x : {nop(), nop(), ori(31, 0, 0x1234), kRtpt, nop(), nop(), swc2(12, 0x100, kT0),
                       swc2(13, 0x104, kT0), swc2(14, 0x108, kT0)})
      w.push_back(x);
    stop_ = kCode + 4 * uint32_t(w.size());
    w.push_back(beq(0, 0, -1));
    w.push_back(nop());
    for (size_t i = 0; i < w.size(); ++i) kelvantor::test::place_guest_code(kCode + 4 * uint32_t(i), {w[i]});
    // Projection plane and screen offset; three vertices.
    poke(kData + 32, 160u << 16);
    poke(kData + 36, 120u << 16);
    poke(kData + 40, 200);
    const int16_t v[3][3] = {{-100, 50, 0}, {100, -50, 200}, {0, 0, 500}};
    for (int i = 0; i < 3; ++i) {
      poke(kData + 48 + 8 * i, uint16_t(v[i][0]) | uint32_t(uint16_t(v[i][1])) << 16);
      poke(kData + 52 + 8 * i, uint16_t(v[i][2]));
    }
  }
  static void poke(uint32_t at, uint32_t value) { psx_mod_write_word(at, value); }
  static void pose(const Pose &p) {
    for (int i = 0; i < 4; ++i) poke(kData + 4 * i, uint16_t(p.r[2 * i]) | uint32_t(uint16_t(p.r[2 * i + 1])) << 16);
    poke(kData + 16, uint32_t(int32_t(p.r[8])));
    for (int i = 0; i < 3; ++i) poke(kData + 20 + 4 * i, uint32_t(p.t[i]));
  }
  // One guest frame outside any pass; the three screen coordinates.
  std::array<uint32_t, 3> draw() {
    cpu.pc = kCode;
    const kelvantor::test::GuestRun r = kelvantor::test::run_guest(cpu, 10000);
    EXPECT_TRUE(r.parked) << r.error;
    return {ram_word(kOut), ram_word(kOut + 4), ram_word(kOut + 8)};
  }

  uint32_t stop_ = 0;
};

struct SpanResult {
  uint32_t stop = 0;
  std::array<uint32_t, 3> sxy{};
  PSXProjectionHistory *history = nullptr;
  int xr_enable = -1, xr_input = -1, xr_hands = -1, xr_surface_valid = -1, xr_surface = -1;
};

int replay_span(CPUState *cpu, void *user, uint32_t alpha) {
  auto *r = static_cast<SpanResult *>(user);
  psx_projection_replay_begin(r->history, alpha);
  const int ok = psx_mod_run_guest_span(cpu, kCode, r->stop);
  psx_projection_replay_end(r->history);
  for (int i = 0; i < 3; ++i) r->sxy[size_t(i)] = psx_mod_read_word(kOut + 4 * uint32_t(i));
  return ok;
}

TEST_F(CaptureMachine, AGuestLoopReplaysInAPassWithTheBlendedTransform) {
  PSXProjectionHistory *h = psx_projection_create(64);
  ASSERT_NE(h, nullptr);
  const Pose a{{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 0, 1000}};
  const Pose b{{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {100, 20, 2000}};
  const Pose mid{{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {50, 10, 1500}};  // at phase 0.5

  // What the game draws with the in-between transform, for reference.
  pose(mid);
  const std::array<uint32_t, 3> want = draw();
  // The screen coordinates are those of the blended camera (to the GTE's
  // rounding of the division).
  const int16_t v[3][3] = {{-100, 50, 0}, {100, -50, 200}, {0, 0, 500}};
  for (int i = 0; i < 3; ++i) {
    const double z = v[i][2] + 1500.0;
    EXPECT_NEAR(int16_t(want[size_t(i)] & 0xFFFF), 160 + 200 * (v[i][0] + 50) / z, 1.0) << i;
    EXPECT_NEAR(int16_t(want[size_t(i)] >> 16), 120 + 200 * (v[i][1] + 10) / z, 1.0) << i;
  }

  // Two captured guest frames.
  for (const Pose &p : {a, b}) {
    pose(p);
    psx_projection_capture_begin(h);
    draw();
    psx_projection_capture_end(h, 1, 4096);
  }
  const PSXProjectionStats s = stats_of(h);
  EXPECT_EQ(s.captured, 1u);
  EXPECT_EQ(s.paired, 1u);
  EXPECT_EQ(s.changed, 1u);
  const std::array<uint32_t, 3> current = {ram_word(kOut), ram_word(kOut + 4), ram_word(kOut + 8)};
  EXPECT_NE(current, want);

  const std::string before = psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE);
  SpanResult r;
  r.stop = stop_;
  r.history = h;
  const RenderPassRequest req{16, 32768, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_pass(&cpu, &req, replay_span, &r), 1);
  EXPECT_EQ(r.sxy, want) << "the pass drew the in-between camera";
  EXPECT_EQ(stats_of(h).replayed, 1u);
  EXPECT_EQ(psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE), before);
  EXPECT_EQ((std::array<uint32_t, 3>{ram_word(kOut), ram_word(kOut + 4), ram_word(kOut + 8)}), current);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  RenderPassStats rs{};
  render_pass_get_stats(&rs);
  EXPECT_EQ(rs.verify_mismatch, 0u);
  psx_projection_destroy(h);
}

// The OpenXR entries that would change what a session shows refuse while a
// pass re-runs the game; reading the hands has no gate.
int openxr_span(CPUState *cpu, void *user, uint32_t) {
  auto *r = static_cast<SpanResult *>(user);
  r->xr_enable = psx_mod_openxr_enable(0);
  PSXOpenXRInput in{};
  in.size = 96;
  r->xr_input = psx_mod_openxr_input(&in);
  PSXOpenXRHands hands{};
  hands.size = 240;
  r->xr_hands = psx_mod_openxr_hands(&hands);
  static const uint32_t px[1] = {};
  const PSXOpenXRSurface s{64, 0, 1, 1, 0, {0, 0, -1}, {0, 0, 0, 1}, 0.5f, 0.5f, px};
  r->xr_surface_valid = psx_openxr_surface_valid(&s);
  r->xr_surface = psx_mod_openxr_surface(&s);
  return psx_mod_run_guest_span(cpu, kCode, r->stop);
}

TEST_F(CaptureMachine, OpenXrEntriesRefuseInsideAPass) {
  PSXOpenXRInput snap{};
  psx_openxr_input_snapshot(&snap);
  SpanResult r;
  r.stop = stop_;
  const RenderPassRequest req{16, 32768, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_pass(&cpu, &req, openxr_span, &r), 1);
  EXPECT_EQ(r.xr_enable, 0);
  EXPECT_EQ(r.xr_input, 0);
  EXPECT_EQ(r.xr_hands, 1);
  EXPECT_EQ(r.xr_surface_valid, 1);
  EXPECT_EQ(r.xr_surface, 0);
  PSXOpenXRInput after{};
  psx_openxr_input_snapshot(&after);
  EXPECT_EQ(after.sequence, snap.sequence) << "the refused input left the sequence";
  // Outside the pass the same calls answer.
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  PSXOpenXRInput in{};
  in.size = 96;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);
}

}  // namespace projection_capture_test
