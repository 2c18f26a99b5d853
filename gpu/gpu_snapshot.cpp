// The GPU's snapshot section: the register file, the GP0 collector, both
// VRAM transfer cursors and the 24-bit scanout state ("GPR1", 296 bytes),
// then with the timed queue model the queue ("GSQ1", 236 bytes) and the
// cycle-faithful model's own section. VRAM itself is saved by the snapshot
// writer. Every count, cursor and index is range-checked before anything is
// applied, in every configuration: a refused section changes nothing.
#include "gpu/gpu_snapshot.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/interrupt_snapshot.h"
#include "core/interrupts.h"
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

constexpr size_t kMainFieldCount = sizeof kMainFields / sizeof kMainFields[0];
// Where the three 24-bit presentation words sit in the main part.
constexpr uint32_t kPresentWordsAt = 276;

// The main part's fields as read from a section, one slot per entry of
// kMainFields (16-bit fields widened), before any of them is applied.
struct GpuMainImage {
  uint32_t slot[kMainFieldCount] = {};
  uint32_t depth24[3] = {};  // span end, present word, recorded height

  // The value read for the register at `global`.
  uint32_t of(const void* global) const {
    for (size_t i = 0; i < kMainFieldCount; ++i)
      if (kMainFields[i].value == global) return slot[i];
    return 0;
  }
  int32_t signed_of(const void* global) const { return int32_t(of(global)); }
};

// The main part, in section order: each field as kMainFields names it.
template <class IO>
void gpu_visit_main(IO& io, GpuMainImage& m) {
  for (size_t i = 0; i < kMainFieldCount; ++i) {
    switch (kMainFields[i].kind) {
      case Kind::I32:
      case Kind::U32: io.u32(m.slot[i]); break;
      case Kind::U16: io.u16(m.slot[i]); break;
      case Kind::Depth24:
        for (uint32_t& w : m.depth24) io.u32(w);
        break;
      case Kind::Magic: io.mark_u32(kMainMagic); break;
    }
  }
}

GpuMainImage gpu_capture_main() {
  GpuMainImage m;
  for (size_t i = 0; i < kMainFieldCount; ++i) {
    const Field& f = kMainFields[i];
    if (f.kind == Kind::I32 || f.kind == Kind::U32) m.slot[i] = *static_cast<const uint32_t*>(f.value);
    if (f.kind == Kind::U16) m.slot[i] = *static_cast<const uint16_t*>(f.value);
  }
  gpu_depth24_snapshot_words(m.depth24);
  return m;
}

void gpu_assign_main_image(const GpuMainImage& m) {
  for (size_t i = 0; i < kMainFieldCount; ++i) {
    const Field& f = kMainFields[i];
    if (f.kind == Kind::I32 || f.kind == Kind::U32) *static_cast<uint32_t*>(f.value) = m.slot[i];
    if (f.kind == Kind::U16) *static_cast<uint16_t*>(f.value) = uint16_t(m.slot[i]);
  }
  gpu_depth24_snapshot_restore(m.depth24[0], m.depth24[1], m.depth24[2]);
}

// The timed queue model's tail ("GSQ1") as read, before it is applied.
struct GpuTailImage {
  GpuQueue queue = {};
  int32_t walk_quad_pending = 0, walk_quad_floor = 0, quad_second = 0;
  int32_t polyline_vertices = 0, incomplete_terminator = 0;
};

bool source_active() { return source_gpu_runtime_active() != 0; }

uint32_t gpu_tail_config() { return uint32_t(source_gpu_config) | (source_active() ? kSourceActiveBit : 0); }

template <class IO>
void gpu_visit_tail(IO& io, GpuTailImage& t) {
  GpuQueue& q = t.queue;
  io.mark_u32(kTailMagic);
  io.mark_u32(gpu_tail_config());
  for (uint32_t& w : q.words) io.u32(w);
  for (uint32_t& a : q.source_addrs) io.u32(a);
  for (uint32_t& r : q.ot_ranks) io.u32(r);
  io.i32(q.count);
  io.i32(q.credit);
  io.u64(q.clock);
  io.i32(t.walk_quad_pending);
  io.i32(t.walk_quad_floor);
  io.i32(t.quad_second);
  io.i32(t.polyline_vertices);
  io.i32(t.incomplete_terminator);
}

// Each live global of the tail beside its image field; `move(image, live)`
// copies one way or the other.
template <class Move>
void gpu_tail_bind(GpuTailImage& t, Move move) {
  move(t.queue, gpu_queue);
  move(t.walk_quad_pending, gpu_walk_quad_pending);
  move(t.walk_quad_floor, gpu_walk_quad_floor);
  move(t.quad_second, gpu_queue_quad_second);
  move(t.polyline_vertices, source_ll_polyline_vertices);
  move(t.incomplete_terminator, source_ll_incomplete_terminator);
}

GpuTailImage gpu_capture_tail() {
  GpuTailImage t;
  gpu_tail_bind(t, [](auto& image, const auto& live) { image = live; });
  return t;
}

bool gpu_tail_ok(const GpuTailImage& t) {
  for (uint32_t r : t.queue.ot_ranks)
    if (r > 0xFFFFu) return false;
  return uint32_t(t.queue.count) <= 16 && t.queue.credit <= 256 && uint32_t(t.walk_quad_pending) <= 1 &&
         t.quad_second >= 0 && uint32_t(t.polyline_vertices) <= 2 && uint32_t(t.incomplete_terminator) <= 1;
}

void gpu_apply_tail(GpuTailImage t) {
  gpu_tail_bind(t, [](const auto& image, auto& live) { live = image; });
}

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

// A transfer rectangle cursor: x, y, w, h, col, row.
bool rect_ok(const GpuMainImage& m, const uint16_t* x, const uint16_t* y, const uint16_t* w, const uint16_t* h,
             const uint16_t* col, const uint16_t* row, bool running) {
  const uint32_t rx = m.of(x), ry = m.of(y), rw = m.of(w), rh = m.of(h), rc = m.of(col), rr = m.of(row);
  if (rx >= 1024 || ry >= 512 || rw > 1024 || rh > 512) return false;
  return !running || (rw && rh && rc < rw && rr < rh);
}

bool main_ranges_ok(const GpuMainImage& m) {
  if (m.depth24[0] > 1024 || m.depth24[2] > 1023 || !present_word_ok(m.depth24[1])) return false;
  if (m.of(&texpage_x) >= 16 || m.of(&texpage_y) >= 2 || m.of(&semi_transparency) >= 4 || m.of(&texpage_colors) >= 4)
    return false;
  // 0/1 flags.
  if (m.of(&texture_disable) >= 16) return false;  // E1h bits 11-13 and GP1(09h)'s permission
  for (const int32_t* flag : {&dither_enabled, &draw_to_display, &set_mask_bit, &check_mask_bit,
                              &interlace_field, &reverse_flag, &hres2, &vres, &video_mode, &display_depth,
                              &vertical_interlace, &display_disabled, &irq1_flag, &lcf})
    if (m.of(flag) > 1) return false;
  if (m.of(&texture_window_value) >= 0x100000u) return false;
  for (const int32_t* edge : {&draw_area_left, &draw_area_top, &draw_area_right, &draw_area_bottom})
    if (m.of(edge) >= 1024) return false;
  if (m.of(&hres1) >= 4 || m.of(&dma_direction) >= 4) return false;
  const int32_t ox = m.signed_of(&draw_offset_x), oy = m.signed_of(&draw_offset_y);
  if (ox < -1024 || ox > 1023 || oy < -1024 || oy > 1023) return false;
  const int32_t px = m.signed_of(&polyline_prev_x), py = m.signed_of(&polyline_prev_y);
  if (px < -2048 || px > 2047 || py < -2048 || py > 2047) return false;
  if (m.of(&display_area_x) >= 1024 || m.of(&display_area_y) >= 512) return false;
  if (m.of(&h_display_x1) >= 4096 || m.of(&h_display_x2) >= 4096 || m.of(&v_display_y1) >= 1024 ||
      m.of(&v_display_y2) >= 1024)
    return false;
  const uint32_t state = m.of(&gp0_state), collected = m.of(&gp0_words_collected), needed = m.of(&gp0_words_needed);
  if (state >= 5 || collected >= 17 || needed >= 17) return false;
  if (m.of(&polyline_semi_trans) >= 2 || m.of(&polyline_has_prev) >= 4) return false;
  const uint32_t remaining = m.of(&vram_write_remaining), reading = m.of(&vram_read_on);
  if (remaining >= 262145u || reading >= 2) return false;
  if (state == 1 && (collected < 1 || needed < 2 || collected >= needed)) return false;
  // The command being collected must be one of that many words: completing
  // it must not run a command byte the collector would never have taken.
  if (state == 1 && gp0_command_word_count(m.of(&gp0_cmd_buf[0]) >> 24) != int(needed)) return false;
  if (!rect_ok(m, &vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h, &vram_write_col, &vram_write_row,
               state == 2) ||
      (state == 2 && remaining == 0))
    return false;
  return rect_ok(m, &vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h, &vram_read_col, &vram_read_row,
                 reading == 1);
}

// A whole section read through one cursor and checked: the main part, the
// queue model's tail, then the nested sections handed to their own readers.
struct GpuParsed {
  GpuMainImage main;
  GpuTailImage tail;
  const uint8_t* source = nullptr;
  const uint8_t* texture = nullptr;
  const uint8_t* raster = nullptr;
  uint32_t source_len = 0, texture_len = 0, raster_len = 0;
};

bool gpu_parse_section(const uint8_t* section, uint32_t length, GpuParsed* p) {
  if (!section || length != gpu_snapshot_bytes()) return false;
  PstReadVisitor io{pst_read_cursor(section, length)};
  gpu_visit_main(io, p->main);
  if (source_gpu_queue_enabled) {
    gpu_visit_tail(io, p->tail);
    p->source_len = source_gpu_runtime_snapshot_bytes();
    p->texture_len = texture_part_bytes();
    p->source = io.span(p->source_len);
    p->texture = io.span(p->texture_len);
  }
  p->raster_len = interrupts_source_snapshot_bytes();
  p->raster = io.span(p->raster_len);
  if (!io.ok || !io.at_end()) return false;
  if (source_gpu_queue_enabled) {
    if (!gpu_tail_ok(p->tail) || !source_gpu_runtime_snapshot_read(p->source, p->source_len, 0)) return false;
    if (p->texture_len && !sw_source_texture_snapshot_read(p->texture, p->texture_len, 0)) return false;
  }
  if (!interrupts_source_snapshot_read(p->raster, p->raster_len, 0)) return false;
  return main_ranges_ok(p->main);
}

}  // namespace

namespace gpu_core {

int gpu_snapshot_emit_main(PstCursor* c) {
  PstWriteVisitor io{*c};
  GpuMainImage m = gpu_capture_main();
  gpu_visit_main(io, m);
  *c = io.c;
  return io.ok ? 1 : 0;
}

void gpu_snapshot_assign_main(const uint8_t* m) {
  PstReadVisitor io{pst_read_cursor(m, kGpuSnapshotMainBytes)};
  GpuMainImage image;
  gpu_visit_main(io, image);
  if (io.ok) gpu_assign_main_image(image);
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
    PstWriteVisitor io{c};
    GpuTailImage t = gpu_capture_tail();
    gpu_visit_tail(io, t);
    source_gpu_runtime_snapshot_write(buffer + kGpuSnapshotMainBytes + kGpuSnapshotTailBytes);
    if (texture_part_bytes())
      sw_source_texture_snapshot_write(buffer + kGpuSnapshotMainBytes + kGpuSnapshotTailBytes +
                                       source_gpu_runtime_snapshot_bytes());
  }
  interrupts_source_snapshot_write(buffer + kGpuSnapshotMainBytes + tail_bytes());
}

int gpu_snapshot_validate(const uint8_t* section, uint32_t length) {
  GpuParsed p;
  return gpu_parse_section(section, length, &p) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* section, uint32_t length) {
  GpuParsed p;
  if (!gpu_parse_section(section, length, &p)) return 0;
  gpu_assign_main_image(p.main);
  if (source_gpu_queue_enabled) {
    gpu_apply_tail(p.tail);
    source_gpu_runtime_snapshot_read(p.source, p.source_len, 1);
    if (p.texture_len) sw_source_texture_snapshot_read(p.texture, p.texture_len, 1);
  }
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
  interrupts_source_snapshot_read(p.raster, p.raster_len, 1);  // checked above
  gpu_ws_reset_presentation(1);
  ws_nw_sync_target();
  return 1;
}

void gpu_snapshot_mask_present_helpers(uint8_t* copy, uint32_t length) {
  if (!copy || length < kGpuSnapshotMainBytes) return;
  std::memset(copy + kPresentWordsAt, 0, 12);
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
