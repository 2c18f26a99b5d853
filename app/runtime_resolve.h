// Runtime disc and BIOS resolution: the order in which candidates are tried
// before the session boots, and the path the CD-ROM mounts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class MountedDisc;
}

// The game's name used in prompts.
extern std::string s_picker_game_name;
// Whether this build may fall back to its own (open) BIOS image.
extern bool s_openbios_allowed;
// The build's own BIOS image, relative to the executable folder.
extern std::string s_bundled_bios_rel;
// The executable's folder, set at each BIOS resolution.
extern std::string s_bios_exe_dir;
// The title's disc roster as start-up holds it after reading the per-title
// configuration: image paths in set order, one boot serial per disc (entries
// may be empty), and the 1-based positions of the discs this build boots
// (empty when all).
extern std::vector<std::string> g_disc_metadata_roster;
extern std::vector<std::string> g_route_disc_serials;
extern std::vector<int32_t> g_program_discs;

// The disc to boot, or empty when none is usable (the player message or the
// wrong-disc sentence tells why). With `mounted`, the disc the launch check
// mounted for the path returned is handed out there, for the boot to use.
std::string resolve_disc_for_runtime(const std::string &configured_disc, const std::string &cli_disc,
                                     const std::string &expected_serial, const char *argv0,
                                     std::shared_ptr<PS1::MountedDisc> *mounted = nullptr);
// The BIOS to boot, or empty when none is usable.
std::string resolve_bios_for_runtime(const std::string &cli_bios, const char *argv0, bool cli_bios_given);
// The path the CD-ROM mounts: the mod plan's derived disc, else the disc.
std::string session_disc_path(const std::string &configured_disc);
// The BIOS agreed in a netplay lobby ("openbios" or "scph1001"), found on
// this computer; false for no token or an unknown one.
bool resolve_match_session_bios_path(const char *token, uint32_t required_crc, const std::string &preferred,
                                     const std::string &explicit_text, const char *argv0, std::string *found,
                                     std::string *label);
