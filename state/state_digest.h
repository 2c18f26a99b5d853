// Whole-machine state digest: SHA-256 over chosen parts of the live machine
// (memories, the CPU record and device snapshot sections), the one digest
// that tests, the self-check and netplay comparisons share.
#pragma once

#include <cstdint>
#include <string>

struct CPUState;

extern "C" {

// Parts, in the order they are fed to the digest.
enum : uint32_t {
  PSX_DIGEST_RAM = 1u << 0,
  PSX_DIGEST_SCRATCHPAD = 1u << 1,
  PSX_DIGEST_VRAM = 1u << 2,
  PSX_DIGEST_SPU_RAM = 1u << 3,
  PSX_DIGEST_CPU = 1u << 4,      // snapshot section 1 (needs a CPU record)
  PSX_DIGEST_DEVICES = 1u << 5,  // every device section of a snapshot (sections 4, 5, 7, 9, 11,
                                 // 12, 13, 15, 21 and 31 less its SIO progress marks)
  PSX_DIGEST_MACHINE = 0x3Fu,    // all of the above
};

// SHA-256 of the chosen parts. Each part is fed as its u32 tag, its u64
// length and its bytes, so parts cannot run into each other. 0 when a CPU
// record is asked for and none is given, or a part cannot be read.
int psx_state_digest(const CPUState *cpu, uint32_t parts, uint8_t out[32]);

// The fixed device records this digest feeds and the netplay CRC digests
// hash too, in memory order:
// interrupts: i_stat, i_mask, cycles since the last VBlank (3 x u32);
// root counters: values (3 x u16), modes (3 x u32), targets (3 x u16),
// interrupt state words (3 x u32), prescaler remainders (3 x u32).
enum : uint32_t { PSX_DIGEST_IRQ_RECORD_BYTES = 12, PSX_DIGEST_TIMER_RECORD_BYTES = 48 };
void psx_state_digest_irq_record(uint8_t out[PSX_DIGEST_IRQ_RECORD_BYTES]);
void psx_state_digest_timer_record(uint8_t out[PSX_DIGEST_TIMER_RECORD_BYTES]);

}  // extern "C"

// The digest as 64 lower-case hex digits (empty when it cannot be taken).
std::string psx_state_digest_hex(const CPUState *cpu, uint32_t parts = PSX_DIGEST_MACHINE);
