// Turbo loads: the drive's delays for data loads can be shortened by a speed
// divisor, a fixed rate of sectors per frame or a known route of Setloc
// targets served at its own rate, while XA audio, movie streams, CD-DA and
// the short commands keep real speed. After a save-state or rewind load the
// pending drive delays are capped for a while so an interrupted load resumes.
#pragma once

#include <cstdint>

extern "C" {

// The divisor in force: 1 real speed, d > 1 delays divided by d, 0 a fixed
// rate of instant-rate sectors per 60 Hz frame. Negative values count as 1.
int cdrom_get_speed(void);
void cdrom_set_speed(int divisor);
// The divisor the game proper runs at (taken by cdrom_notify_game_started).
int cdrom_get_game_speed(void);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
// Sectors per frame at divisor 0, clamped to 1..4096; answers the value
// before the upper clamp.
int cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);

// Warm routes: after a Setloc to `arm_lba`, Setlocs following `lbas` in order
// are read at `rate` sectors per frame. Answers 1 when registered, 0 when
// refused (16 routes exist, count outside 1..64, negative arm LBA, no list).
int cdrom_register_warm_route(int32_t arm_lba, const int32_t *lbas, int count, int rate);
int cdrom_warm_route_set_enabled(int enabled);
// The tracker's state as JSON members without braces; nothing is written for
// a null buffer or a size of 0 or less.
void cdrom_warm_route_stats_json(char *buffer, int size);

// Post-restore boost.
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);

}  // extern "C"
