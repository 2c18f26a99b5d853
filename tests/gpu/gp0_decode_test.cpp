// GP0 primitive decoding against a recording renderer: one packet per kind
// and the renderer calls it must cause (offset applied, oversize primitives
// dropped, quads split or turned into rectangles, culling), and the
// environment commands.
#include "gp0_fixture.h"
#include "core/memory.h"
#include "gpu/ws_config.h"

namespace {

uint32_t uv(int u, int v, uint32_t high = 0) { return high << 16 | uint32_t(v) << 8 | uint32_t(u); }
// CLUT at (80, 100) in the first texture word; page 0xB5 (x 5, y 1, mode 1,
// 8-bit) in the second.
constexpr uint32_t kClut = 5 | 100 << 6;
constexpr uint32_t kPage = 0xB5;

class Gp0Decode : public Gp0Test {
 protected:
  void SetUp() override {
    Gp0Test::SetUp();
    record();
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 10u | 20u << 11});
  }
};

struct Case {
  const char* name;
  std::vector<uint32_t> words;
  Calls calls;
};

void run_cases(const std::vector<Case>& cases, kelvantor::test::RecordingBackend& rec) {
  for (const Case& c : cases) {
    rec.clear();
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(rec.calls(), c.calls) << c.name;
  }
}

TEST_F(Gp0Decode, Triangles) {
  const std::vector<Case> cases = {
      {"semi flat",
       {0x22000080u, xy(0, 0), xy(100, 0), xy(0, 50)},
       {"set_semi_transparency(1, 0)", "draw_flat_triangle(10, 20, 110, 20, 10, 70, 16)"}},
      {"1023 wide is drawn",
       {0x20000000u, xy(-500, 0), xy(523, 0), xy(0, 10)},
       {"set_semi_transparency(0, 0)", "draw_flat_triangle(-490, 20, 533, 20, 10, 30, 0)"}},
      {"1024 wide is dropped", {0x20000000u, xy(-500, 0), xy(524, 0), xy(0, 10)}, {}},
      {"512 high is dropped", {0x20000000u, xy(0, -300), xy(5, 212), xy(0, 10)}, {}},
      {"below the draw area", {0x20000000u, xy(0, 600), xy(10, 600), xy(0, 610)}, {}},
      {"gouraud",
       {0x300000F8u, xy(0, 0), 0x0000F800u, xy(8, 0), 0x00F80000u, xy(0, 8)},
       {"set_semi_transparency(0, 0)", "draw_gouraud_triangle(10, 20, 31, 18, 20, 992, 10, 28, 31744)"}},
      {"textured",
       {0x24808080u, xy(0, 0), uv(1, 2, kClut), xy(8, 0), uv(3, 4, kPage), xy(0, 8), uv(5, 6)},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(0, 1)",
        "draw_textured_triangle(10, 20, 1, 2, 18, 20, 3, 4, 10, 28, 5, 6, 80, 100, 181)"}},
      {"shaded textured raw",
       {0x35102030u, xy(0, 0), uv(1, 2, kClut), 0x00405060u, xy(8, 0), uv(3, 4, kPage), 0x00708090u, xy(0, 8),
        uv(5, 6)},
       {"set_semi_transparency(0, 1)",
        "draw_shaded_textured_triangle(10, 20, 1, 2, 1056816, 18, 20, 3, 4, 4214880, 10, 28, 5, 6, 7372944, 80, "
        "100, 181, 1)"}},
  };
  run_cases(cases, *rec_);
  EXPECT_EQ(gpu_read_gpustat() & 0x1FF, kPage) << "the polygon's page is the current page";
}

TEST_F(Gp0Decode, Quads) {
  const std::vector<Case> cases = {
      {"opaque flat quad: two triangles",
       {0x280000F8u, xy(0, 0), xy(16, 0), xy(0, 16), xy(16, 16)},
       {"set_semi_transparency(0, 0)", "draw_flat_triangle(10, 20, 26, 20, 10, 36, 31)",
        "draw_flat_triangle(10, 36, 26, 20, 26, 36, 31)"}},
      {"semi flat box: one rectangle",
       {0x2A0000F8u, xy(16, 16), xy(0, 16), xy(16, 0), xy(0, 0)},
       {"set_semi_transparency(1, 0)", "draw_flat_rect(10, 20, 16, 16, 31)"}},
      {"semi flat diamond: two triangles",
       {0x2A0000F8u, xy(8, 0), xy(16, 8), xy(0, 8), xy(8, 16)},
       {"set_semi_transparency(1, 0)", "draw_flat_triangle(18, 20, 26, 28, 10, 28, 31)",
        "draw_flat_triangle(10, 28, 26, 28, 18, 36, 31)"}},
      {"second triangle oversize",
       {0x28000000u, xy(0, 0), xy(-500, 0), xy(0, 10), xy(600, 0)},
       {"set_semi_transparency(0, 0)", "draw_flat_triangle(10, 20, -490, 20, 10, 30, 0)"}},
      {"both triangles oversize", {0x28000000u, xy(-600, 0), xy(500, 0), xy(-600, 10), xy(500, 10)}, {}},
      {"textured box: sprite",
       {0x2C808080u, xy(0, 0), uv(0, 0, kClut), xy(16, 0), uv(16, 0, kPage), xy(0, 8), uv(0, 8), xy(16, 8),
        uv(16, 8)},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(0, 1)",
        "draw_textured_rect(10, 20, 16, 8, 0, 0, 80, 100, 181)"}},
      {"mirrored textured box: scaled sprite",
       {0x2C808080u, xy(0, 0), uv(16, 0, kClut), xy(16, 0), uv(0, 0, kPage), xy(0, 8), uv(16, 8), xy(16, 8),
        uv(0, 8)},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(0, 1)",
        "draw_textured_rect_scaled(10, 20, 16, 8, 16, 0, 0, 8, 80, 100, 181)"}},
      {"textured zero width: triangles",
       {0x2C808080u, xy(4, 0), uv(0, 0, kClut), xy(4, 0), uv(0, 0, kPage), xy(4, 8), uv(0, 8), xy(4, 8), uv(0, 8)},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(0, 1)",
        "draw_textured_triangle(14, 20, 0, 0, 14, 20, 0, 0, 14, 28, 0, 8, 80, 100, 181)",
        "draw_textured_triangle(14, 28, 0, 8, 14, 20, 0, 0, 14, 28, 0, 8, 80, 100, 181)"}},
      {"gouraud quad keeps the textured quads' blend mode",
       {0x380000F8u, xy(0, 0), 0x0000F800u, xy(4, 0), 0x00F80000u, xy(0, 4), 0u, xy(4, 4)},
       {"set_semi_transparency(0, 1)", "draw_gouraud_triangle(10, 20, 31, 14, 20, 992, 10, 24, 31744)",
        "draw_gouraud_triangle(10, 24, 31744, 14, 20, 992, 14, 24, 0)"}},
  };
  run_cases(cases, *rec_);
}

TEST_F(Gp0Decode, LinesRectanglesAndCopies) {
  gp0({0xE10000B5u});
  const std::vector<Case> cases = {
      {"line 1023 wide", {0x400000F8u, xy(0, 0), xy(1023, 0)},
       {"set_semi_transparency(0, 1)", "draw_line(10, 20, 1033, 20, 31)"}},
      {"line 1024 wide", {0x400000F8u, xy(-1, 0), xy(1023, 0)}, {}},
      {"line 511 high", {0x420000F8u, xy(0, 0), xy(0, 511)},
       {"set_semi_transparency(1, 1)", "draw_line(10, 20, 10, 531, 31)"}},
      {"line 512 high", {0x400000F8u, xy(0, -1), xy(0, 511)}, {}},
      {"shaded line", {0x500000F8u, xy(0, 0), 0x0000F800u, xy(5, 5)},
       {"set_semi_transparency(0, 1)", "draw_shaded_line(10, 20, 31, 15, 25, 992)"}},
      {"rectangle size clamped", {0x600000F8u, xy(0, 0), 0xFFFF07FFu},
       {"set_semi_transparency(0, 1)", "draw_flat_rect(10, 20, 1023, 511, 31)"}},
      {"rectangle width 0x400 clamped", {0x600000F8u, xy(0, 0), 0x00010400u},
       {"set_semi_transparency(0, 1)", "draw_flat_rect(10, 20, 1023, 1, 31)"}},
      {"zero-size rectangle", {0x600000F8u, xy(0, 0), 0x00050000u}, {}},
      {"sprite size masked", {0x64808080u, xy(0, 0), uv(1, 2, kClut), 0xFFFF07FFu},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(0, 1)",
        "draw_textured_rect(10, 20, 1023, 511, 1, 2, 80, 100, 181)"}},
      {"sprite width 0x400 masked to 0", {0x64808080u, xy(0, 0), uv(1, 2, kClut), 0x00010400u}, {}},
      {"dot on the right bound", {0x680000F8u, xy(1013, 0)},
       {"set_semi_transparency(0, 1)", "draw_flat_rect(1023, 20, 1, 1, 31)"}},
      {"dot past the right bound", {0x680000F8u, xy(1014, 0)}, {}},
      {"textured dot is not culled", {0x6D000000u, xy(1014, 0), uv(3, 4, kClut)},
       {"set_color_modulation(0, 0, 0, 1)", "set_semi_transparency(0, 1)",
        "draw_textured_rect(1024, 20, 1, 1, 3, 4, 80, 100, 181)"}},
      {"8x8 outside is culled", {0x700000F8u, xy(-1000, 0)}, {}},
      {"16x16 outside is still drawn", {0x780000F8u, xy(-1000, 0)},
       {"set_semi_transparency(0, 1)", "draw_flat_rect(-990, 20, 16, 16, 31)"}},
      {"16x16 sprite", {0x7E808080u, xy(2, 3), uv(8, 9, kClut)},
       {"set_color_modulation(128, 128, 128, 0)", "set_semi_transparency(1, 1)",
        "draw_textured_rect(12, 23, 16, 16, 8, 9, 80, 100, 181)"}},
      {"copy of size 0", {0x80000000u, xy(1, 2), xy(3, 4), 0u}, {"copy_rect(1, 2, 3, 4, 1024, 512)"}},
      {"fill rounds x down and width up", {0x020000F8u, xy(0x0F, 5), xy(1, 7)}, {"fill_rect(0, 5, 16, 7, 31)"}},
      {"fill of width 0x3FF and height 0", {0x02000000u, xy(0, 0), xy(0x3FF, 0)}, {"fill_rect(0, 0, 1024, 0, 0)"}},
  };
  run_cases(cases, *rec_);
}

TEST_F(Gp0Decode, EnvironmentCommands) {
  auto& rec = *rec_;
  rec.clear();
  gp0({0xE5000000u | 0x400u | 0x3FFu << 11});
  int area[6];
  gpu_get_draw_area(area);
  EXPECT_EQ(area[4], -1024);
  EXPECT_EQ(area[5], 1023);
  gp0({0xE3000000u | 3u | 4u << 10});
  gp0({0xE4000000u | 300u | 200u << 10});
  // With widescreen off each area change also switches the wide target off.
  EXPECT_EQ(rec.calls(), (Calls{"set_draw_offset(-1024, 1023)", "set_draw_area(3, 4, 1023, 511)",
                                "wide_set_view(0, 0, 0, 0)", "wide_disable_target()",
                                "set_draw_area(3, 4, 300, 200)", "wide_set_view(0, 0, 0, 0)",
                                "wide_disable_target()"}));
  rec.clear();
  gp0({0xE1000000u | 1u << 11 | 1u << 10 | 1u << 9 | 0x1Fu, 0xE2FABCDEu, 0xE6000002u});
  EXPECT_EQ(rec.calls(), (Calls{"set_dither(1)", "set_texture_window(703710)", "set_mask_bits(0, 1)"}));
  const uint32_t stat = gpu_read_gpustat();
  EXPECT_EQ(stat & 0x1FFFu, 0x1Fu | 1u << 9 | 1u << 10 | 1u << 12);
  EXPECT_EQ(stat & (1u << 15), 0u) << "bit 11 of E1 does not disable textures";
}

}  // namespace

namespace {

// A host background arena slot: its command's vertices carry 16-bit X.
TEST_F(Gp0Decode, HostBackgroundPacketsDecodeSixteenBitX) {
  constexpr uint32_t kSlot = 0x80100000u;
  g_bg2d_host_base = kSlot & 0x1FFFFFFFu;
  g_bg2d_host_size = 64;
  psx_host_write_word(kSlot + 4 + 24, 0xCB5A4247u);  // tag, top bit ignored
  const std::vector<uint32_t> tile = {0x780000F8u, xy(0x0400, 0)};  // 16x16 tiles are never culled
  gpu_set_gp0_source(kSlot + 4);
  rec_->clear();
  for (uint32_t w : tile) gpu_write_gp0(w);
  EXPECT_EQ(rec_->calls_named("draw_flat_rect"), Calls{"draw_flat_rect(1034, 20, 16, 16, 31)"});
  // The next slot has no tag: 11-bit X.
  gpu_set_gp0_source(kSlot + 36);
  rec_->clear();
  for (uint32_t w : tile) gpu_write_gp0(w);
  EXPECT_EQ(rec_->calls_named("draw_flat_rect"), Calls{"draw_flat_rect(-1014, 20, 16, 16, 31)"});
  // Outside the arena, and with no arena at all.
  psx_host_write_word(kSlot + 68 + 24, 0x4B5A4248u);
  gpu_set_gp0_source(kSlot + 68);
  rec_->clear();
  for (uint32_t w : tile) gpu_write_gp0(w);
  EXPECT_EQ(rec_->calls_named("draw_flat_rect"), Calls{"draw_flat_rect(-1014, 20, 16, 16, 31)"});
  g_bg2d_host_size = 0;
  gpu_set_gp0_source(kSlot + 4);
  rec_->clear();
  for (uint32_t w : tile) gpu_write_gp0(w);
  EXPECT_EQ(rec_->calls_named("draw_flat_rect"), Calls{"draw_flat_rect(-1014, 20, 16, 16, 31)"});
  psx_host_write_word(kSlot + 4 + 24, 0);
  psx_host_write_word(kSlot + 68 + 24, 0);
}

}  // namespace
