// The frame trace: one record per attempt to render a stereo pair, with the
// time of each named stage, the primitives and guest cycles of each eye, how
// the attempt ended and a short note. Records live in a power-of-two ring and
// are exported as JSON, CSV or a "traceEvents" timeline. Off unless
// PSX_FRAME_TRACE enables it; every call runs on the emulation thread.
#pragma once

#include <cstdint>

constexpr uint32_t kFrameTraceStages = 29;
constexpr uint32_t kFrameTraceRingMax = 4096;

// Flag bits of a record.
enum : uint32_t {
  kFrameTracePublished = 0x001,
  kFrameTraceStale = 0x002,
  kFrameTraceShed = 0x004,
  kFrameTraceFailed = 0x008,
  kFrameTraceXrEmpty = 0x010,
  kFrameTraceScene = 0x020,
  kFrameTraceIo = 0x040,
  kFrameTraceNoTelemetry = 0x080,
  kFrameTraceBaselineReused = 0x100,
  kFrameTraceXrRepeat = 0x200,
};

struct FrameTraceRecord {
  uint64_t seq;
  uint64_t open_ms;
  uint64_t guest_frame;
  uint64_t guest_cycle;
  uint64_t attempt;
  uint64_t pair_id;
  uint64_t pair_age_ms;
  uint32_t stages_us[kFrameTraceStages];
  int32_t shed;
  int32_t shed_ms;
  uint32_t prims;
  uint32_t tex_prims;
  uint32_t prims_l, prims_r;
  uint32_t tex_prims_l, tex_prims_r;
  uint32_t cycles_l, cycles_r;
  uint32_t vram_leaks;
  uint64_t tex_bytes;
  int32_t xr_display_delta_us;
  uint32_t flags;
  int32_t eye_failed;
  uint8_t source;
  uint8_t xr_submit_fresh;
  char note[24];
  char failure[24];
};

extern "C" {
// Configuration.
void psx_frame_trace_configure_from_env(void);
int psx_frame_trace_enabled(void);
int psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(uint64_t (*clock)(void));
void psx_frame_trace_reset(void);
void psx_frame_trace_session(const char *runtime, uint32_t target_period_us);

// Recording: each does nothing while no record is open, except the open.
int psx_frame_trace_open(void);
void psx_frame_trace_add(int stage, uint32_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, int32_t shed, int32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char *failure);
void psx_frame_trace_source(uint32_t code);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t bytes, uint32_t count);
void psx_frame_trace_xr_cadence(int32_t display_delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char *text);
void psx_frame_trace_io(const char *text);
void psx_frame_trace_commit(void);

// Reading.
uint32_t psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_dropped(void);
uint64_t psx_frame_trace_missing(void);
// The newest min(committed, capacity, n) records, oldest first.
uint32_t psx_frame_trace_read(FrameTraceRecord *out, uint32_t n);
// "?" above the last stage.
const char *psx_frame_trace_stage_name(int index);
// The names of the set flags joined by "|", cut to the buffer.
const char *psx_frame_trace_flag_names(uint32_t flags, char *buffer, int size);

// Exports: each answers the full length of its text (without the
// terminator) whatever the buffer, and writes at most size bytes, the last
// one a terminator. max 0 (or above what is held) exports every record.
int psx_frame_trace_to_json(char *buffer, int size, int max);
int psx_frame_trace_to_csv(char *buffer, int size, int max);
int psx_frame_trace_to_chrome_json(char *buffer, int size, int max);
}
