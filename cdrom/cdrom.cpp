// CD-ROM controller: registers, banks, FIFOs, the interrupt flag and its
// presentation on interrupt line 2, reset and the read-state queries.
#include "cdrom/cdrom.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "cdrom/mounted_disc.h"
#include "core/interrupts.h"
#include "core/trace_hooks.h"

namespace cdrom_internal {

CdromState cd;
uint64_t s_stream_generation = 1;
int32_t g_disc_speed_divisor = 1;
int32_t g_instant_max_per_frame = 32;

namespace {

CdromExceptionProbe s_cd_exception_probe = nullptr;
uint8_t s_region[4] = {'S', 'C', 'E', 'A'};

uint8_t read_data_byte() {
  if (s_source_fifo_model) return fifo_model_read_byte();
  if ((cd.request_reg & 0x80) && fifo_holding()) return cd.data_fifo.data[cd.data_fifo.pos++];
  if ((cd.request_reg & 0x80) && ring_undelivered()) ++cd.ring_starved;
  return 0;
}

uint8_t status_register() {
  uint8_t v = cd.index_reg;
  if (cd.param_count <= 15) {
    v |= 0x10;
    if (cd.param_count == 0) v |= 0x08;
  }
  if (cd.response_read < cd.response_count) v |= 0x20;
  if (s_source_fifo_model) {
    if (fifo_model_holding()) v |= 0x40;
  } else if (fifo_holding() && (cd.request_reg & 0x80)) {
    v |= 0x40;
  } else if ((cd.request_reg & 0x80) && ring_undelivered()) {
    ++cd.ring_starved;
  }
  if (cd.queued_cmd.queued) v |= 0x80;
  return v;
}

void set_volume_byte(int byte, uint8_t value) {
  const uint32_t shift = uint32_t(byte) * 8;
  cd.cd_pending_vol = (cd.cd_pending_vol & ~(0xFFu << shift)) | (uint32_t(value) << shift);
}

void write_command(uint8_t cmd) {
  if (s_source_clock) {
    source_hold_command(cmd);
    return;
  }
  if (s_console_response_model) {
    console_hold_command(cmd);
    return;
  }
  if (cd.irq_flag == 0) {
    exec_command(cmd);
    return;
  }
  hold_command(cmd);
}

void write_request(uint8_t value) {
  cd.request_reg = value;
  if (s_source_fifo_model) {
    fifo_model_request(value);
    return;
  }
  if (value & 0x80) {
    load_data_fifo(1);
  } else {
    cd.data_fifo.size = 0;
    cd.data_fifo.pos = 0;
  }
}

void acknowledge(uint8_t value) {
  const uint8_t old = cd.irq_flag;
  cd.irq_flag = uint8_t(old & (uint8_t(~value) | 0xE0));
  if ((old & 0x1F) && (old & 0x1F & uint8_t(~value)) == 0) {
    cd.intc_request_latched = 0;
    if (s_source_clock) source_acknowledged();
    lid_notice_step();
  }
  if (value & 0x40) cd.param_count = 0;
  if (cd.pending_dataready && cd.pending_present_due == 0)
    cd.pending_present_due = now() + (s_source_clock ? 2000 : 500);
  process_pending();
  run_held_command();
  if (s_source_cdda_model) source_cdda_present_queued();
  if (s_cd_210_lid_model) source_lid_present();
}

bool region_is(const char *text, const char *const *names) {
  for (; *names; ++names) {
    const char *a = text, *b = *names;
    while (*a && *b && std::toupper(uint8_t(*a)) == *b) ++a, ++b;
    if (*a == 0 && *b == 0) return true;
  }
  return false;
}

}  // namespace

void hold_command(uint8_t cmd) {
  QueuedCommand &q = cd.queued_cmd;
  q.cmd = cmd;
  q.count = cd.param_count < 0 ? 0 : (cd.param_count > 16 ? 16 : cd.param_count);
  std::memcpy(q.params, cd.param_fifo, size_t(q.count));
  q.queued = 1;
  cd.param_count = 0;
  trace('Q', cmd, 0);
  record_command_history(81, cmd, q.params, q.count);
  cd_bisect_cmd_log("QUEUE", cmd, q.params, q.count);
}

void response_push(uint8_t byte) {
  if (cd.response_count <= 15) cd.response_fifo[cd.response_count++] = byte;
}

void answer_bytes(const uint8_t *bytes, int count, uint8_t irq) {
  for (int i = 0; i < count; ++i) response_push(bytes[i]);
  set_irq(irq);
}

void set_read_position_lba(int32_t lba) {
  const int32_t abs = lba + 150 < 0 ? 0 : lba + 150;
  cd.read_min = abs / 4500;
  cd.read_sec = abs / 75 % 60;
  cd.read_sect = abs % 75;
}

void response_clear() {
  cd.response_count = 0;
  cd.response_read = 0;
}

void set_irq(uint8_t n) {
  ++cd.irq_generation;
  cd.irq_flag = n;
  cd.intc_request_latched = 0;
  cd.irq_present_due = n == 1 || s_source_clock || s_console_response_model ? now() : now() + kFirstResponseDelay;
  if (s_source_clock) s_source_ready_due = 0;
  trace('I', n, 0);
  event_ring_record_aux(10, 19, n);
}

void fire_cdrom_irq() {
  if (cd.irq_flag && (cd.irq_flag & cd.irq_enable & 7) == 0) trace('f', cd.irq_flag, 0);
  present_cdrom_irq();
}

void present_cdrom_irq() {
  const uint64_t t = now();
  if (cd.irq_present_due != 0 && t < cd.irq_present_due) return;
  if (s_cd_exception_probe && cd.irq_flag && !cd.intc_request_latched && s_cd_exception_probe() &&
      t < cd.irq_present_due + kFrameCycles)
    return;
  if ((cd.irq_flag & cd.irq_enable & 7) == 0 || cd.intc_request_latched) return;
  psx_irq_raise(PSX_IRQ_CDROM, cd.irq_flag);
  if (cd.irq_flag == 1) timing_note_raised();
  cd.intc_request_latched = 1;
  cd.intc_latched_generation = cd.irq_generation;
  event_ring_record(3, 2);
  trace('F', cd.irq_flag, 0);
}

void load_data_fifo(int force) {
  if (!(cd.request_reg & 0x80) || fifo_holding()) return;
  RingSlot &slot = cd.ring[cd.ring_read & 7];
  if (slot.size <= 0 || !(force || slot.loaded < slot.size)) return;
  std::memcpy(cd.data_fifo.data, slot.data, kSectorBytes);
  cd.data_fifo.size = slot.size;
  cd.data_fifo.pos = 0;
  slot.loaded = slot.size;
}

void clear_sector_buffer() {
  std::memset(&cd.data_fifo, 0, sizeof cd.data_fifo);
  for (RingSlot &slot : cd.ring) {
    slot.size = 0;
    slot.loaded = 0;
  }
  cd.ring_read = 0;
  cd.ring_write = 0;
  cd.request_reg &= 0x7F;
}

void run_held_command() {
  if (s_source_clock) {
    source_command_step();
    return;
  }
  if (!cd.queued_cmd.queued || cd.irq_flag != 0) return;
  if (s_console_response_model && !console_command_ready()) return;
  const QueuedCommand q = cd.queued_cmd;
  std::memcpy(cd.param_fifo, q.params, sizeof q.params);
  cd.param_count = q.count;
  cd.queued_cmd = QueuedCommand{};
  exec_command(q.cmd);
}

// The lid-opened notice: presented once the guest has acknowledged.
void lid_notice_step() {
  if (!cd.lid_irq_pending || cd.irq_flag != 0) return;
  cd.lid_irq_pending = 0;
  uint8_t first = 0x11;
  if (lid_models_on()) first = source_lid_irq_status();
  else cd.stat_reg = 0x11;
  response_clear();
  response_push(first);
  response_push(0x08);
  set_irq(5);
  if (s_cd_242_lid_model) cd.stat_reg = 0x10;
}

// An open lid closes by itself once its close cycle has come.
void lid_state_step() {
  if (lid_models_on()) source_lid_motor_step();
  if (!cd.lid.open || cd.lid_irq_pending || cd.lid.close_cycle == kNever || now() < cd.lid.close_cycle) return;
  cd.lid.open = 0;
  cd.lid.close_cycle = 0;
  if (lid_models_on()) source_lid_closed();
  else cd.stat_reg = uint8_t((cd.stat_reg & 0x1E) | 0x10 | (cd.iso_handle ? 0x02 : 0));
  trace('w', cd.iso_handle ? 1 : 0, 0);
}

const uint8_t *region_id() { return s_region; }

void set_region_id(const char *id) { std::memcpy(s_region, id, 4); }

void set_exception_probe(CdromExceptionProbe probe) { s_cd_exception_probe = probe; }

void reset_state() {
  IsoHandle handle = cd.iso_handle;
  std::memset(&cd, 0, sizeof cd);
  cd.iso_handle = handle;
  cd.irq_enable = 0x1F;
  cd.cd_pending_vol = kIdentityVolume;
  cd.cd_decode_vol = kIdentityVolume;
  cd.setloc_lba = -1;
  cd.last_sector_lba = -1;
  cd.last_sector_have_raw = 255;
  audio_state_reset();
  turbo_reset();
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

namespace {

// Resets the controller; a non-null path puts the image open_disc() gives
// in the drive (none for an empty path, the current one for null).
template <typename OpenDisc>
void init_controller(const char *image_path, OpenDisc open_disc) {
  cdrom_read_model_switches();
  reset_state();
  source_timing_reset();
  cdrom_diag_reset();
  if (image_path) {
    restore_mount_drop();
    if (cd.iso_handle) iso_close(cd.iso_handle);
    cd.iso_handle = nullptr;
    if (image_path[0]) {
      cd.iso_handle = open_disc();
      if (!cd.iso_handle) std::fprintf(stderr, "kelvantor: cdrom: cannot open the disc image %s\n", image_path);
    }
  }
  xa_reset_and_flush();
  cd.stat_reg = disc_present() ? (s_source_cold_status_model ? 0x12 : 0x02) : 0x10;
  cd.source_seek_paused = disc_present() ? 1 : 0;
  trace('N', disc_present() ? 1 : 0, 0);
}

}  // namespace

void cdrom_init_mounted(const std::shared_ptr<PS1::MountedDisc> &disc) {
  init_controller(disc ? disc->mount_path().c_str() : "", [&disc] { return iso_handle_for(disc); });
}

extern "C" {

uint32_t cdrom_read(uint32_t address) {
  if (s_source_lid_notice_pending) source_lid_notice_service();
  uint8_t v = 0;
  switch (address) {
    case 0x1F801800u: v = status_register(); break;
    case 0x1F801801u:
      if (cd.response_read < cd.response_count) v = cd.response_fifo[cd.response_read++];
      break;
    case 0x1F801802u: v = read_data_byte(); break;
    case 0x1F801803u: v = (cd.index_reg & 1) ? uint8_t(cd.irq_flag | 0xE0) : cd.irq_enable; break;
    default: break;
  }
  trace('R', address, v, 1);
  return v;
}

int cdrom_read_quiet_for(uint32_t address, uint64_t) {
  // Reading the response or data FIFO takes a byte, which the controller's
  // and the DMA channel's next steps look at.
  const uint32_t reg = address & 3u;
  if (reg == 1 || reg == 2) return 0;
  // The drive models and an open lid move on clocks of their own.
  if (s_source_clock || s_source_fifo_model || s_source_cdda_model || s_cd_210_lid_model || lid_models_on() ||
      s_source_lid_notice_pending || cd.lid.open || cd.lid_irq_pending || warm_route_active())
    return 0;
  // Work held for an acknowledge runs at the next step, whenever that is.
  if (cd.irq_flag == 0 &&
      (cd.queued_cmd.queued || cd.pending_dataready || xa.data_end_pending || cdda.data_end_pending))
    return 0;
  return 1;
}

void cdrom_write(uint32_t address, uint32_t value) {
  if (s_source_lid_notice_pending) source_lid_notice_service();
  const uint8_t v = uint8_t(value);
  trace('W', address, v, 1);
  const uint8_t index = cd.index_reg;
  switch (address) {
    case 0x1F801800u: cd.index_reg = v & 3; break;
    case 0x1F801801u:
      if (index == 0) write_command(v);
      else if (index == 3) set_volume_byte(3, v);
      break;
    case 0x1F801802u:
      if (index == 0) {
        if (s_source_clock) source_param_write();
        if (cd.param_count <= 15) cd.param_fifo[cd.param_count++] = v;
      } else if (index == 1) {
        cd.irq_enable = v & 0x1F;
      } else {
        set_volume_byte(index == 2 ? 0 : 2, v);
      }
      break;
    case 0x1F801803u:
      if (index == 0) write_request(v);
      else if (index == 1) acknowledge(v);
      else if (index == 2) set_volume_byte(1, v);
      else if (v & 0x20) cd.cd_decode_vol = cd.cd_pending_vol;
      break;
    default: break;
  }
}

uint32_t cdrom_cycles_to_irq(uint32_t i_mask) { return cdrom_cycles_to_irq_from(i_mask, now()); }

uint32_t cdrom_cycles_to_irq_from(uint32_t i_mask, uint64_t base) {
  if (!(i_mask & (1u << PSX_IRQ_CDROM))) return 0xFFFFFFFFu;
  const uint64_t t = base;
  auto until = [t](uint64_t c) -> uint32_t {
    if (c == 0 || c <= t) return 0;
    const uint64_t d = c - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
  };
  uint32_t r = 0xFFFFFFFFu;
  auto take = [&r](uint32_t v) {
    if (v < r) r = v;
  };
  // An interrupt already handed to the interrupt controller waits for the
  // program's acknowledge (a register write, which brings the service in
  // itself); until then it is no event, or the devices would be stepped a
  // cycle at a time for as long as the program leaves the flag set.
  if ((cd.irq_flag & cd.irq_enable & 7) && !cd.intc_request_latched) take(until(cd.irq_present_due));
  // Under the source clock second responses and held INT1s also wait until
  // the controller is ready again.
  const uint64_t ready = s_source_clock ? s_source_ready_due : 0;
  if (cd.pending.active) {
    const uint64_t due = cd.pending.due > ready ? cd.pending.due : ready;
    if (t < due) take(until(due));
    else if (cd.irq_flag == 0) take(0);
  }
  if (cd.pending_present_due) take(until(cd.pending_present_due > ready ? cd.pending_present_due : ready));
  if (cd.reading && cd.read_delay > 0 && !warm_route_waiting()) take(uint32_t(cd.read_delay));
  if (const uint32_t wait = sped_up_wait_left()) take(wait);
  // CD-DA sectors (and their position reports) are due once a period.
  if (cdda.playing) take(cdda.delay > 0 ? uint32_t(cdda.delay) : 0);
  if (s_source_clock) {
    if (const uint64_t due = source_next_due(t)) take(until(due));
  }
  if (s_console_response_model && cd.queued_cmd.queued && cd.irq_flag == 0) take(until(s_source_command_due));
  return r;
}

void cdrom_init(const char *image_path) {
  init_controller(image_path, [image_path] { return iso_open(image_path); });
}

int cdrom_has_disc(void) { return disc_present() ? 1 : 0; }

void cdrom_set_exception_probe(CdromExceptionProbe probe) { set_exception_probe(probe); }

int cdrom_set_region(const char *region) {
  static const char *const kAmerica[] = {"SCEA", "NTSC-U", "NTSC-U/C", "US", "USA", "U", "NA", nullptr};
  static const char *const kEurope[] = {"SCEE", "PAL", "EU", "EUR", "EUROPE", "E", nullptr};
  static const char *const kJapan[] = {"SCEI", "NTSC-J", "JP", "JPN", "JAPAN", "J", nullptr};
  const char *id = "SCEA";
  int known = 0;
  if (region) {
    if (region_is(region, kEurope)) id = "SCEE", known = 1;
    else if (region_is(region, kJapan)) id = "SCEI", known = 1;
    else if (region_is(region, kAmerica)) known = 1;
  }
  set_region_id(id);
  return known;
}

int cdrom_get_setloc_lba(void) { return cd.setloc_lba; }
int cdrom_get_stream_start_lba(void) { return cd.setloc_lba; }
int cdrom_get_delivered_lba(void) { return cd.last_sector_lba; }
uint64_t cdrom_get_stream_generation(void) { return s_stream_generation; }
int cdrom_xa_stream_active(void) { return xa.stream_active; }
int cdrom_fmv_stream_pending(void) { return xa.stream_active || (cd.reading && (cd.mode_reg & 0x68)) ? 1 : 0; }
int cdrom_load_in_progress(void) { return !xa.stream_active && cd.reading ? 1 : 0; }
int cdrom_data_load_read_now(void) {
  return cd.reading && !xa.stream_active && !(cd.mode_reg & 0x40) && !cdda.playing ? 1 : 0;
}
int cdrom_xa_mode_enabled(void) { return (cd.mode_reg & 0x40) ? 1 : 0; }
int cdrom_data_read_active(void) { return cd.reading && !xa.stream_active ? 1 : 0; }
uint64_t cdrom_get_dataready_fires(void) { return cd.dataready_fires; }

}  // extern "C"
