// Shadow comparison of compiled functions against the interpreter and the
// loader's diagnostics (native-call ring, register fingerprints, JSON dumps).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

struct OverlayShadowDivergence {
  uint64_t seq;  // the shadow call number
  uint32_t entry;  // physical
  int32_t kind;
  int32_t index;
  uint64_t native_cycles;
  uint64_t interp_cycles;
  uint32_t trace_ops;
  uint32_t replay_ops;
  int32_t replay_kind;
  uint32_t mismatch_pc;
  uint32_t mismatch_addr;
  uint32_t expected;
  uint32_t actual;
  int32_t reg;
  uint32_t native_value;
  uint32_t interp_value;
  int32_t hi_flag;
  int32_t lo_flag;
  int64_t ram_off;
  uint32_t ram_native;
  uint32_t ram_interp;
};

struct OverlayFingerprint {
  uint64_t seq;
  uint64_t cycle;
  uint32_t address;
  uint32_t in_crc;
  uint32_t out_crc;
  int32_t native;
  uint32_t in_regs[34];
  uint32_t out_regs[34];
};

void overlay_loader_set_diff_mode(int on);
int overlay_loader_get_diff_mode(void);
// Shadow address (physical part; 0 = every candidate).
void overlay_loader_set_diff_address(uint32_t address);

void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *first_entry);
// Copies up to capacity records (oldest first); answers how many exist.
int overlay_loader_shadow_records(OverlayShadowDivergence *out, int capacity);
uint64_t overlay_loader_shadow_skipped(void);
uint64_t overlay_loader_shadow_interior_gated(void);

// JSON dumps: never written past size; each answers the full length.
int overlay_loader_dump_shadow(char *buf, int size);
int overlay_loader_dump_shadow_detail(char *buf, int size);
int overlay_loader_dump_native_ring(char *buf, int size);

// Fingerprint log of native calls (PSX_OVERLAY_FP_LOG).
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t snapshot[34], const CPUState *cpu);
void overlay_fp_log(uint32_t address, const uint32_t before[34], const CPUState *after, int native);
uint32_t overlay_regs_crc(const CPUState *cpu);
// Writes the last min(sequence, 65536) fingerprints; the count or -1.
int overlay_loader_write_fp_file(const char *path);

void overlay_shadow_reset_for_tests(void);

}  // extern "C"
