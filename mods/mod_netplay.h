// The netplay side of the mod runtime that plan installation and the
// save-state scope use, and the netplay commits. The room, direct and title
// commits refuse in this build; the vanilla reset, the host-only query,
// resource verification and the session plan check are complete.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_resolution.h"

namespace KelvantorV4 {

// Exactly 64 lower-case hexadecimal digits.
bool mod_sha256_text(const std::string &text);
// Every resource needs a non-zero size and a 64-character SHA-256; the first
// that has not fails with "<package>/<feature>: netplay requires a verified
// size and SHA-256 for resource <id>".
bool netplay_resources_verified(const std::vector<ModResolution::Resource> &resources, std::string *error);
// An empty session plan fingerprint passes; any other is refused with
// "this machine resolves the session's mods differently from the host".
bool mod_runtime_verify_session_plan_fp(std::string *error);

// The vanilla reset of a netplay match without mods: the plugins' session
// state, the title profile's netplay state and everything the installed plan
// brought (hooks, disc additions, overrides, live option values) are
// dropped and an empty plan becomes the committed one. Always true; the
// error text (when given) is emptied.
bool mod_runtime_clear_for_netplay(std::string *error);
// The host-only mark of the first feature with that id of the package's
// selected version; false before start-up or without one.
bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature);

}  // namespace KelvantorV4
