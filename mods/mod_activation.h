// Plugin activation and the callbacks of a running session (frame,
// disc request, game entry, save-state load), package participation in
// snapshots and the save-state scope.
#pragma once

#include <cstdint>
#include <string>

struct CPUState;

extern "C" {
// Once per session boot, before guest code runs: resets what the last
// session left, arms the plan's function overrides, runs every plan
// plugin's activation callback and builds the hook tables.
void mod_runtime_activate_plugins(void);
// The activation failure text, or null when activation succeeded.
const char *mod_runtime_activation_error(void);
// Once per host frame: 0 and *value = 0 unless a plan plugin's disc-request
// provider answers.
int mod_runtime_disc_request(uint32_t *value);
// Whether the game's own entry point has been reached.
int psx_mod_game_started(void);
// After a save state was restored: the plan's main-RAM writes again (behind
// their guards) and the plugins' save-state callbacks.
void mod_runtime_on_savestate_loaded(void);
// Disc reads see the plan's disc changes from now on.
void mod_runtime_enable_disc_patches(void);
// Whether a package takes part in the session's snapshots.
int mod_runtime_snapshot_package_active(const char *id);
}

namespace KelvantorV4 {

// The save-state scope of the session: empty, the plan fingerprint of an
// "isolated" plan, or a digest of it with the live immediate selections.
bool mod_runtime_savestate_scope(std::string &scope, std::string &error);
// Runs an armed override's handler in its plugin's callback context.
int invoke_package_override(CPUState *cpu, int32_t (*handler)(CPUState *), void *context);
// Marks the installed plan as the own-features plan of a netplay session
// (set by the netplay own-features commit; tests set it directly).
void mod_runtime_set_own_features_plan_for_tests(bool on);

}  // namespace KelvantorV4
