// Parity trace (one guest thread's control flow and watched words), device
// trace (interrupt lines and VBlank edges) and the publish ring (guest PCs the
// core publishes as resume points). Rings are allocated on first use.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

struct ParityTraceEntry {
  uint64_t seq;
  uint32_t frame, kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[6], wwpc[6];
  uint64_t wwcy[6];
  uint32_t wwf[6], wwt[6];
};

struct DeviceTraceEntry {
  uint64_t seq, cycle;
  uint32_t frame, source, detail;
};

struct PublishEntry {
  uint64_t seq, cycle;
  uint32_t frame, site, pc, value, dispatchable;
};

constexpr uint32_t kParityRingSize = 131072;
constexpr uint32_t kDeviceRingSize = 1u << 20;
constexpr uint32_t kPublishRingSize = 1024;

uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int epc_off, int state_off, const uint32_t *watch,
                         int n);
void parity_trace_arm(int on);
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
const char *parity_kind_str(uint32_t kind);
void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
uint32_t parity_trace_get(ParityTraceEntry *out, uint32_t n);
uint32_t parity_trace_reads_get(ParityTraceEntry *out, uint32_t n);
// Side-effect-free reader for the dispatch hook: recorders never go
// through the bus.
uint32_t parity_rw_cb(CPUState *cpu, uint32_t address);

void device_trace_arm(int on);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
void device_trace_note(uint32_t source, uint32_t detail);
uint32_t device_trace_get(DeviceTraceEntry *out, uint32_t n);
const char *device_source_str(uint32_t source);

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t value);
uint64_t psx_publish_seq(void);
const PublishEntry *psx_publish_get(uint64_t seq);
const PublishEntry *psx_publish_last_for(uint32_t pc);
const char *psx_publish_site_name(uint32_t site);
}

// Start-up arming from PSX_PARITY_TRACE, PSX_PARITY_TCB, PSX_PARITY_TRIGGER,
// PSX_PARITY_WATCH and PSX_DEVTRACE, once the machine is ready.
void parity_trace_arm_from_env();
