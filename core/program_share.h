// How much of the game program's run was compiled: the program's text as the
// runtime counts it and the guest instructions run inside it by compiled
// code and by the interpreter. The size stays 0 while no title program is
// known, and then nothing is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// Physical start and size of the game program's text.
extern uint32_t g_psx_program_text_lo;
extern uint32_t g_psx_program_text_size;
// Instructions compiled code ran: [1] in functions whose entry lies in the
// program's text, [0] elsewhere. Translated modules add to it per block.
extern uint64_t g_psx_compiled_insns[2];
// Instructions the interpreter ran inside the program's text.
extern uint64_t g_psx_interpreted_program_insns;
// Nonzero while the interpreter records the targets of the indirect calls
// and jumps it runs (jalr; jr with a register other than ra) that lie in the
// program's text.
extern int32_t g_psx_seed_capture;

}  // extern "C"

// Names the game program's text and starts its counts from zero.
void psx_program_text_set(uint32_t address, uint32_t size);

// Records `target` as an indirect-transfer target when it lies in the
// program's text (the bitmap is allocated on first use).
void psx_seed_capture_note(uint32_t target);
// The recorded targets in KSEG0 form, in address order.
std::vector<uint32_t> psx_seed_capture_targets();
// Writes the recorded targets to `path` in place of what it held: a "#"
// comment line, then one "0x%08X" per line in address order. False with
// `error` when the file was not replaced.
bool psx_seed_capture_write(const std::string &path, std::string *error);
