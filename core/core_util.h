// Small helpers that several of core's .cpp files share.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/memory.h"

// Register fields of an R3000A instruction word.
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }

// The low half of a word, sign-extended to 32 bits.
inline uint32_t sext16(uint32_t v) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFF)));
}

// Whether two addresses name the same physical location (segment bits ignored).
inline bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// The physical offset of an address, with main RAM folded onto its mirror.
inline uint32_t ram_offset(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  return phys < 0x00800000u ? (phys & g_psx_ram_mask) : phys;
}

// A word access through the CPU's bus slots, or the memory bus when unset.
inline uint32_t bus_read(CPUState *cpu, uint32_t address) {
  return cpu->read_word ? cpu->read_word(address) : psx_read_word(address);
}
inline void bus_write(CPUState *cpu, uint32_t address, uint32_t value) {
  if (cpu->write_word)
    cpu->write_word(address, value);
  else
    psx_write_word(address, value);
}
