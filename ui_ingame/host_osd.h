// The host's on-screen display: a timed toast, a status line, two diagnostic
// lines, a volume bar and a recording badge.  Nothing here draws into a
// window: each element is built on demand into an ARGB8888 overlay image that
// the active presenter pulls once per presented frame.
//
// Overlay images follow one convention (a "host overlay image"): a producer
// takes three out-parameters (pixel pointer, width, height), any of which may
// be null, and answers true when there is something to draw.  Pixels are
// 0xAARRGGBB words, rows packed top to bottom, straight alpha; the buffer
// belongs to the producer and stays valid until its next call.  On false the
// given out-parameters are set to null or 0.
//
// Everything runs on the main thread; there is no lock.
#pragma once

#include <cstdint>

#include "ui_ingame/host_volume.h"

struct SDL_Renderer;

extern "C" {

typedef bool (*HostOverlayImageFn)(const uint32_t** pixels, int32_t* width, int32_t* height);

void host_osd_push(const char* text, int32_t duration_ms);
void host_osd_set_status(const char* text);
void host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int32_t percent, int32_t duration_ms);
// Steps the master volume (host_volume.h) and shows the bar for 2 s.
int32_t host_volume_adjust(int32_t delta);
void host_osd_set_rec(int on);

bool host_osd_image(const uint32_t** pixels, int32_t* width, int32_t* height);
bool host_osd_volume_image(const uint32_t** pixels, int32_t* width, int32_t* height);
bool host_osd_rec_image(const uint32_t** pixels, int32_t* width, int32_t* height);

bool host_osd_needs_present(void);
void host_osd_present_done(void);

// Draws every host overlay with the SDL 2D renderer; null does nothing.
void host_osd_draw_sdl(SDL_Renderer* renderer);

}  // extern "C"

namespace KelvantorV4::host_osd {
// The millisecond clock (low 32 bits of SDL's tick); tests set their own.
// Null restores SDL's.
void set_clock(uint32_t (*now_ms)());
uint32_t now_ms();
// The toast showing now ("" when none) and when it expires (clock ms).
const char* toast_text();
uint32_t toast_expire_ms();
// Back to the start-up state (every element hidden, volume 100); drops the
// SDL texture cache without touching the textures.
void reset_for_tests();
// The lines of the last built text image (for layout checks).
int built_line_count();
const char* built_line(int index);
}  // namespace KelvantorV4::host_osd
