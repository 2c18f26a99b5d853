// The session body: from the re-entry point of session boot to the end of
// the run. Brings the guest devices up in their fixed order, opens the host
// side, installs the VBlank callback, prepares the CPU and runs the guest on
// the main thread; a normal end writes the exit trace and shuts the runtime
// down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netplay/netplay_config.h"

namespace PS1 {
class MountedDisc;
}

struct SessionPlan {
  std::string bios_path;
  std::string disc_path;     // the session disc path; empty boots without a disc
  std::string memcard_dir;   // folder of both memory cards
  std::string card_path[2];  // a card's own file; empty: its default name in memcard_dir
  bool card_enabled[2] = {true, true};
  bool headless = false;
  int renderer = -1;                     // -1 not given, 0 software, 1 OpenGL, 2 Vulkan
  std::string window_title = "Halcyra";  // --window-title, else game.toml's, else the default
  int debug_port = -1;                   // the debug server's port; -1 none, 0 any free port
  bool title_active = false;             // a per-title configuration file is active
  std::string program_file;              // its program image and load address
  uint32_t load_address = 0;
  uint32_t entry_point = 0;              // the game's entry address; 0 when none is configured
  std::vector<std::string> disc_roster;  // [game] discs of a multi-disc title, as configured
  std::string expected_serial;           // the title's serial (launcher's expected serial); may be empty
  std::string title_region;              // the title's region label; may be empty
  uint32_t expected_crc = 0;             // with has_crc: the disc CRC the title expects
  bool has_crc = false;
  // A match to start (netplay.enabled), whether it came from the lobby, and
  // what its gates read of the players.
  PsxNetplayConfig netplay{};
  bool netplay_from_lobby = false;
  int players = 1;
  std::string device[2];
  int pad_mode[2] = {1, 1};
};

// run_session's answer when the player went back to the launcher: the
// session was torn down and the launcher is to run again (not an exit code).
constexpr int kSessionBackToLauncher = -1;

// Runs one session; answers the process exit code (0 normal end, 1 refused
// or failed boot, 2 rejected input route) or kSessionBackToLauncher. `disc`
// is the disc the launch check mounted for plan.disc_path, if any: the content check,
// identification, the root-file read and the CD-ROM drive all use it, so the
// image is opened once per boot (without it the session mounts its own).
int run_session(const SessionPlan &plan, std::shared_ptr<PS1::MountedDisc> disc = nullptr);

// Prints what compiled code did in the session ("kelvantor runtime: compiled
// code: ..."), and why the program ran interpreted when the title's module
// cache offered no function: at the end of the run, and at the timed exit.
void session_report_compiled_code();

// The region GetID answers: the disc's, else the title's region label when
// the controller knows it, else the region of the title's serial, else SCEA.
void session_apply_disc_region(const std::string &disc_region, const std::string &title_region,
                               const std::string &title_serial);

// The last start-up load request, for the readiness receipt: a serial that
// grows by one per request (never 0), the execution generation and the
// save-state status at the time, the slot (-1 unusable) and the error code.
struct OpenXrReadyLoadRequest {
  uint64_t id = 0;
  uint64_t generation = 0;
  uint32_t savestate_status = 0;
  int32_t slot = -1;
  std::string error;
};
void openxr_ready_record_load_request(int slot, const char *error);
const OpenXrReadyLoadRequest &openxr_ready_last_load_request();

// The staged load of PSX_LOAD_SLOT (`value`, only with a configured entry
// point): a whole decimal 0..11, refused during netplay, else handed to the
// save-state engine. Records the request and prints the outcome.
void stage_load_slot(const char *value, bool netplay);
