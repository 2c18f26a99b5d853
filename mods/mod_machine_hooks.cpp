// The mod runtime's entries of the machine's tables: the disc's mod table
// (cdrom/cdrom_mod_hooks.h) and the GPU's texture-bank entries
// (gpu/gpu_host_hooks.h).
#include "cdrom/cdrom_mod_hooks.h"
#include "gpu/gpu_host_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"

void mods_fill_cdrom_hooks() {
  CdromModHooks &t = g_cdrom_mod_hooks;
  t.disc_extent_start = mod_runtime_disc_extent_start;
  t.disc_sector_count = mod_runtime_disc_sector_count;
  t.read_disc_extent = mod_runtime_read_disc_extent;
  t.patch_disc_sector = mod_runtime_patch_disc_sector;
  t.cdda_track_count = mod_runtime_cdda_track_count;
  t.cdda_track_start = mod_runtime_cdda_track_start;
  t.read_cdda_sector = mod_runtime_read_cdda_sector;
  t.counter_add = psx_mod_counter_add;
  t.disc_file_extent = psx_mod_disc_file_extent;
  t.read_disc_file_sectors = KelvantorV4::mod_runtime_read_disc_file_sectors;
  t.fingerprint = KelvantorV4::mod_runtime_fingerprint;
  t.read_session_open = KelvantorV4::mod_disc_read_session_open;
  t.read_session_close = KelvantorV4::mod_disc_read_session_close;
  t.read_byte = psx_mod_read_byte;
}

void mods_fill_gpu_hooks() {
  GpuHostHooks &t = g_gpu_host_hooks;
  t.mod_texture_packet_bank = mod_texture_packet_bank;
  t.mod_texture_packet_precision = mod_texture_packet_precision;
}
