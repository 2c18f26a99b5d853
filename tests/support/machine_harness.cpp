#include "support/machine_harness.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"

namespace kelvantor::test {

namespace {

// Instructions per slice between the checks of the cycle and frame targets:
// small enough that a frame target is not overrun by much.
constexpr uint64_t kSliceInstructions = 2048;

}  // namespace

std::string test_disc_image(const std::string &name) {
  const std::string dir = std::string(KELVANTOR_BINARY_DIR) + "/discs/" + name + "/";
  std::ifstream in(dir + name + ".json");
  if (!in) return {};
  const auto description = nlohmann::json::parse(in, nullptr, false);
  if (description.is_discarded() || !description.is_object()) return {};
  for (const char *key : {"cue", "image"}) {
    const auto it = description.find(key);
    if (it != description.end() && it->is_string() && !it->get<std::string>().empty())
      return dir + it->get<std::string>();
  }
  return {};
}

MachineHarness::MachineHarness(const std::string &disc_image) {
  // Memory with the BIOS image, the clock and the interpreted kernel first;
  // then the devices in the order a session brings them up.
  bios_ = std::make_unique<OpenBiosMachine>();
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init(disc_image.c_str());
  boot_vblanks_ = g_vblank_raise_count;
  bios_->reset();
}

MachineHarness::~MachineHarness() {
  // Leave no disc behind for whatever runs next in this process.
  cdrom_init("");
  bios_.reset();
}

bool MachineHarness::has_disc() const { return cdrom_has_disc() != 0; }

MachineHarness::Run MachineHarness::run_while(uint64_t max_cycles, uint64_t frame_target) {
  const uint64_t start_cycles = psx_cycle_count;
  const uint64_t start_frames = g_vblank_raise_count;
  Run r;
  for (;;) {
    r.cycles = psx_cycle_count - start_cycles;
    r.frames = g_vblank_raise_count - start_frames;
    if (frame_target && r.frames >= frame_target) break;
    if (r.cycles >= max_cycles) break;
    const uint64_t before = psx_cycle_count;
    const uint32_t pc_before = bios_->cpu.pc;
    const OpenBiosMachine::Run slice = bios_->run(kSliceInstructions);
    if (slice.parked) {
      r.ended = true;
      break;
    }
    // A slice that moved neither the clock nor the PC (PC 0: nothing left
    // to run) would repeat forever: stop.
    if (psx_cycle_count == before && slice.pc == pc_before) break;
  }
  r.cycles = psx_cycle_count - start_cycles;
  r.frames = g_vblank_raise_count - start_frames;
  r.pc = bios_->cpu.pc;
  return r;
}

MachineHarness::Run MachineHarness::run_cycles(uint64_t cycles) { return run_while(cycles, 0); }

MachineHarness::Run MachineHarness::run_frames(uint64_t frames, uint64_t max_cycles) {
  // Ten NTSC frames of slack per requested frame unless told otherwise.
  if (!max_cycles) max_cycles = (frames + 1) * 10ull * 564480ull;
  return run_while(max_cycles, frames ? frames : 1);
}

MachineHarness::Run MachineHarness::run_until_end(uint64_t max_cycles) { return run_while(max_cycles, 0); }

std::string MachineHarness::tty() const { return bios_->tty(); }

std::vector<std::string> MachineHarness::tty_lines() const {
  std::vector<std::string> lines;
  const std::string text = tty();
  size_t from = 0;
  while (from < text.size()) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

std::optional<Mailbox> MachineHarness::mailbox(std::string *why) const { return bios_->mailbox(why); }

std::optional<int32_t> MachineHarness::exit_code() const { return bios_->exit_code(); }

bool MachineHarness::halted_in_kernel() const { return bios_->halted_in_kernel(); }

const uint16_t *MachineHarness::vram() const { return gpu_get_vram(); }

uint64_t MachineHarness::frames() const { return g_vblank_raise_count - boot_vblanks_; }

uint32_t MachineHarness::ram_word(uint32_t address) const { return bios_->ram_word(address); }

CPUState &MachineHarness::cpu() { return bios_->cpu; }

}  // namespace kelvantor::test
