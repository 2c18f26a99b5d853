// NCLIP (opcode 0x06): the signed area of the three screen FIFO vertices,
// with the records of the last and previous NCLIP and the statistics the
// widescreen culling reads.
#include <cstring>

#include "core/gte_math.h"
#include "core/gte_projection.h"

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

}  // namespace

void gte_nclip(GTEState& s) {
  const int64_t x0 = half_x(s.SXY[0]), y0 = half_y(s.SXY[0]);
  const int64_t x1 = half_x(s.SXY[1]), y1 = half_y(s.SXY[1]);
  const int64_t x2 = half_x(s.SXY[2]), y2 = half_y(s.SXY[2]);
  const int64_t r = mac0_check(s, x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1));
  const int32_t native = static_cast<int32_t>(r);

  // The previous record takes the last one; the new last one has no precise
  // sign yet.
  s_nclip_previous = s_nclip_last;
  if (gte_replay_sandbox_open() || gte_speculative_run_open()) s_nclip_previous.precise_valid = false;
  s_nclip_last = NclipRecord{native, 0, false, false, gte_geometry_generation()};
  s_nclip_last_zero_safe = false;

  s.MAC[0] = native;
}

void gte_nclip_records_invalidate() {
  s_nclip_last.precise_valid = false;
  s_nclip_last.horizontal_saturated = false;
  s_nclip_previous.precise_valid = false;
  s_nclip_previous.horizontal_saturated = false;
}

}  // namespace Kelvantor::GTE

using namespace Kelvantor::GTE;

extern "C" {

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
}

}  // extern "C"
