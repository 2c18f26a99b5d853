// Software renderer of the runtime menu: a darkened game picture, one centred
// panel with title, rows, footer and status, and the toast, in a built-in
// 5x7 font scaled by whole numbers.  No state, no allocation.
#include <algorithm>
#include <cstring>

#include "ui_ingame/launcher_theme.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/runtime_ui_render.h"

namespace {

// Rows of the glyphs 32..95, top to bottom, bit 4 the leftmost column; 0xFF
// in the first row marks the placeholder.
constexpr uint8_t P = 0xFF;
const uint8_t kGlyphs[64][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {P},
    {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},
    {P},
    {0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11},
    {P},
    {0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {P},
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04},
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06},
    {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E},
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E},
    {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00},
    {P},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {P},
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {P},
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {P},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
};
const uint8_t kPlaceholder[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};

const char* const kHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

uint32_t rgb_of(const LauncherTheme& t, int c) {
  auto ch = [&](int k) { return static_cast<uint32_t>(t.colors[c][k] * 255.0f) & 0xFFu; };
  return (ch(0) << 16) | (ch(1) << 8) | ch(2);
}

int chars_of(const char* s) {
  int n = 0;
  for (; s && *s; ++s)
    if (static_cast<unsigned char>(*s) < 128) ++n;
  return n;
}

inline uint32_t* row_ptr(uint32_t* px, int stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + static_cast<size_t>(y) * stride);
}

}  // namespace

namespace KelvantorV4::runtime_ui_render {

void rect(uint32_t* px, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb, int alpha) {
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
  alpha = std::clamp(alpha, 0, 255);
  for (int yy = y0; yy < y1; ++yy) {
    uint32_t* r = row_ptr(px, stride, yy);
    for (int xx = x0; xx < x1; ++xx) {
      if (alpha == 255) {
        r[xx] = rgb | 0xFF000000u;
        continue;
      }
      uint32_t d = r[xx], out = 0xFF000000u;
      for (int sh = 0; sh <= 16; sh += 8) {
        uint32_t sc = (rgb >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
        out |= ((sc * alpha + dc * (255 - alpha)) / 255) << sh;
      }
      r[xx] = out;
    }
  }
}

void outline(uint32_t* px, int width, int height, int stride, int x, int y, int w, int h, int t, uint32_t rgb) {
  rect(px, width, height, stride, x, y, w, t, rgb, 255);
  rect(px, width, height, stride, x, y + h - t, w, t, rgb, 255);
  rect(px, width, height, stride, x, y, t, h, rgb, 255);
  rect(px, width, height, stride, x + w - t, y, t, h, rgb, 255);
}

void draw_text(uint32_t* px, int width, int height, int stride, int x, int y, int scale, uint32_t rgb, const char* text,
               int right_limit) {
  for (const char* p = text; p && *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 128) continue;
    if (x + 5 * scale > right_limit) break;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    const uint8_t* g = (c >= 32 && c <= 95 && kGlyphs[c - 32][0] != P) ? kGlyphs[c - 32] : kPlaceholder;
    for (int r = 0; r < 7; ++r)
      for (int b = 0; b < 5; ++b)
        if ((g[r] >> (4 - b)) & 1)
          rect(px, width, height, stride, x + b * scale, y + r * scale, scale, scale, rgb, 255);
    x += 6 * scale;
  }
}

}  // namespace KelvantorV4::runtime_ui_render

using namespace KelvantorV4::runtime_ui_render;

extern "C" {

void render_toast_argb(TarvicRuntimeUi* ui, uint32_t* px, int width, int height, int stride, int s) {
  if (!ui || !px || width <= 0 || height <= 0 || stride < width * 4 || !tarvic_runtime_ui_toast_visible(ui)) return;
  s = std::max(1, s);
  LauncherTheme theme;
  launcher_theme_by_name(&theme, ui->desc.platform);
  // Lines: the title, then the body split at line feeds; eight at most.
  const char* starts[8];
  int lens[8];
  int n = 0;
  bool has_title = ui->toast_title[0] != 0;
  if (has_title) {
    starts[n] = ui->toast_title;
    lens[n++] = static_cast<int>(std::strlen(ui->toast_title));
  }
  if (ui->toast_body[0])
    for (const char* p = ui->toast_body; n < 8;) {
      const char* nl = std::strchr(p, '\n');
      starts[n] = p;
      lens[n++] = nl ? static_cast<int>(nl - p) : static_cast<int>(std::strlen(p));
      if (!nl) break;
      p = nl + 1;
    }
  char line[320];
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    std::memcpy(line, starts[i], lens[i]);
    line[lens[i]] = 0;
    longest = std::max(longest, chars_of(line));
  }
  int bw = std::min(6 * s * longest + 8 * s, width - 2 * s);
  int bh = 6 * s + 9 * s * n;
  int bx = (width - bw) / 2, by = 4 * s;
  rect(px, width, height, stride, bx, by, bw, bh, rgb_of(theme, 2), static_cast<int>(ui->panel_opacity * 230.0f));
  outline(px, width, height, stride, bx, by, bw, bh, std::max(1, s / 2), rgb_of(theme, 10));
  for (int i = 0; i < n; ++i) {
    std::memcpy(line, starts[i], lens[i]);
    line[lens[i]] = 0;
    draw_text(px, width, height, stride, bx + 4 * s, 8 * s + 9 * s * i, s,
              rgb_of(theme, (i == 0 && has_title) ? 10 : 11), line, bx + bw - 4 * s);
  }
}

void tarvic_runtime_ui_render_argb8888(TarvicRuntimeUi* ui, uint32_t* px, int width, int height, int stride) {
  if (!ui || !px || width <= 0 || height <= 0 || stride < width * 4) return;
  const int s = std::max(1, height / 224);
  if (!ui->open) {
    render_toast_argb(ui, px, width, height, stride, s);
    return;
  }
  LauncherTheme theme;
  launcher_theme_by_name(&theme, ui->desc.platform);
  const uint32_t c2 = rgb_of(theme, 2), c5 = rgb_of(theme, 5), c6 = rgb_of(theme, 6), c10 = rgb_of(theme, 10),
                 c11 = rgb_of(theme, 11), c12 = rgb_of(theme, 12);

  // Backdrop.
  int a = std::min(255, static_cast<int>(ui->backdrop_dim * 130.0f / 0.5882353f));
  uint32_t keep = static_cast<uint32_t>(255 - a);
  for (int y = 0; y < height; ++y) {
    uint32_t* r = row_ptr(px, stride, y);
    for (int x = 0; x < width; ++x) {
      uint32_t p = r[x];
      r[x] = 0xFF000000u | ((((p >> 16) & 0xFF) * keep / 255) << 16) | ((((p >> 8) & 0xFF) * keep / 255) << 8) |
             ((p & 0xFF) * keep / 255);
    }
  }

  // Panel.
  const int w = std::min(244 * s, width - 12 * s), h = height - 12 * s;
  const int x = (width - w) / 2, y = 6 * s;
  rect(px, width, height, stride, x, y, w, h, c2, static_cast<int>(ui->panel_opacity * 238.0f));
  outline(px, width, height, stride, x, y, w, h, s, c10);
  const int tx = x + 8 * s, rx = x + w - 8 * s;

  // Title line and the subtitle or breadcrumb.
  const char* title = (ui->desc.title && ui->desc.title[0]) ? ui->desc.title : "Settings";
  draw_text(px, width, height, stride, tx, 14 * s, s, c10, title, rx);
  char second[256] = "";
  if (ui->in_section && ui->folder[0] && ui->section < ui->section_count) {
    size_t n = 0;
    auto put = [&](const char* t) {
      for (; *t && n < 255; ++t) {
        if (*t == '/') {
          for (const char* sep = " > "; *sep && n < 255; ++sep) second[n++] = *sep;
        } else {
          second[n++] = *t;
        }
      }
    };
    put(ui->sections[ui->section]);
    put("/");
    put(ui->folder);
    second[n] = 0;
  } else if (ui->desc.subtitle) {
    std::strncpy(second, ui->desc.subtitle, 255);
    second[255] = 0;
  }
  int d = 0;
  if (second[0]) {
    int sy = 14 * s;
    if (6 * s * (chars_of(title) + chars_of(second)) + 4 * s > w - 16 * s) {
      sy = 24 * s;
      d = 10 * s;
    }
    draw_text(px, width, height, stride, std::max(tx, rx - 6 * s * chars_of(second)), sy, s, c12, second, rx);
  }
  rect(px, width, height, stride, tx, 30 * s + d, w - 16 * s, s, c6, 255);

  // Rows.
  const size_t count = tarvic_runtime_ui_view_row_count(ui);
  const size_t selected = tarvic_runtime_ui_view_selected_row(ui);
  const int first_y = 38 * s + d;
  const size_t visible = static_cast<size_t>(std::max(1, (height - 6 * s - 28 * s - first_y) / (15 * s)));
  const size_t first = selected >= visible ? selected - visible + 1 : 0;
  TarvicRuntimeUiRow row;
  bool selected_is_folder = false;
  const TarvicRuntimeUiItem* selected_item = nullptr;
  for (size_t i = first; i < count && i < first + visible; ++i) {
    if (!tarvic_runtime_ui_view_row(ui, i, &row)) break;
    const int ty = first_y + static_cast<int>(i - first) * 15 * s;
    const bool sel = i == selected;
    if (sel) rect(px, width, height, stride, x + 4 * s, ty - 3 * s, w - 8 * s, 15 * s, c5, 255);
    if (!row.item) {
      draw_text(px, width, height, stride, tx, ty, s, sel ? c11 : c12, row.label, rx - 12 * s);
      draw_text(px, width, height, stride, rx - 5 * s, ty, s, sel ? c10 : c12, ">", rx);
      if (sel) selected_is_folder = ui->in_section != 0;
      continue;
    }
    if (sel) selected_item = row.item;
    char value[96];
    KelvantorV4::runtime_ui::format_item_value(ui, row.item, value, sizeof value);
    const int vx = rx - 6 * s * chars_of(value);
    const bool bright = sel && row.enabled;
    draw_text(px, width, height, stride, tx, ty, s, bright ? c11 : c12, row.label, vx - 8 * s);
    draw_text(px, width, height, stride, vx, ty, s, bright ? c10 : c12, value, rx);
  }

  // Footer.
  rect(px, width, height, stride, tx, height - 6 * s - 32 * s, w - 16 * s, s, c6, 255);
  const char* footer = kHint;
  if (ui->in_section) {
    if (selected_is_folder) footer = "ENTER OPEN  ESC BACK";
    else if (selected_item && selected_item->help && selected_item->help[0]) footer = selected_item->help;
  }
  draw_text(px, width, height, stride, tx, height - 6 * s - 25 * s, s, c12, footer, rx);

  // Status: each drawn frame counts one tick.
  if (ui->status_ticks) {
    draw_text(px, width, height, stride, rx - 6 * s * chars_of(ui->status_text), height - 6 * s - 12 * s, s, c10,
              ui->status_text, rx);
    --ui->status_ticks;
  }
  if (tarvic_runtime_ui_toast_visible(ui)) render_toast_argb(ui, px, width, height, stride, s);
}

}  // extern "C"
