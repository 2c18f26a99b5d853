// Cycle-faithful GPU service model: the 16-word GP0 FIFO with its drawing
// budget, the two raster clocks of the reference core and its frame-return
// points. Emulation thread only.
#include "devices/source_gpu_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/int_util.h"
#include "core/interrupts.h"
#include "core/le_bytes.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/source_cpu_boundary.h"

namespace {

constexpr uint32_t kGpuClockStep = 103896;  // GPU clocks per CPU cycle, 16 fraction bits
constexpr uint64_t kServiceStep = 128;
constexpr int32_t kServiceBudgetCap = 256;
constexpr uint32_t kFifoCapacity = 16;
// The longest a GP0 store waits for room in the FIFO (a drawing of the whole
// VRAM takes less).
constexpr uint64_t kFifoWaitLimit = uint64_t(1) << 22;

struct Model {
  int enabled = 0;
  SourceGpuClock clock{};
  SourceGpuCommandState command{};
  RasterClock draw_raster{};
  SourceGpuClock return_clock{};
  SourceGpuCommandState return_command{};
  SourceGpuDispatchSink sink = nullptr;
  uint32_t bltz_pc = 0, bltz_taken = 0, bltz_valid = 0;
};

Model m;

[[noreturn]] void stop(const char *reason) {
  char text[160];
  std::snprintf(text, sizeof text, "[source-gpu-service] %s at %llu\n", reason,
                static_cast<unsigned long long>(psx_get_cycle_count()));
  psx_refuse_exit(2, text);
}

[[noreturn]] void reject_word(uint32_t word) {
  std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", word, m.command.error_code);
  stop("unsupported GP0 word");
}

bool is_nop(uint32_t cmd) { return cmd == 0x00 || (cmd >= 0x03 && cmd <= 0x1E); }
bool is_immediate(uint32_t cmd) { return is_nop(cmd) || cmd == 0xE3 || cmd == 0xE4 || cmd == 0xE5; }
bool is_polygon(uint32_t cmd) { return cmd >= 0x20 && cmd <= 0x3F; }
bool is_line(uint32_t cmd) { return cmd >= 0x40 && cmd <= 0x5F; }
bool is_rect(uint32_t cmd) { return cmd >= 0x60 && cmd <= 0x7F; }
bool is_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

bool accepted_at_boundary(uint32_t cmd) {
  return cmd <= 0x1E || (cmd >= 0x20 && cmd <= 0x7F) || cmd == 0x80 || cmd == 0xA0 || cmd == 0xC0 ||
         (cmd >= 0xE1 && cmd <= 0xE6);
}

uint32_t transfer_words_of(uint32_t size) {
  const uint32_t w = ((size & 0xFFFF) - 1) & 1023, h = ((size >> 16) - 1) & 511;
  return ((w + 1) * (h + 1) + 1) / 2;
}

void apply_immediate(uint32_t word) {
  SourceGpuCommandState &c = m.command;
  switch (word >> 24) {
    case 0xE3:
      c.clip_left = int32_t(word & 0x3FF);
      c.clip_top = int32_t((word >> 10) & 0x3FF);
      break;
    case 0xE4:
      c.clip_right = int32_t(word & 0x3FF);
      c.clip_bottom = int32_t((word >> 10) & 0x3FF);
      break;
    case 0xE5:
      c.offset_x = sign11(word);
      c.offset_y = sign11(word >> 11);
      break;
    default: break;
  }
}

void set_packet(uint32_t kind, const uint32_t *words, uint32_t count) {
  SourceGpuPacket &p = m.command.packet;
  p = SourceGpuPacket{};
  p.kind = kind;
  p.word_count = count;
  std::memcpy(p.words, words, count * 4);
}

void pop(uint32_t *out, uint32_t n) {
  SourceGpuCommandState &c = m.command;
  if (out) std::memcpy(out, c.fifo, n * 4);
  std::memmove(c.fifo, c.fifo + n, (32 - n) * 4);
  std::memset(c.fifo + 32 - n, 0, n * 4);
  c.fifo_count -= n;
}

// Where the walk of the queued commands from the FIFO head ends; larger than
// the FIFO count when the last command is still incomplete.
uint32_t walk_end() {
  const SourceGpuCommandState &c = m.command;
  uint32_t i = 0;
  while (i < c.fifo_count) {
    const uint32_t w = c.fifo[i], cmd = w >> 24;
    uint32_t len = source_gpu_command_length(w);
    if (is_polygon(cmd) && ((w >> 27) & 1)) len += 1 + ((w >> 28) & 1) + ((w >> 26) & 1);
    if (cmd == 0xA0) {
      if (i + 2 >= c.fifo_count) return c.fifo_count + 1;
      len += transfer_words_of(c.fifo[i + 2]);
    }
    if (is_line(cmd) && ((w >> 27) & 1)) {
      uint32_t j = i + len;
      while (j < c.fifo_count && !is_terminator(c.fifo[j])) ++j;
      if (j >= c.fifo_count) return c.fifo_count + 1;
      len = j + 1 - i;
    }
    i += len;
  }
  return i;
}

int32_t segment_cost(uint32_t a, uint32_t b, int32_t base) {
  const int32_t dx = std::abs(sign11(a) - sign11(b)), dy = std::abs(sign11(a >> 16) - sign11(b >> 16));
  if (dx >= 1024 || dy >= 512) return base;
  return base + 2 * std::max(dx, dy);
}

void command_process() {
  SourceGpuCommandState &c = m.command;
  if (c.fifo_count == 0) return;
  const uint32_t head = c.fifo[0], cmd = head >> 24;
  if (!c.polyline_active && c.phase == 0 && is_immediate(cmd)) {
    pop(nullptr, 1);
    apply_immediate(head);
    set_packet(1, &head, 1);
    return;
  }
  if (c.budget < 0) return;
  if (c.phase == 2) {
    const uint32_t op = c.current_opcode << 24;
    const uint32_t need = 1 + ((op >> 28) & 1) + ((op >> 26) & 1);
    if (c.fifo_count < need) return;
    const uint32_t first = source_gpu_command_length(c.command_words[0]);
    pop(c.command_words + first, need);
    const int32_t cost = source_gpu_model_polygon_cost(&c, 1);
    if (cost < 0) {
      c.error_code = 1;
      return;
    }
    c.budget -= cost;
    ++c.quad_count;
    c.phase = 0;
    set_packet(3, c.command_words, first + need);
    return;
  }
  if (c.phase == 4) {
    uint32_t w;
    pop(&w, 1);
    set_packet(4, &w, 1);
    if (--c.transfer_words == 0) c.phase = 0;
    return;
  }
  if (c.polyline_active) {
    if (is_terminator(head)) {
      std::memset(c.fifo, 0, sizeof c.fifo);
      c.fifo_count = 0;
      c.polyline_active = 0;
      return;
    }
    const uint32_t g = (c.polyline_opcode >> 4) & 1;  // bit 28 of the command word
    if (c.fifo_count < 1 + g) return;
    uint32_t in[2];
    pop(in, 1 + g);
    const uint32_t vertex = in[g];
    uint32_t words[4];
    uint32_t n = 0;
    words[n++] = c.polyline_opcode << 24 | c.polyline_colour;
    words[n++] = c.polyline_last_vertex;
    if (g) {
      words[n++] = in[0];
      c.polyline_colour = in[0] & 0xFFFFFF;
    }
    words[n++] = vertex;
    c.budget -= segment_cost(c.polyline_last_vertex, vertex, 16);
    c.polyline_last_vertex = vertex;
    set_packet(1, words, n);
    return;
  }
  const uint32_t len = source_gpu_command_length(head);
  if (c.fifo_count < len) return;
  if (is_line(cmd)) {
    uint32_t w[4] = {};
    pop(w, len);
    const uint32_t g = (head >> 28) & 1;
    c.budget -= segment_cost(w[1], w[g ? 3 : 2], 18);
    if ((head >> 27) & 1) {
      c.polyline_active = 1;
      c.polyline_last_vertex = w[len - 1];
      c.polyline_colour = w[g ? len - 2 : 0] & 0xFFFFFF;
      c.polyline_opcode = cmd;
    }
    set_packet(1, w, len);
    return;
  }
  if (is_polygon(cmd)) {
    if (c.clip_top > 511 || c.clip_bottom > 511 ||
        ((c.display_mode & 0x24) == 0x24 && !(c.draw_mode & 0x400) && c.interlace_allowance == 0)) {
      c.error_code = 1;
      return;
    }
    std::memset(c.command_words, 0, sizeof c.command_words);
    pop(c.command_words, len);
    if ((head >> 26) & 1) {
      const uint32_t stride = 1 + ((head >> 28) & 1) + 1;
      const uint32_t page = c.command_words[1 + stride + 1] >> 16;
      c.draw_mode = (page & 0x9FF) | (c.draw_mode & 0xFFFFF600u);
    }
    const int32_t cost = source_gpu_model_polygon_cost(&c, 0);
    if (cost < 0) {
      c.error_code = 1;
      return;
    }
    c.budget -= cost;
    ++c.polygon_count;
    c.current_opcode = cmd;
    if ((head >> 27) & 1) {
      c.phase = 2;
      set_packet(2, c.command_words, len);
    } else {
      c.phase = 0;
      set_packet(1, c.command_words, len);
    }
    return;
  }
  uint32_t w[12] = {};
  pop(w, len);
  if (cmd == 0x02 || cmd == 0x80 || is_rect(cmd)) {
    std::memcpy(c.command_words, w, sizeof w);
    c.budget -= source_gpu_model_block_cost(&c);
  } else {
    c.budget -= 2;
    switch (cmd) {
      case 0xE1: c.draw_mode = head & 0x3FFF; break;
      case 0xE2: c.texture_window = head & 0xFFFFF; break;
      case 0xE6: c.mask_settings = head & 3; break;
      case 0xA0:
      case 0xC0:
        c.transfer_words = transfer_words_of(w[2]);
        c.phase = cmd == 0xA0 ? 4 : 8;
        break;
      default: apply_immediate(head); break;
    }
  }
  set_packet(1, w, len);
  c.current_opcode = cmd;
}

void update_field_parity() {
  m.command.field_parity = (m.draw_raster.display_y + m.draw_raster.readout_field_offset) & 1;
}

void run_sink() {
  SourceGpuCommandState &c = m.command;
  if (c.packet.kind != 0 && m.sink) c.budget -= m.sink(&c.packet);
  c.packet = SourceGpuPacket{};
}

// Frame-return rule after an advance of the service clock from scanline s0.
void check_frame_return(uint32_t s0, uint32_t vblank_count_before) {
  SourceGpuClock &k = m.clock;
  const uint32_t s1 = k.raster.scanline;
  if (s1 == 0 && s1 != s0) k.frame_started = 1;
  const bool began = k.raster.vblank_count != vblank_count_before;
  const bool point = s1 != s0 && (s1 == 256 || (s1 >= 232 && began) || s1 + 1 == k.raster.lines);
  if (k.frame_started && !k.return_reached && point) {
    k.return_reached = 1;
    k.return_cycle = k.raster.cycle;
  }
}

void advance_clock(uint64_t n) {
  const uint32_t s0 = m.clock.raster.scanline, v0 = m.clock.raster.vblank_count;
  input_route_raster_advance(&m.clock.raster, n);
  check_frame_return(s0, v0);
}

void service_now_or_stop(const char *reason) {
  if (!source_gpu_service_to(psx_get_cycle_count())) stop(reason);
}

void mark_deadlines_due() {
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

void init_raster(RasterClock &r) {
  r = RasterClock{};
  r.remaining = 3212;
  r.lines = 263;
  r.vertical_start = 16;
  r.vertical_end = 256;
  r.in_vblank = 1;
}

uint32_t cycles_until_from(uint64_t deadline, uint64_t base) {
  if (deadline <= base) return 1;
  return uint32_t(std::min<uint64_t>(deadline - base, 0xFFFFFFFEu));
}

uint32_t cycles_until(uint64_t deadline) { return cycles_until_from(deadline, psx_get_cycle_count()); }

// Whether one more GP0 word would overflow the FIFO: the words queued, less
// those of a head command the drawing debt already holds.
bool fifo_full() {
  const SourceGpuCommandState &c = m.command;
  int64_t n = c.fifo_count;
  if (c.fifo_count > 0 && !c.polyline_active && c.phase == 0 && c.budget < 0) {
    const uint32_t head = c.fifo[0], hc = head >> 24;
    int64_t sub = 1;
    if (is_polygon(hc) || is_line(hc)) sub = 0;
    else if (is_rect(hc)) sub = (!((head >> 26) & 1) && ((head >> 27) & 3) != 0) ? 1 : 2;
    else if (hc == 0x02) sub = 2;
    n = std::max<int64_t>(0, n - sub);
  }
  return n >= kFifoCapacity || c.fifo_count >= 32;
}

// Guest time passes, service step by service step, until the FIFO has room
// or kFifoWaitLimit cycles went by (a FIFO that never drains then overflows).
void wait_for_fifo_room() {
  const uint64_t start = psx_get_cycle_count();
  while (fifo_full() && m.command.error_code == 0 && psx_get_cycle_count() - start < kFifoWaitLimit) {
    psx_advance_cycles(cycles_until(std::min(m.clock.line_deadline, m.clock.command_deadline)));
    service_now_or_stop("reversed device time");
  }
}

}  // namespace

extern "C" {

uint32_t source_gpu_command_length(uint32_t word) {
  const uint32_t cmd = word >> 24, g = (word >> 28) & 1, t = (word >> 26) & 1;
  if (is_polygon(cmd)) return (1 - g) + (g + 1 + t) * 3;
  if (is_line(cmd)) return 3 + g;
  if (is_rect(cmd)) return 2 + (((word >> 27) & 3) == 0 ? 1 : 0) + t;
  if (cmd == 0x02) return 3;
  if (cmd == 0x80) return 4;
  if (cmd == 0xA0 || cmd == 0xC0) return 3;
  return 1;
}

void input_route_raster_advance(RasterClock *r, uint64_t n) {
  const uint64_t acc = n * kGpuClockStep + r->fraction;
  uint64_t g = acc >> 16, consumed = 0;
  while (g >= r->remaining) {
    consumed += r->remaining;
    g -= r->remaining;
    if (r->line_phase == 0) {
      r->line_phase = 1;
      r->remaining = 200;
      continue;
    }
    r->line_phase = 0;
    r->length_toggle ^= 1;
    r->remaining = 3213 - r->length_toggle;
    const uint32_t old = r->scanline++;
    if (old == r->lines - 2) r->field = (r->display_mode & 0x20) ? r->field ^ 1 : 0;
    if (r->scanline >= r->lines) {
      r->scanline = 0;
      r->lines = 263 - r->field;
    }
    const uint32_t b = r->in_vblank;
    const bool interlaced = (r->display_mode & 0x24) == 0x24;
    if (r->scanline == r->vertical_end) {
      r->in_vblank = 1;
      if (!b) {
        r->readout_counter = 0;
        r->readout_field_offset = interlaced ? r->field ^ 1 : 0;
      }
    }
    if (r->scanline == r->vertical_start) r->in_vblank = 0;
    if (!b && r->in_vblank && r->scanline != r->vertical_start) {
      const uint64_t num = consumed * 65536 - r->fraction;
      r->vblank_cycle = r->cycle + (num + kGpuClockStep - 1) / kGpuClockStep;
      ++r->vblank_count;
      r->readout_line = r->display_y;
    } else {
      r->readout_line = r->display_y;
      if (!r->in_vblank) {
        const uint32_t row = interlaced ? r->readout_counter * 2 + r->readout_field_offset : r->readout_counter;
        r->readout_line = (row + r->display_y) & 511;
        r->readout_counter = (r->readout_counter + 1) & 511;
      }
    }
  }
  r->remaining -= uint32_t(g);
  r->fraction = uint32_t(acc & 0xFFFF);
  r->cycle += n;
}

uint32_t source_gpu_raster_cycles_to_phase_end(const RasterClock *r) {
  const uint64_t num = uint64_t(r->remaining) * 65536 - r->fraction;
  return uint32_t((num + kGpuClockStep - 1) / kGpuClockStep);
}

void source_gpu_service_step(uint64_t t, int kind) {
  SourceGpuCommandState &c = m.command;
  if (c.error_code == 0 && t < c.last_command_cycle) c.error_code = 3;
  if (c.error_code != 0) stop("unsupported command service");
  if (t != c.last_command_cycle) {
    const int64_t grown = int64_t(c.budget) + 2 * int64_t(std::min<uint64_t>(t - c.last_command_cycle, 1u << 20));
    if (grown > kServiceBudgetCap) {
      if (c.budget <= kServiceBudgetCap) c.budget = kServiceBudgetCap;
    } else {
      c.budget = int32_t(grown);
    }
    c.last_command_cycle = t;
    command_process();
    if (c.error_code != 0) stop("unsupported command service");
    if (c.packet.kind != 0 && m.sink) c.budget -= m.sink(&c.packet);
  }
  c.packet = SourceGpuPacket{};
  RasterClock &d = m.draw_raster;
  if (t < d.cycle || t - d.cycle >= (uint64_t(1) << 32)) stop("invalid draw raster time");
  input_route_raster_advance(&d, t - d.cycle);
  update_field_parity();
  if (kind == 2 || kind == 3) dma_source_gpu_service_at(t);
}

int source_gpu_service_to(uint64_t t) {
  SourceGpuClock &k = m.clock;
  if (t < k.service_cycle) return 0;
  uint64_t next = std::min(k.line_deadline, k.command_deadline);
  while (next <= t) {
    advance_clock(next - k.service_cycle);
    k.service_cycle = next;
    if (next >= k.line_deadline) {
      source_gpu_service_step(next, 1);
      k.line_deadline =
          k.service_cycle + std::min<uint64_t>(kServiceStep, source_gpu_raster_cycles_to_phase_end(&k.raster));
    }
    if (next >= k.command_deadline) {
      source_gpu_service_step(next, 2);
      k.command_deadline = next + kServiceStep;
    }
    next = std::min(k.line_deadline, k.command_deadline);
  }
  advance_clock(t - k.service_cycle);
  k.service_cycle = t;
  return 1;
}

int source_gpu_runtime_init(void) {
  if (m.enabled || psx_get_cycle_count() != 0 || g_psx_cpu_step_boundary_callback)
    stop("cold initialization/CPU owner required");
  const SourceGpuDispatchSink sink = m.sink;
  m = Model{};
  m.sink = sink;
  init_raster(m.clock.raster);
  init_raster(m.draw_raster);
  m.clock.line_deadline = kServiceStep;
  m.clock.command_deadline = kServiceStep;
  m.command.interlace_allowance = 1;
  m.enabled = 1;
  g_psx_cpu_step_boundary_callback = cpu_boundary;
  m.return_clock = m.clock;
  m.return_command = m.command;
  mark_deadlines_due();
  return 1;
}

void source_gpu_runtime_reset_for_test(void) {
  if (g_psx_cpu_step_boundary_callback == cpu_boundary) g_psx_cpu_step_boundary_callback = nullptr;
  m = Model{};
}

int source_gpu_runtime_active(void) { return m.enabled; }

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { m.sink = sink; }

void source_gpu_runtime_gp0(uint32_t word) {
  if (!m.enabled) return;
  SourceGpuCommandState &c = m.command;
  if (c.error_code != 0) reject_word(word);
  const uint32_t polygons_before = c.polygon_count;
  if (!c.polyline_active && c.phase == 0 && walk_end() == c.fifo_count) {
    const uint32_t cmd = word >> 24;
    if (!accepted_at_boundary(cmd)) {
      c.error_code = 1;
      reject_word(word);
    }
    if (c.fifo_count == 0 && is_immediate(cmd)) {
      apply_immediate(word);
      set_packet(1, &word, 1);
      run_sink();
      return;
    }
  }
  // A CPU store into a full FIFO waits, as the console's bus holds it, until
  // the command processor has taken a word (the DMA machines ask first).
  if (g_dma_exec_depth == 0) wait_for_fifo_room();
  if (fifo_full()) {
    c.error_code = 2;
    reject_word(word);
  }
  c.fifo[c.fifo_count++] = word;
  command_process();
  if (c.error_code != 0) reject_word(word);
  run_sink();
  if (polygons_before == 0 && c.polygon_count != 0)
    std::fprintf(stderr,
                 "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u clip=%d,%d..%d,%d "
                 "offset=%d,%d mode=%02X mask=%u\n",
                 static_cast<unsigned long long>(psx_get_cycle_count()), c.budget, c.phase, c.fifo_count, c.clip_left,
                 c.clip_top, c.clip_right, c.clip_bottom, c.offset_x, c.offset_y, c.display_mode, c.mask_settings);
}

void source_gpu_runtime_gp1(uint32_t word) {
  if (!m.enabled) return;
  service_now_or_stop("reversed device time");
  SourceGpuCommandState &c = m.command;
  RasterClock *records[2] = {&m.clock.raster, &m.draw_raster};
  const uint32_t op = (word >> 24) & 0x3F;
  switch (op) {
    case 0x00:
    case 0x01:
      std::memset(c.fifo, 0, sizeof c.fifo);
      c.fifo_count = 0;
      c.phase = 0;
      c.current_opcode = 0;
      c.polyline_active = 0;
      c.transfer_words = 0;
      c.packet = SourceGpuPacket{};
      c.budget = std::max(c.budget, 0);
      if (op == 0x00) {
        c.clip_left = c.clip_top = c.clip_right = c.clip_bottom = 0;
        c.offset_x = c.offset_y = 0;
        c.draw_mode = c.texture_window = c.mask_settings = c.display_mode = c.dma_direction = 0;
        for (RasterClock *r : records) {
          r->display_mode = 0;
          r->vertical_start = 16;
          r->vertical_end = 256;
          r->display_y = 0;
        }
      }
      break;
    case 0x04: c.dma_direction = word & 3; break;
    case 0x05:
      for (RasterClock *r : records) r->display_y = (word >> 10) & 0x1FF;
      break;
    case 0x07:
      for (RasterClock *r : records) {
        r->vertical_start = word & 0x3FF;
        r->vertical_end = (word >> 10) & 0x3FF;
      }
      break;
    case 0x08:
      c.display_mode = word & 0xFF;
      if (word & 8) stop("unsupported GP1 control");
      for (RasterClock *r : records) r->display_mode = word & 0xF7;
      break;
    default: break;
  }
  update_field_parity();
  mark_deadlines_due();
}

void source_gpu_runtime_read(void) {
  if (!m.enabled) return;
  SourceGpuCommandState &c = m.command;
  if (c.phase == 8 && c.transfer_words > 0 && --c.transfer_words == 0) c.phase = 0;
}

void source_gpu_runtime_dma_write(void) {
  if (!m.enabled) return;
  const uint64_t now = psx_get_cycle_count();
  if (!source_gpu_service_to(now)) stop("invalid DMA write time");
  source_gpu_service_step(now, 3);
}

void source_gpu_runtime_advance(void) {
  if (!m.enabled) return;
  service_now_or_stop("reversed device time");
}

uint32_t source_gpu_runtime_cycles_to_event(void) {
  return source_gpu_runtime_cycles_to_event_from(psx_get_cycle_count());
}

uint32_t source_gpu_runtime_cycles_to_event_from(uint64_t base) {
  if (!m.enabled) return 0xFFFFFFFFu;
  if (m.clock.return_reached) return 0;
  return cycles_until_from(std::min(m.clock.line_deadline, m.clock.command_deadline), base);
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) {
  if (!m.enabled) return 0xFFFFFFFFu;
  if (m.clock.return_reached) return 0;
  uint64_t deadline = m.clock.service_cycle + source_gpu_raster_cycles_to_phase_end(&m.clock.raster);
  if (dma_source_transfer_active() || dma_channels_busy_mask() || dma_cpu_source_halted() || (i_mask & 0x602))
    deadline = std::min({deadline, m.clock.line_deadline, m.clock.command_deadline});
  return cycles_until(deadline);
}

uint32_t source_gpu_runtime_status_bits(void) {
  if (!m.enabled) return 0;
  const SourceGpuCommandState &c = m.command;
  uint32_t bits = 0;
  if (c.fifo_count == 0 && c.phase == 0 && c.budget >= 0) bits |= 1u << 26;
  if (c.phase == 8) bits |= 1u << 27;
  // Not ready for a DMA block while a command is still being drawn: while the
  // budget, grown to the current cycle as the next service step grows it, is
  // below 0 (the steps' own times do not show through).
  const uint64_t now = psx_get_cycle_count();
  const uint64_t since = now > c.last_command_cycle ? std::min<uint64_t>(now - c.last_command_cycle, 1u << 20) : 0;
  const bool drawing = int64_t(c.budget) + 2 * int64_t(since) < 0;
  if (source_gpu_runtime_ready() == 1 && !drawing) bits |= 1u << 28;
  // Bit 25 by the DMA direction: never, the FIFO not full, bit 28, bit 27.
  switch (c.dma_direction & 3) {
    case 1: bits |= uint32_t(c.fifo_count < 16) << 25; break;
    case 2: bits |= (bits >> 3) & (1u << 25); break;
    case 3: bits |= (bits >> 2) & (1u << 25); break;
    default: break;
  }
  return bits;
}

int source_gpu_runtime_ready(void) {
  if (!m.enabled) return -2;
  const SourceGpuCommandState &c = m.command;
  if (c.phase == 4 || c.phase == 8) return c.fifo_count == 0 ? 1 : 0;
  if (c.phase == 2 || c.polyline_active) return 0;
  if (c.fifo_count == 0) return 1;
  const uint32_t head = c.fifo[0], cmd = head >> 24;
  uint32_t need;
  if (cmd == 0x80 || cmd == 0xA0 || cmd == 0xC0 || cmd == 0x01 || cmd == 0xE1 || cmd == 0xE2 || cmd == 0xE6) need = 2;
  else if (cmd == 0x00 || is_polygon(cmd) || is_line(cmd)) need = 1;
  else if (is_rect(cmd)) need = (((head >> 27) & 3) == 0 || ((head >> 26) & 1)) ? 3 : 2;
  else need = source_gpu_command_length(head);
  return c.fifo_count < need ? 1 : 0;
}

int source_gpu_service_queue_empty(void) { return m.command.fifo_count == 0 ? 1 : 0; }

void source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *command) {
  if (clock) *clock = m.clock;
  if (command) *command = m.command;
}

void source_gpu_runtime_copy_return(SourceGpuClock *clock, SourceGpuCommandState *command) {
  if (clock) *clock = m.return_clock;
  if (command) *command = m.return_command;
}

int source_gpu_runtime_set_frame_returns(uint32_t count) {
  if (!m.enabled) return 0;
  m.clock.frame_returns = count;
  m.return_clock = m.clock;
  return 1;
}

void source_gpu_runtime_rederive_returns(void) {
  m.return_clock = m.clock;
  m.return_command = m.command;
}

void source_gpu_runtime_latch_bltz(uint32_t pc, int taken) {
  m.bltz_pc = pc;
  m.bltz_taken = taken ? 1 : 0;
  m.bltz_valid = 1;
}

void source_gpu_runtime_cpu_boundary(void) {}

void source_gpu_service_stop(const char *reason) { stop(reason); }

int source_gpu_runtime_bltz_latch(uint32_t *pc, int *taken) {
  if (pc) *pc = m.bltz_pc;
  if (taken) *taken = int(m.bltz_taken);
  return m.bltz_valid ? 1 : 0;
}

void source_gpu_runtime_bltz_unlatch(void) { m.bltz_valid = 0; }

int source_gpu_service_perturb(const char *key) {
  if (!m.enabled || !key || !key[0]) return 0;
  if (std::strcmp(key, "service_cycle") == 0) {
    m.clock.service_cycle += 1;
    return 1;
  }
  if (std::strcmp(key, "service_frame_returns") == 0) {
    m.clock.frame_returns += 1;
    return 1;
  }
  if (std::strcmp(key, "service_budget") == 0) {
    if (m.command.budget == 2147483647) return 0;
    m.command.budget += 1;
    return 1;
  }
  if (std::strcmp(key, "service_budget_debt") == 0) {
    if (m.command.budget < -2146483648LL) return 0;
    m.command.budget -= 1000000;
    return 1;
  }
  return 0;
}

// Frame-return consumption at a CPU step boundary (see source_cpu_boundary.cpp).
int source_gpu_frame_return_pending(void) { return m.enabled && m.clock.return_reached ? 1 : 0; }

void source_gpu_frame_return_consume(uint64_t cycle) {
  psx_devices_service_to_now();
  if (!source_gpu_service_to(cycle)) stop("invalid CPU boundary");
  SourceGpuClock &k = m.clock;
  if (k.return_reached) {
    source_gpu_service_to(cycle);
    source_gpu_service_step(cycle, 4);
    k.line_deadline =
        k.service_cycle + std::min<uint64_t>(kServiceStep, source_gpu_raster_cycles_to_phase_end(&k.raster));
    source_gpu_service_step(cycle, 2);
    k.frame_started = 0;
    k.return_reached = 0;
    k.frame_returns += 1;
  }
  m.return_clock = m.clock;
  m.return_command = m.command;
  mark_deadlines_due();
}

}  // extern "C"

// --- State formats ---

namespace {

constexpr uint32_t kRasterBytes = 80, kServiceBytes = 384, kTailBytes = 552;
constexpr uint32_t kTailTag = 0x31524753u, kTailVersion = 3;

void raster_decode(const uint8_t *p, RasterClock *r) {
  r->cycle = le_bytes::get64(p);
  r->vblank_cycle = le_bytes::get64(p + 8);
  uint32_t *fields[16] = {&r->fraction,       &r->remaining,       &r->line_phase,   &r->length_toggle,
                          &r->scanline,       &r->lines,           &r->field,        &r->display_mode,
                          &r->vertical_start, &r->vertical_end,    &r->in_vblank,    &r->vblank_count,
                          &r->display_y,      &r->readout_counter, &r->readout_line, &r->readout_field_offset};
  for (int i = 0; i < 16; ++i) *fields[i] = le_bytes::get32(p + 16 + 4 * i);
}

bool raster_valid(const RasterClock &r) {
  const uint32_t want = uint32_t((r.cycle * 38360u) & 0xFFFF);
  if (r.fraction != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 r.fraction, static_cast<unsigned long long>(r.cycle), want);
    return false;
  }
  if (r.remaining < 1 || r.remaining > 3213 || r.line_phase > 1 || r.length_toggle > 1) return false;
  if (r.line_phase == 1 && r.remaining > 200) return false;
  if ((r.display_mode & 0xFFFFFF08u) != 0 || (r.lines != 262 && r.lines != 263) || r.scanline >= r.lines) return false;
  if (r.cycle < r.vblank_cycle) return false;
  return r.field <= 1 && r.vertical_start <= 1023 && r.vertical_end <= 1023 && r.in_vblank <= 1 && r.display_y <= 511 &&
         r.readout_counter <= 511 && r.readout_line <= 511 && r.readout_field_offset <= 1;
}

void service_encode(const SourceGpuClock &k, const SourceGpuCommandState &c, uint8_t *p) {
  std::memset(p, 0, kServiceBytes);
  le_bytes::put64(p, k.service_cycle);
  le_bytes::put64(p + 8, k.line_deadline);
  le_bytes::put64(p + 16, k.command_deadline);
  le_bytes::put64(p + 24, k.return_cycle);
  le_bytes::put32(p + 32, k.frame_started);
  le_bytes::put32(p + 36, k.return_reached);
  le_bytes::put32(p + 40, k.frame_returns);
  le_bytes::put32(p + 44, uint32_t(c.budget));
  le_bytes::put32(p + 48, c.fifo_count);
  le_bytes::put32(p + 52, c.phase);
  le_bytes::put32(p + 56, c.current_opcode);
  le_bytes::put64(p + 60, c.last_command_cycle);
  le_bytes::put32(p + 68, uint32_t(c.clip_left));
  le_bytes::put32(p + 72, uint32_t(c.clip_top));
  le_bytes::put32(p + 76, uint32_t(c.clip_right));
  le_bytes::put32(p + 80, uint32_t(c.clip_bottom));
  le_bytes::put32(p + 84, uint32_t(c.offset_x));
  le_bytes::put32(p + 88, uint32_t(c.offset_y));
  const uint32_t tail[12] = {c.draw_mode,     c.texture_window,      c.mask_settings,   c.display_mode,
                             c.dma_direction, c.interlace_allowance, c.field_parity,    c.polygon_count,
                             c.quad_count,    c.polyline_active,     c.polyline_opcode, c.polyline_colour};
  for (int i = 0; i < 12; ++i) le_bytes::put32(p + 92 + 4 * i, tail[i]);
  le_bytes::put32(p + 140, c.polyline_last_vertex);
  for (int i = 0; i < 12; ++i) le_bytes::put32(p + 144 + 4 * i, c.command_words[i]);
  le_bytes::put32(p + 192, c.transfer_words);
  le_bytes::put32(p + 196, c.packet.kind);
  le_bytes::put32(p + 200, c.packet.word_count);
  for (int i = 0; i < 12; ++i) le_bytes::put32(p + 204 + 4 * i, c.packet.words[i]);
  le_bytes::put32(p + 252, c.error_code);
  for (int i = 0; i < 32; ++i) le_bytes::put32(p + 256 + 4 * i, c.fifo[i]);
}

void service_decode(const uint8_t *p, SourceGpuClock *k, SourceGpuCommandState *c) {
  k->service_cycle = le_bytes::get64(p);
  k->line_deadline = le_bytes::get64(p + 8);
  k->command_deadline = le_bytes::get64(p + 16);
  k->return_cycle = le_bytes::get64(p + 24);
  k->frame_started = le_bytes::get32(p + 32);
  k->return_reached = le_bytes::get32(p + 36);
  k->frame_returns = le_bytes::get32(p + 40);
  c->budget = int32_t(le_bytes::get32(p + 44));
  c->fifo_count = le_bytes::get32(p + 48);
  c->phase = le_bytes::get32(p + 52);
  c->current_opcode = le_bytes::get32(p + 56);
  c->last_command_cycle = le_bytes::get64(p + 60);
  c->clip_left = int32_t(le_bytes::get32(p + 68));
  c->clip_top = int32_t(le_bytes::get32(p + 72));
  c->clip_right = int32_t(le_bytes::get32(p + 76));
  c->clip_bottom = int32_t(le_bytes::get32(p + 80));
  c->offset_x = int32_t(le_bytes::get32(p + 84));
  c->offset_y = int32_t(le_bytes::get32(p + 88));
  uint32_t *tail[12] = {&c->draw_mode,     &c->texture_window,      &c->mask_settings,   &c->display_mode,
                        &c->dma_direction, &c->interlace_allowance, &c->field_parity,    &c->polygon_count,
                        &c->quad_count,    &c->polyline_active,     &c->polyline_opcode, &c->polyline_colour};
  for (int i = 0; i < 12; ++i) *tail[i] = le_bytes::get32(p + 92 + 4 * i);
  c->polyline_last_vertex = le_bytes::get32(p + 140);
  for (int i = 0; i < 12; ++i) c->command_words[i] = le_bytes::get32(p + 144 + 4 * i);
  c->transfer_words = le_bytes::get32(p + 192);
  c->packet.kind = le_bytes::get32(p + 196);
  c->packet.word_count = le_bytes::get32(p + 200);
  for (int i = 0; i < 12; ++i) c->packet.words[i] = le_bytes::get32(p + 204 + 4 * i);
  c->error_code = le_bytes::get32(p + 252);
  for (int i = 0; i < 32; ++i) c->fifo[i] = le_bytes::get32(p + 256 + 4 * i);
}

bool service_valid(const SourceGpuClock &k, const SourceGpuCommandState &c) {
  if (c.fifo_count > 32 || k.service_cycle >= k.line_deadline || k.frame_started > 1 || k.return_reached > 1)
    return false;
  if (k.service_cycle >= k.command_deadline || k.service_cycle < k.return_cycle ||
      k.command_deadline - k.service_cycle > kServiceStep || k.line_deadline - k.service_cycle > kServiceStep ||
      k.service_cycle < c.last_command_cycle)
    return false;
  if (c.dma_direction >= 4 || c.interlace_allowance >= 2 || c.field_parity >= 2 || c.mask_settings >= 4 ||
      c.draw_mode >= 0x4000 || c.texture_window >= 0x100000 || c.display_mode >= 256 || c.packet.kind >= 5 ||
      c.packet.word_count >= 13 || uint32_t(c.clip_left) >= 1024 || uint32_t(c.clip_top) >= 1024 ||
      uint32_t(c.clip_right) >= 1024 || uint32_t(c.clip_bottom) >= 1024 || c.polyline_active >= 2 ||
      c.current_opcode >= 256 || c.polyline_opcode >= 256)
    return false;
  if (c.transfer_words > 0x40000 || c.offset_x < -1024 || c.offset_x > 1023 || c.offset_y < -1024 || c.offset_y > 1023)
    return false;
  if (c.phase != 0 && c.phase != 2 && c.phase != 4 && c.phase != 8) return false;
  if (c.error_code != 0) return false;
  if ((c.transfer_words != 0) != (c.phase == 4 || c.phase == 8)) return false;
  if (c.packet.kind != 0 && c.packet.word_count == 0) return false;
  if (c.packet.kind == 4 && c.packet.word_count != 1) return false;
  if (c.packet.kind == 2 && c.packet.word_count < 4) return false;
  if (c.packet.kind == 3 && c.packet.word_count < 5) return false;
  return true;
}

bool service_parse(const uint8_t *buf, uint32_t len, SourceGpuClock *k, SourceGpuCommandState *c) {
  if (!buf || len != kServiceBytes) return false;
  service_decode(buf, k, c);
  return service_valid(*k, *c);
}

}  // namespace

extern "C" {

uint32_t source_gpu_raster_wire_bytes(void) { return 2 * kRasterBytes; }
uint32_t source_gpu_service_wire_bytes(void) { return kServiceBytes; }

void input_route_raster_wire_write(const RasterClock *r, uint8_t *out) {
  if (!out || !r) return;
  le_bytes::put64(out, r->cycle);
  le_bytes::put64(out + 8, r->vblank_cycle);
  const uint32_t fields[16] = {r->fraction,       r->remaining,       r->line_phase,   r->length_toggle,
                               r->scanline,       r->lines,           r->field,        r->display_mode,
                               r->vertical_start, r->vertical_end,    r->in_vblank,    r->vblank_count,
                               r->display_y,      r->readout_counter, r->readout_line, r->readout_field_offset};
  for (int i = 0; i < 16; ++i) le_bytes::put32(out + 16 + 4 * i, fields[i]);
}

void source_gpu_raster_wire_write(uint8_t *out) {
  if (!out) return;
  input_route_raster_wire_write(&m.clock.raster, out);
  input_route_raster_wire_write(&m.draw_raster, out + kRasterBytes);
}

void source_gpu_service_wire_write(uint8_t *out) {
  if (out) service_encode(m.clock, m.command, out);
}

int source_gpu_raster_wire_check(const uint8_t *buf, uint32_t len) {
  if (!buf || len != 2 * kRasterBytes) return 0;
  RasterClock a{}, b{};
  raster_decode(buf, &a);
  raster_decode(buf + kRasterBytes, &b);
  return raster_valid(a) && raster_valid(b) ? 1 : 0;
}

int source_gpu_raster_wire_read(const uint8_t *buf, uint32_t len) {
  if (!source_gpu_raster_wire_check(buf, len)) return 0;
  raster_decode(buf, &m.clock.raster);
  raster_decode(buf + kRasterBytes, &m.draw_raster);
  return 1;
}

int source_gpu_service_wire_check(const uint8_t *buf, uint32_t len) {
  SourceGpuClock k{};
  SourceGpuCommandState c{};
  return service_parse(buf, len, &k, &c) ? 1 : 0;
}

int source_gpu_service_wire_read(const uint8_t *buf, uint32_t len) {
  SourceGpuClock k = m.clock;
  SourceGpuCommandState c{};
  if (!service_parse(buf, len, &k, &c)) return 0;
  m.clock = k;
  m.command = c;
  m.return_clock = m.clock;
  m.return_command = m.command;
  return 1;
}

uint32_t source_gpu_runtime_snapshot_bytes(void) { return m.enabled ? kTailBytes : 0; }

void source_gpu_runtime_snapshot_write(uint8_t *out) {
  if (!m.enabled || !out) return;
  le_bytes::put32(out, kTailTag);
  le_bytes::put32(out + 4, kTailVersion);
  service_encode(m.clock, m.command, out + 8);
  input_route_raster_wire_write(&m.clock.raster, out + 392);
  input_route_raster_wire_write(&m.draw_raster, out + 472);
}

int source_gpu_runtime_snapshot_read(const uint8_t *buf, uint32_t len, int apply) {
  if (!m.enabled) return len == 0 ? 1 : 0;
  if (!buf || len != kTailBytes || le_bytes::get32(buf) != kTailTag || le_bytes::get32(buf + 4) != kTailVersion)
    return 0;
  SourceGpuClock k{};
  SourceGpuCommandState c{};
  if (!service_parse(buf + 8, kServiceBytes, &k, &c)) return 0;
  RasterClock a{}, b{};
  raster_decode(buf + 392, &a);
  raster_decode(buf + 472, &b);
  const bool raster_a = raster_valid(a), raster_b = raster_valid(b);
  if (!raster_a || !raster_b) return 0;
  if (a.cycle != k.service_cycle || k.service_cycle < b.cycle) return 0;
  if (!apply) return 1;
  k.raster = a;
  m.clock = k;
  m.command = c;
  m.draw_raster = b;
  m.return_clock = m.clock;
  m.return_command = m.command;
  psx_next_service_cycle = 0;
  return 1;
}

}  // extern "C"
