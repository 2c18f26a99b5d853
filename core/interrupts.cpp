// Interrupt controller and VBlank timing. The native model fires a VBlank
// edge every g_psx_vblank_cycles; a comparison profile can replace the period
// with a faithful NTSC field clock or a raster clock.
#include "core/interrupts.h"
#include "core/interrupt_snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/device_ops.h"
#include "core/env.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/trace_hooks.h"

namespace {

uint32_t *s_cause_ptr = nullptr;
uint32_t cycles_since_vblank = 0;
bool s_pal = false;
uint32_t s_generation = 0;
uint32_t last_sio_seq_seen = 0;
uint64_t last_sio_progress_cycle = 0;
PsxMidframeAudioPump s_midframe_audio_pump = nullptr;
int s_spu_sample_switch = -1;  // unset until first use

// Comparison clock models.
uint8_t input_route_source_fields = 0;
uint8_t input_route_source_raster = 0;
uint8_t input_route_source_gpu_status = 0;
bool s_state_load_raster_present = false;

[[noreturn]] void comparison_refuse(const char *line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(4);
}

struct FieldClock {
  uint32_t clock_fraction;
  uint32_t line_parity;
  uint32_t field;
  uint32_t next_period;
};
FieldClock input_route_field_clock = {103280, 1, 0, 566122};

// Raster clock: the NTSC scan position in video cycles (103896/65536 video
// cycles per guest cycle), with VBlank rises at the configured display range.
struct RouteRasterClock {
  uint64_t cycle;
  uint64_t rise_cycle;
  uint32_t fraction;
  uint32_t segment_left;
  uint32_t short_segment;
  uint32_t line_parity;
  uint32_t line;
  uint32_t line_count;
  uint32_t field;
  uint32_t display_mode;
  uint32_t vrange_start;
  uint32_t vrange_end;
  uint32_t in_vblank;
  uint32_t rises;
  uint32_t display_y;
  uint32_t display_row;
  uint32_t vram_line;
  uint32_t row_parity;
};
static_assert(sizeof(RouteRasterClock) == 80, "raster record is 80 bytes");
constexpr RouteRasterClock kRasterInitial = {0, 0, 0, 3212, 0, 0, 0, 263, 0, 0, 16, 256, 1, 0, 0, 0, 0, 0};
RouteRasterClock input_route_raster = kRasterInitial;
uint32_t input_route_raster_pending = 0;
uint64_t input_route_raster_deadline = ~0ull;

constexpr uint64_t kVideoNum = 103896;

// Guest cycles that v video cycles take from sub-cycle position f.
uint64_t video_to_guest(uint64_t v, uint32_t f) { return (v * 65536 - f + (kVideoNum - 1)) / kVideoNum; }

void raster_timer_event(uint64_t cycle, int kind, uint32_t value, bool events) {
  if (events && device_hook::timers_source_raster_enabled())
    device_hook::timers_source_raster_event(nullptr, cycle, kind, value);
}

void raster_displayed_line(RouteRasterClock &r, bool interlace480) {
  uint32_t row = interlace480 ? r.display_row * 2 + r.row_parity : r.display_row;
  r.vram_line = (r.display_y + row) & 0x1FF;
  r.display_row = (r.display_row + 1) & 0x1FF;
}

// Starts the segment after a boundary; true when a VBlank rise was recorded.
bool raster_next_segment(RouteRasterClock &r, uint64_t boundary, bool events) {
  if (r.short_segment == 0) {
    r.segment_left = 200;
    r.short_segment = 1;
    raster_timer_event(boundary, 1, r.in_vblank, events);
    return false;
  }
  r.short_segment = 0;
  r.line_parity ^= 1;
  r.segment_left = 3213 - r.line_parity;
  if (r.line == r.line_count - 2) r.field = (r.display_mode & 0x20) ? (r.field ^ 1) : 0;
  r.line += 1;
  if (r.line >= r.line_count) {
    r.line = 0;
    r.line_count = 263 - r.field;
  }
  const uint32_t L = r.line;
  const bool interlace480 = (r.display_mode & 0x24) == 0x24;
  auto start_display = [&] {
    uint32_t was = r.in_vblank;
    r.in_vblank = 0;
    if (was) raster_timer_event(boundary, 2, 0, events);
    raster_displayed_line(r, interlace480);
  };
  if (L == r.vrange_end) {
    if (!r.in_vblank) {
      r.in_vblank = 1;
      r.display_row = 0;
      r.row_parity = interlace480 ? (r.field ^ 1) : 0;
      if (L == r.vrange_start) {
        r.in_vblank = 0;
        raster_displayed_line(r, interlace480);
        return false;
      }
      r.rise_cycle = boundary;
      r.rises += 1;
      raster_timer_event(boundary, 2, 1, events);
      r.vram_line = r.display_y;
      return true;
    }
    if (L == r.vrange_start) start_display();
    else r.vram_line = r.display_y;
    return false;
  }
  if (L == r.vrange_start) {
    start_display();
    return false;
  }
  if (r.in_vblank) r.vram_line = r.display_y;
  else raster_displayed_line(r, interlace480);
  return false;
}

void raster_step(RouteRasterClock &r, uint32_t n, bool events) {
  uint64_t acc = uint64_t(n) * kVideoNum + r.fraction;
  uint64_t d = acc >> 16;
  uint64_t consumed = 0;
  while (d >= r.segment_left) {
    d -= r.segment_left;
    consumed += r.segment_left;
    raster_next_segment(r, r.cycle + video_to_guest(consumed, r.fraction), events);
  }
  r.segment_left -= static_cast<uint32_t>(d);
  r.fraction = static_cast<uint32_t>(acc & 0xFFFF);
  r.cycle += n;
  if (events && device_hook::timers_source_raster_enabled()) device_hook::timers_source_raster_finish(r.cycle);
}

void input_route_raster_recompute() {
  RouteRasterClock copy = input_route_raster;
  uint64_t t = 0;
  input_route_raster_deadline = ~0ull;
  for (int i = 0; i < 1056; ++i) {
    t += copy.segment_left;
    if (raster_next_segment(copy, 0, false)) {
      uint64_t dist = video_to_guest(t, input_route_raster.fraction);
      if (dist < 0xFFFFFFFFull) input_route_raster_deadline = input_route_raster.cycle + dist;
      return;
    }
  }
}

uint32_t raster_period() {
  if (input_route_raster_deadline == ~0ull) return 0xFFFFFFFFu;
  uint64_t p = input_route_raster_deadline - input_route_raster.rise_cycle;
  return p > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
}

void raster_require_synced(const char *line) {
  if (input_route_raster.cycle != psx_cycle_count) comparison_refuse(line);
}

void refuse_pal_under_field_profile() {
  if (g_psx_devices->gpu_video_standard_is_pal())
    comparison_refuse("[input-field-clock] NTSC comparison profile cannot run PAL display mode\n");
}

uint32_t current_period() {
  if (input_route_source_fields) {
    refuse_pal_under_field_profile();
    return input_route_field_clock.next_period;
  }
  return g_psx_vblank_cycles;
}

bool sio_defers_vblank(uint32_t period) {
  if (!g_psx_devices->sio_card_protocol_active()) return false;
  uint64_t now = psx_get_cycle_count();
  uint64_t since = now >= last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
  return since < 10ull * period;
}

void advance_field_clock() {
  FieldClock &fc = input_route_field_clock;
  uint32_t lines;
  if (g_psx_devices->gpu_display_is_interlaced()) {
    lines = fc.field == 0 ? 262 : 263;
    fc.field ^= 1;
  } else {
    lines = 263;
    fc.field = 0;
  }
  uint64_t b = uint64_t(fc.line_parity) + lines;
  uint64_t v = uint64_t(lines) * 3412 + b / 2;
  uint64_t c = v * 65536 - fc.clock_fraction;
  uint64_t period = (c + 103895) / 103896;
  fc.next_period = static_cast<uint32_t>(period);
  fc.clock_fraction = static_cast<uint32_t>(period * 103896 - c);
  fc.line_parity = static_cast<uint32_t>(b & 1);
}

void fire_vblank_edge() {
  if (input_route_source_raster) {
    input_route_raster_pending -= 1;
    cycles_since_vblank = static_cast<uint32_t>(input_route_raster.cycle - input_route_raster.rise_cycle);
  } else if (input_route_source_fields) {
    refuse_pal_under_field_profile();
    cycles_since_vblank -= input_route_field_clock.next_period;
    advance_field_clock();
  } else {
    cycles_since_vblank -= g_psx_vblank_cycles;
  }
  dispatch_count = 0;
  uint64_t now = psx_get_cycle_count();
  event_ring_record_aux(10, 16, now);
  event_ring_record_aux(9, 16, now + g_psx_vblank_cycles);
  i_stat |= 1;
  psx_irq_refresh_cause_ip2();
  device_trace_note(0, 0);
  ++g_vblank_raise_count;
  event_ring_record(3, 0);
  g_psx_devices->gpu_vblank_tick();
  psx_guest_cycle_scale_vblank();
  if (s_midframe_audio_pump) s_midframe_audio_pump();
}

bool spu_sample_switch_on() {
  if (s_spu_sample_switch < 0) {
    s_spu_sample_switch = env_is("PSX_SPU_SAMPLE_EVENTS", "0") ? 0 : 1;
  }
  return s_spu_sample_switch != 0;
}

void select_clock_models() {
  input_route_source_fields = 0;
  input_route_source_raster = 0;
  input_route_source_gpu_status = 0;
  input_route_raster_pending = 0;
  const char *model = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
  if (model && *model) {
    const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
    bool raster = std::strcmp(model, "octoshock-2.2.2-ntsc-raster") == 0;
    bool fields = std::strcmp(model, "octoshock-2.2.2-ntsc-fields") == 0;
    if ((!raster && !fields) || !route) comparison_refuse("[input-field-clock] invalid model or missing input route\n");
    if (raster) {
      input_route_source_raster = 1;
      input_route_raster = kRasterInitial;
      input_route_raster_recompute();
      std::fprintf(stderr,
                   "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; "
                   "native IRQ deferral/GPUSTAT/timers retained\n",
                   static_cast<unsigned long long>(input_route_raster_deadline));
    } else {
      input_route_source_fields = 1;
      input_route_field_clock = FieldClock{103280, 1, 0, 566122};
      std::fprintf(stderr,
                   "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, "
                   "ratio=103896/65536\n",
                   566122u);
    }
  }
  const char *status = std::getenv("PSX_GPU_STATUS_MODEL");
  if (status && *status) {
    if (std::strcmp(status, "octoshock-2.2.2-raster") != 0 || !input_route_source_raster)
      comparison_refuse("[input-raster-status] invalid model or missing NTSC raster clock\n");
    input_route_source_gpu_status = 1;
    std::fprintf(stderr,
                 "[input-raster-status] experimental source GPUSTAT31/13; native readiness and "
                 "rendering retained\n");
  }
}

}  // namespace

extern "C" {

uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;
uint32_t dispatch_count = 0;
uint64_t g_psx_device_gen = 0;

uint64_t g_spu_sample_deadline_queries = 0;
uint64_t g_spu_sample_mode_rejects = 0;
uint64_t g_spu_sample_pump_null_rejects = 0;
uint64_t g_spu_sample_ctrl_rejects = 0;
uint64_t g_spu_sample_enabled_queries = 0;
uint32_t g_spu_sample_last_query_phase = 0;
uint32_t g_spu_sample_last_query_delta = 0;
uint64_t g_spu_sample_service_checks = 0;
uint64_t g_spu_sample_enabled_services = 0;
uint32_t g_spu_sample_last_service_phase = 0;
uint64_t g_spu_sample_raw_boundaries = 0;
uint64_t g_spu_sample_deferred_mismatches = 0;
uint64_t g_spu_sample_service_pumps = 0;

void psx_irq_raise(uint32_t line, uint32_t detail) {
  i_stat |= 1u << (line & 31);
  psx_irq_refresh_cause_ip2();
  device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t *cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

uint32_t *psx_irq_refresh_cause_ip2(void) {
  if (s_cause_ptr) {
    uint32_t ip2 = (i_stat & i_mask & 0x7FFu) ? 0x400u : 0;
    *s_cause_ptr = (*s_cause_ptr & ~0x400u) | ip2;
  }
  return s_cause_ptr;
}

void interrupts_init(void) {
  select_clock_models();
  dispatch_count = 0;
  cycles_since_vblank = 0;
  i_stat = 0;
  i_mask = 0;
  g_vblank_raise_count = 0;
  last_sio_seq_seen = g_psx_devices->sio_get_seq();
  last_sio_progress_cycle = psx_get_cycle_count();
  s_state_load_raster_present = false;
  psx_irq_delivery_reset();
  psx_irq_refresh_cause_ip2();
}

void interrupts_advance_clock(uint32_t n) {
  cycles_since_vblank += n;
  if (!input_route_source_raster) return;
  uint32_t rises = input_route_raster.rises;
  raster_step(input_route_raster, n, true);
  if (input_route_raster.rises != rises) {
    input_route_raster_pending += input_route_raster.rises - rises;
    if (input_route_raster_pending >= 2)
      comparison_refuse("[input-raster-clock] more than one undelivered VBlank; comparison unsupported\n");
    input_route_raster_recompute();
  }
}

void interrupts_advance_cycles(uint32_t n) {
  interrupts_advance_clock(n);
  interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
  ++g_psx_device_gen;
  uint32_t seq = g_psx_devices->sio_get_seq();
  if (seq != last_sio_seq_seen) {
    last_sio_seq_seen = seq;
    last_sio_progress_cycle = psx_get_cycle_count();
  }
  if (input_route_source_raster) {
    if (input_route_raster_pending && !sio_defers_vblank(raster_period())) fire_vblank_edge();
    return;
  }
  for (;;) {
    uint32_t period = current_period();
    if (cycles_since_vblank < period || sio_defers_vblank(period)) break;
    fire_vblank_edge();
  }
}

int interrupts_sio_progress_unseen(void) { return g_psx_devices->sio_get_seq() != last_sio_seq_seen ? 1 : 0; }

uint32_t interrupts_cycles_to_vblank(void) {
  if (input_route_source_raster) {
    if (input_route_raster_pending) return 0;
    if (input_route_raster_deadline == ~0ull) return 0xFFFFFFFFu;
    if (input_route_raster_deadline <= input_route_raster.cycle) return 0;
    uint64_t d = input_route_raster_deadline - input_route_raster.cycle;
    return d >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(d);
  }
  uint32_t period = current_period();
  return cycles_since_vblank >= period ? 0 : period - cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }

void interrupts_set_cycles_since_vblank(uint32_t n) {
  if ((input_route_source_fields || input_route_source_raster) && !s_state_load_raster_present)
    comparison_refuse(
        "[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster "
        "clock would be a stub)\n");
  cycles_since_vblank = n;
}

uint32_t cycles_to_next_event(void) {
  const PsxDeviceOps *d = g_psx_devices;
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&](uint32_t v) {
    if (v < best) best = v;
  };
  const uint64_t now = psx_get_cycle_count();
  if (i_mask & 1) take(interrupts_cycles_to_vblank());
  take(d->timers_cycles_to_irq_from(i_mask, now));
  take(d->cdrom_cycles_to_irq_from(i_mask, now));
  take(d->dma_cycles_to_irq_from(i_mask, now));
  take(d->sio_cycles_to_irq_from(i_mask, now));
  return best;
}

void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn) { s_midframe_audio_pump = fn; }

uint32_t psx_spu_sample_event_cycles_to_next(void) {
  return psx_spu_sample_event_cycles_to_next_from(psx_get_cycle_count());
}

uint32_t psx_spu_sample_event_cycles_to_next_from(uint64_t base) {
  ++g_spu_sample_deadline_queries;
  if (!spu_sample_switch_on()) {
    ++g_spu_sample_mode_rejects;
    return 0xFFFFFFFFu;
  }
  if (!s_midframe_audio_pump) {
    ++g_spu_sample_pump_null_rejects;
    return 0xFFFFFFFFu;
  }
  if (!input_route_source_raster && !(g_psx_devices->spu_ctrl_read() & 0x40u)) {
    ++g_spu_sample_ctrl_rejects;
    return 0xFFFFFFFFu;
  }
  ++g_spu_sample_enabled_queries;
  uint32_t phase = static_cast<uint32_t>(base % 768);
  g_spu_sample_last_query_phase = phase;
  g_spu_sample_last_query_delta = 768 - phase;
  return 768 - phase;
}

void psx_spu_sample_event_service(void) {
  ++g_spu_sample_service_checks;
  if (!spu_sample_switch_on() || !s_midframe_audio_pump) return;
  if (!(g_psx_devices->spu_ctrl_read() & 0x40u)) return;
  ++g_spu_sample_enabled_services;
  uint64_t now = psx_get_cycle_count();
  uint32_t phase = static_cast<uint32_t>(now % 768);
  g_spu_sample_last_service_phase = phase;
  if (psx_cycle_count % 768 == 0 && phase != 0) ++g_spu_sample_deferred_mismatches;
  if (phase != 0) return;
  ++g_spu_sample_raw_boundaries;
  ++g_spu_sample_service_pumps;
  s_midframe_audio_pump();
}

int psx_video_timing_set_pal(int pal) {
  bool p = pal != 0;
  if (p == s_pal) return 0;
  s_pal = p;
  if (p) {
    g_psx_vblank_cycles = 677376;
    g_psx_hblank_cycles = 2157;
    g_psx_lines_per_frame = 314;
  } else {
    g_psx_vblank_cycles = 564480;
    g_psx_hblank_cycles = 2146;
    g_psx_lines_per_frame = 263;
  }
  ++s_generation;
  return 1;
}

int psx_video_timing_is_pal(void) { return s_pal ? 1 : 0; }
uint32_t psx_video_timing_generation(void) { return s_generation; }

void interrupts_raster_gp1(uint32_t word) {
  if (!input_route_source_raster) return;
  static const char *kUnsync = "[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n";
  raster_require_synced(kUnsync);
  RouteRasterClock &r = input_route_raster;
  switch ((word >> 24) & 0x3F) {
    case 0x00:
      r.display_mode = 0;
      r.vrange_start = 16;
      r.vrange_end = 256;
      r.display_y = 0;
      break;
    case 0x05: r.display_y = (word >> 10) & 0x1FF; return;
    case 0x07:
      r.vrange_start = word & 0x3FF;
      r.vrange_end = (word >> 10) & 0x3FF;
      break;
    case 0x08:
      if (word & 0x08) comparison_refuse(kUnsync);
      r.display_mode = word & 0xF7;
      break;
    default: return;
  }
  input_route_raster_recompute();
  g_psx_cycle_fast_limit = 0;
  psx_devices_mmio_sync();
}

int interrupts_raster_gpu_status(uint32_t *out) {
  if (!input_route_source_gpu_status) return 0;
  raster_require_synced("[input-raster-status] unsynchronized GPUSTAT read\n");
  uint32_t bits = ((input_route_raster.vram_line & 1) ? 0x80000000u : 0) | (input_route_raster.field ? 0 : 0x2000u);
  if (out) *out = (*out & ~0x80002000u) | bits;
  return 1;
}

void interrupts_observer_field_state(uint32_t out[3]) {
  if (!out) return;
  out[0] = cycles_since_vblank;
  if (input_route_source_raster) {
    out[1] = input_route_raster_deadline == ~0ull
                 ? 0xFFFFFFFFu
                 : static_cast<uint32_t>(input_route_raster_deadline - input_route_raster.rise_cycle);
    out[2] = input_route_raster.field;
  } else if (input_route_source_fields) {
    out[1] = input_route_field_clock.next_period;
    out[2] = input_route_field_clock.field;
  } else {
    out[1] = g_psx_vblank_cycles;
    out[2] = 0xFFFFFFFFu;
  }
}

uint64_t interrupts_cosim_hash(uint64_t seed) {
  uint64_t h = seed;
  auto feed = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  };
  feed(cycles_since_vblank, 4);
  feed(last_sio_progress_cycle, 8);
  feed(psx_get_in_exception() ? 1 : 0, 1);
  return h;
}

void interrupts_cosim_dump(uint32_t *out_cycles, uint32_t *out_in_exception) {
  if (out_cycles) *out_cycles = cycles_since_vblank;
  if (out_in_exception) *out_in_exception = psx_get_in_exception() ? 1 : 0;
}

void interrupts_reset_env_cache_for_tests(void) { s_spu_sample_switch = -1; }

int interrupts_raster_model_active(void) { return input_route_source_raster ? 1 : 0; }

void interrupts_take_sio_progress_marks(void) {
  last_sio_seq_seen = g_psx_devices->sio_get_seq();
  last_sio_progress_cycle = psx_get_cycle_count();
}

}  // extern "C"

// --- Snapshot records -------------------------------------------------------

namespace {

using le_bytes::get32;
using le_bytes::get64;
using le_bytes::put32;
using le_bytes::put64;

// 38360 = 103896 mod 65536: the sub-cycle position follows from the cycle.
constexpr uint32_t kRasterFractionStep = 38360;

void raster_encode(const RouteRasterClock &r, uint8_t *dst) {
  put64(dst, r.cycle);
  put64(dst + 8, r.rise_cycle);
  const uint32_t words[16] = {r.fraction,  r.segment_left, r.short_segment, r.line_parity, r.line,      r.line_count,
                              r.field,     r.display_mode, r.vrange_start,  r.vrange_end,  r.in_vblank, r.rises,
                              r.display_y, r.display_row,  r.vram_line,     r.row_parity};
  for (int i = 0; i < 16; ++i) put32(dst + 16 + 4 * i, words[i]);
}

bool raster_decode(const uint8_t *src, RouteRasterClock &r) {
  r.cycle = get64(src);
  r.rise_cycle = get64(src + 8);
  uint32_t *words[16] = {&r.fraction,  &r.segment_left, &r.short_segment, &r.line_parity, &r.line,      &r.line_count,
                         &r.field,     &r.display_mode, &r.vrange_start,  &r.vrange_end,  &r.in_vblank, &r.rises,
                         &r.display_y, &r.display_row,  &r.vram_line,     &r.row_parity};
  for (int i = 0; i < 16; ++i) *words[i] = get32(src + 16 + 4 * i);
  const uint32_t want = static_cast<uint32_t>((r.cycle * kRasterFractionStep) & 0xFFFF);
  if (r.fraction != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 r.fraction, static_cast<unsigned long long>(r.cycle), want);
    return false;
  }
  if (r.segment_left < 1 || r.segment_left > 3213 || r.short_segment > 1 || r.line_parity > 1) return false;
  if (r.short_segment == 1 && r.segment_left > 200) return false;
  if ((r.line_count != 262 && r.line_count != 263) || r.line >= r.line_count) return false;
  if (r.display_mode & 0xFFFFFF08u) return false;
  if (r.field >= 2 || r.vrange_start >= 1024 || r.vrange_end >= 1024 || r.in_vblank >= 2) return false;
  if (r.display_y >= 512 || r.display_row >= 512 || r.vram_line >= 512 || r.row_parity >= 2) return false;
  return r.rise_cycle <= r.cycle;
}

constexpr uint32_t kSourceTailTag = 0x31525349u;  // "ISR1"
constexpr uint32_t kSourceTailBytes = 92;

}  // namespace

extern "C" {

uint32_t interrupts_timing_wire_bytes(void) { return 64; }

void interrupts_timing_wire_write(uint8_t *dst) {
  if (!dst) return;
  put32(dst, input_route_field_clock.clock_fraction);
  put32(dst + 4, input_route_field_clock.line_parity);
  put32(dst + 8, input_route_field_clock.field);
  put32(dst + 12, input_route_field_clock.next_period);
  put32(dst + 16, input_route_raster_pending);
  put32(dst + 20, last_sio_seq_seen);
  put64(dst + 24, last_sio_progress_cycle);
  put64(dst + 32, post_exception_cooldown_until);
  for (int i = 0; i < 3; ++i) put32(dst + 40 + 4 * i, source_irq_slot[i]);
  uint32_t from = 0, target = 0;
  psx_defer_switch_get(&from, &target);
  put32(dst + 52, from);
  put32(dst + 56, target);
  put32(dst + 60, psx_defer_switch_pending());
}

int interrupts_timing_wire_read(const uint8_t *src, uint32_t len) {
  if (!src || len != 64) return 0;
  input_route_field_clock.clock_fraction = get32(src);
  input_route_field_clock.line_parity = get32(src + 4);
  input_route_field_clock.field = get32(src + 8);
  input_route_field_clock.next_period = get32(src + 12);
  input_route_raster_pending = get32(src + 16);
  last_sio_seq_seen = get32(src + 20);
  last_sio_progress_cycle = get64(src + 24);
  post_exception_cooldown_until = get64(src + 32);
  for (int i = 0; i < 3; ++i) source_irq_slot[i] = get32(src + 40 + 4 * i);
  psx_defer_switch_set(get32(src + 60), get32(src + 52), get32(src + 56));
  return 1;
}

uint32_t interrupts_raster_wire_bytes(void) { return 80; }

void interrupts_raster_wire_write(uint8_t *dst) {
  if (dst) raster_encode(input_route_raster, dst);
}

int interrupts_raster_wire_check(const uint8_t *src, uint32_t len) {
  RouteRasterClock scratch;
  return (src && len == 80 && raster_decode(src, scratch)) ? 1 : 0;
}

int interrupts_raster_wire_read(const uint8_t *src, uint32_t len) {
  RouteRasterClock scratch;
  if (!src || len != 80 || !raster_decode(src, scratch)) return 0;
  input_route_raster = scratch;
  return 1;
}

int interrupts_raster_comparison_active(void) { return input_route_source_raster ? 1 : 0; }

void interrupts_note_state_load(int raster_present) {
  s_state_load_raster_present = raster_present != 0;
  input_route_raster_recompute();
}

uint32_t interrupts_source_snapshot_bytes(void) { return input_route_source_raster ? kSourceTailBytes : 0; }

void interrupts_source_snapshot_write(uint8_t *dst) {
  if (!dst || !input_route_source_raster) return;
  put32(dst, kSourceTailTag);
  put32(dst + 4, input_route_source_gpu_status ? 3 : 1);
  put32(dst + 8, input_route_raster_pending);
  raster_encode(input_route_raster, dst + 12);
}

int interrupts_source_snapshot_read(const uint8_t *src, uint32_t len, int apply) {
  if (len != interrupts_source_snapshot_bytes()) return 0;
  if (len == 0) return 1;
  if (!src || get32(src) != kSourceTailTag) return 0;
  if (get32(src + 4) != (input_route_source_gpu_status ? 3u : 1u)) return 0;
  const uint32_t pending = get32(src + 8);
  RouteRasterClock scratch;
  if (pending >= 2 || !raster_decode(src + 12, scratch)) return 0;
  if (!apply) return 1;
  input_route_raster = scratch;
  input_route_raster_pending = pending;
  input_route_raster_recompute();
  psx_next_service_cycle = 0;
  return 1;
}

int interrupts_raster_perturb(const char *name) {
  if (!name || !*name) return 0;
  if (std::strcmp(name, "raster_fraction") == 0) {
    ++input_route_raster.fraction;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", input_route_raster.fraction);
  } else if (std::strcmp(name, "raster_cycle") == 0) {
    ++input_route_raster.cycle;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                 static_cast<unsigned long long>(input_route_raster.cycle));
  } else if (std::strcmp(name, "raster_rises") == 0) {
    ++input_route_raster.rises;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", input_route_raster.rises);
  } else {
    return 0;
  }
  return 1;
}

int interrupts_timing_perturb(const char *name) {
  if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
  post_exception_cooldown_until = psx_get_cycle_count() + 1000000;
  return 1;
}

}  // extern "C"
