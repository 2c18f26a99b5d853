#include "cdrom/disc_access.h"

#include <cstring>
#include <string>

#include "cdrom/cdrom_mod_hooks.h"
#include "cdrom/iso_reader.h"
#include "cdrom/mounted_disc.h"
#include "core/trace_hooks.h"

namespace {

constexpr uint32_t kSpanDiscRead = 16;

// The mounted disc a handle shares (handles are made by iso_handle_for).
PS1::ISOReader* reader_of(IsoHandle handle) { return &handle->disc->reader(); }

// The Q frame of a sector for given track facts.
void psx_source_subq(uint32_t lba, uint32_t start, uint32_t track, bool audio, uint8_t* q) {
  PS1::build_subq(lba, start, track, audio, q);
}

bool mod_extent_holds(uint32_t lba, uint32_t* extent_start) {
  const uint32_t start = cdrom_mod_disc_extent_start();
  *extent_start = start;
  return start != 0 && lba >= start && lba < cdrom_mod_disc_sector_count(start);
}

// One read path for cooked (2048) and raw (2352) sectors.
int read_disc_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size, bool raw) {
  const size_t need = raw ? PS1::kRawSectorSize : PS1::kCookedSectorSize;
  if (size < need || dst == nullptr || handle == nullptr) return 0;
  const uint64_t span = host_span_begin();
  if (cdrom_mod_read_disc_extent(lba, raw ? 1 : 0, dst, size)) {
    host_span_end(kSpanDiscRead, span, lba);
  } else {
    PS1::ISOReader* r = reader_of(handle);
    const bool ok = raw ? r->ReadRawSector(lba, dst) : r->ReadSector(lba, dst);
    host_span_end(kSpanDiscRead, span, lba);
    if (!ok) return 0;
  }
  cdrom_mod_patch_disc_sector(lba, raw ? 1 : 0, dst, need);
  return 1;
}

int read_source_subq(IsoHandle handle, uint32_t lba, uint8_t* q, size_t size, int* synthesised, bool cdda_view) {
  if (synthesised == nullptr || q == nullptr || handle == nullptr || size < PS1::kSubQSize) return 0;
  bool made = false;
  if (!reader_of(handle)->ReadSourceSubChannelQ(lba, q, &made)) return 0;
  if (made) {
    const int count = cdrom_mod_cdda_track_count();
    uint32_t extent = 0;
    if (cdda_view && count > 0) {
      int track = 1;
      for (int i = 1; i <= count; ++i)
        if (cdrom_mod_cdda_track_start(i) <= lba) track = i;
      psx_source_subq(lba, cdrom_mod_cdda_track_start(track), uint32_t(track), track > 1 && track <= count, q);
    } else if (mod_extent_holds(lba, &extent)) {
      psx_source_subq(lba, extent, uint32_t(reader_of(handle)->TrackCount() + 1), false, q);
    }
  }
  *synthesised = made ? 1 : 0;
  return 1;
}

}  // namespace

extern "C" {

IsoHandle iso_open(const char* path) {
  if (path == nullptr) return nullptr;
  return iso_handle_for(PS1::MountedDisc::MountFile(path));
}

// The image closes with the last share of its mounted disc.
void iso_close(IsoHandle handle) { delete handle; }

int iso_source_bin_path(IsoHandle handle, char* buf, size_t size) {
  if (handle == nullptr || buf == nullptr || size == 0) return 0;
  const std::string path = reader_of(handle)->GetBinPath();
  if (path.empty() || path.size() >= size) return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 1;
}

int iso_image_path(IsoHandle handle, char* buf, size_t size) {
  if (handle == nullptr || buf == nullptr || size == 0) return 0;
  const std::string& path = reader_of(handle)->GetImagePath();
  if (path.empty() || path.size() >= size) return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 1;
}

uint32_t iso_sector_count(IsoHandle handle) {
  if (handle == nullptr) return 0;
  return cdrom_mod_disc_sector_count(reader_of(handle)->GetSectorCount());
}

int iso_track_count(IsoHandle handle) {
  if (handle == nullptr) return 1;
  const int tracks = int(reader_of(handle)->TrackCount());
  return cdrom_mod_disc_extent_start() != 0 ? tracks + 1 : tracks;
}

uint32_t iso_track_start_lba(IsoHandle handle, int track) {
  if (handle == nullptr) return 0;
  const uint32_t extent = cdrom_mod_disc_extent_start();
  if (extent != 0 && track == int(reader_of(handle)->TrackCount()) + 1) return extent;
  return reader_of(handle)->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoHandle handle, int track) {
  if (handle == nullptr) return 0;
  const uint32_t extent = cdrom_mod_disc_extent_start();
  if (extent != 0 && track == int(reader_of(handle)->TrackCount()) + 1) return extent;
  return reader_of(handle)->TrackPregapLBA(track);
}

int iso_track_is_audio(IsoHandle handle, int track) {
  if (handle == nullptr) return 0;
  return reader_of(handle)->TrackIsAudio(track) ? 1 : 0;
}

int iso_read_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size) {
  return read_disc_sector(handle, lba, dst, size, false);
}

int iso_read_raw_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size) {
  return read_disc_sector(handle, lba, dst, size, true);
}

int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* q, size_t size, int* synthesised) {
  if (synthesised == nullptr || q == nullptr || handle == nullptr || size < PS1::kSubQSize) return 0;
  uint32_t extent = 0;
  if (mod_extent_holds(lba, &extent)) {
    psx_source_subq(lba, extent, uint32_t(reader_of(handle)->TrackCount() + 1), false, q);
    *synthesised = 1;
    return 1;
  }
  bool made = false;
  if (!reader_of(handle)->ReadSubChannelQ(lba, q, &made)) return 0;
  *synthesised = made ? 1 : 0;
  return 1;
}

int iso_cdda_track_count(IsoHandle handle) {
  const int count = cdrom_mod_cdda_track_count();
  return count != 0 ? count : iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(IsoHandle handle, int track) {
  if (cdrom_mod_cdda_track_count() != 0) return cdrom_mod_cdda_track_start(track);
  return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle handle, int track) {
  // Audio tracks of a mod table have no pregap of their own.
  if (cdrom_mod_cdda_track_count() != 0) return cdrom_mod_cdda_track_start(track);
  return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(IsoHandle handle, int track) {
  const int count = cdrom_mod_cdda_track_count();
  if (count != 0) return track > 1 && track <= count ? 1 : 0;
  return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(IsoHandle handle) {
  if (cdrom_mod_cdda_track_count() != 0) return cdrom_mod_cdda_track_start(0);
  return iso_sector_count(handle);
}

int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, uint8_t* dst, size_t size) {
  if (dst == nullptr || handle == nullptr || size < PS1::kRawSectorSize) return 0;
  if (cdrom_mod_cdda_track_count() == 0) return iso_read_raw_sector(handle, lba, dst, size);
  uint32_t source = 0;
  switch (cdrom_mod_read_cdda_sector(lba, dst, size, &source)) {
    case 1: return 1;
    case 2: return reader_of(handle)->ReadRawSector(source, dst) ? 1 : 0;
    default: return 0;
  }
}

int iso_read_cdda_subq(IsoHandle handle, uint32_t lba, uint8_t* q, size_t size, int* synthesised) {
  return read_source_subq(handle, lba, q, size, synthesised, true);
}

}  // extern "C"
