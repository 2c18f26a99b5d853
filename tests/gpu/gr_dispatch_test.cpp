// Renderer backend dispatch: backend choice, skip-field notes, field-split
// fills, guarded entries and the software table's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "support/gpu_recording_backend.h"

using kelvantor::test::RecordingBackend;

namespace {

class GrDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gpu_init();
  }
  void TearDown() override {
    gr_set_backend(0);
    gpu_init();
  }
  // Interlaced 480-line display whose drawing skips rows of `parity`.
  static void interlace_skipping(int parity) {
    gpu_write_gp1(0x08000024u);
    gpu_write_gp1(0x05000000u | (uint32_t(parity) << 10));
    ASSERT_EQ(gpu_raster_skipped_row(), parity);
  }
};

TEST_F(GrDispatch, BackendChoiceFallsBackToSoftwareWhereATableIsAbsent) {
  struct Case {
    int kind;
    const char* line;
    int effective;
    const char* name;
  } cases[] = {
      {2, "kelvantor: renderer = vulkan (vulkan)\n", 2, "vulkan"},
      {1, "kelvantor: renderer = opengl (opengl)\n", 1, "opengl"},
      {0, "", 0, "software"},
      {7, "", 0, "software"},
  };
  for (const auto& c : cases) {
    RecordingBackend other;
    other.install(1);
    testing::internal::CaptureStdout();
    gr_set_backend(c.kind);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(gr_backend(), c.effective);
    EXPECT_STREQ(gr_backend_table()->name, c.name);
    gr_set_backend(0);
  }
}

TEST_F(GrDispatch, FirstDrawAfterEveryTableChangeSendsSkipField) {
  RecordingBackend rec;
  rec.install(0);
  gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
  gr_draw_flat_rect(0, 0, 2, 2, 0x1F);
  EXPECT_EQ(rec.calls_named("set_skip_field"), std::vector<std::string>{"set_skip_field(-1)"});
  rec.clear();
  gr_refresh_backend();
  gr_draw_line(0, 0, 3, 3, 1);
  EXPECT_EQ(rec.calls_named("set_skip_field").size(), 1u) << "refresh forgets the last value";
  rec.clear();
  gr_init(gpu_get_vram());
  gr_draw_shaded_line(0, 0, 1, 3, 3, 2);
  EXPECT_EQ(rec.calls_named("set_skip_field").size(), 1u) << "init forgets the last value";
  interlace_skipping(1);
  rec.clear();
  gr_draw_gouraud_triangle(0, 0, 1, 4, 0, 2, 0, 4, 3);
  gr_fill_rect(0, 0, 4, 4, 0);  // fills never note
  gr_draw_gouraud_triangle(0, 0, 1, 4, 0, 2, 0, 4, 3);
  EXPECT_EQ(rec.calls_named("set_skip_field"), std::vector<std::string>{"set_skip_field(1)"});
  // The note goes before the draw.
  const auto all = rec.calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], "set_skip_field(1)");
  EXPECT_EQ(all[1].rfind("draw_gouraud_triangle(", 0), 0u);
}

TEST_F(GrDispatch, FillsSplitByFieldWithRowWrap) {
  struct Case {
    int parity;
    std::vector<std::string> fills;
  } cases[] = {
      {-1, {"fill_rect(2, 511, 5, 3, 7)"}},
      {1, {"fill_rect(2, 0, 5, 1, 7)"}},
      {0, {"fill_rect(2, 511, 5, 1, 7)", "fill_rect(2, 1, 5, 1, 7)"}},
  };
  for (const auto& c : cases) {
    gpu_init();
    if (c.parity >= 0) interlace_skipping(c.parity);
    RecordingBackend rec;
    rec.install(0);
    gr_fill_rect(2, 511, 5, 3, 7);
    EXPECT_EQ(rec.calls_named("fill_rect"), c.fills) << "parity " << c.parity;
  }
}

TEST_F(GrDispatch, GuardedEntriesOfAnEmptyTableAnswerZero) {
  RecordingBackend rec;
  rec.drop("render_wide_display");
  rec.drop("wide_dump_full");
  rec.drop("vram_upload_open");
  rec.drop("set_dither");
  rec.install(0);
  uint32_t px[4];
  int w = -5, h = -5;
  EXPECT_EQ(gr_render_wide_display(px, 16, 0, 0, 1), 0);
  EXPECT_EQ(gr_wide_dump_full(px, 4, &w, &h, 0), 0);
  EXPECT_EQ(w, -5);
  EXPECT_EQ(gr_wide_supported(), 0);
  gr_vram_upload_begin(0, 0, 2, 2);
  gr_set_dither(1);
  EXPECT_TRUE(rec.calls().empty());
  // The software table offers widescreen surfaces, but none exists yet.
  gr_set_backend(0);
  EXPECT_EQ(gr_wide_supported(), 1);
  EXPECT_EQ(gr_render_wide_display(px, 16, 0, 0, 1), 0);
}

TEST_F(GrDispatch, ForwardersPassValuesThroughInOrder) {
  RecordingBackend rec;
  rec.install(0);
  const uint16_t pixels[4] = {1, 2, 3, 4};
  gr_set_semi_transparency(1, 2);
  gr_set_texture_window(0xABCDE);
  gr_set_draw_offset(-5, 7);
  gr_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
  gr_vram_upload_begin(10, 20, 2, 2);
  gr_vram_upload_commit(10, 20, 2, 2, pixels);
  gr_vram_upload_set_open(5);
  gr_wide_clear(3, 4, 5, 0x12345);
  gr_copy_rect(1, 2, 3, 4, 5, 6);
  gr_draw_textured_rect_scaled(1, 2, 3, 4, 16, 0, 0, 16, 64, 480, 0x1F);
  const std::vector<std::string> expected = {
      "set_semi_transparency(1, 2)",
      "set_texture_window(703710)",
      "set_draw_offset(-5, 7)",
      "set_perspective_triangle(1, 1, 0.5, 0.25)",
      "vram_upload_open(1)",
      "vram_transfer_in(10, 20, 2, 2, ptr)",
      "vram_upload_open(0)",
      "vram_upload_open(1)",
      "wide_clear(3, 4, 5, 9029)",
      "copy_rect(1, 2, 3, 4, 5, 6)",
      "set_skip_field(-1)",
      "draw_textured_rect_scaled(1, 2, 3, 4, 16, 0, 0, 16, 64, 480, 31)",
  };
  EXPECT_EQ(rec.calls(), expected);
}

TEST_F(GrDispatch, SoftwareTableShape) {
  const GrBackend& t = SW_BACKEND;
  EXPECT_STREQ(t.name, "software");
  EXPECT_EQ(t.set_dither, nullptr);
  EXPECT_EQ(t.set_skip_field, nullptr);
  EXPECT_EQ(t.set_depth_triangle, nullptr);
  EXPECT_EQ(t.hd_texture_note, nullptr);
  EXPECT_EQ(t.vram_upload_open, nullptr);
  EXPECT_EQ(t.display_mode_changed, nullptr);
  EXPECT_NE(t.init, nullptr);
  EXPECT_NE(t.draw_flat_triangle, nullptr);
  EXPECT_NE(t.draw_shaded_textured_triangle, nullptr);
  EXPECT_NE(t.set_precise_triangle, nullptr);
  EXPECT_NE(t.get_draw_area, nullptr);
}

}  // namespace
