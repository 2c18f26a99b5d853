// Host spans, host frame stamps and the host sampler interface: where host
// (not guest) time goes. The recorders are callable from any thread; none
// allocates after its ring exists, blocks or fails visibly. The recorders the
// machine and the host frame call (host_span_begin, host_span_end,
// host_frame_stamp) are declared in core/trace_hooks.h.
#pragma once

#include <cstdint>

#include "core/trace_hooks.h"

// Ring sizes: spans, frame stamps and host samples.
constexpr uint32_t kHostSpanSlots = 65536;
constexpr uint32_t kHostStampSlots = 131072;
constexpr uint32_t kHostSampleSlots = 1u << 20;

extern "C" {

struct HostSpanInfo {
  uint64_t start_us;
  uint32_t duration_us, frame, arg;
  uint16_t kind, on_emu_thread;
};

struct HostSample {
  uint64_t rva;
  uint32_t frame, pass;
};

// Microseconds on the monotonic clock since the process's first reading.
uint64_t host_clock_us(void);
void host_span_record(uint32_t kind, uint64_t start_us, uint64_t duration_us, uint32_t arg);
uint64_t host_span_total(void);
int host_span_get(uint64_t seq, HostSpanInfo *out);
const char *host_span_kind_name(uint32_t kind);

// The host frame stamps' readers.
uint64_t host_frame_stamp_total(void);
int host_frame_stamp_get(uint64_t seq, uint32_t *frame, uint64_t *t_us, uint32_t *a, uint32_t *b, uint32_t *faults,
                         uint32_t *half_inblock);

// Host sampler: this build has no sampling back-end.
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_image_base(void);
uint64_t host_sampler_seq(void);
int host_sampler_get(uint64_t seq, HostSample *out);
}
