// Automatic capture: samples the interpreter's counters once per host frame,
// takes a whole-RAM capture snapshot when enough uncompiled code ran, writes
// it on its own thread and hands the result to the code provider. Failed
// writes and refused requests are retried with growing spacing; a request
// that would only repeat the last one without new compiled candidates is
// futile and backs the sampling off.
#include "modules/overlay_autocapture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "cdrom/cdrom.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "modules/autocompile.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_loader.h"

namespace {

constexpr uint64_t kSampleFrames = 120;
constexpr uint64_t kSampleMs = 2000;
constexpr uint64_t kCaptureFrames = 300;
constexpr uint64_t kCaptureMs = 5000;
constexpr uint64_t kQuietDispatches = 128;
constexpr uint64_t kQuietInsns = 100000;
constexpr uint32_t kBackoffMax = 128;

uint64_t (*s_autocapture_clock)(void) = overlay_steady_ms;
const PSXCodeProvider *s_provider_override = nullptr;
int (*s_load_probe)(void) = cdrom_load_in_progress;

std::atomic<int> s_write_state{0};  // 0 idle, 1 writing, 2 written
CaptureSnapshot *s_job = nullptr;
// Never destroyed: a thread still running when the process exits (a start
// refused before shutdown) must not end it through std::terminate.
std::thread &s_autocapture_writer = *new std::thread;

struct AutoState {
  bool enabled = false;
  uint64_t last_check_frame = 0, last_check_ms = 0, last_sample_ms = 0;
  bool sampled = false;
  uint64_t last_dispatches = 0, last_insns = 0, dispatch_delta = 0, insns_delta = 0;
  uint64_t next_frame = 0, next_ms = 0;
  uint64_t pending = 0, provider_retry_frame = 0;
  uint32_t attempts = 0;
  uint64_t last_signature = 0;
  int64_t last_count = -1;
  uint32_t backoff = 1, futile = 0;
  int triggers = 0;
  int gate = 0;
} s;

uint64_t spacing(uint32_t failures) {
  const uint64_t f = 6ull * failures;
  return f < 60 ? f : 60;
}

const PSXCodeProvider *provider() { return s_provider_override ? s_provider_override : code_provider_active(); }

void writer_main(CaptureSnapshot *job) {
  job->signature = write_and_commit_snapshot(capture_snapshot_view(*job), "autocap", job->sequence);
  s_write_state.store(2);
}

bool start_autocapture_writer(CaptureSnapshot *job) {
  s_write_state.store(1);
  try {
    s_autocapture_writer = std::thread(writer_main, job);
  } catch (...) {
    s_write_state.store(0);
    return false;
  }
  return true;
}

void provider_request_try(uint64_t frame, uint64_t now) {
  if (!s.pending || frame < s.provider_retry_frame) return;
  const PSXCodeProvider *p = provider();
  if (p && p->busy && p->busy()) return;
  const int64_t count = overlay_loader_registered_count();
  if (s.pending == s.last_signature && count == s.last_count) {
    ++s.futile;
    if (s.backoff < kBackoffMax) s.backoff *= 2;
    s.next_frame = frame + s.backoff * kCaptureFrames;
    s.next_ms = now + s.backoff * kCaptureMs;
    s.pending = 0;
    s.provider_retry_frame = 0;
    s.attempts = 0;
    return;
  }
  if (p && p->request && p->request()) {
    s.backoff = 1;
    s.last_signature = s.pending;
    s.last_count = count;
    ++s.triggers;
    s.pending = 0;
    s.provider_retry_frame = 0;
    s.attempts = 0;
    return;
  }
  ++s.attempts;
  s.provider_retry_frame = frame + spacing(s.attempts);
}

void clear_all_evidence() {
  if (g_dirty_ram_exec_pc_bitmap) std::memset(g_dirty_ram_exec_pc_bitmap, 0, PSX_EVIDENCE_WORDS * 4u);
  dirty_ram_dispatch_evidence_clear(0, PSX_EVIDENCE_WORDS);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

}  // namespace

CaptureSnapshot *overlay_autocapture_take_job(int *written) {
  if (s_autocapture_writer.joinable()) s_autocapture_writer.join();
  CaptureSnapshot *job = s_job;
  s_job = nullptr;
  if (written) *written = (job && s_write_state.load() == 2 && job->signature != 0) ? 1 : 0;
  s_write_state.store(0);
  return job;
}

void overlay_autocapture_set_clock_for_tests(uint64_t (*now_ms)(void)) {
  s_autocapture_clock = now_ms ? now_ms : overlay_steady_ms;
}
void overlay_autocapture_set_provider_for_tests(const PSXCodeProvider *p) { s_provider_override = p; }
void overlay_autocapture_set_load_probe_for_tests(int (*loading)(void)) {
  s_load_probe = loading ? loading : cdrom_load_in_progress;
}

void overlay_autocapture_reset_for_tests(void) {
  if (s_autocapture_writer.joinable()) s_autocapture_writer.join();
  capture_snapshot_free(s_job);
  s_job = nullptr;
  s_write_state.store(0);
  s = AutoState{};
  s.last_dispatches = g_dirty_window_dispatches;
  s.last_insns = g_dirty_ram_insns_run;
}

void overlay_autocapture_wait_writer_for_tests(void) {
  while (s_write_state.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

extern "C" {

void overlay_autocapture_set_enabled(int enabled) { s.enabled = enabled != 0; }

void overlay_autocapture_tick(void) {
  const uint64_t frame = s_frame_count;
  const uint64_t now = s_autocapture_clock();
  // 1. A finished write is collected.
  if (s_write_state.load() == 2) {
    s.gate = 1;
    if (s_autocapture_writer.joinable()) s_autocapture_writer.join();
    s_write_state.store(0);
    if (!s_job) return;
    if (s_job->signature == 0) {
      ++s_job->retry_count;
      s_job->retry_frame = frame + spacing(s_job->retry_count);
      return;
    }
    s.pending = s_job->signature;
    s.provider_retry_frame = frame;
    s.attempts = 0;
    capture_snapshot_free(s_job);
    s_job = nullptr;
    provider_request_try(frame, now);
    return;
  }
  // 2. A failed snapshot waits for its retry.
  if (s_job) {
    s.gate = 2;
    if (s_write_state.load() != 0 || frame < s_job->retry_frame) return;
    s_job->signature = 0;
    if (!start_autocapture_writer(s_job)) {
      ++s_job->retry_count;
      s_job->retry_frame = frame + spacing(s_job->retry_count);
    }
    return;
  }
  // 3. A written snapshot waits for the provider.
  if (s.pending) {
    s.gate = 3;
    provider_request_try(frame, now);
    return;
  }
  if (!s.enabled || !overlay_capture_is_active()) {
    s.gate = 4;
    return;
  }
  if (s_write_state.load() != 0) {
    s.gate = 5;
    return;
  }
  if (frame - s.last_check_frame < kSampleFrames && now - s.last_check_ms < kSampleMs) {
    s.gate = 6;
    return;
  }
  // Sample.
  s.gate = 0;
  s.last_check_frame = frame;
  s.last_check_ms = now;
  s.last_sample_ms = now;
  s.sampled = true;
  s.dispatch_delta = g_dirty_window_dispatches - s.last_dispatches;
  s.insns_delta = g_dirty_ram_insns_run - s.last_insns;
  s.last_dispatches = g_dirty_window_dispatches;
  s.last_insns = g_dirty_ram_insns_run;
  if (s.dispatch_delta < kQuietDispatches && s.insns_delta < kQuietInsns) return;
  if (s_load_probe && s_load_probe()) return;
  const PSXCodeProvider *p = provider();
  if (p && p->busy && p->busy()) return;
  if (frame < s.next_frame && now < s.next_ms) return;
  s.next_frame = frame + kCaptureFrames;
  s.next_ms = now + kCaptureMs;
  CaptureSnapshot *job = capture_snapshot_create(0, memory_get_ram_bytes());
  if (!job) return;
  job->signature = 0;
  s_job = job;
  if (!start_autocapture_writer(job)) {
    s_job = nullptr;
    capture_snapshot_free(job);
    return;
  }
  clear_all_evidence();
}

void overlay_autocapture_shutdown(void) {
  if (s_write_state.load() == 0) return;
  if (s_autocapture_writer.joinable()) s_autocapture_writer.join();
  capture_snapshot_free(s_job);
  s_job = nullptr;
  s_write_state.store(0);
}

void overlay_autocapture_get_status(int *enabled, int *triggers, uint64_t *dispatch_delta) {
  if (enabled) *enabled = s.enabled ? 1 : 0;
  if (triggers) *triggers = s.triggers;
  if (dispatch_delta) *dispatch_delta = s.dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s.insns_delta; }

void overlay_autocapture_get_futility(uint32_t *backoff, uint32_t *futile) {
  if (backoff) *backoff = s.backoff;
  if (futile) *futile = s.futile;
}

const char *overlay_autocapture_gate_name(void) {
  static const char *const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                       "disabled", "write-busy", "interval"};
  return (s.gate >= 1 && s.gate <= 6) ? kNames[s.gate] : kNames[0];
}

uint64_t overlay_autocapture_ms_since_sample(void) {
  if (!s.sampled) return 0;
  const uint64_t now = s_autocapture_clock();
  return now < s.last_sample_ms ? 0 : now - s.last_sample_ms;
}

void overlay_autocapture_get_gates(uint32_t *active, uint32_t *write_state, uint32_t *job_held, uint32_t *retry_count,
                                   uint32_t *provider_pending, uint32_t *provider_attempts) {
  if (active) *active = static_cast<uint32_t>(overlay_capture_is_active());
  if (write_state) *write_state = static_cast<uint32_t>(s_write_state.load());
  if (job_held) *job_held = s_job ? 1u : 0u;
  if (retry_count) *retry_count = s_job ? s_job->retry_count : 0u;
  if (provider_pending) *provider_pending = s.pending ? 1u : 0u;
  if (provider_attempts) *provider_attempts = s.attempts;
}

}  // extern "C"
