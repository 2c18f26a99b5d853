// Text translation's entry of the GPU's table (gpu/gpu_host_hooks.h).
#include "gpu/gpu_host_hooks.h"
#include "ui_ingame/text_xlate.h"

void text_xlate_fill_gpu_hooks() { g_gpu_host_hooks.text_xlate_vram_upload = text_xlate_vram_upload; }
