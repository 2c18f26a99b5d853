#include "core/device_ops.h"

extern "C" {

// Constant-initialised to the real table, so it is in place before any static
// constructor runs, and the reference keeps devices/device_table.cpp linked.
const PsxDeviceOps *g_psx_devices = &psx_device_table;

const PsxDeviceOps *psx_device_ops_default(void) { return &psx_device_table; }

const PsxDeviceOps *psx_device_ops_set(const PsxDeviceOps *ops) {
  const PsxDeviceOps *old = g_psx_devices;
  g_psx_devices = ops ? ops : &psx_device_table;
  return old;
}

}  // extern "C"
