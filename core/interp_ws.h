// Where the interpreter lets the widescreen layer change an instruction's
// result: the prefilter that names the PCs worth a look, and the table of
// the widescreen layer's site rules (cull comparisons and branches, clip and
// viewport bound loads, backdrop stores and additions). The rules live in
// gpu/ws_interp.cpp, which fills the table at start-up; the empty entries
// leave every result as the instruction computed it, as the rules do while
// no site is configured.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// ---- Prefilter ----

// Nonzero while any site table holds an entry or automatic hooking is on
// (bit 2: automatic cull recognition, bit 4: automatic backdrop hooks); the
// interpreter's short step looks at nothing else while it is 0. Set by the
// widescreen layer's ws_site_filter_rebuild.
extern uint8_t g_ws_interp_hooks;
// One bit per hashed site PC of every table (false positives allowed).
extern uint64_t g_ws_site_filter[1024];

// ---- Site rules ----

struct WsSiteHooks {
  // ALU forms (SLT, SLTU, SLTI, SLTIU, ADDI, ADDIU, ORI, LUI, SUB, SUBU, AND,
  // ADDU, OR): a and b are rs and rt before the instruction ran, whose
  // vanilla result is already in the destination; may replace it.
  void (*alu)(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t a, uint32_t b);
  // Branches (BEQ, BNE, BLEZ, BGTZ and REGIMM): the final decision.
  int (*branch)(CPUState *cpu, uint32_t pc, uint32_t w, int taken);
  // LW, LH, LHU: the value the register receives.
  uint32_t (*load)(uint32_t pc, uint32_t w, uint32_t value);
  // SH: the halfword stored.
  uint32_t (*store_half)(uint32_t pc, uint32_t value);
  // BLTZ decision at a PC (see dirty_ram_bltz_taken).
  int (*bltz_taken)(uint32_t pc, uint32_t word, uint32_t value);
};

// Constant-initialized with the empty entries; never null.
extern WsSiteHooks g_ws_site_hooks;

// BLTZ decision at a PC (also used by compiled code's interrupt hand-off):
// the widescreen layer's rule, or value < 0 without one.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t value);

// Whether the interpreter must look at the word w at pc.
inline bool ws_site_filter_hit(uint32_t pc, uint32_t w) {
  const uint32_t h = (pc >> 2) & 0xFFFFu;
  if ((g_ws_site_filter[h >> 6] >> (h & 63)) & 1) return true;
  // Kinds the automatic recognisers may widen at any PC.
  const uint32_t op = w >> 26;
  if (g_ws_interp_hooks & 2) {
    if (op == 0x0A || op == 0x0B || (op == 0x01 && ((w >> 16) & 31) == 0)) return true;
  }
  if (g_ws_interp_hooks & 4) {
    if (op == 0x08 || op == 0x09 || (op == 0 && ((w & 63) == 0x21 || (w & 63) == 0x25))) return true;
  }
  return false;
}

}  // extern "C"
