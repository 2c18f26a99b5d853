// Camera fit and placement on synthetic views with a known camera motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"

namespace fg_camfit_test {

constexpr float kH = 256.0f;  // projection scale
constexpr float kCx = 160.0f, kCy = 120.0f;

struct Motion {
  double q[4] = {1, 0, 0, 0};
  double t[3] = {0, 0, 0};
  void apply(const double a[3], double b[3]) const {
    double R[3][3];
    fg_quat_matrix(q, R);
    for (int r = 0; r < 3; ++r) b[r] = R[r][0] * a[0] + R[r][1] * a[1] + R[r][2] * a[2] + t[r];
  }
};

Motion turn(double angle, double ax, double ay, double az, double tx = 0, double ty = 0, double tz = 0) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  Motion m;
  m.q[0] = std::cos(angle / 2);
  m.q[1] = std::sin(angle / 2) * ax / n;
  m.q[2] = std::sin(angle / 2) * ay / n;
  m.q[3] = std::sin(angle / 2) * az / n;
  m.t[0] = tx, m.t[1] = ty, m.t[2] = tz;
  return m;
}

// A deterministic point cloud in front of the camera.
struct Points {
  uint32_t s = 12345;
  double next(double lo, double hi) {
    s = s * 1103515245u + 12345u;
    return lo + (hi - lo) * double((s >> 8) & 0xFFFF) / 65535.0;
  }
};

FgPrim make_prim(uint32_t view_key, const float rect[4], const uint32_t keys[3], const double pos[3][3]) {
  FgPrim p{};
  p.view_key = view_key;
  p.key = 7;
  std::memcpy(p.view_rect, rect, sizeof p.view_rect);
  for (int v = 0; v < 3; ++v) {
    p.src_key[v] = keys[v];
    for (int c = 0; c < 3; ++c) p.src_pos[3 * v + c] = float(pos[v][c]);
    p.src_scale[v] = keys[v] ? kH : 0;
    const double z = pos[v][2] != 0 ? pos[v][2] : 1;
    p.x[v] = float(kCx + kH * pos[v][0] / z);
    p.y[v] = float(kCy + kH * pos[v][1] / z);
  }
  return p;
}

struct Scene {
  std::vector<FgPrim> a, b;
  FgPrimList la, lb;
  uint32_t next_key = 1;
  const float rect[4] = {0, 0, 319, 239};
  // `count` triangles of view `view_key` whose points move by `m`; with
  // `in_a` false their sources are missing from the first list.
  void add_view(uint32_t view_key, int count, const Motion& m, Points& pts, double zlo = 300, double zhi = 900,
                bool in_a = true, const float* r = nullptr) {
    for (int i = 0; i < count; ++i) {
      uint32_t keys[3];
      double pa[3][3], pb[3][3];
      for (int v = 0; v < 3; ++v) {
        keys[v] = next_key++;
        pa[v][0] = pts.next(-200, 200), pa[v][1] = pts.next(-150, 150), pa[v][2] = pts.next(zlo, zhi);
        m.apply(pa[v], pb[v]);
      }
      if (in_a) a.push_back(make_prim(view_key, r ? r : rect, keys, pa));
      b.push_back(make_prim(view_key, r ? r : rect, keys, pb));
    }
  }
  void lists() {
    la = FgPrimList{a.data(), uint32_t(a.size()), uint32_t(a.size())};
    lb = FgPrimList{b.data(), uint32_t(b.size()), uint32_t(b.size())};
  }
  FgCamFit fit{};
  std::vector<FgVertFit> verts;
  int run(FgCamParams* params = nullptr) {
    lists();
    FgCamParams p;
    fg_cam_defaults(&p);
    if (params) p = *params;
    verts.assign(b.size() * 3 + 3, FgVertFit{9, 9, 9, {}});
    return fg_cam_fit(&la, &lb, &p, &fit, verts.data());
  }
};

double angle_of(const double q[4]) { return 2 * std::acos(std::min(std::fabs(q[0]), 1.0)); }

TEST(FgCamFitViews, RecoversAKnownMotion) {
  struct Row {
    const char* name;
    Motion m;
  };
  const Row rows[] = {
      {"yaw and shift", turn(0.1, 0, 1, 0, 3, -2, 5)},
      {"roll", turn(0.2, 0, 0, 1)},
      {"oblique axis", turn(0.25, 1, 2, -0.5, -10, 4, -20)},
      {"still", turn(0, 0, 1, 0)},
  };
  for (const Row& row : rows) {
    Scene s;
    Points pts;
    s.add_view(0xABCD, 40, row.m, pts);
    ASSERT_EQ(s.run(), 1) << row.name << ": " << (s.fit.reason ? s.fit.reason : "");
    const FgCamView& v = s.fit.views[0];
    EXPECT_EQ(s.fit.view_count, 1);
    EXPECT_EQ(v.key, 0xABCDu);
    EXPECT_EQ(v.gathered, 120);
    EXPECT_EQ(v.pairs, 120);
    EXPECT_EQ(v.inliers, 120);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v.q[k], row.m.q[k], 1e-6) << row.name << " q" << k;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.t[k], row.m.t[k], 1e-6 * 1000) << row.name << " t" << k;
    EXPECT_GE(v.q[0], 0);
    EXPECT_EQ(s.fit.class_counts[0], 120) << "every vertex follows the camera";
    for (int k = 0; k < 120; ++k) {
      EXPECT_EQ(s.verts[k].cls, 1);
      EXPECT_EQ(s.verts[k].view, 0);
      EXPECT_EQ(s.verts[k].paired, 1);
    }
  }
}

TEST(FgCamFitViews, RotationAndTranslationLimits) {
  struct Row {
    const char* name;
    Motion m;
    double zlo, zhi;
    int ok;
    const char* reason;
  };
  const Row rows[] = {
      {"0.3 rad", turn(0.3, 0, 1, 0), 300, 900, 1, nullptr},
      {"0.36 rad", turn(0.36, 0, 1, 0), 300, 900, 0, "camera turned too far"},
      {"shift under half the median depth", turn(0, 0, 1, 0, 200, 0, 0), 300, 900, 1, nullptr},
      {"shift over half the median depth", turn(0, 0, 1, 0, 400, 0, 0), 300, 900, 0, "camera moved too far"},
      {"median depth 0: any shift", turn(0, 0, 1, 0, 5000, 0, 0), 0, 0, 1, nullptr},
  };
  for (const Row& row : rows) {
    Scene s;
    Points pts;
    s.add_view(3, 30, row.m, pts, row.zlo, row.zhi);
    EXPECT_EQ(s.run(), row.ok) << row.name;
    if (row.reason) {
      EXPECT_STREQ(s.fit.reason, row.reason) << row.name;
      EXPECT_STREQ(s.fit.views[0].reason, row.reason) << row.name;
      for (size_t k = 0; k < s.b.size() * 3; ++k)
        EXPECT_TRUE(s.verts[k].cls == 0 && s.verts[k].view == -1) << row.name;
    } else {
      EXPECT_EQ(s.fit.reason, nullptr) << row.name;
      EXPECT_NEAR(angle_of(s.fit.views[0].q), angle_of(row.m.q), 1e-6) << row.name;
    }
  }
}

TEST(FgCamFitViews, FailingViewSpoilsTheFitFromTwentyFourPrimitives) {
  for (const int bad : {23, 24}) {
    Scene s;
    Points pts;
    s.add_view(1, 30, turn(0.1, 0, 1, 0), pts);
    // A second view whose sources never appear in the first list: no pairs.
    s.add_view(2, bad, turn(0.1, 0, 1, 0), pts, 300, 900, false);
    const int ok = s.run();
    EXPECT_EQ(s.fit.view_count, 2);
    EXPECT_STREQ(s.fit.views[1].reason, "few pairs");
    EXPECT_EQ(s.fit.views[1].pairs, 0);
    if (bad == 23) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(s.fit.reason, nullptr);
      EXPECT_EQ(s.verts[3 * 30].cls, 0) << "the failed view's vertices stay";
      EXPECT_EQ(s.verts[0].cls, 1);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_STREQ(s.fit.reason, "few pairs");
      EXPECT_EQ(s.verts[0].cls, 0) << "a rejected fit leaves every vertex in class 0";
    }
  }
}

TEST(FgCamFitViews, SmallFailingViewsAloneStillFit) {
  Scene s;
  Points pts;
  s.add_view(1, 10, turn(0.1, 0, 1, 0), pts);  // 30 pairs from 10 primitives
  s.add_view(2, 5, turn(0.1, 0, 1, 0), pts, 300, 900, false);
  EXPECT_EQ(s.run(), 1);
  Scene f;
  f.add_view(2, 5, turn(0.1, 0, 1, 0), pts, 300, 900, false);
  f.add_view(3, 6, turn(0.1, 0, 1, 0), pts, 300, 900, false);
  EXPECT_EQ(f.run(), 1) << "every view failed, none large enough to matter";
  EXPECT_EQ(f.fit.class_counts[3], 33);
  for (int k = 0; k < 33; ++k) EXPECT_EQ(f.verts[k].cls, 0);
}

TEST(FgCamFitViews, FiveViewsAndNoSources) {
  Scene s;
  Points pts;
  for (uint32_t v = 1; v <= 5; ++v) s.add_view(v, 2, turn(0.1, 0, 1, 0), pts);
  EXPECT_EQ(s.run(), 0);
  EXPECT_STREQ(s.fit.reason, "too many views");
  Scene four;
  for (uint32_t v = 1; v <= 4; ++v) four.add_view(v, 30, turn(0.1, 0, 1, 0), pts);
  EXPECT_EQ(four.run(), 1);
  EXPECT_EQ(four.fit.view_count, 4);

  Scene none;
  none.add_view(1, 30, turn(0.1, 0, 1, 0), pts);
  for (FgPrim& p : none.b) p.src_key[0] = p.src_key[1] = p.src_key[2] = 0;
  EXPECT_EQ(none.run(), 0);
  EXPECT_STREQ(none.fit.reason, "no projections");
  Scene empty;
  EXPECT_EQ(empty.run(), 0);
  EXPECT_STREQ(empty.fit.reason, "no projections");
}

TEST(FgCamFitViews, PartialModeKeepsTheGoodView) {
  Scene s;
  Points pts;
  s.add_view(1, 30, turn(0.1, 0, 1, 0), pts);
  s.add_view(2, 30, turn(0.5, 0, 1, 0), pts);  // turns too far
  EXPECT_EQ(s.run(), 0);
  EXPECT_STREQ(s.fit.reason, "camera turned too far");
  FgCamParams p;
  fg_cam_defaults(&p);
  p.accept_partial = 1;
  p.min_inlier_frac = 0.3f;
  EXPECT_EQ(s.run(&p), 1);
  EXPECT_EQ(s.fit.reason, nullptr);
  EXPECT_EQ(s.fit.views[0].ok, 1);
  EXPECT_EQ(s.fit.views[1].ok, 0);
  for (int k = 0; k < 90; ++k) EXPECT_EQ(s.verts[k].cls, 1);
  for (int k = 90; k < 180; ++k) EXPECT_TRUE(s.verts[k].cls == 0 && s.verts[k].view == -1) << k;
}

TEST(FgCamFitClasses, ObjectsMovingWithTheCameraAndBorrowers) {
  Scene s;
  Points pts;
  const Motion m = turn(0.1, 0, 1, 0, 0, 0, 10);
  s.add_view(1, 40, m, pts);
  // A vehicle the camera follows: same view-space place in both frames; one
  // vertex of it is new in the target list.
  const double car[3][3] = {{-20, 40, 200}, {20, 40, 200}, {0, 30, 210}};
  const uint32_t car_keys[3] = {9001, 9002, 9003};
  s.a.push_back(make_prim(1, s.rect, car_keys, car));
  const uint32_t car_b_keys[3] = {9001, 9002, 9004};
  s.b.push_back(make_prim(1, s.rect, car_b_keys, car));
  // A world triangle with one vertex that has no source.
  FgPrim mixed = s.b[0];
  mixed.src_key[2] = 0;
  s.b.push_back(mixed);
  ASSERT_EQ(s.run(), 1) << (s.fit.reason ? s.fit.reason : "");
  const FgVertFit* cv = &s.verts[3 * 40];
  EXPECT_EQ(cv[0].cls, 2);
  EXPECT_EQ(cv[1].cls, 2);
  EXPECT_FLOAT_EQ(cv[0].counterpart[0], -20);
  EXPECT_FLOAT_EQ(cv[1].counterpart[2], 200);
  EXPECT_EQ(cv[2].cls, 3) << "unpaired beside a moving object";
  EXPECT_EQ(cv[2].paired, 0);
  const FgVertFit* mv = &s.verts[3 * 41];
  EXPECT_EQ(mv[0].cls, 1);
  EXPECT_EQ(mv[2].cls, 3) << "a source-less vertex borrows";
  EXPECT_EQ(mv[2].view, 0);
  EXPECT_EQ(s.fit.class_counts[0], 122);
  EXPECT_EQ(s.fit.class_counts[1], 2);
  EXPECT_EQ(s.fit.class_counts[2], 2);
  EXPECT_EQ(s.fit.class_counts[3], 0);
}

TEST(FgCamFitPairs, AmbiguousNearestGivesNoPair) {
  Scene s;
  Points pts;
  s.add_view(1, 30, turn(0.05, 0, 1, 0), pts);
  // Two more first-list vertices share key 1 (the first target vertex's):
  // one at its exact place would make it unambiguous, two equally far do not.
  const FgPrim& t0 = s.b[0];
  const double near1[3][3] = {{t0.src_pos[0] + 5, t0.src_pos[1], t0.src_pos[2]},
                              {t0.src_pos[0] - 5, t0.src_pos[1], t0.src_pos[2]},
                              {0, 0, 500}};
  s.a.erase(s.a.begin());
  const uint32_t keys[3] = {1, 1, 0};
  s.a.push_back(make_prim(1, s.rect, keys, near1));
  s.add_view(1, 0, turn(0, 0, 1, 0), pts);
  ASSERT_EQ(s.run(), 1);
  EXPECT_EQ(s.fit.views[0].pairs, 87) << "key 1 ambiguous, keys 2 and 3 gone from the first list";
  EXPECT_EQ(s.verts[0].paired, 0);
  // With one candidate clearly nearest the pair is made.
  s.a.back().src_pos[3] = t0.src_pos[0] - 50;
  s.a.back().src_pos[0] = t0.src_pos[0];
  ASSERT_EQ(s.run(), 1);
  EXPECT_EQ(s.fit.views[0].pairs, 88);
  EXPECT_EQ(s.verts[0].paired, 1) << "the nearest is within half the second's distance";
}

TEST(FgCamFitPairs, GatherSortsAndCountsDuplicatesOnce) {
  Scene s;
  Points pts;
  s.add_view(1, 30, turn(0.1, 0, 1, 0), pts);
  s.b.push_back(s.b[0]);
  s.b.push_back(s.b[1]);
  s.lists();
  std::vector<FgGathered> g(s.b.size() * 3);
  const unsigned n = gather(&s.lb, 1, g.data());
  EXPECT_EQ(n, 90u);
  for (unsigned i = 1; i < n; ++i) EXPECT_LT(src_cmp(g[i - 1], g[i]), 0);
  EXPECT_EQ(gather(&s.lb, 2, g.data()), 0u);
  ASSERT_EQ(s.run(), 1);
  EXPECT_EQ(s.fit.views[0].gathered, 90);
  // NaN never equals: unordered compares as greater.
  FgGathered a{1, NAN, 0, 0, 0}, b{1, 0, 0, 0, 0};
  EXPECT_EQ(src_cmp(a, b), 1);
  EXPECT_EQ(src_cmp(b, a), 1);
}

TEST(FgCamFitPairs, OutliersAreRejectedAndTheRunIsRepeatable) {
  Scene s;
  Points pts;
  const Motion m = turn(0.12, 0.2, 1, 0, 4, 0, -6);
  s.add_view(1, 40, m, pts);
  // The first vertex of every fourth target triangle moved away.
  for (size_t i = 0; i < s.b.size(); i += 4)
    for (int c = 0; c < 3; ++c) s.b[i].src_pos[c] += float(pts.next(30, 80));
  ASSERT_EQ(s.run(), 1);
  const FgCamFit first = s.fit;
  const std::vector<FgVertFit> first_verts = s.verts;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(first.views[0].q[k], m.q[k], 1e-6);
  EXPECT_EQ(first.views[0].pairs, 120);
  EXPECT_EQ(first.views[0].inliers, 110);
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(s.run(), 1);
    EXPECT_EQ(std::memcmp(&s.fit, &first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(s.verts.data(), first_verts.data(), first_verts.size() * sizeof(FgVertFit)), 0);
  }
  FgCamParams p;
  fg_cam_defaults(&p);
  p.iterations = 0;
  EXPECT_EQ(s.run(&p), 0);
  EXPECT_STREQ(s.fit.reason, "no consistent camera");
}

TEST(FgCamFitRigid, DegenerateAndExact) {
  const double a[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double b[4][3];
  const Motion m = turn(0.7, 1, 1, 1, 1, 2, 3);
  for (int i = 0; i < 4; ++i) m.apply(a[i], b[i]);
  const int idx[4] = {0, 1, 2, 3};
  double q[4], t[3];
  ASSERT_EQ(fit_rigid(a, b, idx, 4, q, t), 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], m.q[k], 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], m.t[k], 1e-12);
  // A motion written with w < 0 comes back with w >= 0.
  Motion neg = m;
  for (double& c : neg.q) c = -c;
  for (int i = 0; i < 4; ++i) neg.apply(a[i], b[i]);
  ASSERT_EQ(fit_rigid(a, b, idx, 4, q, t), 1);
  EXPECT_GT(q[0], 0);
  EXPECT_NEAR(q[1], m.q[1], 1e-12);
}

// ---- placement --------------------------------------------------------------

struct Placed {
  std::vector<float> px, py;
  float margins[4][4];
  void run(Scene& s, double phase) {
    px.assign(s.b.size() * 3, 0);
    py.assign(s.b.size() * 3, 0);
    fg_cam_place(&s.lb, &s.fit, s.verts.data(), px.data(), py.data(), margins, phase);
  }
};

TEST(FgPlace, PhaseZeroIsTheFirstListAndPhaseOneTheRecord) {
  Scene s;
  Points pts;
  s.add_view(1, 30, turn(0.1, 0, 1, 0, 5, 0, 10), pts);
  ASSERT_EQ(s.run(), 1);
  Placed p;
  p.run(s, 0.0);
  for (size_t i = 0; i < s.b.size(); ++i)
    for (int v = 0; v < 3; ++v) {
      EXPECT_NEAR(p.px[3 * i + v], s.a[i].x[v], 2e-3) << i;
      EXPECT_NEAR(p.py[3 * i + v], s.a[i].y[v], 2e-3) << i;
    }
  for (double phase : {1.0, 1.5}) {
    p.run(s, phase);
    for (size_t i = 0; i < s.b.size(); ++i)
      for (int v = 0; v < 3; ++v) EXPECT_EQ(p.px[3 * i + v], s.b[i].x[v]);
  }
  // Half-way: the half-step camera.
  const Motion half = turn(0.05, 0, 1, 0, 2.5, 0, 5);
  p.run(s, 0.5);
  for (size_t i = 0; i < s.b.size(); ++i)
    for (int v = 0; v < 3; ++v) {
      const double a[3] = {s.a[i].src_pos[3 * v], s.a[i].src_pos[3 * v + 1], s.a[i].src_pos[3 * v + 2]};
      double h[3];
      half.apply(a, h);
      EXPECT_NEAR(p.px[3 * i + v], kCx + kH * h[0] / h[2], 2e-3);
    }
  // A rejected fit draws as recorded.
  s.fit.ok = 0;
  p.run(s, 0.5);
  EXPECT_EQ(p.px[0], s.b[0].x[0]);
}

TEST(FgPlace, AffineOfAViewMatchesPlacement) {
  Scene s;
  Points pts;
  const Motion m = turn(0.2, 0.3, 1, 0, 5, -3, 12);
  s.add_view(1, 30, m, pts);
  ASSERT_EQ(s.run(), 1);
  float M[9], c[3], Mo[9], co[3];
  ASSERT_EQ(fg_view_affine(&s.fit, 0, M, c, 0.4), 1);
  ASSERT_EQ(fg_view_affine_older(&s.fit, 0, Mo, co, 0.4), 1);
  EXPECT_EQ(fg_view_affine(&s.fit, 1, M, c, 0.4), 0);
  EXPECT_EQ(fg_view_affine(nullptr, 0, M, c, 0.4), 0);
  for (size_t i = 0; i < 5; ++i) {
    const float* b = &s.b[i].src_pos[0];
    const float* a = &s.a[i].src_pos[0];
    for (int r = 0; r < 3; ++r) {
      const float from_b = M[3 * r] * b[0] + M[3 * r + 1] * b[1] + M[3 * r + 2] * b[2] + c[r];
      const float from_a = Mo[3 * r] * a[0] + Mo[3 * r + 1] * a[1] + Mo[3 * r + 2] * a[2] + co[r];
      EXPECT_NEAR(from_b, from_a, 1e-2) << "both frames agree on the in-between pose";
    }
  }
}

TEST(FgPlace, NearClampDropsTheFit) {
  Scene s;
  Points pts;
  // The camera backs away 90 units: a point 10 in front of it in the first
  // frame is 100 away in the recorded one.
  s.add_view(1, 30, turn(0, 0, 1, 0, 0, 0, 90), pts);
  const double close[3][3] = {{5, 5, 10}, {-5, 5, 10}, {0, -5, 12}};
  double far[3][3];
  for (int v = 0; v < 3; ++v) far[v][0] = close[v][0], far[v][1] = close[v][1], far[v][2] = close[v][2] + 90;
  const uint32_t keys[3] = {7001, 7002, 7003};
  s.a.push_back(make_prim(1, s.rect, keys, close));
  s.b.push_back(make_prim(1, s.rect, keys, far));
  ASSERT_EQ(s.run(), 1);
  Placed p;
  p.run(s, 0.5);
  EXPECT_EQ(s.fit.near_clamped, 0) << "half-way the point is 55 away";
  p.run(s, 0.1);
  EXPECT_EQ(s.fit.near_clamped, 3);
  // The flip's test at 1 / (n + 1): with n = 9 it clamps and drops the fit.
  std::vector<float> px(s.b.size() * 3), py(s.b.size() * 3);
  FgCamFit keep = s.fit;
  EXPECT_EQ(fg_fit_verify(&s.lb, &s.fit, s.verts.data(), 1, px.data(), py.data()), 1);
  EXPECT_EQ(fg_fit_verify(&s.lb, &s.fit, s.verts.data(), 9, px.data(), py.data()), 0);
  EXPECT_STREQ(s.fit.reason, "camera passes through geometry");
  (void)keep;
}

// A hand-made fit: one view, a pure sideways shift of the camera.
struct Hand {
  std::vector<FgPrim> prims;
  std::vector<FgVertFit> verts;
  FgPrimList list;
  FgCamFit fit{};
  Hand() {
    fit.ok = 1;
    fit.view_count = 1;
    fit.views[0].q[0] = 1;
    fit.views[0].t[0] = 40;  // recorded frame is 40 units right of the first
    const float r[4] = {0, 0, 319, 239};
    std::memcpy(fit.views[0].rect, r, sizeof r);
  }
  // A triangle at screen positions; class per vertex, view per vertex,
  // depth 400 for sourced ones.
  void tri(const float xs[3], const float ys[3], const uint8_t cls[3], int view = 0) {
    FgPrim p{};
    p.view_key = uint32_t(view + 1);
    for (int v = 0; v < 3; ++v) {
      p.x[v] = xs[v], p.y[v] = ys[v];
      if (cls[v] == 1) {
        p.src_key[v] = uint32_t(prims.size() * 3 + v + 1);
        p.src_pos[3 * v] = (xs[v] - kCx) * 400 / kH;
        p.src_pos[3 * v + 1] = (ys[v] - kCy) * 400 / kH;
        p.src_pos[3 * v + 2] = 400;
        p.src_scale[v] = kH;
      }
      verts.push_back(FgVertFit{cls[v], int8_t(cls[v] ? view : -1), 1, {}});
    }
    prims.push_back(p);
  }
  std::vector<float> px, py;
  float margins[4][4];
  void place(double phase) {
    list = FgPrimList{prims.data(), uint32_t(prims.size()), uint32_t(prims.size())};
    px.assign(prims.size() * 3, 0);
    py.assign(prims.size() * 3, 0);
    fg_cam_place(&list, &fit, verts.data(), px.data(), py.data(), margins, phase);
  }
};

TEST(FgPlace, BorrowingInsideAnEdgeNotAtItsEnds) {
  // Pure sideways camera shift of 40 units at depth 400: every sourced vertex
  // moves 40 x 256 / 400 x 0.5 = 12.8 px left half-way.
  Hand h;
  const float xs[3] = {100, 200, 150}, ys[3] = {100, 100, 180};
  const uint8_t moving[3] = {1, 1, 1};
  h.tri(xs, ys, moving);
  // Class 3 vertices: inside the top edge (0.5 px off it), beyond its end.
  const float bx[3] = {150, 201.5f, 300}, by[3] = {100.5f, 100.2f, 300};
  const uint8_t borrow[3] = {3, 3, 0};
  h.tri(bx, by, borrow);
  h.place(0.5);
  EXPECT_NEAR(h.px[0] - 100, -12.8, 1e-3);
  EXPECT_NEAR(h.px[3] - 150, -12.8, 1e-3) << "inside the edge: borrows";
  EXPECT_NEAR(h.px[4], 201.5f, 1e-6) << "past the edge's end: no motion";
  EXPECT_NEAR(h.px[5], 300, 1e-6);
}

TEST(FgPlace, NeighbourAveragingForVerticesOffEveryEdge) {
  Hand h;
  // A primitive with two moving vertices and a borrowing one far from edges.
  const float xs[3] = {100, 200, 150}, ys[3] = {100, 100, 180};
  const uint8_t cls[3] = {1, 1, 3};
  h.tri(xs, ys, cls);
  h.place(0.5);
  EXPECT_NEAR(h.px[2] - 150, -12.8, 1e-3) << "takes the mean of its primitive's moving vertices";
  EXPECT_EQ(h.fit.spread, 0);
}

TEST(FgPlace, WeldingWithinAViewOnly) {
  Hand h;
  h.fit.view_count = 2;
  h.fit.views[1] = h.fit.views[0];
  h.fit.views[1].t[0] = -40;
  const float xs[3] = {100, 200, 150}, ys[3] = {100, 100, 180};
  const uint8_t cls[3] = {1, 1, 1};
  h.tri(xs, ys, cls, 0);
  // Same positions, view 0, but the vertices' depth is twice as far.
  h.tri(xs, ys, cls, 0);
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) h.prims[1].src_pos[3 * v + c] *= 2;
  }
  // Same positions in view 1.
  h.tri(xs, ys, cls, 1);
  h.place(0.5);
  EXPECT_NEAR(h.px[0], h.px[3], 1e-6) << "welded within view 0";
  EXPECT_NEAR(h.px[0] - 100, (-12.8 - 6.4) / 2, 1e-3);
  EXPECT_NEAR(h.px[6] - 100, 12.8, 1e-3) << "view 1 is not welded to view 0";
}

TEST(FgPlace, SmallViewsFreezeWhenAsked) {
  Hand h;
  h.fit.view_count = 2;
  h.fit.views[1] = h.fit.views[0];
  const float small[4] = {0, 0, 40, 40};  // 1,600 px against 76,000
  std::memcpy(h.fit.views[1].rect, small, sizeof small);
  const float xs[3] = {10, 30, 20}, ys[3] = {10, 10, 30};
  const uint8_t cls[3] = {1, 1, 1};
  h.tri(xs, ys, cls, 1);
  h.place(0.5);
  EXPECT_NEAR(h.px[0] - 10, -12.8, 1e-3);
  h.fit.small_view_freeze = 1;
  h.place(0.5);
  EXPECT_EQ(h.px[0], 10);
}

TEST(FgPlace, MarginsGrowAtViewEdges) {
  Hand h;
  // Vertices on the right edge move left: a gap opens on the right.
  const float xs[3] = {319, 319, 250}, ys[3] = {50, 150, 100};
  const uint8_t cls[3] = {1, 1, 1};
  h.tri(xs, ys, cls);
  h.place(0.5);
  EXPECT_NEAR(h.margins[0][2], 12.8, 1e-3);
  EXPECT_EQ(h.margins[0][0], 0);
  EXPECT_EQ(h.margins[0][1], 0);
}

// The strips a placed picture takes from the real one: one view of the
// draw area 0..319 x 0..239 (display rows 256.. of the second buffer) and
// one of 10..109 x 20..59, each margin rounded up with one pixel more,
// clamped to its view (a margin wider than the picture), none where the
// margin is not positive or not a number; a widescreen picture's columns
// start at the target's left margin.
TEST(FgPlace, MarginStripsAlongTheViewEdges) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* name;
    float m[4];  // left, top, right, bottom of view 0
    int margin, width;
    std::vector<FgStrip> want;
  };
  const std::vector<Case> cases = {
      {"none", {0, 0, 0, 0}, 0, 320, {}},
      {"left 2.2", {2.2f, 0, 0, 0}, 0, 320, {{0, 256, 4, 240}}},
      {"top 0.5 and right 3", {0, 0.5f, 3, 0}, 0, 320, {{0, 256, 320, 2}, {316, 256, 4, 240}}},
      {"bottom whole", {0, 0, 0, 7}, 0, 320, {{0, 488, 320, 8}}},
      {"wider than the picture", {500, 0, 0, 300}, 0, 320, {{0, 256, 320, 240}, {0, 256, 320, 240}}},
      {"non-finite", {nan, -inf, -3, nan}, 0, 320, {}},
      {"infinite", {inf, 0, 0, 0}, 0, 320, {{0, 256, 320, 240}}},
      {"widescreen left 2", {2, 0, 0, 0}, 53, 426, {{53, 256, 3, 240}}},
      {"cut by the picture's width", {0, 0, 4, 0}, 0, 300, {{295, 256, 5, 240}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FgCamFit fit{};
    fit.view_count = 2;
    const float r0[4] = {0, 0, 319, 239}, r1[4] = {10, 20, 109, 59};
    std::memcpy(fit.views[0].rect, r0, sizeof r0);
    std::memcpy(fit.views[1].rect, r1, sizeof r1);
    float margins[4][4] = {};
    std::memcpy(margins[0], c.m, sizeof c.m);
    FgStrip out[16];
    const int n = fg_margin_strips(&fit, margins, c.margin, 256, 256, 496, c.width, out);
    ASSERT_EQ(n, int(c.want.size()));
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(out[k].x, c.want[size_t(k)].x) << k;
      EXPECT_EQ(out[k].y, c.want[size_t(k)].y) << k;
      EXPECT_EQ(out[k].w, c.want[size_t(k)].w) << k;
      EXPECT_EQ(out[k].h, c.want[size_t(k)].h) << k;
    }
  }
  // The second view's strip: its rectangle, in the display's rows.
  FgCamFit fit{};
  fit.view_count = 2;
  const float r1[4] = {10, 20, 109, 59};
  std::memcpy(fit.views[1].rect, r1, sizeof r1);
  float margins[4][4] = {};
  margins[1][2] = 1;
  FgStrip out[16];
  ASSERT_EQ(fg_margin_strips(&fit, margins, 0, 256, 256, 496, 320, out), 1);
  EXPECT_EQ(out[0].x, 108);
  EXPECT_EQ(out[0].y, 276);
  EXPECT_EQ(out[0].w, 2);
  EXPECT_EQ(out[0].h, 40);
  EXPECT_EQ(fg_margin_strips(nullptr, margins, 0, 256, 256, 496, 320, out), 0);
}

// ---- HUD -------------------------------------------------------------------

// The recorded positions of a list, three per primitive.
void recorded(const std::vector<FgPrim>& prims, std::vector<float>* px, std::vector<float>* py) {
  px->assign(3 * prims.size(), 0);
  py->assign(3 * prims.size(), 0);
  for (size_t i = 0; i < prims.size(); ++i)
    for (int v = 0; v < 3; ++v) (*px)[3 * i + v] = prims[i].x[v], (*py)[3 * i + v] = prims[i].y[v];
}

FgPrim hud(float x, float y, uint32_t key = 5) {
  FgPrim p{};
  p.key = key;
  p.view_key = 1;
  const float xs[3] = {x, x + 10, x}, ys[3] = {y, y, y + 10};
  for (int v = 0; v < 3; ++v) p.x[v] = xs[v], p.y[v] = ys[v];
  return p;
}

TEST(FgHud, RowsOfTwoDimensionalPrimitives) {
  struct Row {
    const char* name;
    std::vector<FgPrim> drawn, other;
    float want_x0;
  };
  std::vector<FgPrim> far_match;
  for (int i = 0; i < 8; ++i) far_match.push_back(hud(0, 0, 100 + i));
  far_match.push_back(hud(20, 0));
  std::vector<FgPrim> near_match(far_match.begin() + 1, far_match.end());
  FgPrim sourced = hud(0, 0, 99);
  sourced.src_key[0] = 1;
  std::vector<FgPrim> skip_sourced(8, sourced);
  skip_sourced.push_back(hud(20, 0));
  const Row rows[] = {
      {"moved 10: half-way", {hud(10, 0)}, {hud(20, 0)}, 15},
      {"moved 24: half-way", {hud(10, 0)}, {hud(34, 0)}, 22},
      {"moved 25: left alone", {hud(10, 0)}, {hud(35, 0)}, 10},
      {"identical: left alone", {hud(10, 0)}, {hud(10, 0)}, 10},
      {"other key: no match", {hud(10, 0)}, {hud(20, 0, 6)}, 10},
      {"ninth candidate: no match", {hud(10, 0)}, far_match, 10},
      {"eighth candidate: match", {hud(10, 0)}, near_match, 15},
      {"sourced primitives are passed over", {hud(10, 0)}, skip_sourced, 15},
  };
  for (const Row& r : rows) {
    FgPrimList d{const_cast<FgPrim*>(r.drawn.data()), uint32_t(r.drawn.size()), 0};
    FgPrimList o{const_cast<FgPrim*>(r.other.data()), uint32_t(r.other.size()), 0};
    std::vector<float> px, py;
    recorded(r.drawn, &px, &py);
    fg_hud_lerp(&d, &o, px.data(), py.data(), 0.5, 24);
    EXPECT_FLOAT_EQ(px[0], r.want_x0) << r.name;
    std::vector<uint8_t> flags(r.drawn.size(), 9);
    fg_hud_match(&d, &o, flags.data(), 24);
    EXPECT_EQ(flags[0], r.want_x0 != 10 ? 1 : 0) << r.name;
  }
}

TEST(FgHud, CursorKeepsDrawingOrderAndFactorBounds) {
  std::vector<FgPrim> drawn = {hud(0, 0, 1), hud(0, 50, 2), hud(0, 100, 1)};
  std::vector<FgPrim> other = {hud(4, 0, 1), hud(4, 50, 2), hud(8, 100, 1)};
  FgPrimList d{drawn.data(), 3, 3}, o{other.data(), 3, 3};
  std::vector<float> px, py;
  recorded(drawn, &px, &py);
  fg_hud_lerp(&d, &o, px.data(), py.data(), 0.25, 24);
  EXPECT_FLOAT_EQ(px[0], 1);
  EXPECT_FLOAT_EQ(px[3], 1);
  EXPECT_FLOAT_EQ(px[6], 2) << "the third matches the third, not the first again";
  for (double c : {0.0, 1.0, -1.0, 2.0}) {
    std::vector<float> qx(px), qy(py);
    fg_hud_lerp(&d, &o, qx.data(), qy.data(), c, 24);
    EXPECT_EQ(qx, px) << c;
  }
  fg_hud_lerp(&d, nullptr, px.data(), py.data(), 0.5, 24);
  EXPECT_FLOAT_EQ(px[0], 1);
  // Large primitives are never needles.
  std::vector<FgPrim> big = {hud(0, 0)}, big_o = {hud(10, 0)};
  big[0].x[1] = 60, big_o[0].x[1] = 70;
  FgPrimList bd{big.data(), 1, 1}, bo{big_o.data(), 1, 1};
  uint8_t flag = 9;
  fg_hud_match(&bd, &bo, &flag, 24);
  EXPECT_EQ(flag, 0);
}

}  // namespace fg_camfit_test

namespace fg_camfit_test {

TEST(FgCamFitLists, ReplayRedrawsTheOlderListWhenTheCameraMovesForward) {
  struct Row {
    const char* name;
    double tz;  // camera motion from the older to the newer frame (view space)
    int method, base_older;
  };
  const Row rows[] = {
      {"forward: the older list is re-drawn", -12, 0, 1},
      {"backward: the newer list is re-drawn", 12, 0, 0},
      {"reprojection always re-draws the newer list", -12, 1, 0},
  };
  for (const Row& row : rows) {
    Scene s;
    Points pts;
    s.add_view(1, 30, turn(0.05, 0, 1, 0, 0, 0, row.tz), pts);
    FgFrameList older, newer;
    older.prims = FgPrimList{s.a.data(), uint32_t(s.a.size()), uint32_t(s.a.size())};
    newer.prims = FgPrimList{s.b.data(), uint32_t(s.b.size()), uint32_t(s.b.size())};
    newer.wide = older.wide = 1;
    newer.disp_w = older.disp_w = 320;
    newer.wide_off = older.wide_off = 54;
    std::vector<FgVertFit> verts(s.a.size() * 3);
    FgCamFit fit{};
    int base_older = -1;
    ASSERT_EQ(fg_fit_lists(older, newer, row.method, &fit, verts.data(), &base_older), 1) << row.name;
    EXPECT_EQ(base_older, row.base_older) << row.name;
    const double tz = fit.views[0].t[2];
    EXPECT_NEAR(tz, row.base_older ? -row.tz : row.tz, 1.0) << row.name << ": fitted towards the re-drawn list";
    EXPECT_FLOAT_EQ(fit.views[0].rect[0], -54) << "a full-width view is widened for the wide target";
    EXPECT_FLOAT_EQ(fit.views[0].rect[2], 319 + 54) << row.name;
    EXPECT_EQ(fit.small_view_freeze, row.method) << row.name;
  }
}

}  // namespace fg_camfit_test
