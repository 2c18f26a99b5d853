// Drawing time: the timed 16-word command queue of the source GPU DMA model
// and the simpler draw timing without a queue. Both keep a draw credit that
// grows by 2 per guest cycle up to 256 and pays for every completed command;
// a negative credit holds the producer (DMA) back.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/trace_hooks.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gp0_rect_size.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"

namespace gpu_core {

GpuQueue gpu_queue = {};
int32_t source_gpu_queue_enabled = 0;
int32_t source_gpu_config = 0;
int32_t gpu_walk_quad_pending = 0;
int32_t gpu_walk_quad_floor = 0;
int32_t gpu_queue_quad_second = 0;
int32_t source_ll_polyline_vertices = 0;
int32_t source_ll_incomplete_terminator = 0;
int32_t gpu_draw_timing_on = 0;
int32_t gpu_draw_credit = 0;
uint64_t gpu_draw_cycle = 0;
uint64_t gpu_dma_resume_at = 0;

void gpu_queue_reset() {
  const uint64_t now = psx_get_cycle_count();
  gpu_queue = GpuQueue{};
  gpu_queue.clock = now;
  gpu_walk_quad_pending = gpu_walk_quad_floor = gpu_queue_quad_second = 0;
  source_ll_polyline_vertices = source_ll_incomplete_terminator = 0;
  gpu_draw_credit = 0;
  gpu_draw_cycle = now;
  gpu_dma_resume_at = now;
}

}  // namespace gpu_core

using namespace gpu_core;

namespace {

constexpr int kQueueWords = 16;
constexpr int32_t kCreditCap = 256;

// The diagnostic execution phase reads 4 (GPU) while GP0 words run.
struct GpuPhase {
  int32_t saved = g_exec_phase;
  GpuPhase() { g_exec_phase = 4; }
  ~GpuPhase() { g_exec_phase = saved; }
};

bool queue_model() { return source_gpu_queue_enabled && !source_gpu_runtime_active(); }

// Credit after `cycles` idle cycles: 2 per cycle up to the cap; a credit
// already above the cap stays as it is.
int32_t grown_credit(int32_t credit, uint64_t cycles) {
  if (credit > kCreditCap) return credit;
  if (cycles >= uint64_t(kCreditCap)) return kCreditCap;  // also keeps 2 x cycles in range
  return int32_t(std::min<int64_t>(int64_t(credit) + 2 * int64_t(cycles), kCreditCap));
}

// Cost of one polyline segment from the previous vertex (px, py).
int32_t segment_cost(int32_t px, int32_t py) {
  const int32_t dx = std::abs(polyline_prev_x - px), dy = std::abs(polyline_prev_y - py);
  if (dx >= 1024 || dy > 511) return 16;
  return 2 * std::max(dx, dy) + 16;
}

// Feeds queued words to the collector while the credit allows.
void drain() {
  GpuQueue& q = gpu_queue;
  while (q.count > 0 && q.credit >= 0 && !vram_read_active()) {
    const uint32_t word = q.words[0], source = q.source_addrs[0], rank = q.ot_ranks[0];
    --q.count;
    std::memmove(q.words, q.words + 1, size_t(q.count) * 4);
    std::memmove(q.source_addrs, q.source_addrs + 1, size_t(q.count) * 4);
    std::memmove(q.ot_ranks, q.ot_ranks + 1, size_t(q.count) * 4);
    q.words[q.count] = q.source_addrs[q.count] = q.ot_ranks[q.count] = 0;

    const uint32_t saved_source = gp0_next_source_addr;
    const int16_t saved_rank = gp0_ot_rank;
    gp0_next_source_addr = source;
    gp0_ot_rank = int16_t(rank);
    const int32_t state = gp0_state, has_prev = polyline_has_prev;
    const int32_t px = polyline_prev_x, py = polyline_prev_y;
    {
      GpuPhase phase;
      gpu_write_gp0_body(word);
    }
    gp0_next_source_addr = saved_source;
    gp0_ot_rank = saved_rank;

    if ((state == 3 && has_prev > 0 && gp0_state == 3) || (state == 4 && has_prev == 2)) {
      q.credit -= segment_cost(px, py);
    } else if ((state == 0 || state == 1) && (gp0_state == 0 || gp0_state == 2)) {
      const int32_t before = q.credit;
      const int32_t cost = gpu_queue_command_cost();
      q.credit -= cost;
      if (gpu_queue_quad_second > 0 && gpu_queue_quad_second < cost) {
        gpu_walk_quad_pending = 1;
        gpu_walk_quad_floor = before - gpu_queue_quad_second;
      } else {
        gpu_walk_quad_pending = 0;
      }
    }
  }
}

// Brings the queue credit up to now, then drains.
void credit_advance() {
  GpuQueue& q = gpu_queue;
  const uint64_t now = psx_get_cycle_count();
  if (now < q.clock) psx_fatal_halt("GPU queue clock moved backwards");
  q.credit = grown_credit(q.credit, now - q.clock);
  q.clock = now;
  drain();
}

// Draw timing without a queue: dates the charge of the command that just
// completed, holding DMA back while the credit is negative.
void charge_draw_time() {
  const int32_t cost = gpu_queue_command_cost();
  gpu_queue_quad_second = 0;
  const uint64_t now = std::max(psx_get_cycle_count(), gpu_draw_cycle);
  int32_t credit = grown_credit(gpu_draw_credit, now - gpu_draw_cycle);
  if (credit < 0) {
    const int32_t k = (1 - credit) / 2;
    gpu_dma_resume_at = now + uint64_t(k);
    credit = std::min(credit + 2 * k, kCreditCap);
  } else {
    gpu_dma_resume_at = now;
  }
  gpu_draw_credit = credit - cost;
  gpu_draw_cycle = gpu_dma_resume_at;
}

// Drawing context of the registers for the cost rules.
SourceGpuCommandState register_context() {
  SourceGpuCommandState c{};
  c.clip_left = draw_area_left;
  c.clip_top = draw_area_top;
  c.clip_right = draw_area_right;
  c.clip_bottom = draw_area_bottom;
  c.offset_x = draw_offset_x;
  c.offset_y = draw_offset_y;
  c.mask_settings = uint32_t(check_mask_bit << 1 | set_mask_bit);
  if (vertical_interlace && vres && !draw_to_display) {
    c.display_mode = 0x24;
    c.field_parity = uint32_t(interlace_field);
  }
  return c;
}

bool interlace_skip(const SourceGpuCommandState* c) {
  return (c->display_mode & 0x24) == 0x24 && !(c->draw_mode & 0x400);
}

int32_t line_cost(const uint32_t* w) {
  const bool shaded = (w[0] >> 28) & 1;
  const uint32_t a = w[1], b = w[shaded ? 3 : 2];
  const int32_t dx = std::abs(sign11(a) - sign11(b)), dy = std::abs(sign11(a >> 16) - sign11(b >> 16));
  if (dx > 1023 || dy > 511) return 18;
  return 18 + 2 * std::max(dx, dy);
}

int32_t rect_cost(const uint32_t* w, const SourceGpuCommandState* c) {
  int32_t width, height;
  gp0_rect_size(w, &width, &height);
  const int32_t x = sign11(w[1]) + c->offset_x, y = sign11(w[1] >> 16) + c->offset_y;
  const int32_t left = std::max(x, c->clip_left), right = std::min(x + width - 1, c->clip_right);
  const int32_t top = std::max(y, c->clip_top), bottom = std::min(y + height - 1, c->clip_bottom);
  if (right < left || bottom < top) return 18;
  int32_t row = right - left + 1;
  if (((w[0] >> 25) & 1) || (c->mask_settings & 2)) row += (right >> 1) - (left >> 1) + 1;
  int32_t rows = 0;
  for (int32_t r = top; r <= bottom; ++r)
    if (!interlace_skip(c) || uint32_t(r & 1) != (c->field_parity & 1)) ++rows;
  return 18 + row * rows;
}

int32_t fill_cost(const uint32_t* w, const SourceGpuCommandState* c) {
  const int32_t width = int32_t(w[2] & 0x3FF), height = int32_t((w[2] >> 16) & 0x1FF);
  int32_t rows = height;
  if (interlace_skip(c)) {
    const int32_t y0 = int32_t((w[1] >> 16) & 0x1FF);
    rows = 0;
    for (int32_t r = y0; r < y0 + height; ++r)
      if (uint32_t(r & 1) != (c->field_parity & 1)) ++rows;
  }
  return rows * (2 * ((width + 15) / 16) + 9) + 48;
}

// ceil(n / d) for a non-zero d of either sign.

}  // namespace

extern "C" {}  // extern "C"

namespace {

// Cost of triangle 0 or 1 of the polygon command in `words` (16 words).
int32_t polygon_cost(const uint32_t* words, const SourceGpuCommandState* context, int triangle) {
  const uint32_t w0 = words[0];
  const bool gouraud = (w0 >> 28) & 1, textured = (w0 >> 26) & 1;
  const int stride = 1 + (gouraud ? 1 : 0) + (textured ? 1 : 0);
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const int k = i + (triangle ? 1 : 0);
    const int index = 1 + k * stride;
    const uint32_t v = index < 16 ? words[index] : 0;
    x[i] = sign11(v) + context->offset_x;
    y[i] = sign11(v >> 16) + context->offset_y;
  }
  int32_t fixed = triangle ? 46 : 84;
  fixed += gouraud && textured ? 450 : gouraud ? 288 : textured ? 180 : 0;
  const int64_t min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
  const int64_t top = std::min({y[0], y[1], y[2]}), bottom = std::max({y[0], y[1], y[2]});
  const int64_t area = (y[2] - y[0]) * (x[1] - x[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (max_x - min_x >= 1024 || bottom - top >= 512 || area == 0) return fixed;

  const int core = (x[2] < x[0] && x[2] <= x[1]) ? 2 : (x[1] < x[2] && x[1] <= x[0]) ? 1 : 0;
  const bool skip = interlace_skip(context);
  const bool blended = ((w0 >> 25) & 1) || (context->mask_settings & 2);
  static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

  // Cost of one drawn line y, or -1 when the edges do not bound it.
  auto drawn_line = [&](int64_t line) -> int64_t {
    if (skip && uint32_t(line & 1) == (context->field_parity & 1)) return 0;
    int64_t xs[2];
    int found = 0;
    for (const auto& e : kEdges) {
      const int64_t xa = x[e[0]], ya = y[e[0]], xb = x[e[1]], yb = y[e[1]];
      if (line < std::min(ya, yb) || line >= std::max(ya, yb)) continue;
      if (found == 2) return -1;
      xs[found++] = ceil_div(xa * (yb - ya) + (line - ya) * (xb - xa), yb - ya);
    }
    if (found != 2) return -1;
    const int64_t xl = sign11(uint32_t(std::min(xs[0], xs[1])));
    const int64_t span = std::abs(xs[0] - xs[1]);
    const int64_t start = std::max<int64_t>(xl, context->clip_left);
    const int64_t end = std::min<int64_t>(xl + span, int64_t(context->clip_right) + 1);
    if (end <= start) return 0;
    const int64_t width = end - start;
    int64_t cost = (gouraud || textured) ? 2 * width : width;
    if (blended) cost += (width + 1) / 2;
    return cost;
  };

  int64_t total = 0;
  for (int64_t line = y[core]; line < bottom; ++line) {  // downward pass
    if (line > context->clip_bottom) break;
    int64_t c = line < context->clip_top ? 2 : drawn_line(line);
    if (c < 0) return -1;
    total += c;
  }
  for (int64_t line = y[core] - 1; line >= top; --line) {  // upward pass
    if (line < context->clip_top) break;
    int64_t c = line > context->clip_bottom ? 2 : drawn_line(line);
    if (c < 0) return -1;
    total += c;
  }
  return int32_t(total + fixed);
}

}  // namespace

extern "C" {

int32_t source_gpu_command_polygon_cost(const SourceGpuCommandState* context, int triangle) {
  return polygon_cost(gp0_cmd_buf, context, triangle);
}

int32_t source_gpu_model_polygon_cost(const SourceGpuCommandState* context, int triangle) {
  uint32_t words[16] = {};
  std::memcpy(words, context->command_words, sizeof context->command_words);
  return polygon_cost(words, context, triangle);
}

int32_t source_gpu_model_block_cost(const SourceGpuCommandState* context) {
  const uint32_t* w = context->command_words;
  const uint32_t command = w[0] >> 24;
  if (command >= 0x60 && command <= 0x7F) return rect_cost(w, context);
  if (command == 0x80) {
    const int32_t width = int32_t(((w[3] & 0x3FF) - 1) & 1023) + 1;
    const int32_t height = int32_t((((w[3] >> 16) & 0x1FF) - 1) & 511) + 1;
    return 2 * width * height + 2;
  }
  if (command == 0x02) return fill_cost(w, context);
  return 2;
}

int32_t gpu_queue_command_cost(void) {
  const SourceGpuCommandState context = register_context();
  gpu_queue_quad_second = 0;
  const uint32_t* w = gp0_cmd_buf;
  const uint32_t command = w[0] >> 24;
  if (command >= 0x20 && command <= 0x3F) {
    int32_t total = source_gpu_command_polygon_cost(&context, 0);
    if ((w[0] >> 27) & 1) {
      const int32_t second = source_gpu_command_polygon_cost(&context, 1);
      gpu_queue_quad_second = std::max(second, 0);
      total += second;
    }
    return std::max(total, 0);
  }
  if (command >= 0x40 && command <= 0x5F) return line_cost(w);
  if (command >= 0x60 && command <= 0x7F) return rect_cost(w, &context);
  if (command >= 0x80 && command <= 0x9F) {
    const int32_t width = int32_t(((w[3] & 0x3FF) - 1) & 1023) + 1;
    const int32_t height = int32_t((((w[3] >> 16) & 0x1FF) - 1) & 511) + 1;
    return 2 * width * height + 2;
  }
  if (command == 0x02) return fill_cost(w, &context);
  if (command == 0x00 || command == 0xE3 || command == 0xE4 || command == 0xE5) return 0;
  return 2;
}

// One GP0 word from the guest: into the timed queue, through the collector
// with draw-time accounting, or straight to the collector.
void gpu_write_gp0(uint32_t word) {
  GpuPhase phase;
  if (source_gpu_runtime_active()) {
    source_gpu_runtime_gp0(word);
    return;
  }
  if (queue_model()) {
    credit_advance();
    GpuQueue& q = gpu_queue;
    if (q.count >= kQueueWords) psx_fatal_halt("source GPU FIFO overflow");
    q.words[q.count] = word;
    q.source_addrs[q.count] = gp0_next_source_addr;
    q.ot_ranks[q.count] = uint32_t(uint16_t(gp0_ot_rank));
    ++q.count;
    drain();
    psx_next_service_cycle = 0;
    return;
  }
  if (!gpu_draw_timing_on) {
    gpu_write_gp0_body(word);
    return;
  }
  const int32_t before = gp0_state;
  gpu_write_gp0_body(word);
  if (before > 1 || (gp0_state != 0 && gp0_state != 2)) return;
  charge_draw_time();
}

void gpu_queue_service(void) {
  if (queue_model()) credit_advance();
}

uint32_t gpu_queue_cycles_to_event(void) { return gpu_queue_cycles_to_event_from(psx_get_cycle_count()); }

uint32_t gpu_queue_cycles_to_event_from(uint64_t base) {
  if (source_gpu_queue_enabled || source_gpu_runtime_active()) {
    const GpuQueue& q = gpu_queue;
    if (!source_gpu_runtime_active() && (q.count > 0 || q.credit < 0) && !vram_read_active())
      return q.credit < 0 ? uint32_t((1 - int64_t(q.credit)) / 2) : 1u;
    return 0xFFFFFFFFu;
  }
  if (gpu_draw_timing_on && base < gpu_dma_resume_at)
    return uint32_t(std::min<uint64_t>(gpu_dma_resume_at - base, 0xFFFFFFF0u));
  return 0xFFFFFFFFu;
}

int gpu_queue_has_space(void) { return gpu_queue_has_space_at(psx_get_cycle_count()); }

int gpu_queue_has_space_at(uint64_t base) {
  if (source_gpu_runtime_active()) return source_gpu_runtime_ready() == 1 ? 1 : 0;
  if (source_gpu_queue_enabled || source_gpu_runtime_active()) return gpu_queue.count < kQueueWords ? 1 : 0;
  if (!gpu_draw_timing_on) return 1;
  return base >= gpu_dma_resume_at ? 1 : 0;
}

int gpu_dma_walk_ready(void) {
  if (source_gpu_runtime_active()) return 1;
  if (source_gpu_queue_enabled) credit_advance();
  if (gpu_queue.count > 0 || gp0_state == 1 || gp0_state == 3 || gp0_state == 4) return 0;
  if (!gpu_walk_quad_pending) return 1;
  if (gpu_queue.credit < gpu_walk_quad_floor) return 0;
  gpu_walk_quad_pending = 0;
  return 1;
}

int gpu_dma_source_ll_ready(void) {
  if (source_gpu_runtime_active()) return source_gpu_runtime_ready();
  if (vram_read_active() || source_ll_incomplete_terminator) return -1;
  if (gp0_state == 0) return 1;
  if (gp0_state == 3 && polyline_has_prev >= 2) return 0;
  return -1;
}

int gpu_set_draw_timing(int flag) {
  gpu_draw_timing_on = flag ? 1 : 0;
  return gpu_draw_timing_on;
}

int gpu_draw_timing(void) { return gpu_draw_timing_on; }

}  // extern "C"
