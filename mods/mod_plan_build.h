// The steps of resolution that its two source files share: encoding option
// values into patch bytes, and the consolidation and outcome of a plan.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

namespace KelvantorV4 {

// Encodes an option value text (a canonical decimal integer) plus `addend`
// in the encoding: 1, 2 or 4 little-endian bytes, or for mips_lui_ori_u32
// the LUI immediate's two bytes then the ORI immediate's two bytes. False
// for text that is not canonical, an overflowing sum, or a value outside
// the encoding's range.
bool encode_option_value(const std::string &text, int64_t addend, ModValueEncoding encoding,
                         std::vector<uint8_t> &out);
// Puts encoded bytes into a copy of the guard: at `offset`, or for
// mips_lui_ori_u32 into the immediates of the LUI/ORI pair. False when they
// do not fit.
bool place_encoded(std::vector<uint8_t> &replace, ModValueEncoding encoding, uint64_t offset,
                   const std::vector<uint8_t> &encoded);

// Refuses a second derived disc, merges identical entries and rejects
// malformed writes and contending plugins, writes and overlays.
void consolidate_plan(ModResolution &plan);
// With no error: the fingerprint of the canonical text, the effective
// selections and ok. Otherwise the plan is emptied.
void finish_plan(ModResolution &plan, const std::string &disc_digest,
                 const std::map<std::string, ModSelection> &effective);

// "main_exe", "disc_raw" or "disc_user".
const char *mod_target_name(ModPatchTarget target);

}  // namespace KelvantorV4
