// A configurable stand-in for the mod runtime's services that resident disc
// packs use, linked into the resident test program instead of the real ones:
// a fingerprint, the "mounted" disc image whose files are found through its
// ISO 9660 view, named counters, the per-thread disc-read session and guest
// bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake_mods {

void reset();
// The committed plan's fingerprint ("" stands for no plan).
void set_fingerprint(const std::string &fingerprint);
// The disc image the lookups and reads see as mounted ("" for none).
void set_image(const std::string &path);
// Named counters as psx_mod_counter_add left them.
const std::map<std::string, int64_t> &counters();
int64_t counter(const std::string &name);
// Distinct session readers the services used since reset(), and file reads.
int session_readers();
int file_reads();
// Guest bytes psx_mod_read_byte answers from (2 MB of main RAM).
std::vector<uint8_t> &guest_ram();

}  // namespace fake_mods
