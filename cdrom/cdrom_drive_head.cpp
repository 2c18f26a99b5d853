// The drive-head comparison model ("octoshock-2.7", "octoshock-2.4.2",
// "octoshock-2.6.2", "nymashock-1.29.0", "nymashock-1.32.1"): a head that
// steps one sector per sector period around its target, the drive reset of
// Init with its drawn duration and phases, and the comparison lid and tray
// models that go with the octoshock values.
#include <cstring>
#include <initializer_list>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"

int32_t source_drive_head_valid = 0;
int32_t source_drive_head_lba = 0;
int32_t source_drive_head_target = 0;
uint64_t source_drive_head_due = ~uint64_t(0);
int32_t source_drive_hold_logical = 0;
int32_t source_drive_subq_lba = -1;
int32_t source_reset_phase = 0;

int32_t s_cd_242_lid_model = 0;
int32_t s_cd_27_lid_model = 0;
int32_t s_cd_262_lid_status = 0;
int32_t s_cd_210_lid_model = 0;
uint8_t s_source_lid_notice_pending = 0;
uint8_t s_source_lid_response = 0;

namespace cdrom_internal {

namespace {

constexpr uint32_t kInitSecond = 4100000;
constexpr uint32_t kInitSecondNoDisc = 70000;
constexpr uint32_t kInitSecondInReset = 256;
constexpr uint32_t kResetPhaseCycles = 451584;
constexpr uint64_t kMotorUpCycles = 33868800;
constexpr int32_t kLowestLba = -150;

// The head rests on `lba` with its next step one sector period later.
void park(int32_t lba, int32_t hold, uint64_t due) {
  source_drive_head_valid = 1;
  source_drive_head_lba = lba < kLowestLba ? kLowestLba : lba;
  source_drive_head_target = lba < 0 ? 0 : lba;
  source_drive_hold_logical = hold;
  source_drive_head_due = due;
}

int32_t head_or_read_position() {
  source_drive_step();
  return source_drive_head_valid ? source_drive_head_lba : read_position_lba();
}

// The reset is over: Setloc and read position 00:02:00, seek bit cleared,
// paused.
void finish_reset() {
  cd.seek_min = 0;
  cd.seek_sec = 2;
  cd.seek_sect = 0;
  cd.setloc_lba = 0;
  set_read_position_lba(0);
  cd.stat_reg &= uint8_t(~0x40);
  cd.source_seek_paused = 1;
  s_source_reset_due = 0;
  source_reset_phase = 0;
}

}  // namespace

bool lid_models_on() { return s_cd_242_lid_model || s_cd_27_lid_model || s_cd_262_lid_status; }

void source_drive_reset() {
  source_drive_head_valid = 0;
  source_drive_head_lba = 0;
  source_drive_head_target = 0;
  source_drive_head_due = kNever;
  source_drive_hold_logical = 0;
  source_drive_subq_lba = -1;
  source_reset_phase = 0;
  s_source_lid_notice_pending = 0;
  s_source_lid_response = 0;
}

void source_drive_step() {
  if (!s_nymashock_drive || !source_drive_head_valid || source_drive_head_due == kNever) return;
  const uint64_t t = now();
  while (t >= source_drive_head_due) {
    source_drive_subq_lba = source_drive_head_lba;
    const int32_t limit = source_drive_head_target + (source_drive_hold_logical ? 1 : -1);
    if (source_drive_head_lba < limit) {
      ++source_drive_head_lba;
    } else {
      source_drive_head_lba -= 8;
      if (source_drive_head_lba < kLowestLba) source_drive_head_lba = kLowestLba;
    }
    source_drive_head_due += sector_period();
  }
}

int32_t source_drive_last_decoded() {
  source_drive_step();
  return source_drive_subq_lba;
}

int32_t source_drive_origin(int32_t fallback) {
  if (!s_nymashock_drive) return fallback;
  source_drive_step();
  return source_drive_head_valid ? source_drive_head_lba : fallback;
}

void source_drive_hold(int32_t lba) {
  if (!s_nymashock_drive) return;
  source_drive_step();
  const int32_t from = source_drive_head_valid ? source_drive_head_lba : lba;
  park(lba, 1, source_drive_head_valid ? source_drive_head_due : now() + sector_period());
  source_drive_head_lba = from;
}

void source_drive_park_at(int32_t lba) {
  if (!s_nymashock_drive) return;
  park(lba, 0, now() + sector_period());
}

void source_drive_release() {
  if (!s_nymashock_drive) return;
  source_drive_step();
  source_drive_hold_logical = 0;
}

bool source_drive_turning_unpaused() {
  return s_nymashock_drive && source_drive_head_valid && (cd.stat_reg & 0x02) && !cd.source_seek_paused;
}

void source_drive_complete_explicit_seek(uint8_t cmd) {
  if (!s_nymashock_drive || cmd != 0x16 || source_drive_head_valid) return;
  const int32_t target = cd.setloc_lba < 0 ? 0 : cd.setloc_lba;
  park(target, 0, now() + 2 * uint64_t(sector_period()));
  source_drive_head_lba = target - 8 < kLowestLba ? kLowestLba : target - 8;
  cd.stat_reg &= uint8_t(~0xE0);
}

void source_drive_init_command() {
  if (cdda.playing || (cd.reading && (cd.stat_reg & 0x40)))
    source_refuse("[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
  answer({cd.stat_reg}, 3);
  cd.cd_muted = 0;
  cd.mode_reg = 0x20;
  cd.seek_min = 0;
  cd.seek_sec = 2;
  cd.seek_sect = 0;
  cd.setloc_lba = 0;
  cd.setloc_pending = 0;
  if (!disc_present()) {
    schedule_second(0x0A, kInitSecondNoDisc);
    return;
  }
  if (s_source_reset_due && source_reset_phase == 1) {
    schedule_second(0x0A, kInitSecondInReset);
    return;
  }
  const int32_t from = head_or_read_position();
  full_stop();
  cd.stat_reg = 0x42;
  uint32_t jitter, floor;
  if (s_cd_reset_seek_draw_first) {
    jitter = source_clock_draw(CdTapeDraw::SeekJitter);
    floor = source_clock_draw(CdTapeDraw::ResetFloor);
  } else {
    floor = source_clock_draw(CdTapeDraw::ResetFloor);
    jitter = source_clock_draw(CdTapeDraw::SeekJitter);
  }
  const uint32_t distance = uint32_t(from < 0 ? -from : from);
  const uint64_t seek = uint64_t(source_seek_estimate(distance, true, cd.source_seek_paused != 0, double_speed(), true)) +
                        jitter;
  s_source_reset_due = now() + (seek > floor ? seek : floor);
  source_reset_phase = 1;
  park(0, 0, now() + sector_period());
  schedule_second(0x0A, kInitSecond);
}

bool source_drive_init_second_pushed() {
  if (!s_nymashock_drive || !s_source_reset_due || now() >= s_source_reset_due) return false;
  const uint64_t soon = now() + kInitSecondInReset;
  cd.pending.due = soon > s_source_reset_due ? soon : s_source_reset_due;
  return true;
}

void source_drive_reset_step() {
  while (s_source_reset_due && now() >= s_source_reset_due) {
    if (source_drive_hold_logical && source_reset_phase < 3) {
      // Holding: one phase per 451,584 cycles, the head on the phase number.
      source_drive_head_lba = source_reset_phase;
      ++source_reset_phase;
      s_source_reset_due += kResetPhaseCycles;
      continue;
    }
    const bool held = source_drive_hold_logical != 0;
    const uint64_t at = s_source_reset_due;
    park(held ? 250 : 248, 0, at + (held ? kResetPhaseCycles : 2 * kResetPhaseCycles));
    finish_reset();
  }
}

// --- Comparison lid models ---

bool source_lid_motor_pending() {
  return lid_models_on() && !cd.lid.open && cd.lid.close_cycle != 0 && cd.lid.close_cycle != kNever;
}

void source_lid_closed() {
  cd.stat_reg &= 0x18;
  cd.lid.close_cycle = now() + kMotorUpCycles;
}

void source_lid_motor_step() {
  if (!source_lid_motor_pending() || now() < cd.lid.close_cycle) return;
  cd.lid.close_cycle = 0;
  cd.stat_reg |= 0x02;
  clear_sector_buffer();
  cd.last_sector_lba = -1;
  source_drive_head_valid = 0;
  source_drive_hold_logical = 0;
}

bool source_lid_refused(uint8_t cmd) {
  if (!source_lid_motor_pending()) return false;
  const uint8_t s = uint8_t(cd.stat_reg | 1);
  if (s_cd_262_lid_status && !s_cd_242_lid_model && !s_cd_27_lid_model) {
    if (cmd != 0x08) return false;
    answer({s, 0x80}, 5);
    return true;
  }
  switch (cmd) {
    case 0x01: case 0x02: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x19: case 0x1E:
      return false;
    case 0x12: case 0x17: case 0x18: case 0x1C: case 0x1D:
      answer({s}, 5);
      return true;
    default:
      if (cmd < 0x01 || cmd > 0x1E) answer({s}, 5);
      else answer({s, 0x80}, 5);
      return true;
  }
}

uint8_t source_lid_irq_status() {
  return s_cd_27_lid_model ? uint8_t(0x10) : uint8_t((cd.stat_reg & 0x02) | 0x14);
}

void source_lid_route_open() {
  if (s_cd_210_lid_model) {
    cd.lid.open = 1;
    cd.lid.close_cycle = kNever;
    cd.lid.shell_latch = 1;
    s_source_lid_notice_pending = 1;
    return;
  }
  full_stop();
  drop_held_int1();
  cd.stat_reg = s_cd_27_lid_model ? uint8_t(0x10) : uint8_t((cd.stat_reg & 0x02) | 0x14);
  if (s_cd_242_lid_model || s_cd_27_lid_model) cd.pending.active = 0;
  cd.lid.open = 1;
  cd.lid.close_cycle = kNever;
  cd.lid.shell_latch = 1;
  cd.lid_irq_pending = s_cd_27_lid_model ? 0 : 1;
  lid_notice_step();
}

void source_lid_notice_service() {
  if (!s_source_lid_notice_pending) return;
  s_source_lid_notice_pending = 0;
  const bool moving = cd.reading || cdda.playing || (cd.stat_reg & 0xE0) ||
                      (cd.pending.active && (cd.pending.cmd == 0x09 || cd.pending.cmd == 0x15 || cd.pending.cmd == 0x16));
  const bool busy = moving || cd.pending.active;
  full_stop();
  drop_held_int1();
  cd.pending.active = 0;
  cd.stat_reg = 0x10;
  if (busy) s_source_lid_response = moving ? 0x16 : 0x14;
}

void source_lid_present() {
  if (!s_source_lid_response || cd.irq_flag != 0 || !source_ready()) return;
  const uint8_t first = s_source_lid_response;
  s_source_lid_response = 0;
  response_clear();
  answer({first, 0x08}, 5);
  present_cdrom_irq();
}

}  // namespace cdrom_internal
