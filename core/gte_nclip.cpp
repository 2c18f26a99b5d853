// NCLIP (opcode 0x06): the signed area of the three screen FIFO vertices,
// with the records of the last and previous NCLIP and the statistics the
// widescreen culling reads.
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "core/gte_gpu_hooks.h"
#include "core/gte_math.h"
#include "core/gte_projection.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/pgxp.h"

namespace Kelvantor::GTE {

namespace {

using namespace detail;

struct NclipRecord {
  int32_t native;
  int32_t precise_sign;
  bool precise_valid;
  bool horizontal_saturated;
  uint32_t generation;
};

NclipRecord s_nclip_last{};
NclipRecord s_nclip_previous{};

bool s_nclip_exact_enabled = true;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

constexpr int kStatSlots = 256;
GteNclipStat s_nclip_func[kStatSlots];
GteNclipStat s_nclip_site[kStatSlots];
uint64_t s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

int32_t half_x(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int32_t half_y(uint32_t w) { return static_cast<int16_t>(w >> 16); }

int copy_stats(const GteNclipStat* table, GteNclipStat* out, int32_t n) {
  if (n < 1 || !out) return 0;
  int count = 0;
  for (int i = 0; i < kStatSlots && count < n; ++i) {
    if (table[i].key != 0) out[count++] = table[i];
  }
  return count;
}

bool quiet_timeline() { return !gte_replay_sandbox_open() && !gte_speculative_run_open(); }

// The record of a key: its slot, a claimed empty slot, or null (counted as
// a drop) when 128 probes find neither.
GteNclipStat* stat_slot(GteNclipStat* table, uint64_t& dropped, uint32_t key) {
  uint32_t slot = (key * 0x9E3779B1u) >> 24;
  for (int probe = 0; probe < 128; ++probe) {
    for (uint32_t k = 0; k < 2; ++k) {
      GteNclipStat& r = table[(slot + k) & (kStatSlots - 1)];
      if (r.key == key || r.key == 0) {
        r.key = key;
        ++r.count;
        r.last_frame = static_cast<uint32_t>(s_frame_count);
        return &r;
      }
    }
    slot = (slot + 2) & (kStatSlots - 1);
  }
  ++dropped;
  return nullptr;
}

int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The precise sign of a horizontally saturated record of the current
// geometry generation.
int wide_sign(const NclipRecord& r, int32_t* sign) {
  if (!r.horizontal_saturated || !r.precise_valid || r.generation != gte_geometry_generation()) return 0;
  if (sign) *sign = r.precise_sign;
  return 1;
}

// Step 4 of NCLIP: the exact sign from the precise FIFO positions.
void exact_sign(const GTEState& s, int32_t r) {
  const bool asked = g_gte_gpu_hooks.precise_nclip_enabled() && quiet_timeline();
  int32_t px[3], py[3];
  bool all = asked;
  for (int i = 0; all && i < 3; ++i) all = pgxp_get_gte_sxy_checked(i, s.SXY[i], 1, &px[i], &py[i]) != 0;
  if (!all) {
    if (asked) ++s_nclip_fallbacks;
    return;
  }
  ++s_nclip_precise_hits;
  const int64_t d =
      (int64_t(px[1]) - px[0]) * (int64_t(py[2]) - py[0]) - (int64_t(px[2]) - px[0]) * (int64_t(py[1]) - py[0]);
  s_nclip_last.precise_sign = sign_of(d);
  s_nclip_last.precise_valid = true;
  s_nclip_last.generation = gte_geometry_generation();
  const int32_t hs = static_cast<int32_t>(gte_h_scaled(s.H));
  bool in_range = true, saturated = false, earlier_matching = true;
  int matching = 0;
  for (int i = 0; i < 3; ++i) {
    const int32_t sx = half_x(s.SXY[i]), sy = half_y(s.SXY[i]);
    const int32_t xi = px[i] >> 16, yi = py[i] >> 16;
    const int32_t sz = s.SZ[i + 1];
    const bool near = sz >= hs / 2 && sz != 0;
    const bool consistent = near && xi >= -4095 && xi <= 4095 && yi == sy && earlier_matching;
    bool match = consistent && xi == sx;
    if (sx < -1023 || sx > 1022) {
      in_range = false;
      if ((sx == 1023 && xi > 1023) || (sx == -1024 && xi < -1024)) {
        if (consistent) {
          match = true;
          saturated = true;
        }
      }
    } else if (!(sy >= -1023 && sy <= 1022 && hs < 2 * sz)) {
      in_range = false;
    }
    earlier_matching = match;
    if (match) ++matching;
  }
  const bool all_matching = matching == 3;
  s_nclip_last.horizontal_saturated = all_matching && saturated;
  s_nclip_last_zero_safe = !saturated && r == 0 && in_range && all_matching;
  const bool disagree = (d < 0 && r >= 0) || (d > 0 && r <= 0);
  if (disagree) ++s_nclip_disagreements;
  const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
  if (GteNclipStat* f = stat_slot(s_nclip_func, s_nclip_func_dropped, key)) {
    if (disagree) ++f->third;
    bool edge = false;
    for (int i = 0; i < 3; ++i) {
      const int32_t sx = half_x(s.SXY[i]), sy = half_y(s.SXY[i]);
      edge |= sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
    }
    if (edge) ++f->fourth;
  }
}

// Step 5: the sign of a projective render pass.
int32_t render_pass_sign(const GTEState& s, int32_t r) {
  GteRenderPose pose;
  gte_render_pose_get(&pose);
  if (!pose.projective || !g_gte_gpu_hooks.render_projective_enabled()) return r;
  GteProjectionRecord p[3];
  for (int i = 0; i < 3; ++i)
    if (!pgxp_get_gte_projection(i, s.SXY[i], &p[i])) return r;
  const float det = p[0].x * (p[1].y * p[2].z - p[1].z * p[2].y) - p[0].y * (p[1].x * p[2].z - p[1].z * p[2].x) +
                    p[0].z * (p[1].x * p[2].y - p[1].y * p[2].x);
  const int ds = det > 0 ? 1 : det < 0 ? -1 : 0;
  if (ds != 0 && ds != sign_of(r)) return ds;
  return r;
}

}  // namespace

void gte_nclip(GTEState& s) {
  const int64_t x0 = half_x(s.SXY[0]), y0 = half_y(s.SXY[0]);
  const int64_t x1 = half_x(s.SXY[1]), y1 = half_y(s.SXY[1]);
  const int64_t x2 = half_x(s.SXY[2]), y2 = half_y(s.SXY[2]);
  const int64_t r64 = mac0_check(s, x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1));
  int32_t r = static_cast<int32_t>(r64);

  // Precise culling.
  if (gte_geometry_correction_enabled() && quiet_timeline() && !module_hook::shadow_diff_active()) {
    const uint32_t words[3] = {s.SXY[0], s.SXY[1], s.SXY[2]};
    int64_t p = 0;
    if (pgxp_gte_nclip_precise(words, &p) && p != 0 && sign_of(p) != sign_of(r)) {
      const bool cull = pgxp_culling() != 0;
      if (cull) {
        const uint64_t mag = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
        int32_t m = 1;
        if (mag >= (uint64_t(1) << 31)) {
          const uint64_t q = (mag + (uint64_t(1) << 31)) >> 32;
          m = q > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(q);
        }
        r = p < 0 ? -m : m;
      }
      pgxp_note_nclip(1, cull ? 1 : 0);
    }
  }

  // The previous record takes the last one; the new last one has no precise
  // sign yet.
  s_nclip_previous = s_nclip_last;
  if (!quiet_timeline()) s_nclip_previous.precise_valid = false;
  s_nclip_last = NclipRecord{r, 0, false, false, gte_geometry_generation()};
  s_nclip_last_zero_safe = false;

  exact_sign(s, r);
  r = render_pass_sign(s, r);

  s.MAC[0] = r;
}

void gte_nclip_records_invalidate() {
  s_nclip_last.precise_valid = false;
  s_nclip_last.horizontal_saturated = false;
  s_nclip_previous.precise_valid = false;
  s_nclip_previous.horizontal_saturated = false;
  s_nclip_last_zero_safe = false;
}

}  // namespace Kelvantor::GTE

using namespace Kelvantor::GTE;

extern "C" {

int gte_nclip_exact_sign(int32_t native, uint32_t site) {
  const int s = sign_of(native);
  const bool used = s_nclip_exact_enabled && s_nclip_last.precise_valid && native == s_nclip_last.native;
  const int answer = used ? s_nclip_last.precise_sign : s;
  if (quiet_timeline()) {
    if (GteNclipStat* r = stat_slot(s_nclip_site, s_nclip_site_dropped, site)) {
      if (used && answer != s) ++r->third;
      if (!used) ++r->fourth;
    }
  }
  return answer;
}

int gte_nclip_zero_positive(int32_t native, uint32_t site) {
  const bool applies = native == 0 && s_nclip_last.native == 0 && s_nclip_exact_enabled &&
                       g_gte_gpu_hooks.precise_nclip_enabled() && s_nclip_last.precise_valid &&
                       s_nclip_last_zero_safe && s_nclip_last.generation == gte_geometry_generation() &&
                       quiet_timeline();
  const bool usable = applies && !module_hook::shadow_diff_active();
  const int answer = usable && s_nclip_last.precise_sign > 0 ? 1 : 0;
  if (quiet_timeline()) {
    if (GteNclipStat* r = stat_slot(s_nclip_site, s_nclip_site_dropped, site)) {
      if (answer) ++r->third;
      if (!usable) ++r->fourth;
    }
  }
  return answer;
}

int gte_nclip_native_wide_sign(int32_t, int32_t* sign) { return wide_sign(s_nclip_last, sign); }

int gte_nclip_native_wide_previous_sign(int32_t, int32_t* sign) { return wide_sign(s_nclip_previous, sign); }

uint64_t gte_nclip_stats_dropped(int table) { return table == 0 ? s_nclip_func_dropped : s_nclip_site_dropped; }

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }

int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled ? 1 : 0; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_func_stats(GteNclipStat* out, int32_t n) { return copy_stats(s_nclip_func, out, n); }

int gte_nclip_site_stats(GteNclipStat* out, int32_t n) { return copy_stats(s_nclip_site, out, n); }

void gte_nclip_stats_reset(void) {
  std::memset(s_nclip_func, 0, sizeof s_nclip_func);
  std::memset(s_nclip_site, 0, sizeof s_nclip_site);
  s_nclip_func_dropped = 0;
  s_nclip_site_dropped = 0;
  s_nclip_precise_hits = s_nclip_fallbacks = s_nclip_disagreements = 0;
}

}  // extern "C"
