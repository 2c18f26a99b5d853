// The whole machine on the project's open BIOS for tests: guest RAM and the
// real devices, the BIOS image from the build, the BIOS run as an
// interpreted backend (every entry the runtime makes into kernel code, the
// exception vector included, is interpreted until it returns), the kernel's
// character output routed to the guest TTY, and interrupt checks at every
// instruction boundary. Programs are started from reset, either placed in
// the kernel's start block or booted from the disc in the CD-ROM drive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "core/cpu_state.h"
#include "support/mailbox.h"

namespace kelvantor::test {

// Kernel addresses of the built image (from its symbol map).
struct OpenBiosLayout {
  std::string image_path;
  uint32_t tty_out = 0;
  uint32_t halt_loop = 0;
  uint32_t exit_status = 0;
  uint32_t start_block = 0x8000F800u;
  uint32_t event_return = 0;
};
const OpenBiosLayout &openbios_layout();
// The address of a named kernel symbol from the built image's symbol map;
// std::out_of_range when the map has no such name.
uint32_t openbios_symbol(const std::string &name);
// Where the named symbol's code ends: the next symbol's address above it.
uint32_t openbios_symbol_end(const std::string &name);

class OpenBiosMachine {
 public:
  // Boots memory on the open BIOS image, the clock and the interrupt
  // controller on the real devices, and activates the interpreted backend.
  // Only one machine may exist at a time (std::logic_error otherwise).
  OpenBiosMachine();
  ~OpenBiosMachine();
  OpenBiosMachine(const OpenBiosMachine &) = delete;
  OpenBiosMachine &operator=(const OpenBiosMachine &) = delete;

  // Loads a guest program (tests/guest) and puts its header into the start
  // block, then resets the CPU. False with `error` set when refused.
  bool place_program(const std::string &exe_path, std::string *error);
  // Mounts a disc image (cue sheet or image file) in the CD-ROM drive; an
  // empty path leaves the drive empty. True when a disc is in the drive.
  bool insert_disc(const std::string &image_path);
  // CPU at the reset vector with SR.BEV set.
  void reset();

  struct Run {
    bool parked = false;  // stopped in a branch to itself
    uint32_t pc = 0;
    uint64_t cycles = 0;  // guest cycles the run took
  };
  // Runs from the CPU's PC until the code parks (the program's end or the
  // kernel's halt loop) or the instruction budget runs out. The guest runs on
  // a stack of its own: a run that stops before the guest ended pauses it at
  // that instruction boundary, however deep in kernel code, and the next run
  // continues from there; reset() starts it afresh.
  Run run(uint64_t budget = 200'000'000);
  // Calls the kernel routine at `address` with up to four arguments (a0-a3)
  // once the guest's run is over: the kernel stays in RAM as that run left
  // it. Interrupts are off for the call, its stack is the top of RAM and it
  // returns into the kernel's halt loop. What it answered in v0 and the guest
  // cycles it took; `returned` is false when it did not come back within
  // `budget` instructions, or when the guest's run is not over.
  struct Call {
    bool returned = false;
    uint32_t v0 = 0;
    uint64_t cycles = 0;
  };
  Call call(uint32_t address, std::initializer_list<uint32_t> args, uint64_t budget = 10'000'000);
  // Whether the guest's run from reset is over (it parked or left to 0).
  bool ended() const;
  // From an instruction boundary inside a run (a step-boundary callback):
  // pauses the guest there and returns from run(). Nothing outside a run.
  void pause();
  // Drops a paused guest's run, so that the next run starts afresh at the
  // CPU record's PC: what the scheduler's resume escape does after a
  // snapshot was loaded. Nothing while the guest is running.
  void resume_at_cpu_pc();

  std::string tty() const;
  uint32_t ram_word(uint32_t address) const;
  std::optional<Mailbox> mailbox(std::string *why = nullptr) const;
  // The code the program ended with through _exit or by returning; empty
  // while it has not ended.
  std::optional<int32_t> exit_code() const;
  bool halted_in_kernel() const { return cpu.pc == openbios_layout().halt_loop; }

  CPUState cpu{};

 private:
  struct GuestStack;
  static void guest_entry();

  std::unique_ptr<GuestStack> stack_;
};

}  // namespace kelvantor::test
