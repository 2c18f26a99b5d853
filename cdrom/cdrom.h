// CD-ROM controller: the four guest registers at 0x1F801800-0x1F801803, the
// command set, read streams into the data FIFO and DMA channel 3, all timed in
// guest cycles against psx_cycle_count.
#pragma once

#include <cstdint>

extern "C" {

// Bus side.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);

// Device service: the guest cycles elapsed since the previous call.
void cdrom_advance(uint32_t cycles);
// cdrom_advance with one millisecond (33,868 cycles).
void cdrom_tick(void);
// Cycles until the controller's interrupt matters under the given I_MASK;
// 0xFFFFFFFF when there is nothing to wait for.
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);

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
