// The per-VBlank host frame: the callback the GPU calls once per guest
// VBlank on the main thread, nested inside guest execution. This build runs
// the headless frame: frame counter, diagnostics ticks, mod frame hooks; a
// headless frame presents nothing and does not pace.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void sdl_vblank_present(void);
// Registers a mod frame hook, called once per frame in registration order.
// A null pointer is ignored; a pointer registered twice is called twice.
void mod_register_frame_hook(void (*fn)());

}  // extern "C"

// What the session tells the frame about itself.
void host_frame_configure(bool headless, bool pal);
bool host_frame_headless();
// A check of the guest the session runs once per frame, after the exit
// timer (null: none).
void host_frame_set_guest_watch(void (*watch)());
// The admission barrier a netplay frame runs after its body (null: none),
// given the frame's P1 override.
void host_frame_set_netplay_barrier(int (*barrier)(int32_t pad_word));

// The body's result: status bit 0 = netplay was active, bit 32 = the frame
// ended without presentation; the P1 override (-1 none).
struct HostFrameResult {
  uint64_t status;
  int32_t p1_override;
};
HostFrameResult sdl_vblank_present_body();

// Whether manual fast forward is active for a windowed frame: the latch, or
// (toggle mode off) the fast-forward host key or pad hotkey held. Steps the
// toggle edges, so it is called once per frame.
bool manual_fast_forward_this_frame();

// Number of registered mod frame hooks.
size_t mod_frame_hook_count();
// Test support: drops every registered hook.
void mod_frame_hooks_clear_for_tests();
