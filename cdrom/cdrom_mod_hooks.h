// The mod runtime as the disc reaches it: the committed plan's disc view
// (appended extents, patched sectors, the CD-DA track table) and the
// services resident disc packs use. The disc links below the mod runtime,
// so it calls through this table, which mods/ fills before main runs
// (mods_fill_cdrom_hooks, called from app/machine_hooks.cpp).
//
// An empty entry answers as a program without a mod runtime would: no
// appended extent, sectors read as the image holds them, no CD-DA view,
// nothing counted, no plan fingerprint, disc files not found, and guest
// bytes read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CdromModHooks {
  // Disc view (mods/mod_runtime.h: mod_runtime_disc_extent_start and on).
  uint32_t (*disc_extent_start)(void);
  uint32_t (*disc_sector_count)(uint32_t n);
  int (*read_disc_extent)(uint32_t lba, int raw, uint8_t *dst, size_t dst_size);
  void (*patch_disc_sector)(uint32_t lba, int raw, uint8_t *sector, size_t length);
  int (*cdda_track_count)(void);
  uint32_t (*cdda_track_start)(int i);
  int (*read_cdda_sector)(uint32_t lba, uint8_t *dst, size_t dst_size, uint32_t *source_lba);
  // Resident disc packs.
  void (*counter_add)(const char *name, uint32_t amount);
  int (*disc_file_extent)(const char *path, uint32_t *lba, uint32_t *size);
  bool (*read_disc_file_sectors)(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes, uint32_t *lba,
                                 uint32_t *size, std::string *error);
  std::string (*fingerprint)(void);
  void (*read_session_open)(void);
  void (*read_session_close)(void);
  uint32_t (*read_byte)(uint32_t address);
};

extern constinit CdromModHooks g_cdrom_mod_hooks;

// --- The callers' view of the table ---
inline uint32_t cdrom_mod_disc_extent_start() {
  auto f = g_cdrom_mod_hooks.disc_extent_start;
  return f ? f() : 0u;
}
inline uint32_t cdrom_mod_disc_sector_count(uint32_t n) {
  auto f = g_cdrom_mod_hooks.disc_sector_count;
  return f ? f(n) : n;
}
inline int cdrom_mod_read_disc_extent(uint32_t lba, int raw, uint8_t *dst, size_t dst_size) {
  auto f = g_cdrom_mod_hooks.read_disc_extent;
  return f ? f(lba, raw, dst, dst_size) : 0;
}
inline void cdrom_mod_patch_disc_sector(uint32_t lba, int raw, uint8_t *sector, size_t length) {
  if (auto f = g_cdrom_mod_hooks.patch_disc_sector) f(lba, raw, sector, length);
}
inline int cdrom_mod_cdda_track_count() {
  auto f = g_cdrom_mod_hooks.cdda_track_count;
  return f ? f() : 0;
}
inline uint32_t cdrom_mod_cdda_track_start(int i) {
  auto f = g_cdrom_mod_hooks.cdda_track_start;
  return f ? f(i) : 0u;
}
inline int cdrom_mod_read_cdda_sector(uint32_t lba, uint8_t *dst, size_t dst_size, uint32_t *source_lba) {
  auto f = g_cdrom_mod_hooks.read_cdda_sector;
  return f ? f(lba, dst, dst_size, source_lba) : 0;
}
inline void cdrom_mod_counter_add(const char *name, uint32_t amount) {
  if (auto f = g_cdrom_mod_hooks.counter_add) f(name, amount);
}
inline int cdrom_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size) {
  auto f = g_cdrom_mod_hooks.disc_file_extent;
  return f ? f(path, lba, size) : 0;
}
// Without the mod runtime no disc file is found; the error reads as the mod
// runtime's does for a path it cannot find.
bool cdrom_mod_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes,
                                      uint32_t *lba, uint32_t *size, std::string *error);
inline std::string cdrom_mod_fingerprint() {
  auto f = g_cdrom_mod_hooks.fingerprint;
  return f ? f() : std::string();
}
// A guest byte, zero-extended. The disc layer reaches guest memory only
// through the mod runtime: without it every byte reads 0.
inline uint32_t cdrom_mod_read_byte(uint32_t address) {
  auto f = g_cdrom_mod_hooks.read_byte;
  return f ? f(address) : 0u;
}

// Keeps one disc reader per image open for the mod runtime's disc reads on
// this thread for its lifetime (KelvantorV4::ModDiscReadSession); nests.
class CdromModDiscReadSession {
 public:
  CdromModDiscReadSession() {
    if (auto f = g_cdrom_mod_hooks.read_session_open) f();
  }
  ~CdromModDiscReadSession() {
    if (auto f = g_cdrom_mod_hooks.read_session_close) f();
  }
  CdromModDiscReadSession(const CdromModDiscReadSession &) = delete;
  CdromModDiscReadSession &operator=(const CdromModDiscReadSession &) = delete;
};
