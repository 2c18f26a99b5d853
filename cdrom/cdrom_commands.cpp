// CD-ROM controller: the command set with its first and second responses.
#include <cstring>
#include <initializer_list>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "core/trace_hooks.h"
#include "devices/spu.h"

namespace cdrom_internal {

namespace {

constexpr uint32_t kMotorDelay = 30000;
constexpr uint32_t kInitDelay = 0x20000;
constexpr uint32_t kGetIdDelay = 33868;
constexpr uint32_t kReadTocDelay = 30000000;
constexpr uint32_t kSeekFarDelay = 1806336;
constexpr uint32_t kSeekNearDelay = 2048;
constexpr uint32_t kCddaModelMotorOn = 3386880;

// Parameters of the command being run, copied aside before it runs.
uint8_t s_params[16];
int s_param_n = 0;

// The slow drive of cdrom_test_slow_drive.
uint32_t s_slow_refused_reads = 0;
uint32_t s_slow_motor_off_polls = 0;
uint32_t s_slow_motor_off_left = 0;

uint64_t pause_delay_at(int32_t lba) {
  const uint64_t base = uint64_t(lba < 0 ? 0 : lba) * 42596 / 4500 + 1124584;
  return double_speed() ? base : base * 2;
}

uint32_t pause_complete_delay_cycles() {
  if (s_console_response_model) return console_second_delay(0x09);
  if (source_snapshot_flags()) return source_pause_complete_delay_cycles();
  uint64_t d = 5000;
  if (cd.reading) d = pause_delay_at(read_position_lba());
  else if (cd.stat_reg & 0xA0) d = pause_delay_at(cd.last_sector_lba);
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

void cmd_getstat() {
  if (s_slow_motor_off_left) {  // still spinning up
    --s_slow_motor_off_left;
    answer({cd.stat_reg}, 3);
    return;
  }
  if (s_cd_262_lid_status) {
    // Shell open while the lid is open; the motor bit is never set here.
    if (cd.lid.open || !cd.iso_handle) cd.stat_reg |= 0x10;
    answer({cd.stat_reg}, 3);
    if (!cd.lid.open && cd.iso_handle) {
      cd.lid.shell_latch = 0;
      cd.stat_reg &= uint8_t(~0x10);
    }
    return;
  }
  if (s_source_cold_status_model) {
    cd.stat_reg |= disc_present() ? (s_nymashock_drive ? 0 : 0x02) : 0x10;
    answer({cd.stat_reg}, 3);
    if (disc_present()) cd.stat_reg &= uint8_t(~0x10);
    return;
  }
  // Under the lid models the motor bit waits for the motor to come up.
  if (!disc_present()) cd.stat_reg |= 0x10;
  else if (!source_lid_motor_pending()) cd.stat_reg |= 0x02;
  answer({cd.stat_reg}, 3);
  if (!cd.lid.open && cd.lid.shell_latch) {
    cd.lid.shell_latch = 0;
    cd.stat_reg &= uint8_t(~0x10);
  }
}

bool bcd_ok(uint8_t v, uint8_t max) { return (v & 15) <= 9 && v <= max; }

void cmd_setloc() {
  if (s_param_n < 3) {
    answer({cd.stat_reg}, 3);
    return;
  }
  if (!bcd_ok(s_params[0], 0x99) || !bcd_ok(s_params[1], 0x59) || !bcd_ok(s_params[2], 0x74)) {
    answer({uint8_t(cd.stat_reg | 1), 0x10}, 5);
    return;
  }
  const int32_t previous = cd.setloc_lba;
  cd.seek_min = from_bcd(s_params[0]);
  cd.seek_sec = from_bcd(s_params[1]);
  cd.seek_sect = from_bcd(s_params[2]);
  cd.setloc_lba = msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
  cd.setloc_pending = 1;
  ++s_stream_generation;
  const int32_t from = cd.last_sector_lba >= 0 ? cd.last_sector_lba : previous;
  const int32_t distance = cd.setloc_lba > from ? cd.setloc_lba - from : from - cd.setloc_lba;
  cd.setloc_seek_far = distance > 16 ? 1 : 0;
  warm_route_on_setloc(cd.setloc_lba);
  answer({cd.stat_reg}, 3);
}

void cmd_play() {
  if (!disc_present()) {
    answer({uint8_t(cd.stat_reg | 1)}, 5);
    return;
  }
  const int track = s_param_n >= 1 ? from_bcd(s_params[0]) : 0;
  if (s_source_cdda_model) {
    source_cdda_play(track, s_param_n >= 1);
    return;
  }
  if (cd.last_sector_have_raw == 254) cd.last_sector_have_raw = 255;
  if (!start_cdda_playback(track)) {
    if (track != 0) {
      answer({uint8_t(cd.stat_reg | 1), 0x10}, 5);
      return;
    }
    // No audio at the Setloc target: the drive still reports playing.
    stop_read_stream();
    cd.stat_reg = uint8_t((cd.stat_reg & ~0x61) | 0x82);
  }
  cd.setloc_pending = 0;
  answer({cd.stat_reg}, 3);
}

void cmd_read(uint8_t cmd) {
  if (!disc_present()) {
    answer({uint8_t(cd.stat_reg | 1)}, 5);
    return;
  }
  if (s_slow_refused_reads) {
    --s_slow_refused_reads;
    answer({uint8_t(cd.stat_reg | 1), 0x80}, 5);
    return;
  }
  if (reject_audio_disc_data_read() || read_continues_current_stream()) return;
  answer({source_read_models_on() ? cd.stat_reg : uint8_t(cd.stat_reg | 2)}, 3);
  start_read_stream(cmd);
}

void cmd_motor_on() {
  if (cd.stat_reg & 0x02) {
    answer({uint8_t(cd.stat_reg | 1), 0x20}, 5);
    return;
  }
  answer({cd.stat_reg}, 3);
  if (s_source_cdda_model) {
    cd.stat_reg |= 0x02;
    cd.source_seek_paused = 0;
    spu_cd_audio_reset();
    source_cdda_drop_queued();
    schedule_second(0x07, kCddaModelMotorOn);
    return;
  }
  schedule_second(0x07, scaled_delay(kMotorDelay));
}

void cmd_stop() {
  if (s_source_cdda_model) {
    const bool motor = (cd.stat_reg & 0x02) != 0;
    answer({cd.stat_reg}, 3);
    cd.stat_reg &= uint8_t(~0xE2);
    full_stop();
    schedule_second(0x08, motor ? kGetIdDelay : kFirstResponseDelay);
    return;
  }
  const uint32_t delay = s_console_response_model ? console_second_delay(0x08) : scaled_delay(kMotorDelay);
  cd.stat_reg &= uint8_t(~0xE0);
  answer({cd.stat_reg}, 3);
  full_stop();
  schedule_second(0x08, delay);
}

void cmd_pause() {
  const uint32_t delay = pause_complete_delay_cycles();
  if (cd.reading && cd.read_has_sector && cd.last_sector_lba >= 0) {
    const int32_t abs = cd.last_sector_lba + 150;
    cd.read_min = abs / 4500;
    cd.read_sec = abs / 75 % 60;
    cd.read_sect = abs % 75;
  }
  const uint8_t before = cd.stat_reg;
  if (s_source_cdda_model && cdda.playing) {
    // The XA state and the CD audio ring stay as they are.
    stop_read_stream();
    stop_cdda_playback();
  } else {
    full_stop();
  }
  cd.source_seek_paused = 1;
  cd.stat_reg &= uint8_t(~0xE0);
  answer({s_source_cdda_model ? before : cd.stat_reg}, 3);
  schedule_second(0x09, delay);
}

void cmd_init() {
  if (s_nymashock_drive) {
    source_drive_init_command();
    return;
  }
  if (s_source_clock) {
    source_init_command();
    return;
  }
  full_stop();
  cd.stat_reg = disc_present() ? 0x02 : 0x10;
  s_slow_motor_off_left = disc_present() ? s_slow_motor_off_polls : 0;
  if (s_slow_motor_off_left) cd.stat_reg = 0x00;
  cd.source_seek_paused = disc_present() ? 1 : 0;
  answer({cd.stat_reg}, 3);
  schedule_second(0x0A, s_console_response_model ? console_second_delay(0x0A) : kInitDelay);
}

// The track of the CD-DA view that `lba` lies in (its pregap counts with
// it): 1 before the second track's pregap, 0 without a disc.
int track_at(int32_t lba) {
  if (!disc_present()) return 0;
  const int n = iso_cdda_track_count(cd.iso_handle);
  int track = 1;
  for (int t = 2; t <= n; ++t)
    if (lba >= 0 && uint32_t(lba) >= iso_cdda_track_pregap_lba(cd.iso_handle, t)) track = t;
  return track;
}

// After a completed seek the drive has read the header of the sector under
// the head: the target's header and subheader, or the error when it holds
// no data header (an audio track, or nothing readable).
void answer_seek_header() {
  const int32_t lba = read_position_lba();
  const int track = track_at(lba);
  uint8_t raw[2352];
  if (lba >= 0 && track > 0 && !iso_cdda_track_is_audio(cd.iso_handle, track)) {
    if (iso_read_raw_sector(cd.iso_handle, uint32_t(lba), raw, sizeof raw)) {
      answer({raw[12], raw[13], raw[14], raw[15], raw[16], raw[17], raw[18], raw[19]}, 3);
      return;
    }
    if (iso_read_sector(cd.iso_handle, uint32_t(lba), raw, 2048)) {
      const uint32_t abs = uint32_t(lba) + 150;
      answer({to_bcd(abs / 4500), to_bcd(abs / 75 % 60), to_bcd(abs % 75), 2, 0, 0, 0, 0}, 3);
      return;
    }
  }
  answer({uint8_t(cd.stat_reg | 1), 0x80}, 5);
}

void cmd_getlocl() {
  if ((cd.stat_reg & 0xC0) || cd.last_sector_have_raw == 255) {
    answer({uint8_t(cd.stat_reg | 1), 0x80}, 5);
    return;
  }
  if (cd.last_sector_have_raw == 254) {
    answer_seek_header();
    return;
  }
  const int32_t lba = cd.last_sector_lba >= 0 ? cd.last_sector_lba : read_position_lba();
  const int32_t abs = lba + 150 < 0 ? 0 : lba + 150;
  answer({to_bcd(uint32_t(abs / 4500)), to_bcd(uint32_t(abs / 75 % 60)), to_bcd(uint32_t(abs % 75)),
          cd.last_sector_raw_mode ? cd.last_sector_raw_mode : uint8_t(2), cd.last_sector_xa_file,
          cd.last_sector_xa_channel, cd.last_sector_xa_submode, cd.last_sector_xa_coding},
         3);
}

void cmd_getlocp() {
  if (s_source_cdda_model && source_cdda.subq_valid) {
    const uint8_t *q = cd.last_valid_subq;
    answer({q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]}, 3);
    return;
  }
  const bool from_head = cd.reading || (!cd.source_seek_paused && cd.read_has_sector) || cd.last_sector_have_raw == 254;
  int32_t lba = from_head ? read_position_lba() : cd.last_sector_lba;
  if (s_nymashock_drive) {
    const int32_t decoded = source_drive_last_decoded();
    if (decoded >= 0) lba = decoded;
  }
  // In a track's pregap the index is 00 and the relative time counts down
  // to the track's start. The -1 of no sector read yet is no position: it
  // answers index 01 and relative 00:00:00.
  const int found = track_at(lba);
  const int track = found > 0 ? found : 1;
  const int32_t start = disc_present() ? int32_t(iso_cdda_track_start_lba(cd.iso_handle, track)) : 0;
  const bool known = from_head || s_nymashock_drive || cd.last_sector_lba != -1;
  const bool pregap = known && lba < start;
  const uint32_t rel = uint32_t(pregap ? start - lba : (lba < start ? 0 : lba - start));
  const uint32_t abs = lba + 150 < 0 ? 0 : uint32_t(lba + 150);
  answer({to_bcd(uint32_t(track)), uint8_t(pregap ? 0x00 : 0x01), to_bcd(rel / 4500), to_bcd(rel / 75 % 60),
          to_bcd(rel % 75), to_bcd(abs / 4500), to_bcd(abs / 75 % 60), to_bcd(abs % 75)},
         3);
}

int cdda_track_count() {
  if (!disc_present()) return 1;
  const int n = iso_cdda_track_count(cd.iso_handle);
  return n < 1 ? 1 : n;
}

void cmd_gettd() {
  if (!disc_present()) {
    answer({uint8_t(cd.stat_reg | 1), 0x80}, 5);
    return;
  }
  const uint8_t track = s_param_n >= 1 ? s_params[0] : 0;
  const uint32_t lba = (track == 0 || track == 0xAA) ? iso_cdda_sector_count(cd.iso_handle)
                                                     : iso_cdda_track_start_lba(cd.iso_handle, from_bcd(track));
  const uint32_t abs = lba + 150;
  answer({cd.stat_reg, to_bcd(abs / 4500), to_bcd(abs / 75 % 60)}, 3);
}

void cmd_seek(uint8_t cmd) {
  if (!disc_present()) {
    answer({uint8_t(cd.stat_reg | 5)}, 5);
    return;
  }
  ++s_stream_generation;
  const uint32_t model_delay = s_source_explicit_seek_model ? source_explicit_seek_delay(cmd) : 0;
  full_stop();
  cd.read_min = cd.seek_min;
  cd.read_sec = cd.seek_sec;
  cd.read_sect = cd.seek_sect;
  if (cd.last_sector_have_raw == 254) cd.last_sector_have_raw = 255;
  cd.source_seek_paused = 0;
  answer({cd.stat_reg}, 3);
  cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | 0x42);
  if (s_source_explicit_seek_model) {
    if (cd.setloc_lba < 0) set_read_position_lba(0);
    schedule_second(cmd, model_delay);
    return;
  }
  schedule_second(cmd, scaled_delay(cd.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay));
}

// The seek target lies at or beyond the disc's lead-out (the comparison
// seek models follow their own cores and do not look).
bool seek_past_end() {
  return !source_read_models_on() && disc_present() &&
         read_position_lba() >= int32_t(iso_cdda_sector_count(cd.iso_handle));
}

void cmd_test() {
  const uint8_t sub = s_param_n >= 1 ? s_params[0] : 0xFF;
  if (s_param_n >= 1 && sub == 0x20) {
    if (s_source_firmware_model == 1) answer({0x97, 0x01, 0x10, 0xC2}, 3);
    else answer({0x94, 0x09, 0x19, 0xC0}, 3);
  } else if (s_param_n >= 1 && sub == 0x05) answer({0x00, 0x00}, 3);
  else answer({cd.stat_reg}, 3);
}

void run(uint8_t cmd) {
  if (source_lid_refused(cmd)) return;
  switch (cmd) {
    case 0x01: cmd_getstat(); break;
    case 0x02: cmd_setloc(); break;
    case 0x03: cmd_play(); break;
    case 0x06:
    case 0x1B: cmd_read(cmd); break;
    case 0x07: cmd_motor_on(); break;
    case 0x08: cmd_stop(); break;
    case 0x09: cmd_pause(); break;
    case 0x0A: cmd_init(); break;
    case 0x0B:
      cd.cd_muted = 1;
      answer({cd.stat_reg}, 3);
      break;
    case 0x0C:
      cd.cd_muted = 0;
      answer({cd.stat_reg}, 3);
      break;
    case 0x0D:
      if (s_param_n >= 2) {
        cd.filter_file = s_params[0];
        cd.filter_channel = s_params[1];
        xa_reset();
      }
      answer({cd.stat_reg}, 3);
      break;
    case 0x0E:
      if (s_param_n >= 1 && s_source_cdda_model && cdda.playing) {
        if (s_params[0] & 0x80) source_refuse("[CDROM] Source CDDA double speed unqualified\n");
        cd.mode_reg = s_params[0];
      } else if (s_param_n >= 1) {
        cd.mode_reg = s_params[0];
        if (!(cd.mode_reg & 0x40)) xa_reset_and_flush();
      }
      answer({cd.stat_reg}, 3);
      break;
    case 0x0F: answer({cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel}, 3); break;
    case 0x10: cmd_getlocl(); break;
    case 0x11: cmd_getlocp(); break;
    case 0x13: answer({cd.stat_reg, 0x01, to_bcd(uint32_t(cdda_track_count()))}, 3); break;
    case 0x14: cmd_gettd(); break;
    case 0x15:
    case 0x16: cmd_seek(cmd); break;
    case 0x19: cmd_test(); break;
    case 0x1A:
      answer({cd.stat_reg}, 3);
      schedule_second(0x1A, s_console_response_model ? console_second_delay(0x1A) : kGetIdDelay);
      break;
    case 0x1E:
      if (cd.last_sector_have_raw == 254) cd.last_sector_have_raw = 255;
      answer({cd.stat_reg}, 3);
      if (s_source_toc_seek_model) {
        schedule_second(0x1E, source_toc_delay());
        cd.source_seek_paused = 1;
        break;
      }
      schedule_second(0x1E, kReadTocDelay);
      break;
    default: answer({uint8_t(cd.stat_reg | 1)}, 5); break;
  }
}

}  // namespace

void schedule_second(uint8_t cmd, uint32_t delay) {
  // Probe counters of the timing window: pause, seek, motor on, stop.
  switch (cmd) {
    case 0x09: cdrom_timing_probe(1, delay); break;
    case 0x15:
    case 0x16: cdrom_timing_probe(2, delay); break;
    case 0x07: cdrom_timing_probe(3, delay); break;
    case 0x08: cdrom_timing_probe(4, delay); break;
    default: break;
  }
  cd.pending.cmd = cmd;
  cd.pending.active = 1;
  cd.pending.second = 1;
  cd.pending.due = now() + delay;
}

void exec_command(uint8_t cmd) {
  trace('C', cmd, 0);
  event_ring_record_aux(9, 17, cmd);
  if (cd.pending.active) {
    cd.pending.active = 0;
    trace('X', cd.pending.cmd, 0);
  }
  s_param_n = cd.param_count < 0 ? 0 : (cd.param_count > 16 ? 16 : cd.param_count);
  std::memcpy(s_params, cd.param_fifo, size_t(s_param_n));
  response_clear();
  source_drive_step();
  cd_bisect_cmd_log("ISSUE", cmd, s_params, s_param_n);
  run(cmd);
  cd.param_count = 0;
  fire_cdrom_irq();
  record_command_history(67, cmd, s_params, s_param_n);
  cd_bisect_cmd_log("DONE", cmd, s_params, s_param_n);
}

void process_pending() {
  if (!cd.pending.active || now() < cd.pending.due) return;
  if (cd.irq_flag != 0 || !source_ready()) return;
  const uint8_t cmd = cd.pending.cmd;
  source_drive_step();
  if (cmd == 0x0A && source_drive_init_second_pushed()) return;
  cd.pending.active = 0;
  cd.pending.due = 0;
  response_clear();
  switch (cmd) {
    case 0x07: cd.stat_reg |= 0x02; break;
    case 0x08: cd.stat_reg &= uint8_t(~0xE2); break;
    case 0x09: cd.stat_reg &= uint8_t(~0x20); break;
    case 0x0A: cd.last_sector_have_raw = 255; break;
    case 0x15:
    case 0x16:
      cd.stat_reg &= uint8_t(~0xE0);
      if (seek_past_end()) {
        // The drive finds no sector there: a seek error.
        cd.last_sector_have_raw = 255;
        answer({uint8_t(cd.stat_reg | 0x04), 0x04}, 5);
        return;
      }
      cd.last_sector_have_raw = 254;
      cd.setloc_pending = 0;
      if (s_source_cdda_model && cmd == 0x16) source_cdda_search_back(read_position_lba());
      source_drive_complete_explicit_seek(cmd);
      break;
    case 0x1A:
      if (!disc_present()) {
        answer({uint8_t(cd.stat_reg | 0x08), 0x80}, 5);
        return;
      }
      {
        const uint8_t *r = region_id();
        answer({cd.stat_reg, 0x00, 0x20, 0x00, r[0], r[1], r[2], r[3]}, 2);
      }
      return;
    default: break;
  }
  answer({cd.stat_reg}, 2);
}

}  // namespace cdrom_internal

extern "C" void cdrom_test_slow_drive(uint32_t refused_reads, uint32_t motor_off_polls) {
  cdrom_internal::s_slow_refused_reads = refused_reads;
  cdrom_internal::s_slow_motor_off_polls = motor_off_polls;
  cdrom_internal::s_slow_motor_off_left = 0;
}
