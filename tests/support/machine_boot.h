// The boot sequence every test machine shares: a zero-filled BIOS image,
// memory on that (or another) image with the guest clock, interrupt
// controller, interpreter, dirty-RAM dispatch and instruction cache reset,
// and a CPU ready to run a guest program from RAM.
#pragma once

#include <string>

#include "core/cpu_state.h"

namespace kelvantor::test {

// A 512 KiB zero-filled BIOS image for this process, written on first use
// and removed when the process ends; empty when it could not be written.
const std::string &zero_bios_image();

// Memory on `bios_path`, the guest clock at cycle 0, the interrupt
// controller, the interpreter, dirty-RAM dispatch and the instruction cache
// all reset. Devices are left to the caller.
void reset_machine_core(const char *bios_path);

// A guest machine on `bios_path`: `cpu` cleared with no load pending, SR and
// CAUSE wired to the bus and interrupt controller, the cache control
// register cleared, the core reset, the CPU prepared for a guest program and
// DMA reset.
void boot_guest_machine(CPUState &cpu, const char *bios_path);

// A guest machine for GPU programs: the service model switched off, the
// default devices behind the bus, NTSC timing, `cpu` wired and cleared, the
// core reset on the zero BIOS (no code cached from an earlier program), the
// GPU on the software renderer at scale 1 and, with `service_model`, the
// cycle-faithful GPU service model on; `cpu` is ready for a guest program.
void boot_gpu_guest_machine(CPUState &cpu, bool service_model);
// Undoes boot_gpu_guest_machine's wiring: the service model reset, SR, CAUSE
// and the device table released.
void release_gpu_guest_machine();

// The devices brought up in the order a session brings them up, on the
// software renderer: GPU, DMA, MDEC, root counters, interrupt controller,
// SIO and SPU. The CD-ROM and its disc are left to the caller.
void init_devices_in_session_order();

}  // namespace kelvantor::test
