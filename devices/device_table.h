// The real devices as the core reaches them: their register and timing table
// and the filling of the core's device tables at start-up.
#pragma once

#include "core/device_ops.h"

extern "C" {

// The real devices' table (devices/device_table.cpp).
extern const PsxDeviceOps psx_device_table;

// Installs psx_device_table as the core's default device table and fills the
// core's device query table (core/device_hooks.h) with the DMA, timer, GPU
// model, VBlank and CD-ROM bodies; called once at start-up.
void devices_fill_machine_hooks(void);

}  // extern "C"
