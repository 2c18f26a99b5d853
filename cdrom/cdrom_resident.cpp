// CD-ROM controller: the hooks through which a resident disc pack completes
// or feeds a ReadN stream from memory. Every check must pass or nothing
// changes: the pack's bytes must be the disc's own, and the guest must not be
// in the middle of an exchange with the controller.
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "devices/dma.h"

namespace cdrom_internal {

namespace {

constexpr int32_t kLbaLimit = 0x7FFFFF00;

// The controller sits in a plain ReadN stream between sectors.
bool stream_is_quiet() {
  if (!disc_present() || !cd.reading || cd.read_cmd != 0x06) return false;
  if (cd.mode_reg != 0x80 && cd.mode_reg != 0xA0) return false;
  if ((cd.stat_reg & 0x80) || cd.setloc_pending) return false;
  if (cd.irq_flag || cd.pending.active || cd.queued_cmd.queued) return false;
  if (cd.pending_dataready || cd.pending_present_due) return false;
  if (cd.param_count != 0 || cd.response_read < cd.response_count) return false;
  return dma_cdrom_transfer_active() == 0;
}

bool inside_disc(int32_t lba, int32_t count) {
  return lba >= 0 && count > 0 && lba <= kLbaLimit - count &&
         uint64_t(lba) + uint64_t(count) <= iso_sector_count(cd.iso_handle);
}

// The disc's raw sector when it is a Form 1 data sector holding `data`.
bool disc_sector_matches(int32_t lba, const uint8_t *data, uint8_t *raw) {
  if (!iso_read_raw_sector(cd.iso_handle, uint32_t(lba), raw, 2352)) return false;
  if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, data, 2048) == 0;
}

void note_last_sector(int32_t lba, const uint8_t *raw, const RingSlot &slot) {
  std::memcpy(cd.last_sector_buffer, slot.data, kSectorBytes);
  cd.last_sector_lba = lba;
  cd.last_sector_size = slot.size;
  cd.last_sector_mode = cd.mode_reg;
  cd.last_sector_have_raw = 1;
  cd.last_sector_raw_mode = raw[15];
  cd.last_sector_xa_file = raw[16];
  cd.last_sector_xa_channel = raw[17];
  cd.last_sector_xa_submode = raw[18];
  cd.last_sector_xa_coding = raw[19];
}

void set_read_position(int32_t lba) {
  const int32_t abs = lba + 150;
  cd.read_min = abs / 4500;
  cd.read_sec = abs / 75 % 60;
  cd.read_sect = abs % 75;
}

}  // namespace

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

int cdrom_resident_complete_read(int32_t lba, int32_t count, const uint8_t *last_sector_data, CdromResidentCopy copy,
                                 void *context) {
  if (!last_sector_data || !copy || !stream_is_quiet() || !inside_disc(lba, count)) return 0;
  if (lba != cd.setloc_lba || lba != read_position_lba() || fifo_holding()) return 0;
  const int32_t last = lba + count - 1;
  uint8_t raw[2352];
  if (!disc_sector_matches(last, last_sector_data, raw)) return 0;
  if (!copy(context)) return 0;

  stop_read_stream();
  cd.stat_reg &= 0x1F;
  clear_sector_buffer();
  const int32_t slot_index = count & 7;
  cd.ring_read = slot_index;
  cd.ring_write = slot_index;
  RingSlot &slot = cd.ring[slot_index];
  std::memset(slot.data, 0, kSectorBytes);
  if (cd.mode_reg & 0x20) {
    std::memcpy(slot.data, raw + 12, kSectorBytes);
    slot.size = int32_t(kSectorBytes);
  } else {
    std::memcpy(slot.data, raw + 24, 2048);
    slot.size = 2048;
  }
  slot.loaded = slot.size;
  std::memcpy(cd.data_fifo.data, slot.data, kSectorBytes);
  cd.data_fifo.size = slot.size;
  cd.data_fifo.pos = (cd.mode_reg & 0x20) ? 2060 : 2048;
  cd.request_reg |= 0x80;
  note_last_sector(last, raw, slot);
  set_read_position(lba + count);
  cd.setloc_pending = 0;
  trace('H', uint32_t(lba), uint32_t(count));
  return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t *data) {
  if (!data || !stream_is_quiet() || !inside_disc(lba, 1) || lba != read_position_lba()) return 0;
  const bool rest_of_raw_sector = cd.mode_reg == 0xA0 && cd.data_fifo.size == int32_t(kSectorBytes) &&
                                  cd.data_fifo.pos >= 2060 && cd.last_sector_lba == lba - 1 &&
                                  cd.last_sector_have_raw == 1 && cd.last_sector_mode == 0xA0;
  if (fifo_holding() && !rest_of_raw_sector) return 0;
  uint8_t raw[2352];
  if (!disc_sector_matches(lba, data, raw)) return 0;
  const uint32_t abs = uint32_t(lba) + 150;
  if (raw[12] != to_bcd(abs / 4500) || raw[13] != to_bcd(abs / 75 % 60) || raw[14] != to_bcd(abs % 75)) return 0;

  deliver_read_sector_with_raw(raw);
  cd.accel_block_accum = 0;
  cd.read_delay = int32_t(sector_delay_cycles());
  cd.timing_next_due = now() + uint64_t(cd.read_delay);
  trace('H', uint32_t(lba), 1);
  return 1;
}

}  // extern "C"
