// The CD bisection of a match (PSX_RB_CD_BISECT): per-tick lines of the
// CD-ROM and MDEC state inside a tick window, and the window the CD-ROM
// command log consults. A media resume of the rollback core arms the window
// for a span of ticks from there. Nothing here changes the match. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>

struct CPUState;

// The window: [lo, hi] plus an armed span [armed_from, armed_until).
struct NpCdWindow {
  bool enabled = false;
  uint32_t lo = 150, hi = 250;
  uint32_t arm_span = 48;
  bool armed = false;
  uint32_t armed_from = 0, armed_until = 0;
  int64_t last_logged = -1;  // the last tick a line was written for
};

// "lo-hi": two unsigned decimal numbers (nothing else, not even a space)
// with hi at least lo. False for any other form, leaving the outputs alone.
bool np_cd_bisect_parse_window(const char *text, uint32_t *lo, uint32_t *hi);
// PSX_RB_CD_BISECT_ARM: a whole number 1..4095, else 48.
uint32_t np_cd_bisect_parse_arm(const char *text);
// The window the two variables set: on when `value` is set, not empty and
// not starting with '0'; a malformed window keeps 150-250.
NpCdWindow np_cd_bisect_window(const char *value, const char *arm);
// Whether `tick` is in the window or in the armed span.
bool np_cd_bisect_covers(const NpCdWindow &w, uint32_t tick);
// Arms the window from `tick` for `span` ticks (the configured span when 0,
// 48 when that is 0) and appends its line; nothing while the window is off.
void np_cd_bisect_arm_window(NpCdWindow &w, uint32_t tick, uint32_t span, std::string &out);
// Whether a line is due for `tick`: covered and not yet written. Marks it
// written.
bool np_cd_bisect_take(NpCdWindow &w, uint32_t tick);

// Frame finish: one "rb cd-bisect" line per tick inside the window, with a
// bound CPU.
void np_cd_bisect_tick(uint32_t tick, const CPUState *cpu);
// Whether the current tick is covered (the CD-ROM command log asks).
bool np_cd_bisect_active_now();
// Forgets the armed span and the last tick logged (start, shutdown).
void np_cd_bisect_reset();

extern "C" {
// The rollback core after a media resume.
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);
}
