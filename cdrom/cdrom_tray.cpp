// CD-ROM controller: the disc roster of a multi-disc title, the timed tray
// cycle that changes discs the way the console shows it (lid-opened error,
// commands failing while the lid is open, the lid closing two seconds later),
// the separate open/select/close steps of input routes and the tentative
// mount of a save-state load.
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "core/services.h"
#include "core/state_hooks.h"

namespace cdrom_internal {

namespace {

constexpr int kRosterMax = 8;
constexpr size_t kRosterPathMax = 1024;        // with the terminating NUL
constexpr uint64_t kLidOpenCycles = 67737600;  // two seconds
constexpr uint64_t kLidStaysOpen = ~0ull;

char s_disc_roster[kRosterMax][kRosterPathMax];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;

int32_t s_restore_mount_open = 0;
IsoHandle s_restore_mount_previous = nullptr;

// Everything the drive was doing ends: the read stream (a held INT1 is
// dropped with it), CD-DA playback, the XA state and the CD audio ring.
void tray_full_stop() {
  stop_read_stream();
  stop_cdda_playback();
  xa_reset_and_flush();
}

// Nothing of the previous disc is left to read.
void clear_data_path() {
  std::memset(&cd.data_fifo, 0, sizeof cd.data_fifo);
  std::memset(cd.ring, 0, sizeof cd.ring);
  cd.ring_read = cd.ring_write = 0;
  cd.request_reg &= uint8_t(~0x80);
}

// The lid opens (shell open + error); closing at close_cycle, or only when
// asked (kLidStaysOpen). The lid-opened interrupt is presented as soon as the
// guest has acknowledged its last one.
void open_lid(uint64_t close_cycle) {
  cd.stat_reg = 0x11;
  cd.lid.open = 1;
  cd.lid.close_cycle = close_cycle;
  cd.lid.shell_latch = 1;
  cd.lid_irq_pending = 1;
  lid_notice_step();
}

void begin_tray_open_cycle() {
  tray_full_stop();
  open_lid(now() + kLidOpenCycles);
  trace('O', uint32_t(kLidOpenCycles), 0);
}

uint32_t sector_count_of(IsoHandle h) { return h ? iso_sector_count(h) : 0; }
int track_count_of(IsoHandle h) { return h ? iso_track_count(h) : 0; }

void trace_mounted(uint32_t extra) {
  trace('W', sector_count_of(cd.iso_handle), uint32_t(track_count_of(cd.iso_handle)), uint8_t(extra));
}

IsoHandle open_image(const char *path) { return path && path[0] ? iso_open(path) : nullptr; }

}  // namespace

void restore_mount_drop() {
  if (!s_restore_mount_open) return;
  s_restore_mount_open = 0;
  IsoHandle previous = s_restore_mount_previous;
  s_restore_mount_previous = nullptr;
  if (previous && previous != cd.iso_handle) iso_close(previous);
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

void cdrom_disc_roster_set(const char *const *paths, int count, int selected) {
  std::memset(s_disc_roster, 0, sizeof s_disc_roster);
  s_disc_roster_count = 0;
  for (int i = 0; paths && i < count && s_disc_roster_count < kRosterMax; ++i) {
    const char *p = paths[i];
    if (p == nullptr || p[0] == 0) continue;
    const size_t len = strnlen(p, kRosterPathMax);
    if (len >= kRosterPathMax) continue;
    std::memcpy(s_disc_roster[s_disc_roster_count], p, len);
    ++s_disc_roster_count;
  }
  s_disc_selected = selected >= 1 && selected <= s_disc_roster_count ? selected : 0;
  machine_state_set_disc_scope(s_disc_roster_count >= 2 ? s_disc_selected : 0);
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }

const char *cdrom_disc_roster_path(int n) {
  return n >= 1 && n <= s_disc_roster_count ? s_disc_roster[n - 1] : nullptr;
}

int cdrom_disc_selected(void) { return s_disc_selected; }

int cdrom_disc_select(int n) {
  if (n < 1 || n > s_disc_roster_count || s_disc_roster[n - 1][0] == 0) return 0;
  // The new image is opened before anything changes: one that does not open
  // leaves the running game's disc in the drive.
  IsoHandle next = open_image(s_disc_roster[n - 1]);
  if (next == nullptr) return 0;
  begin_tray_open_cycle();
  if (cd.iso_handle) iso_close(cd.iso_handle);
  cd.iso_handle = next;
  clear_data_path();
  cd.last_sector_lba = -1;
  cd.last_sector_size = 0;
  cd.setloc_lba = -1;
  ++s_stream_generation;
  warm_route_disarm();
  s_disc_selected = n;
  machine_state_set_disc_scope(s_disc_roster_count >= 2 ? n : 0);
  trace('M', uint32_t(n), 0);
  return 1;
}

int cdrom_replace_disc(const char *image_path) {
  if (image_path == nullptr || image_path[0] == 0 || psx_svc_netplay_active()) return 0;
  IsoHandle next = open_image(image_path);
  if (next == nullptr) return 0;
  tray_full_stop();
  clear_data_path();
  IsoHandle old = cd.iso_handle;
  cd.iso_handle = next;
  begin_tray_open_cycle();
  if (old) iso_close(old);
  trace_mounted(0);
  return 1;
}

int debug_force_cd_reinsert(void) {
  begin_tray_open_cycle();
  return 1;
}

uint32_t cdrom_mounted_sector_count(void) { return sector_count_of(cd.iso_handle); }

int cdrom_mounted_track_count(void) { return track_count_of(cd.iso_handle); }

int cdrom_route_observe(CdromRouteObservation *record) {
  const int tracks = track_count_of(cd.iso_handle);
  if (record) {
    record->lid_open = cd.lid.open;
    record->disc_present = disc_present() ? 1 : 0;
    record->sector_count = sector_count_of(cd.iso_handle);
    record->track_count = tracks;
  }
  return tracks;
}

void *cdrom_route_media_handle(void) { return cd.iso_handle; }

int cdrom_route_tray_open(void) {
  if (psx_svc_netplay_active() || cd.lid.open) return 0;
  if (lid_models_on()) {
    source_lid_route_open();
    trace('O', 0, 0);
    return 1;
  }
  tray_full_stop();
  open_lid(kLidStaysOpen);
  trace('O', 0, 0);
  return 1;
}

int cdrom_route_disc_select(const char *image_path) {
  if (psx_svc_netplay_active() || !cd.lid.open) return 0;
  IsoHandle next = open_image(image_path);
  if (next == nullptr) return 0;
  if (cd.iso_handle) iso_close(cd.iso_handle);
  cd.iso_handle = next;
  trace_mounted(0);
  return 1;
}

int cdrom_route_tray_close(void) {
  if (psx_svc_netplay_active() || !cd.lid.open || cd.iso_handle == nullptr) return 0;
  cd.lid.open = 0;
  cd.lid.close_cycle = 0;
  s_source_lid_notice_pending = 0;
  if (lid_models_on()) source_lid_closed();
  else cd.stat_reg = uint8_t((cd.stat_reg & 0x0C) | 0x12);
  trace('C', sector_count_of(cd.iso_handle), 0);
  return 1;
}

int cdrom_route_apply_event(int type, const char *image_path, char *message, int message_size) {
  int ok = 0;
  const char *failure = "unsupported route event";
  switch (type) {
    case CDROM_ROUTE_TRAY_OPEN:
      ok = cdrom_route_tray_open();
      failure = "tray open failed";
      break;
    case CDROM_ROUTE_TRAY_CLOSE:
      ok = cdrom_route_tray_close();
      failure = "tray close failed";
      break;
    case CDROM_ROUTE_DISC_SELECT:
      ok = image_path && image_path[0] ? cdrom_route_disc_select(image_path) : 0;
      failure = "disc select failed";
      break;
    default: break;
  }
  if (!ok && message && message_size > 0) std::snprintf(message, size_t(message_size), "%s", failure);
  return ok;
}

int cdrom_restore_mount_begin(const char *image_path) {
  if (image_path == nullptr || image_path[0] == 0 || psx_svc_netplay_active() || s_restore_mount_open) return 0;
  IsoHandle next = open_image(image_path);
  if (next == nullptr) return 0;
  s_restore_mount_previous = cd.iso_handle;
  cd.iso_handle = next;
  s_restore_mount_open = 1;
  return 1;
}

void cdrom_restore_mount_end(int keep) {
  if (!s_restore_mount_open) return;
  s_restore_mount_open = 0;
  IsoHandle previous = s_restore_mount_previous;
  s_restore_mount_previous = nullptr;
  if (keep) {
    if (previous) iso_close(previous);
    trace_mounted(1);
    return;
  }
  IsoHandle tentative = cd.iso_handle;
  cd.iso_handle = previous;
  if (tentative) iso_close(tentative);
}

}  // extern "C"
