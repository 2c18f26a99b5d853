#include "gpu_recording_backend.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace kelvantor::test {
namespace {

std::vector<std::string> g_log;
int g_area[4] = {0, 0, 1023, 511};

template <typename T>
void put_arg(std::string& s, T v) {
  char buf[64];
  if constexpr (std::is_pointer_v<T>) {
    s += v ? "ptr" : "null";
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    std::snprintf(buf, sizeof(buf), "%g", double(v));
  } else if constexpr (std::is_signed_v<T>) {
    std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(v));
  }
  s += buf;
}

template <typename... A>
void rec(const char* name, A... args) {
  std::string s = name;
  s += "(";
  bool first = true;
  ((s += first ? "" : ", ", first = false, put_arg(s, args)), ...);
  s += ")";
  g_log.push_back(std::move(s));
}

GrBackend make_table() {
  GrBackend t{};
  t.name = "recording";
  t.init = [](uint16_t* v) { rec("init", v); };
  t.set_scale = [](int s) { rec("set_scale", s); };
  t.scale = []() -> int {
    rec("scale");
    return 1;
  };
  t.set_texture_filter = [](int f) -> int {
    rec("set_texture_filter", f);
    return f != 0;
  };
  t.texture_filter = []() -> int {
    rec("texture_filter");
    return 0;
  };
  t.set_semi_transparency = [](int e, int m) { rec("set_semi_transparency", e, m); };
  t.set_mask_bits = [](int s, int c) { rec("set_mask_bits", s, c); };
  t.set_texture_window = [](uint32_t w) { rec("set_texture_window", w); };
  t.set_color_modulation = [](int r, int g, int b, int raw) { rec("set_color_modulation", r, g, b, raw); };
  t.set_precise_triangle = [](int e, int32_t a, int32_t b, int32_t c, int32_t d, int32_t f, int32_t g) {
    rec("set_precise_triangle", e, a, b, c, d, f, g);
  };
  t.set_perspective_triangle = [](int e, float a, float b, float c) { rec("set_perspective_triangle", e, a, b, c); };
  t.set_dither = [](int d) { rec("set_dither", d); };
  t.set_skip_field = [](int p) { rec("set_skip_field", p); };
  t.fill_rect = [](int x, int y, int w, int h, uint16_t c) { rec("fill_rect", x, y, w, h, c); };
  t.copy_rect = [](int a, int b, int c, int d, int w, int h) { rec("copy_rect", a, b, c, d, w, h); };
  t.draw_flat_triangle = [](int a, int b, int c, int d, int e, int f, uint16_t col) {
    rec("draw_flat_triangle", a, b, c, d, e, f, col);
  };
  t.draw_gouraud_triangle = [](int a, int b, uint16_t c0, int c, int d, uint16_t c1, int e, int f, uint16_t c2) {
    rec("draw_gouraud_triangle", a, b, c0, c, d, c1, e, f, c2);
  };
  t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
    rec("draw_textured_triangle", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
  };
  t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
    rec("draw_shaded_textured_triangle", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
  };
  t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) { rec("draw_flat_rect", x, y, w, h, c); };
  t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    rec("draw_textured_rect", x, y, w, h, u, v, cx, cy, tp);
  };
  t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t tp) {
    rec("draw_textured_rect_scaled", x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
  };
  t.draw_line = [](int a, int b, int c, int d, uint16_t col) { rec("draw_line", a, b, c, d, col); };
  t.draw_shaded_line = [](int a, int b, uint16_t c0, int c, int d, uint16_t c1) {
    rec("draw_shaded_line", a, b, c0, c, d, c1);
  };
  t.render_display = [](uint32_t* d, int p, int x, int y, int w, int h) -> int {
    rec("render_display", d, p, x, y, w, h);
    return 0;
  };
  t.render_display_hires = [](uint32_t* d, int p, int x, int y, int w, int h) -> int {
    rec("render_display_hires", d, p, x, y, w, h);
    return 0;
  };
  t.vram_write = [](int x, int y, uint16_t v) { rec("vram_write", x, y, v); };
  t.vram_read = [](int x, int y) -> uint16_t {
    rec("vram_read", x, y);
    return 0;
  };
  t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t* p) { rec("vram_transfer_in", x, y, w, h, p); };
  t.vram_transfer_out = [](int x, int y, int w, int h, uint16_t* p) { rec("vram_transfer_out", x, y, w, h, p); };
  t.set_draw_area = [](int l, int tp, int r, int b) {
    rec("set_draw_area", l, tp, r, b);
    g_area[0] = l;
    g_area[1] = tp;
    g_area[2] = r;
    g_area[3] = b;
  };
  t.get_draw_area = [](int* l, int* tp, int* r, int* b) {
    rec("get_draw_area");
    *l = g_area[0];
    *tp = g_area[1];
    *r = g_area[2];
    *b = g_area[3];
  };
  t.set_draw_offset = [](int x, int y) { rec("set_draw_offset", x, y); };
  t.wide_configure = [](int w, int o) { rec("wide_configure", w, o); };
  t.wide_set_view = [](int e, int s, int l, int r) { rec("wide_set_view", e, s, l, r); };
  t.wide_set_target = [](int b) -> void* {
    rec("wide_set_target", b);
    return nullptr;
  };
  t.wide_disable_target = []() { rec("wide_disable_target"); };
  t.wide_clear = [](int b, int y, int h, uint16_t c) -> void* {
    rec("wide_clear", b, y, h, c);
    return nullptr;
  };
  t.wide_clear_margins = [](int b, int y, int h, uint16_t c, int f) { rec("wide_clear_margins", b, y, h, c, f); };
  t.render_wide_display = [](uint32_t* d, int p, int b, int y, int h) -> int {
    rec("render_wide_display", d, p, b, y, h);
    return 0;
  };
  t.wide_dump_full = [](uint32_t* d, uint32_t cap, int* w, int* h, int b) -> int {
    rec("wide_dump_full", d, cap, w, h, b);
    return 0;
  };
  t.set_depth_triangle = [](int e, float a, float b, float c) { rec("set_depth_triangle", e, a, b, c); };
  t.hd_texture_note = [](int k, int a, int b, int c, int d, int e, int f) { rec("hd_texture_note", k, a, b, c, d, e, f); };
  t.vram_upload_open = [](int o) { rec("vram_upload_open", o); };
  t.wide_feedback_rect = [](int sb, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                            int mode) { rec("wide_feedback_rect", sb, sx, sy, x, y, w, h, r, g, b, raw, mode); };
  t.display_mode_changed = []() { rec("display_mode_changed"); };
  return t;
}

}  // namespace

RecordingBackend::RecordingBackend() : table_(make_table()) { g_log.clear(); }

RecordingBackend::~RecordingBackend() {
  if (installed_) gr_use_table(nullptr, 0);
}

void RecordingBackend::install(int kind) {
  gr_use_table(&table_, kind);
  installed_ = true;
}

void RecordingBackend::drop(const std::string& entry) {
#define KV_DROP(field) \
  if (entry == #field) table_.field = nullptr;
  KV_DROP(set_skip_field)
  KV_DROP(set_dither)
  KV_DROP(set_depth_triangle)
  KV_DROP(hd_texture_note)
  KV_DROP(vram_upload_open)
  KV_DROP(display_mode_changed)
  KV_DROP(render_wide_display)
  KV_DROP(wide_dump_full)
  KV_DROP(wide_feedback_rect)
  KV_DROP(set_precise_triangle)
  KV_DROP(set_perspective_triangle)
#undef KV_DROP
}

std::vector<std::string> RecordingBackend::calls() const { return g_log; }

std::vector<std::string> RecordingBackend::calls_named(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : g_log)
    if (c.compare(0, prefix.size(), prefix) == 0 && c.size() > prefix.size() && c[prefix.size()] == '(')
      out.push_back(c);
  return out;
}

void RecordingBackend::clear() { g_log.clear(); }

}  // namespace kelvantor::test
