// Projection capture (framegen/projection_capture.h). Runs on the main
// thread inside GTE execution; the hook is a null pointer while nothing
// captures or replays.
#include "framegen/projection_capture.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "framegen/projection_command.h"

namespace {

constexpr uint32_t kOpRtps = 0x01, kOpRtpt = 0x30;
constexpr double kReplayMaxAngle = 1.2;

struct Projection {
  uint64_t key;
  uint32_t inputs[6];  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2
  uint32_t site;
  uint32_t command;
  PSXMotionMatrix matrix;
  PSXMotionMatrix paired_matrix;
  uint8_t paired;
};

using KeyIndex = std::unordered_map<uint64_t, std::vector<uint32_t>>;

}  // namespace

struct PSXProjectionHistory {
  PSXProjectionHistory *next = nullptr;
  uint32_t capacity = 0;
  std::vector<Projection> current, previous;
  KeyIndex index;
  std::vector<uint8_t> used;
  PSXProjectionStats stats{};
  uint8_t capturing = 0, replaying = 0, previous_valid = 0;
  double phase = 1.0;
};

namespace {

PSXProjectionHistory *histories = nullptr;
PSXProjectionHistory *active = nullptr;

void activate(PSXProjectionHistory *h) {
  active = h;
  g_psx_projection_command = psx_projection_command;
}

void deactivate(PSXProjectionHistory *h) {
  if (active != h) return;
  active = nullptr;
  g_psx_projection_command = nullptr;
}

bool same_matrix(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
  for (int i = 0; i < 9; ++i)
    if (a.m[i] != b.m[i]) return false;
  for (int i = 0; i < 3; ++i)
    if (a.t[i] != b.t[i]) return false;
  return true;
}

bool same_inputs(const Projection &a, const Projection &b) {
  return a.site == b.site && a.command == b.command && std::memcmp(a.inputs, b.inputs, sizeof a.inputs) == 0;
}

PSXMotionMatrix gte_matrix(const CPUState *cpu) {
  PSXMotionMatrix m{};
  for (int i = 0; i < 4; ++i) {
    m.m[2 * i] = int16_t(cpu->cp2_ctrl[i] & 0xFFFF);
    m.m[2 * i + 1] = int16_t(cpu->cp2_ctrl[i] >> 16);
  }
  m.m[8] = int16_t(cpu->cp2_ctrl[4] & 0xFFFF);
  for (int i = 0; i < 3; ++i) m.t[i] = int32_t(cpu->cp2_ctrl[5 + i]);
  return m;
}

void set_gte_matrix(CPUState *cpu, const PSXMotionMatrix &m) {
  for (int i = 0; i < 4; ++i)
    cpu->cp2_ctrl[i] = uint32_t(uint16_t(m.m[2 * i])) | (uint32_t(uint16_t(m.m[2 * i + 1])) << 16);
  cpu->cp2_ctrl[4] = uint32_t(int32_t(m.m[8]));  // RT33 sign-extended
  for (int i = 0; i < 3; ++i) cpu->cp2_ctrl[5 + i] = uint32_t(m.t[i]);
}

Projection record_of(const CPUState *cpu, uint32_t command) {
  Projection p{};
  const bool triple = (command & 0x3F) == kOpRtpt;
  p.inputs[0] = cpu->cp2_data[0];
  p.inputs[1] = cpu->cp2_data[1] & 0xFFFF;
  if (triple) {
    p.inputs[2] = cpu->cp2_data[2];
    p.inputs[3] = cpu->cp2_data[3] & 0xFFFF;
    p.inputs[4] = cpu->cp2_data[4];
    p.inputs[5] = cpu->cp2_data[5] & 0xFFFF;
  }
  p.site = cpu->gpr[31] & 0x1FFFFFFFu;
  p.command = command;
  p.matrix = gte_matrix(cpu);
  uint64_t h = 0x14650FB0739D0383ull;
  auto mix = [&h](uint32_t v) { h = (h ^ uint64_t(v)) * 0x100000001B3ull; };
  mix(p.site);
  mix(p.command);
  for (int i = 0; i < (triple ? 6 : 2); ++i) mix(p.inputs[i]);
  p.key = h;
  return p;
}

void build_index(KeyIndex &index, const std::vector<Projection> &records) {
  index.clear();
  index.max_load_factor(1.0f);
  for (uint32_t i = 0; i < records.size(); ++i) index[records[i].key].push_back(i);
}

double matrix_distance(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) {
    const double e = (double(a.m[i]) - double(b.m[i])) / 16.0;
    d += e * e;
  }
  for (int i = 0; i < 3; ++i) {
    const double e = double(a.t[i]) - double(b.t[i]);
    d += e * e;
  }
  return d;
}

void clear_history(PSXProjectionHistory *h) {
  deactivate(h);
  h->current.clear();
  h->previous.clear();
  h->index.clear();
  h->used.clear();
  h->stats = PSXProjectionStats{};
  h->capturing = h->replaying = h->previous_valid = 0;
}

// Pairs the current records with the previous capture's.
void pair_records(PSXProjectionHistory *h, int frames, double max_distance) {
  KeyIndex previous;
  build_index(previous, h->previous);
  h->used.assign(h->previous.size(), 0);
  const double limit = double(frames) * max_distance;
  for (Projection &r : h->current) {
    const auto it = previous.find(r.key);
    if (it == previous.end()) {
      ++h->stats.unmatched;
      continue;
    }
    int64_t best = -1;
    double best_d = 0;
    for (uint32_t i : it->second) {
      const Projection &p = h->previous[i];
      if (h->used[i] || !same_inputs(p, r)) continue;
      const double d = matrix_distance(p.matrix, r.matrix);
      if (best < 0 || d < best_d) {
        best = i;
        best_d = d;
      }
    }
    if (best < 0) {
      ++h->stats.unmatched;
      continue;
    }
    h->used[best] = 1;
    r.paired_matrix = h->previous[best].matrix;
    bool moved_too_far = false;
    for (int c = 0; c < 3; ++c)
      moved_too_far = moved_too_far || std::fabs(double(r.matrix.t[c]) - double(r.paired_matrix.t[c])) > limit;
    PSXMotionMatrix probe;
    if (moved_too_far || !psx_motion_blend_matrix(&r.paired_matrix, &r.matrix, &probe, 0.5, kReplayMaxAngle)) {
      r.paired = 0;
      ++h->stats.rejected;
      continue;
    }
    r.paired = 1;
    ++h->stats.paired;
    if (!same_matrix(r.paired_matrix, r.matrix)) ++h->stats.changed;
  }
}

}  // namespace

extern "C" {

PSXProjectionHistory *psx_projection_create(uint32_t capacity) {
  if (capacity == 0 || capacity > PSX_PROJECTION_MAX_CAPACITY) return nullptr;
  auto *h = new (std::nothrow) PSXProjectionHistory;
  if (!h) return nullptr;
  try {
    h->current.reserve(capacity);
    h->previous.reserve(capacity);
  } catch (const std::bad_alloc &) {
    delete h;
    return nullptr;
  }
  h->capacity = capacity;
  h->next = histories;
  histories = h;
  return h;
}

void psx_projection_destroy(PSXProjectionHistory *history) {
  if (!history) return;
  clear_history(history);
  for (PSXProjectionHistory **p = &histories; *p; p = &(*p)->next) {
    if (*p == history) {
      *p = history->next;
      break;
    }
  }
  delete history;
}

void psx_projection_invalidate(PSXProjectionHistory *history) {
  if (history) clear_history(history);
}

void psx_projection_reset_session(void) {
  for (PSXProjectionHistory *h = histories; h; h = h->next) clear_history(h);
  active = nullptr;
  g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(PSXProjectionHistory *history) {
  if (!history || g_psx_render_pass_active) return;
  history->previous.swap(history->current);
  history->current.clear();
  history->stats = PSXProjectionStats{};
  history->capturing = 1;
  history->replaying = 0;
  activate(history);
}

void psx_projection_capture_end(PSXProjectionHistory *history, int frames, double max_distance) {
  if (!history) return;
  PSXProjectionHistory *h = history;
  h->capturing = 0;
  deactivate(h);
  h->stats.captured = uint32_t(h->current.size());
  h->index.clear();
  // A distance that is not a finite, non-negative number pairs nothing.
  const bool distance_ok = std::isfinite(max_distance) && max_distance >= 0;
  if (frames < 1 || frames > 8 || !distance_ok || !h->previous_valid || h->stats.overflow) {
    h->stats.unmatched = h->stats.captured;
  } else {
    pair_records(h, frames, max_distance);
  }
  h->previous_valid = h->stats.overflow == 0 && !h->current.empty();
  build_index(h->index, h->current);
}

void psx_projection_replay_begin(PSXProjectionHistory *history, uint32_t phase_q16) {
  if (!history || !g_psx_render_pass_active) return;
  history->replaying = 1;
  history->capturing = 0;
  history->used.assign(history->current.size(), 0);
  history->phase = double(phase_q16 > 65536 ? 65536 : phase_q16) / 65536.0;
  history->stats.replayed = 0;
  activate(history);
}

void psx_projection_replay_end(PSXProjectionHistory *history) {
  if (!history) return;
  history->replaying = 0;
  deactivate(history);
}

void psx_projection_stats(const PSXProjectionHistory *history, PSXProjectionStats *out) {
  if (!out) return;
  *out = history ? history->stats : PSXProjectionStats{};
}

int psx_projection_command(CPUState *cpu, uint32_t command, int) {
  PSXProjectionHistory *h = active;
  const uint32_t op = command & 0x3F;
  if (!h || !cpu || (op != kOpRtps && op != kOpRtpt)) return 0;
  if (h->replaying && !g_psx_render_pass_active) {
    h->replaying = 0;
    deactivate(h);
    return 0;
  }
  if (!g_psx_render_pass_active && h->capturing) {
    if (h->current.size() >= h->capacity) {
      ++h->stats.overflow;
      return 0;
    }
    h->current.push_back(record_of(cpu, command));
    return 0;
  }
  if (!h->replaying || !g_psx_render_pass_active) return 0;
  const Projection live = record_of(cpu, command);
  const auto it = h->index.find(live.key);
  if (it == h->index.end()) return 0;
  for (uint32_t i : it->second) {
    Projection &r = h->current[i];
    if (h->used[i] || !same_inputs(r, live) || !same_matrix(r.matrix, live.matrix)) continue;
    h->used[i] = 1;
    if (!r.paired || same_matrix(r.paired_matrix, r.matrix)) return 0;
    PSXMotionMatrix blended;
    psx_motion_blend_matrix(&r.paired_matrix, &r.matrix, &blended, h->phase, kReplayMaxAngle);
    set_gte_matrix(cpu, blended);
    ++h->stats.replayed;
    return 1;
  }
  return 0;
}

}  // extern "C"
