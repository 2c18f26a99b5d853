// Module cache files: the ".ranges" manifest beside each compiled module, the
// module file names, the segment a directory stands for, the BIOS-resident
// marker, and the choice of compiler backend tier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// One "F" record of a manifest with its "R" ranges, as written in the file.
struct OverlayManifestEntry {
  uint32_t entry;
  uint32_t crc;
  int32_t present;
  uint32_t range_start[16];
  uint32_t range_len[16];
  int32_t range_count;
};

// Structural test of one record (ranges in KSEG0, aligned, not overlapping,
// the entry inside one of them).
int overlay_manifest_entry_valid(const OverlayManifestEntry *e);

// Module file name "XXXXXXXX_XXXXXXXX.so" or "XXXXXXXX_XXXXXXXX_XXXXXXXX.so"
// (the name alone, no directories). 1 with the two first groups, else 0.
int overlay_module_name_parse(const char *name, uint32_t *region, uint32_t *second);

// Segment a module serves, from the name of the directory holding it.
uint32_t overlay_path_segment(const char *path);

// 1 when the module's ".resident" marker holds the resident text in its
// first 255 bytes.
int overlay_path_bios_resident(const char *path);

// Backend tier choice: 1 "gcc", 2 "auto", 3 "tcc", 4 "auto-no-gcc".
int overlay_backend_resolve(const char *requested, int toolchain_available);
int overlay_backend_active(void);
const char *overlay_backend_name(int code);

// Test support: forget the cached backend environment switch.
void overlay_backend_reset_for_tests(void);

}  // extern "C"

// A parsed manifest. provenance: 0 no header, 1 hosted, 2 orphan, -1 unusable
// for pair reuse.
struct OverlayManifest {
  std::vector<OverlayManifestEntry> records;
  uint64_t pair_id = 0;
  int paired = 0;
  int provenance = 0;
  uint32_t segment = 0x80000000u;
};

// Parses a manifest file; false (and *out untouched) when the file cannot be
// read or the manifest is invalid.
bool overlay_manifest_parse(const char *path, OverlayManifest *out);
// The same rules over text already in memory.
bool overlay_manifest_parse_text(const std::string &text, OverlayManifest *out);

// The manifest path of a module path: ".so" replaced by ".ranges".
std::string overlay_manifest_path_of(const std::string &module_path);
