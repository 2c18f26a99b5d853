// Motion capture on a booted machine's RAM, read and written through the
// plugin memory functions: pairing across frames (frame delta, tags, last
// track wins), plausibility (distance, angle, reflections), the blends
// (short-way angles, slerp against an exact rotation) and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framegen/motion_capture.h"
#include "framegen_test_util.h"
#include "mods/kelvantor_plugin.h"
#include "support/guest_machine.h"

namespace {

constexpr uint32_t kMat = 0x80110000u;   // a guest MATRIX
constexpr uint32_t kMat2 = 0x80110040u;  // another
constexpr uint32_t kVec = 0x80110080u;   // three words / halfwords / angles
constexpr uint32_t kWord = 0x801100C0u;
using framegen_test::kPi;

// Rotation by `angle` about the unit axis (x, y, z), exact.
void axis_angle(double x, double y, double z, double angle, double r[9]) {
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double m[9] = {c + x * x * k,     x * y * k - z * s, x * z * k + y * s,
                       y * x * k + z * s, c + y * y * k,     y * z * k - x * s,
                       z * x * k - y * s, z * y * k + x * s, c + z * z * k};
  std::memcpy(r, m, sizeof m);
}

PSXMotionMatrix fixed(const double r[9], int32_t tx = 0, int32_t ty = 0, int32_t tz = 0) {
  PSXMotionMatrix m{};
  for (int i = 0; i < 9; ++i) m.m[i] = int16_t(std::lround(r[i] * 4096.0));
  m.t[0] = tx;
  m.t[1] = ty;
  m.t[2] = tz;
  return m;
}

PSXMotionMatrix yaw(double angle, int32_t tx = 0) {
  double r[9];
  axis_angle(0, 1, 0, angle, r);
  return fixed(r, tx);
}

PSXMotionMatrix mirrored(PSXMotionMatrix m) {
  for (int c = 6; c < 9; ++c) m.m[c] = int16_t(-m.m[c]);
  return m;
}

double det(const PSXMotionMatrix &a) {
  const double m[9] = {double(a.m[0]), double(a.m[1]), double(a.m[2]), double(a.m[3]), double(a.m[4]),
                       double(a.m[5]), double(a.m[6]), double(a.m[7]), double(a.m[8])};
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void put3(uint32_t at, int32_t a, int32_t b, int32_t c, bool halves) {
  const int32_t v[3] = {a, b, c};
  for (uint32_t i = 0; i < 3; ++i) {
    if (halves) psx_mod_write_half(at + 2 * i, uint32_t(v[i]) & 0xFFFF);
    else psx_mod_write_word(at + 4 * i, uint32_t(v[i]));
  }
}

int16_t half_at(uint32_t at) { return int16_t(uint16_t(psx_mod_read_half(at))); }

class Motion : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    set = psx_motion_set_create(16);
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    psx_motion_set_destroy(set);
    GuestMachineTest::TearDown();
  }

  // One frame: the matrix at kMat is written, then tracked as `type`.
  void frame_with(int32_t id, const PSXMotionMatrix &m, uint32_t type = PSX_MOTION_MATRIX, int32_t tag = 7) {
    psx_motion_begin(set, id);
    psx_motion_write_matrix(kMat, &m, 1);
    ASSERT_EQ(psx_motion_track(set, type, kMat, tag), 1);
  }

  PSXMotionStats prepare(double distance = 0, double angle = 0) {
    const PSXMotionLimits limits{distance, angle};
    PSXMotionStats s{};
    psx_motion_prepare(set, &limits, &s);
    return s;
  }

  PSXMotionSet *set = nullptr;
};

TEST(MotionIdentity, IsFnv1aOverTheTwelveLittleEndianBytes) {
  EXPECT_EQ(psx_motion_identity(1, 2, 3), 0x794671B5u);
  EXPECT_NE(psx_motion_identity(1, 2, 3), psx_motion_identity(3, 2, 1));
}

TEST_F(Motion, FramesPairOnlyOneToEightFramesApart) {
  struct Case {
    int32_t first, second;
    uint32_t delta;  // 0: no pairing
  } cases[] = {{10, 11, 1}, {10, 18, 8}, {10, 10, 0}, {10, 19, 0}, {10, 9, 0}, {INT32_MAX, INT32_MIN, 1}};
  for (const Case &c : cases) {
    psx_motion_invalidate(set);
    frame_with(c.first, yaw(0.1, 100));
    frame_with(c.second, yaw(0.2, 200));
    const PSXMotionStats s = prepare();
    EXPECT_EQ(s.frame_delta, c.delta) << c.first << " -> " << c.second;
    EXPECT_EQ(s.matches, c.delta ? 1u : 0u) << c.first << " -> " << c.second;
    EXPECT_EQ(s.unmatched, c.delta ? 0u : 1u) << c.first << " -> " << c.second;
    EXPECT_EQ(s.entries, 1u);
  }
  // Forgetting both frames: the next frame pairs nothing.
  frame_with(1, yaw(0.1));
  psx_motion_invalidate(set);
  frame_with(2, yaw(0.1));
  EXPECT_EQ(prepare().matches, 0u);
}

TEST_F(Motion, TheLastTrackOfALocationWinsAndTagsMustAgree) {
  frame_with(1, yaw(0, 1000));
  frame_with(2, yaw(0, 5000));
  const PSXMotionMatrix later = yaw(0, 3000);
  psx_motion_write_matrix(kMat, &later, 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_MATRIX, kMat, 7), 1);
  // Not yet prepared: the value tracked last is what the set holds.
  PSXMotionValue v{};
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_MATRIX, kMat, &v, 0.5), 0);
  EXPECT_EQ(v.matrix.t[0], 3000);
  const PSXMotionStats s = prepare();
  EXPECT_EQ(s.entries, 1u);
  EXPECT_EQ(s.matches, 1u);
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_MATRIX, kMat, &v, 0.5), 1);
  EXPECT_EQ(v.matrix.t[0], 2000) << "between 1000 and the last tracked 3000";

  // Another tag at the same place is another thing: unmatched.
  frame_with(3, yaw(0, 3000), PSX_MOTION_MATRIX, 8);
  const PSXMotionStats t = prepare();
  EXPECT_EQ(t.matches, 0u);
  EXPECT_EQ(t.unmatched, 1u);
}

TEST_F(Motion, PlausibilityLimitsRejectJumps) {
  struct Case {
    const char *what;
    PSXMotionMatrix a, b;
    double distance, angle;
    bool match;
  } cases[] = {
      {"turned 0.5 rad, limit 0.4", yaw(0), yaw(0.5), 0, 0.4, false},
      {"turned 0.5 rad, limit 0.6", yaw(0), yaw(0.5), 0, 0.6, true},
      {"turned 3 rad, no limit (pi)", yaw(0), yaw(3.0), 0, 0, true},
      {"moved 100 in 2 frames, 40 a frame", yaw(0, 0), yaw(0, 100), 40, 0, false},
      {"moved 100 in 2 frames, 50 a frame", yaw(0, 0), yaw(0, 100), 50, 0, true},
      {"mirrored against unmirrored, pi", yaw(0), mirrored(yaw(0)), 0, 0, false},
      {"mirrored against unmirrored, 6.0", yaw(0), mirrored(yaw(0)), 0, 6.0, false},
      {"mirrored against unmirrored, 2 pi", yaw(0), mirrored(yaw(0)), 0, 2 * kPi + 1e-9, true},
      {"two mirrored", mirrored(yaw(0)), mirrored(yaw(0.3)), 0, 0.4, true},
  };
  for (const Case &c : cases) {
    psx_motion_invalidate(set);
    frame_with(1, c.a);
    frame_with(3, c.b);
    const PSXMotionStats s = prepare(c.distance, c.angle);
    EXPECT_EQ(s.matches, c.match ? 1u : 0u) << c.what;
    EXPECT_EQ(s.rejected, c.match ? 0u : 1u) << c.what;
  }
}

TEST_F(Motion, RotationsBlendAlongTheShortArcLikeAnExactSlerp) {
  struct Case {
    double x, y, z, from, to, t;
  } cases[] = {{0, 1, 0, 0.0, 1.0, 0.5},  {0, 0, 1, -0.4, 0.9, 0.25}, {0.6, 0.8, 0, 0.3, 2.5, 0.75},
               {0.48, 0.6, 0.64, 1.0, -1.2, 0.5}, {1, 0, 0, 0.0, 1e-5, 0.5}};
  for (const Case &c : cases) {
    double ra[9], rb[9], rw[9];
    axis_angle(c.x, c.y, c.z, c.from, ra);
    axis_angle(c.x, c.y, c.z, c.to, rb);
    axis_angle(c.x, c.y, c.z, c.from + (c.to - c.from) * c.t, rw);
    const PSXMotionMatrix a = fixed(ra, -100, 0, 50), b = fixed(rb, 300, 10, -51);
    PSXMotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, c.t, 0), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], rw[i] * 4096.0, 1.0) << "element " << i << " t " << c.t;
    EXPECT_EQ(out.t[0], std::lround(-100 + 400 * c.t));
  }
  // Two mirrored matrices blend and stay mirrored.
  const PSXMotionMatrix a = mirrored(yaw(0.0)), b = mirrored(yaw(0.4));
  PSXMotionMatrix out{};
  ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.5, 0), 1);
  EXPECT_LT(det(out), 0);
  EXPECT_NEAR(out.m[8], mirrored(yaw(0.2)).m[8], 1);
  // A reflection against a proper rotation gives up: b's rotation and
  // translation.
  const PSXMotionMatrix p = yaw(0, 10), q = mirrored(yaw(0.1, 90));
  ASSERT_EQ(psx_motion_blend_matrix(&p, &q, &out, 0.5, 10.0), 0);
  EXPECT_EQ(std::memcmp(out.m, q.m, sizeof out.m), 0);
  EXPECT_EQ(out.t[0], 90);
  // Turned further than the limit: b's rotation.
  const PSXMotionMatrix far = yaw(0.4, 50);
  ASSERT_EQ(psx_motion_blend_matrix(&p, &far, &out, 0.5, 0.1), 0);
  EXPECT_EQ(std::memcmp(out.m, far.m, sizeof out.m), 0);
}

TEST_F(Motion, ApplyWritesEachKindBackTheWayItBlends) {
  // Frame 1.
  psx_motion_begin(set, 1);
  const PSXMotionMatrix m1 = yaw(0.0, 100), n1 = yaw(0.0, 100);
  psx_motion_write_matrix(kMat, &m1, 1);
  psx_motion_write_matrix(kMat2, &n1, 1);
  put3(kVec, 4000, 10, -2040, true);
  psx_mod_write_word(kWord, uint32_t(-10));
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_MATRIX, kMat, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_TRANSLATION, kMat2, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_ANGLES, kVec, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kWord, 1), 1);
  // Frame 2.
  psx_motion_begin(set, 2);
  const PSXMotionMatrix m2 = yaw(1.0, 300), n2 = yaw(1.0, 301);
  psx_motion_write_matrix(kMat, &m2, 1);
  psx_motion_write_matrix(kMat2, &n2, 1);
  put3(kVec, 100, 20, 2040, true);
  psx_mod_write_word(kWord, 11);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_MATRIX, kMat, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_TRANSLATION, kMat2, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_ANGLES, kVec, 1), 1);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kWord, 1), 1);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 4u);

  PSXMotionValue v{};
  ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_ANGLES, kVec, &v, 0.5), 1);
  EXPECT_EQ(v.v[0], 4098) << "4000 to 100 the short way";
  EXPECT_EQ(v.v[1], 15);
  EXPECT_EQ(v.v[2], -2048) << "-2040 to 2040 is 16 units the other way round";
  ASSERT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kWord, &v, 0.5), 1);
  EXPECT_EQ(v.v[0], 1) << "0.5 rounds away from zero";

  psx_motion_apply(set, 0.5);
  EXPECT_EQ(half_at(kVec), 2) << "4098 masked to 12 bits";
  EXPECT_EQ(half_at(kVec + 2), 15);
  EXPECT_EQ(half_at(kVec + 4), 2048);
  EXPECT_EQ(int32_t(psx_mod_read_word(kWord)), 1);
  PSXMotionMatrix got{};
  psx_motion_read_matrix(kMat, &got);
  EXPECT_NEAR(got.m[0], yaw(0.5).m[0], 1) << "the rotation blended";
  EXPECT_EQ(got.t[0], 200);
  psx_motion_read_matrix(kMat2, &got);
  EXPECT_EQ(std::memcmp(got.m, n2.m, sizeof got.m), 0) << "translation-only keeps the current rotation";
  EXPECT_EQ(got.t[0], 201);
}

TEST_F(Motion, BlendAtAnswersWhatItHas) {
  psx_motion_begin(set, 1);
  put3(kVec, 1, 2, 3, false);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD_VECTOR, kVec, 0), 1);
  psx_motion_begin(set, 2);
  put3(kVec, 5, 6, 7, false);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_WORD_VECTOR, kVec, 0), 1);
  put3(kVec + 0x10, -5, -6, -7, true);
  ASSERT_EQ(psx_motion_track(set, PSX_MOTION_HALF_VECTOR, kVec + 0x10, 0), 1);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
  PSXMotionValue v{};
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD_VECTOR, kVec, &v, 0.25), 1);
  EXPECT_EQ(v.v[0], 2);
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_HALF_VECTOR, kVec + 0x10, &v, 0.25), 0) << "current frame only";
  EXPECT_EQ(v.v[2], -7);
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kWord, &v, 0.5), -1) << "never tracked";
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_HALF_VECTOR, kVec, &v, 0.5), -1) << "same address, other kind";
}

TEST_F(Motion, BadInputChangesNothing) {
  EXPECT_EQ(psx_motion_set_create(0), nullptr);
  // Null sets and outputs.
  psx_motion_begin(nullptr, 1);
  psx_motion_invalidate(nullptr);
  psx_motion_apply(nullptr, 0.5);
  psx_motion_set_destroy(nullptr);
  EXPECT_EQ(psx_motion_track(nullptr, 1, kMat, 0), 0);
  PSXMotionStats s{1, 1, 1, 1, 1};
  EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &s), 0u);
  EXPECT_EQ(s.entries + s.matches + s.rejected + s.unmatched + s.frame_delta, 0u);
  PSXMotionValue v{};
  EXPECT_EQ(psx_motion_blend_at(nullptr, 1, kMat, &v, 0.5), -1);
  EXPECT_EQ(psx_motion_blend_matrix(nullptr, nullptr, nullptr, 0.5, 0), 0);
  // No frame begun yet; then kinds outside 1..7; then a full buffer.
  EXPECT_EQ(psx_motion_track(set, 1, kMat, 0), 0);
  psx_motion_begin(set, 1);
  EXPECT_EQ(psx_motion_track(set, 0, kMat, 0), 0);
  EXPECT_EQ(psx_motion_track(set, 8, kMat, 0), 0);
  EXPECT_EQ(psx_motion_blend_at(set, 1, kMat, nullptr, 0.5), -1);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kWord + 4 * i, 0), 1);
  EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kWord + 64, 0), 0) << "full";
  EXPECT_EQ(set->count[set->current], 16u);
}

}  // namespace
