// Reprojection's tables: depth ratio, the class of every kind of triangle
// of the newer and the older frame, the independent-motion test, the key
// table and the class-pass vertex walks over recorded lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_reproject.h"
#include "support/fg_list_builder.h"

namespace {

using kelvantor::test::FgListBuilder;

// A fit of two views: view 0 is the big scene (320 x 240, key 0x100), view 1
// a small inset (40 x 40, key 0x200, below 0.15 of the big one).
FgCamFit two_views() {
  FgCamFit f{};
  f.ok = 1;
  f.view_count = 2;
  const float rects[2][4] = {{0, 0, 320, 240}, {0, 0, 40, 40}};
  for (int k = 0; k < 2; ++k) {
    f.views[k].key = 0x100u * uint32_t(k + 1);
    f.views[k].ok = 1;
    f.views[k].q[0] = 1;
    std::memcpy(f.views[k].rect, rects[k], sizeof rects[k]);
  }
  return f;
}

// The two views, both with a known projection, and their class context.
struct KnownViews {
  FgCamFit fit = two_views();
  RpViewProj proj[4];
  RpClassCtx c;
  explicit KnownViews(float pzs) {
    for (auto& p : proj) p = RpViewProj{160, 120, 256, 1};
    c.fit = &fit, c.proj = proj, c.largest_area = rp_largest_area(&fit), c.pzs = pzs;
  }
};

// A triangle with a box of `w` x `h` at (10, 10), source keys and depths.
FgPrim tri(uint32_t k0, uint32_t k1, uint32_t k2, float Z, float z, float w = 20, float h = 20,
           uint32_t view_key = 0x100) {
  FgPrim p{};
  p.view_key = view_key;
  const float xs[3] = {10, 10 + w, 10}, ys[3] = {10, 10, 10 + h};
  const uint32_t keys[3] = {k0, k1, k2};
  for (int v = 0; v < 3; ++v) {
    p.x[v] = xs[v], p.y[v] = ys[v];
    p.src_key[v] = keys[v];
    p.src_pos[3 * v] = xs[v], p.src_pos[3 * v + 1] = ys[v], p.src_pos[3 * v + 2] = Z * float(v + 1);
    p.src_scale[v] = keys[v] ? 256.0f : 0.0f;
    p.z[v] = z;
  }
  return p;
}

struct Verts {
  FgVertFit v[3];
};
Verts placed(int cls, int view) {
  Verts r{};
  for (auto& f : r.v) f.cls = uint8_t(cls), f.view = int8_t(view);
  return r;
}

TEST(FgReproject, DepthRatioNeedsSixteenSamplesAndTakesTheMedian) {
  struct Row {
    int samples;
    float want;
  };
  for (const Row& row : {Row{15, 1.0f}, Row{16, 9.0f}, Row{17, 9.0f}}) {
    FgPrimList l{};
    std::vector<FgPrim> store;
    // Ratios 1..n shuffled over the vertices (three per primitive); unsourced
    // and too-near vertices add no sample.
    for (int i = 0; i < row.samples; ++i) {
      FgPrim p = tri(1, 0, 0, 1, 1);
      const int r = (i * 7) % row.samples + 1;
      p.src_pos[2] = float(r) * 10.0f, p.z[0] = 10.0f;
      p.z[1] = 0.5f;  // no key anyway
      store.push_back(p);
    }
    FgPrim near = tri(5, 6, 7, 0.3f, 10);
    store.push_back(near);
    l.p = store.data(), l.count = uint32_t(store.size());
    EXPECT_FLOAT_EQ(rp_pz_scale(&l), row.want) << row.samples << " samples";
  }
}

TEST(FgReproject, BaseTrianglesOneRowPerRule) {
  const FgCamFit fit = two_views();
  RpViewProj proj[4];
  for (auto& p : proj) p = RpViewProj{160, 120, 256, 1};
  proj[2].known = proj[3].known = 0;
  RpViewProj unknown[4];
  for (auto& p : unknown) p = RpViewProj{0, 0, 1, 0};
  RpClassCtx c;
  c.fit = &fit, c.proj = proj, c.largest_area = rp_largest_area(&fit), c.pzs = 2.0f;
  RpClassCtx blind = c;
  blind.proj = unknown;
  ASSERT_FLOAT_EQ(c.largest_area, 320.0f * 240.0f);

  Verts none = placed(0, -1);
  Verts first_view1 = none;
  first_view1.v[1].view = 1;
  first_view1.v[2].view = 0;
  Verts mixed = placed(1, 0);
  mixed.v[2].view = 1;
  struct Row {
    const char* what;
    const RpClassCtx* ctx;
    FgPrim p;
    Verts v;
    int car, needle;
    int cls, view;
    float iz[3];
    int backdrop = 0;  // drawn before the list's first scene triangle
  };
  const Row rows[] = {
      {"camera rule", &c, tri(1, 2, 3, 100, 7), placed(1, 0), 0, 0, 1, 0, {1 / 100.f, 1 / 200.f, 1 / 300.f}},
      {"moving but not a car counts as placed", &c, tri(1, 2, 3, 100, 7), placed(2, 0), 0, 0, 1, 0,
       {1 / 100.f, 1 / 200.f, 1 / 300.f}},
      {"a car is not placed: object rule, small box", &c, tri(1, 2, 3, 100, 7), placed(2, 0), 1, 0, 2, 0, {}},
      {"depth rule", &c, tri(0, 0, 0, 100, 50), none, 0, 0, 1, 0, {1 / 100.f, 1 / 100.f, 1 / 100.f}},
      {"depth rule without projection: flat", &blind, tri(0, 0, 0, 100, 50), none, 0, 0, 0, 0, {}},
      {"depth rule on a near triangle: flat", &c, tri(0, 0, 0, 100, 0.5f), none, 0, 0, 0, 0, {}},
      {"small view: flat", &c, tri(1, 2, 3, 100, 7), placed(1, 1), 0, 0, 0, 0, {}},
      {"small view with its needle flag", &c, tri(1, 2, 3, 100, 7), placed(1, 1), 0, 1, 3, 0, {}},
      {"unsourced needle", &c, tri(0, 0, 0, 100, 0), none, 0, 1, 3, 0, {}},
      {"object rule, wide box, known view", &c, tri(1, 2, 3, 100, 7, 97, 10), placed(3, 0), 0, 0, 4, 0,
       {1e-6f, 1e-6f, 1e-6f}},
      {"object rule, tall box, unknown view", &blind, tri(1, 2, 3, 100, 7, 10, 65), placed(3, 0), 0, 0, 2, 0, {}},
      {"object rule, box at the limits", &c, tri(1, 2, 3, 100, 7, 96, 64), placed(3, 0), 0, 0, 2, 0, {}},
      {"object rule, no view: first vertex byte", &c, tri(1, 2, 3, 100, 7, 120, 10), first_view1, 0, 0, 4, 1,
       {1e-6f, 1e-6f, 1e-6f}},
      {"camera rule, mixed views: object", &c, tri(1, 2, 3, 100, 7), mixed, 0, 0, 2, 0, {}},
      {"large unsourced backdrop: far", &c, tri(0, 0, 0, 100, 0, 320, 240), none, 0, 0, 4, 0,
       {1e-6f, 1e-6f, 1e-6f}, 1},
      {"backdrop just wider than the box limit: far", &c, tri(0, 0, 0, 100, 0, 97, 10), none, 0, 0, 4, 0,
       {1e-6f, 1e-6f, 1e-6f}, 1},
      {"backdrop within the box limits: flat", &c, tri(0, 0, 0, 100, 0, 96, 64), none, 0, 0, 0, 0, {}, 1},
      {"backdrop without projection: flat", &blind, tri(0, 0, 0, 100, 0, 320, 240), none, 0, 0, 0, 0, {}, 1},
      {"backdrop of the small view: flat", &c, tri(0, 0, 0, 100, 0, 320, 240, 0x200), none, 0, 0, 0, 0, {}, 1},
      {"backdrop of an unknown view key: flat", &c, tri(0, 0, 0, 100, 0, 320, 240, 0x999), none, 0, 0, 0, 0, {},
       1},
      {"the same drawn after the scene (HUD): flat", &c, tri(0, 0, 0, 100, 0, 320, 240), none, 0, 0, 0, 0, {}},
  };
  for (const Row& r : rows) {
    const RpTriClass t = rp_classify_base(*r.ctx, r.p, r.v.v, r.car, r.needle, r.backdrop);
    EXPECT_EQ(t.cls, r.cls) << r.what;
    EXPECT_EQ(t.view, r.view) << r.what;
    for (int v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(t.inv_depth[v], r.iz[v]) << r.what << " vertex " << v;
  }
}

TEST(FgReproject, IndependentMotionAgainstTheCamera) {
  // The camera moved by t = (5, 0, 0): a vertex that stayed in the world is
  // found at b - t in the older frame.
  FgCamFit fit = two_views();
  fit.views[0].t[0] = 5;
  FgPrim p = tri(1, 2, 3, 100, 7);
  FgPrimList l{&p, 1, 1};
  struct Row {
    const char* what;
    int cls;
    float dx;  // counterpart offset from where the world point would be
    int want;
  };
  // Threshold at Z = 100: 0.04 * 101 = 4.04.
  for (const Row& r : {Row{"static", 2, 0, 0}, Row{"just inside", 2, 4.0f, 0}, Row{"moved", 2, 4.1f, 1},
                       Row{"follows the camera", 1, 10, 0}}) {
    Verts v = placed(r.cls, 0);
    for (int k = 0; k < 3; ++k) {
      v.v[k].counterpart[0] = p.src_pos[3 * k] - 5 + (k == 0 ? r.dx : 0);
      v.v[k].counterpart[1] = p.src_pos[3 * k + 1];
      v.v[k].counterpart[2] = p.src_pos[3 * k + 2];
    }
    EXPECT_EQ(rp_is_car(&l, 0, &fit, v.v), r.want) << r.what;
  }
  Verts noview = placed(2, -1);
  EXPECT_EQ(rp_is_car(&l, 0, &fit, noview.v), 0);
  EXPECT_EQ(rp_is_car(&l, 1, &fit, noview.v), 0) << "index past the list";
}

TEST(FgReproject, KeyTableBisectsUnsignedKeys) {
  // Keys above 2^31 would sort first as signed numbers.
  const uint32_t keys[] = {0xF0000001u, 5, 0x80000000u, 17, 0x7FFFFFFFu, 3, 0xFFFFFFFFu, 9, 0};
  std::vector<FgPrim> prims;
  std::vector<FgVertFit> verts;
  for (size_t i = 0; i + 2 < std::size(keys); i += 3) {
    prims.push_back(tri(keys[i], keys[i + 1], keys[i + 2], 10, 1));
    for (int v = 0; v < 3; ++v) verts.push_back(FgVertFit{uint8_t(1 + (i + v) % 2), int8_t((i + v) % 4), 0, {}});
  }
  FgPrimList l{prims.data(), uint32_t(prims.size()), uint32_t(prims.size())};
  RpKeyTable t;
  ASSERT_TRUE(rp_keys_build(&t, &l, verts.data()));
  EXPECT_EQ(t.n, 8u) << "the zero key is not entered";
  for (uint32_t i = 1; i < t.n; ++i) EXPECT_LT(t.e[i - 1].key, t.e[i].key);
  for (size_t i = 0; i < std::size(keys); ++i) {
    if (!keys[i]) continue;
    const RpKey* e = rp_keys_find(&t, keys[i]);
    ASSERT_NE(e, nullptr) << std::hex << keys[i];
    EXPECT_EQ(e->cls, uint8_t(1 + i % 2));
    EXPECT_EQ(e->view, int8_t(i % 4));
  }
  for (uint32_t miss : {0u, 4u, 0x80000001u, 0xFFFFFFFEu}) EXPECT_EQ(rp_keys_find(&t, miss), nullptr) << miss;
  rp_keys_free(&t);
}

TEST(FgReproject, OlderTrianglesOneRowPerRule) {
  const KnownViews k(4.0f);
  const RpClassCtx& c = k.c;
  // Newer list: keys 10, 11, 12 follow the camera in view 0; 20 moves by
  // itself; 30 follows the camera in view 1 (the small one).
  FgPrim nb[2] = {tri(10, 11, 12, 1, 1), tri(20, 30, 0, 1, 1)};
  FgVertFit nv[6] = {{1, 0, 0, {}}, {1, 0, 0, {}}, {1, 0, 0, {}}, {2, 0, 0, {}}, {1, 1, 0, {}}, {0, -1, 0, {}}};
  FgPrimList nl{nb, 2, 2};
  RpKeyTable keys;
  ASSERT_TRUE(rp_keys_build(&keys, &nl, nv));

  struct Row {
    const char* what;
    FgPrim p;
    int cls, view;
    float iz0;
    int backdrop = 0;
  };
  const Row rows[] = {
      {"matched keys of one view", tri(10, 11, 12, 50, 1), 1, 0, 1 / 50.f},
      {"unmatched keys take the keyed view", tri(40, 41, 42, 50, 1), 1, 0, 1 / 50.f},
      {"unmatched keys, unknown view key", tri(40, 41, 42, 50, 1, 20, 20, 0x999), 0, 0, 0},
      {"a class-2 match: object rule, small box", tri(10, 20, 12, 50, 1), 2, 0, 0},
      {"a class-2 match: object rule, large box", tri(20, 11, 12, 50, 1, 100, 10), 4, 0, 1e-6f},
      {"views disagree", tri(10, 30, 12, 50, 1), 0, 0, 0},
      {"small view", tri(30, 30, 30, 50, 1), 0, 0, 0},
      {"a vertex without key", tri(10, 0, 12, 50, 1), 0, 0, 0},
      {"a vertex too near", tri(10, 11, 12, 0.5f, 1), 0, 0, 0},
      {"unsourced with depths", tri(0, 0, 0, 1, 25), 1, 0, 1 / 100.f},
      {"unsourced without depths", tri(0, 0, 0, 1, 0.5f), 0, 0, 0},
      {"unsourced in the small view", tri(0, 0, 0, 1, 25, 20, 20, 0x200), 0, 0, 0},
      {"vertex 0 unsourced, vertex 1 sourced", tri(0, 11, 0, 1, 25), 0, 0, 0},
      {"large unsourced backdrop: far", tri(0, 0, 0, 1, 0, 320, 240), 4, 0, 1e-6f, 1},
      {"small unsourced backdrop: flat", tri(0, 0, 0, 1, 0, 96, 64), 0, 0, 0, 1},
      {"backdrop of the small view: flat", tri(0, 0, 0, 1, 0, 320, 240, 0x200), 0, 0, 0, 1},
      {"large unsourced after the scene: flat", tri(0, 0, 0, 1, 0, 320, 240), 0, 0, 0},
  };
  for (const Row& r : rows) {
    const RpTriClass t = rp_classify_older(c, r.p, keys, r.backdrop);
    EXPECT_EQ(t.cls, r.cls) << r.what;
    EXPECT_EQ(t.view, r.view) << r.what;
    EXPECT_FLOAT_EQ(t.inv_depth[0], r.iz0) << r.what;
  }
  rp_keys_free(&keys);
}

TEST(FgReproject, QuadPushesAndGrowth) {
  RpVertArray a;
  ASSERT_EQ(rp_push_quad(&a, 1, 2, 3, 4), 1);
  ASSERT_EQ(a.n, 30u);
  EXPECT_EQ(a.cap, kRpFirstCap);
  const float want[6][2] = {{1, 2}, {3, 2}, {1, 4}, {3, 2}, {3, 4}, {1, 4}};
  for (int v = 0; v < 6; ++v) {
    EXPECT_EQ(a.v[5 * v], want[v][0]);
    EXPECT_EQ(a.v[5 * v + 1], want[v][1]);
    for (int k = 2; k < 5; ++k) EXPECT_EQ(a.v[5 * v + k], 0.0f) << "depth, class and view are 0";
  }
  // Filling the first allocation doubles it.
  while (a.n + 30 <= kRpFirstCap) ASSERT_EQ(rp_push_quad(&a, 0, 0, 1, 1), 1);
  ASSERT_EQ(rp_push_quad(&a, 0, 0, 1, 1), 1);
  EXPECT_EQ(a.cap, 2 * kRpFirstCap);
  rp_verts_free(&a);
  // An array that cannot grow refuses the whole quad.
  RpVertArray small;
  small.limit = 50;
  EXPECT_EQ(rp_push_quad(&small, 0, 0, 1, 1), 1);
  EXPECT_EQ(rp_push_quad(&small, 0, 0, 1, 1), 0);
  EXPECT_EQ(small.n, 30u);
  rp_verts_free(&small);
}

struct Vtx {
  float x, y, iz, cls, view;
};
std::vector<Vtx> vertices(const RpVertArray& a) {
  std::vector<Vtx> out(a.n / 5);
  std::memcpy(out.data(), a.v, a.n * sizeof(float));
  return out;
}

TEST(FgReproject, BaseWalkPaintsRectanglesTrianglesAndTheFlatSecondPass) {
  const KnownViews k(1.0f);
  const RpClassCtx& c = k.c;
  const FgCamFit& fit = k.fit;

  FgListBuilder b;
  b.rect(13, 100, 50, 200, 150);         // large, before the scene: far, first walk only
  b.triangle(tri(1, 2, 3, 100, 7));      // camera rule
  b.rect(14, 110, 60, 20, 10);           // small: both walks
  b.triangle(tri(0, 0, 0, 0, 0));        // small unsourced: flat twice
  b.triangle(tri(0, 0, 0, 0, 0, 8, 8));  // small unsourced needle: once, class 3
  FgPrim inset = tri(4, 5, 6, 100, 7);
  inset.view_rect[0] = 0, inset.view_rect[1] = 0, inset.view_rect[2] = 40, inset.view_rect[3] = 40;
  b.triangle(inset);  // small view rectangle: flat twice
  const FgFrameList& base = b.done(100, 50);
  std::vector<FgVertFit> verts(12);
  for (int k = 0; k < 3; ++k) verts[k] = FgVertFit{1, 0, 0, {}}, verts[9 + k] = FgVertFit{1, 1, 0, {}};
  for (int k = 3; k < 9; ++k) verts[k] = FgVertFit{0, -1, 0, {}};
  const uint8_t needle[4] = {0, 0, 1, 0};

  FgListBuilder o;
  o.rect(15, 100, 50, 30, 30);  // older small rectangle
  o.triangle(tri(1, 2, 3, 100, 7, 200, 200));
  const FgFrameList& older = o.done(100, 50);

  RpVertArray a;
  ASSERT_EQ(rp_build_base(&a, c, base, verts.data(), needle, &older, 8), 1);
  const std::vector<Vtx> v = vertices(a);
  // First walk: 6 + 3 + 6 + 3 + 3 + 3; flat walk of the base: 6 + 3 + 3;
  // of the older list: 6.
  ASSERT_EQ(v.size(), 24u + 12u + 6u);
  EXPECT_EQ(v[0].x, (0 + 8) * 2.0f);
  EXPECT_EQ(v[0].y, 0.0f);
  EXPECT_EQ(v[4].x, (200 + 8) * 2.0f);
  EXPECT_EQ(v[4].y, 300.0f);
  EXPECT_EQ(v[0].cls, 4.0f) << "a backdrop rectangle";
  EXPECT_EQ(v[6].cls, 1.0f);
  EXPECT_EQ(v[6].x, (10 + 8) * 2.0f);
  EXPECT_FLOAT_EQ(v[6].iz, 1 / 100.0f);
  EXPECT_EQ(v[9].x, (10 + 8) * 2.0f) << "small rectangle at (10, 10) of the display";
  EXPECT_EQ(v[9].cls, 0.0f);
  EXPECT_EQ(v[15].cls, 0.0f);
  EXPECT_EQ(v[18].cls, 3.0f) << "needle";
  EXPECT_EQ(v[21].cls, 0.0f) << "triangle of a small view";
  // Second walk: the small rectangle, the unsourced triangle, the small view.
  EXPECT_EQ(v[24].x, v[9].x);
  EXPECT_EQ(v[30].x, v[15].x);
  EXPECT_EQ(v[33].x, v[21].x);
  for (size_t k = 24; k < v.size(); ++k) EXPECT_EQ(v[k].cls, 0.0f) << k;
  EXPECT_EQ(v[36].x, 16.0f) << "the older list's small rectangle";

  // The older walk: its rectangle and its triangle classified against the key
  // table (keys 1, 2, 3 follow the camera in view 0).
  RpKeyTable keys;
  ASSERT_TRUE(rp_keys_build(&keys, &base.prims, verts.data()));
  ASSERT_EQ(rp_build_older(&a, c, older, keys, 8), 1);
  const std::vector<Vtx> w = vertices(a);
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(w[6].cls, 1.0f);
  EXPECT_EQ(w[6].view, 0.0f);

  // A vertex array that cannot grow fails the walk.
  RpVertArray tiny;
  tiny.limit = 40;
  EXPECT_EQ(rp_build_base(&tiny, c, base, verts.data(), needle, &older, 8), 0);
  rp_keys_free(&keys);
  rp_verts_free(&a);
  rp_verts_free(&tiny);
}

// Drawing order tells a backdrop from a HUD: the same large unsourced
// triangle is far content (warped) before the first scene triangle and flat
// (taken from the picture) after it, in the newer and in the older list.
TEST(FgReproject, WalksTellTheBackdropFromTheHudByDrawingOrder) {
  const KnownViews k(1.0f);
  FgListBuilder b;
  b.triangle(tri(0, 0, 0, 0, 0, 320, 240));  // backdrop
  b.triangle(tri(0, 0, 0, 0, 0, 300, 200));  // still before the scene
  b.triangle(tri(1, 2, 3, 100, 7));          // the scene starts
  b.triangle(tri(0, 0, 0, 0, 0, 320, 240));  // HUD panel
  const FgFrameList& list = b.done(0, 0);
  std::vector<FgVertFit> verts(12, FgVertFit{0, -1, 0, {}});
  for (int v = 6; v < 9; ++v) verts[v] = FgVertFit{1, 0, 0, {}};
  RpKeyTable keys;
  ASSERT_TRUE(rp_keys_build(&keys, &list.prims, verts.data()));
  RpVertArray a;
  const float want[4] = {4, 4, 1, 0};
  ASSERT_EQ(rp_build_base(&a, k.c, list, verts.data(), nullptr, nullptr, 0), 1);
  std::vector<Vtx> v = vertices(a);
  ASSERT_EQ(v.size(), 12u);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(v[3 * t].cls, want[t]) << "newer, triangle " << t;
  EXPECT_FLOAT_EQ(v[0].iz, 1e-6f);
  ASSERT_EQ(rp_build_older(&a, k.c, list, keys, 0), 1);
  v = vertices(a);
  ASSERT_EQ(v.size(), 12u);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(v[3 * t].cls, want[t]) << "older, triangle " << t;
  rp_keys_free(&keys);
  rp_verts_free(&a);
}

// A backdrop the GPU drew as one rectangle (a screen-wide quad of a
// widescreen frame, reaching past the picture's sides) is far content of
// the view it covers when it comes before the first scene triangle and is
// large; a small one, one after the scene starts, or one over a view
// without a known projection stays flat. The same in the older list.
TEST(FgReproject, BackdropRectanglesBeforeTheSceneAreFarContent) {
  struct Row {
    const char* name;
    int x, y, w, h;
    bool before_scene, known;
    float cls, view;
  };
  const Row rows[] = {
      {"screen-wide, past both sides", -149, 0, 618, 240, true, true, 4, 0},
      {"just wider than the box limit", 10, 10, 97, 10, true, true, 4, 0},
      {"within the box limits", 10, 10, 96, 64, true, true, 0, 0},
      {"after the scene starts", -149, 0, 618, 240, false, true, 0, 0},
      {"no projection", -149, 0, 618, 240, true, false, 0, 0},
      {"beside every view", 400, 0, 200, 240, true, true, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    KnownViews k(1.0f);
    if (!r.known)
      for (auto& p : k.proj) p.known = 0;
    FgListBuilder b;
    if (!r.before_scene) b.triangle(tri(1, 2, 3, 100, 7));
    b.rect(13, r.x, r.y, r.w, r.h);
    b.triangle(tri(1, 2, 3, 100, 7));
    const FgFrameList& list = b.done(0, 0);
    std::vector<FgVertFit> verts(6, FgVertFit{1, 0, 0, {}});
    RpKeyTable keys;
    ASSERT_TRUE(rp_keys_build(&keys, &list.prims, verts.data()));
    RpVertArray a;
    const size_t at = r.before_scene ? 0 : 3;  // the rectangle's first vertex
    ASSERT_EQ(rp_build_base(&a, k.c, list, verts.data(), nullptr, nullptr, 0), 1);
    std::vector<Vtx> v = vertices(a);
    ASSERT_GE(v.size(), at + 6);
    for (size_t q = at; q < at + 6; ++q) {
      EXPECT_EQ(v[q].cls, r.cls) << "newer, vertex " << q;
      EXPECT_EQ(v[q].view, r.view);
      EXPECT_FLOAT_EQ(v[q].iz, r.cls == 4 ? 1e-6f : 0.0f);
    }
    EXPECT_EQ(v[at].x, 2.0f * float(r.x));
    ASSERT_EQ(rp_build_older(&a, k.c, list, keys, 0), 1);
    v = vertices(a);
    ASSERT_GE(v.size(), at + 6);
    for (size_t q = at; q < at + 6; ++q) EXPECT_EQ(v[q].cls, r.cls) << "older, vertex " << q;
    rp_keys_free(&keys);
    rp_verts_free(&a);
  }
}

TEST(FgReproject, ViewProjectionsAverageCameraPlacedVertices) {
  // Two vertices of view 0 with H = 256 around centre (160, 120); view 1 has
  // only class-2 vertices, view 2 only near ones.
  FgPrim p = tri(1, 2, 3, 100, 1);
  FgPrim q = tri(4, 5, 6, 0.3f, 1);
  for (int v = 0; v < 3; ++v) {
    p.src_pos[3 * v] = 10.0f * float(v), p.src_pos[3 * v + 1] = -5.0f * float(v);
    p.x[v] = 160 + 256 * p.src_pos[3 * v] / p.src_pos[3 * v + 2] + (v == 0 ? 2 : 0);
    p.y[v] = 120 + 256 * p.src_pos[3 * v + 1] / p.src_pos[3 * v + 2];
  }
  FgPrim prims[3] = {p, p, q};
  FgVertFit verts[9] = {{1, 0, 0, {}}, {1, 0, 0, {}}, {1, 0, 0, {}}, {2, 1, 0, {}}, {2, 1, 0, {}},
                        {2, 1, 0, {}}, {1, 2, 0, {}}, {1, 2, 0, {}}, {1, 2, 0, {}}};
  FgPrimList l{prims, 3, 3};
  RpViewProj out[4];
  rp_view_projections(&l, verts, out);
  EXPECT_EQ(out[0].known, 1.0f);
  EXPECT_NEAR(out[0].cx, 160 + 2.0f / 3, 1e-4);
  EXPECT_NEAR(out[0].cy, 120, 1e-4);
  EXPECT_NEAR(out[0].h, 256, 1e-4);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(out[k].known, 0.0f) << k;
    EXPECT_EQ(out[k].h, 1.0f) << k;
  }
}

TEST(FgReproject, UnplacedShareAndSettings) {
  FgCamFit fit = two_views();
  // Unsourced big triangles without depth after the first sourced one count.
  FgPrim before = tri(0, 0, 0, 0, 0, 200, 200);
  FgPrim src = tri(1, 2, 3, 100, 7);
  FgPrim big = tri(0, 0, 0, 0, 0, 96, 80);        // 3840
  FgPrim thin = tri(0, 0, 0, 0, 0, 150, 20);      // small with a side under 24
  FgPrim deep = tri(0, 0, 0, 0, 50, 200, 200);    // has depths
  FgPrim wide = tri(0, 0, 0, 0, 0, 161, 20);      // wider than 160: 1610
  FgPrim prims[] = {before, src, big, thin, deep, wide};
  FgPrimList l{prims, 6, 6};
  EXPECT_NEAR(rp_unplaced_share(&l, &fit), (3840.0 + 1610.0) / 76800.0, 1e-9);
  fit.view_count = 0;
  EXPECT_EQ(rp_unplaced_share(&l, &fit), 0.0);

  struct Row {
    const char* text;
    double want;
  };
  for (const Row& r : {Row{nullptr, 0.02}, Row{"", 0.02}, Row{"0.1", 0.1}, Row{"0", 0.0}, Row{"1e-3", 0.001},
                       Row{"0.1x", 0.02}, Row{"x", 0.02}, Row{"-1", 0.02}, Row{"nan", 0.02}, Row{"inf", 0.02}})
    EXPECT_DOUBLE_EQ(rp_max_unplaced_parse(r.text), r.want) << (r.text ? r.text : "(unset)");
  struct Flag {
    const char* text;
    int debug, noprev;
  };
  for (const Flag& f : {Flag{nullptr, 0, 0}, Flag{"", 0, 0}, Flag{"1", 1, 1}, Flag{"2", 2, 1}, Flag{"0", 0, 0},
                        Flag{"3", 0, 1}, Flag{"2x", 0, 1}, Flag{"yes", 0, 1}, Flag{"01", 0, 0}}) {
    EXPECT_EQ(rp_debug_parse(f.text), f.debug) << (f.text ? f.text : "(unset)");
    EXPECT_EQ(rp_noprev_parse(f.text), f.noprev) << (f.text ? f.text : "(unset)");
  }
}

}  // namespace
