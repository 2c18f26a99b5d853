// The presentation step of a windowed frame and the SDL software present
// path: the VRAM display area staged on the CPU and drawn through an SDL 2D
// renderer into a letterboxed logical presentation, a display switched off
// shown black once, the present-path screenshot and the video telemetry of
// every present. Main thread, except the screenshot request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct SDL_Rect;

extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern int32_t sdl_texture_width, sdl_texture_height;
extern uint32_t *sdl_pixel_buf;
extern size_t sdl_pixel_buf_capacity;
extern int32_t g_logical_w;
extern int32_t g_video_scale;
extern int32_t g_video_aa;
extern bool s_force_present_after_load;
extern bool s_disabled_frame_presented;

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int flags);
bool ensure_sdl_pixel_buf_capacity(size_t pixels);
int ensure_sdl_present_texture(int w, int h);
bool psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *src, const SDL_Rect *dst);
void software_present_with_telemetry(SDL_Renderer *renderer);

// The presentation step (the last step of a presented frame).
void host_present_frame();

// Destroys the texture and the renderer and frees the staging buffer.
void sw_present_shutdown();
// The paused present: opaque black, the held software frame when there is
// one, the on-screen messages. Nothing without an SDL renderer.
void sw_present_paused();
// Presents the held software frame again (netplay stalls): false without an
// SDL renderer, texture or held frame.
bool sw_present_hold_last();
// Forgets the held software frame (after a pause).
void sw_present_drop_hold();
// Forgets the blank-present and hold state (session start, tests).
void sw_present_reset();

extern "C" {
// Present-path screenshots: a relative path without "..", resolved under
// "screenshots/" beside the executable; 1 when queued, 0 when refused.
int present_shot_request(const char *path);
// 1 while a staged shot waits for the next present (a presenter must not
// skip that present).
int present_shot_pending(void);
int present_shot_take(char *buf, int size);
void present_shot_done(int ok);
uint32_t present_shot_seq(void);
int present_shot_ok(void);
}

// The file a present-path screenshot path names (under "screenshots/"
// beside the executable), its folder made; empty when the path is refused.
std::string present_shot_resolve(const char *path);

// Whether the host is headless (a headless host takes no screenshot).
void present_shot_set_headless(bool headless);
