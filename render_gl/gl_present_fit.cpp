#include "render_gl/gl_present_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

PresentFit present_fit_window(int win_w, int win_h, int num, int den, bool force_4_3) {
  PresentFit f;
  if (win_w <= 0 || win_h <= 0) return f;
  present_sanitize_aspect(&num, &den);
  if (force_4_3) num = 4, den = 3;
  int ph = static_cast<int>(int64_t(win_w) * den / num);
  int pw = win_w;
  if (ph > win_h) {
    pw = static_cast<int>(int64_t(win_h) * num / den);
    ph = win_h;
  }
  f.rect = {(win_w - pw) / 2, (win_h - ph) / 2, pw, ph};
  f.clear = !(pw == win_w && ph == win_h);
  return f;
}

void present_sanitize_aspect(int *num, int *den) {
  if (*num <= 0 || *den <= 0) *num = 4, *den = 3;
}

bool present_reduce(int scale, int sw, int sh, int dw, int dh) {
  if (scale < 2 || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return false;
  return float(scale) * float(sw) / float(dw) > 1.25f || float(scale) * float(sh) / float(dh) > 1.25f;
}

void present_uv_rect(int sx, int sy, int sw, int sh, float tex_w, float tex_h, int scale, bool top_down, float out[4]) {
  const float h = scale >= 2 ? 0.5f / float(scale) : 0.5f;
  const float u0 = (float(sx) + h) / tex_w, u1 = (float(sx + sw) - h) / tex_w;
  const float va = (float(sy) + h) / tex_h, vb = (float(sy + sh) - h) / tex_h;
  out[0] = u0;
  out[1] = top_down ? va : vb;
  out[2] = u1;
  out[3] = top_down ? vb : va;
}

void present_uv_rect_drawn(int sx, int sy, int sw, int sh, float tex_w, float tex_h, int scale, bool top_down, int dw,
                           int dh, bool linear, float out[4]) {
  present_uv_rect(sx, sy, sw, sh, tex_w, tex_h, scale, top_down, out);
  const int s = std::max(scale, 1);
  if (linear || sw <= 0 || sh <= 0 || dw != sw * s || dh != sh * s) return;
  const float u0 = float(sx) / tex_w, u1 = float(sx + sw) / tex_w;
  const float va = float(sy) / tex_h, vb = float(sy + sh) / tex_h;
  out[0] = u0;
  out[1] = top_down ? va : vb;
  out[2] = u1;
  out[3] = top_down ? vb : va;
}

float present_scanline_gate(float dh, float sh) {
  if (sh <= 0.0f) return 0.0f;
  return std::clamp(dh / sh - 1.0f, 0.0f, 1.0f);
}

OverlayLayout present_overlay_layout(int win_h) {
  OverlayLayout l;
  l.scale = std::clamp(win_h / 480, 1, 8);
  l.margin = 8 * l.scale;
  return l;
}

int present_overlay_right_x(int win_w, int drawn_w, int margin) {
  const int x = win_w - (drawn_w + margin);
  return x > 0 ? x : margin;
}

int present_overlay_centre_y(int win_h, int drawn_h, int margin) {
  const int y = (win_h - drawn_h) / 2;
  return y > 0 ? y : margin;
}

void present_rewind_strip(int img_h, int win_h, float slide, int *drawn_h, int *y) {
  const int64_t prod = int64_t(img_h) * win_h;
  const int hs = prod >= 3840 ? static_cast<int>(prod / 480) : img_h;
  *drawn_h = hs;
  *y = win_h - static_cast<int>(slide * float(hs) + 0.5f);
}

CpuFrameFit present_fit_cpu_frame(int win_w, int win_h, int num, int den, bool force_4_3, int w, int h, int visible_w) {
  CpuFrameFit c;
  const PresentFit f = present_fit_window(win_w, win_h, num, den, force_4_3);
  c.rect = f.rect;
  if (c.rect.w <= 0 || c.rect.h <= 0) return c;
  if (h >= 1 && h <= 191) {
    const int ph = c.rect.h;
    int nh = static_cast<int>(int64_t(ph) * h / 240);
    if (nh < 2) nh = 1;
    c.rect.y += (ph - nh) / 2;
    c.rect.h = nh;
  }
  if (visible_w > 0 && visible_w < w) {
    c.visible_cut = true;
    c.right = float(visible_w) / float(w);
    int nw = static_cast<int>(int64_t(c.rect.w) * visible_w / w);
    if (nw < 2) nw = 1;
    c.rect.w = nw;
  }
  return c;
}

PresentRect present_fit_hd_frame(int win_w, int win_h, int fw, int fh) {
  PresentRect r;
  if (win_w <= 0 || win_h <= 0 || fw <= 0 || fh <= 0) return r;
  int ph = static_cast<int>(int64_t(win_w) * fh / fw), pw = win_w;
  if (ph > win_h) {
    pw = static_cast<int>(int64_t(win_h) * fw / fh);
    ph = win_h;
  }
  return {(win_w - pw) / 2, (win_h - ph) / 2, pw, ph};
}

PresentRect present_fit_hold_copy(int iw, int ih, int win_w, int win_h) {
  if (iw <= 0 || ih <= 0 || win_w <= 0 || win_h <= 0) return {};
  const int64_t a = int64_t(iw) * win_h, b = int64_t(ih) * win_w;
  if (a == b) return {0, 0, win_w, win_h};
  if (a < b) {
    const int w = std::max<int>(1, static_cast<int>(a / ih));
    return {(win_w - w) / 2, 0, w, win_h};
  }
  const int h = std::max<int>(1, static_cast<int>(b / iw));
  return {0, (win_h - h) / 2, win_w, h};
}

int present_fit_wide_aspect(int max_dim, int out_scale, int alloc_scale, int base_w, int *num, int *den) {
  if (max_dim <= 0) return 0;
  const int s = std::max({out_scale, alloc_scale, 1});
  const int m = max_dim < s * 512 ? 0 : max_dim / s;
  if (!num || !den || base_w <= 0) return 0;
  const int64_t n = *num, d = *den;
  int64_t need = base_w;
  if (n > 0 && d > 0 && 4 * d < 3 * n) {
    const int64_t side = (4 * d + int64_t(base_w) * (3 * n - 4 * d)) / (8 * d);
    need = base_w + 2 * side;
  }
  const int cap = std::max(m, 1);
  if (need <= cap) return 0;
  const int mp = cap - 1;
  if (mp > base_w) {
    const int64_t a = 4ll * mp, b = 3ll * base_w;
    const int64_t g = std::gcd(a, b);
    *num = static_cast<int>(a / g);
    *den = static_cast<int>(b / g);
  } else {
    *num = 4;
    *den = 3;
  }
  return 1;
}

int present_shot_burst_length(const char *text) {
  if (!text) return 0;
  return std::clamp(std::atoi(text), 0, 240);
}
