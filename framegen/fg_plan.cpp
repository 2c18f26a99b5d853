#include "framegen/fg_plan.h"

#include "cdrom/resident_pack.h"  // the one JSON string escaper

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double kShare = 0.85;

}  // namespace

int fg_slots(double T, double R) {
  if (!(T > 0) || !(R > 0)) return 0;
  const double refreshes = T * R;
  for (int n = 1; n <= 63; ++n)
    if (double(n) / refreshes >= 0.985) return n;
  return 64;
}

double fg_plan_hz(double T, double R) {
  if (!(T > 0) || !(R > 0)) return R;
  return double(fg_slots(T, R)) / T;
}

double fg_step_s(int n, double T, double R) {
  if (R > 0) return 1.0 / R;
  if (n > 0 && T > 0) return T / double(n + 1);
  return std::max(T, 0.0);
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step) {
  if (due >= 1 && due <= now && now - due < step / 2) return due + step;
  return now + step;
}

double fg_clock_phase(double elapsed, double step, double flip) {
  if (flip == 0) return 0.0;
  const double x = (elapsed + step) / flip;
  return x >= 0.985 ? 0.0 : x;
}

int fg_plan(int ceiling, double T, double plan_hz, double real_cost, double gen_cost, double share) {
  if (ceiling <= 0 || !(T > 0) || !(plan_hz > 0)) return 0;
  const double l = std::floor(plan_hz * T + 0.5);
  if (l < 2) return 0;
  const int cap = int(std::min(l - 1, double(ceiling)));
  const double time = share * T - std::max(real_cost, 0.0);
  if (!(time > 0)) return 0;
  if (!(gen_cost > 0)) return time >= share * T / 3.0 ? 1 : 0;
  const double d = std::floor(time / gen_cost);
  if (d >= cap) return cap;
  return int(std::max(d, 0.0));
}

FgPlanInputs fg_plan_inputs(int flip_vb, double guest_hz, double refresh_hz, double real_ema, double swap_ema) {
  const double G = guest_hz > 1 ? guest_hz : 59.94;
  FgPlanInputs in{};
  in.T = double(flip_vb) / G;
  in.slots = fg_slots(in.T, refresh_hz);
  in.plan_hz = fg_plan_hz(in.T, refresh_hz);
  in.real_cost = double(flip_vb) * real_ema + swap_ema;
  in.budget = kShare * in.T - in.real_cost - swap_ema;
  return in;
}

double fg_real_share_of(int flip_vb, double T, double R, double cost, double swap, int slots) {
  if (flip_vb < 2 || !(T > 0) || !(R > 0) || !(cost > 0) || slots < 2 || !(cost + swap > 0)) return 1.0;
  const double share = (kShare * T - (cost + swap) * double(slots - 1)) / T;
  return std::clamp(share, 0.35, 1.0);
}

uint64_t fg_hold_apply(uint64_t until, uint64_t now_ns, int kind, double seconds, int reproject,
                       const char** reason) {
  if (kind == 1 && reproject) return until;
  if (reason) *reason = kind == 1 ? "dynres over budget" : "dynres stepped down";
  if (reproject) seconds = std::min(seconds, 0.05);
  const uint64_t span = seconds > 0 ? uint64_t(seconds * 1e9) : uint64_t(100000000);
  return std::max(until, now_ns + span);
}

// ---- breaker -----------------------------------------------------------------

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
  *b = FgBreaker{};
  b->base = base;
  b->max = max;
  b->window = window;
  b->open_until = b->last_until = -1e30;
}

void fg_breaker_init_for(FgBreaker* b, int method) {
  if (method == 1)
    fg_breaker_init(b, 0.1, 1.0, 1.0);
  else
    fg_breaker_init(b, 0.5, 8.0, 2.0);
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
  b->trips += 1;
  b->reason = reason;
  if (now < b->open_until) return;
  if (b->backoff > 0 && now - b->last_until <= b->window)
    b->backoff = std::min(b->backoff * 2.0, b->max);
  else
    b->backoff = b->base;
  b->open_until = b->last_until = now + b->backoff;
}

bool fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_until; }

// ---- cost estimator -------------------------------------------------------------

void fg_cost_init(FgCostModel* m, double base, double max) {
  *m = FgCostModel{};
  m->backoff = m->base_backoff = base;
  m->max_backoff = max;
  m->over_since = -1;
}

void fg_cost_cold(FgCostModel* m, int n) { m->cold = std::max(m->cold, n); }

void fg_cost_add(FgCostModel* m, double sample, double budget) {
  if (!(sample > 0)) return;
  if (m->cold > 0) {
    m->cold -= 1;
    m->cold_skipped += 1;
    return;
  }
  m->samples += 1;
  if (m->reseed) {
    m->ema = sample;
    m->reseed = 0;
    if (budget > 0 && sample > budget)
      m->backoff = std::min(m->backoff * 2.0, m->max_backoff);
    else
      m->backoff = m->base_backoff;
  } else if (m->ema > 0) {
    if (m->cap4x) sample = std::min(sample, 4.0 * m->ema);
    m->ema = 0.8 * m->ema + 0.2 * sample;
  } else {
    m->ema = sample;
  }
  if (budget <= 0 || m->ema <= budget) m->over_since = -1;
}

double fg_cost_estimate(FgCostModel* m, double now, double budget) {
  if (!(m->ema > 0)) return 0.0;
  if (m->reseed) {
    if (now - m->probe_at < m->backoff) return m->ema;
    m->reseed = 0;
    m->over_since = now;
  }
  if (budget > 0 && m->ema > budget) {
    if (m->over_since < 0) {
      m->over_since = now;
      return m->ema;
    }
    if (now - m->over_since < m->backoff) return m->ema;
    m->over_since = now;
    m->reseed = 1;
    m->probe_at = now;
    m->probes += 1;
    return 0.0;
  }
  m->over_since = -1;
  return m->ema;
}

// ---- ceiling and pace -------------------------------------------------------------

void fg_ceiling_init(FgCeiling* c, int max, double period) {
  c->cur = c->max = max;
  c->last = -1e30;
  c->period = period;
}

void fg_ceiling_trip(FgCeiling* c, int n, double now) {
  if (n <= 0) return;
  const int m = std::max(n, 2);
  c->cur = std::min(c->cur, m - 1);
  c->last = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
  while (c->cur < c->max && now - c->last >= c->period) {
    c->cur += 1;
    c->last = c->last < -1e29 ? now : c->last + c->period;
  }
  return c->cur;
}

bool fg_pace_note(FgPace* p, double now, double interval, double slack) {
  if (!(interval > 0)) return false;
  if (!p->primed) {
    p->primed = 1;
    p->next = now + interval;
    return false;
  }
  const bool late = now > p->next + slack;
  if (!late && now >= p->next - interval) now = p->next;
  p->next = now + interval;
  return late;
}

void fg_governors_ready(FgGovernors* g, int method) {
  if (g->brk_init != method + 1) {
    fg_breaker_init_for(&g->brk, method);
    g->brk_init = method + 1;
  }
  if (!g->ceil_init) {
    fg_ceiling_init(&g->ceil, 15, 2.0);
    g->ceil_init = 1;
  }
  if (!g->cost_init) {
    fg_cost_init(&g->cost, 2.0, 16.0);
    g->cost_init = 1;
  }
}

void fg_trip(FgGovernors* g, int method, const char* reason, double now, int n) {
  fg_governors_ready(g, method);
  if (reason && reason[0] == 'g')
    g->trip_late += 1;
  else
    g->trip_bp += 1;
  fg_breaker_trip(&g->brk, reason, now);
  fg_ceiling_trip(&g->ceil, n, now);
}

// ---- diagnostics ---------------------------------------------------------------------

namespace {

struct Members {
  std::string out;
  void name(const char* n) {
    if (!out.empty()) out += ',';
    out += '"';
    out += n;
    out += "\":";
  }
  void i(const char* n, int32_t v) {
    name(n);
    out += std::to_string(v);
  }
  void u(const char* n, uint64_t v) {
    name(n);
    out += std::to_string(v);
  }
  void d(const char* n, double v, int digits) {
    name(n);
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    out += b;
  }
  void t(const char* n, const char* v) {
    name(n);
    out += KelvantorV4::resident::json_string(v ? v : "");
  }
};

}  // namespace

int fg_json_write(const FgJsonView& v, char* buf, size_t size) {
  Members m;
  m.i("enabled", v.enabled);
  m.i("active", v.active);
  m.i("forced", v.forced);
  m.u("generated", v.generated);
  m.u("real", v.real);
  m.u("flips", v.flips);
  m.u("dups", v.dups);
  m.u("flushed", v.flushed);
  m.u("not_planned", v.not_planned);
  m.i("last_n", v.last_n);
  m.i("slots", v.slots);
  m.i("flip_vblanks", v.flip_vblanks);
  m.d("refresh_hz", v.refresh_hz, 1);
  m.d("real_ms", v.real_ms, 3);
  m.d("gen_ms", v.gen_ms, 3);
  m.d("gen_cpu_ms", v.gen_cpu_ms, 3);
  m.d("gen_gpu_ms", v.gen_gpu_ms, 3);
  m.d("swap_ms", v.swap_ms, 3);
  m.d("match_ms", v.match_ms, 3);
  m.u("prims", v.prims);
  m.u("views", v.views);
  m.u("pairs", v.pairs);
  m.u("inliers", v.inliers);
  m.u("src_triangles", v.src_triangles);
  m.d("breaker_s", v.breaker_s, 2);
  m.u("trips", v.trips);
  m.t("last_trip", v.last_trip);
  m.d("held_s", v.held_s, 2);
  m.t("last_hold", v.last_hold);
  m.u("swaps", v.swaps);
  m.u("gen_samples", v.gen_samples);
  m.u("gen_cold", v.gen_cold);
  m.u("gen_probes", v.gen_probes);
  m.u("ignored_late", v.ignored_late);
  m.u("ignored_bp", v.ignored_bp);
  m.d("real_cpu_ms", v.real_cpu_ms, 3);
  m.d("real_gpu_ms", v.real_gpu_ms, 3);
  m.i("ceiling", v.ceiling);
  m.u("trips_late", v.trips_late);
  m.u("trips_backed_up", v.trips_backed_up);
  m.u("trips_behind", v.trips_behind);
  m.u("place_camera", v.place_camera);
  m.u("place_object", v.place_object);
  m.u("place_neighbour", v.place_neighbour);
  m.u("place_unchanged", v.place_unchanged);
  m.u("skip_unplaced", v.skip_unplaced);
  m.u("rp_older", v.rp_older);
  m.d("pz_scale", v.pz_scale, 4);
  m.d("cam_angle_deg", v.cam_angle_deg, 3);
  m.d("cam_shift", v.cam_shift, 1);
  m.u("clamped", v.clamped);
  m.u("guessed", v.guessed);
  m.i("verdict_ok", v.verdict_ok);
  m.u("rejected", v.rejected);
  m.t("reject_why", v.reject_why);
  m.t("noplan_why", v.noplan_why);
  m.name("rp_ms");
  {
    char b[128];
    std::snprintf(b, sizeof b, "[%.3f,%.3f,%.3f]", v.rp_ms[0], v.rp_ms[1], v.rp_ms[2]);
    m.out += b;
  }
  m.u("rp_zn", v.rp_zn);
  m.u("reprojected", v.reprojected);
  m.u("reproject_fallback", v.reproject_fallback);
  m.i("reproject", v.reproject);
  m.name("np");
  m.out += '[' + std::to_string(v.np[0]) + ',' + std::to_string(v.np[1]) + ',' + std::to_string(v.np[2]) + ',' +
           std::to_string(v.np[3]) + ']';
  m.u("end_ahead", v.end_ahead);
  m.u("end_bp", v.end_bp);
  m.u("end_phase", v.end_phase);
  if (buf && size > 0) {
    const size_t n = std::min(size - 1, m.out.size());
    std::memcpy(buf, m.out.data(), n);
    buf[n] = '\0';
  }
  return int(m.out.size());
}
