// The netplay side of the mod runtime that plan installation and the
// save-state scope use, and the netplay commits. This build has no netplay
// session, so the commits refuse; resource verification and the session
// plan check are complete.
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

}  // namespace KelvantorV4
