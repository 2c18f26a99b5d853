// State and internal operations shared by the CD-ROM controller's files
// (registers and interrupts, commands, read streams and DMA). Only the
// controller and its tests include this header.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cdrom/cdrom_audio.h"
#include "cdrom/disc_access.h"
#include "cdrom/cdrom.h"
#include "core/cycles.h"

namespace cdrom_internal {

constexpr uint32_t kSectorBytes = 2340;
constexpr int kRingSlots = 8;
constexpr uint32_t kFrameCycles = 564480;
constexpr uint32_t kSinglePeriod = 451584;
constexpr uint32_t kDoublePeriod = 225792;
constexpr uint32_t kFirstResponseDelay = 5000;
// A due cycle that never comes.
constexpr uint64_t kNever = ~uint64_t(0);
// The CD audio volume matrix that passes left and right through unchanged.
constexpr uint32_t kIdentityVolume = 0x80000080u;

struct DataFifo {
  uint8_t data[kSectorBytes];
  int32_t size;
  int32_t pos;
};

struct RingSlot {
  uint8_t data[kSectorBytes];
  int32_t size;    // bytes of the sector, 0 = empty
  int32_t loaded;  // size last copied into the data FIFO, 0 = not yet
};

struct QueuedCommand {
  uint8_t cmd;
  uint8_t params[16];
  int32_t count;
  int32_t queued;
};

struct PendingResponse {
  uint8_t cmd;
  int32_t active;
  int32_t second;
  uint64_t due;
};

struct LidState {
  uint64_t close_cycle;  // all ones = stays open until closed explicitly
  uint8_t open;
  uint8_t shell_latch;
};

struct CdromState {
  // Registers and FIFOs.
  uint8_t index_reg;
  uint8_t param_fifo[16];
  int32_t param_count;
  uint8_t response_fifo[16];
  int32_t response_count;
  int32_t response_read;
  uint8_t stat_reg;
  uint8_t mode_reg;
  uint8_t request_reg;
  uint8_t irq_enable;
  uint8_t irq_flag;
  uint32_t cd_pending_vol;
  uint32_t cd_decode_vol;

  // Data path.
  DataFifo data_fifo;
  RingSlot ring[kRingSlots];
  int32_t ring_write;
  int32_t ring_read;

  // Command queue and second responses.
  QueuedCommand queued_cmd;
  PendingResponse pending;

  // Interrupt bookkeeping.
  uint32_t irq_generation;
  int32_t intc_request_latched;
  uint64_t intc_latched_generation;
  uint64_t irq_present_due;
  uint8_t pending_dataready;
  uint8_t pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;

  // Position state.
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba;
  int32_t setloc_pending;
  int32_t setloc_seek_far;
  uint8_t filter_file, filter_channel;
  uint8_t cd_muted;

  // Read stream.
  int32_t reading;
  uint8_t read_cmd;
  uint8_t read_has_sector;
  int32_t read_min, read_sec, read_sect;
  int32_t read_delay;
  uint8_t source_seek_paused;
  int32_t accel_block_accum;
  uint64_t timing_next_due;

  // The last sector read.
  uint8_t last_sector_buffer[kSectorBytes];
  int32_t last_sector_lba;
  int32_t last_sector_size;
  uint8_t last_sector_mode;
  uint8_t last_sector_have_raw;
  uint8_t last_sector_raw_mode;
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
  // The last sub-channel Q with ADR 1 (kept by the CD-DA comparison model).
  uint8_t last_valid_subq[12];
  int32_t last_valid_subq_available;

  // Counters.
  uint64_t int1_pended;
  uint64_t int1_lost;
  uint64_t dataready_fires;
  uint64_t ring_starved;
  uint64_t ring_dropped;
  uint32_t stream_starts;

  // Disc and lid.
  IsoHandle iso_handle;
  LidState lid;
  int32_t lid_irq_pending;
};

extern CdromState cd;
// Survives cdrom_init: other subsystems compare it to notice new streams.
extern uint64_t s_stream_generation;
extern int32_t g_disc_speed_divisor;
extern int32_t g_instant_max_per_frame;

// The committed guest cycle counter is the controller's clock.
inline uint64_t now() { return psx_cycle_count; }

inline bool fifo_holding() { return cd.data_fifo.size > 0 && cd.data_fifo.pos < cd.data_fifo.size; }
inline bool ring_undelivered() { return cd.ring_read != cd.ring_write; }
inline bool double_speed() { return (cd.mode_reg & 0x80) != 0; }
inline uint32_t sector_period() { return double_speed() ? kDoublePeriod : kSinglePeriod; }
// A disc is mounted and the lid is closed.
inline bool disc_present() { return cd.iso_handle != nullptr && !cd.lid.open; }
inline int32_t msf_to_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }
inline int32_t read_position_lba() { return msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect); }
inline uint8_t to_bcd(uint32_t v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
inline uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 15)); }

// Registers and interrupts.
void response_push(uint8_t byte);
void response_clear();
void set_irq(uint8_t n);
void fire_cdrom_irq();
void present_cdrom_irq();
void load_data_fifo(int force);
void clear_sector_buffer();
// The command waits in `queued_cmd` with its parameters (a held one is
// replaced); the parameter FIFO empties.
void hold_command(uint8_t cmd);
void run_held_command();
void lid_notice_step();
void lid_state_step();
// A tentative restore mount ends because another disc is put in: the
// set-aside disc is closed and a new tentative mount may begin.
void restore_mount_drop();

// Commands.
void exec_command(uint8_t cmd);
void process_pending();
// Parameters of a command about to run (param FIFO) go aside; answers and
// second responses.
void answer_bytes(const uint8_t *bytes, int count, uint8_t irq);
void schedule_second(uint8_t cmd, uint32_t delay);
void drop_held_int1();
void set_read_position_lba(int32_t lba);

// Turbo loads (cdrom_turbo.cpp): the speed rules for drive delays (real speed
// while an XA stream plays) and for the read-start delay and sector period
// of data reads, and the warm-route tracker.
uint32_t scaled_delay(uint32_t cycles);
uint32_t data_read_delay(uint32_t cycles);
void warm_route_on_setloc(int32_t lba);
bool warm_route_active();
// The guest has not taken the previous sector: an INT1 is held, or an
// interrupt is unacknowledged with no CD-ROM DMA running.
bool guest_behind();
// A warm route holds the next sector back until the guest has taken this one.
bool warm_route_waiting();
void warm_route_note_sector();
void note_consumer_wait(uint32_t cycles);
void consumer_wait_stats(uint64_t *waits, uint64_t *cycles);
void turbo_reset();
// Warm routes disarmed and deactivated (another disc went in).
void warm_route_disarm();

// Read streams.
void start_read_stream(uint8_t command);
void stop_read_stream();
int read_continues_current_stream();
int reject_audio_disc_data_read();
int read_sector_at_with_raw(int32_t m, int32_t s, int32_t f, const uint8_t *raw);
int deliver_read_sector_with_raw(const uint8_t *raw);
void advance_msf();
uint32_t sector_delay_cycles();
uint32_t implicit_read_seek_cycles();
void read_step(uint32_t elapsed);
// Cycles until a sped-up data read gives up waiting for the guest to take
// its sector (at most one real sector period), 0 when no such wait runs.
uint32_t sped_up_wait_left();

// Diagnostics: the calls sit where the records are taken; the rings behind
// them come with the diagnostics.
void trace(char kind, uint32_t address, uint32_t value, uint8_t extra = 0);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t *params, int count);
// A sector read at `lba` (the last-sector fields already describe it): its
// sector history and timing records and, when delivered as data, its burst.
void note_sector_read(int32_t lba, bool consumed_as_audio);
// Marks on the timing record of the newest sector: delivered into the FIFO
// during a running DMA, its INT1 held (and an older held one lost), its
// INT1 set; and the raise of that INT1 at the interrupt controller.
void timing_note_dma_refill();
void timing_note_held(bool replaced);
void timing_note_int1_set(bool from_held);
void timing_note_raised();

// Netplay bisection: one "rb cd-cmd" line on standard error for a command
// held (QUEUE), about to run (ISSUE) or answered (DONE), while netplay's CD
// command bisect window covers the current tick.
void cd_bisect_cmd_log(const char *tag, uint8_t command, const uint8_t *params, int count);

// The region bytes of the GetID answer.
const uint8_t *region_id();
void set_region_id(const char *id);
void set_exception_probe(CdromExceptionProbe probe);
void reset_state();

// An answer's bytes into the response FIFO, then interrupt `irq`.
inline void answer(std::initializer_list<uint8_t> bytes, uint8_t irq) {
  for (uint8_t b : bytes) response_push(b);
  set_irq(irq);
}

// Everything the drive is doing stops: the read stream, CD-DA playback and
// XA output.
inline void full_stop() {
  stop_read_stream();
  stop_cdda_playback();
  xa_reset_and_flush();
}

}  // namespace cdrom_internal
