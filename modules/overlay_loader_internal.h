// State shared by the module loader's files: the cache index, lazy manifests,
// candidates and their lookup structures. Emulation thread only (the start-up
// worker runs init before the game boots).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "modules/overlay_manifest.h"

namespace ovl {

constexpr int kCacheCap = 4096;
constexpr int kLoadedCap = 4096;
constexpr int kModuleCap = 4096;
constexpr int kCandCap = 32768;
constexpr int kEntrySlots = 65536;
constexpr int kCandLinks = 0x40000;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinks = 0x80000;
constexpr int kPairCap = 4096;
constexpr int kPages = 2048;  // 4 KiB pages of the 8 MiB RAM window
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kSegMask = 0xE0000000u;
constexpr uint32_t kRamWindow = 0x00800000u;

using CompiledFn = void (*)(CPUState *);
using FlushFn = void (*)(void);

struct CacheEntry {
  uint32_t region;
  uint32_t second;
  uint32_t segment;
  int64_t mtime;
  int32_t func_count;
  int32_t indexed;
  uint8_t tier;
  uint8_t usable;
  uint8_t failed;
  int32_t resident;
  int32_t suppressed;
  int32_t loaded_stamp;
  int32_t loaded;
  char path[768];
};

struct LazyManifest {
  int32_t cache_idx;
  OverlayManifestEntry rec;
  uint32_t gensum;
  uint8_t stale;  // 255 not compared yet, 0 matched RAM, 1 did not
  int32_t next_hash;
  int32_t next_module;
};

enum CandState : int32_t { kValid = 0, kStale = 1, kBlacklisted = 2 };

struct Candidate {
  uint32_t entry;  // physical
  uint32_t segment;
  CompiledFn fn;
  uint32_t range_start[16];  // physical
  uint32_t range_len[16];
  int32_t range_count;
  uint32_t crc;
  uint32_t gensum;
  int32_t state;
  int32_t module;
  uint8_t tier;
  int32_t next;
  uint32_t clean_passes;
  uint32_t forced;
};

// Page -> item links with a head and tail per 4 KiB page; a full link table
// sets the overflow flag instead of dropping links silently.
struct PageIndex {
  std::vector<int32_t> head, tail, item, next;
  int32_t count = 0;
  int32_t cap = 0;
  bool overflow = false;
  void reset(int32_t capacity);
  bool add(uint32_t page, int32_t value);
  bool tail_is(uint32_t page, int32_t value) const;
};

struct State {
  bool active = false;
  bool native_exec = true;
  bool load_freeze = false;
  bool hot_sampling = false;
  std::string cache_root;
  std::string canonical_root;
  std::string game_id;
  uint32_t config_hash = 0;

  std::vector<CacheEntry> cache;  // at most kCacheCap
  std::vector<std::string> loaded_paths;
  std::vector<FlushFn> module_flush;  // by module number
  std::vector<void *> module_handles;
  int32_t modules = 0;

  std::vector<Candidate> cands;  // at most kCandCap
  int32_t valid_cands = 0;
  uint64_t native_entries = 0;
  uint64_t dropped = 0;
  std::vector<uint32_t> entry_key;  // kEntrySlots physical entries, 0 empty
  std::vector<int32_t> entry_first;
  PageIndex cand_pages;

  std::vector<LazyManifest> lazy;  // at most kLazyCap
  std::vector<int32_t> lazy_hash_head;  // kEntrySlots
  std::vector<int32_t> lazy_module_head;  // kCacheCap
  PageIndex lazy_pages;
  bool lazy_overflow = false;
  std::vector<uint32_t> exact_bits;  // one bit per RAM word of 8 MiB

  uint32_t lazy_gen = 1;
  uint32_t range_gen = 1;
  uint32_t watch_gen = 1;
  uint64_t abi_rejected = 0;
  uint64_t pair_aliases = 0;
  std::string last_msg;
  std::string stale_msg;
};

State &st();
// The state when it exists, else null (never creates it).
const State *st_if_created();
void ensure_tables();

void set_last_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note_stale_msg();

uint32_t entry_hash(uint32_t entry);
void exact_bit_set(uint32_t phys);
void advance_lazy_gen();
void forget_searched_regions();
bool loaded_path(const std::string &path);

// Registers one record of a loaded module; false when it was not registered.
bool register_candidate(const OverlayManifestEntry &rec, CompiledFn fn, int32_t module, uint8_t tier);
// Loads a module (the opened library may be given); see overlay_loader_load_module.
int load_module(const char *path, void *handle);
// Candidate/lazy-manifest validation against live RAM.
bool ranges_match_ram(const uint32_t *starts_phys, const uint32_t *lens, int count, uint32_t crc,
                      uint32_t *last_crc);
uint32_t ranges_gensum(const uint32_t *starts_phys, const uint32_t *lens, int count);
bool delay_slots_ok(const uint32_t *starts_phys, const uint32_t *lens, int count);
// Interrupt-check switches a shadow run overrides and restores.
struct IrqSwitches {
  bool suppress;
  uint32_t rate;
  uint64_t calls, suppressed;
};
IrqSwitches irq_switches_save();
void irq_switches_restore(const IrqSwitches &saved);
void dispatch_count_segment_native();
uint64_t dispatch_would_run_native();
bool range_contains(const Candidate &c, uint32_t phys);
// The region base a lazy load of a physical address searches.
uint32_t lazy_region_base(uint32_t phys);
// Shadow comparison (overlay_shadow.cpp).
bool shadow_in_progress();
int32_t shadow_replay_candidate();
void shadow_count_interior();
bool shadow_gate(const Candidate &c, uint32_t phys);
bool shadow_gate_range(const Candidate &c, int32_t ci, uint32_t phys);
bool shadow_run(CPUState *cpu, int32_t ci, uint32_t target);
uint32_t native_ring_record(uint32_t address, uint32_t crc);
void native_ring_returned(uint32_t pos);
// Tier-hold bookkeeping.
bool tier_held();
void tier_update_violations(uint32_t address);
void tier_count_blocked_dispatch();

}  // namespace ovl

extern "C" void overlay_dispatch_reset_for_tests(void);

// Set by the interrupt check when it found no interrupt pending with every
// switch that gives the call another effect off (rate limits, budgets,
// deferral, shadow runs); cleared when one is turned on. While set, compiled
// code that finds no interrupt pending skips the call and counts the skip
// here instead (reported with the check's own no-interrupt count).
extern "C" int32_t g_overlay_ci_quiet;
extern "C" uint64_t g_overlay_ci_quiet_skips;
