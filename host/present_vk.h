// The Vulkan branches of the host's presentation step: a visible 15-bit
// display is drawn from the renderer's VRAM image (or its native-wide
// surface), a 24-bit (movie) display is staged on the CPU and handed over as
// a picture, a disabled display and the rewind pause loop show black.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// True while the Vulkan renderer presents this session.
bool host_present_vk_active();
void host_present_vk_blank();
// Presents a visible display; `staging` holds at least d.width x lines
// pixels for a 24-bit display.
void host_present_vk_visible(const GpuDisplayInfo &d, int lines, uint32_t *staging);
