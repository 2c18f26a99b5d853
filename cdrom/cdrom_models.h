// The comparison drive models, chosen by PSX_CD_* switches at cdrom_init:
// timing that follows outside emulator cores closely enough to compare runs
// cycle by cycle. The source clock draws every random delay from the clock
// tape; a model refuses what it was not qualified for ("[CDROM]" line, exit
// status 2) instead of guessing.
#pragma once

#include <cstdint>

// 0 default, 1 "octoshock-2.2.2": Test 0x20 answers the model's version.
extern uint32_t s_source_firmware_model;
extern int32_t s_source_xa_eof_model;
extern int32_t s_source_cold_status_model;
extern int32_t s_source_toc_seek_model;
extern int32_t s_source_explicit_seek_model;
extern int32_t s_source_read_pipeline;
extern uint8_t s_source_clock;     // the clock tape is in use
extern uint8_t s_nymashock_drive;  // the drive-head model is on
extern int32_t s_cd_reset_seek_draw_first;
extern int32_t s_source_fifo_model;
extern int32_t s_source_cdda_model;
// Console response model (PSX_CD_RESPONSE_MODEL=console): first answers
// after the controller's command processing time and completions after the
// drive's measured times, as on the console.
extern int32_t s_console_response_model;
// Comparison lid models: lid status ("octoshock-2.6.2"), the 2.4.2 and 2.7
// lid models and the 2.10 tray model (with 2.7).
extern int32_t s_cd_242_lid_model;
extern int32_t s_cd_27_lid_model;
extern int32_t s_cd_262_lid_status;
extern int32_t s_cd_210_lid_model;
// The 2.10 tray model's notice of a route tray open, and the first byte of
// the lid-opened interrupt it still has to present (0 = none).
extern uint8_t s_source_lid_notice_pending;
extern uint8_t s_source_lid_response;

// Drive-head model (reset by cdrom_init).
extern int32_t source_drive_head_valid;
extern int32_t source_drive_head_lba;
extern int32_t source_drive_head_target;
extern uint64_t source_drive_head_due;  // all ones = never
extern int32_t source_drive_hold_logical;
extern int32_t source_drive_subq_lba;  // the LBA the head last decoded, -1 after reset
extern int32_t source_reset_phase;     // 0 none, 1 waiting, 2-3 holding phases

// Clock-model timing (reset by cdrom_init).
extern uint64_t s_source_command_due;
extern uint64_t s_source_ready_due;  // busy until then; 0 = ready
extern uint64_t s_source_reset_due;  // a drive reset completes then; 0 = none
extern int32_t s_source_command_phase;  // -1 waiting, 0 parameters, 1 ready to run
extern int32_t s_source_args_remaining;
extern int32_t s_source_read_start_lba;

// Reads and checks the switches (called by cdrom_init). A bad value, a tape
// that does not load, or a combination the models need but lack ends the
// process with its "[CDROM]" line and exit status 2. A model this build does
// not carry is refused the same way rather than run as the default.
void cdrom_read_model_switches();

// One bit per model, as the snapshot section stores them: 0 firmware, 1 cold
// status, 2 TOC seek, 3 explicit seek, 4 read pipeline, 5 source clock,
// 6 drive head, 7 CD-DA, 8 reset draw order jitter-first, 9 XA end of file,
// 10 FIFO, 11-14 lid and tray models, 15 console responses.
uint32_t source_snapshot_flags();

namespace cdrom_internal {

// Ends the process for a situation the comparison model is not qualified for.
[[noreturn]] void source_refuse(const char *line);

// Any of the source clock, pipeline, explicit-seek and TOC-seek models.
bool source_read_models_on();
// The controller may present (ready due reached, or no source clock).
bool source_ready();
// Clock-model timing back to its power-on values (controller reset).
void source_timing_reset();

// Source clock: a command write is held and runs after its drawn delay and
// one parameter transfer per argument.
void source_hold_command(uint8_t cmd);
void source_param_write();
void source_command_step();
void source_acknowledged();
// Init under the source clock: a drive reset that completes in the service.
void source_init_command();
void source_reset_step();
// The later of the held command's due cycles and the reset; 0 when none.
uint64_t source_next_due(uint64_t base);

// Console response model: a command write is held (busy bit) until the
// controller has processed it; the command then runs and answers at once.
void console_hold_command(uint8_t cmd);
// The held command's processing time is over.
bool console_command_ready();
// Completion delays of Init, GetID, Pause and Stop.
uint32_t console_second_delay(uint8_t cmd);

// Model delays.
uint32_t source_explicit_seek_delay(uint8_t cmd);
uint32_t source_toc_delay();
uint32_t source_pause_complete_delay_cycles();

// CD-DA comparison model ("octoshock-2.3").
struct SourceCdda {
  int32_t starting;
  int32_t subq_valid;
  int32_t held_track;  // -1 = none yet
  int32_t played;
  int32_t startup;  // 0..2
  int32_t buffer_index;
  int32_t last_digit;  // 0xFF after Play
  uint8_t buffers[2][2352];
  uint8_t queued[8];
  int32_t queued_irq;
  int32_t queued_len;
};
extern SourceCdda source_cdda;

void source_cdda_reset();
// Play (0x03) under the model, with its answer.
void source_cdda_play(int track_param, bool track_given);
void source_cdda_step(uint32_t elapsed);
void source_cdda_present_queued();
void source_cdda_drop_queued();
// Clears the model's playback fields (playback stopped).
void source_cdda_clear_fields();
// Searches the sub-channel back from lba - 1 (at most 16 sectors) for a
// position entry and keeps it as the last valid one.
void source_cdda_search_back(int32_t lba);
// The 80-byte debug record of the newest Play and the cycle it was taken.
const uint8_t *source_cdda_play_debug(uint64_t *cycle);

// Drive-head model: the head steps one sector per sector period from its due
// cycle on (forward while below target + 1 holding, target - 1 not holding,
// else eight back, never below -150); every use steps it first.
void source_drive_reset();
void source_drive_step();
int32_t source_drive_last_decoded();
// The head LBA when the model runs with a valid head, else `fallback`.
int32_t source_drive_origin(int32_t fallback);
// A read holds the head on its start; a pause parks it; ReadTOC releases it.
void source_drive_hold(int32_t lba);
void source_drive_park_at(int32_t lba);
void source_drive_release();
// The motor turns, the drive is not paused and the head is valid.
bool source_drive_turning_unpaused();
// A SeekP second response with no valid head puts it on the target.
void source_drive_complete_explicit_seek(uint8_t cmd);
// Init with the model: a drive reset of drawn duration; its second response
// waits for the reset (true when it was pushed back).
void source_drive_init_command();
bool source_drive_init_second_pushed();
void source_drive_reset_step();

// Comparison lid models.
bool lid_models_on();
// The lid closed: the motor comes up 33,868,800 cycles later.
void source_lid_closed();
bool source_lid_motor_pending();
void source_lid_motor_step();
// A command refused while the motor comes up (answered); false to run it.
bool source_lid_refused(uint8_t cmd);
// The lid-opened interrupt's status byte under the lid models.
uint8_t source_lid_irq_status();
void source_lid_route_open();
// 2.10 tray model: the notice handled at the next access or service, and its
// lid-opened interrupt presented once the controller is ready.
void source_lid_notice_service();
void source_lid_present();

// FIFO comparison model ("octoshock-2.2.2" DMA model).
struct SourceFifo {
  uint8_t fifo[4096];
  int32_t read;  // 0 <= read <= end <= 4096
  int32_t end;
  uint8_t sector[2340];  // the newest delivered sector
  int32_t unloaded;      // its bytes not yet loaded into the FIFO
};
extern SourceFifo source_fifo;
void fifo_model_reset();
void fifo_model_note_sector(const uint8_t *data, int32_t size);
bool fifo_model_holding();
void fifo_model_request(uint8_t value);
uint8_t fifo_model_read_byte();
// One DMA word; with `padded` the last partial word is shorter (0 without).
uint32_t fifo_model_word(bool padded);

}  // namespace cdrom_internal
