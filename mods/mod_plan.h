// The mod runtime's start-up and the session's mod plan. Start-up points the
// runtime's package store at the mods folder, scans it, loads the selection
// file, reports ignored manifests and dormant selections, makes the
// texture-pack folders and takes the disc's digest. Commit and
// installation (mods/mod_install.h) make a session's plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace KelvantorV4 {

// Start-up, once per process (and again by tests): empties everything the
// runtime knew, then scans the store and loads its selection file. False
// with the store's message when either fails; the session then runs
// without mods. Ignored manifests, dormant selections, texture-pack folder
// problems and an unreadable disc never fail it.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id,
                            uint32_t game_entry_address, const std::filesystem::path &disc_path,
                            std::string &error);
class ModPackageManager;
// The runtime's package store (its owner serialises every call).
ModPackageManager &mod_runtime_store();
// The store's root (the mods folder); empty before start-up.
const std::filesystem::path &mod_runtime_root();
// Commits the plan for the disc: checks the disc against the title's
// required content, prepares resources, resolves and installs. `local` is
// true for the boot, relaunch and launcher commits. True when there is
// nothing to do or the plan was installed; false with the reason.
bool mod_runtime_commit(const std::string &disc, std::string &error, bool local);
// The netplay commits (mods/mod_netplay.cpp): the title netplay commit, the
// own-view commit, the room commit and the direct commit. Each failure
// leaves the store and the session plan fingerprint as they were.
bool mod_runtime_commit_netplay(const std::string &disc, std::string &error);
bool mod_runtime_commit_netplay_view(const std::string &disc, std::string &error);
bool mod_runtime_commit_for_netplay(const std::string &disc, std::string &error);
bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string &error);
// The derived disc of the committed plan, or empty.
const std::string &mod_runtime_effective_disc_path();

// The session plan fingerprint netplay and the launcher agree on.
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();
void mod_runtime_set_netplay_lobby_view(bool on);
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// Stores the flag into the launcher's mod provider table.
void mod_runtime_set_hide_hidden_features(bool hide);
// Empties the live option values.
void reset_live_option_overrides();

}  // namespace KelvantorV4
