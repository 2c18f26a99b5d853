// The process hook table and the calls through it.
#include "core/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<const PsxProcessHooks *> s_process_hooks{nullptr};

const PsxProcessHooks *process_table() { return s_process_hooks.load(std::memory_order_acquire); }

// "null" cut to fit `size` (with its terminator); the characters written.
size_t process_json_null(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const size_t n = size - 1 < 4 ? size - 1 : 4;
  std::memcpy(buffer, "null", n);
  buffer[n] = '\0';
  return n;
}

bool process_no_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}

}  // namespace

namespace KelvantorV4 {

const char *host_launch_stage_name(uint32_t stage) {
  static const char *const kNames[] = {
      "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
      "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
      "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
      "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit"};
  return stage < sizeof kNames / sizeof kNames[0] ? kNames[stage] : "unknown";
}

LaunchTimingMark::LaunchTimingMark(HostLaunchStage stage, const char *name, const char *detail)
    : hooks_(process_table()) {
  if (hooks_ && hooks_->launch_mark_open) mark_ = hooks_->launch_mark_open(static_cast<uint32_t>(stage), name, detail);
}

LaunchTimingMark::~LaunchTimingMark() {
  if (mark_ && hooks_->launch_mark_close) hooks_->launch_mark_close(mark_, success_ ? 1 : 0);
}

}  // namespace KelvantorV4

extern "C" {

const char *host_launch_timing_stage_name(unsigned stage) { return KelvantorV4::host_launch_stage_name(stage); }

const PsxProcessHooks *psx_process_hooks(void) { return process_table(); }

const PsxProcessHooks *psx_process_hooks_set(const PsxProcessHooks *hooks) {
  return s_process_hooks.exchange(hooks, std::memory_order_acq_rel);
}

void psx_process_session_exit(int status, const char *origin) {
  const PsxProcessHooks *h = process_table();
  if (h && h->session_exit) h->session_exit(status, origin);
  std::fflush(stdout);
  std::exit(status);
}

void psx_process_netplay_soft_exit(const char *origin) {
  const PsxProcessHooks *h = process_table();
  if (h && h->netplay_soft_exit) h->netplay_soft_exit(origin);
}

void psx_process_shutdown_runtime(void) {
  const PsxProcessHooks *h = process_table();
  if (h && h->shutdown_runtime) h->shutdown_runtime();
}

void psx_process_refuse_start(const char *code, const char *title, const char *message, uint32_t seq) {
  const PsxProcessHooks *h = process_table();
  if (h && h->refuse_start) {
    h->refuse_start(code, title, message, seq);
    return;
  }
  std::fprintf(stderr, "kelvantor: start refused (%s)\n", code ? code : "");
}

uint32_t psx_process_player_message_seq(void) {
  const PsxProcessHooks *h = process_table();
  return h && h->player_message_seq ? h->player_message_seq() : 0;
}

void psx_process_player_message_post(const char *title, const char *text) {
  const PsxProcessHooks *h = process_table();
  if (h && h->player_message_post) h->player_message_post(title, text);
}

void psx_process_start_message_box(int allowed, const char *title, const char *text, int information) {
  const PsxProcessHooks *h = process_table();
  if (h && h->start_message_box) h->start_message_box(allowed, title, text, information);
}

size_t psx_process_start_refusal_json(char *buffer, size_t size) {
  const PsxProcessHooks *h = process_table();
  return h && h->start_refusal_json ? h->start_refusal_json(buffer, size) : process_json_null(buffer, size);
}

size_t psx_process_launcher_status_json(char *buffer, size_t size) {
  const PsxProcessHooks *h = process_table();
  return h && h->launcher_status_json ? h->launcher_status_json(buffer, size) : process_json_null(buffer, size);
}

void psx_process_osd_push(const char *text, int32_t duration_ms) {
  const PsxProcessHooks *h = process_table();
  if (h && h->osd_push) h->osd_push(text, duration_ms);
}

bool psx_process_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  const PsxProcessHooks *h = process_table();
  return h && h->osd_image ? h->osd_image(pixels, width, height) : process_no_image(pixels, width, height);
}

bool psx_process_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  const PsxProcessHooks *h = process_table();
  return h && h->osd_volume_image ? h->osd_volume_image(pixels, width, height)
                                  : process_no_image(pixels, width, height);
}

bool psx_process_osd_rec_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  const PsxProcessHooks *h = process_table();
  return h && h->osd_rec_image ? h->osd_rec_image(pixels, width, height) : process_no_image(pixels, width, height);
}

bool psx_process_osd_needs_present(void) {
  const PsxProcessHooks *h = process_table();
  return h && h->osd_needs_present ? h->osd_needs_present() : false;
}

void psx_process_osd_present_done(void) {
  const PsxProcessHooks *h = process_table();
  if (h && h->osd_present_done) h->osd_present_done();
}

unsigned psx_process_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                            uint64_t *overwritten) {
  const PsxProcessHooks *h = process_table();
  if (h && h->launch_timing_snapshot) return h->launch_timing_snapshot(out, capacity, total, overwritten);
  if (total) *total = 0;
  if (overwritten) *overwritten = 0;
  return 0;
}

const char *psx_process_stop_requested(void) {
  const PsxProcessHooks *h = process_table();
  return h && h->stop_requested ? h->stop_requested() : nullptr;
}

}  // extern "C"
