// The present image ring and the display ring. Both run on the emulation
// thread (or a presenter called from it) without locks; both are allocated
// on first use and stop taking entries while a capture mark holds them.
#include "debug/picture_rings.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "debug/debug_server.h"
#include "debug/gpu_timeline.h"
#include "render_gl/gl_renderer.h"

namespace {

constexpr size_t kThumbBytes = size_t(kPresentImageMaxWidth) * kPresentImageHeight * 2;  // 172,800
constexpr size_t kVramWords = size_t(kVramWidth) * kVramHeight;

struct PresentImageSlot {
  int32_t frame;
  int32_t sequence;
  uint16_t width;
  uint8_t valid;
  uint16_t *pixels;
};

PresentImageSlot s_image_ring[kPresentImageSlots];
uint8_t *s_pixels = nullptr;
uint32_t s_image_head = 0;
int32_t s_sequence = 0;
int32_t s_image_frozen = 0;
int32_t s_image_enabled = -1;

struct DisplayRingSlot {
  uint32_t frame;
  uint8_t valid;
  GpuDisplayInfo info;
  uint16_t *pixels;
};

DisplayRingSlot s_disp_ring[kDisplayRingSlots];
uint16_t *s_disp_ring_px = nullptr;
int32_t s_disp_enabled = -1;

// The common prologue of the pushes: the slot to write, or null.
PresentImageSlot *claim_slot(int frame, int width) {
  if (!present_image_ring_accepting()) return nullptr;
  PresentImageSlot &s = s_image_ring[s_image_head];
  s_image_head = (s_image_head + 1) % kPresentImageSlots;
  s.frame = frame;
  s.sequence = ++s_sequence;
  s.width = static_cast<uint16_t>(width);
  s.valid = 1;
  return &s;
}

uint8_t *slot_rgb(const PresentImageSlot &s, unsigned *w, unsigned *h) {
  const size_t n = size_t(s.width) * kPresentImageHeight;
  auto *rgb = static_cast<uint8_t *>(std::malloc(n * 3));
  if (!rgb) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = s.pixels[i];
    rgb[i * 3] = static_cast<uint8_t>((v >> 8) & 0xF8);
    rgb[i * 3 + 1] = static_cast<uint8_t>((v >> 3) & 0xFC);
    rgb[i * 3 + 2] = static_cast<uint8_t>((v << 3) & 0xF8);
  }
  if (w) *w = s.width;
  if (h) *h = kPresentImageHeight;
  return rgb;
}

}  // namespace

extern "C" {

int present_image_ring_thumb_w(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const int64_t q = (int64_t(w) * kPresentImageHeight + h / 2) / h;
  return static_cast<int>(std::clamp<int64_t>(q, 1, kPresentImageMaxWidth));
}

int present_image_ring_accepting(void) {
  if (s_image_frozen) return 0;
  if (s_image_enabled < 0) s_image_enabled = env_flag_unless_starts_zero("PSX_PRESENT_IMAGE_RING") ? 1 : 0;
  if (!s_image_enabled) return 0;
  if (!s_pixels) {
    s_pixels = static_cast<uint8_t *>(std::calloc(kPresentImageSlots, kThumbBytes));
    if (!s_pixels) {
      s_image_enabled = 0;
      return 0;
    }
    for (int i = 0; i < kPresentImageSlots; ++i)
      s_image_ring[i].pixels = reinterpret_cast<uint16_t *>(s_pixels + size_t(i) * kThumbBytes);
  }
  return 1;
}

void present_image_ring_push(int frame, const uint8_t *rgba, int width, int stride_bytes, int bottom_up) {
  if (!rgba || width < 1 || width > kPresentImageMaxWidth) return;
  PresentImageSlot *s = claim_slot(frame, width);
  if (!s) return;
  for (int r = 0; r < kPresentImageHeight; ++r) {
    const uint8_t *src = rgba + std::ptrdiff_t(bottom_up ? kPresentImageHeight - 1 - r : r) * stride_bytes;
    uint16_t *dst = s->pixels + size_t(r) * width;
    for (int x = 0; x < width; ++x) {
      const uint8_t *p = src + x * 4;
      dst[x] = static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
    }
  }
}

void present_image_ring_push_argb(int frame, const uint32_t *argb, int w, int h, int stride_px) {
  if (!argb || w < 1 || h < 1) return;
  const int tw = present_image_ring_thumb_w(w, h);
  PresentImageSlot *s = claim_slot(frame, tw);
  if (!s) return;
  for (int i = 0; i < kPresentImageHeight; ++i) {
    uint16_t *dst = s->pixels + size_t(i) * tw;
    const int64_t y0 = int64_t(h) * i / kPresentImageHeight;
    if (y0 >= h) {
      std::fill(dst, dst + tw, uint16_t(0));
      continue;
    }
    const int64_t y1 = std::min<int64_t>(std::max<int64_t>(int64_t(h) * (i + 1) / kPresentImageHeight, y0 + 1), h);
    for (int j = 0; j < tw; ++j) {
      const int64_t x0 = int64_t(w) * j / tw;
      if (x0 >= w) {
        dst[j] = 0;
        continue;
      }
      const int64_t x1 = std::min<int64_t>(std::max<int64_t>(int64_t(w) * (j + 1) / tw, x0 + 1), w);
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int64_t y = y0; y < y1; ++y) {
        const uint32_t *row = argb + y * stride_px;
        for (int64_t x = x0; x < x1; ++x) {
          r += (row[x] >> 16) & 0xFF;
          g += (row[x] >> 8) & 0xFF;
          b += row[x] & 0xFF;
          ++n;
        }
      }
      n = std::max<uint64_t>(n, 1);
      r /= n;
      g /= n;
      b /= n;
      dst[j] = static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
    }
  }
}

void present_image_ring_set_frozen(int frozen) { s_image_frozen = frozen != 0 ? 1 : 0; }

int present_image_ring_frozen(void) { return s_image_frozen; }

unsigned present_image_ring_span(unsigned *oldest, unsigned *newest, unsigned *count) {
  unsigned lo = 0xFFFFFFFFu, hi = 0, n = 0;
  for (const PresentImageSlot &s : s_image_ring) {
    if (!s.valid) continue;
    lo = std::min(lo, unsigned(s.frame));
    hi = std::max(hi, unsigned(s.frame));
    ++n;
  }
  if (oldest) *oldest = n ? lo : 0;
  if (newest) *newest = hi;
  if (count) *count = n;
  return n;
}

unsigned present_image_ring_sequence_span(unsigned *oldest, unsigned *newest) {
  unsigned lo = 0xFFFFFFFFu, hi = 0;
  for (const PresentImageSlot &s : s_image_ring) {
    if (!s.valid) continue;
    lo = std::min(lo, unsigned(s.sequence));
    hi = std::max(hi, unsigned(s.sequence));
  }
  if (oldest) *oldest = hi ? lo : 0;
  if (newest) *newest = hi;
  return hi;
}

int present_image_ring_get_rgb(int frame, uint8_t **out, unsigned *w, unsigned *h) {
  if (!out || !s_pixels) return 0;
  for (const PresentImageSlot &s : s_image_ring) {
    if (!s.valid || s.frame != frame) continue;
    *out = slot_rgb(s, w, h);
    return *out ? 1 : 0;
  }
  return 0;
}

int present_image_ring_get_sequence_rgb(int sequence, uint8_t **out, unsigned *w, unsigned *h, unsigned *frame) {
  if (!out || !s_pixels) return 0;
  for (const PresentImageSlot &s : s_image_ring) {
    if (!s.valid || s.sequence != sequence) continue;
    *out = slot_rgb(s, w, h);
    if (*out && frame) *frame = unsigned(s.frame);
    return *out ? 1 : 0;
  }
  return 0;
}

}  // extern "C"

bool disp_ring_capture(uint64_t frame) {
  if (s_disp_enabled < 0) s_disp_enabled = env_flag_unless_starts_zero("PSX_DISPLAY_RING") ? 1 : 0;
  if (!s_disp_enabled || debug_server_capture_frozen()) return false;
  if (!s_disp_ring_px) {
    s_disp_ring_px = static_cast<uint16_t *>(std::malloc(kVramWords * 2 * kDisplayRingSlots));
    if (!s_disp_ring_px) return false;
    for (int i = 0; i < kDisplayRingSlots; ++i) s_disp_ring[i].pixels = s_disp_ring_px + size_t(i) * kVramWords;
  }
  DisplayRingSlot &s = s_disp_ring[frame % kDisplayRingSlots];
  s.frame = static_cast<uint32_t>(frame);
  s.valid = 0;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.width == 0 || info.height == 0) return false;
  gpu_timeline_note(8, 0, uint32_t(info.display_y) << 16 | uint32_t(info.display_x));
  s.info = info;
  if (info.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, kVramWidth, kVramHeight, s.pixels))
    std::memcpy(s.pixels, gpu_get_vram(), kVramWords * 2);
  s.valid = 1;
  return true;
}

bool display_ring_started() { return s_disp_ring_px != nullptr; }

bool display_ring_find(uint32_t frame, DisplayRingView *out) {
  if (!s_disp_ring_px) return false;
  const DisplayRingSlot &s = s_disp_ring[frame % kDisplayRingSlots];
  if (!s.valid || s.frame != frame) return false;
  if (out) *out = {s.frame, s.info, s.pixels};
  return true;
}

int display_ring_span(uint32_t *oldest, uint32_t *newest) {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  int n = 0;
  if (s_disp_ring_px)
    for (const DisplayRingSlot &s : s_disp_ring) {
      if (!s.valid) continue;
      lo = std::min(lo, s.frame);
      hi = std::max(hi, s.frame);
      ++n;
    }
  if (oldest) *oldest = n ? lo : 0;
  if (newest) *newest = n ? hi : 0;
  return n;
}

void picture_rings_reset_for_tests() {
  for (PresentImageSlot &s : s_image_ring) {
    uint16_t *px = s.pixels;
    s = {};
    s.pixels = px;
  }
  s_image_head = 0;
  s_sequence = 0;
  s_image_frozen = 0;
  s_image_enabled = -1;
  for (DisplayRingSlot &s : s_disp_ring) {
    uint16_t *px = s.pixels;
    s = {};
    s.pixels = px;
  }
  s_disp_enabled = -1;
}
