// CD-ROM controller: the four guest registers at 0x1F801800-0x1F801803, the
// command set, read streams into the data FIFO and DMA channel 3, all timed in
// guest cycles against psx_cycle_count.
#pragma once

#include <cstdint>
#include <memory>

namespace PS1 {
class MountedDisc;
}

extern "C" {

// Bus side.
uint32_t cdrom_read(uint32_t address);
// 1 when `behind` cycles of the controller's progress without an event
// leave a register read as it is (the read sync of the I/O window).
int cdrom_read_quiet_for(uint32_t address, uint64_t behind);
void cdrom_write(uint32_t address, uint32_t value);

// Device service: the guest cycles elapsed since the previous call.
void cdrom_advance(uint32_t cycles);
// cdrom_advance with one millisecond (33,868 cycles).
void cdrom_tick(void);
// Cycles until the controller's interrupt matters under the given I_MASK;
// 0xFFFFFFFF when there is nothing to wait for.
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
// The same counted from device time `base` (the answers fall due at absolute
// cycles): what the controller would report with the clock at `base`.
uint32_t cdrom_cycles_to_irq_from(uint32_t i_mask, uint64_t base);

// Resets the controller. A non-null path closes the mounted image and opens
// that one (an empty path leaves no disc); null keeps the current disc.
void cdrom_init(const char *image_path);
// A disc is mounted and the lid is closed.
int cdrom_has_disc(void);
// The query that tells whether the guest is inside exception handling; null
// removes it.
typedef int (*CdromExceptionProbe)(void);
void cdrom_set_exception_probe(CdromExceptionProbe probe);
// The region string GetID reports: "SCEA", "SCEE" or "SCEI", or a region
// label ("NTSC-U", "PAL", "NTSC-J", "US", "EU", "JP", ...). Anything else
// keeps "SCEA". Answers 1 when the value was recognised.
int cdrom_set_region(const char *region);
// For tests, a drive slow to become ready: after each Init the motor reports
// off for `motor_off_polls` Getstat answers, and the next `refused_reads`
// ReadN/ReadS commands are refused (INT5, error 0x80: not ready yet). (0, 0)
// is a healthy drive; cdrom_init leaves the setting alone.
void cdrom_test_slow_drive(uint32_t refused_reads, uint32_t motor_off_polls);

// DMA channel 3.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_read_padded(void);
uint32_t cdrom_dma_sector_word_count(void);

// Resident disc packs: a mod that holds sectors in memory completes or feeds
// a running ReadN stream, but only when the disc holds the same bytes and the
// controller is idle between sectors. The copy callback (called with its
// context) copies the whole request into guest memory and answers non-zero.
typedef int (*CdromResidentCopy)(void *context);
// Completes `count` sectors from `lba` at once (no interrupt); 1 when done.
int cdrom_resident_complete_read(int32_t lba, int32_t count, const uint8_t *last_sector_data, CdromResidentCopy copy,
                                 void *context);
// Delivers the sector at the read position now, with its INT1; 1 when done.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t *data);

// --- Disc roster, tray and lid ---
// Up to eight disc images of a multi-disc title. Null, empty and over-long
// (1024 characters or more) paths are skipped and the next takes their
// place; the selected index (1-based) is kept only when it names a stored
// entry, else 0. A null list or a count of 0 empties the roster.
void cdrom_disc_roster_set(const char *const *paths, int count, int selected);
int cdrom_disc_roster_count(void);
// Roster entry n (1-based), or null.
const char *cdrom_disc_roster_path(int n);
// The mounted roster disc (1-based), 0 when none.
int cdrom_disc_selected(void);
// Changes to roster disc n through the console's tray cycle: the lid opens
// (error interrupt 0x08), commands fail while it is open, and it closes two
// seconds later. The image is opened first: when it does not open the answer
// is 0 and nothing changes.
int cdrom_disc_select(int n);
// The tray cycle with a disc outside the roster; refused (0) for an empty
// path, during netplay, or an image that does not open (the disc stays).
int cdrom_replace_disc(const char *image_path);
// The tray cycle keeping the current disc; 1.
int debug_force_cd_reinsert(void);
// Counts of the mounted disc, 0 without one.
uint32_t cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);

// What an input-route recorder notes about the medium.
struct CdromRouteObservation {
  uint8_t lid_open;
  int32_t disc_present;  // mounted and the lid closed
  uint32_t sector_count;
  int32_t track_count;
};
// Fills the record (when given); answers the track count.
int cdrom_route_observe(struct CdromRouteObservation *record);
// The mounted disc-access handle (an IsoHandle), null without a disc.
void *cdrom_route_media_handle(void);
// Input-route steps, all refused (0) during netplay: open the lid (refused
// when it is open), put another image in (lid open, image opens), close the
// lid (lid open, a disc mounted).
int cdrom_route_tray_open(void);
int cdrom_route_disc_select(const char *image_path);
int cdrom_route_tray_close(void);
// A recorded disc event: type 2 tray open, 3 tray close, 4 disc select (with
// a non-empty path). On failure a NUL-terminated reason is written into the
// buffer (cut to its size) when one is given.
enum { CDROM_ROUTE_TRAY_OPEN = 2, CDROM_ROUTE_TRAY_CLOSE = 3, CDROM_ROUTE_DISC_SELECT = 4 };
int cdrom_route_apply_event(int type, const char *image_path, char *message, int message_size);

// Tentative mount for a save-state load: the image it names is mounted and
// the current one set aside; refused for an empty path, during netplay, while
// one is already open, or when the image does not open. Ending it keeps the
// new disc (keep != 0) or puts the set-aside one back.
int cdrom_restore_mount_begin(const char *image_path);
void cdrom_restore_mount_end(int keep);

// Read-state queries.
int cdrom_get_setloc_lba(void);
int cdrom_get_stream_start_lba(void);
int cdrom_get_delivered_lba(void);
uint64_t cdrom_get_stream_generation(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_load_in_progress(void);
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
int cdrom_data_read_active(void);
uint64_t cdrom_get_dataready_fires(void);

}  // extern "C"

// cdrom_init with the disc mounted for this boot: the drive shares it (and
// keeps it mounted while it stays in the drive). A null disc leaves no disc;
// one that does not open leaves none either, with the same message as
// cdrom_init gives for its path.
void cdrom_init_mounted(const std::shared_ptr<PS1::MountedDisc> &disc);
