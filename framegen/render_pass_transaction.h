// Render-pass transactions: a span of guest code re-run inside a whole-machine
// checkpoint, with guest time frozen under a watchdog and device accesses
// fenced, then restored exactly (hash-verified with PSX_RENDER_PASS_VERIFY).
#pragma once

#include <cstdint>

#include "framegen/render_pass_gl.h"
#include "mods/kelvantor_plugin.h"

extern "C" {

// Transaction types: -1 render pass, -2 local view, 0 and 1 the left and
// right eye of a stereo pair, 2 and 3 those of a local pair.
enum : int {
  kRenderPassTypePass = -1,
  kRenderPassTypeLocalView = -2,
  kRenderPassTypeStereoLeft = 0,
  kRenderPassTypeStereoRight = 1,
  kRenderPassTypeLocalLeft = 2,
  kRenderPassTypeLocalRight = 3,
};

struct RenderPassAttempt {
  char reason[48];
  uint64_t attempt;      // pass_attempts at entry
  uint64_t plan;         // plan serial at entry
  uint64_t guest_cycle;
  uint32_t status, alpha_q16, struct_size;
  uint16_t rect[4];      // x, y, w, h
  PassBeginDiag gl;
};

struct RenderPassStats {
  uint64_t plans, planned, wanted, refused;
  uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
  RenderPassAttempt last_failure;
  uint64_t passes, local_views, local_attempts;
  uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[192];
  uint64_t verify_checks, verify_mismatch;
  uint64_t spans, span_failures;
  uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
  double last_pass_ms, avg_pass_ms;
  double avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
  int32_t watchdog_mark;
};

// 1 when the pass was committed (its picture kept by the renderer), else 0.
// Every refusal leaves the machine untouched and records last_failure.
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassSpanFn span, void *user, int type);
// Availability for kind 0 (render pass), 1 (stereo pair), 2 (local view),
// 3 (local pair): the RenderPassStatus codes.
int transaction_status(int kind);
// The guest-cycle limit of one span: 8,000,000, lowered (never raised) by
// PSX_RENDER_PASS_WATCHDOG; read once per session.
uint64_t render_pass_watchdog_cycles(void);
// The limit an environment value gives (null: unset); *lowered set when the
// value replaced the default (the caller logs it).
uint64_t render_pass_watchdog_parse(const char *value, int *lowered);
void render_pass_reset_session(void);
void render_pass_get_stats(RenderPassStats *out);
// The plan serial and the open-generation mark (planning, plugin interface).
void render_pass_note_plan(uint32_t period, uint32_t wanted, uint32_t planned);
void render_pass_clear_open_generation(void);
// Called by the device-read fence for a refused read during a pass: counts it
// and aborts the span when it is armed (no device is touched).
void render_pass_device_read_refused(uint32_t address, int width);
// A fault noted by the transaction: counts it, logs the first four and
// disables passes for the session at the eighth counted fault.
void render_pass_note_fault(const char *reason);
// Pairs: whether the next eye may reuse the checkpoint the previous eye took
// (the machine is still as that eye's restore left it); whether the last
// transaction's checkpoint was such a reuse; a new plan serial.
void render_pass_eye_checkpoint_reuse(int reuse);
int render_pass_last_checkpoint_reused(void);
uint64_t render_pass_advance_plan_serial(void);

}  // extern "C"
