// 24-bit (movie) pictures in the host's presentation: the cut-over blanking
// that hides stale VRAM when a movie starts after a pause, and the staging of
// a 24-bit display area into a 32-bit picture with the trailing margin or the
// crop to the uploaded picture. Main thread.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// Frames still to blank, whether an MDEC gap was seen since the last movie
// start, and whether the MDEC was active at the previous tick.
extern int32_t s_d24_cutover_blank;
extern bool s_d24_saw_gap;
extern bool s_d24_prev_mdec;
// The right-hand margin blanked off a staged 24-bit row (0..64) and whether
// the title set it explicitly.
extern int32_t g_video_depth24_trailing_margin;
extern int32_t g_video_depth24_trailing_margin_set;

// One presented frame's look at the display depth: outside 24-bit mode the
// tracking clears; inside it a movie that starts after an MDEC gap (or after
// 30 idle frames) arms two blanked frames.
void depth24_cutover_tick(bool depth24);
// Stages the 24-bit display `d` into `dst` (a picture `width` pixels wide,
// d.screen_height rows); nothing for a null record or destination or a width
// of 0. Answers the rows converted.
int depth24_stage_scanout(const GpuDisplayInfo *d, uint32_t *dst, int width);
// The cut-over state after a save-state load: nothing left to blank, no gap,
// the previous MDEC state taken from the display depth now.
void depth24_present_after_load(bool depth24_now);
// The cut-over state after a pause or menu loop (every counter zero).
void depth24_present_resume_reset();
