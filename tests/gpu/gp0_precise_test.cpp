// Precise vertices, depths and perspective weights handed to the renderer
// for drawn triangles, looked up in the precision tracking by the guest
// address of each vertex word.
#include <cstring>
#include <string>

#include "core/gte_projection.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "gpu/gp0_precise.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_renderer.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kPacket = 0x80020000u;  // where the command words came from
constexpr int32_t px(double pixels) { return static_cast<int32_t>(pixels * 65536.0); }

class Gp0Precise : public WsTest {
 protected:
  std::unique_ptr<kelvantor::test::RecordingBackend> full_;
  void SetUp() override {
    WsTest::SetUp();
    pgxp_test_reset();
    full_ = std::make_unique<kelvantor::test::RecordingBackend>();
    full_->drop("set_skip_field");
    full_->install(0);
    draw_area(0, 0, 1023, 511);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    psx_mod_set_native_wide_projection_correction(0);
    gl_renderer_set_pgxp_depth(0);
    pgxp_test_reset();
    pgxp_set_enabled(0);
    full_.reset();
    WsTest::TearDown();
  }
  // A tracked shadow for the command word at index i of the next packet.
  static void shadow(int index, uint32_t value, int32_t x, int32_t y, int16_t z, uint16_t flags = 0) {
    PGXPValue* v = pgxp_ptr(kPacket + 4u * uint32_t(index));
    ASSERT_NE(v, nullptr);
    *v = PGXPValue{};
    v->x = x;
    v->y = y;
    v->z = z;
    v->flags = flags ? flags : uint16_t(z ? 7 : 3);
    v->value = value;
    v->generation = pgxp_test_generation();
  }
  // Native wide 16:9 on a widened scene, with projection correction.
  void native_wide() {
    show_display();
    draw_area(0, 0, 1023, 511);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_native_wide_projection_correction(1);
  }
  // Sends a command whose words came from kPacket; the named calls it made.
  Calls send(std::initializer_list<uint32_t> words, const std::string& name) {
    full_->clear();
    gpu_set_gp0_source(kPacket);
    gp0(words);
    return full_->calls_named(name);
  }
};

TEST_F(Gp0Precise, WithoutCorrectionEveryTriangleGetsTheDisabledCall) {
  const Calls c = send({0x20000000u, xy(10, 10), xy(30, 10), xy(10, 30)}, "set_precise_triangle");
  EXPECT_EQ(c, (Calls{"set_precise_triangle(0, 0, 0, 0, 0, 0, 0)"}));
  // Geometry correction with nothing known, no depth wanted: still disabled.
  gte_geometry_correction_set(1);
  EXPECT_EQ(send({0x20000000u, xy(10, 10), xy(30, 10), xy(10, 30)}, "set_precise_triangle"),
            (Calls{"set_precise_triangle(0, 0, 0, 0, 0, 0, 0)"}));
}

TEST_F(Gp0Precise, TrackedVerticesKeepTheirFractionsThroughTheDrawOffset) {
  gte_geometry_correction_set(1);
  gp0({0xE5000000u | 5u | (7u << 11)});  // draw offset (5, 7)
  shadow(1, xy(10, 10), px(10.5), px(10.25), 300);
  shadow(2, xy(30, 10), px(30.0), px(10.5), 300);
  const Calls c = send({0x20000000u, xy(10, 10), xy(30, 10), xy(10, 30)}, "set_precise_triangle");
  ASSERT_EQ(c.size(), 1u);
  const std::string want = "set_precise_triangle(1, " + std::to_string(px(15.5)) + ", " + std::to_string(px(17.25)) +
                           ", " + std::to_string(px(35.0)) + ", " + std::to_string(px(17.5)) + ", " +
                           std::to_string(px(15.0)) + ", " + std::to_string(px(37.0)) + ")";
  EXPECT_EQ(c[0], want);
}

TEST_F(Gp0Precise, ClampedDepthKeepsItsValueWhenTheUnclampedOneIsZero) {
  gte_geometry_correction_set(1);
  gl_renderer_set_pgxp_depth(1);
  ASSERT_EQ(gl_renderer_pgxp_render_wanted(), 1);
  shadow(1, xy(10, 10), px(10.5), px(10), int16_t(-1));
  shadow(2, xy(30, 10), px(30), px(10), 200);
  shadow(3, xy(10, 30), px(10), px(30), 400);
  EXPECT_EQ(send({0x20000000u, xy(10, 10), xy(30, 10), xy(10, 30)}, "set_depth_triangle"),
            (Calls{"set_depth_triangle(0, 0, 0, 0)", "set_depth_triangle(1, 65535, 200, 400)"}));
}

TEST_F(Gp0Precise, PerspectiveWeightsFollowTheInverseDepths) {
  gpu_texture_correction_set(1);
  const uint32_t w[3] = {xy(10, 10), xy(30, 10), xy(10, 30)};
  // Textured triangle: XY words at 1, 3 and 5.
  shadow(1, w[0], px(10), px(10), 100);
  shadow(3, w[1], px(30), px(10), 200);
  shadow(5, w[2], px(10), px(30), 400);
  const std::initializer_list<uint32_t> tri = {0x24808080u, w[0], 0u, w[1], 0u, w[2], 0u};
  EXPECT_EQ(send(tri, "set_perspective_triangle"),
            (Calls{"set_perspective_triangle(0, 0, 0, 0)", "set_perspective_triangle(0, 0, 0, 0)",
                   "set_perspective_triangle(1, 1, 0.5, 0.25)"}));
  uint64_t calls = 0, applied = 0, off = 0, no_source = 0, missing = 0;
  gpu_texture_correction_stats(&calls, &applied, &off, &no_source, &missing);
  EXPECT_EQ(applied, 1u);
  EXPECT_EQ(missing, 0u);
  // One vertex without depth keeps the perspective call off and counts.
  shadow(5, w[2], px(10), px(30), 0);
  EXPECT_EQ(send(tri, "set_perspective_triangle"),
            (Calls{"set_perspective_triangle(0, 0, 0, 0)", "set_perspective_triangle(0, 0, 0, 0)"}));
  gpu_texture_correction_stats(&calls, &applied, &off, &no_source, &missing);
  EXPECT_EQ(applied, 1u);
  EXPECT_EQ(missing, 1u);
}

TEST_F(Gp0Precise, ClampedNativeWideVertexIsRecoveredOnlyBeyondTheBound) {
  native_wide();
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  ASSERT_GT(ws_nw_configured_offset(), 0);
  struct Case {
    double precise;
    bool moved;
  };
  for (const Case& k : {Case{1024.0, true}, Case{1023.5, false}}) {
    SCOPED_TRACE(k.precise);
    shadow(1, xy(1023, 10), px(k.precise), px(10), 300);
    const Calls c = send({0x20000000u, xy(1023, 10), xy(1000, 10), xy(1000, 30)}, "set_precise_triangle");
    ASSERT_EQ(c.size(), 1u);
    if (k.moved) EXPECT_EQ(c[0].rfind("set_precise_triangle(1, " + std::to_string(px(1024.0)) + ", ", 0), 0u) << c[0];
    else EXPECT_EQ(c[0], "set_precise_triangle(0, 0, 0, 0, 0, 0, 0)");
  }
  uint64_t moved = 0;
  gpu_ws_native_wide_projection_correction(&moved);
  EXPECT_EQ(moved, 1u);
}

// A triangle wider than 1023 pixels is drawn in native wide on the OpenGL
// renderer only when every vertex's tracked position agrees with its word:
// the clamped X lies at or beyond the bound, the others match exactly.
TEST_F(Gp0Precise, OversizedTriangleIsRecoveredOnlyWhenEveryVertexAgrees) {
  native_wide();
  gte_geometry_correction_set(1);  // keeps the tracking on with the correction off
  const uint32_t w0 = xy(1023, 10), w1 = xy(-100, 10), w2 = xy(-100, 30);
  struct Case {
    const char* name;
    double x0, x1;   // precise X of vertices 0 and 1
    double y2;       // precise Y of vertex 2
    int16_t z1;      // depth of vertex 1 (0: no usable record)
    int backend;     // 1 OpenGL
    int correction;  // native-wide projection correction
    bool drawn;
  } cases[] = {
      {"all agree", 1100.0, -100.0, 30.0, 300, 1, 1, true},
      {"clamped vertex exactly at the bound", 1023.25, -100.0, 30.0, 300, 1, 1, true},
      {"clamped vertex short of the bound", 1022.5, -100.0, 30.0, 300, 1, 1, false},
      {"unclamped vertex disagrees", 1100.0, -99.0, 30.0, 300, 1, 1, false},
      {"record's Y disagrees", 1100.0, -100.0, 31.0, 300, 1, 1, false},
      {"no depth", 1100.0, -100.0, 30.0, 0, 1, 1, false},
      {"software renderer", 1100.0, -100.0, 30.0, 300, 0, 1, false},
      {"correction off", 1100.0, -100.0, 30.0, 300, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_mod_set_native_wide_projection_correction(c.correction);
    full_->install(c.backend);
    ASSERT_EQ(gr_backend(), c.backend);
    shadow(1, w0, px(c.x0), px(10), 300);
    shadow(2, w1, px(c.x1), px(10), c.z1);
    shadow(3, w2, px(-100), px(c.y2), 300);
    EXPECT_EQ(send({0x20000000u, w0, w1, w2}, "draw_flat_triangle").size(), c.drawn ? 1u : 0u);
  }
  // Without a source address nothing can be checked.
  psx_mod_set_native_wide_projection_correction(1);
  full_->install(1);
  full_->clear();
  gpu_set_gp0_source(0xFFFFFFFFu);
  gp0({0x20000000u, w0, w1, w2});
  EXPECT_TRUE(full_->calls_named("draw_flat_triangle").empty());
}

// A quad keeps the half whose vertices all agree; a vertex with a Y at the
// 11-bit limit is never trusted.
TEST_F(Gp0Precise, OversizedQuadHalvesAreRecoveredSeparately) {
  native_wide();
  full_->install(1);
  const uint32_t w0 = xy(-100, 10), w1 = xy(1023, 10), w2 = xy(-100, 40), w3 = xy(1023, 1023);
  shadow(1, w0, px(-100), px(10), 300);
  shadow(2, w1, px(1200), px(10), 300);
  shadow(3, w2, px(-100), px(40), 300);
  shadow(4, w3, px(1200), px(1023), 300);
  const Calls c = send({0x28000000u, w0, w1, w2, w3}, "draw_flat_triangle");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].rfind("draw_flat_triangle(-100, 10, 1023, 10, -100, 40", 0), 0u) << c[0];
}

TEST_F(Gp0Precise, SoftwareBackendDrawsProjectivePolygonsNormally) {
  native_wide();
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  const std::initializer_list<uint32_t> tri = {0x24808080u, xy(1023, 10), 0u, xy(1000, 10), 0u, xy(1000, 30), 0u};
  full_->clear();
  gpu_set_gp0_source(kPacket);
  gp0(tri);
  EXPECT_EQ(native_wide_projective_draw(), 0);
  EXPECT_EQ(full_->calls_named("draw_textured_triangle").size(), 1u);
}

// Projected triangles go through the renderer table's entries: drawn only by
// an OpenGL table that offers them; an empty entry (or another renderer)
// draws the polygon as the software path does.
TEST_F(Gp0Precise, ProjectedTrianglesNeedTheOpenGlTablesEntries) {
  native_wide();
  ASSERT_EQ(pgxp_projection_tracking(), 1);
  static int s_supported = 0;
  static int s_projected = 0;
  struct Case {
    const char* what;
    int kind;
    bool entries;
    int supported;
    int projected;
    size_t textured;
  } cases[] = {
      {"OpenGL table with the entries", 1, true, 1, 1, 0u},
      {"OpenGL table that cannot project now", 1, true, 0, 0, 1u},
      {"OpenGL table with empty entries", 1, false, 1, 0, 1u},
      {"software table with the entries", 0, true, 1, 0, 1u},
  };
  const uint32_t w0 = xy(1023, 10), w1 = xy(1000, 10), w2 = xy(1000, 30);
  const std::initializer_list<uint32_t> tri = {0x24808080u, w0, 0u, w1, 0u, w2, 0u};
  for (const Case& c : cases) {
    s_supported = c.supported;
    s_projected = 0;
    GrBackend t = *full_->table();
    if (c.entries) {
      t.projective_supported = []() { return s_supported; };
      t.draw_projected_triangle = [](const GlProjectedVertex*, int, int, int, int, int, int) {
        ++s_projected;
        return 1;
      };
    }
    gr_use_table(&t, c.kind);
    // Every vertex word carries a tracked projection (the first one clamped
    // at the right edge).
    const uint32_t words[3] = {w0, w1, w2};
    const float xs[3] = {1200.0f, 1000.0f, 1000.0f}, ys[3] = {10.0f, 10.0f, 30.0f};
    for (int k = 0; k < 3; ++k) {
      shadow(1 + 2 * k, words[k], px(xs[k]), px(ys[k]), 300, 0x0F);
      const GteProjectionRecord p{xs[k] * 300.0f, ys[k] * 300.0f, 300.0f, 1.0f};
      std::memcpy(pgxp_ptr(kPacket + 4u * uint32_t(1 + 2 * k))->extension, &p, sizeof p);
    }
    EXPECT_EQ(send(tri, "draw_textured_triangle").size(), c.textured) << c.what;
    EXPECT_EQ(s_projected, c.projected) << c.what;
    gr_use_table(full_->table(), 0);
  }
}

}  // namespace
