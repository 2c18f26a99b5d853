// The rollback scheduler: pacing before admission (tip tracking, time-sync
// debt, statistics lines, automatic delay, cushion rebuild) and the decision
// to wait for or invent a missing remote input.
//
// Times are u32 milliseconds from the now gate; a stored time of 0 means
// unset, so a time that reads 0 is stored as 1. Two times are compared by
// their 32-bit difference, so every rule holds across the wrap.
#include "net/sched.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/sched_internal.h"

namespace {

constexpr uint32_t kSeats = 8;
constexpr size_t kTagMax = 79;
constexpr uint32_t kAbsurdCatchupMs = 2500;
constexpr uint32_t kHoleScanMax = 128;  // the session's ring holds 128 ticks

// Per-seat grace of the remote-miss decision.
struct SchGrace {
  bool valid;
  bool ran_out;
  bool budget_logged;
  uint32_t wire;
  uint32_t start;
};

// What tnet_sched_reset_session clears.
struct SchSession {
  char stall[kTagMax + 1];
  // tip tracking
  bool tip_seen;
  bool tip_advanced;
  uint32_t last_tip;
  uint32_t tip_time;
  uint32_t tip_ema;
  // time sync
  uint32_t tick_ema;
  uint32_t debt;
  uint32_t stall_until;
  uint32_t last_wire;
  uint32_t last_wire_time;
  bool shave_run_logged;
  uint32_t pegged;
  uint32_t off_until;
  uint32_t ahead;
  int32_t lead_min, lead_max;
  int64_t lead_sum;
  uint32_t lead_n;
  uint32_t mispredicts, mis_age_sum, mis_age_max;
  uint32_t applied, suppressed_rb, suppressed_off, debt_added;
  // cushion
  bool rebuild;
  uint32_t rebuild_since;
  uint32_t absurd_until;
  // automatic delay window
  uint32_t ad_ticks;
  int64_t ad_lead_sum;
  int32_t ad_lead_min;
  uint32_t ad_miss, ad_late, ad_late_sum, ad_late_max;
  bool miss_pending;
  uint32_t miss_start;
  uint32_t transit16;
  bool transit_known;
  int32_t ad_target;
  bool ad_target_set;
  uint32_t ad_streak;
  // pacing cap
  bool frozen;
  uint32_t pcap_stalls, pcap_enters;
  uint32_t bump_window, bump_freezes;
  uint32_t last_enter;
  uint32_t last_bump;
  // invent counters by cause
  uint32_t inv_gap1, inv_gap2, inv_gap3, gap1_grace, gap1_case_a, gap1_case_b;
  uint32_t inv_runway, inv_tip_stale, inv_gap1_legacy, cushion_waits, miss_need;
  // per wire tick bookkeeping of the decision
  bool acct_valid;
  uint32_t acct_wire;
  bool first_valid;
  uint32_t first_wire, first_time;
  bool wait_valid;
  uint32_t wait_wire;
  bool grace_count_valid;
  uint32_t grace_count_wire;
  bool case_valid;
  uint32_t case_wire;
  bool boot_logged;
  // scorecard window
  bool sample_valid;
  uint32_t sample_sim;
  uint32_t sc_start;
  uint32_t sc_ep0;
  uint64_t sc_replay0;
  uint32_t sc_gap1_0, sc_tip_stale_0, sc_miss_0;
  int64_t sc_lead_sum;
  int32_t sc_lead_min, sc_lead_max;
  uint32_t sc_lead_n;
  uint64_t sc_slack_sum;
  uint32_t sc_slack_min, sc_slack_max, sc_slack_n;
  // previous values of the pacing diagnostics line
  uint32_t diag_debt_added, diag_gap1, diag_gap2, diag_gap3, diag_grace, diag_tip_stale, diag_runway, diag_cushion;
};

// What survives tnet_sched_reset_session.
struct SchKept {
  tnet_sched_binding b;
  bool bound;
  std::thread::id owner;
  bool logging = true;
  uint32_t ad_eval_time, ad_change_time;
  SchGrace grace[kSeats];
  uint32_t grace_ema;
  uint32_t grace_streak;
  uint32_t grace_off_until;
  uint32_t shrink_streak;
  uint32_t shrink_until;
  uint32_t runway_log, phase_log, diag_log, stats_log, invent_log, invent_skipped, hole_log, cushion_log;
  uint32_t hole_wire, hole_tip;
  bool floor_logged;
};

SchSession sch_fresh_session() {
  SchSession s{};
  s.lead_min = INT32_MAX;
  s.lead_max = INT32_MIN;
  s.ad_lead_min = INT32_MAX;
  return s;
}

SchSession g_ses = sch_fresh_session();
SchKept g_kept{};
tnet_sched_switches g_sw{};

// ------------------------------------------------------------------ helpers --

#ifndef NDEBUG
#define SCH_THREAD_CHECK() assert(!g_kept.bound || std::this_thread::get_id() == g_kept.owner)
#else
#define SCH_THREAD_CHECK() ((void)0)
#endif

__attribute__((format(printf, 1, 2))) void sch_log(const char *fmt, ...) {
  if (!g_kept.logging) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

uint32_t sch_stamp(uint32_t t) { return t ? t : 1; }
// now - t as a signed difference.
int32_t sch_since(uint32_t now, uint32_t t) { return static_cast<int32_t>(now - t); }
// True when the stored time t is set and now has not reached it.
bool sch_before(uint32_t now, uint32_t t) { return t && sch_since(now, t) < 0; }
// True when the stored time t is unset or at least `ms` lies between it and now.
bool sch_due(uint32_t now, uint32_t t, uint32_t ms) { return !t || sch_since(now, t) >= static_cast<int32_t>(ms); }

const tnet_sched_binding &sch_b() { return g_kept.b; }
uint32_t sch_now() { return sch_b().now_ms ? sch_b().now_ms(sch_b().user) : 0; }
uint32_t sch_rtt_raw() { return sch_b().rtt_ms ? sch_b().rtt_ms(sch_b().user) : 0; }
bool sch_flag(tnet_sched_flag_fn f) { return f && f(sch_b().user); }
bool sch_episode() { return sch_flag(sch_b().episode_active); }
bool sch_tip_holding() { return sch_flag(sch_b().tip_holding); }
bool sch_media() { return sch_flag(sch_b().media_active); }
bool sch_lockstep(uint32_t sim) { return sch_b().lockstep_no_invent && sch_b().lockstep_no_invent(sch_b().user, sim); }
int32_t sch_delay() { return sch_b().delay ? *sch_b().delay : 0; }
int32_t sch_pred_or4() {
  const int32_t p = sch_b().prediction ? *sch_b().prediction : 0;
  return p < 1 ? 4 : p;
}
int32_t sch_pred_raw() { return sch_b().prediction ? *sch_b().prediction : 0; }
int32_t sch_slot() { return sch_b().local_slot ? *sch_b().local_slot : 0; }
tnet_session *sch_session() { return sch_b().session ? *sch_b().session : nullptr; }
uint32_t sch_episode_count() { return sch_b().episode_count ? sch_b().episode_count(sch_b().user) : 0; }
uint64_t sch_replay_total() { return sch_b().replay_ticks_total ? sch_b().replay_ticks_total(sch_b().user) : 0; }

// A switch of a pair: the first value set and not empty. *out gets its
// leading number; false when neither is set or the value holds no number.
bool sch_env_number(const char *rbe, const char *psx, long *out, const char **text = nullptr) {
  const char *v = std::getenv(rbe);
  if (!v || !*v) v = std::getenv(psx);
  if (!v || !*v) return false;
  if (text) *text = v;
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (end == v) return false;
  *out = n;
  return true;
}

long sch_clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

const tnet_sched_switches &sch_switches() {
  if (g_sw.read) return g_sw;
  tnet_sched_switches s = g_sw;  // keeps the logged flags
  long n = 0;
  s.zero_delay = sch_env_number("RBE_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", &n) && n != 0;
  n = 1;
  s.timesync = !(sch_env_number("RBE_RB_TIMESYNC", "PSX_RB_TIMESYNC", &n) && n == 0);
  s.auto_delay = !(sch_env_number("RBE_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY", &n) && n == 0);
  const char *diag = std::getenv("RBE_CROSS_OS_PACING_DIAG");
  if (!diag || !*diag) diag = std::getenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG");
  s.pacing_diag = diag && std::strcmp(diag, "1") == 0;
  s.adapt_delay = !(sch_env_number("RBE_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY", &n) && n == 0);
  s.gap1_invent = !(sch_env_number("RBE_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", &n) && n == 0);
  s.gap1_grace_ms = sch_env_number("RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS", &n)
                        ? static_cast<int32_t>(sch_clamp(n, 0, 40))
                        : -1;
  s.grace_floor_ms = sch_env_number("RBE_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS", &n)
                         ? static_cast<int32_t>(sch_clamp(n, 0, 200))
                         : 8;
  s.read = true;
  g_sw = s;
  return g_sw;
}

bool sch_real_delay() {
  const tnet_sched_switches &s = sch_switches();
  if (!g_sw.consumption_logged) {
    g_sw.consumption_logged = true;
    if (s.zero_delay)
      sch_log(
          "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no cushion, "
          "permanent pred_depth 1)\n");
    else
      sch_log(
          "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — D is a real "
          "cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
  }
  return !s.zero_delay;
}

bool sch_gap1_invent() {
  const bool on = sch_switches().gap1_invent;
  if (!g_sw.gap1_logged) {
    g_sw.gap1_logged = true;
    sch_log("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n", on ? "ON" : "OFF",
            on ? "" : "; RBE_RB_GAP1_INVENT=0");
  }
  return on;
}

int32_t sch_gap1_grace_cap() {
  const int32_t cap = sch_switches().gap1_grace_ms;
  if (!g_sw.gap1_grace_logged) {
    g_sw.gap1_grace_logged = true;
    if (cap >= 0)
      sch_log("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; §28 adaptive split disabled)\n", cap);
    else
      sch_log(
          "rbe: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip invents "
          "now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
  }
  return cap;
}

int32_t sch_grace_floor() {
  const int32_t floor = sch_switches().grace_floor_ms;
  if (!g_sw.grace_floor_logged) {
    g_sw.grace_floor_logged = true;
    sch_log(
        "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
        "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
        "short cap, see §23)\n",
        floor);
  }
  return floor;
}

// The synthetic round trip: a figure from D, replaced by a larger measured one.
uint32_t sch_rtt() {
  const int32_t d = sch_delay();
  uint32_t s = 17;
  if (d >= 1) {
    const int64_t d17 = 17 * static_cast<int64_t>(d);
    s = d17 <= 35 ? 8 : static_cast<uint32_t>(d17 / 4 < 24 ? d17 / 4 : 24);
  }
  const uint32_t r = sch_rtt_raw();
  return r > 3 && r > s ? r : s;
}

bool sch_timesync_active(uint32_t now) {
  if (!sch_switches().timesync) return false;
  if (g_ses.off_until && !sch_before(now, g_ses.off_until)) g_ses.off_until = 0;
  return g_ses.off_until == 0;
}

void sch_set_stall(const char *text) {
  if (!text) text = "";
  std::strncpy(g_ses.stall, text, kTagMax);
  g_ses.stall[kTagMax] = '\0';
}

int32_t sch_lead_avg() { return g_ses.lead_n ? static_cast<int32_t>(g_ses.lead_sum / g_ses.lead_n) : 0; }

uint32_t sch_diag_delta(uint32_t now_value, uint32_t *prev) {
  const uint32_t d = now_value - *prev;
  *prev = now_value;
  return d;
}

void sch_admit_stats_line(uint32_t now) {
  if (!sch_due(now, g_kept.stats_log, 5000)) return;
  g_kept.stats_log = sch_stamp(now);
  sch_log(
      "rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
      "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
      "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
      "suppressed_off=%u debt_ms=%u debt_added=%u\n",
      g_ses.inv_gap1, g_ses.inv_gap2, g_ses.inv_gap3, g_ses.gap1_grace, g_ses.gap1_case_a, g_ses.gap1_case_b,
      g_ses.tip_ema, g_ses.inv_runway, g_ses.inv_tip_stale, g_ses.inv_gap1_legacy, g_ses.cushion_waits,
      g_ses.pcap_stalls, g_ses.pcap_enters, g_ses.frozen ? 1 : 0, sch_delay(), sch_pred_raw(), g_ses.rebuild ? 1 : 0,
      g_ses.mispredicts, g_ses.ad_late, g_ses.suppressed_rb, g_ses.suppressed_off, g_ses.debt, g_ses.debt_added);
}

void sch_pacing_diag(uint32_t now, uint32_t sim, int32_t lead) {
  if (!sch_switches().pacing_diag || !sch_due(now, g_kept.diag_log, 1000)) return;
  g_kept.diag_log = sch_stamp(now);
  const uint32_t tip_age = g_ses.tip_time ? now - g_ses.tip_time : 0;
  const uint32_t d_added = sch_diag_delta(g_ses.debt_added, &g_ses.diag_debt_added);
  const uint32_t d_gap1 = sch_diag_delta(g_ses.inv_gap1, &g_ses.diag_gap1);
  const uint32_t d_gap2 = sch_diag_delta(g_ses.inv_gap2, &g_ses.diag_gap2);
  const uint32_t d_gap3 = sch_diag_delta(g_ses.inv_gap3, &g_ses.diag_gap3);
  const uint32_t d_grace = sch_diag_delta(g_ses.gap1_grace, &g_ses.diag_grace);
  const uint32_t d_stale = sch_diag_delta(g_ses.inv_tip_stale, &g_ses.diag_tip_stale);
  const uint32_t d_runway = sch_diag_delta(g_ses.inv_runway, &g_ses.diag_runway);
  const uint32_t d_cushion = sch_diag_delta(g_ses.cushion_waits, &g_ses.diag_cushion);
  sch_log(
      "rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
      "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
      "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
      "linux", sch_slot(), sim, g_ses.last_tip, lead, sch_delay(), sch_pred_raw(), g_ses.tip_ema, tip_age, g_ses.debt,
      d_added, d_gap1, d_gap2, d_gap3, d_grace, d_stale, d_runway, d_cushion, g_ses.stall[0] ? g_ses.stall : "-",
      g_ses.frozen ? 1 : 0, g_ses.rebuild ? 1 : 0);
}

// ------------------------------------------------------------- pre-admit --

void sch_tip_arrival(uint32_t now, uint32_t tip) {
  if (!g_ses.tip_seen) {
    g_ses.tip_seen = true;
    g_ses.last_tip = tip;
    g_ses.tip_time = sch_stamp(now);
    return;
  }
  if (tip == g_ses.last_tip) return;
  const int32_t dt = sch_since(now, g_ses.tip_time);
  if (dt >= 1 && dt <= 250)
    g_ses.tip_ema = g_ses.tip_ema ? (static_cast<uint32_t>(dt) + 3 * g_ses.tip_ema) / 4 : static_cast<uint32_t>(dt);
  g_ses.last_tip = tip;
  g_ses.tip_time = sch_stamp(now);
  g_ses.tip_advanced = true;
}

// True when the tick is held for pacing.
bool sch_timesync_pace(uint32_t now, uint32_t wire) {
  if (sch_media()) {
    g_ses.debt = 0;
    g_ses.stall_until = 0;
    return false;
  }
  if (wire != g_ses.last_wire || !g_ses.last_wire_time) {
    const int32_t dt = sch_since(now, g_ses.last_wire_time);
    if (g_ses.last_wire != 0 && wire == g_ses.last_wire + 1 && g_ses.last_wire_time && dt >= 1 && dt <= 250)
      g_ses.tick_ema =
          g_ses.tick_ema ? (static_cast<uint32_t>(dt) + 7 * g_ses.tick_ema) / 8 : static_cast<uint32_t>(dt);
    if (g_ses.debt) {
      const uint32_t shave = g_ses.debt < 6 ? g_ses.debt : 6;
      const bool last = g_ses.debt <= 6;
      if (last || !g_ses.shave_run_logged)
        sch_log("rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", g_ses.debt, g_ses.tick_ema);
      g_ses.shave_run_logged = !last;
      g_ses.debt -= shave;
      g_ses.stall_until = sch_stamp(now + shave);
    }
    g_ses.last_wire = wire;
    g_ses.last_wire_time = sch_stamp(now);
  }
  if (g_ses.stall_until) {
    if (sch_before(now, g_ses.stall_until)) {
      sch_set_stall("timesync_pace");
      return true;
    }
    g_ses.stall_until = 0;
  }
  return false;
}

void sch_ahead_streak(uint32_t now, uint32_t sim, int32_t lead) {
  if (!sch_timesync_active(now) || sch_media() || sch_episode() || sch_tip_holding() || sch_lockstep(sim)) return;
  if (lead >= 0) {
    g_ses.ahead = 0;
    return;
  }
  ++g_ses.ahead;
  if (g_ses.ahead < 8 || g_ses.ahead % 4 != 0) return;
  const uint32_t ema = g_ses.tick_ema;
  uint32_t a = 8;
  if (ema) {
    a = ema / 2 < 12 ? ema / 2 : 12;
    if (ema / 2 < 5) a = 4;
  }
  const uint32_t cap = ema ? 3 * ema : 50;
  const uint32_t before = g_ses.debt;
  g_ses.debt = g_ses.debt + a > cap ? (g_ses.debt > cap ? g_ses.debt : cap) : g_ses.debt + a;
  g_ses.debt_added += g_ses.debt - before;
}

void sch_periodic_lines(uint32_t now, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead) {
  if (sch_due(now, g_kept.runway_log, 1000)) {
    g_kept.runway_log = sch_stamp(now);
    sch_log(
        "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
        "rtt=%u rtt_raw=%u\n",
        sim, wire, tip, sch_delay(), sch_pred_raw(), wire > tip ? wire - tip : 0, lead, lead, g_ses.rebuild ? 1 : 0,
        sch_rtt(), sch_rtt_raw());
  }
  if (sch_due(now, g_kept.phase_log, 1000)) {
    g_kept.phase_log = sch_stamp(now);
    sch_log(
        "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
        "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
        "suppressed_off=%u D=%d\n",
        sch_slot(), sim, lead, sch_lead_avg(), g_ses.lead_n ? g_ses.lead_min : 0, g_ses.lead_n ? g_ses.lead_max : 0,
        g_ses.debt, g_ses.debt_added, g_ses.mispredicts, g_ses.mispredicts ? g_ses.mis_age_sum / g_ses.mispredicts : 0,
        g_ses.mis_age_max, g_ses.ad_late, g_ses.suppressed_rb, g_ses.suppressed_off, sch_delay());
    g_ses.lead_n = 0;
    g_ses.lead_sum = 0;
    g_ses.lead_min = INT32_MAX;
    g_ses.lead_max = INT32_MIN;
  }
  sch_pacing_diag(now, sim, lead);
}

void sch_auto_delay(uint32_t now) {
  if (!sch_switches().auto_delay || !sch_session() || !sch_real_delay()) return;
  if (!g_sw.auto_delay_logged) {
    g_sw.auto_delay_logged = true;
    sch_log(
        "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 "
        "off)\n");
  }
  if (!sch_due(now, g_kept.ad_eval_time, 5000)) return;
  g_kept.ad_eval_time = sch_stamp(now);
  const uint32_t ticks = g_ses.ad_ticks, misses = g_ses.ad_miss, late = g_ses.ad_late;
  const uint32_t late_sum = g_ses.ad_late_sum, late_max = g_ses.ad_late_max;
  const int64_t lead_sum = g_ses.ad_lead_sum;
  const int32_t lead_min = g_ses.ad_lead_min;
  g_ses.ad_ticks = g_ses.ad_miss = g_ses.ad_late = g_ses.ad_late_sum = g_ses.ad_late_max = 0;
  g_ses.ad_lead_sum = 0;
  g_ses.ad_lead_min = INT32_MAX;
  if (sch_media()) return;
  if (ticks <= 119) {
    g_ses.ad_streak = 0;
    return;
  }
  const int64_t d = sch_delay();
  const int64_t lead16 = lead_sum * 16 / ticks;
  const int64_t t = sch_clamp(static_cast<long>(16 * d - lead16 - 16), 0, 192);
  g_ses.transit16 =
      g_ses.transit_known ? static_cast<uint32_t>((t + 7 * int64_t{g_ses.transit16}) / 8) : static_cast<uint32_t>(t);
  g_ses.transit_known = true;
  if (sch_slot() != 0) return;
  const uint32_t rate = static_cast<uint32_t>(uint64_t{misses} * 1000 / ticks);
  int64_t target = d;
  if (rate > 20 && late > 0) {
    const uint32_t avg = late_sum / late;
    const uint32_t ema = g_ses.tick_ema ? g_ses.tick_ema : 17;
    const int64_t k = sch_clamp(static_cast<long>((avg + ema - 1) / ema), 1, 2);
    int64_t step = 1 - int64_t{lead_min};
    if (step < k) step = k;
    if (step > 4) step = 4;
    target = d + step;
  } else if (rate == 0 && lead_min >= 3) {
    target = d - lead_min + 2;
  }
  const int64_t floor = sch_b().relay_floor ? 6 : 3;
  if (target < floor) target = floor;
  if (target > 16) target = 16;
  if (target == d) {
    g_ses.ad_streak = 0;
    g_ses.ad_target = static_cast<int32_t>(target);
    g_ses.ad_target_set = true;
    return;
  }
  if (target < d && g_ses.ad_target_set && g_ses.ad_target < d && target < g_ses.ad_target) target = g_ses.ad_target;
  if (!g_ses.ad_target_set || target != g_ses.ad_target) {
    g_ses.ad_target = static_cast<int32_t>(target);
    g_ses.ad_target_set = true;
    g_ses.ad_streak = 1;
    if (g_kept.ad_change_time) return;
  } else {
    ++g_ses.ad_streak;
  }
  if (g_ses.ad_streak < (g_kept.ad_change_time ? 2u : 1u)) return;
  if (target < d && (!sch_due(now, g_kept.ad_change_time, 30000) || !sch_due(now, g_ses.last_enter, 30000))) return;
  if (!tnet_session_request_delay_change(sch_session(), static_cast<uint32_t>(target))) return;
  g_kept.ad_change_time = sch_stamp(now);
  g_ses.ad_streak = 0;
  sch_log(
      "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f lead_min=%d "
      "transit_est=%.2f ticks)\n",
      static_cast<int>(d), static_cast<int>(target), misses, ticks, rate, late ? late_sum / late : 0, late_max, late,
      static_cast<double>(lead_sum) / ticks, lead_min, g_ses.transit16 / 16.0);
}

void sch_scorecard(uint32_t now, uint32_t sim, uint32_t wire, int32_t lead) {
  if (g_ses.sample_valid && g_ses.sample_sim == sim) return;
  g_ses.sample_valid = true;
  g_ses.sample_sim = sim;
  if (!g_ses.sc_start) {
    g_ses.sc_start = sch_stamp(now);
    g_ses.sc_ep0 = sch_episode_count();
    g_ses.sc_replay0 = sch_replay_total();
    g_ses.sc_gap1_0 = g_ses.inv_gap1;
    g_ses.sc_tip_stale_0 = g_ses.inv_tip_stale;
    g_ses.sc_miss_0 = g_ses.miss_need;
  }
  if (!sch_episode() && !sch_tip_holding() && lead >= -31 && lead <= 31) {
    ++g_ses.ad_ticks;
    g_ses.ad_lead_sum += lead;
    if (lead < g_ses.ad_lead_min) g_ses.ad_lead_min = lead;
  }
  g_ses.sc_lead_sum += lead;
  if (!g_ses.sc_lead_n || lead < g_ses.sc_lead_min) g_ses.sc_lead_min = lead;
  if (!g_ses.sc_lead_n || lead > g_ses.sc_lead_max) g_ses.sc_lead_max = lead;
  ++g_ses.sc_lead_n;
  if (tnet_session *s = sch_session()) {
    for (uint32_t seat = 0; seat < kSeats; ++seat) {
      const uint32_t age = tnet_session_remote_arrival_age_ms(s, seat, wire);
      if (age == 0xFFFFFFFFu) continue;
      g_ses.sc_slack_sum += age;
      if (!g_ses.sc_slack_n || age < g_ses.sc_slack_min) g_ses.sc_slack_min = age;
      if (!g_ses.sc_slack_n || age > g_ses.sc_slack_max) g_ses.sc_slack_max = age;
      ++g_ses.sc_slack_n;
    }
  }
  if (!sch_due(now, g_ses.sc_start, 30000)) return;
  const uint32_t ep = sch_episode_count() - g_ses.sc_ep0;
  const uint64_t replayed = sch_replay_total() - g_ses.sc_replay0;
  sch_log(
      "rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
      "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
      static_cast<uint32_t>(sch_since(now, g_ses.sc_start)) / 1000.0, ep, ep ? static_cast<double>(replayed) / ep : 0.0,
      g_ses.inv_gap1 - g_ses.sc_gap1_0, g_ses.inv_tip_stale - g_ses.sc_tip_stale_0, g_ses.miss_need - g_ses.sc_miss_0,
      g_ses.sc_lead_n ? static_cast<double>(g_ses.sc_lead_sum) / g_ses.sc_lead_n : 0.0, g_ses.sc_lead_min,
      g_ses.sc_lead_max, g_ses.sc_slack_n ? static_cast<double>(g_ses.sc_slack_sum) / g_ses.sc_slack_n : 0.0,
      g_ses.sc_slack_min, g_ses.sc_slack_max, g_ses.sc_slack_n, g_ses.transit_known ? g_ses.transit16 / 16.0 : -1.0,
      sch_delay(), g_ses.rebuild ? 1 : 0);
  g_ses.sc_start = 0;
  g_ses.sc_lead_sum = 0;
  g_ses.sc_lead_n = 0;
  g_ses.sc_slack_sum = 0;
  g_ses.sc_slack_n = 0;
}

void sch_cushion(uint32_t now, int32_t lead) {
  if (!g_ses.rebuild || sch_episode()) return;
  const int64_t d = sch_delay();
  const int64_t p = sch_pred_or4();
  const int64_t floor = d > 0 ? d : 0;
  const int64_t ceiling = floor + 2 > d + p ? floor + 2 : d + p;
  int64_t ach = d - 1;
  if (g_ses.transit_known) ach -= (g_ses.transit16 + 8) / 16;
  if (ach < 2) ach = 1;
  if (lead >= floor && lead <= ceiling) {
    g_ses.rebuild = false;
    g_ses.absurd_until = 0;
    sch_log("rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, static_cast<int>(d));
  } else if (lead >= ach && lead < floor) {
    const int32_t held = sch_since(now, g_ses.rebuild_since);
    if (held < 400) return;
    g_ses.rebuild = false;
    g_ses.absurd_until = 0;
    sch_log("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n", lead,
            static_cast<int>(ach), static_cast<int>(d), g_ses.transit_known ? g_ses.transit16 / 16.0 : -1.0,
            static_cast<uint32_t>(held));
  } else if (lead > ceiling) {
    const bool armed = sch_before(now, g_ses.absurd_until);
    if (!armed) g_ses.absurd_until = 0;
    if (!sch_due(now, g_kept.cushion_log, 1000)) return;
    g_kept.cushion_log = sch_stamp(now);
    if (armed)
      sch_log("rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n", lead,
              static_cast<int>(ceiling));
    else
      sch_log("rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", lead,
              static_cast<int>(ceiling));
  }
}

// -------------------------------------------------------- remote miss --

enum SchGraceState { kGraceIn, kGraceOutFirst, kGraceOut };

SchGraceState sch_grace(uint32_t now, int32_t seat, uint32_t wire, uint32_t cap, bool use_streak) {
  const int32_t floor = sch_grace_floor();
  if (g_kept.grace_off_until && !sch_before(now, g_kept.grace_off_until)) g_kept.grace_off_until = 0;
  if (floor == 0 || seat < 0 || seat >= static_cast<int32_t>(kSeats) || g_kept.grace_off_until) return kGraceOut;
  SchGrace &g = g_kept.grace[seat];
  if (!g.valid || g.wire != wire) {
    if (g.valid && wire == g.wire + 1) {
      const int32_t dt = sch_since(now, g.start);
      if (dt >= 1 && dt <= 250)
        g_kept.grace_ema =
            g_kept.grace_ema ? (static_cast<uint32_t>(dt) + 3 * g_kept.grace_ema) / 4 : static_cast<uint32_t>(dt);
    }
    if (g.valid && !g.ran_out) g_kept.grace_streak = 0;
    g = SchGrace{true, false, false, wire, sch_stamp(now)};
    return kGraceIn;
  }
  const uint32_t rtt = sch_rtt();
  const int32_t d = sch_delay();
  const uint64_t delay_ms = d < 1 ? 0 : uint64_t(d) * (g_kept.grace_ema ? g_kept.grace_ema : 17);
  uint64_t budget = uint64_t{rtt} * 3 / 2;
  if (budget < static_cast<uint64_t>(floor)) budget = static_cast<uint64_t>(floor);
  const uint64_t half = delay_ms / 2 > 20 ? delay_ms / 2 : 20;
  if (budget > half) budget = half;
  if (budget > 80) budget = 80;
  if (budget > cap) budget = cap;
  if (!g.budget_logged) {
    g.budget_logged = true;
    sch_log(
        "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
        "wire=%u\n",
        static_cast<uint32_t>(budget), floor, rtt, sch_rtt_raw(), g_kept.grace_ema, static_cast<uint32_t>(delay_ms),
        cap, seat, wire);
  }
  if (sch_since(now, g.start) < static_cast<int64_t>(budget)) return kGraceIn;
  if (g.ran_out) return kGraceOut;
  g.ran_out = true;
  if (use_streak && ++g_kept.grace_streak >= 15) {
    g_kept.grace_streak = 0;
    g_kept.grace_off_until = sch_stamp(now + 5000);
    sch_log("rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", static_cast<uint32_t>(budget));
  }
  return kGraceOutFirst;
}

void sch_note_gap1_expiry(uint32_t now) {
  if (sch_rtt_raw() <= 3) {
    g_kept.shrink_streak = 0;
    return;
  }
  if (++g_kept.shrink_streak < 10) return;
  g_kept.shrink_streak = 0;
  g_kept.shrink_until = sch_stamp(now + 1000);
  sch_log("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)\n", 6u,
          1000u);
}

void sch_wire_hole(uint32_t now, int32_t seat, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead,
                   const char *reason) {
  int64_t first = -1;
  if (tnet_session *s = sch_session()) {
    const uint32_t span = tip - wire < kHoleScanMax ? tip - wire : kHoleScanMax;
    for (uint32_t i = 1; i <= span && seat >= 0; ++i) {
      if (tnet_session_peek_remote_input(s, static_cast<uint32_t>(seat), wire + i, nullptr)) {
        first = int64_t{wire} + i;
        break;
      }
    }
  }
  const uint32_t hole_end = first >= 0 ? static_cast<uint32_t>(first) - 1 : tip;
  const int32_t d = sch_delay();
  const uint32_t dm = d > 2 ? static_cast<uint32_t>(d) : 2;
  const uint32_t red_lo = tip > dm ? tip - dm : 0;
  if (sch_due(now, g_kept.hole_log, 1000) || wire != g_kept.hole_wire || tip != g_kept.hole_tip) {
    g_kept.hole_log = sch_stamp(now);
    g_kept.hole_wire = wire;
    g_kept.hole_tip = tip;
    sch_log(
        "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
        "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
        seat, sim, wire, tip, hole_end, hole_end - wire + 1, static_cast<int>(first), lead, red_lo,
        wire >= red_lo ? 1 : 0, reason);
  }
  sch_set_stall("wire_hole");
}

// A stall whose tag turns to "wire_hole" when later ticks arrived.
int sch_stall_hole(uint32_t now, int32_t seat, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead,
                   const char *reason, const char *tag, const char **out_reason) {
  if (out_reason) *out_reason = reason;
  if (wire < tip) sch_wire_hole(now, seat, sim, wire, tip, lead, reason);
  else sch_set_stall(tag);
  return 1;
}

int sch_stall(const char *reason, const char **out_reason) {
  if (out_reason) *out_reason = reason;
  sch_set_stall(reason);
  return 1;
}

void sch_pcap_bump(uint32_t now) {
  if (!sch_switches().adapt_delay || !sch_session() || sch_slot() != 0 || sch_media()) return;
  if (!g_ses.bump_window || sch_since(now, g_ses.bump_window) > 5000) {
    g_ses.bump_window = sch_stamp(now);
    g_ses.bump_freezes = 1;
    return;
  }
  if (++g_ses.bump_freezes < 3 || !sch_due(now, g_ses.last_bump, 10000)) return;
  const int32_t d = sch_delay();
  if (d >= 16) return;
  if (!tnet_session_request_delay_change(sch_session(), static_cast<uint32_t>(d + 1))) return;
  g_ses.last_bump = sch_stamp(now);
  g_ses.bump_window = sch_stamp(now);
  g_ses.bump_freezes = 0;
  sch_log("rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", d, d + 1, sch_pred_raw());
}

int sch_invent(uint32_t now, uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead, const char *cause,
               const char **out_reason) {
  const uint32_t gap = wire > tip ? wire - tip : 0;
  if (std::strcmp(cause, "TIP_STALE") == 0) ++g_ses.inv_tip_stale;
  else if (std::strcmp(cause, "RUNWAY_EMPTY") == 0) ++g_ses.inv_runway;
  if (gap <= 1) ++g_ses.inv_gap1;
  else if (gap == 2) ++g_ses.inv_gap2;
  else ++g_ses.inv_gap3;
  const char *suffix = nullptr;
  if (sch_due(now, g_kept.invent_log, 50)) {
    suffix = "";
  } else if (++g_kept.invent_skipped % 16 == 0) {
    suffix = " (burst)";
  }
  if (suffix) {
    g_kept.invent_log = sch_stamp(now);
    sch_log("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire, tip,
            sch_delay(), gap, lead, cause, suffix);
  }
  if (g_ses.miss_pending) {
    g_ses.miss_pending = false;
    if (g_ses.ad_miss) --g_ses.ad_miss;
  }
  g_ses.stall[0] = '\0';
  if (out_reason) *out_reason = cause;
  return 0;
}

}  // namespace

// -------------------------------------------------------------- interface --

tnet_sched_switches *tnet_sched_switches_state(void) { return &g_sw; }

void tnet_sched_set_logging(bool on) { g_kept.logging = on; }

void tnet_sched_reset_process_for_tests(void) {
  const bool logging = g_kept.logging;
  g_kept = SchKept{};
  g_kept.logging = logging;
  g_sw = tnet_sched_switches{};
  g_ses = sch_fresh_session();
}

void tnet_sched_reset_session(void) {
  SCH_THREAD_CHECK();
  g_ses = sch_fresh_session();
}

void tnet_sched_bind(const tnet_sched_binding *binding) {
  g_kept.b = binding ? *binding : tnet_sched_binding{};
  g_kept.bound = binding != nullptr;
  g_kept.owner = std::this_thread::get_id();
  tnet_sched_reset_session();
}

bool tnet_sched_real_delay_enabled(void) {
  SCH_THREAD_CHECK();
  return sch_real_delay();
}

uint32_t tnet_sched_wire_for_sim(uint32_t sim) {
  SCH_THREAD_CHECK();
  if (sch_real_delay()) return sim;
  const int32_t d = sch_delay();
  return sim + static_cast<uint32_t>(d < 0 ? 0 : d > 255 ? 255 : d);
}

void tnet_sched_sync_delay_from_session(void) {
  SCH_THREAD_CHECK();
  tnet_session *s = sch_session();
  if (!s || !sch_b().delay) return;
  uint32_t c = tnet_session_committed_delay(s);
  if (c < 2) return;
  if (c == 2 && sch_b().rollback_floor && *sch_b().rollback_floor && sch_real_delay()) {
    if (!g_kept.floor_logged) {
      g_kept.floor_logged = true;
      sch_log("rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", 2u, 3u);
    }
    c = 3;
  }
  if (static_cast<int64_t>(c) == *sch_b().delay) return;
  sch_log("rbe: delay committed %d → %u (session)\n", *sch_b().delay, c);
  *sch_b().delay = static_cast<int32_t>(c);
}

int tnet_sched_pre_admit(uint32_t sim, uint32_t wire, const tnet_session_stats *stats) {
  SCH_THREAD_CHECK();
  if (!stats) return 0;
  const uint32_t now = sch_now();
  const uint32_t tip = stats->remote_tip;
  const int32_t lead = stats->remote_lead;
  sch_tip_arrival(now, tip);
  if (sch_b().pre_admit_hold) {
    const char *text = nullptr;
    if (sch_b().pre_admit_hold(sch_b().user, sim, wire, &text)) {
      sch_set_stall(text && *text ? text : "pre_admit_hold");
      return 1;
    }
  }
  if (!sch_episode() && sch_timesync_active(now) && sch_timesync_pace(now, wire)) return 1;
  g_ses.lead_sum += lead;
  if (lead < g_ses.lead_min) g_ses.lead_min = lead;
  if (lead > g_ses.lead_max) g_ses.lead_max = lead;
  ++g_ses.lead_n;
  sch_ahead_streak(now, sim, lead);
  sch_periodic_lines(now, sim, wire, tip, lead);
  sch_auto_delay(now);
  sch_scorecard(now, sim, wire, lead);
  sch_cushion(now, lead);
  return 0;
}

int tnet_sched_on_remote_miss(int32_t seat, uint32_t sim, uint32_t wire, const tnet_session_stats *stats, int32_t p,
                              const char **out_reason) {
  SCH_THREAD_CHECK();
  if (!stats) {
    if (out_reason) *out_reason = nullptr;
    return 1;
  }
  const uint32_t now = sch_now();
  const uint32_t tip = stats->remote_tip;
  const int32_t lead = stats->remote_lead;
  const uint32_t gap = wire > tip ? wire - tip : 0;
  const int32_t d = sch_delay();
  // 1. miss accounting, once per wire tick
  if (!g_ses.acct_valid || g_ses.acct_wire != wire) {
    g_ses.acct_valid = true;
    g_ses.acct_wire = wire;
    ++g_ses.miss_need;
    ++g_ses.ad_miss;
    g_ses.miss_pending = true;
    g_ses.miss_start = sch_stamp(now);
  }
  // 2. lockstep
  if (sch_lockstep(sim)) {
    const char *reason = "lockstep_no_invent";
    if (sch_b().lockstep_stall_tag) {
      const char *t = sch_b().lockstep_stall_tag(sch_b().user);
      if (t && *t) reason = t;
    } else if (sch_media()) {
      reason = "media";
    } else if (sch_flag(sch_b().desync_hold)) {
      reason = "desync_hold";
    }
    return sch_stall_hole(now, seat, sim, wire, tip, lead, reason, reason, out_reason);
  }
  // 3. the peer has not passed the delay prefix
  if (tip <= static_cast<uint32_t>(d > 2 ? d : 2)) {
    if (!g_ses.boot_logged) {
      g_ses.boot_logged = true;
      sch_log(
          "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — rematch "
          "dig asymmetry)\n",
          sim, wire, tip, d);
    }
    return sch_stall("boot_tip_wait", out_reason);
  }
  // 4. pacing cap
  if (tip + static_cast<uint32_t>(p < 0 ? 0 : p) < wire) {
    ++g_ses.pcap_stalls;
    g_ses.last_enter = sch_stamp(now);
    if (!g_ses.frozen) {
      g_ses.frozen = true;
      ++g_ses.pcap_enters;
      sch_log("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, p, gap, d);
      sch_pcap_bump(now);
    }
    sch_admit_stats_line(now);
    return sch_stall("pcap_freeze", out_reason);
  }
  // 5. cushion rebuild
  if (g_ses.rebuild && !sch_episode()) {
    const bool armed = sch_before(now, g_ses.absurd_until);
    if (!armed) g_ses.absurd_until = 0;
    const int64_t pp = sch_pred_or4();
    if (armed && int64_t{lead} > int64_t{d} + (pp > 2 ? pp : 2)) {
      sch_set_stall("absurd_catchup");
    } else {
      return sch_stall_hole(now, seat, sim, wire, tip, lead, "cushion_rebuild", "cushion_rebuild", out_reason);
    }
  }
  // 6. invent rules
  if (!g_ses.first_valid || g_ses.first_wire != wire) {
    g_ses.first_valid = true;
    g_ses.first_wire = wire;
    g_ses.first_time = sch_stamp(now);
  }
  const uint32_t age = static_cast<uint32_t>(sch_since(now, g_ses.first_time));
  const uint32_t rtt = sch_rtt();
  const bool new_wait = !g_ses.wait_valid || g_ses.wait_wire != wire;
  const bool new_grace_count = !g_ses.grace_count_valid || g_ses.grace_count_wire != wire;
  const bool gap1_on = sch_gap1_invent();
  if (!gap1_on && lead > 0) {
    uint32_t limit = 4 * rtt > 150 ? 4 * rtt : 150;
    if (limit > 400) limit = 400;
    if (age >= limit) return sch_invent(now, sim, wire, tip, lead, "TIP_STALE", out_reason);
    if (new_wait) {
      g_ses.wait_valid = true;
      g_ses.wait_wire = wire;
      ++g_ses.cushion_waits;
    }
    if (gap == 1 && new_grace_count) {
      g_ses.grace_count_valid = true;
      g_ses.grace_count_wire = wire;
      ++g_ses.gap1_grace;
      sch_admit_stats_line(now);
    }
    return sch_stall_hole(now, seat, sim, wire, tip, lead, "tip_stale_wait", "tip_stale_wait", out_reason);
  }
  if (gap1_on && gap == 1) {
    const int32_t flat = sch_gap1_grace_cap();
    const char *cause = "GAP1_LEGACY";
    uint32_t t = 0;
    const uint32_t raw = sch_rtt_raw();
    if (flat < 0) {
      const uint32_t ema = g_ses.tip_ema ? g_ses.tip_ema : 51;
      const uint32_t tip_age = static_cast<uint32_t>(sch_since(now, g_ses.tip_time));
      const bool case_a = g_ses.tip_advanced && lead > 0 && uint64_t{tip_age} * 2 < uint64_t{ema} * 3;
      if (case_a) cause = "GAP1_PHASE";
      if (!g_ses.case_valid || g_ses.case_wire != wire) {
        g_ses.case_valid = true;
        g_ses.case_wire = wire;
        ++(case_a ? g_ses.gap1_case_a : g_ses.gap1_case_b);
      }
      if (sch_media()) return sch_invent(now, sim, wire, tip, lead, cause, out_reason);
      t = raw < 34 ? raw / 2 + 4 : 20;
    } else {
      if (flat == 0) return sch_invent(now, sim, wire, tip, lead, cause, out_reason);
      t = static_cast<uint32_t>(flat);
      if (sch_before(now, g_kept.shrink_until) && raw > 3 && t > 6) t = 6;
    }
    const SchGraceState gs = sch_grace(now, seat, wire, t, false);
    if (gs == kGraceIn) {
      if (new_grace_count) {
        g_ses.grace_count_valid = true;
        g_ses.grace_count_wire = wire;
        ++g_ses.gap1_grace;
        sch_admit_stats_line(now);
      }
      return sch_stall("gap1_grace", out_reason);
    }
    if (gs == kGraceOutFirst) sch_note_gap1_expiry(now);
    ++g_ses.inv_gap1_legacy;
    return sch_invent(now, sim, wire, tip, lead, cause, out_reason);
  }
  if (gap >= 2 && age < (rtt > 40 ? rtt : 40)) return sch_stall("depth_stale_wait", out_reason);
  if (sch_grace(now, seat, wire, 12, true) == kGraceIn)
    return sch_stall_hole(now, seat, sim, wire, tip, lead, "runway_grace", "runway_grace", out_reason);
  return sch_invent(now, sim, wire, tip, lead, "RUNWAY_EMPTY", out_reason);
}

void tnet_sched_note_remote_hit(const void *, int32_t, uint32_t) {
  SCH_THREAD_CHECK();
  g_kept.shrink_streak = 0;
  if (!g_ses.miss_pending) return;
  g_ses.miss_pending = false;
  const int32_t late = sch_since(sch_now(), g_ses.miss_start);
  if (late < 0 || late > 1999) return;
  ++g_ses.ad_late;
  g_ses.ad_late_sum += static_cast<uint32_t>(late);
  if (static_cast<uint32_t>(late) > g_ses.ad_late_max) g_ses.ad_late_max = static_cast<uint32_t>(late);
}

void tnet_sched_post_admit(bool invented) {
  SCH_THREAD_CHECK();
  const uint32_t now = sch_now();
  g_ses.stall[0] = '\0';
  if (g_ses.frozen) {
    g_ses.frozen = false;
    sch_log("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", sch_delay(), g_ses.pcap_enters);
  }
  if (invented) sch_admit_stats_line(now);
  if (tnet_session *s = sch_session()) {
    tnet_session_stats st;
    tnet_session_get_stats(s, &st);
    sch_pacing_diag(now, st.sim_tick, st.remote_lead);
  }
}

void tnet_sched_note_mispredict(uint32_t age) {
  SCH_THREAD_CHECK();
  const uint32_t now = sch_now();
  ++g_ses.mispredicts;
  g_ses.mis_age_sum += age;
  if (age > g_ses.mis_age_max) g_ses.mis_age_max = age;
  if (!sch_switches().timesync) return;
  if (sch_episode() || sch_tip_holding() || sch_media()) {
    ++g_ses.suppressed_rb;
    return;
  }
  if (g_ses.off_until) {
    if (sch_before(now, g_ses.off_until)) {
      ++g_ses.suppressed_off;
      return;
    }
    g_ses.off_until = 0;
  }
  const uint32_t ema = g_ses.tick_ema;
  const uint32_t cap = ema ? 3 * ema : 50;
  uint64_t step = ema ? ema + ema / 4 : 20;
  const int32_t d0 = sch_delay();
  const uint32_t d = d0 < 1 ? 2 : static_cast<uint32_t>(d0);
  if (age > d) step += step * (age - d) / 4;
  if (g_ses.debt >= cap) {
    if (++g_ses.pegged >= 18) {
      g_ses.pegged = 0;
      g_ses.debt = 0;
      g_ses.off_until = sch_stamp(now + 10000);
      sch_log("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase skew)\n");
    }
    return;
  }
  g_ses.pegged = 0;
  ++g_ses.applied;
  g_ses.debt = static_cast<uint32_t>(g_ses.debt + step < cap ? g_ses.debt + step : cap);
}

void tnet_sched_note_episode_boundary(void) {
  SCH_THREAD_CHECK();
  g_ses.pegged = 0;
  if (!g_ses.rebuild) g_ses.rebuild_since = sch_stamp(sch_now());
  g_ses.rebuild = true;
}

void tnet_sched_timesync_on_episode_boundary(uint32_t, uint32_t) { tnet_sched_note_episode_boundary(); }

void tnet_sched_arm_absurd_invent_catchup(void) {
  SCH_THREAD_CHECK();
  g_ses.absurd_until = sch_stamp(sch_now() + kAbsurdCatchupMs);
  sch_log("rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)\n",
          kAbsurdCatchupMs);
}

void tnet_sched_set_admit_stall(const char *text) {
  SCH_THREAD_CHECK();
  sch_set_stall(text);
}

void tnet_sched_clear_admit_stall(void) {
  SCH_THREAD_CHECK();
  g_ses.stall[0] = '\0';
}

const char *tnet_sched_admit_stall_tag(void) { return g_ses.stall; }
