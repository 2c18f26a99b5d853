// The OpenXR bridge over this program's compiled-out layer: every answer is
// the one an absent runtime gives (stage "not_compiled", zeroed stats), the
// record sizes are exact, the surface validator and the desktop-mirror
// setting parse by their rules, and the pose conversions match hand-computed
// fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framegen/openxr_bridge.h"
#include "framegen_test_util.h"

namespace {

using framegen_test::kPi;

PSXOpenXRStats stats() {
  PSXOpenXRStats s{};
  psx_openxr_stats(&s);
  return s;
}

// Everything but the stage text is zero.
bool zeroed_but_stage(PSXOpenXRStats s) {
  if (!s.stage || std::string(s.stage) != "not_compiled") return false;
  s.stage = nullptr;
  const PSXOpenXRStats zero{};
  return std::memcmp(&s, &zero, sizeof s) == 0;
}

TEST(OpenXrNotRunning, EnableAnswersAsWithoutARuntime) {
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_TRUE(zeroed_but_stage(stats()));
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_TRUE(zeroed_but_stage(stats()));
  EXPECT_EQ(psx_openxr_session_active(), 0);
  EXPECT_EQ(xr_mirror_active(), 0) << "no session, no mirror";
  psx_openxr_shutdown();
  EXPECT_TRUE(zeroed_but_stage(stats())) << "the stage text stays";

  // Nothing opens a frame or takes a picture.
  uint32_t pixels[4] = {0xFFFFFFFFu, 0, 0, 0};
  const PSXOpenXRSurface surface{64, 0, 2, 2, 0, {0, 0, -1}, {0, 0, 0, 1}, 0.5f, 0.5f, pixels};
  ASSERT_EQ(psx_openxr_surface_valid(&surface), 1);
  EXPECT_EQ(psx_mod_openxr_surface(&surface), 0) << "valid, but no frame is open";
  PSXOpenXRSurface got{};
  EXPECT_EQ(psx_openxr_surface_get(0, &got), 0);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000), 0);
  EXPECT_EQ(psx_mod_openxr_quad(), 0);
  PSXVRView view{};
  view.size = 176;
  EXPECT_EQ(psx_mod_openxr_view(0, &view), 0);
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 1000), 0) << "the layer is not compiled";
  XrNativeSurface native{};
  xr_native_surface_get(&native);
  EXPECT_EQ(native.enabled, 0);
  EXPECT_EQ(native.distance_m, 0.0);
  EXPECT_EQ(stats().surface_uploads, 0u);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);
}

TEST(OpenXrNotRunning, InputAndHandRecordsMustHaveTheirExactSize) {
  PSXOpenXRInput before{};
  psx_openxr_input_snapshot(&before);
  const uint64_t n = before.sequence;

  PSXOpenXRInput in{};
  in.size = 95;
  in.focused = 7;
  EXPECT_EQ(psx_mod_openxr_input(&in), 0);
  EXPECT_EQ(in.focused, 7u) << "a refused record is not touched";
  PSXOpenXRInput snap{};
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.sequence, n);
  EXPECT_EQ(psx_mod_openxr_input(nullptr), 0);

  for (uint64_t k = 1; k <= 2; ++k) {
    PSXOpenXRInput rec{};
    rec.size = 96;
    rec.trigger[0] = 1.0f;
    ASSERT_EQ(psx_mod_openxr_input(&rec), 1);
    EXPECT_EQ(rec.sequence, n + k);
    EXPECT_EQ(rec.size, 96u);
    EXPECT_EQ(rec.trigger[0], 0.0f) << "neutral input";
  }

  PSXOpenXRHands hands{};
  hands.size = 239;
  EXPECT_EQ(psx_mod_openxr_hands(&hands), 0);
  EXPECT_EQ(hands.age_ms, 0u);
  hands.size = 240;
  ASSERT_EQ(psx_mod_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
  EXPECT_EQ(hands.hands[0][0].active, 0u);
  const uint64_t seq = hands.sequence;
  psx_mod_openxr_recenter();
  ASSERT_EQ(psx_mod_openxr_hands(&hands), 1);
  EXPECT_EQ(hands.sequence, seq + 1) << "recentering resets the snapshot";
}

TEST(OpenXrNotRunning, SurfaceValidatorRows) {
  uint32_t px[1] = {};
  const PSXOpenXRSurface good{64, 1, 1, 1, 1, {0, 1, -2}, {0, 0, 0, 1}, 1.0f, 0.5f, px};
  struct Row {
    const char *what;
    void (*change)(PSXOpenXRSurface &);
    int valid;
  } rows[] = {
      {"as is", [](PSXOpenXRSurface &) {}, 1},
      {"|q|^2 0.990025", [](PSXOpenXRSurface &s) { s.orientation[3] = 0.995f; }, 1},
      {"|q|^2 0.9801", [](PSXOpenXRSurface &s) { s.orientation[3] = 0.99f; }, 0},
      {"width 0.0009 m", [](PSXOpenXRSurface &s) { s.width_m = 0.0009f; }, 0},
      {"width 0.001 m", [](PSXOpenXRSurface &s) { s.width_m = 0.001f; }, 1},
      {"height 2.01 m", [](PSXOpenXRSurface &s) { s.height_m = 2.01f; }, 0},
      {"NaN position", [](PSXOpenXRSurface &s) { s.position[1] = NAN; }, 0},
      {"NaN orientation", [](PSXOpenXRSurface &s) { s.orientation[0] = NAN; }, 0},
      {"infinite width", [](PSXOpenXRSurface &s) { s.width_m = INFINITY; }, 0},
      {"position 100.5 m", [](PSXOpenXRSurface &s) { s.position[2] = -100.5f; }, 0},
      {"slot 2", [](PSXOpenXRSurface &s) { s.slot = 2; }, 0},
      {"size 63", [](PSXOpenXRSurface &s) { s.size = 63; }, 0},
      {"no pixels", [](PSXOpenXRSurface &s) { s.pixels = nullptr; }, 0},
      {"1025 pixels wide", [](PSXOpenXRSurface &s) { s.width = 1025; }, 0},
      {"0 pixels high", [](PSXOpenXRSurface &s) { s.height = 0; }, 0},
      {"placement 2", [](PSXOpenXRSurface &s) { s.placement = 2; }, 0},
  };
  for (const Row &r : rows) {
    PSXOpenXRSurface s = good;
    r.change(s);
    EXPECT_EQ(psx_openxr_surface_valid(&s), r.valid) << r.what;
  }
  EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
}

TEST(OpenXrNotRunning, DesktopMirrorSetting) {
  struct Row {
    const char *value;
    int mode;
  } rows[] = {{"r", 3},   {"rr", 1}, {"2x", 1},   {"0abc", 0}, {"sbs", 2},   {nullptr, 1}, {"", 1},
              {"both", 2}, {"2", 2},  {"right", 3}, {"3", 3},    {"left", 1}, {"0", 0}};
  for (const Row &r : rows) EXPECT_EQ(xr_mirror_parse(r.value), r.mode) << (r.value ? r.value : "(unset)");
}

// Orientations x, y, z, w.
const double kId[4] = {0, 0, 0, 1};
const double kYaw90[4] = {0, std::sin(kPi / 4), 0, std::cos(kPi / 4)};  // +90 degrees about y
const double kZero[3] = {0, 0, 0};

TEST(OpenXrPoses, TransformMatchesHandComputedFixtures) {
  struct Case {
    const char *what;
    const double *qa, *pa, *qb, *pb;
    double units;
    double r[9], t[3];
  };
  const double one_x[3] = {1, 0, 0};
  const double eye[3] = {-0.032, 0.1, 0.2};
  const Case cases[] = {
      {"identity", kId, kZero, kId, kZero, 1000, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
      // R = S R(qb)^T R(qa) S; t = S R(qb)^T (pa - pb) units.
      {"90 degree yaw", kId, one_x, kYaw90, kZero, 100, {0, 0, 1, 0, 1, 0, -1, 0, 0}, {0, 0, -100}},
      {"offset eye", kId, kZero, kId, eye, 1000, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {32, 100, 200}},
  };
  for (const Case &c : cases) {
    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(c.qa, c.pa, c.qb, c.pb, r, t, c.units), 1) << c.what;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], c.r[i], 1e-12) << c.what << " r" << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], c.t[i], 1e-9) << c.what << " t" << i;
  }
  // Refusals leave the outputs alone.
  double r[9] = {5}, t[3] = {5};
  const double short_q[4] = {0, 0, 0, std::sqrt(0.4)};  // squared length 0.4
  const double far[3] = {700, 0, 0};
  const double nan_p[3] = {NAN, 0, 0};
  EXPECT_EQ(vr_pose_to_transform(short_q, kZero, kId, kZero, r, t, 1000), 0);
  EXPECT_EQ(vr_pose_to_transform(kId, far, kId, kZero, r, t, 100), 0) << "70000 units";
  EXPECT_EQ(vr_pose_to_transform(kId, nan_p, kId, kZero, r, t, 100), 0);
  EXPECT_EQ(vr_pose_to_transform(kId, kZero, kId, kZero, r, t, 0.5), 0);
  EXPECT_EQ(vr_pose_to_transform(kId, kZero, kId, kZero, r, t, INFINITY), 0);
  EXPECT_EQ(r[0], 5.0);
  EXPECT_EQ(t[0], 5.0);
}

TEST(OpenXrPoses, ViewMatchesHandComputedFixtures) {
  const double symmetric[4] = {std::atan(-1.0), std::atan(1.0), std::atan(0.75), std::atan(-0.75)};
  const double skewed[4] = {std::atan(-1.5), std::atan(0.5), std::atan(0.75), std::atan(-0.75)};
  const double left_eye[3] = {-0.032, 0, 0};
  struct Case {
    const char *what;
    const double *qb, *pb, *fov;
    int32_t rot[9], trans[3], proj[4];
  } cases[] = {
      {"identity", kId, kZero, symmetric, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 0, 0}, {320 << 16, 320 << 16, 0, 0}},
      // M = S R(qa)^T R(qb) S.
      {"90 degree yaw", kYaw90, kZero, symmetric, {0, 0, -4096, 0, 4096, 0, 4096, 0, 0}, {0, 0, 0},
       {320 << 16, 320 << 16, 0, 0}},
      // ox = -tl sx - w/2 = 1.5 * 320 - 320.
      {"left eye, skewed", kId, left_eye, skewed, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {-32, 0, 0},
       {320 << 16, 320 << 16, 160 << 16, 0}},
  };
  for (const Case &c : cases) {
    PSXVRView v{};
    v.size = 176;
    ASSERT_EQ(vr_pose_to_view(kId, kZero, c.qb, c.pb, c.fov, 640, 1000, 480, &v), 1) << c.what;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation_q12[i], c.rot[i]) << c.what << " r" << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.translation[i], c.trans[i]) << c.what << " t" << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v.projection_q16[i], c.proj[i], 1) << c.what << " p" << i;
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.projection_valid, 1u);
    EXPECT_NEAR(v.rotation[0], c.rot[0] / 4096.0, 1e-12);
    EXPECT_NEAR(v.translation_d[0], c.trans[0], 1e-9);
  }

  PSXVRView v{};
  v.size = 176;
  const double exact[4] = {0.0, std::atan(0.05), 0.5, -0.5};  // tangents span 0.05
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, exact, 640, 1000, 480, &v), 0);
  const double wider[4] = {0.0, std::atan(0.051), 0.5, -0.5};
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, wider, 640, 1000, 480, &v), 1);
  const double steep[4] = {-1.56, 0.5, 0.5, -0.5};
  const double nan_fov[4] = {NAN, 0.5, 0.5, -0.5};
  const double short_q[4] = {0, 0, 0, std::sqrt(0.4)};
  const double far[3] = {0, 0, 70};
  PSXVRView before = v;
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, steep, 640, 1000, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, nan_fov, 640, 1000, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, short_q, kZero, symmetric, 640, 1000, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, far, symmetric, 640, 1000, 480, &v), 0) << "70000 units";
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, symmetric, 1025, 1000, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, symmetric, 640, 1000, 513, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, symmetric, 640, 65537, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, symmetric, 640, 1000, 480, nullptr), 0);
  v.size = 175;
  before.size = 175;
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, symmetric, 640, 1000, 480, &v), 0);
  EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << "refusals leave the view alone";
}

}  // namespace
