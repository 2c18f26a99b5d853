// Switches of the comparison drive models and the source clock's command
// timing. Every refusal goes through psx_refuse_exit, which flushes the
// memory cards and prints its line.
#include "cdrom/cdrom_models.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_internal.h"
#include "core/env.h"
#include "core/trace_hooks.h"

uint32_t s_source_firmware_model = 0;
int32_t s_source_xa_eof_model = 0;
int32_t s_source_cold_status_model = 0;
int32_t s_source_toc_seek_model = 0;
int32_t s_source_explicit_seek_model = 0;
int32_t s_source_read_pipeline = 0;
uint8_t s_source_clock = 0;
uint8_t s_nymashock_drive = 0;
int32_t s_cd_reset_seek_draw_first = 0;
int32_t s_source_fifo_model = 0;
int32_t s_source_cdda_model = 0;
int32_t s_console_response_model = 0;

uint64_t s_source_command_due = 0;
uint64_t s_source_ready_due = 0;
uint64_t s_source_reset_due = 0;
int32_t s_source_command_phase = -1;
int32_t s_source_args_remaining = 0;
int32_t s_source_read_start_lba = 0;

namespace {

constexpr uint32_t kCommandBase = 12315;
constexpr uint32_t kArgumentStep = 1815;
constexpr uint32_t kRunStep = 8500;
constexpr uint32_t kReadyAfterAck = 2000;
constexpr uint32_t kResetCycles = 1136000;
constexpr uint32_t kTocExtra = 30000000;

// Console response times in CPU cycles (averages measured on the console).
// A command's first answer comes once the controller has processed it,
// sooner while the motor is off.
constexpr uint32_t kConsoleAck = 50401;
constexpr uint32_t kConsoleAckMotorOff = 23796;
// Completions, counted from the first answer.
constexpr uint32_t kConsoleInitDone = 81102;
constexpr uint32_t kConsoleGetIdDone = 18944;
constexpr uint32_t kConsolePauseIdle = 7666;
constexpr uint32_t kConsolePauseDouble = 1097107;
constexpr uint32_t kConsolePauseSingle = 2168860;
constexpr uint32_t kConsoleStopIdle = 7547;
constexpr uint32_t kConsoleStopDouble = 25845878;
constexpr uint32_t kConsoleStopSingle = 13863626;

[[noreturn]] void refuse_model(const std::string &line) { psx_refuse_exit(2, line.c_str()); }

// "default" or "octoshock-2.2.2"; answers 1 for the model.
int read_octoshock_222(const char *name) {
  const char *v = env_value_nonempty(name);
  if (!v || std::strcmp(v, "default") == 0) return 0;
  if (std::strcmp(v, "octoshock-2.2.2") == 0) return 1;
  refuse_model(std::string("[CDROM] Unsupported ") + name + "=" + v + "\n");
}

bool one_of(const char *v, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (std::strcmp(v, s) == 0) return true;
  return false;
}

uint32_t cap(uint64_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(v); }

}  // namespace

void cdrom_read_model_switches() {
  s_source_firmware_model = uint32_t(read_octoshock_222("PSX_CD_FIRMWARE_MODEL"));
  const int xa_eof = read_octoshock_222("PSX_CD_XA_EOF_MODEL");
  const int cold = read_octoshock_222("PSX_CD_COLD_STATUS_MODEL");
  const int toc = read_octoshock_222("PSX_CD_TOC_SEEK_MODEL");
  const int explicit_seek = read_octoshock_222("PSX_CD_EXPLICIT_SEEK_MODEL");
  const char *read_start = env_value_nonempty("PSX_CD_READ_START_MODEL");
  const bool pipeline = read_start && std::strcmp(read_start, "octoshock-2.2.2-pipeline") == 0;

  // A new start-up reloads the tape; a reset keeps the one in use.
  bool source_clock = false;
  if (const char *tape = env_value_nonempty("PSX_CD_SOURCE_CLOCK_TAPE")) {
    CdClockTape loaded;
    if (!toc || !explicit_seek || !pipeline || !cd_tape_load(&loaded, tape)) {
      cd_tape_release(&loaded);
      refuse_model("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
    }
    cd_tape_release(&s_source_clock_tape);
    s_source_clock_tape = loaded;
    s_source_clock_calls = 0;
    source_clock = true;
  }
  if (const char *ext = env_value_nonempty("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
    CdClockTape extension;
    if (!source_clock || !cd_tape_load(&extension, ext) || !cd_tape_extend(&s_source_clock_tape, &extension)) {
      cd_tape_release(&extension);
      refuse_model("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
    }
  }
  const char *drive = env_value_nonempty("PSX_CD_DRIVE_MODEL");
  if (drive) {
    if (!one_of(drive, {"octoshock-2.7", "octoshock-2.4.2", "octoshock-2.6.2", "nymashock-1.29.0", "nymashock-1.32.1"}))
      refuse_model(std::string("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=") + drive + "\n");
    if (!source_clock) refuse_model("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
  }
  const bool octoshock_drive = drive && std::strncmp(drive, "octoshock-", 10) == 0;
  int jitter_first = octoshock_drive ? 1 : 0;
  if (const char *order = env_value_nonempty("PSX_CD_INIT_DRAW_ORDER")) {
    if (!drive) refuse_model("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
    if (!one_of(order, {"jitter-first", "floor-first"}))
      refuse_model(std::string("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=") + order + "\n");
    jitter_first = std::strcmp(order, "jitter-first") == 0 ? 1 : 0;
  }
  const char *cdda = env_value_nonempty("PSX_CD_CDDA_MODEL");
  if (cdda && (std::strcmp(cdda, "octoshock-2.3") != 0 || !source_clock))
    refuse_model("[CDROM] Invalid source CDDA model or missing clock\n");
  int console_response = 0;
  if (const char *response = env_value_nonempty("PSX_CD_RESPONSE_MODEL")) {
    if (std::strcmp(response, "console") == 0) console_response = 1;
    else if (std::strcmp(response, "default") != 0)
      refuse_model(std::string("[CDROM] Unsupported PSX_CD_RESPONSE_MODEL=") + response + "\n");
    if (console_response && source_clock)
      refuse_model("[CDROM] PSX_CD_RESPONSE_MODEL=console cannot run with the source clock\n");
  }
  const char *dma = env_value_nonempty("PSX_CD_DMA_MODEL");
  const bool fifo_model = dma && std::strcmp(dma, "octoshock-2.2.2") == 0;

  s_source_xa_eof_model = xa_eof;
  s_source_cold_status_model = cold;
  s_source_toc_seek_model = toc;
  s_source_explicit_seek_model = explicit_seek;
  s_source_read_pipeline = pipeline ? 1 : 0;
  s_source_clock = source_clock ? 1 : 0;
  if (!source_clock) {
    cd_tape_release(&s_source_clock_tape);
    s_source_clock_calls = 0;
  }
  s_nymashock_drive = drive ? 1 : 0;
  s_cd_reset_seek_draw_first = jitter_first;
  s_cd_242_lid_model = drive && std::strcmp(drive, "octoshock-2.4.2") == 0 ? 1 : 0;
  s_cd_27_lid_model = drive && std::strcmp(drive, "octoshock-2.7") == 0 ? 1 : 0;
  s_cd_262_lid_status = drive && std::strcmp(drive, "octoshock-2.6.2") == 0 ? 1 : 0;
  const char *tray = env_value_nonempty("PSX_CD_TRAY_MODEL");
  s_cd_210_lid_model = s_cd_27_lid_model && tray && std::strcmp(tray, "octoshock-2.10") == 0 ? 1 : 0;
  s_source_fifo_model = fifo_model ? 1 : 0;
  s_source_cdda_model = cdda ? 1 : 0;
  s_console_response_model = console_response;
}

uint32_t source_snapshot_flags() {
  uint32_t f = 0;
  if (s_source_firmware_model) f |= 1u << 0;
  if (s_source_cold_status_model) f |= 1u << 1;
  if (s_source_toc_seek_model) f |= 1u << 2;
  if (s_source_explicit_seek_model) f |= 1u << 3;
  if (s_source_read_pipeline) f |= 1u << 4;
  if (s_source_clock) f |= 1u << 5;
  if (s_nymashock_drive) f |= 1u << 6;
  if (s_source_cdda_model) f |= 1u << 7;
  if (s_cd_reset_seek_draw_first) f |= 1u << 8;
  if (s_source_xa_eof_model) f |= 1u << 9;
  if (s_source_fifo_model) f |= 1u << 10;
  if (s_cd_262_lid_status) f |= 1u << 11;
  if (s_cd_242_lid_model) f |= 1u << 12;
  if (s_cd_27_lid_model) f |= 1u << 13;
  if (s_cd_210_lid_model) f |= 1u << 14;
  if (s_console_response_model) f |= 1u << 15;
  return f;
}

namespace cdrom_internal {

void source_refuse(const char *line) { psx_refuse_exit(2, line); }

bool source_read_models_on() {
  return s_source_clock || s_source_read_pipeline || s_source_explicit_seek_model || s_source_toc_seek_model;
}

bool source_ready() { return !s_source_clock || now() >= s_source_ready_due; }

void source_timing_reset() {
  s_source_command_due = 0;
  s_source_ready_due = 0;
  s_source_reset_due = 0;
  s_source_command_phase = -1;
  s_source_args_remaining = 0;
  s_source_read_start_lba = 0;
  source_cdda_reset();
  fifo_model_reset();
  source_drive_reset();
}

void source_hold_command(uint8_t cmd) {
  if (cmd == 0x03 && !s_source_cdda_model) source_refuse("[CDROM] Source clock CDDA Play seek is not qualified\n");
  if ((cmd == 0x04 || cmd == 0x05) && s_source_cdda_model)
    source_refuse("[CDROM] Source CDDA scan commands unqualified\n");
  if (s_source_reset_due && cmd != 0x0A && cmd != 0x01 && !s_nymashock_drive)
    source_refuse("[CDROM] Source command during drive reset is unqualified\n");
  QueuedCommand &q = cd.queued_cmd;
  q.cmd = cmd;
  q.count = cd.param_count < 0 ? 0 : (cd.param_count > 16 ? 16 : cd.param_count);
  std::memcpy(q.params, cd.param_fifo, size_t(q.count));
  q.queued = 1;
  s_source_command_phase = -1;
  s_source_args_remaining = q.count;
  s_source_command_due = now() + source_clock_draw(CdTapeDraw::CommandDelay) + kCommandBase;
  if (cd.pending.active) {
    cd.pending.active = 0;
    trace('X', cd.pending.cmd, 0);
  }
  cd.param_count = 0;
  trace('Q', cmd, 0);
  record_command_history(81, cmd, q.params, q.count);
  cd_bisect_cmd_log("QUEUE", cmd, q.params, q.count);
}

void source_param_write() {
  if (cd.queued_cmd.queued) source_refuse("[CDROM] Source argument after command write is unqualified\n");
  if (cd.param_count >= 16) source_refuse("[CDROM] Invalid source clock argument count\n");
}

void source_command_step() {
  while (cd.queued_cmd.queued && cd.irq_flag == 0) {
    const uint64_t t = now();
    if (t < s_source_command_due || t < s_source_ready_due) return;
    if (s_source_command_phase <= 0 && s_source_args_remaining > 0) {
      --s_source_args_remaining;
      s_source_command_due += kArgumentStep;
      s_source_command_phase = 0;
    } else if (s_source_command_phase <= 0) {
      s_source_command_phase = 1;
      s_source_command_due += kRunStep;
    } else {
      const QueuedCommand q = cd.queued_cmd;
      std::memcpy(cd.param_fifo, q.params, sizeof q.params);
      cd.param_count = q.count;
      cd.queued_cmd = QueuedCommand{};
      s_source_command_phase = -1;
      exec_command(q.cmd);
      return;
    }
  }
}

void console_hold_command(uint8_t cmd) {
  s_source_command_due = now() + ((cd.stat_reg & 0x02) ? kConsoleAck : kConsoleAckMotorOff);
  hold_command(cmd);
}

bool console_command_ready() { return now() >= s_source_command_due; }

uint32_t console_second_delay(uint8_t cmd) {
  const bool fast = (cd.mode_reg & 0x80) != 0;
  const bool busy = cd.reading || (cd.stat_reg & 0xA0) || cdda.playing;
  switch (cmd) {
    case 0x0A: return kConsoleInitDone;
    case 0x1A: return kConsoleGetIdDone;
    case 0x09: return busy ? (fast ? kConsolePauseDouble : kConsolePauseSingle) : kConsolePauseIdle;
    case 0x08: return (cd.stat_reg & 0x02) ? (fast ? kConsoleStopDouble : kConsoleStopSingle) : kConsoleStopIdle;
    default: return 0;
  }
}

void source_acknowledged() { s_source_ready_due = now() + kReadyAfterAck; }

void source_init_command() {
  const uint8_t s = cd.stat_reg;
  answer_bytes(&s, 1, 3);
  if (s_source_reset_due) return;
  stop_read_stream();
  stop_cdda_playback();
  s_source_reset_due = now() + kResetCycles;
  cd.stat_reg = disc_present() ? 0x02 : 0x10;
}

void source_reset_step() {
  if (s_nymashock_drive) {
    source_drive_reset_step();
    return;
  }
  if (!s_source_reset_due || now() < s_source_reset_due) return;
  s_source_reset_due = 0;
  if (cd.irq_flag == 0 && source_ready()) {
    const uint8_t s = cd.stat_reg;
    response_clear();
    answer_bytes(&s, 1, 2);
    present_cdrom_irq();
  }
  cd.cd_muted = 0;
  xa_reset_and_flush();
  cd.mode_reg = 0x20;
  cd.source_seek_paused = 1;
  cd.seek_min = 0;
  cd.seek_sec = 2;
  cd.seek_sect = 0;
  set_read_position_lba(0);
  cd.setloc_lba = 0;
}

uint64_t source_next_due(uint64_t base) {
  uint64_t due = 0;
  if (cd.irq_flag == 0 && cd.queued_cmd.queued)
    due = s_source_command_due > s_source_ready_due ? s_source_command_due : s_source_ready_due;
  if (s_source_reset_due && (due == 0 || s_source_reset_due < due)) due = s_source_reset_due;
  if (cd.irq_flag == 0 && s_source_lid_response) {
    const uint64_t q = s_source_ready_due ? s_source_ready_due : base;
    if (due == 0 || q < due) due = q;
  }
  if (s_nymashock_drive && source_lid_motor_pending() && (due == 0 || cd.lid.close_cycle < due))
    due = cd.lid.close_cycle;
  if (cd.irq_flag == 0 && source_cdda.queued_irq) {
    const uint64_t q = s_source_ready_due ? s_source_ready_due : base;
    if (due == 0 || q < due) due = q;
  }
  return due;
}

uint32_t source_explicit_seek_delay(uint8_t cmd) {
  int32_t target = cd.setloc_lba < 0 ? 0 : cd.setloc_lba;
  const int32_t origin = source_drive_origin(read_position_lba() + (cd.reading ? 2 : 0));
  const bool motor = (cd.stat_reg & 0x02) != 0;
  const int64_t d = motor ? int64_t(target) - origin : target;
  const uint32_t distance = uint32_t(d < 0 ? -d : d);
  uint64_t delay = source_seek_estimate(distance, motor, cd.source_seek_paused != 0, double_speed(), s_nymashock_drive);
  if (cmd == 0x15) delay += uint64_t(sector_period()) * (s_nymashock_drive ? 2 : 1);
  if (s_source_clock) delay += source_clock_draw(CdTapeDraw::SeekJitter);
  return cap(delay);
}

uint32_t source_toc_delay() {
  int32_t origin = cd.last_sector_lba;
  if (s_source_clock && cd.source_seek_paused && !cd.reading) origin = read_position_lba();
  if (origin < 0) origin = 0;
  origin = source_drive_origin(origin);
  const bool motor = (cd.stat_reg & 0x02) != 0;
  const uint64_t distance = motor ? uint64_t(origin < 0 ? -int64_t(origin) : origin) : 0;
  uint64_t t = distance * 1568 / 15;
  if (t < 20000) t = 20000;
  if (!motor) t += 33868800;
  if (distance >= 2250) t += 10160640;
  else if (!(cd.stat_reg & 0xE0) && motor && !cd.reading) t += double_speed() ? 1237952 : 2475904;
  else if (s_nymashock_drive && distance >= 3 && distance <= 11) t += double_speed() ? 903168 : 1806336;
  t = cap(t);
  if (s_source_clock) t = cap(t + source_clock_draw(CdTapeDraw::SeekJitter));
  if (s_nymashock_drive) {
    source_drive_release();
    drop_held_int1();
  }
  return cap(t + kTocExtra);
}

uint32_t source_pause_complete_delay_cycles() {
  const bool turning = source_drive_turning_unpaused();
  if (!cd.reading && !cdda.playing && !turning && !(cd.stat_reg & 0xA0)) return 5000;
  int32_t position;
  if (turning) {
    source_drive_step();
    position = source_drive_head_lba - (source_drive_hold_logical ? 2 : 0);
  } else if (cd.reading) {
    position = read_position_lba();
    if (s_source_clock) {
      position -= 2;
      if (position < s_source_read_start_lba) position = s_source_read_start_lba;
    }
  } else if (cdda.playing) {
    position = cdda.lba;
    if (s_source_cdda_model) position -= source_cdda.played < 4 ? source_cdda.played : 4;
  } else {
    position = cd.last_sector_lba;
  }
  uint64_t d = uint64_t(position < 0 ? 0 : position) * 42596 / 4500 + 1124584;
  if (!double_speed()) d *= 2;
  if (s_nymashock_drive) {
    d += source_clock_draw(CdTapeDraw::PauseJitter);
    source_drive_park_at(position);
  }
  return cap(d);
}

}  // namespace cdrom_internal
