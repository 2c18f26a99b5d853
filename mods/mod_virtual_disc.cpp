// The virtual disc of the committed mod plan: appended data extents, the
// plan's CD-audio tracks and the byte changes every sector read goes
// through. The CD-ROM controller's disc-source functions ask these on every
// read; with nothing planned every answer passes the image through.
#include "mods/mod_virtual_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cdrom/iso_reader.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"

namespace KelvantorV4 {

namespace {

uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// The larger end of an indexed write: its guard, its bytes or its fields.
uint64_t write_extent(const ModResolution::Write &w) {
  uint64_t end = std::max(w.expected.size(), w.replace.size());
  for (const ModResolution::Write::Field &f : w.fields) end = std::max<uint64_t>(end, f.offset + f.bytes.size());
  return end;
}

// Copies the overlap of [at, at + n) with [base, base + length) into buffer.
void copy_overlap(uint64_t at, const uint8_t *bytes, size_t n, uint64_t base, uint8_t *buffer, size_t length) {
  const uint64_t from = std::max(at, base), to = std::min(at + n, base + length);
  if (from < to) std::memcpy(buffer + (from - base), bytes + (from - at), size_t(to - from));
}

// One pass in one space; false when a guard rejected the plan.
bool patch_space(RuntimeMods &s, uint32_t lba, bool raw, uint8_t *buffer, size_t length) {
  if (!raw)
    for (const RuntimeMods::DerivedDiscPatch &p : s.disc_file_patches)
      copy_overlap(p.offset, p.bytes.data(), p.bytes.size(), uint64_t(lba) * 2048, buffer, length);
  const uint64_t base = uint64_t(lba) * length;
  const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
  const auto &writes = raw ? s.raw_write_index : s.user_write_index;
  const auto &overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
  if (!writes.empty()) {
    const auto it = writes.find(lba);
    if (it != writes.end()) {
      auto starts_inside = [&](const ModResolution::Write &w) {
        return w.target == target && w.address >= base && w.address < base + length;
      };
      for (size_t i : it->second) {
        const ModResolution::Write &w = s.plan.writes[i];
        if (!starts_inside(w) || w.expected.empty() || w.address + w.expected.size() > base + length) continue;
        const size_t at = size_t(w.address - base);
        if (std::memcmp(buffer + at, w.expected.data(), w.expected.size()) != 0) {
          std::fprintf(stderr,
                       "kelvantor: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                       "overlay disabled)\n",
                       s.plan.fingerprint.c_str(), lba, at);
          s.disc_plan_rejected = true;
          return false;
        }
      }
      for (size_t i : it->second) {
        const ModResolution::Write &w = s.plan.writes[i];
        if (!starts_inside(w) || w.address + write_extent(w) > base + length) continue;
        uint8_t *at = buffer + (w.address - base);
        if (w.fields.empty()) {
          if (!w.replace.empty()) std::memcpy(at, w.replace.data(), w.replace.size());
        } else {
          for (const ModResolution::Write::Field &f : w.fields)
            if (!f.bytes.empty()) std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
        }
      }
    }
  }
  if (!overlays.empty()) {
    const auto it = overlays.find(lba);
    if (it != overlays.end())
      for (size_t i : it->second) {
        const ModResolution::Overlay &o = s.plan.overlays[i];
        if (o.target == target) copy_overlap(o.offset, o.data.data(), o.data.size(), base, buffer, length);
      }
  }
  return true;
}

// Opens the effective disc; false when it does not open.
bool open_effective(const RuntimeMods &s, PS1::ISOReader &reader) {
  const std::string &path = virtual_disc_effective_path(s);
  return !path.empty() && reader.Open(path);
}

bool cdda_ready(const RuntimeMods &s) { return s.disc_patches_enabled && !s.audio_tracks.empty(); }

}  // namespace

const std::string &virtual_disc_effective_path(const RuntimeMods &s) {
  return s.effective_disc_path.empty() ? s.measured_disc_path : s.effective_disc_path;
}

const RuntimeMods::DiscExtent *virtual_disc_extent_of(const RuntimeMods &s, uint32_t lba) {
  for (const RuntimeMods::DiscExtent &e : s.disc_extents)
    if (lba >= e.start_lba && lba - e.start_lba < e.sector_count) return &e;
  return nullptr;
}

uint32_t virtual_disc_extents_end(const RuntimeMods &s) {
  if (s.disc_extents.empty()) return 0;
  const RuntimeMods::DiscExtent &last = s.disc_extents.back();
  return last.start_lba + last.sector_count;
}

void virtual_disc_patch_pass(RuntimeMods &s, uint32_t lba, bool raw, uint8_t *buffer, size_t length) {
  if (!s.initialized || length == 0 || !buffer || s.disc_plan_rejected) return;
  if (!patch_space(s, lba, raw, buffer, length)) return;
  if (raw && length >= 2072 && buffer[15] == 2 && !(buffer[18] & 0x20)) patch_space(s, lba, false, buffer + 24, 2048);
}

namespace {

// Appends one CD-audio track; the start in the CD-audio address space.
bool append_audio_track(RuntimeMods &s, uint32_t sectors, uint32_t stock_lba, const uint8_t *pcm, uint32_t *start) {
  *start = 0;
  if (sectors == 0 || !s.activating || s.audio_tracks.size() >= kMaxAudioTracks) return false;
  const uint32_t at =
      s.audio_tracks.empty() ? 150u : s.audio_tracks.back().start_lba + s.audio_tracks.back().sector_count;
  if (uint64_t(at) + sectors > kAudioTrackEnd) return false;
  s.audio_tracks.push_back({at, sectors, stock_lba, pcm});
  *start = at;
  return true;
}

// One entry of psx_mod_append_cdda_tracks; its start and length.
bool append_cdda_entry(RuntimeMods &s, const PSXModCddaTrack &entry, uint32_t *start, uint32_t *length) {
  if (entry.resource) {
    if (entry.stock_track != 0 || entry.sectors == 0) return false;
    const uint8_t *data = nullptr;
    size_t size = 0;
    if (!psx_mod_current_resource_bytes(entry.resource, &data, &size)) return false;
    const uint64_t need = uint64_t(entry.sectors) * 2352;
    if (entry.offset > size || size - entry.offset < need) return false;
    if (!append_audio_track(s, entry.sectors, 0, data + entry.offset, start)) return false;
    *length = entry.sectors;
    return true;
  }
  if (entry.offset != 0 || entry.sectors != 0 || entry.stock_track == 0) return false;
  PS1::ISOReader reader;
  if (!open_effective(s, reader)) return false;
  const int n = int(std::min<uint32_t>(entry.stock_track, 100));
  if (reader.TrackCount() < size_t(n) || !reader.TrackIsAudio(n)) return false;
  const uint32_t first = reader.TrackStartLBA(n);
  const uint32_t end = size_t(n) < reader.TrackCount() ? reader.TrackPregapLBA(n + 1) : reader.GetSectorCount();
  if (first >= end) return false;
  if (!append_audio_track(s, end - first, first, nullptr, start)) return false;
  *length = end - first;
  return true;
}

}  // namespace

}  // namespace KelvantorV4

using KelvantorV4::mod_runtime_state;
using KelvantorV4::RuntimeMods;

// --- Disc view for the CD-ROM controller ---

uint32_t mod_runtime_disc_extent_start() {
  const RuntimeMods &s = mod_runtime_state();
  return s.disc_patches_enabled && !s.disc_extents.empty() ? s.base_sector_count : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t n) {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.disc_patches_enabled || s.disc_extents.empty() || s.base_sector_count == 0) return n;
  return std::max(n, KelvantorV4::virtual_disc_extents_end(s));
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t *dst, size_t dst_size) {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.disc_patches_enabled || s.disc_extents.empty() || s.base_sector_count == 0 || !dst) return 0;
  if (dst_size < (raw ? PS1::kRawSectorSize : PS1::kCookedSectorSize)) return 0;
  const RuntimeMods::DiscExtent *e = KelvantorV4::virtual_disc_extent_of(s, lba);
  if (!e) return 0;
  const uint8_t *stored = e->data + size_t(lba - e->start_lba) * KelvantorV4::kExtentSectorSize;
  if (!raw) {
    std::memcpy(dst, stored + 8, PS1::kCookedSectorSize);
    return 1;
  }
  static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(dst, kSync, sizeof kSync);
  const uint32_t frames = lba + 150;
  dst[12] = KelvantorV4::bcd(frames / 4500);
  dst[13] = KelvantorV4::bcd((frames / 75) % 60);
  dst[14] = KelvantorV4::bcd(frames % 75);
  dst[15] = 2;
  std::memcpy(dst + 16, stored, KelvantorV4::kExtentSectorSize);
  return 1;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t *sector, size_t length) {
  RuntimeMods &s = mod_runtime_state();
  if (!s.disc_patches_enabled) return;
  KelvantorV4::virtual_disc_patch_pass(s, lba, raw != 0, sector, length);
}

int mod_runtime_cdda_track_count() {
  const RuntimeMods &s = mod_runtime_state();
  return KelvantorV4::cdda_ready(s) ? int(s.audio_tracks.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(int i) {
  const RuntimeMods &s = mod_runtime_state();
  if (!KelvantorV4::cdda_ready(s) || i < 0) return 0;
  if (i == 0) return s.audio_tracks.back().start_lba + s.audio_tracks.back().sector_count;
  if (i == 1 || size_t(i) - 2 >= s.audio_tracks.size()) return 0;
  return s.audio_tracks[size_t(i) - 2].start_lba;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t *dst, size_t dst_size, uint32_t *source_lba) {
  const RuntimeMods &s = mod_runtime_state();
  if (dst_size < PS1::kRawSectorSize || !dst || !KelvantorV4::cdda_ready(s)) return 0;
  for (const RuntimeMods::AudioTrack &t : s.audio_tracks) {
    if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
    if (t.pcm) {
      std::memcpy(dst, t.pcm + size_t(lba - t.start_lba) * PS1::kRawSectorSize, PS1::kRawSectorSize);
      return 1;
    }
    if (!source_lba) return 0;
    *source_lba = t.stock_lba + (lba - t.start_lba);
    return 2;
  }
  return 0;
}

// --- Exported to plugins ---

extern "C" {

int psx_mod_current_resource_bytes(const char *name, const uint8_t **data, size_t *size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  const RuntimeMods &s = mod_runtime_state();
  if (!name || !data || !size || !s.initialized || !s.plan.ok || !s.callback_plugin) return 0;
  const KelvantorV4::ModResolution::Plugin &p = *s.callback_plugin;
  for (const KelvantorV4::ModResolution::Resource &r : s.plan.resources) {
    if (r.package_id != p.package_id || r.feature_id != p.feature_id || r.resource_id != name || !r.bytes) continue;
    *data = r.bytes->data();
    *size = r.bytes->size();
    return 1;
  }
  return 0;
}

long psx_mod_mounted_disc(void) {
  const KelvantorV4::ModMountedDiscIndex index = KelvantorV4::mod_runtime_mounted_disc_index_callback();
  return index ? index() : 0;
}

int psx_mod_append_disc_extent(const char *resource, uint64_t offset, uint32_t sectors, uint32_t *out_lba) {
  if (out_lba) *out_lba = 0;
  RuntimeMods &s = mod_runtime_state();
  if (!out_lba || sectors == 0 || !s.activating) return 0;
  const uint8_t *data = nullptr;
  size_t size = 0;
  if (!psx_mod_current_resource_bytes(resource, &data, &size)) return 0;
  const uint64_t need = uint64_t(sectors) * KelvantorV4::kExtentSectorSize;
  if (offset > size || size - offset < need) return 0;
  try {
    uint32_t base = s.base_sector_count;
    if (s.disc_extents.empty()) {
      PS1::ISOReader reader;
      if (!KelvantorV4::open_effective(s, reader) || reader.TrackCount() >= 99) return 0;
      base = reader.GetSectorCount();
      if (base == 0) return 0;
    }
    const uint32_t start = s.disc_extents.empty() ? base : KelvantorV4::virtual_disc_extents_end(s);
    if (uint64_t(start) + sectors > KelvantorV4::kVirtualDiscEnd) return 0;
    const uint8_t *first = data + offset;
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint8_t *sub = first + size_t(i) * KelvantorV4::kExtentSectorSize;
      if (std::memcmp(sub, sub + 4, 4) != 0) return 0;
    }
    s.disc_extents.push_back({start, sectors, first});
    s.base_sector_count = base;
    *out_lba = start;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrack *entries, uint32_t count, uint32_t *starts,
                               uint32_t *lengths) {
  if (count == 0 || count > KelvantorV4::kMaxAudioTracks || !starts || !lengths) return 0;
  std::fill(starts, starts + count, 0u);
  std::fill(lengths, lengths + count, 0u);
  RuntimeMods &s = mod_runtime_state();
  if (!entries || !s.activating || s.audio_tracks.size() + count > KelvantorV4::kMaxAudioTracks) return 0;
  const size_t before = s.audio_tracks.size();
  bool ok = true;
  try {
    for (uint32_t i = 0; i < count && ok; ++i) ok = KelvantorV4::append_cdda_entry(s, entries[i], &starts[i], &lengths[i]);
  } catch (...) {
    ok = false;
  }
  if (ok) return 1;
  s.audio_tracks.resize(before);
  std::fill(starts, starts + count, 0u);
  std::fill(lengths, lengths + count, 0u);
  return 0;
}

}  // extern "C"
