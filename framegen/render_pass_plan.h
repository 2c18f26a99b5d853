// Render-pass planning: how many passes a plan may run and at which phases
// (display schedule, cost model of one pass, time budget), generation slots,
// the choice of pictures to blend at present time, and the shedding of
// stereo pairs that cost more than their budget. Pure arithmetic on the
// numbers handed in, apart from the environment readers named below.
#pragma once

#include <cstdint>

extern "C" {

// One plan's input; times are performance-counter ticks.
struct RenderPassPlanInput {
  double next_present;    // time of the next present
  double present_period;  // ticks between presents (positive, finite)
  double window_start;
  double window_length;   // positive, finite
  double cost;            // one pass; 0 when no estimate exists
  double budget;          // ticks for passes; negative = unlimited
  uint32_t max_passes;    // 0 refuses
};

// Writes up to 16 Q16 phases (ascending) of the presents inside the window
// and returns how many; *wanted gets the presents the window holds.
uint32_t render_pass_plan_phases(const RenderPassPlanInput *in, uint32_t *phases_q16, uint32_t *wanted);

// Pictures around phase `x` (a fraction of the window) among `count`
// ascending Q16 phases: the lower and upper picture and the blend fraction.
// 1 on success, 0 for no phases.
int render_pass_select(const uint32_t *phases_q16, uint32_t count, double x, uint32_t *lo, uint32_t *hi,
                       float *fraction);
// The same for a generation: refuses (0) a phase above 4.
int render_pass_gen_select(const uint32_t *phases_q16, uint32_t count, double x, uint32_t *lo, uint32_t *hi,
                           float *fraction);
// With `hold` both pictures are the lower one, fraction 0.
int render_pass_gen_select_mode(const uint32_t *phases_q16, uint32_t count, double x, int hold, uint32_t *lo,
                                uint32_t *hi, float *fraction);

// The slot with the smallest order among the set mask bits (first on ties;
// count capped at 32), or -1.
int render_pass_generation_oldest(uint32_t mask, const uint64_t *orders, uint32_t count);
// The first slot neither current nor valid, else the oldest other than the
// current one (-1 when there is none).
int render_pass_generation_write(int current, uint32_t valid_mask, const uint64_t *orders, uint32_t count);
// Whether a new guest frame (flip x, y, wide, capture size) promotes a
// generation (x, y, wide, capture size): sizes and wide flag equal and the
// origins equal, or different when the generation was opened with the flip
// already shown.
int render_pass_gen_flip_matches(int flip_shown, int gx, int gy, int gwide, int gw, int gh, int fx, int fy,
                                 int fwide, int fw, int fh);

// Cost of one pass, kept per picture size.
struct RenderPassCost {
  double estimate;             // ticks per pass
  double warm[3];              // warm-up samples
  uint32_t samples;            // 0..3
  uint32_t alloc_skips;        // samples ignored for paying allocations
  uint32_t plans_since_sample;
  uint32_t rewarm_interval;    // plans; 0 means 30
  double estimate_before_rewarm;
};

double render_pass_ema(double old_value, double sample);
void render_pass_cost_add(RenderPassCost *cost, int allocations, double sample);
double render_pass_cost_estimate(const RenderPassCost *cost);
// Counts a plan; 1 when the estimate should be measured again (re-warm).
int render_pass_cost_note_plan(RenderPassCost *cost);
double render_pass_budget(double spare, double last_pass_ticks, double window, double share);

// PSX_RENDER_PASS_BUDGET as a share in percent (5..100, else 80), read once;
// render_pass_budget_percent_reset makes the next call read it again.
uint32_t render_pass_budget_percent(void);
void render_pass_budget_percent_reset(void);

// Picture cap for a w x h picture: floor(268435456 / (w * h * 12)), at
// most 17 (0 for an empty size).
uint32_t render_pass_picture_cap(int w, int h);

// Shedding of stereo pairs whose cost exceeds their budget.
struct StereoShedPolicy {
  int32_t enabled;
  double budget_ms;
  double probe_ms;
  uint32_t max_streak;
  double hysteresis;
  double avg_ms;
  int32_t shedding;
  int32_t probe;
  uint32_t streak;
  uint64_t mark_ms;
  uint64_t last_pair_ms;
  int32_t has_pair;
  uint64_t samples;
  uint64_t total_sheds;
};

void stereo_shed_policy_init(StereoShedPolicy *p);
void stereo_shed_policy_configure_from_env(StereoShedPolicy *p);
void stereo_shed_policy_set_budget(StereoShedPolicy *p, double budget_ms);
void stereo_shed_policy_reset(StereoShedPolicy *p);
// 1 when the next pair is skipped.
int stereo_shed_policy_should_shed(StereoShedPolicy *p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy *p, uint64_t now_ms, int published, double pair_ms);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy *p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy *p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy *p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy *p, uint64_t now_ms);

// The budget of one stereo pair for a period of `period` VBlanks, in
// milliseconds; *source (may be null) gets 2 for PSX_STEREO_SHED_BUDGET_MS,
// 1 for the plugin's budget, 0 for 80 % of the period.
double shed_budget_ms(uint32_t period, int32_t *source);
// The budget a plugin set (<= 0 clears it).
void shed_budget_set_plugin_ms(double ms);
// PSX_STEREO_SHED_BUDGET_MS is read at the next budget again (tests).
void shed_budget_env_forget(void);

// PSX_STEREO_BASELINE unset or not beginning with "0": on. Cached until
// baseline_reuse_forget (session reset); baseline_reuse_force_off after a
// restore-verify mismatch.
int baseline_reuse_enabled(void);
void baseline_reuse_forget(void);
void baseline_reuse_force_off(void);

// A pair made at guest cycle `pair_cycle` may be shown at `now` while now is
// not earlier and at most 24 VBlanks later.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t vblank_cycles);

}  // extern "C"
