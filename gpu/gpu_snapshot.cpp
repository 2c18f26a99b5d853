// The GPU's snapshot section: the register file, the GP0 collector, both
// VRAM transfer cursors and the 24-bit scanout state ("GPR1", 296 bytes),
// then with the timed queue model the queue ("GSQ1", 236 bytes) and the
// cycle-faithful model's own section. VRAM itself is saved by the snapshot
// writer. Every count, cursor and index is range-checked before anything is
// applied, in every configuration: a refused section changes nothing.
#include "gpu/gpu_snapshot.h"

#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/interrupt_snapshot.h"
#include "core/interrupts.h"
#include "core/le_bytes.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/pst_cursor.h"
#include "gpu/sw_source.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"

using namespace gpu_core;

namespace {

constexpr uint32_t kMainMagic = 0x31525047u;  // "GPR1"
constexpr uint32_t kTailMagic = 0x31515347u;  // "GSQ1"
constexpr uint32_t kSourceActiveBit = 0x20u;

enum class Kind : uint8_t { I32, U32, U16, Depth24, Magic };

// One field of the main part, in section order.
struct Field {
  const char* name;
  void* value;
  Kind kind;
};

#define F32(v) \
  { #v, &v, Kind::I32 }
#define FU32(v) \
  { #v, &v, Kind::U32 }
#define FU16(v) \
  { #v, &v, Kind::U16 }

const Field kMainFields[] = {
    F32(texpage_x),
    F32(texpage_y),
    F32(semi_transparency),
    F32(texpage_colors),
    F32(dither_enabled),
    F32(draw_to_display),
    F32(texture_disable),
    F32(texture_window_value),
    F32(set_mask_bit),
    F32(check_mask_bit),
    F32(interlace_field),
    F32(reverse_flag),
    F32(draw_area_left),
    F32(draw_area_top),
    F32(draw_area_right),
    F32(draw_area_bottom),
    F32(draw_offset_x),
    F32(draw_offset_y),
    F32(hres1),
    F32(hres2),
    F32(vres),
    F32(video_mode),
    F32(display_depth),
    F32(vertical_interlace),
    F32(display_disabled),
    F32(irq1_flag),
    F32(dma_direction),
    F32(lcf),
    F32(display_area_x),
    F32(display_area_y),
    F32(h_display_x1),
    F32(h_display_x2),
    F32(v_display_y1),
    F32(v_display_y2),
    F32(gpuread_latch),
    F32(gp0_state),
    FU32(gp0_cmd_buf[0]),
    FU32(gp0_cmd_buf[1]),
    FU32(gp0_cmd_buf[2]),
    FU32(gp0_cmd_buf[3]),
    FU32(gp0_cmd_buf[4]),
    FU32(gp0_cmd_buf[5]),
    FU32(gp0_cmd_buf[6]),
    FU32(gp0_cmd_buf[7]),
    FU32(gp0_cmd_buf[8]),
    FU32(gp0_cmd_buf[9]),
    FU32(gp0_cmd_buf[10]),
    FU32(gp0_cmd_buf[11]),
    FU32(gp0_cmd_buf[12]),
    FU32(gp0_cmd_buf[13]),
    FU32(gp0_cmd_buf[14]),
    FU32(gp0_cmd_buf[15]),
    F32(gp0_words_collected),
    F32(gp0_words_needed),
    FU32(gp0_next_source_addr),
    FU32(gp0_cmd_source_addr),
    FU16(polyline_color),
    F32(polyline_prev_x),
    F32(polyline_prev_y),
    FU16(polyline_prev_c),
    F32(polyline_semi_trans),
    F32(polyline_has_prev),
    FU16(vram_write_x),
    FU16(vram_write_y),
    FU16(vram_write_w),
    FU16(vram_write_h),
    FU16(vram_write_col),
    FU16(vram_write_row),
    F32(vram_write_remaining),
    F32(vram_read_on),
    FU16(vram_read_x),
    FU16(vram_read_y),
    FU16(vram_read_w),
    FU16(vram_read_h),
    FU16(vram_read_col),
    FU16(vram_read_row),
    {"depth24", nullptr, Kind::Depth24},
    {"magic", nullptr, Kind::Magic},
    F32(gpuread_data_last),
};

#undef F32
#undef FU32
#undef FU16

// Byte offsets of the main part.
enum : uint32_t {
  kTexpageX = 0,
  kTexpageY = 4,
  kSemi = 8,
  kColors = 12,
  kTexWindow = 28,
  kAreaLeft = 48,
  kOffsetX = 64,
  kOffsetY = 68,
  kHres1 = 72,
  kDisplayX = 112,
  kDisplayY = 116,
  kHx1 = 120,
  kVy1 = 128,
  kState = 140,
  kCollected = 208,
  kNeeded = 212,
  kPolyX = 226,
  kPolyY = 230,
  kPolySemi = 236,
  kPolyHas = 240,
  kWrite = 244,
  kWriteRemaining = 256,
  kReadActive = 260,
  kRead = 264,
  kSpanEnd = 276,
  kPresent = 280,
  kHeight = 284,
  kMagicAt = 288,
  kDmaDirection = 104,
};
// 0/1 flags: dither .. reverse (16..44 except 28 and 32..36 included), then
// hres2 .. display_disabled and irq1_flag, lcf.
constexpr uint32_t kFlagOffsets[] = {16, 20, 24, 32, 36, 40, 44, 76, 80, 84, 88, 92, 96, 100, 108};

bool source_active() { return source_gpu_runtime_active() != 0; }

// The faithful path's texture caches follow the service model's tail.
uint32_t texture_part_bytes() { return source_active() ? sw_source_texture_snapshot_bytes() : 0; }

uint32_t tail_bytes() {
  if (!source_gpu_queue_enabled) return 0;
  return kGpuSnapshotTailBytes + source_gpu_runtime_snapshot_bytes() + texture_part_bytes();
}

// The present word's bits other than the hold count and skip flag.
bool present_word_ok(uint32_t w) {
  if (w & 0x200u) return (w & ~0x103u) == 0x200u;
  return (w & ~3u) == 0;  // written before the skip flag existed
}

// A rectangle cursor of the transfer fields at `at`: x, y, w, h, col, row.
bool rect_ok(const uint8_t* at, bool running) {
  const uint32_t x = le_bytes::get16(at), y = le_bytes::get16(at + 2), w = le_bytes::get16(at + 4),
                 h = le_bytes::get16(at + 6);
  const uint32_t col = le_bytes::get16(at + 8), row = le_bytes::get16(at + 10);
  if (x >= 1024 || y >= 512 || w > 1024 || h > 512) return false;
  return !running || (w && h && col < w && row < h);
}

bool main_ranges_ok(const uint8_t* m) {
  if (le_bytes::get32(m + kMagicAt) != kMainMagic) return false;
  if (le_bytes::get32(m + kSpanEnd) > 1024 || le_bytes::get32(m + kHeight) > 1023 ||
      !present_word_ok(le_bytes::get32(m + kPresent)))
    return false;
  if (le_bytes::get32(m + kTexpageX) >= 16 || le_bytes::get32(m + kTexpageY) >= 2 || le_bytes::get32(m + kSemi) >= 4 ||
      le_bytes::get32(m + kColors) >= 4)
    return false;
  for (uint32_t off : kFlagOffsets)
    if (le_bytes::get32(m + off) > 1) return false;
  if (le_bytes::get32(m + kTexWindow) >= 0x100000u) return false;
  for (uint32_t i = 0; i < 4; ++i)
    if (le_bytes::get32(m + kAreaLeft + 4 * i) >= 1024) return false;
  if (le_bytes::get32(m + kHres1) >= 4 || le_bytes::get32(m + kDmaDirection) >= 4) return false;
  const int32_t ox = int32_t(le_bytes::get32(m + kOffsetX)), oy = int32_t(le_bytes::get32(m + kOffsetY));
  if (ox < -1024 || ox > 1023 || oy < -1024 || oy > 1023) return false;
  const int32_t px = int32_t(le_bytes::get32(m + kPolyX)), py = int32_t(le_bytes::get32(m + kPolyY));
  if (px < -2048 || px > 2047 || py < -2048 || py > 2047) return false;
  if (le_bytes::get32(m + kDisplayX) >= 1024 || le_bytes::get32(m + kDisplayY) >= 512) return false;
  if (le_bytes::get32(m + kHx1) >= 4096 || le_bytes::get32(m + kHx1 + 4) >= 4096 || le_bytes::get32(m + kVy1) >= 1024 ||
      le_bytes::get32(m + kVy1 + 4) >= 1024)
    return false;
  const uint32_t state = le_bytes::get32(m + kState), collected = le_bytes::get32(m + kCollected),
                 needed = le_bytes::get32(m + kNeeded);
  if (state >= 5 || collected >= 17 || needed >= 17) return false;
  if (le_bytes::get32(m + kPolySemi) >= 2 || le_bytes::get32(m + kPolyHas) >= 4) return false;
  const uint32_t remaining = le_bytes::get32(m + kWriteRemaining), reading = le_bytes::get32(m + kReadActive);
  if (remaining >= 262145u || reading >= 2) return false;
  if (state == 1 && (collected < 1 || needed < 2 || collected >= needed)) return false;
  // The command being collected must be one of that many words: completing
  // it must not run a command byte the collector would never have taken.
  if (state == 1 && gp0_command_word_count(le_bytes::get32(m + 144) >> 24) != int(needed)) return false;
  if (!rect_ok(m + kWrite, state == 2) || (state == 2 && remaining == 0)) return false;
  return rect_ok(m + kRead, reading == 1);
}

// Tail check, and with `apply` the load of the queue fields.
int tail_read(const uint8_t* tail, uint32_t length, int apply) {
  if (length != tail_bytes()) return 0;
  if (length == 0) return 1;
  const uint32_t texture_len = texture_part_bytes();
  const uint32_t source_len = length - kGpuSnapshotTailBytes - texture_len;
  const uint8_t* source = tail + kGpuSnapshotTailBytes;
  const uint8_t* texture = source + source_len;
  if (le_bytes::get32(tail) != kTailMagic) return 0;
  const uint32_t config = uint32_t(source_gpu_config) | (source_active() ? kSourceActiveBit : 0);
  if (le_bytes::get32(tail + 4) != config) return 0;
  for (int i = 0; i < 16; ++i)
    if (le_bytes::get32(tail + 136 + 4 * i) > 0xFFFFu) return 0;
  const uint32_t count = le_bytes::get32(tail + 200);
  const int32_t credit = int32_t(le_bytes::get32(tail + 204));
  const int32_t second = int32_t(le_bytes::get32(tail + 224));
  if (count > 16 || credit > 256 || le_bytes::get32(tail + 216) > 1 || second < 0 || le_bytes::get32(tail + 228) > 2 ||
      le_bytes::get32(tail + 232) > 1)
    return 0;
  if (!source_gpu_runtime_snapshot_read(source, source_len, 0)) return 0;
  if (texture_len && !sw_source_texture_snapshot_read(texture, texture_len, 0)) return 0;
  if (!apply) return 1;
  GpuQueue& q = gpu_queue;
  for (int i = 0; i < 16; ++i) {
    q.words[i] = le_bytes::get32(tail + 8 + 4 * i);
    q.source_addrs[i] = le_bytes::get32(tail + 72 + 4 * i);
    q.ot_ranks[i] = le_bytes::get32(tail + 136 + 4 * i);
  }
  q.count = int32_t(count);
  q.credit = credit;
  q.clock = le_bytes::get64(tail + 208);
  gpu_walk_quad_pending = int32_t(le_bytes::get32(tail + 216));
  gpu_walk_quad_floor = int32_t(le_bytes::get32(tail + 220));
  gpu_queue_quad_second = second;
  source_ll_polyline_vertices = int32_t(le_bytes::get32(tail + 228));
  source_ll_incomplete_terminator = int32_t(le_bytes::get32(tail + 232));
  source_gpu_runtime_snapshot_read(source, source_len, 1);
  if (texture_len) sw_source_texture_snapshot_read(texture, texture_len, 1);
  return 1;
}

int emit_tail(PstCursor* c) {
  const GpuQueue& q = gpu_queue;
  int ok = pst_w_u32(c, kTailMagic);
  ok &= pst_w_u32(c, uint32_t(source_gpu_config) | (source_active() ? kSourceActiveBit : 0));
  for (uint32_t w : q.words) ok &= pst_w_u32(c, w);
  for (uint32_t a : q.source_addrs) ok &= pst_w_u32(c, a);
  for (uint32_t r : q.ot_ranks) ok &= pst_w_u32(c, r);
  ok &= pst_w_i32(c, q.count);
  ok &= pst_w_i32(c, q.credit);
  ok &= pst_w_u64(c, q.clock);
  ok &= pst_w_i32(c, gpu_walk_quad_pending);
  ok &= pst_w_i32(c, gpu_walk_quad_floor);
  ok &= pst_w_i32(c, gpu_queue_quad_second);
  ok &= pst_w_i32(c, source_ll_polyline_vertices);
  ok &= pst_w_i32(c, source_ll_incomplete_terminator);
  return ok;
}

}  // namespace

namespace gpu_core {

int gpu_snapshot_emit_main(PstCursor* c) {
  int ok = 1;
  for (const Field& f : kMainFields) {
    switch (f.kind) {
      case Kind::I32:
      case Kind::U32: ok &= pst_w_u32(c, *static_cast<const uint32_t*>(f.value)); break;
      case Kind::U16: ok &= pst_w_u16(c, *static_cast<const uint16_t*>(f.value)); break;
      case Kind::Depth24: {
        uint32_t words[3];
        gpu_depth24_snapshot_words(words);
        for (uint32_t w : words) ok &= pst_w_u32(c, w);
        break;
      }
      case Kind::Magic: ok &= pst_w_u32(c, kMainMagic); break;
    }
  }
  return ok;
}

void gpu_snapshot_assign_main(const uint8_t* m) {
  const uint8_t* p = m;
  for (const Field& f : kMainFields) {
    switch (f.kind) {
      case Kind::I32:
      case Kind::U32:
        *static_cast<uint32_t*>(f.value) = le_bytes::get32(p);
        p += 4;
        break;
      case Kind::U16:
        *static_cast<uint16_t*>(f.value) = le_bytes::get16(p);
        p += 2;
        break;
      case Kind::Depth24:
        gpu_depth24_snapshot_restore(le_bytes::get32(p), le_bytes::get32(p + 4), le_bytes::get32(p + 8));
        p += 12;
        break;
      case Kind::Magic: p += 4; break;
    }
  }
}

}  // namespace gpu_core

extern "C" {

// The section: the main part, the queue model's tail, then the raster-clock
// record of the interrupt controller (92 bytes in the raster model).
uint32_t gpu_snapshot_bytes(void) { return kGpuSnapshotMainBytes + tail_bytes() + interrupts_source_snapshot_bytes(); }

void gpu_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  const uint32_t size = gpu_snapshot_bytes();
  std::memset(buffer, 0, size);
  PstCursor c = pst_buffer_cursor(buffer, size);
  gpu_snapshot_emit_main(&c);
  if (source_gpu_queue_enabled) {
    emit_tail(&c);
    source_gpu_runtime_snapshot_write(buffer + kGpuSnapshotMainBytes + kGpuSnapshotTailBytes);
    if (texture_part_bytes())
      sw_source_texture_snapshot_write(buffer + kGpuSnapshotMainBytes + kGpuSnapshotTailBytes +
                                       source_gpu_runtime_snapshot_bytes());
  }
  interrupts_source_snapshot_write(buffer + kGpuSnapshotMainBytes + tail_bytes());
}

int gpu_snapshot_validate(const uint8_t* section, uint32_t length) {
  if (!section || length != gpu_snapshot_bytes()) return 0;
  const uint32_t tail_len = tail_bytes();
  if (!tail_read(section + kGpuSnapshotMainBytes, tail_len, 0)) return 0;
  const uint32_t raster_at = kGpuSnapshotMainBytes + tail_len;
  if (!interrupts_source_snapshot_read(section + raster_at, length - raster_at, 0)) return 0;
  return main_ranges_ok(section) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* section, uint32_t length) {
  if (!gpu_snapshot_validate(section, length)) return 0;
  gpu_snapshot_assign_main(section);
  const uint32_t raster_at = kGpuSnapshotMainBytes + tail_bytes();
  tail_read(section + kGpuSnapshotMainBytes, raster_at - kGpuSnapshotMainBytes, 1);
  const uint64_t now = psx_get_cycle_count();
  gpu_draw_credit = 0;
  gpu_draw_cycle = gpu_dma_resume_at = now;
  psx_video_timing_set_pal(video_mode & 1);
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  gr_set_dither(dither_enabled);
  if (source_gpu_queue_enabled) {
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_set_texture_window(uint32_t(texture_window_value));
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_semi_transparency(0, semi_transparency);
  }
  gr_vram_upload_set_open(gp0_state == 2 ? 1 : 0);
  interrupts_source_snapshot_read(section + raster_at, length - raster_at, 1);  // checked above
  gpu_ws_reset_presentation(1);
  ws_nw_sync_target();
  return 1;
}

void gpu_snapshot_mask_present_helpers(uint8_t* copy, uint32_t length) {
  if (!copy || length < kGpuSnapshotMainBytes) return;
  std::memset(copy + kSpanEnd, 0, 12);
}

uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(uint8_t* buffer) { gpu_snapshot_write(buffer); }

void gpu_cosim_dump(char* buffer, size_t size) {
  if (!buffer || size < 1) return;
  buffer[0] = '\0';
  size_t used = 0;
  bool stopped = false;
  auto put = [&](const char* format, auto... args) {
    if (stopped) return;
    if (size - used < 2) {
      stopped = true;
      return;
    }
    const int n = std::snprintf(buffer + used, size - used, format, args...);
    if (n < 0) {
      buffer[0] = '\0';
      used = 0;
      stopped = true;
      return;
    }
    if (size_t(n) >= size - used) {
      used = size - 1;
      stopped = true;
      return;
    }
    used += size_t(n);
  };
  auto item = [&](const char* name, uint64_t value) { put(" %s %llx", name, static_cast<unsigned long long>(value)); };
  auto u32 = [](int32_t v) { return uint64_t(uint32_t(v)); };
  // Registers up to gp0_state, in the dump's order (gpuread_data_last before
  // gp0_state), then the command words and the rest of the collector.
  for (const Field& f : kMainFields) {
    if (f.value == &gp0_state) {
      item("gpuread_data_last", u32(gpuread_data_last));
      item("gp0_state", u32(gp0_state));
      break;
    }
    item(f.name, u32(*static_cast<const int32_t*>(f.value)));
  }
  for (int i = 0; i < 16; ++i) put(" gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i]);
  bool after = false;
  for (const Field& f : kMainFields) {
    if (f.value == &gp0_words_collected) after = true;
    if (!after) continue;
    if (f.kind == Kind::Depth24) break;
    const char* name = f.value == &vram_read_on ? "vram_read_active" : f.name;
    item(name, f.kind == Kind::U16 ? uint64_t(*static_cast<const uint16_t*>(f.value))
                                   : u32(*static_cast<const int32_t*>(f.value)));
  }
  put("\n");
}

}  // extern "C"
