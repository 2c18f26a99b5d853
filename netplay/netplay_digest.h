// Short CRC-32 digests of the machine that peers, the self-check and the
// load trace compare: the core digest with its parts, and one digest per
// device. Emulation thread only; the section buffers are process-wide, so
// none of these is reentrant.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Indices of the core parts array, in the order the parts are filled and
// labelled: cpu, clk, tim, ram, dirty, mod, core.
enum : uint32_t {
  NETPLAY_CORE_CPU = 0,
  NETPLAY_CORE_CLK = 1,
  NETPLAY_CORE_TIM = 2,
  NETPLAY_CORE_RAM = 3,
  NETPLAY_CORE_DIRTY = 4,
  NETPLAY_CORE_MOD = 5,
  NETPLAY_CORE_CORE = 6,
  NETPLAY_CORE_PARTS = 7,
};

// Clears the seven parts, then fills them from the CPU record (read only)
// and the live machine; with a null record they stay 0.
void netplay_core_digest_parts(const CPUState *cpu, uint32_t out[NETPLAY_CORE_PARTS]);
// Part NETPLAY_CORE_CORE of the above.
uint32_t netplay_core_digest(const CPUState *cpu);

// GPU section (present helpers masked) then the whole VRAM.
uint32_t netplay_av_digest(void);
// The CD-ROM controller section; 0 when empty.
uint32_t netplay_cdrom_digest(void);
// The SPU section's CRC as a 4-byte value, then SPU RAM (left out when
// absent or in registers-only mode, PSX_RB_SPU_DIG_REGS_ONLY=1).
uint32_t netplay_spu_digest(void);
// The SPU section alone; 0 when empty.
uint32_t netplay_spu_regs_digest(void);
// The MDEC section; 0 when empty.
uint32_t netplay_mdec_digest(void);
// spu, then mdec.
uint32_t netplay_aux_digest(void);
// The 1024-byte scratchpad; 0 without one.
uint32_t netplay_spad_digest(void);
// The DMA section; 0 when empty.
uint32_t netplay_dma_digest(void);
// The SIO section up to the end of its pacing part (registers, pads, cards,
// pacing); the whole section when its part table does not fit; 0 when empty.
uint32_t netplay_sio_digest(void);
// Registers, pads, memory cards, pacing and the tail of the SIO section,
// cleared first; all five 0 when the part table does not fit.
void netplay_sio_digest_parts(uint32_t out[5]);
// The extension digest of a baseline: aux, cd, spad, dma, sio.
uint32_t netplay_baseline_ext_digest(void);
// core of the given record, then cd; 0 for a null record.
uint32_t netplay_master_digest(const CPUState *cpu);
// Copies the record and zeroes the copy's PC, so digests compared between
// machines leave the resume PC out; nothing when either pointer is null.
void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src);

}  // extern "C"

namespace KelvantorV4::netplay_digest_test {
// Forgets the registers-only switch so the next spu digest reads it again.
void reset_spu_mode();
}  // namespace KelvantorV4::netplay_digest_test
