// Runs guest test programs (PS-X EXEs built by kelvantor_guest_exe) in the
// interpreter: loads the program into guest RAM through the bus, sets PC, GP
// and SP, and interprets until the program parks in crt0's `_park` loop (a
// branch to itself) or an instruction budget runs out.
//
// The machine must be booted first (memory_init and the clock), as the core
// test fixture does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct CPUState;

namespace kelvantor::test {

// Points the CPU's bus slots at the hooked bus, empties the load-shadow and
// load-delay state, and lets the bus and interrupt controller see SR/CAUSE.
void prepare_guest_cpu(CPUState& cpu);

// Loads a PS-X EXE: program bytes stored through psx_host_write_word, BSS
// cleared, PC = entry, GP = the header's GP, SP = stack address + offset when
// the header sets one. The program's RAM (image and BSS) is marked as
// interpretable code.
// False with `error` set when the file is refused or does not fit in RAM.
bool load_guest_exe(CPUState& cpu, const std::string& path, std::string* error);

// Stores instruction words at `at` through the bus and marks them as
// interpretable code.
void place_guest_code(uint32_t at, std::initializer_list<uint32_t> words);

enum class GuestRunMode {
  Step,      // exec_one per instruction (no dispatch bookkeeping)
  Dispatch,  // dirty_ram_dispatch per block
  Session,   // the session's loop (interpret_guest_until) with its safe points
};

struct GuestRun {
  bool parked = false;       // reached a branch to itself
  uint64_t steps = 0;        // exec_one calls or dispatches
  uint32_t pc = 0;           // PC where the run stopped
  std::string error;         // why it stopped, when not parked
};

// Names a parameterised test by its mode: "Step", "Dispatch" or "Session".
struct GuestRunModeName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param == GuestRunMode::Step ? "Step" : info.param == GuestRunMode::Dispatch ? "Dispatch" : "Session";
  }
};

// Interprets from cpu.pc until the program parks or `budget` steps ran.
GuestRun run_guest(CPUState& cpu, uint64_t budget, GuestRunMode mode = GuestRunMode::Step);

// True when the word at pc is a branch or jump to pc itself.
bool is_park_loop(uint32_t pc);

}  // namespace kelvantor::test
