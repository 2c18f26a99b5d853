// CD-ROM controller: read streams, sector delivery through the ring into the
// data FIFO, the device-service step and the DMA channel 3 side.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"

namespace cdrom_internal {

namespace {

constexpr uint32_t kMotorSpinUp = 33868800;
constexpr uint32_t kFarSeekExtra = 10160640;

bool dma_trace_on() {
  static const bool on = env_flag_set_not_zero("PSX_CD_DMA_TRACE");
  return on;
}

bool bisect_on() {
  static const bool on = env_flag_set_not_zero("PSX_RB_CD_BISECT");
  return on;
}

uint32_t clamp_u32(uint64_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(v); }

// Speed rules for the data-read delays; audio and video streams stay at real
// speed.
uint32_t read_rate_delay(uint32_t cycles) { return data_read_delay(cycles); }

// A sped-up data read (not a stream, not a warm route) that may hold its
// next sector for a guest that is behind.
bool sped_up_read_may_wait() {
  return !xa.stream_active && !(cd.mode_reg & 0x68) && g_disc_speed_divisor != 1;
}

// Turbo waits before a sector is read: a warm route waits for the guest
// without limit; a sped-up data read waits at most one real sector period.
bool consumer_wait(uint32_t elapsed) {
  if (!guest_behind()) return false;
  if (!warm_route_active()) {
    if (!sped_up_read_may_wait()) return false;
    if (cd.accel_block_accum >= int32_t(sector_period())) return false;
    const int64_t sum = int64_t(cd.accel_block_accum) + elapsed;
    cd.accel_block_accum = sum > INT32_MAX ? INT32_MAX : int32_t(sum);
  }
  note_consumer_wait(elapsed);
  return true;
}

// The guest has not taken the previous sector: an INT1 waits to be presented.
void hold_int1() {
  timing_note_held(cd.pending_dataready != 0);
  if (cd.pending_dataready) {
    ++cd.int1_lost;
    trace('P', uint32_t(cd.last_sector_lba), 0);
  }
  cd.pending_dataready = 1;
  cd.pending_dataready_stat = cd.stat_reg;
  cd.pending_dataready_slot = cd.ring_write;
  ++cd.int1_pended;
}

// The INT1 of a held sector, once the guest has acknowledged.
void release_held_int1() {
  if (cd.pending_present_due) {
    if (now() < cd.pending_present_due) return;
    cd.pending_present_due = 0;
  }
  if (!cd.pending_dataready || cd.irq_flag != 0 || !source_ready()) return;
  const uint8_t stat = cd.pending_dataready_stat;
  cd.ring_read = cd.pending_dataready_slot;
  drop_held_int1();
  response_clear();
  response_push(stat);
  load_data_fifo(0);
  set_irq(1);
  timing_note_int1_set(true);
  ++cd.dataready_fires;
}

// Bytes 12.. of a raw sector, or a made-up header and subheader before the
// user data of a cooked one.
int fill_slot(RingSlot &slot, const uint8_t *raw, const uint8_t *user, int32_t m, int32_t s, int32_t f) {
  std::memset(slot.data, 0, kSectorBytes);
  if (!(cd.mode_reg & 0x20)) {
    std::memcpy(slot.data, user, 2048);
    return 2048;
  }
  if (raw) {
    std::memcpy(slot.data, raw + 12, kSectorBytes);
    return int(kSectorBytes);
  }
  slot.data[0] = to_bcd(uint32_t(m));
  slot.data[1] = to_bcd(uint32_t(s));
  slot.data[2] = to_bcd(uint32_t(f));
  slot.data[3] = 2;
  std::memcpy(slot.data + 12, user, 2048);
  return 2060;
}

}  // namespace

void drop_held_int1() {
  cd.pending_dataready = 0;
  cd.pending_dataready_stat = 0;
  cd.pending_dataready_slot = 0;
  cd.pending_present_due = 0;
}

void advance_msf() {
  if (++cd.read_sect < 75) return;
  cd.read_sect = 0;
  if (++cd.read_sec < 60) return;
  cd.read_sec = 0;
  ++cd.read_min;
}

uint32_t sector_delay_cycles() { return read_rate_delay(sector_period()); }

uint32_t implicit_read_seek_cycles() {
  if (!cd.setloc_pending) return 0;
  const int32_t here = read_position_lba();
  const int64_t p = (cd.stat_reg & 0x02) && here >= 1 ? here : 0;
  const int64_t dist = cd.setloc_lba > p ? cd.setloc_lba - p : p - cd.setloc_lba;
  uint64_t t = uint64_t(dist) * 1568 / 15;
  if (t < 20000) t = 20000;
  if (!(cd.stat_reg & 0x02)) t += kMotorSpinUp;
  if (dist >= 2250) t += kFarSeekExtra;
  else if (cd.source_seek_paused) t += double_speed() ? 1237952 : 2475904;
  return scaled_delay(clamp_u32(t));
}

int read_continues_current_stream() {
  if (!cd.reading || (cd.setloc_pending && cd.setloc_lba != read_position_lba())) return 0;
  cd.setloc_pending = 0;
  response_push(cd.stat_reg);
  set_irq(3);
  return 1;
}

int reject_audio_disc_data_read() {
  if (!cd.iso_handle) return 0;
  const int n = iso_cdda_track_count(cd.iso_handle);
  if (n < 1) return 0;
  for (int t = 1; t <= n; ++t)
    if (!iso_cdda_track_is_audio(cd.iso_handle, t)) return 0;
  response_push(uint8_t(cd.stat_reg | 1));
  response_push(0x40);
  set_irq(5);
  return 1;
}

void stop_read_stream() {
  cdrom_stream_closed();
  cd.reading = 0;
  cd.read_has_sector = 0;
  cd.read_cmd = 0;
  cd.read_delay = 0;
  cd.timing_next_due = 0;
  drop_held_int1();
}

void start_read_stream(uint8_t command) {
  const uint32_t seek = implicit_read_seek_cycles();
  cd.last_sector_have_raw = 255;
  ++cd.stream_starts;
  cdrom_stream_opened();
  cd.read_has_sector = 0;
  stop_cdda_playback();
  clear_sector_buffer();
  drop_held_int1();
  if (cd.mode_reg & 0x40) xa_reset_and_flush();
  if (s_source_clock) {
    // The stream starts at the Setloc target or the current position, and
    // the read position is derived from it again.
    const int32_t start = cd.setloc_pending ? cd.setloc_lba : read_position_lba();
    s_source_read_start_lba = start;
    set_read_position_lba(start);
    source_drive_hold(start);
  } else if (cd.setloc_pending) {
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
  }
  cd.setloc_pending = 0;
  cd.read_cmd = command;
  const uint32_t periods = s_source_read_pipeline ? 3 : 2;
  uint64_t delay = uint64_t(read_rate_delay(periods * sector_period())) + seek;
  if (delay > 0x7FFFFFFFu) delay = 0x7FFFFFFFu;
  cd.read_delay = int32_t(delay);
  cd.timing_next_due = now() + delay;
  cd.reading = 1;
  cd.source_seek_paused = 0;
  cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | (seek > 0 ? 0x42 : 0x22));
  event_ring_record_aux(9, 18, delay);
  cdrom_timing_probe(0, delay);
  if (bisect_on()) {
    const uint64_t t = now();
    const uint64_t due = cd.irq_present_due;
    std::fprintf(stderr,
                 "kelvantor: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(t), interrupts_get_cycles_since_vblank(), cd.read_delay, cd.mode_reg,
                 g_disc_speed_divisor, command, read_position_lba(), cd.read_min, cd.read_sec, cd.read_sect,
                 cd.irq_flag, due > t ? int(due - t) : 0);
  }
}

int read_sector_at_with_raw(int32_t m, int32_t s, int32_t f, const uint8_t *raw_source) {
  const int32_t lba = msf_to_lba(m, s, f);
  uint8_t raw[2352];
  uint8_t cooked[2048] = {};
  const uint8_t *raw_sector = nullptr;
  const uint8_t *user = cooked;
  if (raw_source) {
    std::memcpy(raw, raw_source, sizeof raw);
    raw_sector = raw;
  } else if (cd.iso_handle && lba >= 0) {
    if (iso_read_raw_sector(cd.iso_handle, uint32_t(lba), raw, sizeof raw)) raw_sector = raw;
    else if (!iso_read_sector(cd.iso_handle, uint32_t(lba), cooked, sizeof cooked))
      std::memset(cooked, 0, sizeof cooked);
  }
  if (raw_sector) user = raw_sector + 24;
  const uint8_t hdr_mode = raw_sector ? raw_sector[15] : 0;
  uint8_t sub[4] = {};
  if (hdr_mode == 2) std::memcpy(sub, raw_sector + 16, 4);
  // XA audio is decoded or skipped here; anything else goes to the data path.
  const bool consumed = xa_take_sector(raw_sector, lba);
  if (!consumed) {
    const int32_t next = (cd.ring_write + 1) & 7;
    RingSlot &slot = cd.ring[next];
    if (slot.size > 0 && slot.loaded < slot.size) ++cd.ring_dropped;
    slot.size = fill_slot(slot, raw_sector, user, m, s, f);
    slot.loaded = 0;
    cd.ring_write = next;
    std::memcpy(cd.last_sector_buffer, slot.data, kSectorBytes);
    cd.last_sector_size = slot.size;
    if (s_source_fifo_model) fifo_model_note_sector(slot.data, slot.size);
  } else {
    std::memset(cd.last_sector_buffer, 0, kSectorBytes);
    std::memcpy(cd.last_sector_buffer, user, 2048);
    cd.last_sector_size = 2048;
  }
  cd.last_sector_lba = lba;
  if (cd.reading) cd.read_has_sector = 1;
  cd.last_sector_mode = cd.mode_reg;
  cd.last_sector_have_raw = raw_sector ? 1 : 0;
  cd.last_sector_raw_mode = hdr_mode;
  cd.last_sector_xa_file = sub[0];
  cd.last_sector_xa_channel = sub[1];
  cd.last_sector_xa_submode = sub[2];
  cd.last_sector_xa_coding = sub[3];
  trace('S', uint32_t(lba), 0);
  note_sector_read(lba, consumed != 0);
  return consumed ? 0 : 1;
}

int deliver_read_sector_with_raw(const uint8_t *raw) {
  const int delivered = read_sector_at_with_raw(cd.read_min, cd.read_sec, cd.read_sect, raw);
  advance_msf();
  if (deliver_xa_data_end()) return 1;
  if (!delivered) return 0;
  response_clear();
  response_push(cd.stat_reg);
  cd.ring_read = cd.ring_write;
  load_data_fifo(0);
  set_irq(1);
  timing_note_int1_set(false);
  present_cdrom_irq();
  ++cd.dataready_fires;
  return 1;
}

void read_step(uint32_t elapsed) {
  if (consumer_wait(elapsed)) return;
  const int64_t left = int64_t(cd.read_delay) - int64_t(elapsed);
  cd.read_delay = left < INT32_MIN ? INT32_MIN : int32_t(left);
  if (cd.read_delay > 0) return;
  cd.stat_reg = uint8_t((cd.stat_reg | 0x20) & ~0x40);
  cd.source_seek_paused = 0;
  if (cd.irq_flag == 0 && source_ready()) {
    if (fifo_holding()) trace('O', uint32_t(cd.data_fifo.pos), 0);
    deliver_read_sector_with_raw(nullptr);
  } else {
    const bool dma = dma_cdrom_transfer_active() != 0;
    const int delivered = read_sector_at_with_raw(cd.read_min, cd.read_sec, cd.read_sect, nullptr);
    advance_msf();
    if (delivered && dma) {
      cd.ring_read = cd.ring_write;
      load_data_fifo(0);
      timing_note_dma_refill();
    } else if (delivered && cd.reading) {
      hold_int1();
    }
  }
  if (!cd.reading) return;  // an XA end of file with auto-pause ended the stream
  warm_route_note_sector();
  cd.accel_block_accum = 0;
  const uint32_t period = sector_delay_cycles();
  const int64_t next = int64_t(cd.read_delay) + period;
  // Late service keeps the cadence; a stream late by more than a period
  // starts a fresh one rather than bunching sectors.
  cd.read_delay = next <= 0 ? int32_t(period) : int32_t(next);
  cd.timing_next_due = now() + uint64_t(cd.read_delay);
}

uint32_t sped_up_wait_left() {
  if (!cd.reading || !guest_behind() || warm_route_active() || !sped_up_read_may_wait()) return 0;
  const int32_t period = int32_t(sector_period());
  return cd.accel_block_accum >= period ? 0 : uint32_t(period - cd.accel_block_accum);
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

void cdrom_advance(uint32_t cycles) {
  if (s_source_lid_notice_pending) source_lid_notice_service();
  lid_notice_step();
  lid_state_step();
  present_cdrom_irq();
  if (s_source_clock) source_reset_step();
  process_pending();
  // A held command of the source clock runs after the streams have taken
  // this call's cycles: a read or playback it starts counts from its run.
  if (!s_source_clock) run_held_command();
  release_held_int1();
  if (cd.reading) read_step(cycles);
  if (s_source_cdda_model) source_cdda_step(cycles);
  else cdda_step(cycles);
  if (s_source_clock) run_held_command();
  deliver_xa_data_end();
  lid_state_step();
  if (s_cd_210_lid_model) source_lid_present();
  present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

int cdrom_dma_ready(void) {
  if (s_source_fifo_model) return source_fifo.end - source_fifo.read >= 4 ? 1 : 0;
  if (dma_cdrom_transfer_active() && (cd.request_reg & 0x80) && !fifo_holding()) load_data_fifo(0);
  if (!(cd.request_reg & 0x80)) return 0;
  const int32_t left = cd.data_fifo.size - cd.data_fifo.pos;
  if (left >= 4) return 1;
  if (left <= 0 && ring_undelivered()) ++cd.ring_starved;
  return 0;
}

static uint32_t dma_word(bool padded) {
  if (s_source_fifo_model) {
    const uint32_t w = fifo_model_word(padded);
    if (dma_trace_on()) trace('D', w, 0, 4);
    return w;
  }
  if (!(cd.request_reg & 0x80)) return 0;
  const int32_t left = cd.data_fifo.size - cd.data_fifo.pos;
  if (left <= 0 || (left < 4 && !padded)) return 0;
  const int32_t n = left < 4 ? left : 4;
  uint32_t w = 0;
  for (int32_t i = 0; i < n; ++i) w |= uint32_t(cd.data_fifo.data[cd.data_fifo.pos + i]) << (8 * i);
  cd.data_fifo.pos += n;
  if (dma_trace_on()) trace('D', w, 0, 4);
  return w;
}

uint32_t cdrom_dma_read(void) { return dma_word(false); }
uint32_t cdrom_dma_read_padded(void) { return dma_word(true); }

uint32_t cdrom_dma_sector_word_count(void) {
  const int32_t size = cd.data_fifo.size > 0 ? cd.data_fifo.size : ((cd.mode_reg & 0x20) ? 2340 : 2048);
  return uint32_t(size + 3) / 4;
}

}  // extern "C"
