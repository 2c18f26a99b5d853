// The OpenGL branches of the host's presentation step: a visible 15-bit
// display is drawn from the renderer's internal surface, a 24-bit (movie)
// display is staged on the CPU and handed over as a CPU-side frame, a
// disabled display is shown black once.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// Framebuffer-object presentation: OpenGL shows every picture from the CPU
// copy of VRAM (the CPU present path) instead of drawing its VRAM rectangle.
extern int32_t g_gl_fbo_present;

// True while the OpenGL renderer presents this session.
bool host_present_gl_active();
// Presents black through OpenGL.
void host_present_gl_blank();
// Presents a visible display; `staging` holds at least d.width x lines
// pixels for a 24-bit display.
void host_present_gl_visible(const GpuDisplayInfo &d, int lines, uint32_t *staging);

// The render thread around each host frame: started lazily at the frame's
// start when the render-thread setting is on (the present-thread setting
// handed over before the first start), and the frame boundary after the
// frame's presents.
void host_render_thread_frame_start();
void host_render_thread_frame_end();
