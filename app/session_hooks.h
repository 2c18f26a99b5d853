// Small session hooks: the turbo-loads gate that decides when disc loading
// may run at maximum speed, and the RAM reader of the guest cycle scale gate.
#pragma once

#include <cstdint>
#include <string>

namespace PS1 {
class MountedDisc;
}

extern "C" {

// One bit per frame for the last 60 frames (bit 0 the newest), whether the
// gate is engaged and the frames it still holds after the last load frame.
struct TurboLoadsGate {
  uint64_t window;
  int32_t engaged;
  int32_t hold;
};

void turbo_loads_gate_reset(TurboLoadsGate *gate);
// True when turbo loads are enabled and none of the three blockers (netplay,
// self-check re-simulation, an armed input route) is set.
int turbo_loads_gate_allowed(int enabled, int netplay, int resimulating, int route_armed);
// One frame: `read` = this frame read disc data for a load, `loading` = a
// load is still in progress. Engages once 40 of the last 60 frames read;
// stays engaged while loading and for `hold_frames` quiet frames after.
int turbo_loads_gate_step(TurboLoadsGate *gate, int read, int loading, int hold_frames);
// Frames of the window that read disc data.
int turbo_loads_gate_window_reads(const TurboLoadsGate *gate);

}  // extern "C"

// `size` bytes (1, 2 or 4) of guest RAM at `address` wrapped into RAM,
// little-endian; 0 without RAM or for size 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size);

// The boot file SYSTEM.CNF names: after the first "cdrom:" (letter case
// ignored, the text is lower-cased), leading slashes skipped, up to the first
// NUL, tab, line end, space or ';' (at most 64 characters), last path
// component only. Empty when there is none.
std::string system_cnf_boot_name(const std::string &system_cnf);

// Registers the game's code image with the dirty-RAM tracker so that compiled
// code is only trusted while RAM holds it: the local program file, else the
// program (or the boot file SYSTEM.CNF names) on the disc; a warning when
// neither has an image. The disc is read through `disc` when it is the
// session's disc mounted from disc_path, else opened from the path.
void arm_text_image_guard(const std::string &program_file, uint32_t load_address, const std::string &disc_path,
                          PS1::MountedDisc *disc = nullptr);
