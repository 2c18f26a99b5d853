// 24-bit display scanout (see gpu_display24.h).
#include "gpu/gpu_display24.h"

#include <algorithm>
#include <cstring>

#include "devices/mdec.h"

namespace {

constexpr uint32_t kBlank = 0xFF000000u;
constexpr int kRows = 512;
constexpr int kHoldVblanks = 3;
// The MDEC counts as streaming while it decoded within this many windows.
constexpr uint32_t kStreamingWindows = 10;

int s_d24_upload_x1 = 0;
int s_d24_present_hold = 0;
int s_d24_present_skip = 0;
uint8_t s_d24_rows[kRows];
int s_d24_streaming = 0;
int s_d24_prev_disp_h = 0;
int s_d24_crop = 0;

int wrap_x(int x) { return ((x % 1024) + 1024) % 1024; }

// Follows the MDEC's activity; a new stream starts with no rows marked.
bool refresh_streaming() {
  const bool active = mdec_recently_active(kStreamingWindows) != 0;
  if (active && !s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
  s_d24_streaming = active ? 1 : 0;
  return active;
}

int span_limit(int x, int width) {
  const int s = s_d24_upload_x1;
  x = wrap_x(x);
  const int bytes = 2 * (s - x);
  return (x < s && bytes > 3) ? std::min(bytes / 3, width) : 0;
}

}  // namespace

extern "C" {

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
  if (!info || !out || count <= 0) return;
  const int vrow = ((info->display_y + row) % kRows + kRows) % kRows;
  if (refresh_streaming() && !s_d24_rows[vrow]) {
    std::fill(out, out + count, kBlank);
    return;
  }
  const uint16_t* vram = gpu_get_vram();
  const int d = 2 * wrap_x(info->display_x);
  const int available = d >= 2046 ? 0 : (2045 - d) / 3 + 1;
  const int n = std::min(available, count);
  // the row's bytes, little-endian 16-bit pixels
  const uint16_t* line = vram + static_cast<size_t>(vrow) * 1024;
  auto byte_at = [line](int b) { return static_cast<uint32_t>((line[b >> 1] >> ((b & 1) * 8)) & 0xFF); };
  for (int i = 0; i < n; ++i) {
    const int b = d + 3 * i;
    out[i] = kBlank | byte_at(b) << 16 | byte_at(b + 1) << 8 | byte_at(b + 2);
  }
  std::fill(out + n, out + count, kBlank);
}

int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int stride, int trailing_margin) {
  if (!out || !info || stride <= 0 || info->screen_height <= 0) return 0;
  std::fill(out, out + static_cast<size_t>(stride) * info->screen_height, kBlank);
  if (info->screen_origin_y >= info->screen_height) return 0;
  const int origin = std::max(info->screen_origin_y, 0);
  const int rows = std::max(0, std::min(info->height, info->screen_height - origin));
  for (int i = 0; i < rows; ++i)
    gpu_depth24_present_row(info, info->clip_top + i, out + static_cast<size_t>(origin + i) * stride, stride);

  if (stride > 7 && trailing_margin >= 0 && trailing_margin < stride && (trailing_margin != 0 || s_d24_crop)) {
    const int f = info->depth24 ? span_limit(info->display_x, stride) : stride;
    const int visible = (f > 0 && f < stride) ? std::min(f, stride - trailing_margin) : stride - trailing_margin;
    if (visible < stride)
      for (int i = 0; i < rows; ++i) {
        uint32_t* line = out + static_cast<size_t>(origin + i) * stride;
        std::fill(line + visible, line + stride, kBlank);
      }
  }
  return rows;
}

int gpu_depth24_rgb_limit(int x, int width) {
  if (width == 0 || !gpu_display_is_depth24()) return width;
  if (s_d24_upload_x1 == 0) return 0;
  return span_limit(x, width);
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick(void) {
  s_d24_present_skip = s_d24_present_hold > 0 ? 1 : 0;
  if (s_d24_present_hold > 0) --s_d24_present_hold;
  return s_d24_present_skip;
}

void gpu_depth24_on_savestate_loaded(void) {
  s_d24_present_hold = 0;
  s_d24_present_skip = 0;
  std::memset(s_d24_rows, 0, sizeof s_d24_rows);
  s_d24_streaming = 0;
}

void gpu_set_depth24_crop_to_picture(int on) { s_d24_crop = on ? 1 : 0; }
int gpu_depth24_crop_to_picture(void) { return s_d24_crop; }

void gpu_depth24_on_depth_change(void) {
  s_d24_upload_x1 = 0;
  std::memset(s_d24_rows, 0, sizeof s_d24_rows);
  s_d24_streaming = 0;
}

void gpu_depth24_on_display_height(int height, int depth24) {
  if (depth24 && height != 0 && height != s_d24_prev_disp_h) {
    s_d24_upload_x1 = 0;
    s_d24_present_hold = kHoldVblanks;
  }
  if (height > 0) s_d24_prev_disp_h = height;
}

void gpu_depth24_on_upload(int x, int y, int w, int h, int depth24) {
  if (!depth24) return;
  if (refresh_streaming())
    for (int i = 0; i < h && i < kRows; ++i) s_d24_rows[((y + i) % kRows + kRows) % kRows] = 1;
  if (w != 0 && s_d24_present_hold == 0) s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, 1024));
}

void gpu_depth24_on_copy(int src_y, int dst_y, int h, int depth24) {
  if (!depth24 || !refresh_streaming()) return;
  uint8_t old[kRows];
  std::memcpy(old, s_d24_rows, sizeof old);
  for (int i = 0; i < h && i < kRows; ++i)
    if (old[((src_y + i) % kRows + kRows) % kRows]) s_d24_rows[((dst_y + i) % kRows + kRows) % kRows] = 1;
}

void gpu_depth24_reset(void) {
  s_d24_upload_x1 = 0;
  s_d24_prev_disp_h = 0;
  gpu_depth24_on_savestate_loaded();
}

void gpu_depth24_snapshot_words(uint32_t out[3]) {
  if (!out) return;
  out[0] = static_cast<uint32_t>(s_d24_upload_x1);
  out[1] = (static_cast<uint32_t>(s_d24_present_hold) & 0xFF) | static_cast<uint32_t>(s_d24_present_skip) << 8 | 0x200;
  out[2] = static_cast<uint32_t>(s_d24_prev_disp_h);
}

void gpu_depth24_snapshot_restore(uint32_t span_end, uint32_t present_word, uint32_t height) {
  s_d24_upload_x1 = static_cast<int>(std::min<uint32_t>(span_end, 1024));
  s_d24_present_hold = static_cast<int>(present_word & 0xFF);
  s_d24_present_skip = (present_word & 0x200) ? static_cast<int>((present_word >> 8) & 1) : ((present_word & 0x1FF) != 0);
  s_d24_prev_disp_h = static_cast<int>(std::min<uint32_t>(height, 1023));
}

}  // extern "C"
