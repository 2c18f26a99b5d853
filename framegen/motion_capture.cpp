// Motion capture of guest transforms (framegen/motion_capture.h). All
// roundings are to nearest, ties away from zero.
#include "framegen/motion_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mods/kelvantor_plugin.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOne = 4096.0;

int32_t round_to_int(double v) {
  const double r = std::round(v);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return int32_t(r);
}

int32_t lerp_int(int32_t a, int32_t b, double t) { return round_to_int(double(a) + (double(b) - double(a)) * t); }

// A difference of angles taken modulo 4096 into -2047..2048.
int32_t wrap_angle(int64_t d) {
  int64_t w = ((d % 4096) + 4096) % 4096;
  if (w > 2048) w -= 4096;
  return int32_t(w);
}

struct Mat {
  double m[9];
};

Mat to_mat(const int32_t *v) {
  Mat r{};
  for (int i = 0; i < 9; ++i) r.m[i] = double(v[i]);
  return r;
}

double det(const Mat &a) {
  const double *m = a.m;
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool orthonormal(const Mat &a) {
  for (int r = 0; r < 3; ++r) {
    const double *row = a.m + 3 * r;
    const double len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (!(std::fabs(len - kOne) <= 163.84)) return false;
  }
  for (int r = 0; r < 3; ++r) {
    for (int s = r + 1; s < 3; ++s) {
      const double *p = a.m + 3 * r;
      const double *q = a.m + 3 * s;
      if (!(std::fabs(p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) <= 671088.64)) return false;
    }
  }
  return true;
}

// Negates the third row of each reflection; how many were negated.
int proper_pair(Mat &a, Mat &b) {
  int n = 0;
  for (Mat *x : {&a, &b}) {
    if (det(*x) < 0) {
      for (int c = 6; c < 9; ++c) x->m[c] = -x->m[c];
      ++n;
    }
  }
  return n;
}

struct Quat {
  double w, x, y, z;
};

Quat to_quat(const Mat &a) {
  double m[9];
  for (int i = 0; i < 9; ++i) m[i] = a.m[i] / kOne;
  const double tr = m[0] + m[4] + m[8];
  Quat q{};
  if (tr > 0) {
    const double s = 2.0 * std::sqrt(tr + 1.0);
    q = {s / 4, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
  } else if (m[0] >= m[4] && m[0] >= m[8]) {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[0] - m[4] - m[8]));
    q = {(m[7] - m[5]) / s, s / 4, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
  } else if (m[4] >= m[8]) {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[4] - m[0] - m[8]));
    q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, s / 4, (m[5] + m[7]) / s};
  } else {
    const double s = 2.0 * std::sqrt(std::max(0.0, 1.0 + m[8] - m[0] - m[4]));
    q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4};
  }
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

double qdot(const Quat &a, const Quat &b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

// The angle between two orthonormal rotations: 2*pi for a reflection paired
// with a proper rotation.
double rotation_angle(const int32_t *a, const int32_t *b) {
  Mat ma = to_mat(a), mb = to_mat(b);
  if (proper_pair(ma, mb) == 1) return 2.0 * kPi;
  return 2.0 * std::acos(std::min(std::fabs(qdot(to_quat(ma), to_quat(mb))), 1.0));
}

bool rotation_plausible(const int32_t *a, const int32_t *b, double max_angle) {
  if (orthonormal(to_mat(a)) && orthonormal(to_mat(b))) return rotation_angle(a, b) <= max_angle;
  for (int i = 0; i < 9; ++i) {
    if (std::llabs(int64_t(a[i]) - int64_t(b[i])) > 4096) return false;
  }
  return true;
}

int32_t clamp_element(double v) { return int32_t(std::round(std::clamp(v, -32768.0, 32767.0))); }

// Blends rotation a (t = 0) toward b (t = 1) into out; 1 when blended, 0 when
// out took b's rotation.
int blend_rotation(const int32_t *a, const int32_t *b, int32_t *out, double t, double max_angle) {
  if (max_angle <= 0) max_angle = kPi;
  Mat ma = to_mat(a), mb = to_mat(b);
  if (orthonormal(ma) && orthonormal(mb)) {
    const int reflections = proper_pair(ma, mb);
    if (reflections != 1) {
      const Quat qa = to_quat(ma);
      Quat qb = to_quat(mb);
      const double dot = qdot(qa, qb);
      const double theta = std::acos(std::min(std::fabs(dot), 1.0));
      if (!(2.0 * theta > max_angle)) {
        if (dot < 0) qb = {-qb.w, -qb.x, -qb.y, -qb.z};
        double w0 = 1.0 - t, w1 = t;
        if (theta > 1e-6) {
          const double s = std::sin(theta);
          w0 = std::sin((1.0 - t) * theta) / s;
          w1 = std::sin(t * theta) / s;
        }
        const Quat q{w0 * qa.w + w1 * qb.w, w0 * qa.x + w1 * qb.x, w0 * qa.y + w1 * qb.y, w0 * qa.z + w1 * qb.z};
        const double r[9] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y),
                             2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x),
                             2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y)};
        for (int i = 0; i < 9; ++i) out[i] = clamp_element(r[i] * kOne);
        if (reflections == 2) {
          for (int c = 6; c < 9; ++c) out[c] = clamp_element(-double(out[c]));
        }
        return 1;
      }
    }
  } else {
    bool near = true;
    for (int i = 0; i < 9; ++i) near = near && std::llabs(int64_t(a[i]) - int64_t(b[i])) <= 4096;
    if (near) {
      for (int i = 0; i < 9; ++i) out[i] = lerp_int(a[i], b[i], t);
      return 1;
    }
  }
  std::memcpy(out, b, 9 * sizeof(int32_t));
  return 0;
}

bool entry_less(const PSXMotionEntry &a, const PSXMotionEntry &b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.type != b.type) return a.type < b.type;
  return a.sequence < b.sequence;
}

// (address, type) order alone.
int location_cmp(const PSXMotionEntry &a, uint32_t address, uint32_t type) {
  if (a.address != address) return a.address < address ? -1 : 1;
  if (a.type != type) return a.type < type ? -1 : 1;
  return 0;
}

void prepare_buffer(PSXMotionSet *set, int b) {
  if (set->prepared[b]) return;
  PSXMotionEntry *e = set->entries[b];
  const uint32_t n = set->count[b];
  std::sort(e, e + n, entry_less);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (kept > 0 && location_cmp(e[kept - 1], e[i].address, e[i].type) == 0) {
      e[kept - 1] = e[i];  // the value tracked last wins
    } else {
      e[kept++] = e[i];
    }
  }
  set->count[b] = kept;
  set->prepared[b] = 1;
}

double distance3(const int32_t *a, const int32_t *b) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = double(a[i]) - double(b[i]);
    s += d * d;
  }
  return std::sqrt(s);
}

bool pair_plausible(const PSXMotionEntry &p, const PSXMotionEntry &c, double limit, double angle, bool angle_given) {
  switch (c.type) {
    case PSX_MOTION_MATRIX:
      return distance3(p.translation, c.translation) <= limit && rotation_plausible(p.values, c.values, angle);
    case PSX_MOTION_ROTATION:
      return rotation_plausible(p.values, c.values, angle);
    case PSX_MOTION_TRANSLATION:
      return distance3(p.translation, c.translation) <= limit;
    case PSX_MOTION_WORD_VECTOR:
    case PSX_MOTION_HALF_VECTOR:
      return distance3(p.values, c.values) <= limit;
    case PSX_MOTION_ANGLES: {
      const double u = angle_given ? angle * 4096.0 / (2.0 * kPi) : 2048.0;
      for (int i = 0; i < 3; ++i) {
        if (!(std::abs(wrap_angle(int64_t(c.values[i]) - p.values[i])) <= u)) return false;
      }
      return true;
    }
    case PSX_MOTION_WORD:
      return std::fabs(double(c.values[0]) - double(p.values[0])) <= limit;
    default:
      return false;
  }
}

// The value of `prev` blended toward `cur` at t, in the layout of an entry.
PSXMotionEntry blend_entry(const PSXMotionEntry &prev, const PSXMotionEntry &cur, double t) {
  PSXMotionEntry out = cur;
  switch (cur.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
      blend_rotation(prev.values, cur.values, out.values, t, kPi);
      for (int i = 0; i < 3; ++i) out.translation[i] = lerp_int(prev.translation[i], cur.translation[i], t);
      break;
    case PSX_MOTION_TRANSLATION:
      for (int i = 0; i < 3; ++i) out.translation[i] = lerp_int(prev.translation[i], cur.translation[i], t);
      break;
    case PSX_MOTION_ANGLES:
      for (int i = 0; i < 3; ++i)
        out.values[i] = round_to_int(double(prev.values[i]) +
                                     double(wrap_angle(int64_t(cur.values[i]) - prev.values[i])) * t);
      break;
    default:
      for (int i = 0; i < 3; ++i) out.values[i] = lerp_int(prev.values[i], cur.values[i], t);
      break;
  }
  return out;
}

PSXMotionMatrix entry_matrix(const PSXMotionEntry &e) {
  PSXMotionMatrix m{};
  for (int i = 0; i < 9; ++i) m.m[i] = int16_t(e.values[i]);
  for (int i = 0; i < 3; ++i) m.t[i] = e.translation[i];
  return m;
}

void export_entry(const PSXMotionEntry &e, PSXMotionValue *out) {
  std::memset(out, 0, sizeof *out);
  switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION:
      out->matrix = entry_matrix(e);
      break;
    case PSX_MOTION_WORD:
      out->v[0] = e.values[0];
      break;
    default:
      for (int i = 0; i < 3; ++i) out->v[i] = e.values[i];
      break;
  }
}

void write_entry(const PSXMotionEntry &e) {
  const uint32_t a = e.address;
  switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION: {
      const PSXMotionMatrix m = entry_matrix(e);
      psx_motion_write_matrix(a, &m, e.type == PSX_MOTION_MATRIX);
      break;
    }
    case PSX_MOTION_ROTATION:
      for (uint32_t i = 0; i < 9; ++i) psx_mod_write_half(a + 2 * i, uint32_t(e.values[i]) & 0xFFFF);
      break;
    case PSX_MOTION_WORD_VECTOR:
      for (uint32_t i = 0; i < 3; ++i) psx_mod_write_word(a + 4 * i, uint32_t(e.values[i]));
      break;
    case PSX_MOTION_HALF_VECTOR:
      for (uint32_t i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, uint32_t(e.values[i]) & 0xFFFF);
      break;
    case PSX_MOTION_ANGLES:
      for (uint32_t i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, uint32_t(e.values[i]) & 0xFFF);
      break;
    case PSX_MOTION_WORD:
      psx_mod_write_word(a, uint32_t(e.values[0]));
      break;
    default:
      break;
  }
}

int32_t read_shalf(uint32_t address) { return int16_t(uint16_t(psx_mod_read_half(address))); }

}  // namespace

extern "C" {

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t v : {a, b, c}) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  }
  return h;
}

PSXMotionSet *psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  auto *set = static_cast<PSXMotionSet *>(std::calloc(1, sizeof(PSXMotionSet)));
  if (!set) return nullptr;
  set->capacity = capacity;
  set->entries[0] = static_cast<PSXMotionEntry *>(std::calloc(capacity, sizeof(PSXMotionEntry)));
  set->entries[1] = static_cast<PSXMotionEntry *>(std::calloc(capacity, sizeof(PSXMotionEntry)));
  set->matches = static_cast<PSXMotionMatch *>(std::calloc(capacity, sizeof(PSXMotionMatch)));
  if (!set->entries[0] || !set->entries[1] || !set->matches) {
    psx_motion_set_destroy(set);
    return nullptr;
  }
  return set;
}

void psx_motion_set_destroy(PSXMotionSet *set) {
  if (!set) return;
  std::free(set->entries[0]);
  std::free(set->entries[1]);
  std::free(set->matches);
  std::free(set);
}

void psx_motion_invalidate(PSXMotionSet *set) {
  if (!set) return;
  set->previous_valid = 0;
  set->valid[0] = set->valid[1] = 0;
  set->count[0] = set->count[1] = 0;
  set->match_count = 0;
  set->frame_delta = 0;
}

void psx_motion_begin(PSXMotionSet *set, int32_t frame_id) {
  if (!set) return;
  set->previous_valid = set->valid[set->current];
  set->current ^= 1;
  const int b = set->current;
  set->count[b] = 0;
  set->frame_id[b] = frame_id;
  set->valid[b] = 1;
  set->prepared[b] = 0;
  set->match_count = 0;
  set->frame_delta = 0;
}

void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix *out) {
  if (!out) return;
  for (uint32_t i = 0; i < 9; ++i) out->m[i] = int16_t(uint16_t(psx_mod_read_half(address + 2 * i)));
  out->pad = 0;
  for (uint32_t i = 0; i < 3; ++i) out->t[i] = int32_t(psx_mod_read_word(address + 20 + 4 * i));
}

void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix *m, int rotation) {
  if (!m) return;
  if (rotation) {
    for (uint32_t i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, uint16_t(m->m[i]));
  }
  for (uint32_t i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, uint32_t(m->t[i]));
}

int psx_motion_track(PSXMotionSet *set, uint32_t type, uint32_t address, int32_t tag) {
  if (!set || type < 1 || type > 7) return 0;
  const int b = set->current;
  if (!set->valid[b] || set->count[b] >= set->capacity) return 0;
  PSXMotionEntry &e = set->entries[b][set->count[b]];
  std::memset(&e, 0, sizeof e);
  e.address = address;
  e.tag = tag;
  e.type = uint8_t(type);
  e.sequence = set->count[b];
  switch (type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION:
      for (uint32_t i = 0; i < 9; ++i) e.values[i] = read_shalf(address + 2 * i);
      if (type != PSX_MOTION_ROTATION) {
        for (uint32_t i = 0; i < 3; ++i) e.translation[i] = int32_t(psx_mod_read_word(address + 20 + 4 * i));
      }
      break;
    case PSX_MOTION_WORD_VECTOR:
      for (uint32_t i = 0; i < 3; ++i) e.values[i] = int32_t(psx_mod_read_word(address + 4 * i));
      break;
    case PSX_MOTION_HALF_VECTOR:
    case PSX_MOTION_ANGLES:
      for (uint32_t i = 0; i < 3; ++i) e.values[i] = read_shalf(address + 2 * i);
      break;
    case PSX_MOTION_WORD:
      e.values[0] = int32_t(psx_mod_read_word(address));
      break;
  }
  ++set->count[b];
  set->prepared[b] = 0;
  return 1;
}

uint32_t psx_motion_prepare(PSXMotionSet *set, const PSXMotionLimits *limits, PSXMotionStats *stats) {
  if (stats) std::memset(stats, 0, sizeof *stats);
  if (!set || !set->valid[set->current]) return 0;
  const int cur = set->current, prev = cur ^ 1;
  prepare_buffer(set, cur);
  set->match_count = 0;
  set->frame_delta = 0;
  uint32_t rejected = 0, unmatched = 0;
  const uint32_t d = uint32_t(set->frame_id[cur]) - uint32_t(set->frame_id[prev]);
  if (set->previous_valid && set->valid[prev] && d >= 1 && d <= 8) {
    set->frame_delta = d;
    prepare_buffer(set, prev);
    const double dist = limits ? limits->max_distance : 0.0;
    const double ang = limits ? limits->max_angle : 0.0;
    const double limit = dist > 0 ? double(d) * dist : INFINITY;
    const double angle = ang > 0 ? ang : kPi;
    const PSXMotionEntry *pe = set->entries[prev];
    const PSXMotionEntry *ce = set->entries[cur];
    uint32_t j = 0;
    for (uint32_t i = 0; i < set->count[cur]; ++i) {
      while (j < set->count[prev] && location_cmp(pe[j], ce[i].address, ce[i].type) < 0) ++j;
      if (j < set->count[prev] && location_cmp(pe[j], ce[i].address, ce[i].type) == 0 && pe[j].tag == ce[i].tag) {
        if (pair_plausible(pe[j], ce[i], limit, angle, ang > 0)) {
          set->matches[set->match_count++] = {j, i};
        } else {
          ++rejected;
        }
      } else {
        ++unmatched;
      }
    }
  } else {
    unmatched = set->count[cur];
  }
  if (stats) *stats = {set->count[cur], set->match_count, rejected, unmatched, set->frame_delta};
  return set->match_count;
}

void psx_motion_apply(PSXMotionSet *set, double t) {
  if (!set || set->match_count == 0) return;
  const int cur = set->current, prev = cur ^ 1;
  for (uint32_t k = 0; k < set->match_count; ++k) {
    const PSXMotionMatch &m = set->matches[k];
    write_entry(blend_entry(set->entries[prev][m.previous], set->entries[cur][m.current], t));
  }
}

int psx_motion_blend_at(PSXMotionSet *set, uint32_t type, uint32_t address, PSXMotionValue *out, double t) {
  if (!set || !out || !set->valid[set->current]) return -1;
  const int cur = set->current, prev = cur ^ 1;
  const PSXMotionEntry *ce = set->entries[cur];
  const uint32_t n = set->count[cur];
  if (set->prepared[cur]) {
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (location_cmp(ce[mid], address, type) < 0) lo = mid + 1;
      else hi = mid;
    }
    if (lo >= n || location_cmp(ce[lo], address, type) != 0) return -1;
    for (uint32_t k = 0; k < set->match_count; ++k) {
      if (set->matches[k].current == lo) {
        export_entry(blend_entry(set->entries[prev][set->matches[k].previous], ce[lo], t), out);
        return 1;
      }
    }
    export_entry(ce[lo], out);
    return 0;
  }
  for (uint32_t i = n; i-- > 0;) {
    if (location_cmp(ce[i], address, type) == 0) {
      export_entry(ce[i], out);
      return 0;
    }
  }
  return -1;
}

int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, PSXMotionMatrix *out, double t,
                            double max_angle) {
  if (!a || !b || !out) return 0;
  int32_t ra[9], rb[9], ro[9];
  for (int i = 0; i < 9; ++i) {
    ra[i] = a->m[i];
    rb[i] = b->m[i];
  }
  const int blended = blend_rotation(ra, rb, ro, t, max_angle);
  PSXMotionMatrix r{};
  for (int i = 0; i < 9; ++i) r.m[i] = int16_t(ro[i]);
  for (int i = 0; i < 3; ++i) r.t[i] = blended ? lerp_int(a->t[i], b->t[i], t) : b->t[i];
  *out = r;
  return blended;
}

}  // extern "C"
