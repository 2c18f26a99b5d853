#include "core/device_hooks.h"

extern "C" {

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = 0xFFFFFFFFu;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
int32_t g_dma_cpu_read_wait = 0;

PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback = nullptr;

constinit PsxDeviceHooks g_psx_device_hooks = {};

}  // extern "C"
