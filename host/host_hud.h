// The exported hooks through which an overlay reaches the host: the overlay
// draw and the HUD draw that the OpenGL present path runs once per presented
// frame (on whichever thread presents), the input sink that sees every host
// event first, and the UI-capture flag that keeps pad sampling off the
// keyboard and mouse while a menu has them. Installs and removals come from
// the main thread and return only when no draw can still be inside the old
// callback, except from inside a draw on the same thread, which returns at
// once instead of waiting for itself.
#pragma once

#include <cstdint>

union SDL_Event;

extern "C" {

typedef void (*PsxHostOverlayDrawFn)(int32_t width, int32_t height, void *context);
typedef bool (*PsxHostHudDrawFn)(int32_t width, int32_t height, void *context);
typedef int (*PsxHostInputSinkFn)(const SDL_Event *event, void *context);

// Installs (fn non-null) or removes (fn null) the overlay draw callback. When
// the record cannot be allocated the old callback stays installed.
void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void *context);
int psx_host_overlay_has_draw(void);
// Runs the overlay draw; sizes below 1 do nothing.
void psx_host_overlay_draw(int32_t width, int32_t height);

// Installs or removes (null) the HUD callback.
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void *context);
// Runs the HUD callback: its result, false when none ran.
bool psx_host_hud_draw(int32_t width, int32_t height);

// Installs or removes (null) the input sink; main thread only.
void psx_host_set_input_sink(PsxHostInputSinkFn fn, void *context);
// 1 when a sink is installed, the event is non-null and the sink consumed it.
int psx_host_input_sink_dispatch(const SDL_Event *event);

void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

}  // extern "C"
