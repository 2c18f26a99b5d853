// The session body: from the re-entry point of session boot to the end of
// the run. Brings the guest devices up in their fixed order, opens the host
// side, installs the VBlank callback, prepares the CPU and runs the guest on
// the main thread; a normal end writes the exit trace and shuts the runtime
// down.
#pragma once

#include <cstdint>
#include <string>

struct SessionPlan {
  std::string bios_path;
  std::string disc_path;     // the session disc path; empty boots without a disc
  std::string memcard_dir;   // folder of both memory cards
  bool headless = false;
  int renderer = -1;         // -1 not given, 0 software, 1 OpenGL, 2 Vulkan
  bool title_active = false; // a per-title configuration file is active
  std::string program_file;  // its program image and load address
  uint32_t load_address = 0;
};

// Runs one session; answers the process exit code (0 normal end, 1 refused
// or failed boot, 2 rejected input route).
int run_session(const SessionPlan &plan);

// The region a boot serial names: "NTSC-U", "PAL" or "NTSC-J"; empty when the
// prefix is not known.
std::string serial_region(const std::string &serial);
