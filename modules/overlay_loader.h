// Compiled-module loader: finds modules in the cache, checks them against their
// manifests, registers their functions and runs them wherever live RAM still
// matches what they were compiled from. Everything else is interpreted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "core/module_hooks.h"

extern "C" {

// --- Notifications from code-change tracking ---
void overlay_loader_note_code_write(void);
// Guest write to a watched page; blacklists running functions whose own bytes
// are written. Answers the native nesting depth.
int overlay_loader_active_write_check(uint32_t offset, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

// --- Escapes and thread switches seen by the shadow comparison ---
// Compiled-code call units in progress: g_call_unit_depth, kept in the core
// (core/module_hooks.h).

// 1 when a guest thread switch must not happen now (a native replay runs).
int overlay_loader_shadow_native_thread_switch_bail(void);
// 1 while a shadow comparison of compiled code runs.
int psx_overlay_shadow_diff_active(void);
// Called by every long jump out of guest code: commits the running module's
// pending cycles and ends a shadow run begun under that escape epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);

// --- Start-up, rescans and loading ---
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash);
// 1 once the loader is initialised: the session's interpreter loop then
// offers control transfers to indexed entries to overlay_loader_dispatch.
extern int32_t g_overlay_loader_native_offer;
void overlay_loader_rescan(void);
// Candidates registered, 0 when none, -1 for a duplicate pair. Takes over the
// opened library (may be null) in every case.
int overlay_loader_load_module(const char *path, void *opened_library);
int overlay_loader_active(void);

// Publication of modules that appear while the game runs.
struct OverlayPublished;
OverlayPublished *overlay_loader_prepare_published(const char *path);
int overlay_loader_commit_published(OverlayPublished *handle);
void overlay_loader_discard_prepared(OverlayPublished *handle);

// --- Tier holds and switches ---
int overlay_loads_allowed(void);
int overlay_loader_set_load_freeze(int flag);
int overlay_loader_load_frozen(void);
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_tier_hold(int holder);  // 0 replay, 1 netplay
void overlay_loader_tier_release(int holder);

struct OverlayTierWitness {
  uint32_t holders[2];
  uint32_t native_exec;
  uint32_t load_frozen;
  uint32_t candidates;
  uint32_t modules;
  uint64_t native_entries;
  uint64_t intervals;
  uint64_t admission_checks;
  uint64_t blocked_admissions;
  uint64_t dispatch_checks;
  uint64_t blocked_dispatches;
  uint64_t blocked_flag_changes;
  uint64_t begin_frame;
  uint64_t begin_cycle;
  uint64_t end_frame;
  uint64_t end_cycle;
  uint64_t begin_native_entries;
  uint64_t end_native_entries;
  uint32_t begin_candidates;
  uint32_t end_candidates;
  uint32_t begin_modules;
  uint32_t end_modules;
  uint64_t first_violation_frame;
  uint64_t first_violation_cycle;
  uint32_t first_violation_address;
  uint32_t violations;
  uint32_t overflow;
};
void overlay_loader_tier_witness(OverlayTierWitness *out);
int overlay_loader_tier_witness_json(char *buffer, int size);
void overlay_loader_clear_lazy_miss(void);

// --- Accessors ---
const char *overlay_loader_last_msg(void);
const char *overlay_loader_stale_cache_msg(void);
uint64_t overlay_loader_abi_rejected(void);
int overlay_loader_registered_count(void);
int overlay_loader_candidate_count(void);
int overlay_loader_module_count(void);
int overlay_loader_cache_entry_count(void);
void overlay_loader_check_cache(void);

// --- Library wrappers (also used for compiled BIOS modules) ---
// Refuses a library that other users can replace (the file or its folder is
// world-writable): opening it would run their code.
void *psx_overlay_posix_library_open(const char *path, char *message, size_t size);
void *psx_overlay_posix_library_symbol(void *handle, const char *name);
void *psx_overlay_posix_library_entry(void *handle, uint32_t address);
int psx_overlay_posix_library_close(void *handle);

// --- Native dispatch ---
extern int32_t g_psx_cps_mode;  // range mode: entries inside compiled functions
int overlay_loader_dispatch(CPUState *cpu, uint32_t target);
int overlay_loader_call_native(CPUState *cpu, uint32_t target);
int overlay_unit_defer_enabled(void);
int overlay_loader_is_candidate(uint32_t address);

// Entries of compiled code (callbacks table slots 0 to 3 and 16).
void overlay_dispatch_call_probed(CPUState *cpu, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState *cpu);
void overlay_ci_at_wrapper(CPUState *cpu, uint32_t resume_pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState *cpu, uint32_t owner_entry, uint32_t entry_pc);

// Raised by psx_native_bad_entry; the dispatcher clears it.
extern int32_t g_native_bad_entry;
// Owner entry, entry PC and count of the reported bad entries.
void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count);

// Native-block list.
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t *buffer, int capacity);
uint64_t overlay_loader_native_block_hits(void);

// Interrupt checks made from compiled code.
void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int *on, uint32_t *rate_limit, uint64_t *suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *suppressed, uint64_t *none_pending,
                                     uint64_t *status_register, uint64_t *not_deliverable, uint64_t *entered);
// Cycle budget between checks (0 = none), CD-ROM-only suppression, CD-ROM
// deferral and the dispatch-return pump, as the start-up switches set them.
void overlay_loader_set_irq_budget(uint32_t cycles);
void overlay_loader_set_irq_cdrom(int no_cdrom, int defer_cdrom);
void overlay_loader_set_post_pump(int on);

// Nesting of native calls (render-pass checkpoints).
void overlay_loader_native_nesting(int32_t *depth, uint32_t *in_progress);
void overlay_loader_set_native_nesting(int32_t depth, uint32_t in_progress);
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);

// Range-dispatch probe of one address (physical part): range lookups seen,
// the entry found, its candidate index (-2 never looked up, -1 none) and
// range count, whether it matched RAM, the outcome (1 ran natively, 0 not),
// and how many candidates of the segment cover the address.
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t *address, uint64_t *count, uint32_t *found, int32_t *candidate,
                                  int32_t *ranges, int32_t *matched, int32_t *outcome, int32_t *in_range);

int overlay_loader_has_cached_crc(uint32_t region, uint32_t second);
uint32_t psx_overlay_resident_crc_at(uint32_t address, int32_t *flag);
void overlay_loader_get_modified_text(uint64_t *loads, uint64_t *take_out_events, uint32_t *backed_off_pages,
                                      uint32_t *threshold);
void overlay_loader_get_modified_text_loads(uint64_t *first, uint64_t *load_bound, uint32_t *limit);

// Miss counts by reason (11 each) for targets at 0x10000 and above and for
// the kernel window, and the dispatch counters.
void overlay_loader_miss_counts(uint64_t out_main[11], uint64_t out_kernel[11]);
uint64_t overlay_loader_native_dispatches(void);

// The loader's counters for the last-run report and the freeze dump, read
// without creating any table (all zero before the first dispatch or
// initialisation), so a crash handler may call it.
struct OverlayLoaderReport {
  uint32_t active, registered, modules, regions_checked, last_crc, last_file_found;
  uint64_t invalidations, revalidations, stale_blocked;
  uint64_t disp_native, disp_interp, native_kernel, interp_kernel;
  uint64_t miss[22];  // 11 reasons above the kernel window, then 11 inside it
};
void overlay_loader_report_snapshot(OverlayLoaderReport *out);

// Everything the debug server's loader status lists, read without creating
// any table.
struct OverlayLoaderStatus {
  int32_t active, registered, regions_checked, file_found;
  uint32_t last_crc;
  char cache_dir[512];
  char game_id[64];
  uint32_t checked[8];
  int32_t checked_count;
  uint32_t modules;
  uint64_t invalidations, revalidations, dispatch_native, dispatch_interp, stale_blocked;
  uint32_t last_write_pc, last_write_addr, last_write_size;
  uint64_t self_mod, rehashes, rehash_misses, gen_fastpath;
  int32_t candidates, range_links, range_index_overflow, lazy_manifests, lazy_manifest_overflow;
  uint64_t candidate_overflow, pair_aliases, segment_alias_interp, segment_native;
};
void overlay_loader_status_snapshot(OverlayLoaderStatus *out);

// JSON dumps into a caller's buffer (never past size; the full length of
// the text is answered). Lists stop early once the room left falls below
// the margin of one more item. Candidates: the whole table; those whose
// entry is the physical part of `address`; the indexed, not yet loaded
// manifests with that entry and the region base a lazy load would search.
int overlay_loader_dump_candidates(char *buffer, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char *buffer, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char *buffer, int size);
uint64_t overlay_loader_revalidations(void);
uint64_t overlay_loader_rehashes(void);
uint64_t overlay_loader_self_mod_blacklists(void);

// Test support: forget every table, switch and cached environment value (the
// loaded libraries stay open; nothing is ever unloaded).
void overlay_loader_reset_for_tests(void);

// Puts the loader's and the data-shard recorder's entry points into the core's
// table (core/module_hooks.h); called once at start-up.
void modules_fill_machine_hooks(void);

}  // extern "C"
