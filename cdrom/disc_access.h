// The disc access interface: the CD-ROM controller mounts, reads and queries
// the disc only through these functions, which take the mounted reader as an
// opaque handle. The committed mod plan joins the disc here (an appended data
// extent, sector patches, its own CD-DA track table).
//
// Results are 1 for success and 0 for failure unless stated. Query functions
// accept a null handle; read functions refuse it. Buffers that are null or too
// small are refused and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct IsoHandleOpaque* IsoHandle;

// A mounted image, or null when it cannot be mounted.
IsoHandle iso_open(const char* path);
void iso_close(IsoHandle handle);
// Copies the image path with its NUL when it fits in the buffer.
int iso_source_bin_path(IsoHandle handle, char* buf, size_t size);
// Copies the path the image was mounted from (cue sheet, CHD or image file)
// with its NUL when it fits in the buffer.
int iso_image_path(IsoHandle handle, char* buf, size_t size);

// Data view (Setloc, seeks, data reads, track answers).
uint32_t iso_sector_count(IsoHandle handle);
int iso_track_count(IsoHandle handle);
uint32_t iso_track_start_lba(IsoHandle handle, int track);
uint32_t iso_track_pregap_lba(IsoHandle handle, int track);
int iso_track_is_audio(IsoHandle handle, int track);
int iso_read_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size);
int iso_read_raw_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size);
int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* q, size_t size, int* synthesised);

// CD-DA view (audio playback and reports); the same as the data view unless
// the mod plan supplies a CD-DA track table.
int iso_cdda_track_count(IsoHandle handle);
uint32_t iso_cdda_track_start_lba(IsoHandle handle, int track);
uint32_t iso_cdda_track_pregap_lba(IsoHandle handle, int track);
int iso_cdda_track_is_audio(IsoHandle handle, int track);
uint32_t iso_cdda_sector_count(IsoHandle handle);
int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size);
int iso_read_cdda_subq(IsoHandle handle, uint32_t lba, uint8_t* q, size_t size, int* synthesised);

}  // extern "C"
