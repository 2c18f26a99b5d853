#include "support/backend_diff_rows.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/sw_renderer.h"

namespace kelvantor::test {

using Vram = std::vector<uint16_t>;

// Uploads the test textures: 32x32 texels of each depth (index or colour a
// function of u and v, index 0 and colour 0 present), a 16-entry and a
// 256-entry palette whose odd entries carry bit 15, entry 0 transparent.
void upload_diff_textures(const GrBackend& b) {
  std::vector<uint16_t> t4(8 * 32), t8(16 * 32), t15(32 * 32), pal(256);
  for (int v = 0; v < 32; ++v) {
    for (int w = 0; w < 8; ++w) {
      uint16_t word = 0;
      for (int n = 0; n < 4; ++n) word |= uint16_t(((4 * w + n + v) % 13) & 15) << (4 * n);
      t4[size_t(v * 8 + w)] = word;
    }
    for (int w = 0; w < 16; ++w)
      t8[size_t(v * 16 + w)] = uint16_t(((2 * w + v * 7) & 255) | ((2 * w + 1 + v * 5) & 255) << 8);
    for (int u = 0; u < 32; ++u) {
      uint16_t c = uint16_t((u & 31) | ((v & 31) << 5) | (((u + v) & 31) << 10));
      if ((u + v) % 7 == 0) c |= 0x8000;
      if (u == 5 && v == 5) c = 0;       // transparent
      if (u == 6 && v == 5) c = 0x8000;  // opaque black
      t15[size_t(v * 32 + u)] = c;
    }
  }
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(((i * 3) & 31) | ((31 - (i & 31)) << 5) | (((i >> 3) & 31) << 10));
    if (i & 1) c |= 0x8000;
    pal[size_t(i)] = i ? c : 0;
  }
  b.vram_transfer_in(kPage4X, 0, 8, 32, t4.data());
  b.vram_transfer_in(kPage8X, 0, 16, 32, t8.data());
  b.vram_transfer_in(kPage15X, 0, 32, 32, t15.data());
  b.vram_transfer_in(0, kClutY, 256, 1, pal.data());
}


Vram diff_run_sw(const Seq& seq, uint32_t seed) {
  Vram v = patterned_vram(seed);
  gr_use_table(nullptr, 0);
  SW_BACKEND.init(v.data());
  base_draw_state(SW_BACKEND);
  upload_diff_textures(SW_BACKEND);
  seq(SW_BACKEND);
  return v;
}

std::vector<DiffRow> backend_diff_rows() {
  std::vector<DiffRow> r;
  r.push_back({"fill_wraps_both_edges", Tol::Exact, [](const GrBackend& b) {
                 b.fill_rect(1000, 500, 100, 20, 0x1234);
                 b.fill_rect(20, 30, 40, 10, 0x7FFF);
               }});
  r.push_back({"fill_clears_mask_under_set_mask", Tol::Exact, [](const GrBackend& b) {
                 b.set_mask_bits(1, 1);
                 b.fill_rect(100, 100, 64, 32, 0x03E0);
                 b.draw_flat_rect(90, 90, 40, 40, 0x7C00);
               }});
  r.push_back({"copy_across_both_edges", Tol::Exact, [](const GrBackend& b) {
                 b.copy_rect(1000, 500, 200, 100, 100, 40);
                 b.copy_rect(10, 10, 1000, 490, 60, 40);
               }});
  r.push_back({"copy_under_mask_bits", Tol::Exact, [](const GrBackend& b) {
                 b.set_mask_bits(1, 1);
                 b.copy_rect(300, 300, 340, 200, 32, 32);
                 b.set_mask_bits(0, 1);
                 b.copy_rect(100, 50, 400, 250, 50, 20);
                 b.set_mask_bits(1, 0);
                 b.copy_rect(0, 400, 600, 20, 40, 8);
               }});
  r.push_back({"uploads_wrap", Tol::Exact, [](const GrBackend& b) {
                 std::vector<uint16_t> words(100 * 20);
                 for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 37 + 1) | (i % 5 == 0 ? 0x8000 : 0);
                 b.vram_transfer_in(1000, 500, 100, 20, words.data());
                 b.fill_rect(0, 0, 8, 8, 0);
                 b.vram_transfer_in(2, 2, 4, 4, words.data());
               }});
  r.push_back({"pixel_writes", Tol::Exact, [](const GrBackend& b) {
                 b.draw_flat_triangle(0, 0, 30, 0, 0, 30, 0x001F);
                 b.vram_write(5, 5, 0x8001);
                 b.vram_write(1023, 511, 0x7FFF);
                 b.draw_flat_rect(3, 3, 4, 4, 0x03E0);
               }});
  for (int mode = -1; mode < 4; ++mode) {
    for (int mask = 0; mask < 4; ++mask) {
      const std::string name = "flat_mode" + std::to_string(mode) + "_mask" + std::to_string(mask);
      r.push_back({strdup(name.c_str()), Tol::Exact, [mode, mask](const GrBackend& b) {
                     b.set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
                     b.set_mask_bits(mask & 1, mask >> 1);
                     b.draw_flat_triangle(10, 10, 200, 40, 60, 180, 0x4A52);
                     b.draw_flat_triangle(300, 50, 250, 160, 390, 120, 0x7C1F);
                     b.draw_flat_rect(120, 100, 90, 50, 0x0210);
                     b.draw_flat_triangle(400, 300, 401, 350, 430, 300, 0x7FFF);
                   }});
    }
  }
  r.push_back({"flat_clipped_and_offset", Tol::Exact, [](const GrBackend& b) {
                 b.set_draw_area(50, 40, 150, 120);
                 b.draw_flat_triangle(0, 0, 300, 60, 80, 250, 0x1111);
                 b.set_draw_area(0, 0, 1023, 511);
                 b.draw_flat_rect(1010, 505, 30, 30, 0x2222);
               }});
  for (int mode = -1; mode < 4; ++mode) {
    r.push_back({strdup(("gouraud_mode" + std::to_string(mode)).c_str()), Tol::Shaded, [mode](const GrBackend& b) {
                   b.set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
                   b.draw_gouraud_triangle(20, 20, 0x001F, 300, 60, 0x03E0, 90, 260, 0x7C00);
                   b.draw_gouraud_triangle(400, 20, 0x7FFF, 600, 200, 0x0000, 380, 180, 0x4210);
                 }});
  }
  struct Tex {
    const char* name;
    int page_x;
    uint16_t tpage;
  };
  const Tex texs[] = {{"4bit", kPage4X, kTpage4}, {"8bit", kPage8X, kTpage8}, {"15bit", kPage15X, kTpage15}};
  for (const Tex& t : texs) {
    const uint16_t tp = t.tpage;
    r.push_back({strdup((std::string("sprite_raw_") + t.name).c_str()), Tol::Exact, [tp](const GrBackend& b) {
                   b.set_color_modulation(128, 128, 128, 1);
                   b.draw_textured_rect(100, 100, 32, 32, 0, 0, 0, kClutY, tp);
                   b.draw_textured_rect(140, 100, 17, 9, 3, 7, 0, kClutY, tp);
                 }});
    r.push_back({strdup((std::string("sprite_neutral_") + t.name).c_str()), Tol::Exact, [tp](const GrBackend& b) {
                   b.draw_textured_rect(100, 200, 32, 32, 0, 0, 0, kClutY, tp);
                 }});
    for (int mode = 0; mode < 4; ++mode)
      r.push_back({strdup((std::string("sprite_semi") + std::to_string(mode) + "_" + t.name).c_str()), Tol::Exact,
                   [tp, mode](const GrBackend& b) {
                     b.set_semi_transparency(1, mode);
                     b.set_color_modulation(128, 128, 128, 1);
                     b.draw_textured_rect(100, 100, 32, 32, 0, 0, 0, kClutY, tp);
                     b.set_mask_bits(1, 1);
                     b.draw_textured_rect(110, 110, 32, 32, 0, 0, 0, kClutY, tp);
                   }});
    r.push_back({strdup((std::string("sprite_modulated_") + t.name).c_str()), Tol::Textured, [tp](const GrBackend& b) {
                   b.set_color_modulation(200, 90, 40, 0);
                   b.draw_textured_rect(100, 100, 32, 32, 0, 0, 0, kClutY, tp);
                 }});
    r.push_back({strdup((std::string("triangle_") + t.name).c_str()), Tol::Textured, [tp](const GrBackend& b) {
                   b.draw_textured_triangle(50, 50, 0, 0, 250, 70, 31, 0, 80, 200, 0, 31, 0, kClutY, tp);
                   b.set_color_modulation(160, 100, 60, 0);
                   b.draw_textured_triangle(260, 250, 31, 31, 300, 120, 0, 31, 420, 240, 31, 0, 0, kClutY, tp);
                 },
                 8});
    r.push_back({strdup((std::string("shaded_triangle_") + t.name).c_str()), Tol::Shaded, [tp](const GrBackend& b) {
                   b.set_semi_transparency(1, 1);
                   b.draw_shaded_textured_triangle(300, 50, 0, 0, 0x00FF8040, 420, 60, 31, 2, 0x0040FF80, 320, 160, 4,
                                                   31, 0x00808080, 0, kClutY, tp, 0);
                 },
                 5});
  }
  r.push_back({"texture_window", Tol::Exact, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.set_texture_window(0x1E | 0x1E << 5);  // repeat every 16 texels
                 b.draw_textured_rect(100, 100, 64, 48, 0, 0, 0, kClutY, kTpage15);
                 b.set_texture_window(0x1F | 0x1F << 5 | 1 << 10 | 2 << 15);
                 b.draw_textured_rect(200, 100, 24, 24, 0, 0, 0, kClutY, kTpage8);
               }});
  r.push_back({"mirrored_rect_u10_ue0", Tol::Textured, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.draw_textured_rect_scaled(100, 100, 10, 20, 10, 0, 0, 20, 0, kClutY, kTpage15);
               }});
  // The draw mode's texture flips reach the renderers as reversed ranges.
  r.push_back({"flipped_rect_both_axes", Tol::Exact, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.draw_textured_rect_scaled(100, 100, 16, 12, 17, 11, 17 - 16, 11 - 12, 0, kClutY, kTpage15);
                 b.draw_textured_rect_scaled(140, 100, 16, 12, 1, 20, 1 - 16, 20 + 12, 0, kClutY, kTpage15);
               }});
  // Texture page 15 (column 960): texels past column 1023 come from column 0 on.
  r.push_back({"sprite_texels_across_vram_right_edge", Tol::Exact, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.draw_textured_rect(100, 100, 16, 8, 56, 0, 0, kClutY, 15 | 2 << 7);
                 b.draw_textured_rect(100, 120, 40, 8, 120, 0, 0, kClutY, 15 | 1 << 7);
                 b.draw_textured_rect(100, 140, 40, 8, 240, 0, 0, kClutY, 15);
               }});
  r.push_back({"sprite_u_across_256", Tol::Exact, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.draw_textured_rect(100, 100, 80, 16, 200, 0, 0, kClutY, kTpage8);
               }});
  r.push_back({"texel0_versus_black_with_bit15", Tol::Exact, [](const GrBackend& b) {
                 b.set_color_modulation(128, 128, 128, 1);
                 b.draw_textured_rect(100, 100, 8, 8, 2, 2, 0, kClutY, kTpage15);
                 b.set_mask_bits(0, 0);
                 b.set_semi_transparency(1, 2);
                 b.draw_textured_rect(120, 100, 8, 8, 2, 2, 0, kClutY, kTpage15);
               }});
  r.push_back({"lines", Tol::Line, [](const GrBackend& b) {
                 b.draw_line(10, 10, 200, 60, 0x7FFF);
                 b.draw_line(300, 300, 250, 100, 0x001F);
                 b.draw_line(50, 400, 50, 300, 0x03E0);
                 b.draw_shaded_line(500, 20, 0x001F, 700, 25, 0x7C00);
                 b.set_semi_transparency(1, 1);
                 b.draw_line(600, 200, 640, 260, 0x4210);
               }});
  r.push_back({"dithered_gouraud", Tol::Shaded, [](const GrBackend& b) {
                 if (b.set_dither) b.set_dither(1);
                 b.draw_gouraud_triangle(20, 20, 0x0000, 300, 60, 0x7FFF, 90, 260, 0x4210);
               }});
  return r;
}

}  // namespace kelvantor::test
