// The BIOS backend of a session whose BIOS has no compiled code: every entry
// the runtime makes into guest code (the reset vector, the exception vector,
// kernel calls) is run by the interpreter.
#pragma once

#include <cstdint>
#include <string>

struct CPUState;

// Activates the interpreted backend for an image of `size` bytes with CRC-32
// `crc`, named `image_id`. It is not entered in the registry of compiled
// images, so BIOS choice and validation are unchanged by it.
bool session_interpreted_backend_activate(const char *image_id, uint32_t crc, uint32_t size);

// Whether the guest has stopped for good at `pc`: a branch to itself with
// interrupts off, so nothing can ever move it on. Used to end the top-level
// dispatch when the game ends in the kernel's halt loop.
bool session_guest_halted(const CPUState *cpu, uint32_t pc);

// Interprets from the CPU's PC until the PC reaches `stop` (or 0), `parked`
// answers true for the PC, or `budget` (when not null) is spent. `parked`
// names loops that park the CPU: it may answer true only where the word at
// the PC is a branch to itself (beq x,x or j), and is asked only there on the
// block path (at every PC on the one-instruction path). With `safe_points` every
// instruction boundary is a safe point (interrupt checks and pending
// exception returns), as compiled code's block boundaries are.
void interpret_guest_until(CPUState *cpu, uint32_t stop, uint64_t *budget,
                           bool (*parked)(const CPUState *cpu, uint32_t pc), bool safe_points = true);

// Test switch: nonzero runs every instruction of interpret_guest_until
// through exec_one, the one-instruction path, instead of the block step
// (the two must give the same machine; tests compare them).
extern int g_interp_one_instruction_path;

// Guest instructions the interpreter loop has run (for diagnostics).
uint64_t session_interpreted_steps();
// Compiled functions the interpreter loop entered natively (transfers to an
// entry the module loader ran).
uint64_t session_native_entries();

// Guest instructions run inside the game program's text (not the BIOS or
// the kernel) in this session: by compiled code and by the interpreter.
// Both stay 0 while no title program is known.
struct SessionCompiledShare {
  uint64_t compiled = 0;
  uint64_t interpreted = 0;
};
SessionCompiledShare session_compiled_share();
// The run-end line of those counts: "kelvantor runtime: compiled share: <P> %
// of <T> program instructions (<C> compiled, <I> interpreted)", P with two
// decimals and T = C + I.
std::string session_compiled_share_line();
