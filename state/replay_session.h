// Replays: player 1's pad recorded from an anchor state or from power-on
// into a ".psxrpl" file (a PSXRTI3 route with replay entries), and played
// back with state digests every 60 frames, an end checkpoint and a verdict.
// Twelve replay slots per game sit beside the save states.
//
// The session runs on the emulation thread: the host frame calls
// `replay_session_boundary` once per frame at its pad step. Everything the
// session needs of the rest of the program it asks through the
// `replay_host_*` callbacks (host/replay_host.cpp). Functions answer 1 for
// success and 0 otherwise unless said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct InputRouteInfo;

extern "C" {

enum : int {
  REPLAY_SLOT_COUNT = 12,
  REPLAY_THUMB_W = 128,
  REPLAY_THUMB_H = 96,
  REPLAY_PATH_MAX = 1024,
};

enum : uint32_t {
  REPLAY_MAX_FRAMES = 1000000u,
  REPLAY_MAX_STEPS = 65536u,
  REPLAY_MAX_DIGESTS = 16668u,
  REPLAY_DIGEST_INTERVAL = 60u,
  REPLAY_PARTIAL_INTERVAL = 1800u,
  REPLAY_ANCHOR_MAX = 8u * 1024u * 1024u,
};

// Session states and results.
enum : int {
  REPLAY_IDLE = 0,
  REPLAY_WAIT_ANCHOR = 1,
  REPLAY_RECORDING = 2,
  REPLAY_WAIT_LOAD = 3,
  REPLAY_PLAYING = 4,
};
enum : int {
  REPLAY_RESULT_INCOMPLETE = 0,
  REPLAY_RESULT_IN_SYNC = 1,
  REPLAY_RESULT_DIVERGED = 2,
  REPLAY_RESULT_STOPPED = 3,
  REPLAY_RESULT_FAILED = 4,
};

// One state digest of a replay: the samples applied when it was taken and
// the host's core, av, aux and ext digests.
struct ReplayDigest {
  uint32_t frame;
  uint32_t core, av, aux, ext;
};

// --- Slots and files ---
// "<folder>/<stem>_slotNN.psxrpl" (NN = slot + 1) from the host's slot base.
int replay_session_slot_path(int slot, char *buffer, size_t capacity);
int replay_session_slot_exists(int slot);
// The first slot whose path cannot be built or whose file does not open;
// -1 when all twelve exist.
int replay_session_next_free_slot(void);
int replay_session_delete_slot(int slot);
// Name (possibly empty) and, when stored at 128 x 96, the thumbnail; 1 for a
// valid replay.
int replay_session_slot_info(int slot, char *name, size_t capacity, uint32_t *thumb);
int replay_session_rename_slot(int slot, const char *name);
int replay_session_export_slot(int slot, char *exported, size_t capacity);
// A free "<folder>/<stem>-boot-<UTC time><suffix>.psxrpl" for a power-on
// recording named after `name_source`.
int replay_session_boot_path(const char *folder, const char *name_source, time_t when, char *out, size_t capacity);
// The path without ".psxrpl", plus ".partial.psxrpl".
int replay_session_partial_path(const char *path, char *out, size_t capacity);

// --- Control ---
int replay_session_record_to(const char *path);
int replay_session_record_power_on(const char *path);
int replay_session_toggle_record(void);
int replay_session_play_file(const char *path);
int replay_session_play_slot(int slot);
// Called once per frame with the host's pad-1 sample (sticks in pad order);
// 1 when the replay supplies pad 1 this frame (both outs set).
int replay_session_boundary(uint16_t host_buttons, const uint8_t host_sticks[4], uint16_t *buttons_out,
                            uint8_t sticks_out[4]);
void replay_session_shutdown(void);
void replay_session_set_verdict_path(const char *path);

// --- Queries ---
int replay_session_state(void);
int replay_session_last_result(void);
int replay_session_owns_p1(void);
int replay_session_rec_visible(uint64_t host_ms);
int replay_session_first_divergence(uint32_t *frame, uint32_t *parts);
uint32_t replay_session_digests_checked(void);

// --- The host callbacks (host/replay_host.cpp), emulation thread ---
void replay_host_osd(const char *text, int ms);
int replay_host_can_record(char *reason, size_t size);
int replay_host_identity(InputRouteInfo *out, char *error, size_t size);
int replay_host_request_anchor(void);
int replay_host_take_anchor(uint8_t **data, size_t *size);
int replay_host_load_anchor(const uint8_t *data, size_t size);
int replay_host_take_load_result(void);
void replay_host_settings_capture(char *text, size_t size);
void replay_host_settings_apply(const char *text, char *differences, size_t size);
void replay_host_settings_restore(void);
int replay_host_thumb(uint32_t *pixels);
const char *replay_host_game_title(void);
int replay_host_frame_rate(void);
const uint8_t *replay_host_ram(void);
uint64_t replay_host_cycle(void);
int replay_host_state_digest(uint32_t out[4]);
int replay_host_slot_base(char *folder, size_t folder_size, char *stem, size_t stem_size);
const char *replay_host_export_dir(void);
const char *replay_host_disc_serial(void);
int replay_host_at_power_on(void);
void replay_host_power_on_begin(void);
int replay_host_cards_capture(uint8_t *images, uint32_t *mask);
int replay_host_cards_install(const uint8_t *images, uint32_t mask);
void replay_host_cards_restore(void);
void replay_host_product(char *text, size_t size);

}  // extern "C"

// The names of the set digest parts (core, av, aux, ext) joined by ",";
// "none" for 0.
const char *replay_digest_parts_text(uint32_t mask, char out[32]);
