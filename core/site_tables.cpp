// Site tables. The per-title configuration and the mod runtime fill them at
// session start; compiled code and the interpreter look them up while their
// live flags are on. Lookups are binary searches over sorted tables.
#include "core/site_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kSitePhysMask = 0x1FFFFFFFu;

PsxDrawDistanceClampSite s_clamp_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_site_count = 0;

PsxModImmediateSite s_imm_sites[PSX_MOD_IMMEDIATE_MAX_SITES];
int s_imm_site_count = 0;
uint8_t s_selector[PSX_MOD_IMMEDIATE_GROUPS];
bool s_online = false;
bool s_activating = false;
bool s_rejected_online = false;

struct UniqueMiss {
  uint32_t target, home, kind;
  uint64_t count;
};
uint64_t s_seq = 0;
// The ring and the unique table are allocated on the first miss.
std::unique_ptr<PsxSegmentMissRecord[]> s_segment_miss_ring;
std::unique_ptr<UniqueMiss[]> s_unique;
int s_unique_count = 0;

void recompute_immediate_live() {
  bool any = false;
  for (uint8_t s : s_selector) any |= s != 0;
  g_psx_mod_immediate_live = (s_imm_site_count > 0 && any) ? 1 : 0;
}

void clear_selections(bool online) {
  s_rejected_online = false;
  s_activating = false;
  std::memset(s_selector, 0, sizeof s_selector);
  g_psx_mod_immediate_live = 0;
  s_online = online;
}

// First row whose address is not below `address` (rows sorted by address).
template <class Row>
const Row *lower_bound_address(const Row *rows, int count, uint32_t address) {
  return std::lower_bound(rows, rows + count, address, [](const Row &r, uint32_t a) { return r.address < a; });
}

}  // namespace

extern "C" {

int32_t g_psx_draw_distance_clamp = 0;
int32_t g_psx_draw_distance_clamp_live = 0;
int32_t g_psx_mod_immediate_live = 0;

// --- Draw-distance clamp sites ---

void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite *rows, int count) {
  s_site_count = 0;
  if (rows && count > 0) {
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
      std::fprintf(stderr, "kelvantor: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                   static_cast<int>(PSX_DRAW_DISTANCE_MAX_SITES));
      count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
      s_clamp_sites[i] = rows[i];
      s_clamp_sites[i].address &= kSitePhysMask;
    }
    std::stable_sort(s_clamp_sites, s_clamp_sites + count,
                     [](const PsxDrawDistanceClampSite &a, const PsxDrawDistanceClampSite &b) {
                       return a.address < b.address;
                     });
    s_site_count = count;
  }
  g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_site_count > 0) ? 1 : 0;
}

int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

const PsxDrawDistanceClampSite *psx_draw_distance_clamp_find(uint32_t address, uint32_t instruction) {
  const uint32_t p = address & kSitePhysMask;
  const PsxDrawDistanceClampSite *r = lower_bound_address(s_clamp_sites, s_site_count, p);
  if (r == s_clamp_sites + s_site_count || r->address != p || r->expected != instruction) return nullptr;
  return r;
}

void psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  g_psx_draw_distance_clamp_live = (on && s_site_count > 0) ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

// --- Immediate-patch sites ---

int psx_mod_immediate_set_sites(const PsxModImmediateSite *rows, int count) {
  s_imm_site_count = 0;
  if (rows && count > 0) {
    if (count > PSX_MOD_IMMEDIATE_MAX_SITES) {
      std::fprintf(stderr, "kelvantor: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                   static_cast<int>(PSX_MOD_IMMEDIATE_MAX_SITES));
      count = PSX_MOD_IMMEDIATE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
      const PsxModImmediateSite &r = rows[i];
      if (r.group >= PSX_MOD_IMMEDIATE_GROUPS || r.value_count < 1 || r.value_count > 15) continue;
      PsxModImmediateSite &kept = s_imm_sites[s_imm_site_count++];
      kept = r;
      kept.address &= kSitePhysMask;
    }
    std::stable_sort(s_imm_sites, s_imm_sites + s_imm_site_count,
                     [](const PsxModImmediateSite &a, const PsxModImmediateSite &b) {
                       return a.address != b.address ? a.address < b.address : a.expected < b.expected;
                     });
  }
  recompute_immediate_live();
  return s_imm_site_count;
}

int psx_mod_immediate_site_count(void) { return s_imm_site_count; }

uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t instruction) {
  const uint32_t p = address & kSitePhysMask;
  const PsxModImmediateSite *end = s_imm_sites + s_imm_site_count;
  for (const PsxModImmediateSite *r = lower_bound_address(s_imm_sites, s_imm_site_count, p);
       r != end && r->address == p; ++r) {
    if (r->expected != instruction) continue;
    const uint32_t s = s_selector[r->group];
    if (s != 0 && s <= r->value_count) return (instruction & 0xFFFF0000u) | r->values[s - 1];
    return instruction;
  }
  return instruction;
}

int psx_mod_set_immediate_selector(uint32_t group, uint32_t selection) {
  if (!s_activating || group >= PSX_MOD_IMMEDIATE_GROUPS || selection >= 16) return 0;
  if (selection != 0 && s_online) {
    s_rejected_online = true;
    return 0;
  }
  s_selector[group] = static_cast<uint8_t>(selection);
  recompute_immediate_live();
  return s_imm_site_count > 0 ? 1 : 0;
}

uint32_t psx_mod_immediate_selector(uint32_t group) {
  return group < PSX_MOD_IMMEDIATE_GROUPS ? s_selector[group] : 0;
}
uint32_t psx_mod_immediate_select(uint32_t group) { return psx_mod_immediate_selector(group); }

void psx_mod_immediate_reset(void) { clear_selections(false); }
void psx_mod_immediate_begin_session(int online) { clear_selections(online != 0); }
void psx_mod_immediate_begin_activation(void) { s_activating = true; }
void psx_mod_immediate_end_activation(void) { s_activating = false; }
int psx_mod_immediate_session_valid(void) { return s_rejected_online ? 0 : 1; }

// --- Game-text lookups ---

int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(void) { return 0; }
int psx_game_text_native_ok_full(void) { return 0; }
int psx_game_source_page_crc32(uint32_t *a, uint32_t *b, uint32_t *c) {
  for (uint32_t *p : {a, b, c})
    if (p) *p = 0;
  return 0;
}

// --- Segment misses ---

uint32_t psx_segment_miss_home(uint32_t address, PsxHasCodeFn has_code) {
  if (!has_code) return 0;
  const uint32_t p = address & kSitePhysMask;
  if (address >= 0x20000000u && has_code(p)) return p;
  for (uint32_t alias : {0x80000000u + p, 0xA0000000u + p})
    if (alias != address && has_code(alias)) return alias;
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t address, PsxHasCodeFn has_code, uint32_t c1, uint32_t c2, uint32_t c3) {
  if (!has_code || has_code(address)) return 0;
  const uint32_t home = psx_segment_miss_home(address, has_code);
  if (home == 0) return 0;
  psx_segment_miss_record_kind(address, home, c1, c2, c3, 0);
  return home;
}

void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t c1, uint32_t c2, uint32_t c3) {
  psx_segment_miss_record_kind(address, home, c1, c2, c3, 0);
}

void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t c1, uint32_t c2, uint32_t c3,
                                  uint32_t kind) {
  if (!s_segment_miss_ring) {
    s_segment_miss_ring.reset(new PsxSegmentMissRecord[PSX_SEGMENT_MISS_RING]());
    s_unique.reset(new UniqueMiss[PSX_SEGMENT_MISS_UNIQUE]());
  }
  const uint64_t n = s_seq++;
  s_segment_miss_ring[n & (PSX_SEGMENT_MISS_RING - 1)] = PsxSegmentMissRecord{n, address, home, c1, c2, c3, kind};
  if (address == 0) return;
  for (uint32_t k = 0, slot = (address >> 2) & (PSX_SEGMENT_MISS_UNIQUE - 1); k < PSX_SEGMENT_MISS_UNIQUE;
       ++k, slot = (slot + 1) & (PSX_SEGMENT_MISS_UNIQUE - 1)) {
    UniqueMiss &u = s_unique[slot];
    if (u.target == address) {
      ++u.count;
      return;
    }
    if (u.target == 0) {
      u = UniqueMiss{address, home, kind, 1};
      ++s_unique_count;
      return;
    }
  }
}

uint64_t psx_segment_miss_total(void) { return s_seq; }
int psx_segment_miss_unique(void) { return s_unique_count; }

void psx_segment_miss_get(PsxSegmentMissRecord *out, uint32_t n) {
  if (!out) return;
  *out = s_segment_miss_ring ? s_segment_miss_ring[n & (PSX_SEGMENT_MISS_RING - 1)] : PsxSegmentMissRecord{};
}

const char *psx_segment_miss_kind_name(int kind) { return kind == 1 ? "bios" : "game"; }

int psx_segment_miss_summary(uint32_t *addresses, uint32_t *homes, uint64_t *counts, uint32_t *kinds, uint32_t max) {
  if (!s_unique) return 0;
  std::vector<const UniqueMiss *> used;
  for (uint32_t i = 0; i < PSX_SEGMENT_MISS_UNIQUE; ++i)
    if (s_unique[i].target != 0) used.push_back(&s_unique[i]);
  std::sort(used.begin(), used.end(), [](const UniqueMiss *a, const UniqueMiss *b) {
    return a->count != b->count ? a->count > b->count : a->target < b->target;
  });
  const uint32_t n = std::min<uint32_t>(max, static_cast<uint32_t>(used.size()));
  for (uint32_t i = 0; i < n; ++i) {
    if (addresses) addresses[i] = used[i]->target;
    if (homes) homes[i] = used[i]->home;
    if (counts) counts[i] = used[i]->count;
    if (kinds) kinds[i] = used[i]->kind;
  }
  return static_cast<int>(n);
}

void psx_segment_miss_reset(void) {
  if (s_segment_miss_ring)
    std::memset(s_segment_miss_ring.get(), 0, sizeof(PsxSegmentMissRecord) * PSX_SEGMENT_MISS_RING);
  if (s_unique) std::memset(s_unique.get(), 0, sizeof(UniqueMiss) * PSX_SEGMENT_MISS_UNIQUE);
  s_seq = 0;
  s_unique_count = 0;
}

}  // extern "C"
