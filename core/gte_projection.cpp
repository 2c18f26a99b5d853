// Perspective projection with the runtime's screen adjustments (FOV scale,
// widescreen, far-dome expansion, render-pass cameras), the geometry
// correction cache, frame-generation sources and the post-processing
// publication, plus the controls that set them.
#include "core/gte_projection.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <numeric>
#include <string>

#include "core/config_hooks.h"
#include "core/frame_counter.h"
#include "core/gte_gpu_hooks.h"
#include "core/gte_math.h"
#include "core/pgxp.h"
#include "core/services.h"

namespace Kelvantor::GTE {

namespace {

using namespace detail;

// ---- Settings ----
int32_t s_h_scale_num = 1, s_h_scale_den = 1;
int32_t s_ws_xnum = 1, s_ws_xden = 1;
bool s_ws_suppress = false;
int32_t s_ws_far_threshold = 900;
bool s_ws_dome_on = false;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;

// The runtime does not track which code issued a projection; the dome list
// is tested for this value (site 0 minus 8, masked).
constexpr uint32_t kDomeListedSite = 0x1FFFFFF8u;

// ---- Depth statistics ----
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;

// ---- Dome probe ----
struct DomeProbeRecord {
  uint32_t site, count, largest;
};
bool s_dome_probe_on = false;
int32_t s_dome_probe_thr = 4000;
DomeProbeRecord s_dome_probe[48];

// ---- Render pose ----
GteRenderPose s_render_pose{};
bool s_render_rotate = false;
GteRenderView s_render_view{};
static_assert(sizeof(GteRenderPose) == 176, "render pose record is 176 bytes");

// ---- Post-processing publication ----
std::atomic<uint32_t> s_postfx_projection{0};
struct PostfxPublished {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> word{0};
  std::atomic<uint32_t> h{0};
  std::atomic<int32_t> ofx{0};
  std::atomic<int32_t> ofy{0};
};
PostfxPublished s_postfx_pub;
struct PostfxLast {
  uint32_t word, h;
  int32_t ofx, ofy;
  bool valid;
};
PostfxLast s_postfx_last{};

// ---- Geometry-correction cache ----
struct GteGeomEntry {
  int32_t x, y;
  uint32_t generation;
  int32_t ambiguous;
};
static_assert(sizeof(GteGeomEntry) == 16, "geometry cache entry is 16 bytes");
constexpr size_t kScreenCells = 2048u * 2048u;
GteGeomEntry* s_geom_cache = nullptr;
bool s_geom_enabled = false;
uint32_t s_geom_generation = 1;
uint64_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

// ---- Frame-generation sources ----
struct GteFgSourceCell {
  uint32_t primary, secondary, stamp;
};
static_assert(sizeof(GteFgSourceCell) == 12, "source cell is 12 bytes");
static_assert(sizeof(GteFgSourceRecord) == 28, "source record is 28 bytes");
constexpr uint32_t kFgRingSize = 131072;
GteFgSourceCell* s_fgsrc = nullptr;
GteFgSourceRecord* s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;

// ---- Division ----
uint8_t s_gte_div_table[257];
bool s_gte_div_built = false;

// ---- Speculative runs ----
int32_t s_speculative_depth = 0;
bool s_speculative_timeline_invalidated = false;

// ---- Geometry checkpoint: an undo log over the cache ----
struct GeomUndo {
  GteGeomEntry* where;
  GteGeomEntry old;
};
static_assert(sizeof(GeomUndo) == 24, "a geometry undo record is 24 bytes");
int32_t s_gck_depth = 0;
uint8_t* s_gck_bits = nullptr;
GeomUndo* s_gck_log = nullptr;
size_t s_gck_n = 0, s_gck_cap = 0;
bool s_gck_lossy = false;
uint32_t s_gck_generation = 0;
GteGeomEntry* s_gck_cache = nullptr;
int32_t s_gck_spec_depth = 0;
bool s_gck_spec_invalidated = false;

// Logs a cache entry once before a change inside a checkpoint.
void gck_note(size_t cell) {
  if (s_gck_depth <= 0 || s_gck_lossy) return;
  if (!s_gck_bits || s_gck_cache != s_geom_cache) {
    s_gck_lossy = true;
    return;
  }
  uint8_t& byte = s_gck_bits[cell >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (cell & 7));
  if (byte & mask) return;
  if (s_gck_n == s_gck_cap) {
    const size_t cap = s_gck_cap ? s_gck_cap * 2 : 16384;
    auto* grown = static_cast<GeomUndo*>(std::realloc(s_gck_log, cap * sizeof(GeomUndo)));
    if (!grown) {
      s_gck_lossy = true;
      return;
    }
    s_gck_log = grown;
    s_gck_cap = cap;
  }
  s_gck_log[s_gck_n++] = GeomUndo{&s_geom_cache[cell], s_geom_cache[cell]};
  byte |= mask;
}

// NCLIP records, the zero-safe flag and the geometry generation.
void timeline_reset() {
  gte_nclip_records_invalidate();
  s_nclip_last_zero_safe = false;
  gte_geometry_generation_advance();
}

bool s_netplay_fov_reported = false;

size_t screen_cell(int32_t sx, int32_t sy) {
  return static_cast<size_t>(sy + 1024) * 2048u + static_cast<size_t>(sx + 1024);
}

bool in_lookup_range(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }

int32_t word_x(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
int32_t word_y(uint32_t word) { return static_cast<int16_t>(word >> 16); }

void record_depth(uint32_t sz3, bool far) {
  if (gte_replay_sandbox_open()) return;
  const int32_t z = static_cast<int32_t>(sz3);
  if (z < s_ws_sz_min) s_ws_sz_min = z;
  if (z > s_ws_sz_max) s_ws_sz_max = z;
  ++s_ws_sz_n;
  if (far) ++s_ws_sz_far;
}

bool dome_site_listed() {
  for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i) {
    if (s_ws_dome_call_sites[i] == kDomeListedSite) return true;
  }
  return false;
}

void dome_probe_note(uint32_t site, uint32_t sz3) {
  for (DomeProbeRecord& r : s_dome_probe) {
    if (r.count != 0 && r.site == site) {
      ++r.count;
      if (sz3 > r.largest) r.largest = sz3;
      return;
    }
  }
  for (DomeProbeRecord& r : s_dome_probe) {
    if (r.count == 0) {
      r = DomeProbeRecord{site, 1, sz3};
      return;
    }
  }
}

void postfx_publish(uint32_t h, int32_t ofx, int32_t ofy) {
  const uint32_t word = s_postfx_projection.load(std::memory_order_acquire);
  if ((word & 1) == 0) return;
  if (s_postfx_last.valid && s_postfx_last.word == word && s_postfx_last.h == h && s_postfx_last.ofx == ofx &&
      s_postfx_last.ofy == ofy) {
    return;
  }
  s_postfx_pub.sequence.fetch_add(1, std::memory_order_acq_rel);
  s_postfx_pub.h.store(h, std::memory_order_release);
  s_postfx_pub.ofx.store(ofx, std::memory_order_release);
  s_postfx_pub.ofy.store(ofy, std::memory_order_release);
  s_postfx_pub.word.store(word, std::memory_order_release);
  s_postfx_pub.sequence.fetch_add(1, std::memory_order_acq_rel);
  s_postfx_last = PostfxLast{word, h, ofx, ofy, true};
}

void geometry_cache_note(int32_t sx, int32_t sy, int64_t x, int64_t y) {
  const size_t cell = screen_cell(sx, sy);
  GteGeomEntry& e = s_geom_cache[cell];
  const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
  if (e.generation == s_geom_generation) {
    if ((e.x != px || e.y != py) && !e.ambiguous) {
      gck_note(cell);
      e.ambiguous = 1;
    }
  } else {
    gck_note(cell);
    e = GteGeomEntry{px, py, s_geom_generation, 0};
  }
}

void build_div_table() {
  for (int i = 0; i <= 256; ++i) {
    const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    s_gte_div_table[i] = static_cast<uint8_t>(v > 0 ? v : 0);
  }
  s_gte_div_built = true;
}

int64_t clamp_precise(int64_t v) {
  if (v < -0x10000000) return -0x10000000;
  if (v > 0x0FFFFFFF) return 0x0FFFFFFF;
  return v;
}

void free_fg_sources() {
  std::free(s_fgsrc);
  std::free(s_fgsrc_ring);
  s_fgsrc = nullptr;
  s_fgsrc_ring = nullptr;
}

uint32_t fnv1a_word(uint32_t hash, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    hash ^= (word >> (8 * i)) & 0xFF;
    hash *= 0x01000193u;
  }
  return hash;
}

// A ring record still holds the sequence and lies within 2 units of rec.
bool ring_live(uint32_t seq) { return seq != 0 && s_fgsrc_ring[seq & (kFgRingSize - 1)].sequence == seq; }

bool ring_close(uint32_t seq, const GteFgSourceRecord& rec) {
  const GteFgSourceRecord& o = s_fgsrc_ring[seq & (kFgRingSize - 1)];
  return std::llabs(static_cast<int64_t>(o.cam_x) - rec.cam_x) <= 2 &&
         std::llabs(static_cast<int64_t>(o.cam_y) - rec.cam_y) <= 2 &&
         std::llabs(static_cast<int64_t>(o.cam_z) - rec.cam_z) <= 2;
}

uint32_t ring_hash(uint32_t seq) { return s_fgsrc_ring[seq & (kFgRingSize - 1)].source_hash; }

void fgsrc_note(const GTEState& s, uint32_t sxy, const GteVector& v, uint32_t call_site) {
  const int32_t sx = word_x(sxy), sy = word_y(sxy);
  if (!in_lookup_range(sx, sy)) return;

  uint32_t hash = fnv1a_word(0x811C9DC5u, call_site);
  hash = fnv1a_word(hash, static_cast<uint16_t>(v.x));
  hash = fnv1a_word(hash, static_cast<uint16_t>(v.y));
  hash = fnv1a_word(hash, static_cast<uint16_t>(v.z));
  if (hash == 0) hash = 1;

  if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
  const uint32_t seq = s_fgsrc_seq;
  GteFgSourceRecord rec{};
  rec.sequence = seq;
  rec.source_hash = hash;
  rec.call_site = call_site;
  int32_t cam[3];
  for (int r = 0; r < 3; ++r) {
    const int64_t a = static_cast<int64_t>(s.TR[r]) * 0x1000 + static_cast<int64_t>(s.RT[r][0]) * v.x +
                      static_cast<int64_t>(s.RT[r][1]) * v.y + static_cast<int64_t>(s.RT[r][2]) * v.z;
    cam[r] = static_cast<int32_t>(a >> 12);
  }
  rec.cam_x = cam[0];
  rec.cam_y = cam[1];
  rec.cam_z = cam[2];
  rec.h_scaled = gte_h_scaled(s.H);
  s_fgsrc_ring[seq & (kFgRingSize - 1)] = rec;

  const uint32_t stamp = static_cast<uint32_t>(s_frame_count + 1) & 0x7FFFFFFFu;
  GteFgSourceCell& cell = s_fgsrc[screen_cell(sx, sy)];
  if ((cell.stamp >> 1) != stamp) {
    cell = GteFgSourceCell{seq, 0, stamp * 2};
    return;
  }
  if (ring_live(cell.primary) && ring_close(cell.primary, rec)) {
    if (hash < ring_hash(cell.primary)) cell.primary = seq;
    return;
  }
  if (cell.secondary == 0) {
    cell.secondary = seq;
  } else if (ring_live(cell.secondary) && ring_close(cell.secondary, rec)) {
    if (hash < ring_hash(cell.secondary)) cell.secondary = seq;
  } else {
    cell.stamp |= 1;
  }
}

int geometry_lookup(uint32_t word, int32_t* x, int32_t* y, bool count) {
  if (!s_geom_cache || !s_geom_enabled || gte_speculative_run_open()) return 0;
  const int32_t sx = word_x(word), sy = word_y(word);
  if (!in_lookup_range(sx, sy)) return 0;
  if (count) ++s_geom_lookups;
  const GteGeomEntry& e = s_geom_cache[screen_cell(sx, sy)];
  if (e.generation != s_geom_generation) {
    if (count) ++s_geom_miss_unrec;
    return 0;
  }
  if (e.ambiguous) {
    if (count) ++s_geom_miss_ambig;
    return 0;
  }
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (count) ++s_geom_hits;
  return 1;
}

}  // namespace

bool gte_speculative_run_open() { return s_speculative_depth > 0; }

uint32_t gte_geometry_generation() { return s_geom_generation; }

void gte_geometry_generation_advance() {
  if (s_geom_generation == 0xFFFFFFFFu) {
    if (s_gck_depth > 0) s_gck_lossy = true;
    if (s_geom_cache) std::memset(s_geom_cache, 0, kScreenCells * sizeof(GteGeomEntry));
    s_geom_generation = 1;
  } else {
    ++s_geom_generation;
  }
}

uint32_t gte_h_scaled(uint32_t h) {
  if (s_h_scale_num == s_h_scale_den || h == 0) return h;
  if (psx_svc_netplay_active()) {
    if (!s_netplay_fov_reported) {
      s_netplay_fov_reported = true;
      std::fprintf(stderr, "kelvantor: fov_scale ignored while netplay is active\n");
    }
    return h;
  }
  const int64_t prod = static_cast<int64_t>(h) * s_h_scale_num;
  if (prod < s_h_scale_den) return 1;
  const int64_t v = prod / s_h_scale_den;
  return v > 0xFFFF ? 0xFFFFu : static_cast<uint32_t>(v);
}

uint32_t gte_unr_divide(uint32_t h, uint32_t sz3) {
  if (h >= sz3 * 2) return 0x1FFFF;
  if (!s_gte_div_built) build_div_table();
  const int z = __builtin_clz(sz3) - 16;  // sz3 is 16 bits and nonzero here
  const uint64_t n = static_cast<uint64_t>(h) << z;
  int64_t d = static_cast<int64_t>(sz3) << z;
  const int64_t u = s_gte_div_table[(d - 0x7FC0) >> 7] + 0x101;
  d = (0x2000080 - d * u) >> 8;
  d = (0x0000080 + d * u) >> 8;
  const uint64_t q = (n * static_cast<uint64_t>(d) + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}

void gte_rtps_internal(GTEState& s, const GteVector& v, bool last, uint32_t command) {
  const int sh = shift_of(command);
  const bool lm = lm_of(command);
  const bool sandbox = gte_replay_sandbox_open();
  const GteRenderPose& pose = s_render_pose;

  // 1. Pass switches.
  const bool projective = pose.projective != 0 && g_gte_gpu_hooks.render_projective_enabled() != 0;
  const bool use_matrix = pose.use_matrix != 0 && projective;
  const bool add_view = !(s_render_rotate || use_matrix);
  const int64_t view[3] = {s_render_view.x, s_render_view.y, s_render_view.z};

  // 2. Transform.
  int64_t mac[3];
  for (int r = 0; r < 3; ++r) {
    int64_t a = (static_cast<int64_t>(s.TR[r]) + (add_view ? view[r] : 0)) * 0x1000;
    a = acc44(s, r + 1, a + static_cast<int64_t>(s.RT[r][0]) * v.x);
    a = acc44(s, r + 1, a + static_cast<int64_t>(s.RT[r][1]) * v.y);
    mac[r] = acc44(s, r + 1, a + static_cast<int64_t>(s.RT[r][2]) * v.z);
  }

  // 3. Render-pass camera.
  if (s_render_rotate || use_matrix) {
    int64_t out[3];
    for (int r = 0; r < 3; ++r) {
      if (use_matrix) {
        const double d = pose.matrix[r * 3] * static_cast<double>(mac[0]) +
                         pose.matrix[r * 3 + 1] * static_cast<double>(mac[1]) +
                         pose.matrix[r * 3 + 2] * static_cast<double>(mac[2]) + pose.translation[r] * 4096.0;
        out[r] = std::llround(d);
      } else {
        const int64_t rot = static_cast<int64_t>(pose.rotation[r * 3]) * mac[0] +
                            static_cast<int64_t>(pose.rotation[r * 3 + 1]) * mac[1] +
                            static_cast<int64_t>(pose.rotation[r * 3 + 2]) * mac[2];
        out[r] = (rot >> 12) + view[r] * 0x1000;
      }
    }
    for (int r = 0; r < 3; ++r) {
      mac[r] = out[r];
      mac_overflow(s, r + 1, mac[r]);
    }
  }

  // 4. MAC and IR; IR3 saturates quietly, its flag follows the depth.
  const int32_t m1 = mac32(mac[0] >> sh), m2 = mac32(mac[1] >> sh), m3 = mac32(mac[2] >> sh);
  s.MAC[1] = m1;
  s.MAC[2] = m2;
  s.MAC[3] = m3;
  s.IR[1] = saturate_ir(s, 1, m1, lm);
  s.IR[2] = saturate_ir(s, 2, m2, lm);
  {
    const int64_t lower = lm ? 0 : -0x8000;
    s.IR[3] = static_cast<int16_t>(m3 < lower ? lower : (m3 > 0x7FFF ? 0x7FFF : m3));
    const int64_t depth = mac[2] >> 12;
    if (depth < -0x8000 || depth > 0x7FFF) s.FLAG |= 1u << 22;
  }

  // 5. Depth FIFO.
  s.SZ[0] = s.SZ[1];
  s.SZ[1] = s.SZ[2];
  s.SZ[2] = s.SZ[3];
  s.SZ[3] = static_cast<uint16_t>(clamp_flag(s, mac[2] >> 12, 0, 0xFFFF, kFlagSzOtz));
  const uint32_t sz3 = s.SZ[3];

  // 6. Division.
  const uint32_t hs = gte_h_scaled(s.H);
  uint32_t q;
  if (hs < sz3 * 2) {
    q = gte_unr_divide(hs, sz3);
  } else {
    q = 0x1FFFF;
    s.FLAG |= kFlagDivide;
  }

  // 7. Horizontal adjustment.
  int64_t x = static_cast<int64_t>(q) * s.IR[1];
  const bool native43 = g_gte_gpu_hooks.present_native_43() != 0;
  const bool wide = s_ws_xnum != s_ws_xden && !native43;
  const bool far = static_cast<int64_t>(sz3) >= s_ws_far_threshold;
  int32_t ratio_num = 1, ratio_den = 1;
  bool recorded = false;  // a vertex counts once even when suppression hands it to the dome rule
  auto record = [&] {
    if (!recorded) record_depth(sz3, far);
    recorded = true;
  };
  auto widen = [&] {
    x = x * s_ws_xnum / s_ws_xden;
    ratio_num = s_ws_xnum;
    ratio_den = s_ws_xden;
  };
  auto dome = [&] {
    if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43) {
      record();
      if (far) {
        x = x * s_ws_dome_num / s_ws_dome_den;
        ratio_num = s_ws_dome_num;
        ratio_den = s_ws_dome_den;
      }
    }
  };
  if (dome_site_listed()) {
    dome();
  } else if (s_ws_suppress && wide) {
    record();
    if (far) {
      dome();
    } else {
      widen();
    }
  } else if (wide) {
    widen();
  } else {
    dome();
  }

  // 8. Dome probe (every vertex files under site 0).
  if (s_dome_probe_on && !sandbox && sz3 >= static_cast<uint32_t>(s_dome_probe_thr)) dome_probe_note(0, sz3);

  // 9. Post-processing publication.
  if (!sandbox) postfx_publish(s.H, s.OFX, s.OFY);

  // 10. Screen position.
  const bool pose_path = pose.projective != 0 && sz3 != 0;
  int64_t y;
  if (pose_path) {
    x = static_cast<int64_t>(s.IR[1]) * pose.x_scale / sz3;
    y = static_cast<int64_t>(s.IR[2]) * pose.y_scale / sz3;
    if (pose.h_divisor != 0) {
      x = static_cast<int64_t>(hs) * x / pose.h_divisor;
      y = static_cast<int64_t>(hs) * y / pose.h_divisor;
    }
    x += static_cast<int64_t>(s.OFX) + pose.x_offset;
    y += static_cast<int64_t>(s.OFY) + pose.y_offset;
  } else {
    x += s.OFX;
    y = static_cast<int64_t>(q) * s.IR[2] + s.OFY;
  }
  if (!lm && sh == 12 && projective && mac[2] > 4095) {
    const double r = pose.h_divisor == 0 ? 1.0 : static_cast<double>(hs) / pose.h_divisor;
    const double m3d = static_cast<double>(mac[2]);
    x = std::llround(pose.x_scale * static_cast<double>(mac[0]) / m3d * r) + s.OFX + pose.x_offset;
    y = std::llround(pose.y_scale * static_cast<double>(mac[1]) / m3d * r) + s.OFY + pose.y_offset;
  }

  // 11. Screen FIFO.
  mac0_check(s, x);
  mac0_check(s, y);
  s.MAC[0] = static_cast<int32_t>(y);
  const int32_t sx = static_cast<int32_t>(clamp_flag(s, x >> 16, -0x400, 0x3FF, kFlagSx));
  const int32_t sy = static_cast<int32_t>(clamp_flag(s, y >> 16, -0x400, 0x3FF, kFlagSy));
  s.SXY[0] = s.SXY[1];
  s.SXY[1] = s.SXY[2];
  s.SXY[2] = s.SXYP = (static_cast<uint32_t>(sy) << 16) | (static_cast<uint32_t>(sx) & 0xFFFF);
  g_gte_gpu_hooks.note_gte_sxy(sx, sy);

  // 12. Precision.
  const double ratio = static_cast<double>(ratio_num) / ratio_den;
  if (!sandbox) {
    const int32_t xc = static_cast<int32_t>(clamp_precise(x));
    const int32_t yc = static_cast<int32_t>(clamp_precise(y));
    if (pose_path) {
      pgxp_gte_push_sxy(xc, yc, sz3, s.SXY[2]);
    } else if (pgxp_preserve_projection() && pgxp_active()) {
      int32_t px = 0, py = 0;
      const int code = pgxp_project_precise(mac[0], mac[1], mac[2], sh, s.IR[1], s.IR[2], sz3, hs, s.OFX, s.OFY,
                                            ratio_num, ratio_den, &px, &py);
      if (code == 2) {
        pgxp_gte_push_sxy(px, py, sz3, s.SXY[2]);
        pgxp_gte_mark_unclamped(static_cast<int32_t>(mac[2] >> 12));
      } else if (code == 1 && pgxp_ppp_accept(px, py, s.SXY[2])) {
        pgxp_gte_push_sxy(px, py, sz3, s.SXY[2]);
      } else {
        pgxp_gte_push_sxy(xc, yc, sz3, s.SXY[2]);
      }
    } else {
      pgxp_gte_push_sxy(xc, yc, sz3, s.SXY[2]);
    }
    if (pgxp_projection_tracking() && !lm && sh == 12) {
      const double z = static_cast<double>(mac[2] >> 12);
      GteProjectionRecord rec{};
      rec.x = static_cast<float>(z * s.OFX / 65536.0 + static_cast<double>(m1) * hs * ratio);
      rec.y = static_cast<float>(z * s.OFY / 65536.0 + static_cast<double>(hs) * static_cast<double>(m2));
      rec.z = static_cast<float>(z);
      rec.w = static_cast<float>(hs / 2);
      pgxp_gte_set_projection(&rec);
    }
  }

  // 13. Geometry correction.
  if (!gte_speculative_run_open() && !sandbox && s_geom_enabled && s_geom_cache && pgxp_position_fallback() &&
      sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022) {
    geometry_cache_note(sx, sy, x, y);
  }

  // 14. Render-pass projection.
  if (projective && !sandbox && pgxp_projection_tracking() && !lm && sh == 12) {
    const double r = pose.h_divisor == 0 ? 1.0 : static_cast<double>(hs) / pose.h_divisor;
    const double m3d = static_cast<double>(mac[2]);
    GteProjectionRecord rec{};
    rec.x = static_cast<float>((pose.x_offset + static_cast<double>(s.OFX)) / 65536.0 * m3d / 4096.0 +
                               static_cast<double>(mac[0]) / 4096.0 * pose.x_scale / 65536.0 * r);
    rec.y = static_cast<float>((pose.y_offset + static_cast<double>(s.OFY)) / 65536.0 * m3d / 4096.0 +
                               static_cast<double>(mac[1]) / 4096.0 * pose.y_scale / 65536.0 * r);
    rec.z = static_cast<float>(m3d / 4096.0);
    rec.w = 1.0f;
    pgxp_gte_set_projection(&rec);
  }

  // 15. Depth cue.
  if (last) {
    const int64_t dq = mac0_check(s, static_cast<int64_t>(q) * s.DQA + s.DQB);
    s.MAC[0] = static_cast<int32_t>(dq);
    s.IR[0] = static_cast<int16_t>(clamp_flag(s, dq >> 12, 0, 0x1000, kFlagIr0));
  }
}

bool gte_fg_sources_present() { return s_fgsrc != nullptr && s_fgsrc_ring != nullptr; }

void gte_fg_sources_note(const GTEState& s, int vertices, uint32_t call_site) {
  if (!gte_fg_sources_present()) return;
  if (vertices == 1) {
    fgsrc_note(s, s.SXY[2], s.V[0], call_site);
  } else {
    for (int i = 0; i < 3; ++i) fgsrc_note(s, s.SXY[i], s.V[i], call_site);
  }
}

}  // namespace Kelvantor::GTE

using namespace Kelvantor::GTE;

extern "C" {

int gte_geometry_correction_lookup(uint32_t word, int32_t* x, int32_t* y) { return geometry_lookup(word, x, y, true); }

int gte_geometry_correction_lookup_probe(uint32_t word, int32_t* x, int32_t* y) {
  return geometry_lookup(word, x, y, false);
}

int gte_fg_source_lookup(uint32_t word, GteFgSourceRecord* records) {
  if (!gte_fg_sources_present() || !records) return 0;
  const int32_t sx = word_x(word), sy = word_y(word);
  if (!in_lookup_range(sx, sy)) return 0;
  const GteFgSourceCell& cell = s_fgsrc[screen_cell(sx, sy)];
  if (cell.primary == 0 || (cell.stamp & 1)) return 0;
  const uint32_t now = static_cast<uint32_t>(s_frame_count + 1);
  if (((now - (cell.stamp >> 1)) & 0x7FFFFFFFu) > 4) return 0;
  int n = 0;
  for (uint32_t seq : {cell.primary, cell.secondary}) {
    if (ring_live(seq)) records[n++] = s_fgsrc_ring[seq & (kFgRingSize - 1)];
  }
  return n;
}

int gte_postfx_projection_read(GtePostfxProjection* out) {
  if (!out) return 0;
  const uint32_t word = s_postfx_projection.load(std::memory_order_acquire);
  if ((word & 1) == 0) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t seq = s_postfx_pub.sequence.load(std::memory_order_acquire);
    if (seq & 1) continue;
    const GtePostfxProjection v{s_postfx_pub.h.load(std::memory_order_acquire),
                                s_postfx_pub.ofx.load(std::memory_order_acquire),
                                s_postfx_pub.ofy.load(std::memory_order_acquire)};
    const uint32_t pub_word = s_postfx_pub.word.load(std::memory_order_acquire);
    if (s_postfx_pub.sequence.load(std::memory_order_acquire) != seq) continue;
    if (pub_word != s_postfx_projection.load(std::memory_order_acquire)) continue;
    *out = v;
    return 1;
  }
  return 0;
}

double psx_projection_scale_load_config(const char* path) {
  if (!path) return 1.0;
  std::string reason;
  double scale = 1.0;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 1.0;  // no settings file: faithful
  try {
    const toml::value root = config_hook::parse_file(path);
    if (root.is_table() && root.contains("video") && root.at("video").is_table()) {
      const toml::value& video = root.at("video");
      if (video.contains("fov_scale")) {
        const toml::value& v = video.at("fov_scale");
        double s;
        if (v.is_integer()) {
          s = static_cast<double>(v.as_integer());
        } else if (v.is_floating()) {
          s = v.as_floating();
        } else {
          reason = "must be a number";
          s = 1.0;
        }
        if (reason.empty() && !(s > 0.0 && s <= 8.0)) reason = "must be > 0 and <= 8";
        if (reason.empty()) scale = s;
      }
    }
  } catch (const std::exception& e) {
    reason = e.what();
    const size_t nl = reason.find('\n');
    if (nl != std::string::npos) reason.resize(nl);
  }
  if (!reason.empty()) {
    std::fprintf(stderr, "kelvantor: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", reason.c_str());
    return 1.0;
  }
  return scale;
}

int psx_projection_scale_parse(const char* text, double* out) {
  if (!text || !out) return 0;
  const char* end = text + std::strlen(text);
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr == text) return 0;
  for (const char* p = r.ptr; p < end; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return 0;
  if (!std::isfinite(v) || !(v > 0.0 && v <= 8.0)) return 0;
  *out = v;
  return 1;
}

// ---- Projection settings ----

namespace {
// A display size the ratios can hold: both sides positive and at most 65535
// (larger values would overflow the widening products).
bool display_size_ok(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
}
}  // namespace

int gte_set_fov_scale(int32_t num, int32_t den) {
  if (num <= 0 || den <= 0) {
    s_h_scale_num = s_h_scale_den = 1;
  } else {
    s_h_scale_num = num;
    s_h_scale_den = den;
  }
  return 1;
}

void gte_set_display_aspect(int32_t width, int32_t height) {
  if (display_size_ok(width, height)) {
    const int64_t num = 4 * static_cast<int64_t>(height), den = 3 * static_cast<int64_t>(width);
    const int64_t g = std::gcd(num, den);
    s_ws_xnum = static_cast<int32_t>(num / g);
    s_ws_xden = static_cast<int32_t>(den / g);
  } else {
    s_ws_xnum = s_ws_xden = 1;
  }
}

void gte_ws_squash(int32_t* num, int32_t* den) {
  if (num) *num = s_ws_xnum;
  if (den) *den = s_ws_xden;
}

int gte_ws_set_suppress(int on) {
  s_ws_suppress = on != 0;
  return s_ws_suppress ? 1 : 0;
}

void gte_ws_set_far_threshold(int32_t depth) { s_ws_far_threshold = depth; }

int32_t gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count) {
  if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
  if (max) *max = s_ws_sz_max;
  if (count) *count = s_ws_sz_n;
  if (far_count) *far_count = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = 0;
  s_ws_sz_n = 0;
  s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int32_t width, int32_t height) {
  s_ws_dome_on = on != 0;
  if (display_size_ok(width, height) && 4 * height < 3 * width) {
    s_ws_dome_num = 3 * width;
    s_ws_dome_den = 4 * height;
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
}

int gte_ws_get_dome(int32_t* num, int32_t* den) {
  if (num) *num = s_ws_dome_num;
  if (den) *den = s_ws_dome_den;
  return s_ws_dome_on ? 1 : 0;
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count) {
  if (!sites || count < 0) count = 0;
  if (count > 32) count = 32;
  for (int32_t i = 0; i < count; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = count;
}

void gte_dome_probe(int on, int32_t threshold) {
  if (threshold > 0) s_dome_probe_thr = threshold;
  if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
  s_dome_probe_on = on != 0;
}

int gte_dome_probe_dump(uint32_t* site, uint32_t* count, uint32_t* largest, int32_t n) {
  if (n < 1) return 0;
  int out = 0;
  for (const DomeProbeRecord& r : s_dome_probe) {
    if (r.count == 0) continue;
    if (out >= n) break;
    if (site) site[out] = r.site;
    if (count) count[out] = r.count;
    if (largest) largest[out] = r.largest;
    ++out;
  }
  return out;
}

void gte_render_pose_set(const GteRenderPose* pose) {
  if (!pose) return;
  s_render_pose = *pose;
  static const int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  s_render_rotate = pose->enabled != 0 && std::memcmp(pose->rotation, kIdentity, sizeof kIdentity) != 0;
  s_render_view = GteRenderView{pose->view_x, pose->view_y, pose->view_z};
}

void gte_render_pose_get(GteRenderPose* out) {
  if (out) *out = s_render_pose;
}

int32_t gte_render_view_set(const GteRenderView* view) {
  if (!view) return s_render_view.z;
  s_render_view = *view;
  s_render_pose.view_x = view->x;
  s_render_pose.view_y = view->y;
  s_render_pose.view_z = view->z;
  return view->z;
}

void gte_render_view_get(GteRenderView* out) {
  if (out) *out = s_render_view;
}

// ---- Geometry correction, frame-generation sources, post-processing ----

int gte_geometry_correction_set(int on) {
  s_geom_enabled = on != 0;
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  if (s_geom_enabled && !s_geom_cache) {
    s_geom_cache = static_cast<GteGeomEntry*>(std::calloc(kScreenCells, sizeof(GteGeomEntry)));
    if (!s_geom_cache) s_geom_enabled = false;
  }
  gte_nclip_records_invalidate();
  s_nclip_last_zero_safe = false;
  gte_geometry_generation_advance();
  return g_gte_gpu_hooks.pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_geom_enabled ? 1 : 0; }

uint64_t gte_geometry_correction_hits(void) { return s_geom_hits; }

void gte_geometry_correction_stats(uint64_t* lookups, uint64_t* hits, uint64_t* miss_unrecognised,
                                   uint64_t* miss_ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (miss_unrecognised) *miss_unrecognised = s_geom_miss_unrec;
  if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

void gte_fg_source_set(int on) {
  if (!on) {
    free_fg_sources();
    return;
  }
  if (!s_fgsrc) s_fgsrc = static_cast<GteFgSourceCell*>(std::calloc(kScreenCells, sizeof(GteFgSourceCell)));
  if (!s_fgsrc_ring) {
    s_fgsrc_ring = static_cast<GteFgSourceRecord*>(std::calloc(kFgRingSize, sizeof(GteFgSourceRecord)));
  }
  if (!s_fgsrc || !s_fgsrc_ring) free_fg_sources();
}

int gte_fg_source_enabled(void) { return s_fgsrc ? 1 : 0; }

uint32_t gte_postfx_projection_enable(int on) {
  const uint32_t want = on ? 1u : 0u;
  uint32_t old = s_postfx_projection.load(std::memory_order_acquire);
  while ((old & 1u) != want) {
    const uint32_t next = ((old & ~1u) | want) + 2;
    if (s_postfx_projection.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
  }
  return old;
}

// ---- Diagnostic rings ----

uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }

namespace {
int empty_json(char* buf, uint32_t cap) {
  if (buf && cap != 0) buf[0] = '\0';
  return 0;
}
}  // namespace

int gte_rtp_ring_dump_json(char* buf, uint32_t cap) { return empty_json(buf, cap); }
int gte_latch_dump_json(char* buf, uint32_t cap) { return empty_json(buf, cap); }
int gte_intpl_ring_dump_json(char* buf, uint32_t cap) { return empty_json(buf, cap); }
int gte_fstat_dump_json(char* buf, uint32_t cap) { return empty_json(buf, cap); }

// ---- Checkpoints, speculative runs and the timeline ----

int gte_precision_checkpoint_begin(void) {
  pgxp_checkpoint_begin();
  if (++s_gck_depth > 1) return s_gck_depth;
  s_gck_lossy = false;
  if (s_geom_cache && !s_gck_bits) {
    s_gck_bits = static_cast<uint8_t*>(std::calloc(kScreenCells / 8, 1));
    if (!s_gck_bits) s_gck_lossy = true;
  }
  s_gck_n = 0;
  s_gck_generation = s_geom_generation;
  s_gck_cache = s_geom_cache;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
  return s_gck_depth;
}

int gte_precision_checkpoint_rollback(void) {
  if (s_gck_depth > 0 && --s_gck_depth == 0) {
    for (size_t i = s_gck_n; i-- > 0;) {
      GeomUndo& u = s_gck_log[i];
      const size_t cell = static_cast<size_t>(u.where - s_geom_cache);
      if (s_gck_cache == s_geom_cache) {
        *u.where = u.old;
        if (s_gck_bits) s_gck_bits[cell >> 3] &= static_cast<uint8_t>(~(1u << (cell & 7)));
      }
    }
    s_gck_n = 0;
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    if (!s_gck_lossy && s_gck_cache == s_geom_cache && s_geom_generation >= s_gck_generation) {
      s_geom_generation = s_gck_generation;
    } else {
      s_gck_lossy = false;
      gte_nclip_records_invalidate();
      s_nclip_last_zero_safe = false;
      gte_geometry_generation_advance();
    }
  }
  return pgxp_checkpoint_rollback();
}

void gte_precision_speculative_begin(void) {
  if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = false;
  pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
  if (s_speculative_depth <= 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    s_speculative_timeline_invalidated = false;
    timeline_reset();
  }
}

void gte_precision_timeline_invalidate(void) {
  pgxp_invalidate_all();
  if (s_speculative_depth > 0) {
    s_speculative_timeline_invalidated = true;
    return;
  }
  timeline_reset();
}

}  // extern "C"
