// Host-side records of the CD-ROM controller for the debug server, netplay
// bisection and crash reports: the event trace, the command history, sector
// timing records with their statistics, read bursts and silent-read counts.
// None of them is part of the machine snapshot and none changes the guest.
// A record with sequence s lives in slot s modulo the ring size until it is
// overwritten. The rings are allocated on first use.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct CdromTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t guest_ra;
  uint32_t addr;
  uint32_t value;
  uint32_t func;
  uint32_t last_store_pc;
  uint32_t frame;
  uint32_t i_stat;
  uint8_t kind;
  uint8_t extra;
  uint8_t index, status, irq_enable, irq_flag, param_count, response_read, response_count, fifo_holding;
  uint8_t request, mode, pending_cmd, pending_active, reading, read_cmd;
  int32_t fifo_pos;
  int32_t fifo_size;
  int32_t pending_in;  // cycles until the second response is due, 0 when none
  int32_t read_delay;
};

constexpr uint32_t kCdromTraceSlots = 65536;
constexpr uint32_t kCdromHistorySlots = 8192;
constexpr uint32_t kCdromTimingSlots = 4096;
constexpr uint32_t kCdromBurstSlots = 128;

struct CdromCommandRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t func;
  uint32_t last_store_pc;
  uint32_t i_stat;
  uint8_t kind;  // 67 executed, 81 held
  uint8_t cmd;
  uint8_t param_count;
  uint8_t params[16];
  uint8_t status, request, irq_enable, irq_flag, mode;
  uint8_t setloc_m, setloc_s, setloc_f, read_m, read_s, read_f;
  uint8_t read_cmd, reading, pending_cmd, pending_active, held_cmd, held, source_clock;
  uint32_t tape_cursor;
  uint32_t tape_draws;
  // CD-DA Play of the comparison model, 19 little-endian i32: origin LBA,
  // target LBA, track, distance, seek estimate, jitter, delay, motor,
  // requested track (-1 none), new seek, paused, mode, was playing, was
  // seeking, Setloc pending, draw cursor before and after, draws before and
  // after (zeros for other commands).
  uint8_t play_debug[80];
  uint8_t response_count;
  uint8_t response[16];
};

struct CdromTimingRecord {
  uint64_t seq;
  uint64_t scheduled;
  uint64_t actual;
  uint64_t int1_set;
  uint64_t int1_raised;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;  // 0x01 delivered, 0x02 during DMA, 0x04 INT1 held, 0x08 held lost, 0x10 set, 0x20 raised
};

struct CdromBurst {
  uint32_t first_frame;
  uint32_t last_frame;
  uint64_t start_ms;
  uint64_t end_ms;
  uint32_t sectors;
  uint32_t rate;
  int32_t divisor;
};

struct CdromSectorRecord {
  uint64_t seq;
  int32_t lba;
  int32_t length;  // bytes delivered, 2048 for a sector consumed as audio
  int32_t frame;
  uint8_t mode;
  uint8_t raw_present;
  uint8_t header_mode;
  uint8_t xa_file, xa_channel, xa_submode, xa_coding;
  uint8_t delivered_as_data, decoded_as_xa, consumed_as_audio;
  uint16_t copied;  // at most 128
  uint8_t head[128];
};

// What cdrom_debug_copy_last_sector reports next to the bytes.
struct CdromLastSectorInfo {
  int32_t fifo_holding;
  int32_t fifo_pos;
  int32_t fifo_size;
  int32_t last_lba;
  int32_t last_size;
  int32_t last_frame;
  uint8_t last_mode;
  uint8_t raw_present;
};

// The rings (null until the first record) and their running sequences.
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **out);
void cdrom_debug_clear_sector_history(void);
// Copies min(length, size - offset) bytes of the last sector; 0 without a
// destination, with a size <= 0 or an offset at or past the size.
int cdrom_debug_copy_last_sector(int offset, int length, uint8_t *destination, CdromLastSectorInfo *info);
uint64_t cdrom_debug_get_trace(const CdromTraceRecord **out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);

// Sector timing records.
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord *out);
uint64_t cdrom_timing_reset(void);
void cdrom_timing_stats_json(char *buffer, int size);
// Opens the record of a sector due at `scheduled` (read path); answers its
// sequence. The marks set flags and cycles on an open record.
uint64_t cdrom_timing_open(uint64_t scheduled, uint64_t actual, int32_t lba, uint8_t flags);
void cdrom_timing_mark(uint64_t seq, uint8_t flags, uint64_t cycle);
// Probe counters of the statistics window (kind 0 read start, 1 pause,
// 2 seek, 3 motor on, 4 stop).
void cdrom_timing_probe(int kind, uint64_t cycles);

// Read bursts: a delivered sector extends the newest burst when it comes at
// most 30 frames after that burst's last frame.
void cdrom_burst_note_sector(uint32_t frame, uint64_t host_ms, uint32_t rate, int32_t divisor);
int cdrom_get_bursts(CdromBurst *out, int capacity);
uint32_t cdrom_get_burst_total(void);

// Silent reads: a stream that closes before any timing record was opened.
void cdrom_stream_opened(void);
void cdrom_stream_closed(void);
void cdrom_silent_read_stats(uint32_t *starts, uint32_t *silent, uint32_t *longest_run);

// Clears the timing window, bursts and silent-read counters (controller reset).
void cdrom_diag_reset(void);

// A one-call picture of the controller for the debug server (zero-filled
// first; the bytes and counts as the controller holds them now).
struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index, status, request, irq_enable, irq_flag, mode;
  uint8_t setloc_m, setloc_s, setloc_f;
  uint8_t pending_cmd, held_cmd, held, held_param_count;
  int32_t disc_present;
  int32_t param_count, response_read, response_count, fifo_pos, fifo_holding, fifo_size;
  int32_t reading, read_m, read_s, read_f;
  uint8_t read_cmd, filter_file, filter_channel, muted;
  int32_t read_delay;
  int32_t irq_present_in;  // cycles until the interrupt may be presented
  int32_t pending_active;
  int32_t pending_in;  // cycles until the second response is due
  int32_t pending_second;
  int32_t speed_divisor;
  int32_t i_stat;
  int32_t last_lba, last_size, last_frame;
  uint8_t last_mode, raw_present;
  uint8_t reserved[16];
  uint64_t int1_held, int1_lost, ring_starved, ring_dropped, consumer_waits, consumer_wait_cycles;
  uint8_t int1_held_now;
};
void cdrom_debug_snapshot(CdromDebugSnapshot *out);

// Interrupt-overwrite counters: CD-ROM interrupts that replaced one not yet
// acknowledged, with the first and last such event (code replaced, new code,
// frame). The controller never replaces an unacknowledged interrupt, so
// nothing writes them and they stay zero.
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new;
extern uint32_t g_cd_overwrite_first_frame;
extern uint8_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_last_frame;

}  // extern "C"
