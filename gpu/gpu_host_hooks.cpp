#include "gpu/gpu_host_hooks.h"

extern "C" {

constinit GpuHostHooks g_gpu_host_hooks = {};

}  // extern "C"
