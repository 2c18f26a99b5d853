#include "support/machine_harness.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/dma.h"
#include "devices/source_gpu_runtime.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "support/machine_boot.h"

namespace kelvantor::test {

namespace {

// Instructions between two questions to a run's stop predicate.
constexpr uint32_t kPredicateInterval = 64;
// NTSC frame: 263 lines of 2146 cycles.
constexpr uint64_t kFrameCycles = 564480;

MachineHarness *s_running = nullptr;  // the machine whose run is in progress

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
  init_devices_in_session_order();
  bios_->insert_disc(disc_image);
  boot_vblanks_ = g_vblank_raise_count;
  bios_->reset();
}

MachineHarness::~MachineHarness() {
  // A paused guest is dropped with the open BIOS machine. No disc is left
  // behind for whatever runs next in this process.
  cdrom_init("");
  bios_.reset();
}

bool MachineHarness::has_disc() const { return cdrom_has_disc() != 0; }

bool MachineHarness::target_met() {
  Target &t = target_;
  if (psx_cycle_count >= t.cycle_limit || (t.frame_goal && g_vblank_raise_count >= t.frame_goal)) return true;
  if (!t.stop || ++t.countdown < kPredicateInterval) return false;
  t.countdown = 0;
  return (*t.stop)(*this);
}

void MachineHarness::step_boundary(CPUState *cpu, uint32_t pc, uint64_t cycle) {
  MachineHarness *m = s_running;
  if (!m) return;
  if (m->chained_boundary_) m->chained_boundary_(cpu, pc, cycle);
  // Pause here; the next run resumes from this very boundary.
  m->boundary_pc_ = pc;
  if (m->target_met()) m->bios_->pause();
}

MachineHarness::Run MachineHarness::run_to(const Target &target) {
  Run r;
  const uint64_t start_cycles = psx_cycle_count;
  const uint64_t start_frames = g_vblank_raise_count;
  if (!bios_->ended()) {
    target_ = target;
    chained_boundary_ = g_psx_cpu_step_boundary_callback;
    g_psx_cpu_step_boundary_callback = step_boundary;
    s_running = this;
    // The budget is never the limit: the target pauses the run.
    bios_->run(~0ull >> 1);
    s_running = nullptr;
    g_psx_cpu_step_boundary_callback = chained_boundary_;
    chained_boundary_ = nullptr;
  }
  r.ended = bios_->ended();
  r.pc = bios_->cpu.pc;
  r.cycles = psx_cycle_count - start_cycles;
  r.frames = g_vblank_raise_count - start_frames;
  return r;
}

MachineHarness::Run MachineHarness::run_cycles(uint64_t cycles) {
  Target t;
  t.cycle_limit = psx_cycle_count + cycles;
  return run_to(t);
}

MachineHarness::Run MachineHarness::run_frames(uint64_t frames, uint64_t max_cycles) {
  Target t;
  t.cycle_limit = psx_cycle_count + (max_cycles ? max_cycles : (frames + 1) * 10 * kFrameCycles);
  t.frame_goal = g_vblank_raise_count + (frames ? frames : 1);
  return run_to(t);
}

MachineHarness::Run MachineHarness::run_until_end(uint64_t max_cycles) { return run_cycles(max_cycles); }

MachineHarness::Run MachineHarness::run_until(const std::function<bool(const MachineHarness &)> &stop,
                                              uint64_t max_cycles) {
  Target t;
  t.cycle_limit = psx_cycle_count + max_cycles;
  t.stop = &stop;
  return run_to(t);
}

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
void MachineHarness::resume_at_cpu_pc() { bios_->resume_at_cpu_pc(); }

}  // namespace kelvantor::test
