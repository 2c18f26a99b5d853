// The mod runtime's start-up entries: initialising the runtime, committing
// the session's mod plan and the disc the plan mounts. No package store is
// part of this build, so the plan is always the empty plan: nothing changes
// the game and no derived disc is mounted.
#pragma once

#include <cstdint>
#include <string>

namespace KelvantorV4 {

// Prepares the runtime for a mods folder; with no package store there is
// nothing to read and the runtime starts with no mods.
bool mod_runtime_initialize(const std::string &mods_folder, const std::string &expected_serial,
                            uint32_t guest_address, const std::string &disc_path, std::string &error);
// Commits the plan for the disc (the empty plan).
bool mod_runtime_commit(const std::string &disc, std::string &error, bool flag);
bool mod_runtime_commit_netplay(const std::string &disc, std::string &error);
bool mod_runtime_commit_netplay_view(const std::string &disc, std::string &error);
bool mod_runtime_commit_for_netplay(const std::string &disc, std::string &error);
bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string &error);
// The derived disc of the committed plan, or empty.
std::string mod_runtime_effective_disc_path();

}  // namespace KelvantorV4

struct PsxModNetplayProfile;
extern "C" {
// The title's netplay profile, or null (no title profile in this build).
const PsxModNetplayProfile *psx_mod_netplay_profile(void);
}
