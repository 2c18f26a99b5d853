// Precision values and memory shadows: where shadows live, how they become
// stale, the switches, suppression brackets, the mod request, diagnostic
// rings and counters, word capture and restore, and the precision checkpoint
// that render passes roll back.
#include "core/pgxp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/pgxp_internal.h"

namespace Kelvantor::Pgxp {

PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchEntries];
PGXPValue s_gpr[kGprShadows];
PGXPValue s_gte[32];
PGXPValue s_gtc[32];
PGXPScalar s_gpr_s[kGprShadows];
PGXPScalar s_gte_s[32];
PGXPScalar s_gtc_s[32];
uint32_t s_gen = 1;
bool s_enabled = false;
bool s_cpu_mode = false;
bool s_projection_tracking = false;
bool s_preserve_projection = false;
bool s_culling = false;
float s_tolerance = 0.5f;
bool s_position_fallback = true;
uint64_t s_stats[kPgxpStatCount];

namespace {

int32_t s_suppress = 0;
bool s_deferred_invalidate = false;
bool s_mod_request = false, s_mod_request_cpu = false, s_mod_request_cull = false;
bool s_table_failure_reported = false;
uint32_t s_fail_mask = 0;

// Rings.
constexpr uint32_t kStoreRing = 262144, kTriRing = 65536, kMissRing = 8192;
static_assert(sizeof(PGXPValue) == 36, "a shadow is 36 bytes");
static_assert(sizeof(PGXPScalar) == 16, "a scalar record is 16 bytes");
static_assert(sizeof(PgxpStoreRecord) == 40, "a store record is 40 bytes");
static_assert(sizeof(PgxpWordMissRecord) == 24, "a word-miss record is 24 bytes");
static_assert(sizeof(PgxpTriangleRecord) == 80, "a triangle record is 80 bytes");
PgxpStoreRecord* s_store_ring = nullptr;
uint64_t s_store_seq = 0;
PgxpTriangleRecord* s_tri_ring = nullptr;
uint64_t s_tri_seq = 0;
PgxpWordMissRecord* s_miss_ring = nullptr;
uint64_t s_miss_seq = 0;
const uint32_t* s_trace_pc = nullptr;
const uint32_t* s_trace_frame = nullptr;

// Precision checkpoint.
constexpr uint32_t kCheckpointBits = kTableEntries + kScratchEntries;
struct UndoRecord {
  PGXPValue* where;
  uint32_t bit;
  PGXPValue old;
};
int32_t s_ck_depth = 0;
uint8_t* s_ck_bits = nullptr;
bool s_ck_lossy = false;
PGXPValue* s_ck_ram = nullptr;
UndoRecord* s_ck_log = nullptr;
size_t s_ck_n = 0, s_ck_cap = 0;
PGXPValue s_ck_gpr[kGprShadows], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[kGprShadows], s_ck_gte_s[32], s_ck_gtc_s[32];
uint32_t s_ck_gen = 0;
int32_t s_ck_suppress = 0;
bool s_ck_deferred = false;

// Saves the register shadows and scalars into the checkpoint, or restores
// them from it.
void register_shadows_copy(bool save) {
  auto copy = [save](auto& live, auto& saved) {
    if (save)
      std::memcpy(saved, live, sizeof live);
    else
      std::memcpy(live, saved, sizeof live);
  };
  copy(s_gpr, s_ck_gpr);
  copy(s_gte, s_ck_gte);
  copy(s_gtc, s_ck_gtc);
  copy(s_gpr_s, s_ck_gpr_s);
  copy(s_gte_s, s_ck_gte_s);
  copy(s_gtc_s, s_ck_gtc_s);
}

bool fail(uint32_t kind) {
  if (!(s_fail_mask & kind)) return false;
  s_fail_mask &= ~kind;
  return true;
}

void update_active() { g_pgxp_active = (s_enabled && s_suppress == 0) ? 1 : 0; }

void clear_all_shadows() {
  if (s_ram) std::memset(s_ram, 0, size_t(kTableEntries) * sizeof(PGXPValue));
  std::memset(s_scratch, 0, sizeof s_scratch);
  std::memset(s_gpr, 0, sizeof s_gpr);
  std::memset(s_gte, 0, sizeof s_gte);
  std::memset(s_gtc, 0, sizeof s_gtc);
  std::memset(s_gpr_s, 0, sizeof s_gpr_s);
  std::memset(s_gte_s, 0, sizeof s_gte_s);
  std::memset(s_gtc_s, 0, sizeof s_gtc_s);
}

// The generation advances; a wrap clears the memory and restarts at 1.
void advance_generation_from(uint32_t from) {
  if (from == 0xFFFFFFFFu) {
    if (s_ck_depth > 0) s_ck_lossy = true;
    clear_all_shadows();
    s_gen = 1;
  } else {
    s_gen = from + 1;
  }
}

// Shadow storage of an address and its checkpoint bit index.
PGXPValue* locate(uint32_t address, uint32_t* bit) {
  if (address >= 0xC0000000u) return nullptr;
  const uint32_t p = address & 0x1FFFFFFFu;
  uint32_t index;
  if (p < 0x800000u) {
    index = (p & g_psx_ram_mask) >> 2;
  } else if (p < 0x1000000u) {
    index = ((p - 0x800000u) >> 2) | 0x200000u;
  } else if (p >= 0x1F000000u && p < 0x1F100000u) {
    index = ((p - 0x1F000000u) >> 2) | 0x400000u;
  } else if ((p & 0x1FFFFC00u) == 0x1F800000u) {
    if (bit) *bit = kTableEntries + ((p >> 2) & 0xFF);
    return &s_scratch[(p >> 2) & 0xFF];
  } else {
    return nullptr;
  }
  if (!s_ram) return nullptr;
  if (bit) *bit = index;
  return &s_ram[index];
}

// Logs an entry's old contents once per checkpoint.
void ck_note(PGXPValue* where, uint32_t bit) {
  if (s_ck_depth <= 0) return;
  if (!s_ck_bits || s_ck_lossy || s_ck_ram != s_ram) {
    s_ck_lossy = true;
    return;
  }
  uint8_t& byte = s_ck_bits[bit >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (byte & mask) return;
  if (s_ck_n == s_ck_cap || (s_fail_mask & 4)) {
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : 65536;
    UndoRecord* grown = fail(4) ? nullptr : static_cast<UndoRecord*>(std::realloc(s_ck_log, cap * sizeof(UndoRecord)));
    if (!grown) {
      s_ck_lossy = true;
      return;
    }
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  s_ck_log[s_ck_n++] = UndoRecord{where, bit, *where};
  byte |= mask;
}

// Capture and restore share one test of the address.
bool trackable(uint32_t address) {
  if ((address & 3) || address >= 0xC0000000u) return false;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p < 0x800000u) return true;
  if ((p & 0x1FFFFC00u) == 0x1F800000u) return true;
  return psx_mod_gpu_dma_memory_contains(address, 4) != 0;
}

uint32_t masked_address(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p < 0x800000u ? (p & g_psx_ram_mask) : p;
}

int restore_impl(uint32_t address, uint32_t value, const PGXPWordShadow* shadow, bool relocated) {
  if (!shadow || s_ck_depth <= 0 || s_ck_lossy) return 0;
  if (!trackable(address) || !trackable(shadow->address)) return 0;
  if (!relocated && masked_address(shadow->address) != masked_address(address)) return 0;
  if (shadow->value != value || shadow->captured > 1 || shadow->generation != s_ck_gen) return 0;
  if (shadow->captured && !s_enabled) return 0;
  uint32_t bit = 0;
  PGXPValue* target = locate(address, &bit);
  if (!target) return shadow->captured ? 0 : 1;
  ck_note(target, bit);
  if (s_ck_lossy) return 0;
  if (shadow->captured) {
    target->x = shadow->x;
    target->y = shadow->y;
    target->z = shadow->z;
    target->flags = shadow->flags;
    target->value = shadow->value;
    target->generation = s_gen;
    std::memcpy(target->extension, shadow->extension, 16);
  } else {
    *target = PGXPValue{};
  }
  return 1;
}

}  // namespace

void note_store(uint32_t address, uint32_t value, uint8_t opcode, int source_register, const PGXPValue* source,
                const PGXPValue* destination) {
  if (!s_store_ring) return;
  PgxpStoreRecord& r = s_store_ring[s_store_seq % kStoreRing];
  r = PgxpStoreRecord{};
  r.sequence = s_store_seq++;
  r.frame = s_trace_frame ? *s_trace_frame : 0;
  r.pc = s_trace_pc ? *s_trace_pc : 0;
  r.address = address;
  r.value = value;
  r.opcode = opcode;
  r.source_register = static_cast<uint8_t>(source_register);
  if (source_register != 0 && source) {
    r.source_current = current(*source) ? 1 : 0;
    r.source_flags = source->flags;
  }
  if (destination && current(*destination)) {
    r.destination_flags = destination->flags;
    r.destination_x = destination->x;
    r.destination_y = destination->y;
  }
}

void note_word_miss(uint32_t address, uint32_t value, const PGXPValue* shadow, uint8_t reason) {
  ++s_stats[kPgxpStatMissNoShadow + (reason - 1)];
  if (!s_miss_ring) {
    s_miss_ring = new (std::nothrow) PgxpWordMissRecord[kMissRing];
    if (!s_miss_ring) return;
  }
  PgxpWordMissRecord& r = s_miss_ring[s_miss_seq % kMissRing];
  r = PgxpWordMissRecord{};
  r.sequence = s_miss_seq++;
  r.address = address;
  r.value = value;
  r.reason = reason;
  if (shadow) {
    r.shadow_value = shadow->value;
    r.shadow_flags = static_cast<uint8_t>(shadow->flags & 0xFF);
    r.shadow_current = current(*shadow) ? 1 : 0;
  }
}

}  // namespace Kelvantor::Pgxp

using namespace Kelvantor::Pgxp;

extern "C" {

int32_t g_pgxp_active = 0;

// ---- Switches ----

int pgxp_set_enabled(int on) {
  bool allocated = false;
  if (on && !s_store_ring) s_store_ring = new (std::nothrow) PgxpStoreRecord[kStoreRing];
  if (on && !s_ram) {
    s_ram = fail(1) ? nullptr : static_cast<PGXPValue*>(std::calloc(kTableEntries, sizeof(PGXPValue)));
    if (!s_ram) {
      if (!s_table_failure_reported) {
        std::printf("kelvantor: precision tracking: the 153 MiB shadow table could not be allocated; "
                    "geometry correction stays off\n");
        std::fflush(stdout);
        s_table_failure_reported = true;
      }
      on = 0;
    } else {
      allocated = true;
    }
  }
  const bool want = on != 0;
  if (allocated || want != s_enabled) {
    s_enabled = want;
    pgxp_invalidate_all();
  }
  update_active();
  return g_pgxp_active;
}

int pgxp_enabled(void) { return s_enabled ? 1 : 0; }
int pgxp_active(void) { return g_pgxp_active; }

int pgxp_set_cpu_mode(int on) { return (s_cpu_mode = on != 0) ? 1 : 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode ? 1 : 0; }
int pgxp_set_position_fallback(int on) { return (s_position_fallback = on != 0) ? 1 : 0; }
int pgxp_position_fallback(void) { return s_position_fallback ? 1 : 0; }
int pgxp_set_preserve_projection(int on) { return (s_preserve_projection = on != 0) ? 1 : 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection ? 1 : 0; }
int pgxp_set_culling(int on) { return (s_culling = on != 0) ? 1 : 0; }
int pgxp_culling(void) { return s_culling ? 1 : 0; }
float pgxp_set_tolerance(float pixels) { return s_tolerance = pixels; }
float pgxp_tolerance(void) { return s_tolerance; }

int pgxp_set_projection_tracking(int on) {
  const bool want = on != 0;
  if (want != s_projection_tracking) {
    s_projection_tracking = want;
    pgxp_invalidate_all();
  }
  return s_projection_tracking ? 1 : 0;
}

int pgxp_projection_tracking(void) { return s_projection_tracking ? 1 : 0; }

void pgxp_invalidate_all(void) {
  if (s_suppress > 0) {
    s_deferred_invalidate = true;
    return;
  }
  advance_generation_from(s_gen);
}

int pgxp_suppress_begin(void) {
  ++s_suppress;
  update_active();
  return s_suppress;
}

int pgxp_suppress_end(void) {
  if (s_suppress <= 0) return 0;
  if (--s_suppress > 0) return s_suppress;
  if (s_deferred_invalidate) {
    s_deferred_invalidate = false;
    pgxp_invalidate_all();
  }
  update_active();
  return g_pgxp_active;
}

int pgxp_mod_request(int on, int cpu, int cull) {
  s_mod_request = on != 0;
  s_mod_request_cpu = s_mod_request && cpu != 0;
  s_mod_request_cull = s_mod_request && cull != 0;
  return s_mod_request_cull ? 1 : 0;
}

int pgxp_mod_requested(int* cpu, int* cull) {
  if (cpu) *cpu = s_mod_request_cpu ? 1 : 0;
  if (cull) *cull = s_mod_request_cull ? 1 : 0;
  return s_mod_request ? 1 : 0;
}

int pgxp_mod_request_take(int* cpu, int* cull) {
  const int r = pgxp_mod_requested(cpu, cull);
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = false;
  return r;
}

void pgxp_invalidate_word(uint32_t address) {
  if (!g_pgxp_active) return;
  uint32_t bit = 0;
  if (PGXPValue* v = locate(address & ~3u, &bit)) {
    ck_note(v, bit);
    v->generation = 0;
  }
}

PGXPValue* pgxp_ptr(uint32_t address) { return locate(address, nullptr); }

PGXPValue* pgxp_ptr_w(uint32_t address) {
  uint32_t bit = 0;
  PGXPValue* v = locate(address, &bit);
  if (v) ck_note(v, bit);
  return v;
}

int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPWordShadow* out) {
  if (!out || !trackable(address)) return 0;
  *out = PGXPWordShadow{};
  out->address = masked_address(address);
  out->value = value;
  out->generation = s_gen;
  const PGXPValue* v = locate(address, nullptr);
  if (s_enabled && v && current(*v) && v->value == value) {
    out->captured = 1;
    out->x = v->x;
    out->y = v->y;
    out->z = v->z;
    out->flags = v->flags;
    std::memcpy(out->extension, v->extension, 16);
  }
  return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow) {
  return restore_impl(address, value, shadow, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow) {
  return restore_impl(address, value, shadow, true);
}

// ---- Diagnostics ----

void pgxp_get_stats(uint64_t* out) {
  if (out) std::memcpy(out, s_stats, sizeof s_stats);
}

void pgxp_note_rect_bypass(int flag) { ++s_stats[flag ? kPgxpStatRectNonzero : kPgxpStatRectZero]; }

void pgxp_note_nclip(int disagreed, int culled) {
  if (!disagreed) return;
  ++s_stats[kPgxpStatNclipDisagree];
  if (culled) ++s_stats[kPgxpStatNclipCulled];
}

void pgxp_note_triangle(int precise_vertices) {
  if (precise_vertices >= 3)
    ++s_stats[kPgxpStatTriAll];
  else if (precise_vertices <= 0)
    ++s_stats[kPgxpStatTriNone];
  else
    ++s_stats[kPgxpStatTriSome];
}

void pgxp_note_triangle_detail(const PgxpTriangleRecord* record) {
  if (!record) return;
  if (!s_tri_ring) {
    s_tri_ring = new (std::nothrow) PgxpTriangleRecord[kTriRing];
    if (!s_tri_ring) return;
  }
  PgxpTriangleRecord& r = s_tri_ring[s_tri_seq % kTriRing];
  r = *record;
  r.sequence = s_tri_seq++;
  r.in_checkpoint = s_ck_depth > 0 ? 1 : 0;
}

const PgxpTriangleRecord* pgxp_tri_ring(uint32_t* capacity, uint64_t* next) {
  if (capacity) *capacity = s_tri_ring ? kTriRing : 0;
  if (next) *next = s_tri_seq;
  return s_tri_ring;
}

const PgxpStoreRecord* pgxp_store_ring(uint32_t* capacity, uint64_t* next) {
  if (capacity) *capacity = s_store_ring ? kStoreRing : 0;
  if (next) *next = s_store_seq;
  return s_store_ring;
}

const PgxpWordMissRecord* pgxp_word_miss_ring(uint32_t* capacity, uint64_t* next) {
  if (capacity) *capacity = s_miss_ring ? kMissRing : 0;
  if (next) *next = s_miss_seq;
  return s_miss_ring;
}

void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame) {
  s_trace_pc = pc;
  s_trace_frame = frame;
}

int pgxp_debug_shadow(int kind, uint32_t key, int* is_current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, int32_t* z) {
  const PGXPValue* v = nullptr;
  if (kind == 0)
    v = locate(key, nullptr);
  else if (kind == 1 && key < uint32_t(kGprShadows))
    v = &s_gpr[key];
  else if (kind == 2 && key < 32)
    v = &s_gte[key];
  if (!v) return 0;
  if (is_current) *is_current = current(*v) ? 1 : 0;
  if (value) *value = v->value;
  if (flags) *flags = v->flags;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (z) *z = v->z;
  return 1;
}

// ---- Precision checkpoint ----

int pgxp_checkpoint_begin(void) {
  if (++s_ck_depth > 1) return s_ck_depth;
  s_ck_lossy = false;
  if (!s_ck_bits) {
    s_ck_bits = fail(2) ? nullptr : static_cast<uint8_t*>(std::calloc(kCheckpointBits / 8, 1));
    if (!s_ck_bits) s_ck_lossy = true;
  }
  s_ck_ram = s_ram;
  s_ck_n = 0;
  register_shadows_copy(true);
  s_ck_gen = s_gen;
  s_ck_suppress = s_suppress;
  s_ck_deferred = s_deferred_invalidate;
  return s_ck_depth;
}

int pgxp_checkpoint_rollback(void) {
  if (s_ck_depth <= 0) return 0;
  if (--s_ck_depth > 0) return 1;
  for (size_t i = s_ck_n; i-- > 0;) {
    UndoRecord& u = s_ck_log[i];
    *u.where = u.old;
    if (s_ck_bits) s_ck_bits[u.bit >> 3] &= static_cast<uint8_t>(~(1u << (u.bit & 7)));
  }
  s_ck_n = 0;
  register_shadows_copy(false);
  const bool wrapped_or_lossy = s_ck_lossy || s_ck_ram != s_ram;
  s_gen = s_ck_gen;
  s_suppress = s_ck_suppress;
  s_deferred_invalidate = s_ck_deferred;
  update_active();
  if (wrapped_or_lossy) {
    s_ck_lossy = false;
    if (s_suppress > 0)
      s_deferred_invalidate = true;
    else
      advance_generation_from(s_ck_gen);
  }
  return 1;
}

int pgxp_checkpoint_open(void) { return s_ck_depth > 0 ? 1 : 0; }

// ---- Projective scope ----

int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  if (!scope || scope->open) return 0;
  scope->previous_enabled = s_enabled ? 1 : 0;
  scope->previous_cpu_mode = s_cpu_mode ? 1 : 0;
  if (!s_enabled && !pgxp_set_enabled(1) && !s_enabled) {
    s_cpu_mode = scope->previous_cpu_mode != 0;
    return 0;
  }
  s_cpu_mode = true;
  scope->open = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  s_cpu_mode = scope->previous_cpu_mode != 0;
  if (!scope->previous_enabled && s_enabled) {
    s_enabled = false;
    pgxp_invalidate_all();
    g_pgxp_active = 0;
  }
  scope->open = 0;
}

// ---- Test hooks ----

void pgxp_test_seed_gte_sxy(int slot, uint32_t value, int32_t x, int32_t y, int32_t z, int is_current) {
  if (slot < 0 || slot > 3) return;
  PGXPValue& v = s_gte[12 + slot];
  v = PGXPValue{};
  v.x = x;
  v.y = y;
  v.z = static_cast<int16_t>(z);
  v.flags = z != 0 ? 7 : 3;
  v.value = value;
  v.generation = is_current ? s_gen : 0;
}

int pgxp_test_get_gte_sxy(int slot, uint32_t* value, int32_t* x, int32_t* y, int32_t* z, int* valid) {
  if (slot < 0 || slot > 3) return 0;
  const PGXPValue& v = s_gte[12 + slot];
  if (value) *value = v.value;
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (z) *z = v.z;
  if (valid) *valid = (current(v) && (v.flags & (kPgxpX | kPgxpY))) ? 1 : 0;
  return 1;
}

uint32_t pgxp_test_generation(void) { return s_gen; }
void pgxp_test_set_generation(uint32_t generation) { s_gen = generation; }
int pgxp_suppress_depth(void) { return s_suppress; }
int pgxp_test_suppress_depth(void) { return s_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }
void pgxp_test_fail_allocations(uint32_t mask) { s_fail_mask = mask; }

void pgxp_test_reset(void) {
  while (s_ck_depth > 0) pgxp_checkpoint_rollback();
  s_suppress = 0;
  s_deferred_invalidate = false;
  s_enabled = false;
  s_cpu_mode = false;
  s_projection_tracking = false;
  s_preserve_projection = false;
  s_culling = false;
  s_tolerance = 0.5f;
  s_position_fallback = true;
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = false;
  s_fail_mask = 0;
  s_table_failure_reported = false;
  std::memset(s_stats, 0, sizeof s_stats);
  s_trace_pc = s_trace_frame = nullptr;
  advance_generation_from(s_gen);
  update_active();
}

void pgxp_test_release_store_ring(void) {
  delete[] s_store_ring;
  s_store_ring = nullptr;
  s_store_seq = 0;
}

}  // extern "C"
