// Process-level services the layers below the program reach at run time:
// the end of the session, the refusal of a start, the player message, the
// on-screen display and the launch timing ring. They live higher up (the
// program's start-up, the in-game display); the program fills this table
// first thing at start-up and everything below calls through it.
//
// Each entry, when filled, is exactly the service it stands for. An entry
// left empty (a test program that never ran the program's start-up) does the
// documented fallback of its caller below: nothing the session owns runs,
// and what needs the session is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KelvantorV4 {

// The slow steps of a launch a timing mark can stand for.
enum class HostLaunchStage : uint32_t {
  provider_commit = 0,
  runtime_commit = 1,
  commit = 2,
  disc_hash = 3,
  prepare_resources = 4,
  media_provider = 5,
  resolve = 6,
  overlay_verify = 7,
  derived_disc = 8,
  save_state = 9,
  build_disc_index = 10,
  overlay_worker = 11,
  overlay_join = 12,
  plugin_activation = 13,
  plugin_callback = 14,
  provider_netplay_commit = 15,
};

// The stage's name; "unknown" for any other number.
const char *host_launch_stage_name(uint32_t stage);

// One finished launch timing mark.
struct HostLaunchTimingRecord {
  uint64_t seq = 0;
  uint64_t parent_seq = 0;
  uint64_t start_us = 0;
  uint64_t duration_us = 0;
  uint32_t stage = 0;
  bool truncated = false;
  // Set by the mark's owner when the timed work succeeded.
  bool success = false;
  char name[64] = {};
  char detail[64] = {};
};

}  // namespace KelvantorV4

extern "C" {

// One record as the ring holds it, with its position in the running count.
struct HostLaunchTimingSlot {
  uint64_t sequence;
  KelvantorV4::HostLaunchTimingRecord record;
};

// The stage's name; "unknown" for any number past the last stage.
const char *host_launch_timing_stage_name(unsigned stage);

typedef bool (*PsxProcessImageFn)(const uint32_t **pixels, int32_t *width, int32_t *height);

struct PsxProcessHooks {
  // --- Session exit ---
  // Records the origin, shuts the runtime down and ends the process with
  // `status`; never returns.
  void (*session_exit)(int status, const char *origin);
  // Asks a netplay match to end from inside the frame, recording the origin.
  void (*netplay_soft_exit)(const char *origin);
  // Stops what the session started; safe to call more than once.
  void (*shutdown_runtime)(void);

  // --- Start refusal and the player message ---
  // The refusal of a start; `seq` is the player-message sequence number read
  // before the failing step.
  void (*refuse_start)(const char *code, const char *title, const char *message, uint32_t seq);
  uint32_t (*player_message_seq)(void);
  void (*player_message_post)(const char *title, const char *text);
  // A warning (or information) box, shown only when `allowed` is not 0.
  void (*start_message_box)(int allowed, const char *title, const char *text, int information);
  // The recorded refusal and the launcher rows as JSON ("null" for none);
  // the number of characters written.
  size_t (*start_refusal_json)(char *buffer, size_t size);
  size_t (*launcher_status_json)(char *buffer, size_t size);

  // --- On-screen display ---
  void (*osd_push)(const char *text, int32_t duration_ms);
  PsxProcessImageFn osd_image;
  PsxProcessImageFn osd_volume_image;
  PsxProcessImageFn osd_rec_image;
  bool (*osd_needs_present)(void);
  void (*osd_present_done)(void);

  // --- Launch timing ---
  // Opens a mark (its parent is the thread's innermost open mark) and returns
  // its handle; closing it with the outcome appends the record. Marks close
  // in reverse order of opening on each thread.
  void *(*launch_mark_open)(uint32_t stage, const char *name, const char *detail);
  void (*launch_mark_close)(void *mark, int success);
  // The ring's read-out (see psx_process_launch_timing_snapshot).
  unsigned (*launch_timing_snapshot)(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                     uint64_t *overwritten);

  // --- Stop request ---
  // The origin of a pending request to end the process (SIGINT or SIGTERM
  // arrived), or null: loops that do not run the session's frame (the
  // launcher window) end on it.
  const char *(*stop_requested)(void);
};

// The table in use; null before start-up fills it.
const PsxProcessHooks *psx_process_hooks(void);
// Replaces the table (null empties it); returns the old one. The table must
// outlive its use.
const PsxProcessHooks *psx_process_hooks_set(const PsxProcessHooks *hooks);

// --- The calls; each one's fallback for an empty entry ---

// Empty: flushes standard output and ends the process with `status`.
[[noreturn]] void psx_process_session_exit(int status, const char *origin);
// Empty: nothing (no match to leave).
void psx_process_netplay_soft_exit(const char *origin);
// Empty: nothing (no session runs).
void psx_process_shutdown_runtime(void);

// Empty: "kelvantor: start refused (<code>)" on standard error, nothing
// recorded.
void psx_process_refuse_start(const char *code, const char *title, const char *message, uint32_t seq);
// Empty: 0.
uint32_t psx_process_player_message_seq(void);
// Empty: the message is dropped.
void psx_process_player_message_post(const char *title, const char *text);
// Empty: no box.
void psx_process_start_message_box(int allowed, const char *title, const char *text, int information);
// Empty: "null" (nothing recorded), cut to fit; 0 for a null buffer or size 0.
size_t psx_process_start_refusal_json(char *buffer, size_t size);
size_t psx_process_launcher_status_json(char *buffer, size_t size);

// Empty: the message is dropped.
void psx_process_osd_push(const char *text, int32_t duration_ms);
// Empty: nothing to draw (false, the given out-parameters null or 0).
bool psx_process_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height);
bool psx_process_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height);
bool psx_process_osd_rec_image(const uint32_t **pixels, int32_t *width, int32_t *height);
// Empty: false (nothing shown asks for a present).
bool psx_process_osd_needs_present(void);
// Empty: nothing.
void psx_process_osd_present_done(void);

// Empty: nothing copied, 0 returned, `total` and `overwritten` 0.
unsigned psx_process_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                            uint64_t *overwritten);

// Empty: null (nothing asked the process to end).
const char *psx_process_stop_requested(void);

}  // extern "C"

namespace KelvantorV4 {

// A launch timing mark for the scope it lives in. Empty entries: a no-op.
class LaunchTimingMark {
 public:
  explicit LaunchTimingMark(HostLaunchStage stage, const char *name = nullptr, const char *detail = nullptr);
  ~LaunchTimingMark();
  LaunchTimingMark(const LaunchTimingMark &) = delete;
  LaunchTimingMark &operator=(const LaunchTimingMark &) = delete;

  // Marks the timed work as successful in the record this mark appends.
  void set_success(bool ok) { success_ = ok; }

 private:
  const PsxProcessHooks *hooks_;
  void *mark_ = nullptr;
  bool success_ = false;
};

}  // namespace KelvantorV4
