// The host's HUD and overlay draw callbacks, run by the presenter after the
// host overlays with the window size. A plugin installs the HUD callback;
// the overlay callback has no installer in this build, so its draw does
// nothing.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*PsxHostHudDrawFn)(void* context, int32_t window_w, int32_t window_h);

// Installs the HUD callback, or removes it with (null, null); removing from
// outside a draw waits until no draw is in flight.
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void* context);
void psx_host_hud_draw(int32_t window_w, int32_t window_h);
void psx_host_overlay_draw(int32_t window_w, int32_t window_h);

}  // extern "C"
