// The mod runtime's start-up entries: initialising the runtime, committing
// the session's mod plan and the disc the plan mounts. The package store is
// scanned and its selection file loaded at every start, and packages can be
// installed into it, but resolution is not part of this build, so the plan
// is always the empty plan: nothing changes the game and no derived disc is
// mounted.
#pragma once

#include <cstdint>
#include <string>

namespace KelvantorV4 {

// Points the runtime's package store at the mods folder, scans it and loads
// its selection file; each scan warning goes to the error stream. False with
// the failing step's message when a store folder cannot be listed or the
// selection file cannot be read.
bool mod_runtime_initialize(const std::string &mods_folder, const std::string &expected_serial,
                            uint32_t guest_address, const std::string &disc_path, std::string &error);
// Installs a package archive into the runtime's store and scans it again.
// Refused before mod_runtime_initialize named a mods folder.
bool mod_runtime_install_archive(const std::string &archive, std::string &error);
class ModPackageManager;
// The runtime's package store (its owner serialises every call).
ModPackageManager &mod_runtime_store();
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
