// A BIOS backend that interprets: the runtime's entries into guest code
// (dispatch and nested calls) run the guest instructions one at a time until
// the code returns, reaches a stop address or parks in a loop. It stands in
// for a compiled BIOS module when a real BIOS image is run in the tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/bios_backend.h"
#include "core/cpu_state.h"


namespace kelvantor::test {

// Interprets from cpu->pc until the PC is `stop` or 0 or a branch to itself,
// or `*budget` instructions (counted down as they run) have been spent.
// With `safe_points`, interrupts are checked at every instruction boundary
// and a pending RFE escape is taken, as compiled code does at block ends.
void interpret_within(CPUState *cpu, uint32_t stop, bool safe_points, uint64_t *budget);
// The same with a budget of its own of 50 million instructions.
void interpret_until(CPUState *cpu, uint32_t stop, bool safe_points = true);

// A freshly booted machine on the real devices with `bios_path` as its ROM:
// memory, clock, interrupt controller, interpreter and instruction cache
// reset.
void boot_machine_with_bios(const char *bios_path);

// Loads the guest program `name` into RAM and copies its 2048-byte PS-X EXE
// header to `start_block`, where a BIOS that starts a placed program finds
// it; then resets the CPU to the reset vector. False with `error` set when
// the program cannot be loaded.
bool place_program_for_bios(CPUState &cpu, const std::string &name, uint32_t start_block, std::string *error);

// A backend for `image` whose dispatch and call interpret with `Interpret`
// (from the entry PC until the given stop address; 0 for none).
template <void (*Interpret)(CPUState *, uint32_t)>
BiosBackend interpreted_backend_with(const BiosImageInfo *image) {
  const auto dispatch = [](CPUState *cpu, uint32_t pc) {
    cpu->pc = pc;
    Interpret(cpu, 0);
  };
  const auto call = [](CPUState *cpu, uint32_t pc, uint32_t return_address) -> uint32_t {
    cpu->pc = pc;
    Interpret(cpu, return_address);
    if (cpu->pc == return_address) cpu->pc = 0;
    return cpu->gpr[2];
  };
  return BiosBackend{image, dispatch, call, nullptr, 0, nullptr, 0, nullptr};
}

// A backend for `image` whose dispatch and call interpret (interpret_until).
BiosBackend interpreted_backend(const BiosImageInfo *image);

}  // namespace kelvantor::test
