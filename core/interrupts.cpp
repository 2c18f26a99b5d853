// Interrupt controller and VBlank timing. The native model fires a VBlank
// edge every g_psx_vblank_cycles; a comparison profile can replace the period
// with a faithful NTSC field clock.
#include "core/interrupts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/irq_delivery.h"
#include "debug/debug_server.h"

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

struct FieldClock {
  uint32_t clock_fraction;
  uint32_t line_parity;
  uint32_t field;
  uint32_t next_period;
};
FieldClock input_route_field_clock = {103280, 1, 0, 566122};

[[noreturn]] void comparison_refuse(const char *line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(4);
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
  if (input_route_source_fields) {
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
    const char *v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
    s_spu_sample_switch = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
  }
  return s_spu_sample_switch != 0;
}

void select_clock_models() {
  input_route_source_fields = 0;
  input_route_source_raster = 0;
  input_route_source_gpu_status = 0;
  const char *model = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
  if (model && *model) {
    const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
    bool fields = std::strcmp(model, "octoshock-2.2.2-ntsc-fields") == 0;
    if (!fields || !route)
      comparison_refuse("[input-field-clock] invalid model or missing input route\n");
    input_route_source_fields = 1;
    input_route_field_clock = FieldClock{103280, 1, 0, 566122};
    std::fprintf(stderr,
                 "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, "
                 "ratio=103896/65536\n",
                 566122u);
  }
  const char *status = std::getenv("PSX_GPU_STATUS_MODEL");
  if (status && *status)
    comparison_refuse("[input-raster-status] invalid model or missing NTSC raster clock\n");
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

void interrupts_advance_clock(uint32_t n) { cycles_since_vblank += n; }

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
  for (;;) {
    uint32_t period = current_period();
    if (cycles_since_vblank < period || sio_defers_vblank(period)) break;
    fire_vblank_edge();
  }
}

uint32_t interrupts_cycles_to_vblank(void) {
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
  if (i_mask & 1) take(interrupts_cycles_to_vblank());
  take(d->timers_cycles_to_irq(i_mask));
  take(d->cdrom_cycles_to_irq(i_mask));
  take(d->dma_cycles_to_irq(i_mask));
  take(d->sio_cycles_to_irq(i_mask));
  return best;
}

void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn) { s_midframe_audio_pump = fn; }

uint32_t psx_spu_sample_event_cycles_to_next(void) {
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
  uint32_t phase = static_cast<uint32_t>(psx_get_cycle_count() % 768);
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

void interrupts_raster_gp1(uint32_t) {}

int interrupts_raster_gpu_status(uint32_t *) { return 0; }

void interrupts_observer_field_state(uint32_t out[3]) {
  if (!out) return;
  out[0] = cycles_since_vblank;
  if (input_route_source_fields) {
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

}  // extern "C"
