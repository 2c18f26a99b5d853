// The virtual disc's internals shared by the disc view the controller reads
// (mods/mod_virtual_disc.cpp) and the disc-file services for mods
// (mods/mod_disc_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/mod_runtime_state.h"

namespace PS1 {
class ISOReader;
}

namespace KelvantorV4 {

inline constexpr uint32_t kVirtualDiscEnd = 449850;     // 100 minutes minus the lead-in
inline constexpr uint32_t kAudioTrackEnd = 449849;
inline constexpr uint32_t kMaxAudioTracks = 98;
inline constexpr size_t kExtentSectorSize = 2336;      // Mode 2 without sync and header
inline constexpr uint32_t kDiscFileLimit = 737280000;  // 360,000 sectors of 2048 bytes

// The extent that holds lba, whether or not disc patches are enabled.
const RuntimeMods::DiscExtent *virtual_disc_extent_of(const RuntimeMods &s, uint32_t lba);
// The end of the last extent (0 without one).
uint32_t virtual_disc_extents_end(const RuntimeMods &s);
// The plan's byte changes for one sector just read: a raw pass (2352 bytes,
// which continues into the user data of a Mode 2 Form 1 sector) or a cooked
// pass (2048 bytes). Runs whether or not disc patches are enabled.
void virtual_disc_patch_pass(RuntimeMods &s, uint32_t lba, bool raw, uint8_t *buffer, size_t length);
// The disc plugins build on: the derived disc when one is set, else the
// player's image.
const std::string &virtual_disc_effective_path(const RuntimeMods &s);

// The user data of one sector as the guest sees it; false for a non-data
// sector, an unreadable one, or after the plan was rejected.
bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *out);
// Looks a path up in the ISO 9660 volume as the guest sees it. `record`
// (when given) receives the matching record's offset in the user-data space.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t *lba, uint32_t *size,
                         bool *directory, uint64_t *record = nullptr);
// The path of the disc in the drive, the derived disc standing in for the
// image it was derived from; empty when none.
std::string mounted_disc_path();

}  // namespace KelvantorV4
