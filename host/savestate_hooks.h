// The host's side of save states, rewind and rollback: on-screen messages for
// saves, loads and refusals, the host reset after a load and the lighter one
// after a rollback snapshot, the input guard that holds game input back just
// after a load, and mounting the disc a state was taken on. The engines call
// these by name (state/savestate.h declares the engine-facing ones); all run
// on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" {

// Input guard: SDL millisecond ticks, both 0 when off.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
void savestate_input_guard_arm(void);
bool savestate_input_guard_active(void);

void psx_frontend_on_rb_snap_loaded(void);
void replay_identity_follow_disc(const char *serial, const char *path);

}  // extern "C"

// Disc number -> the image last mounted for it in this session.
extern std::map<int, std::string> g_session_disc_images;
// The tentative restore mount in progress: its image and boot serial.
extern std::string g_restore_mount_image;
extern std::string g_restore_mount_serial;

namespace KelvantorV4::savestate_hooks {
// The host reset after a load, counted (tests).
uint64_t loaded_resets();
uint64_t rollback_resets();
// The millisecond tick of the input guard (SDL's by default) and whether a
// confirming key or pad button is held (SDL's keyboard and gamepads by
// default); null restores each.
void set_tick(uint32_t (*now_ms)());
void set_input_held(bool (*held)());
// The serial the replay identity follows (last `replay_identity_follow_disc`).
const std::string &followed_serial();
}  // namespace KelvantorV4::savestate_hooks
