// Projection adjustments (FOV scale, widescreen, dome), the caches projection
// fills, the post-processing publication and the controls that drive them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/frame_counter.h"
#include "gte_test_util.h"
#include "support/temp_path.h"

namespace {

using namespace gte_test;

class GteProjection : public GteTest {
 protected:
  // RT identity, no translation or offset, H = 900: a vertex at depth 900
  // lands exactly on its x (q = 1.0).
  void SetUp() override {
    GteTest::SetUp();
    identity(0);
    ctrl(26, 900);
  }
  // Projects one vertex and returns SXY2.
  uint32_t project(int32_t x, int32_t y, int32_t z) {
    vec(0, x, y, z);
    run(cmd(0x01));
    return data(14);
  }
  int32_t project_x(int32_t x, int32_t z) { return static_cast<int16_t>(project(x, 0, z) & 0xFFFF); }
};

TEST_F(GteProjection, FovScaleDividesH) {
  EXPECT_EQ(gte_set_fov_scale(1000, 1250), 1);
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(0x200), 0x199u);
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(1), 1u) << "a product below den gives 1";
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(0), 0u);
  // H = 1000 scaled by 1 / 1.25 is 800: at depth 800 the vertex keeps its x.
  ctrl(26, 1000);
  EXPECT_EQ(project_x(400, 800), 400);

  gte_set_fov_scale(1000, 125);  // 8x
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(0xFFFF), 0xFFFFu);
  gte_set_fov_scale(0, 5);
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(0x200), 0x200u);
  gte_set_fov_scale(7, -1);
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(0x200), 0x200u);
}

TEST(GteFovScaleFile, ReadsTheVideoSettingAndRefusesBadValues) {
  std::string tmpl = kelvantor::test::temp_path("gte_fov_scale_XXXXXX");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  struct Case {
    const char* text;
    double scale;
    const char* reason;  // null: no message
  } cases[] = {
      {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
      {"[video]\nfov_scale = 8\n", 8.0, nullptr},
      {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
      {"[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = -2\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = true\n", 1.0, "must be a number"},
      {"[video]\nwidth = 3\n", 1.0, nullptr},
      {"[audio]\nfov_scale = 2\n", 1.0, nullptr},
      {"[video\nfov_scale = 2\n", 1.0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::filesystem::path file = dir / ("settings" + std::to_string(n++) + ".toml");
    std::ofstream(file) << c.text;
    testing::internal::CaptureStderr();
    const double scale = psx_projection_scale_load_config(file.string().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(scale, c.scale) << c.text;
    if (!c.reason) {
      EXPECT_EQ(err, "") << c.text;
    } else {
      EXPECT_EQ(err.rfind("kelvantor: [video] fov_scale ignored (", 0), 0u) << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    }
  }
  testing::internal::CaptureStderr();
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config((dir / "absent.toml").string().c_str()), 1.0);
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(nullptr), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::filesystem::remove_all(dir);
}

TEST_F(GteProjection, DisplayAspectWidensX) {
  struct Case {
    int32_t width, height, sx, sx_negative;
  } cases[] = {
      {16, 9, 300, -300},         {4, 3, 400, -400},       {0, 9, 400, -400}, {16, -9, 400, -400},
      {0x7FFFFFFF, 9, 400, -400}, {1920, 1080, 300, -300}, {9, 16, 948, -949}};  // 400 * 64 / 27; the screen shift rounds down
  for (const Case& c : cases) {
    gte_set_display_aspect(c.width, c.height);
    EXPECT_EQ(project_x(400, 900), c.sx) << c.width << ":" << c.height;
    EXPECT_EQ(project_x(-400, 900), c.sx_negative) << c.width << ":" << c.height;
  }
}

TEST_F(GteProjection, FarSuppressionKeepsFarVerticesUnwidenedAndCountsDepths) {
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(gte_ws_set_suppress(5), 1);
  EXPECT_EQ(gte_ws_get_far_threshold(), 900);
  EXPECT_EQ(project_x(400, 900), 400);
  int32_t mn = -1, mx = -1, n = -1, far = -1;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 900);
  EXPECT_EQ(mx, 900);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(far, 1);

  gte_ws_set_far_threshold(901);
  EXPECT_EQ(gte_ws_get_far_threshold(), 901);
  EXPECT_EQ(project_x(400, 900), 300);
  EXPECT_EQ(project_x(1, 1800), 0);
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 900);
  EXPECT_EQ(mx, 1800);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(far, 1);

  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(far, 0);

  EXPECT_EQ(gte_ws_set_suppress(0), 0);
  EXPECT_EQ(project_x(400, 900), 300);
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 0) << "plain widening records no depth";
}

TEST_F(GteProjection, DomeExpansionWidensFarVertices) {
  gte_ws_set_dome_expand(1, 16, 9);  // 48 / 36
  EXPECT_EQ(project_x(400, 900), 533);
  int32_t n = 0, far = 0;
  gte_ws_get_sz_stats(nullptr, nullptr, &n, &far);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(far, 1);
  gte_ws_set_far_threshold(901);
  EXPECT_EQ(project_x(400, 900), 400);

  gte_ws_set_far_threshold(900);
  gte_ws_set_dome_expand(1, 4, 3);  // ratio 1, expansion still on
  EXPECT_EQ(project_x(400, 900), 400);
  gte_ws_set_dome_expand(0, 16, 9);
  EXPECT_EQ(project_x(400, 900), 400);
  gte_ws_set_dome_expand(1, 0x7FFFFFFF, 9);  // no usable display size
  EXPECT_EQ(project_x(400, 900), 400);
  gte_ws_set_dome_expand(1, 1920, 1080);
  EXPECT_EQ(project_x(400, 900), 533);
  gte_ws_set_far_threshold(-1);
  EXPECT_EQ(project_x(400, 900), 533) << "a negative threshold makes every vertex far";
  gte_ws_set_far_threshold(900);

  // Far suppression with dome expansion records each depth once.
  gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_ws_set_dome_expand(1, 16, 9);
  EXPECT_EQ(project_x(400, 900), 533);
  gte_ws_get_sz_stats(nullptr, nullptr, &n, &far);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(far, 1);
}

TEST_F(GteProjection, DomeCallSiteListSendsProjectionsToTheDomeRule) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  gte_ws_set_far_threshold(901);
  const uint32_t listed[] = {0x1234, 0xFFFFFFF8};
  gte_ws_configure_dome_sites(listed, 2);
  EXPECT_EQ(project_x(400, 900), 400) << "near vertex under the dome rule is not widened";
  gte_ws_set_far_threshold(900);
  EXPECT_EQ(project_x(400, 900), 533);

  uint32_t many[40] = {};
  many[35] = 0xFFFFFFF8;  // beyond the 32 kept values
  gte_ws_configure_dome_sites(many, 40);
  gte_ws_set_far_threshold(901);
  EXPECT_EQ(project_x(400, 900), 300);
  many[31] = 0xFFFFFFF8;
  gte_ws_configure_dome_sites(many, 40);
  EXPECT_EQ(project_x(400, 900), 400);
}

TEST_F(GteProjection, DomeProbeCountsDeepVerticesUnderSiteZero) {
  gte_dome_probe(1, 800);
  project(1, 0, 900);
  project(1, 0, 1000);
  project(1, 0, 700);
  uint32_t site[4], count[4], largest[4];
  ASSERT_EQ(gte_dome_probe_dump(site, count, largest, 4), 1);
  EXPECT_EQ(site[0], 0u);
  EXPECT_EQ(count[0], 2u);
  EXPECT_EQ(largest[0], 1000u);
  EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 0), 0);

  gte_dome_probe(1, 0);  // switching on empties; threshold stays 800
  EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 4), 0);
  project(1, 0, 800);
  EXPECT_EQ(gte_dome_probe_dump(site, count, largest, 4), 1);
  gte_dome_probe(0, 0);
  project(1, 0, 900);
  ASSERT_EQ(gte_dome_probe_dump(site, count, largest, 4), 1);
  EXPECT_EQ(count[0], 1u) << "a probe switched off records nothing";
}

TEST_F(GteProjection, GeometryCorrectionRemembersPrecisePositions) {
  int32_t x = 0, y = 0;
  EXPECT_EQ(gte_geometry_correction_lookup(xy(400, 0), &x, &y), 0) << "off";
  gte_geometry_correction_set(1);
  pgxp_set_position_fallback(1);
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);

  ctrl(24, 0x4000);  // a quarter pixel to the right
  ASSERT_EQ(project(400, 3, 900), xy(400, 3));
  ASSERT_EQ(gte_geometry_correction_lookup(xy(400, 3), &x, &y), 1);
  EXPECT_EQ(x, (400 << 16) + 0x4000);
  EXPECT_EQ(y, 3 << 16);
  EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(400, 3), &x, &y), 1);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(401, 3), &x, &y), 0);

  // The same precise position again stays a hit; another one on the same
  // pixel makes the entry ambiguous until the next generation.
  project(400, 3, 900);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(400, 3), &x, &y), 1);
  ctrl(24, 0x8000);
  project(400, 3, 900);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(400, 3), &x, &y), 0);
  uint64_t lookups, hits, unrec, ambig;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(lookups, 4u) << "the probe does not count";
  EXPECT_EQ(hits, 2u);
  EXPECT_EQ(unrec, 1u);
  EXPECT_EQ(ambig, 1u);
  EXPECT_EQ(gte_geometry_correction_hits(), 2u);

  gte_geometry_correction_set(1);  // new generation, counters zeroed
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  EXPECT_EQ(lookups + hits + unrec + ambig, 0u);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(400, 3), &x, &y), 0);
  project(400, 3, 900);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(400, 3), &x, &y), 1);
  EXPECT_EQ(x, (400 << 16) + 0x8000);
}

TEST_F(GteProjection, GeometryCorrectionSkipsSaturatedAndOutOfRangePositions) {
  gte_geometry_correction_set(1);
  pgxp_set_position_fallback(1);
  int32_t x, y;
  ASSERT_EQ(project(2000, 0, 900), xy(1023, 0));
  EXPECT_EQ(gte_geometry_correction_lookup(xy(1023, 0), &x, &y), 0);
  ASSERT_EQ(project(-2000, 0, 900), xy(-1024, 0));
  EXPECT_EQ(gte_geometry_correction_lookup(xy(-1024, 0), &x, &y), 0);
  uint64_t lookups, unrec;
  gte_geometry_correction_stats(&lookups, nullptr, &unrec, nullptr);
  EXPECT_EQ(lookups, 2u) << "1023 and -1024 may be looked up";
  EXPECT_EQ(unrec, 2u);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(1024, 0), &x, &y), 0);
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 2u) << "outside -1024..1023 is not a lookup";

  pgxp_set_position_fallback(0);
  project(10, 0, 900);
  EXPECT_EQ(gte_geometry_correction_lookup(xy(10, 0), &x, &y), 0) << "position fallback off";

  pgxp_set_position_fallback(1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  project(20, 0, 900);
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_geometry_correction_lookup(xy(20, 0), &x, &y), 0) << "the replay sandbox leaves no trace";
}

// FNV-1a over the call site and the three components, as the sources hash them.
uint32_t source_hash(uint32_t site, int16_t vx, int16_t vy, int16_t vz) {
  const uint32_t words[4] = {site, static_cast<uint16_t>(vx), static_cast<uint16_t>(vy), static_cast<uint16_t>(vz)};
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      h ^= (w >> (8 * i)) & 0xFF;
      h *= 0x01000193u;
    }
  }
  return h == 0 ? 1 : h;
}

class GteFgSources : public GteProjection {
 protected:
  void SetUp() override {
    GteProjection::SetUp();
    gte_fg_source_set(1);
    s_frame_count = 10;
    cpu.gpr[31] = 0x80012344;
  }
  void TearDown() override {
    s_frame_count = 0;
    GteProjection::TearDown();
  }
  GteFgSourceRecord recs[2];
};

TEST_F(GteFgSources, ProjectionNotesItsSource) {
  EXPECT_EQ(gte_fg_source_enabled(), 1);
  ctrl(5, 3);  // TRX: camera space includes the translation
  ASSERT_EQ(project(97, -20, 900), xy(100, -20));
  ASSERT_EQ(gte_fg_source_lookup(xy(100, -20), recs), 1);
  EXPECT_EQ(recs[0].call_site, 0x00012344u);
  EXPECT_EQ(recs[0].source_hash, source_hash(0x00012344u, 97, -20, 900));
  EXPECT_EQ(recs[0].cam_x, 100);
  EXPECT_EQ(recs[0].cam_y, -20);
  EXPECT_EQ(recs[0].cam_z, 900);
  EXPECT_EQ(recs[0].h_scaled, 900u);
  EXPECT_NE(recs[0].sequence, 0u);
  EXPECT_EQ(gte_fg_source_lookup(xy(101, -20), recs), 0);

  // Age: returned up to four frames later, not five.
  s_frame_count = 14;
  EXPECT_EQ(gte_fg_source_lookup(xy(100, -20), recs), 1);
  s_frame_count = 15;
  EXPECT_EQ(gte_fg_source_lookup(xy(100, -20), recs), 0);

  gte_fg_source_set(0);
  EXPECT_EQ(gte_fg_source_enabled(), 0);
  s_frame_count = 10;
  EXPECT_EQ(gte_fg_source_lookup(xy(100, -20), recs), 0);
}

TEST_F(GteFgSources, RtptNotesAllThreeVertices) {
  vec(0, 10, 11, 900);
  vec(1, 20, 21, 900);
  vec(2, 30, 31, 900);
  run(cmd(0x30));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(gte_fg_source_lookup(xy(10 * (i + 1), 10 * (i + 1) + 1), recs), 1) << i;
    EXPECT_EQ(recs[0].cam_z, 900);
    EXPECT_EQ(recs[0].source_hash, source_hash(0x00012344u, static_cast<int16_t>(10 * (i + 1)),
                                               static_cast<int16_t>(10 * (i + 1) + 1), 900));
  }
}

TEST_F(GteFgSources, DistantSourcesOnOnePixelShareThenConflict) {
  // Three camera positions that all land on pixel (100, 0).
  project(100, 0, 900);
  project(200, 0, 1800);
  ASSERT_EQ(gte_fg_source_lookup(xy(100, 0), recs), 2);
  EXPECT_EQ(recs[0].cam_x, 100);
  EXPECT_EQ(recs[1].cam_x, 200);
  project(400, 0, 3600);
  EXPECT_EQ(gte_fg_source_lookup(xy(100, 0), recs), 0) << "a third distinct source is a conflict";
  // A new frame starts the cell afresh.
  s_frame_count = 11;
  project(400, 0, 3600);
  ASSERT_EQ(gte_fg_source_lookup(xy(100, 0), recs), 1);
  EXPECT_EQ(recs[0].cam_x, 400);
}

TEST_F(GteFgSources, CloseSourcesKeepTheSmallerHash) {
  const uint32_t a = 0x00012344u, b = 0x00055550u;
  const uint32_t ha = source_hash(a, 100, 0, 900), hb = source_hash(b, 100, 0, 900);
  ASSERT_NE(ha, hb);
  project(100, 0, 900);
  cpu.gpr[31] = b;
  project(100, 0, 900);
  ASSERT_EQ(gte_fg_source_lookup(xy(100, 0), recs), 1);
  EXPECT_EQ(recs[0].source_hash, ha < hb ? ha : hb);
}

TEST_F(GteProjection, PostProcessingPublicationFollowsTheProjection) {
  GtePostfxProjection p{};
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "off";
  // The word keeps counting across tests (each switch adds 2); the fixture
  // leaves it off, so w0 is even and every later word is relative to it.
  const uint32_t w0 = gte_postfx_projection_enable(1);
  ASSERT_EQ(w0 & 1u, 0u) << "the fixture leaves the publication off";
  EXPECT_EQ(gte_postfx_projection_enable(1), w0 + 3u) << "already on: unchanged";
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "nothing published under this word";
  ctrl(24, 5u << 16);
  ctrl(25, static_cast<uint32_t>(-(7 << 16)));
  project(1, 0, 900);
  ASSERT_EQ(gte_postfx_projection_read(&p), 1);
  EXPECT_EQ(p.h, 900u);
  EXPECT_EQ(p.ofx, 5 << 16);
  EXPECT_EQ(p.ofy, -(7 << 16));
  EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);

  EXPECT_EQ(gte_postfx_projection_enable(0), w0 + 3u);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0);
  EXPECT_EQ(gte_postfx_projection_enable(1), w0 + 4u);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "published under an older word";
  project(1, 0, 900);
  EXPECT_EQ(gte_postfx_projection_read(&p), 1);
}

TEST_F(GteProjection, RenderPoseRotatesTheViewAndMovesIt) {
  GteRenderPose pose{};
  pose.enabled = 1;
  const int32_t rot[9] = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};
  std::memcpy(pose.rotation, rot, sizeof rot);
  pose.view_x = 10;
  pose.matrix[4] = 0.5;
  gte_render_pose_set(&pose);
  GteRenderPose back{};
  gte_render_pose_get(&back);
  EXPECT_EQ(0, std::memcmp(&pose, &back, sizeof pose));
  GteRenderView view{};
  gte_render_view_get(&view);
  EXPECT_EQ(view.x, 10);

  // Rotated first, the view offset added after the rotation.
  EXPECT_EQ(project(100, 50, 900), xy(-40, 100));
  EXPECT_EQ(sdata(19 - 8), 900);

  // Identity rotation: the view offset goes into the translation.
  const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  std::memcpy(pose.rotation, id, sizeof id);
  gte_render_pose_set(&pose);
  EXPECT_EQ(project(100, 50, 900), xy(110, 50));

  const GteRenderView moved{-30, 4, 0};
  EXPECT_EQ(gte_render_view_set(&moved), 0);
  gte_render_pose_get(&back);
  EXPECT_EQ(back.view_x, -30);
  EXPECT_EQ(back.view_y, 4);
  EXPECT_EQ(project(100, 50, 900), xy(70, 54));
}

TEST_F(GteProjection, ProjectivePoseScalesScreenPositions) {
  GteRenderPose pose{};
  pose.projective = 1;
  pose.x_scale = 9 * 0x10000;
  pose.y_scale = 0;
  pose.x_offset = 5 << 16;
  gte_render_pose_set(&pose);
  // X = IR1 * x scale / SZ3 = 100 * 9 * 65536 / 900 = 1.0, plus the offset.
  EXPECT_EQ(project(100, 50, 900), xy(6, 0));
  pose.h_divisor = 450;  // H 900 / 450 doubles it
  gte_render_pose_set(&pose);
  EXPECT_EQ(project(100, 50, 900), xy(7, 0));
  // SZ3 = 0 leaves the pose path: the division overflows instead.
  EXPECT_EQ(project(1, 0, 0), xy(1, 0));
  EXPECT_NE(flag() & bit(17), 0u);
}

TEST_F(GteProjection, ReplaySandboxLeavesOnlyTheCpuStateChanged) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_dome_probe(1, 100);
  gte_fg_source_set(1);
  gte_postfx_projection_enable(1);
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(project(400, 7, 900), xy(400, 7)) << "results are computed in full";
  EXPECT_EQ(project(200, 7, 900), xy(200, 7));
  gte_replay_side_effects_end();

  int32_t n = -1;
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 0) << "no depth statistics";
  uint32_t site, count, largest;
  EXPECT_EQ(gte_dome_probe_dump(&site, &count, &largest, 1), 0) << "no dome probe";
  GteFgSourceRecord recs[2];
  EXPECT_EQ(gte_fg_source_lookup(xy(400, 7), recs), 0) << "no frame-generation sources";
  GtePostfxProjection p{};
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "no publication";

  project(400, 7, 900);
  gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(gte_dome_probe_dump(&site, &count, &largest, 1), 1);
  EXPECT_EQ(gte_fg_source_lookup(xy(400, 7), recs), 1);
  EXPECT_EQ(gte_postfx_projection_read(&p), 1);
}

TEST(GteControls, NclipStatisticsAndDiagnosticStubs) {
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 0);
  gte_nclip_exact_set_enabled(7);
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);

  gte_nclip_stats_reset();
  GteNclipStat stats[4];
  EXPECT_EQ(gte_nclip_func_stats(stats, 4), 0);
  EXPECT_EQ(gte_nclip_site_stats(stats, 0), 0);
  uint64_t hits = 9, fallbacks = 9, disagreements = 9;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  EXPECT_EQ(hits + fallbacks + disagreements, 0u);

  EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
  using Dump = int (*)(char*, uint32_t);
  for (Dump dump : {gte_rtp_ring_dump_json, gte_latch_dump_json, gte_intpl_ring_dump_json, gte_fstat_dump_json}) {
    char buf[4] = {'x', 'y', 'z', 0};
    EXPECT_EQ(dump(buf, 0), 0);
    EXPECT_EQ(buf[0], 'x') << "capacity 0 leaves the buffer alone";
    EXPECT_EQ(dump(buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(dump(nullptr, 8), 0);
  }
}

}  // namespace
