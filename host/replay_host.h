// The host side of replays: the `replay_host_*` callbacks the replay session
// calls (declared in state/replay_session.h), the per-frame replay control
// of the host frame, the identity inputs and their digest-prefetch worker.
// Everything but the worker runs on the emulation thread.
#pragma once

#include <cstdint>
#include <string>

struct CPUState;

// Per-frame replay control state, reset at every session boot.
struct ReplayFrameHost {
  int32_t configured = 0;
  int32_t exit_at_end = 0;
  int32_t fast = 0;
  int32_t saved_turbo = -1;
  const char *play_path = nullptr;
  const char *record_path = nullptr;
  int64_t record_at = -1;
  int64_t record_frames = 0;
  int64_t recorded_frames = 0;
  bool record_boot = false;
  std::string boot_path;
  // The file of the recording that started last (the record file or the
  // power-on recording's name): the end check looks for it.
  std::string recording_path;
  int64_t vblank = 0;
  int32_t prev_state = 0;
  void reset();
};

extern "C" {
// Set when a recording was requested by switch; enables the test input.
extern int32_t g_replay_scripted_record;
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];
// The launcher's "record a replay" choice.
extern int32_t g_launcher_record_replay;
}

// Session boot: shuts the replay session down, resets the frame control,
// and sets the identity inputs (the BIOS file, the disc's boot serial and
// image) before starting the digest prefetch.
void replay_host_session_boot(CPUState *cpu, const char *bios_path, const char *disc_serial, const char *disc_path,
                              const char *game_title);
// The replay control of one host frame, at its pad step. `route_word` is
// the input route's pad-1 word this frame (negative: none). Answers the
// pad-1 word the replay put on port 1, or -1.
int replay_frame_step(int route_word);
// Releases the overlay-tier pin when no replay runs.
void replay_overlay_unpin_if_idle();
// The prefetch worker (one at a time) and its join.
void replay_digest_prefetch_start();
void replay_digest_thread_join();
// Applies a settings text; `mismatch` (may be null) lists what cannot be
// reproduced.
void replay_settings_apply_text(const char *text, char *mismatch, size_t size);
// The mods value of the settings text.
std::string replay_mods_fingerprint();
// The new disc of a route event or save-state mount, for both identity
// holders.
void replay_host_follow_disc(const char *serial, const char *path);

namespace KelvantorV4::replay_host_test {
// The published frame number (-1 after a session boot).
void set_vblank(int64_t vblank);
// Forgets the switches read once (PSX_LOAD_SLOT, PSX_REPLAY_NO_OVERLAY_PIN,
// PSX_REPLAY_DIGEST_PARTS).
void reset_switches();
// The mods fingerprint source (null: the mod runtime's).
void set_fingerprint_source(std::string (*source)());
// With `set`, the RAM replays see comes from `source` (null: none, so
// recordings copy nothing); without, the machine's.
void set_ram_source(bool set, const uint8_t *(*source)());
}  // namespace KelvantorV4::replay_host_test
