// The host pause stack and the loops that hold the guest still from inside
// the VBlank callback: the host pause loop (named reasons pushed by the
// in-game menu or the debug server), the rewind browser's loop, the presenter
// they share with the menu loops, and the reset that follows a pause so that
// no pacing debt or skip state from before it survives. Main thread only.
#pragma once

#include <cstdint>

#include "host/hotkeys.h"

extern "C" {

// Pushes a named reason (null is stored as "host"); 1 when pushed, 0 when the
// refuse probe answers non-zero or eight reasons are stacked already.
int psx_host_pause_push(const char *reason);
// Removes the top reason; nothing on an empty stack.
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
// The top reason, null when the stack is empty.
const char *psx_host_pause_reason(void);
typedef int (*PsxHostPauseRefuseProbe)(const char *reason);
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);
// The probe start-up installs: refuses every push while netplay is active.
int host_pause_refuse_netplay(const char *reason);

}  // extern "C"

// Runs while the pause depth is above 0: audio paused, the last picture kept
// on screen, the debug server and the menu host service polled.
void host_pause_loop();
// Runs while the rewind browser is open; audio keeps playing.
void rewind_host_pause_loop();
// Player 1's navigation of the rewind browser (keyboard, pad, left stick).
void rewind_poll_nav(uint32_t now_ms);
// The browser's four inputs: the keyboard's, with player 1's pad merged in
// (pad Left or stick X below -16000, pad Right or stick X 16001 and up,
// Cross, Select / R3 / Circle).
struct RewindNav {
  bool left, right, confirm, cancel;
};
RewindNav rewind_nav_merge_pad(RewindNav keys, const HostNavPad &pad);
// Presents one paused frame: the last picture (or black) with the overlays.
void rewind_pause_present();
// The reset after the host pause loop and the runtime menu loop end.
void host_pause_resume_reset();
// Arms the input guard (now + 90 ms, now + 700 ms) on the loops' clock.
void host_loop_arm_input_guard();

// What the nested loops share: the headless flag, the millisecond clock
// (SDL's ticks by default), the iteration sleep (SDL_Delay by default) and
// one iteration's bookkeeping (debug server, watchdog heartbeat, sleep of
// 8 ms, 1 ms headless).
uint32_t host_loop_now_ms();
void host_loop_iteration_end();
// The menu host service of the in-game menu host; with no provider attached
// it only carries out a posted exit (the "Open launcher" key's way back to
// the launcher).
void host_pause_service();
// Stops the force-feedback effects of both players (rewind and save-state
// menu loops stop the wheel before freezing).
void host_loop_stop_force_feedback();
// Ends the process from inside a loop after the window was closed.
[[noreturn]] void host_loop_window_closed();

namespace KelvantorV4::host_loops_test {
// A clock and a sleep for the loops (null restores SDL's); the sleep is
// called once per iteration with the milliseconds it would sleep.
void set_clock(uint32_t (*now_ms)());
void set_sleep(void (*sleep_ms)(uint32_t ms));
// Iterations of any loop since the last reset.
uint64_t iterations();
void reset();
}  // namespace KelvantorV4::host_loops_test
