// The widescreen layer's rules at the interpreter's sites: cull comparisons
// and branches, clip and viewport bound loads, backdrop stores and additions,
// with the per-PC caches of the automatic recognisers. The interpreter reaches
// them through its site table (core/interp_ws.h), which
// gpu_fill_machine_ws_hooks fills; it calls them only for words at PCs its
// prefilter (ws_site_filter_hit) names.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;

// ALU forms (SLT, SLTU, SLTI, SLTIU, ADDI, ADDIU, ORI, LUI, SUB, SUBU, AND,
// ADDU, OR): a and b are rs and rt before the instruction ran, whose vanilla
// result is already in the destination; may replace it.
void interp_ws_alu(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t a, uint32_t b);
// Branches (BEQ, BNE, BLEZ, BGTZ and REGIMM): the final decision.
int interp_ws_branch(CPUState *cpu, uint32_t pc, uint32_t w, int taken);
// LW, LH, LHU: the value the register receives.
uint32_t interp_ws_load(uint32_t pc, uint32_t w, uint32_t value);
// SH: the halfword stored.
uint32_t interp_ws_store_half(uint32_t pc, uint32_t value);

// BLTZ decision at a PC: the body behind dirty_ram_bltz_taken.
int ws_interp_bltz_taken(uint32_t pc, uint32_t word, uint32_t value);
// A taken branch at a branch-keep site becomes not taken while the margin is
// positive.
int ws_branch_keep(uint32_t pc, int taken);
// Automatic recognition verdict for the function around pc (cached).
int ws_cull_site(uint32_t pc);
uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value);
// The RAM word at a RAM offset (0xFFFFFFFF beyond 8 MiB).
uint32_t sxy_fold_word(uint32_t offset);

// Backdrop analysis over a window of words (index 0 the first).
int psx_ws_bd_constant(const uint32_t *words, int32_t i, int32_t lo, uint32_t reg, int32_t depth, uint32_t *out);
int psx_ws_bd_camera(const uint32_t *words, int32_t i, int32_t lo, uint32_t reg, int32_t depth);
// Kind (0 none, 1 left/top bound, 2 right bound) and magnitude of the
// instruction at index p of the window.
int ws_backdrop_analyse(const uint32_t *words, int32_t n, int32_t p, uint32_t *magnitude);
// The cached kind of the instruction at pc (gathering the window from RAM).
int ws_backdrop_site_kind(uint32_t pc, uint32_t *magnitude);

// Analyses made since start (test support: a cache hit makes none).
uint64_t ws_interp_analyses(void);

// Installs the site rules above in the interpreter's site table and the
// widescreen and precision bodies in the GTE's hooks (core/gte_gpu_hooks.h);
// called once at start-up.
void gpu_fill_machine_ws_hooks(void);

}  // extern "C"
