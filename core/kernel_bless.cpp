// Kernel body blessing. The BIOS copies its kernel from ROM into low RAM and
// runs it from there; the compiled BIOS module holds native code for those
// functions. A body's native code may run only while its RAM copy equals the
// ROM bytes it was compiled from (apart from the runtime's own patches): the
// first question verifies, the verdict is remembered, and stores into the
// window take verdicts back.
#include "core/kernel_bless.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/device_hooks.h"
#include "core/env.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kRomSize = 524288u;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

enum : uint8_t { kUnverified = 0, kBlessed = 1, kMismatch = 2 };

struct BodyRow {
  uint32_t entry, start, end;
};

// Switches, cached on first read (-1 unread).
int s_env_bless = -1;
int s_env_patch_ranges = -1;
int s_env_source_diag = -1;
int s_env_paranoid = -1;

// Reads a switch once: `cache` keeps the first answer until the state is reset.
int cached_switch(int &cache, bool (*on)(const char *), const char *name) {
  if (cache < 0) cache = on(name) ? 1 : 0;
  return cache;
}

int32_t kbless_enabled = -1;
const char *kbless_off_reason = "";
uint32_t s_kb_lo = 0;  // as the image gives it
uint32_t s_kb_span = 0;
uint32_t s_kb_rom_off = 0;
const uint32_t (*s_kb_pr)[2] = nullptr;
uint32_t s_kb_pr_n = 0;
uint8_t kbless_state[PSX_KBLESS_MAX_ENTRIES];
bool kbless_paranoid = false;
bool kbless_source_diag = false;

uint64_t kbless_native_hits = 0;
uint64_t kbless_verifies = 0;
uint64_t kbless_mismatches = 0;
uint64_t kbless_invalidations = 0;
uint64_t kbless_patch_skips = 0;
uint64_t kbless_paranoid_checks = 0;
uint64_t kbless_paranoid_bytes = 0;
uint64_t kbless_paranoid_stale_clean = 0;
uint64_t kbless_paranoid_stale_mismatch = 0;

// Body rows ordered by start address, with the largest end seen so far, so
// that a store finds the bodies containing it without walking the table.
std::vector<uint32_t> s_by_start;
std::vector<uint32_t> s_end_prefix_max;

const BodyRow *rows() { return static_cast<const BodyRow *>(psx_bios_kernel_bodies); }
uint32_t row_count() { return rows() ? psx_bios_kernel_body_count : 0; }

bool revocations_live() {
  const uint32_t n = row_count();
  return kbless_enabled == 1 && n >= 1 && n <= PSX_KBLESS_MAX_ENTRIES;
}

void revoke_row(uint32_t i) {
  if (kbless_state[i] != kUnverified) {
    kbless_state[i] = kUnverified;
    ++kbless_invalidations;
  }
}

void build_store_index() {
  s_by_start.clear();
  s_end_prefix_max.clear();
  const uint32_t n = row_count();
  if (n == 0 || n > PSX_KBLESS_MAX_ENTRIES) return;
  const BodyRow *r = rows();
  s_by_start.resize(n);
  for (uint32_t i = 0; i < n; ++i) s_by_start[i] = i;
  std::sort(s_by_start.begin(), s_by_start.end(),
            [r](uint32_t a, uint32_t b) { return (r[a].start & kPhysMask) < (r[b].start & kPhysMask); });
  s_end_prefix_max.resize(n);
  uint32_t m = 0;
  for (uint32_t k = 0; k < n; ++k) {
    m = std::max(m, r[s_by_start[k]].end & kPhysMask);
    s_end_prefix_max[k] = m;
  }
}

void decide() {
  int on = cached_switch(s_env_bless, env_flag_unless_starts_zero, "PSX_KERNEL_BLESS");
  uint32_t n_rows = 0;
  if (!psx_kernel_bless_table_fits(&n_rows, nullptr)) {
    std::fprintf(stderr, "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                 n_rows, static_cast<unsigned>(PSX_KBLESS_MAX_ENTRIES));
    std::exit(1);
  }
  const uint32_t lo = psx_bios_image.kbless_ram_lo;
  const uint32_t hi = psx_bios_image.kbless_ram_hi;
  s_kb_lo = lo;
  s_kb_span = hi > lo ? hi - lo : 0;
  s_kb_rom_off = psx_bios_image.kbless_rom_off;
  const bool use_ranges = psx_bios_kernel_patch_ranges &&
                          cached_switch(s_env_patch_ranges, env_flag_unless_starts_zero, "PSX_KERNEL_PATCH_RANGES");
  s_kb_pr = use_ranges ? static_cast<const uint32_t(*)[2]>(psx_bios_kernel_patch_ranges) : nullptr;
  s_kb_pr_n = use_ranges ? psx_bios_kernel_patch_range_count : 0;

  kbless_off_reason = on ? "" : "PSX_KERNEL_BLESS=0";
  kbless_source_diag = false;
  kbless_paranoid = false;
  if (on && device_hook::source_gpu_runtime_active()) {
    if (cached_switch(s_env_source_diag, env_flag_starts_with_one, "PSX_KERNEL_BLESS_SOURCE_DIAG")) {
      kbless_source_diag = true;
    } else {
      on = 0;
      kbless_off_reason = "source mode";
    }
  }
  if (s_kb_span == 0) {
    on = 0;
    kbless_off_reason = "image has no bless window";
  } else if (on) {
    kbless_paranoid = cached_switch(s_env_paranoid, env_flag_starts_with_one, "PSX_KERNEL_BLESS_PARANOID") != 0;
    if (kbless_paranoid)
      std::fprintf(
          stderr,
          "kelvantor: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
  }
  if (s_kb_span != 0 && uint64_t(s_kb_rom_off) + s_kb_span > kRomSize) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                 s_kb_span, kRomSize);
    std::exit(1);
  }
  // A window that does not lie in guest RAM cannot be compared.
  if (on && uint64_t(s_kb_lo & kPhysMask) + s_kb_span > memory_get_ram_bytes()) {
    on = 0;
    kbless_off_reason = "bless window outside RAM";
  }
  kbless_enabled = on;
  if (on) build_store_index();
  if (on)
    std::printf("kelvantor: kernel bless: on%s\n",
                kbless_source_diag
                    ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a qualified configuration)"
                    : "");
  else std::printf("kelvantor: kernel bless: off (%s)\n", kbless_off_reason);
  std::fflush(stdout);
}

// Compares one body; 0 equal, 1 different. Bodies that reach outside the
// window are never equal.
int compare_body(const BodyRow &b, uint64_t *skips) {
  const uint32_t lo = s_kb_lo & kPhysMask, start = b.start & kPhysMask, end = b.end & kPhysMask;
  if (start < end && (start < lo || end - lo > s_kb_span)) return 1;
  return psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_ptr(), s_kb_lo, s_kb_rom_off,
                              b.start, b.end, skips);
}

}  // namespace

extern "C" {

int psx_kernel_patch_cmp(const uint32_t ranges[][2], uint32_t range_count, const uint8_t *ram, const uint8_t *rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t *skips) {
  if (start >= end) return 0;
  auto differs = [&](uint32_t a, uint32_t b) {
    if (a >= b) return false;
    const uint32_t p = a & kPhysMask;
    return std::memcmp(ram + p, rom + rom_off + (p - (window_lo & kPhysMask)), b - a) != 0;
  };
  uint32_t cur = start;
  for (uint32_t i = 0; ranges && i < range_count && cur < end; ++i) {
    const uint32_t rs = ranges[i][0], re = ranges[i][1];
    if (re <= cur) continue;
    if (rs >= end) break;
    if (rs > cur && differs(cur, rs)) return 1;
    if (skips) ++*skips;
    cur = std::min(re, end);
  }
  return differs(cur, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const uint32_t ranges[][2], uint32_t count, uint32_t address) {
  if (!ranges) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i][1] == address) return 1;
  return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t address) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, address); }

int psx_kernel_bless_dispatchable(uint32_t entry) {
  if (kbless_enabled < 0) decide();
  if (kbless_enabled == 0) return 0;
  if ((entry & kPhysMask) - (s_kb_lo & kPhysMask) >= s_kb_span) return 0;
  const BodyRow *r = rows();
  const uint32_t n = row_count();
  const BodyRow *it = std::lower_bound(r, r + n, entry, [](const BodyRow &b, uint32_t k) { return b.entry < k; });
  if (it == r + n || it->entry != entry) return 0;
  const uint32_t i = static_cast<uint32_t>(it - r);
  uint8_t &verdict = kbless_state[i];

  if (kbless_paranoid && verdict != kUnverified) {
    uint64_t local_skips = 0;
    const int differs = compare_body(*it, &local_skips);
    ++kbless_paranoid_checks;
    if (it->end > it->start) kbless_paranoid_bytes += it->end - it->start;
    if (verdict == kBlessed && differs) {
      if (kbless_paranoid_stale_clean++ < 16)
        std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                     entry, it->start, it->end);
      verdict = kMismatch;
      ++kbless_mismatches;
      return 0;
    }
    if (verdict == kMismatch && !differs) ++kbless_paranoid_stale_mismatch;
  }
  if (verdict == kMismatch) return 0;
  if (verdict == kBlessed) {
    ++kbless_native_hits;
    return 1;
  }
  ++kbless_verifies;
  if (compare_body(*it, &kbless_patch_skips) == 0) {
    verdict = kBlessed;
    ++kbless_native_hits;
    return 1;
  }
  verdict = kMismatch;
  ++kbless_mismatches;
  return 0;
}

void psx_kernel_bless_revoke_containing(uint32_t offset) {
  if (!revocations_live()) return;
  const uint32_t o = offset & kPhysMask;
  if (o - (s_kb_lo & kPhysMask) >= s_kb_span || s_by_start.empty()) return;
  const BodyRow *r = rows();
  // Last body starting at or before o, then back while an earlier body may
  // still reach past o.
  size_t k =
      static_cast<size_t>(std::upper_bound(s_by_start.begin(), s_by_start.end(), o,
                                           [r](uint32_t a, uint32_t i) { return a < (r[i].start & kPhysMask); }) -
                          s_by_start.begin());
  while (k > 0 && s_end_prefix_max[k - 1] > o) {
    --k;
    const BodyRow &b = r[s_by_start[k]];
    if ((b.start & kPhysMask) <= o && o < (b.end & kPhysMask)) revoke_row(s_by_start[k]);
  }
}

void psx_kernel_bless_revoke_all(int counted) {
  if (!revocations_live()) return;
  const uint32_t n = row_count();
  for (uint32_t i = 0; i < n; ++i) {
    if (counted) revoke_row(i);
    else kbless_state[i] = kUnverified;
  }
}

void psx_kernel_bless_note_range(uint32_t offset, uint32_t len) {
  if (offset <= 15) memory_refresh_low_ram_old(offset, len);
  if (len == 0) return;
  const uint32_t end = (uint64_t(offset) + len > 0xFFFFFFFFull) ? 0xFFFFFFFFu : offset + len;
  const uint32_t lo = s_kb_lo & kPhysMask;
  if (offset < lo + s_kb_span && end > lo) psx_kernel_bless_revoke_all(1);
}

void psx_kernel_bless_resync_after_restore(void) { std::memset(kbless_state, 0, sizeof kbless_state); }

void psx_kernel_bless_reset_for_boot(void) {
  kbless_enabled = -1;
  kbless_off_reason = "";
  s_kb_lo = s_kb_span = s_kb_rom_off = 0;
  s_kb_pr = nullptr;
  s_kb_pr_n = 0;
  kbless_paranoid = false;
  kbless_source_diag = false;
  std::memset(kbless_state, 0, sizeof kbless_state);
  s_by_start.clear();
  s_end_prefix_max.clear();
}

int32_t psx_kernel_bless_state(void) { return kbless_enabled; }
int psx_kernel_bless_enabled(void) { return kbless_enabled == 1; }
const char *psx_kernel_bless_off_reason(void) { return kbless_off_reason; }

int psx_kernel_bless_table_fits(uint32_t *rows_out, uint32_t *capacity) {
  const uint32_t n = row_count();
  if (rows_out) *rows_out = n;
  if (capacity) *capacity = PSX_KBLESS_MAX_ENTRIES;
  return n <= PSX_KBLESS_MAX_ENTRIES ? 1 : 0;
}

void psx_kernel_bless_stats(uint64_t out[8]) {
  const uint32_t n = std::min<uint32_t>(row_count(), PSX_KBLESS_MAX_ENTRIES);
  uint64_t blessed = 0, mismatched = 0;
  for (uint32_t i = 0; i < n; ++i) {
    blessed += kbless_state[i] == kBlessed;
    mismatched += kbless_state[i] == kMismatch;
  }
  out[0] = row_count();
  out[1] = blessed;
  out[2] = mismatched;
  out[3] = kbless_native_hits;
  out[4] = kbless_verifies;
  out[5] = kbless_invalidations;
  out[6] = s_kb_pr_n;
  out[7] = kbless_patch_skips;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
  out[0] = kbless_paranoid ? 1 : 0;
  out[1] = kbless_paranoid_checks;
  out[2] = kbless_paranoid_bytes;
  out[3] = kbless_paranoid_stale_clean;
  out[4] = kbless_paranoid_stale_mismatch;
}

void psx_kernel_bless_reset_for_tests(void) {
  psx_kernel_bless_reset_for_boot();
  s_env_bless = s_env_patch_ranges = s_env_source_diag = s_env_paranoid = -1;
  kbless_native_hits = kbless_verifies = kbless_mismatches = kbless_invalidations = kbless_patch_skips = 0;
  kbless_paranoid_checks = kbless_paranoid_bytes = kbless_paranoid_stale_clean = kbless_paranoid_stale_mismatch = 0;
}

}  // extern "C"
