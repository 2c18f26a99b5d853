// The guest CPU's register file. Compiled code modules are built against this
// layout, so every offset below is part of the module binary interface.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#endif

typedef uint32_t (*PsxReadFn)(uint32_t address);
typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);

struct CPUState {
  uint32_t gpr[32];        // general registers; gpr[0] reads as 0
  uint32_t pc;             // next PC after a step that leaves the straight line
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];       // BadVaddr 8, SR 12, CAUSE 13, EPC 14
  uint32_t cp2_data[32];   // GTE data registers
  uint32_t cp2_ctrl[32];   // GTE control registers
  uint32_t pad0;
  PsxReadFn read_word;
  PsxWriteFn write_word;
  PsxReadFn read_half;
  PsxWriteFn write_half;
  PsxReadFn read_byte;
  PsxWriteFn write_byte;
  uint64_t muldiv_ready_cycle;  // guest cycle at which HI/LO are ready
  uint64_t gte_ready_cycle;     // guest cycle at which the last GTE command ends
  uint8_t load_shadow[33];      // load-shadow counters by register, 32 = none
  uint8_t shadow_reg;           // register whose counter the next step consumes
  uint8_t last_load_reg;        // last committed timed load, 32 = none
  uint8_t pending_load_reg;     // timed load not yet committed, 32 = none
  uint32_t pending_load_delay;  // shadow length of that load
  uint32_t load_delay_reg;      // load-delay slot target, 0 = none
  uint32_t load_delay_value;    // value the slot writes when it commits
  uint32_t load_delay_age;      // 0 = loaded by the previous instruction
  uint32_t pad1;
};

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cp2_data) == 268);
static_assert(offsetof(CPUState, cp2_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 576);
static_assert(offsetof(CPUState, gte_ready_cycle) == 584);
static_assert(offsetof(CPUState, load_shadow) == 592);
static_assert(offsetof(CPUState, shadow_reg) == 625);
static_assert(offsetof(CPUState, last_load_reg) == 626);
static_assert(offsetof(CPUState, pending_load_reg) == 627);
static_assert(offsetof(CPUState, pending_load_delay) == 628);
static_assert(offsetof(CPUState, load_delay_reg) == 632);
static_assert(offsetof(CPUState, load_delay_value) == 636);
static_assert(offsetof(CPUState, load_delay_age) == 640);
static_assert(sizeof(CPUState) == 648);
#endif  // __cplusplus
