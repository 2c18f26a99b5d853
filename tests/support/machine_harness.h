// The whole machine for tests: the open BIOS machine (RAM, BIOS image,
// interpreted kernel, TTY) with every device brought up in the session's
// order (GPU on the software renderer, DMA, MDEC, root counters, interrupts,
// SIO, SPU, CD-ROM with a disc image mounted), started from reset at
// 0xBFC00000 and run for a number of guest cycles or frames, or until the
// guest ends. Afterwards the test reads the result mailbox, the TTY lines,
// VRAM and the exit code the program gave _exit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/mailbox.h"
#include "support/openbios_machine.h"

namespace kelvantor::test {

// Path of a disc image built by kelvantor_test_disc: its cue sheet when the
// disc has one, otherwise its single image file. Empty when the disc's
// description is missing or names no image.
std::string test_disc_image(const std::string &name);

class MachineHarness {
 public:
  // Boots the machine with `disc_image` in the drive (empty: no disc).
  // Only one machine may exist at a time (std::logic_error otherwise).
  explicit MachineHarness(const std::string &disc_image);
  ~MachineHarness();
  MachineHarness(const MachineHarness &) = delete;
  MachineHarness &operator=(const MachineHarness &) = delete;

  bool has_disc() const;

  struct Run {
    bool ended = false;     // the guest parked: the program's end or the kernel's halt loop
    uint32_t pc = 0;        // where the run stopped
    uint64_t cycles = 0;    // guest cycles this run took
    uint64_t frames = 0;    // vertical blanks raised during this run
  };
  // Each run goes until the guest ends (parks), `max_cycles` guest cycles
  // have passed, or its own target is met; the target is checked at every
  // instruction boundary. A run that stops before the guest ended pauses
  // the machine right there (kernel code it was inside included) and the
  // next run continues from that boundary; a guest that ended stays ended.
  Run run_cycles(uint64_t cycles);
  // Until `frames` vertical blanks have been raised (ten frames of guest
  // time each at most unless `max_cycles` says otherwise).
  Run run_frames(uint64_t frames, uint64_t max_cycles = 0);
  // Until the guest ends (or `max_cycles`).
  Run run_until_end(uint64_t max_cycles = 2'000'000'000ull);
  // Until `stop` answers true (asked every few instructions).
  Run run_until(const std::function<bool(const MachineHarness &)> &stop, uint64_t max_cycles);

  // Everything the guest wrote to its TTY, and the same cut into lines
  // (a last unfinished line included).
  std::string tty() const;
  std::vector<std::string> tty_lines() const;
  std::optional<Mailbox> mailbox(std::string *why = nullptr) const;
  // The code the program handed _exit (or returned with through the kernel).
  std::optional<int32_t> exit_code() const;
  bool halted_in_kernel() const;
  // VRAM: 1024 x 512 pixels of 16 bits.
  const uint16_t *vram() const;
  // Vertical blanks raised since reset.
  uint64_t frames() const;
  uint32_t ram_word(uint32_t address) const;

  CPUState &cpu();
  // The PC of the instruction boundary the run is at (a stop predicate's
  // boundary, or the one the last run paused at).
  uint32_t boundary_pc() const { return boundary_pc_; }
  // After a snapshot was loaded into cpu(): the next run resumes at the
  // restored PC (the paused run is dropped), as a loaded save state does.
  void resume_at_cpu_pc();

 private:
  struct Target {
    uint64_t cycle_limit = 0;  // absolute guest cycle
    uint64_t frame_goal = 0;   // absolute vertical-blank count; 0 = none
    const std::function<bool(const MachineHarness &)> *stop = nullptr;
    uint32_t countdown = 0;
  };
  Run run_to(const Target &target);
  bool target_met();
  static void step_boundary(CPUState *cpu, uint32_t pc, uint64_t cycle);

  // The open BIOS machine runs the guest on a stack of its own, so that a
  // run can pause at any instruction boundary, however deep in kernel code,
  // and go on later.
  std::unique_ptr<OpenBiosMachine> bios_;
  uint64_t boot_vblanks_ = 0;
  Target target_{};
  void (*chained_boundary_)(CPUState *, uint32_t, uint64_t) = nullptr;
  uint32_t boundary_pc_ = 0;
};

}  // namespace kelvantor::test
