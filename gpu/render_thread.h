// Render thread command ring: one producer (the emulation thread) records
// renderer operations as variable-length records; the render thread runs them
// in order through a callback. Frame markers bound how many frames the
// producer may run ahead, and the producer can borrow the rendering context
// synchronously (rt_acquire / rt_release). Opcodes and payloads belong to
// the renderer that starts the ring.
#pragma once

#include <cstdint>

extern "C" {

// 16 bytes at the start of every record (native byte order); the payload
// follows.
struct RtCmdHeader {
  uint32_t size;          // record bytes, header included: (payload + 31) & ~15
  uint16_t opcode;        // 0 = no command (filler or frame marker)
  uint16_t argument;      // with opcode 0, bit 15 marks a frame marker
  uint32_t payload_size;  // as requested
  uint32_t sequence;      // one counter for records and markers
};
static_assert(sizeof(RtCmdHeader) == 16, "record header layout");

typedef void (*RtExecuteFn)(void* user, const RtCmdHeader* header, const void* payload);
typedef void (*RtContextFn)(void* user, int make_current);
typedef uint64_t (*RtTickFn)(void* user, uint64_t now_ns);

struct RtConfig {
  uint64_t ring_size;          // power of two, at least 1 MiB
  int32_t frames_ahead_limit;  // below 1 counts as 1
  RtExecuteFn execute;         // required
  RtContextFn context;         // required
  void* user;
  RtTickFn tick;  // optional: returns the next tick deadline in ns, or 0
};

struct RtStats {
  uint64_t commands, bytes, frames_recorded, frames_executed, acquires, releases, oversize_rejections;
  uint64_t frames_ahead_waits, space_waits, frames_ahead_wait_ns, space_wait_ns, acquire_wait_ns;
  uint64_t busy_ns, idle_ns, high_water;
  int32_t frames_ahead_limit, running, held;
};

struct RtAcquireEvent {
  uint64_t frame;      // frames recorded at the time
  uint64_t wait;       // ns spent acquiring
  const char* reason;  // constant string ("?" when none was given)
};

constexpr uint32_t kRtFrameMarkerArg = 0x8000;
constexpr uint64_t kRtMinRingBytes = 0x100000;

// Producer side (emulation thread).
void* rt_cmd_begin(uint32_t opcode, uint32_t argument, uint32_t payload_size);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
void rt_acquire(const char* reason);
void rt_release(void);
int rt_start(const RtConfig* config);
int rt_stop(void);

// Queries.
int rt_running(void);
int rt_held(void);
uint64_t rt_frames_ahead(void);
uint64_t rt_backpressure_events(void);
uint64_t rt_render_idle_ns(void);
// What the producer is blocked on: 0 nothing, else one of the kinds below.
// The value stays until the producer has woken up.
int rt_producer_waiting(void);
constexpr int kRtWaitSpace = 1, kRtWaitAhead = 2, kRtWaitDrain = 3, kRtWaitAcquire = 4;
uint64_t rt_now_ns(void);
// Test seam: the clock of rt_now_ns and of the idle ticks (ns); null puts
// the monotonic clock back.
void rt_test_set_clock(uint64_t (*now_ns)(void));
void rt_get_stats(RtStats* out);
int rt_acquire_events(RtAcquireEvent* out, int max);

// Render-thread side (inside the callbacks).
int rt_on_render_thread(void);
void rt_tick_at(uint64_t t);

}  // extern "C"
