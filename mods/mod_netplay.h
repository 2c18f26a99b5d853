// The netplay side of the mod runtime: the room, direct, title and own-view
// commits, the vanilla reset and the end of netplay, the feature list
// functions of a room's offer, and the fingerprint services plan
// installation, the save-state scope and the lobby bridge use. The commits
// themselves are declared with the offline commit in mods/mod_plan.h.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_lobby_caps.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"
#include "mods/kelvantor_plugin.h"

namespace KelvantorV4 {

// Exactly 64 lower-case hexadecimal digits.
bool mod_sha256_text(const std::string &text);
// Every resource needs a non-zero size and a 64-character SHA-256; the first
// that has not fails with "<package>/<feature>: netplay requires a verified
// size and SHA-256 for resource <id>".
bool netplay_resources_verified(const std::vector<ModResolution::Resource> &resources, std::string *error);
// An empty session plan fingerprint passes; otherwise the local portable
// fingerprint must equal it, else "this machine resolves the session's mods
// differently from the host" (with " (host <16>, here <16>)" when a local
// fingerprint exists).
bool mod_runtime_verify_session_plan_fp(std::string *error);
// The fingerprint peers compare: the plan the store resolves for the game
// and the measured disc (for a loading profile, the loading selection on a
// disc measured again). Empty when the runtime is not started, the plan
// does not resolve or a resource is not verified.
std::string mod_runtime_plan_fingerprint_portable(const std::string &disc, std::string *error);
std::string mod_runtime_plan_fingerprint_portable();

// The vanilla reset of a netplay match without mods: the plugins' session
// state, the title profile's netplay state and everything the installed plan
// brought (hooks, disc additions, overrides, live option values) are
// dropped and an empty plan becomes the committed one. Always true; the
// error text (when given) is emptied.
bool mod_runtime_clear_for_netplay(std::string *error);
// The end of a match: the vanilla reset when a title profile was active or
// an offline store is held; a held store comes back as the store, the
// session plan fingerprint is emptied and the launcher plan recomputed.
void mod_runtime_end_netplay();
// The host-only mark of the first feature with that id of the package's
// selected version; false before start-up or without one.
bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature);

// --- Feature lists ("hud=scale~2+theme~dark,music") ---
// The feature id is the text before the first '=', the option list the text
// after it (empty without '=').
void feat_token_split(const std::string &token, std::string &feature, std::string &options);
// Applies the option items of the first token of `feature` that has any:
// "<package>/<feature>: malformed option in netplay mod plan" for an item
// without '~' or beginning with it; the store's message (else "<package>/
// <feature>: unsupported netplay option <key>") when the store refuses one.
bool feat_csv_apply_options(ModPackageManager &store, const std::string &package, const std::string &feature,
                            const std::string &list, std::string *error);

// --- Own-view features ---
// "<package>/<feature>" of every feature whose whole contribution to the plan
// is plugins with a netplay role, ascending; a package with a derived disc
// contributes none.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
// Installs the plan of the own-view features alone (with the host-only
// filter, only host-only ones); a plan that cannot be built or installed
// leaves a vanilla session. The store is unchanged.
void commit_netplay_own_features(const std::string &disc, std::string *error, bool host_only_filter);
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

// --- Title netplay profile ---
// A copy of the store with everything off but the profile's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager &store);
// The settings package's selection for the session (host values when the
// room offers them) into plan.selections, and the settings fingerprint
// appended to `fingerprint`.
bool prepare_profile_settings(const PSXModNetplayProfile &profile, const ModRoomOffer *offer, ModResolution &plan,
                              std::string &fingerprint, std::string *error);
// The settings fingerprint of a room offering one package, for the lobby
// bridge; "Title netplay settings offer is missing" otherwise.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fingerprint,
                                              std::string *error);
// The aspect mode of a match: 21:9 gives 2, 16:9 gives 1, anything else 0.
int mod_netplay_aspect_mode(int32_t numerator, int32_t denominator);
// The room's offer: 1 when its record is present and valid, 0 when there is
// none or it is not valid, -1 (with the reason in `error`) when it is
// malformed.
int mod_room_offer_current(ModRoomOffer &offer, std::string *error);

}  // namespace KelvantorV4
