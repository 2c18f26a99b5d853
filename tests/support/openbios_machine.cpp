#include "support/openbios_machine.h"

#include <ucontext.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "cdrom/cdrom.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "devices/source_gpu_runtime.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "support/guest_runner.h"
#include "support/interp_backend.h"

namespace kelvantor::test {

namespace {

constexpr size_t kGuestStackBytes = 8u << 20;

uint64_t s_budget = 0;
OpenBiosMachine *s_live = nullptr;  // one machine at a time: they share the runtime

// Interprets until the PC reaches stop (or 0) or the code parks. Instruction
// boundaries are safe points, as compiled code's block boundaries are. When
// a run's budget is spent the guest pauses right there and goes on when the
// next run gives it a new budget; outside a run nothing is interpreted.
void interpret_on_budget(CPUState *cpu, uint32_t stop) {
  for (;;) {
    interpret_within(cpu, stop, true, &s_budget);
    if (s_budget || !s_live) return;
    s_live->pause();
    if (!s_budget) return;
  }
}

// A paused guest stack dropped while it was inside the timed interpreter's
// instruction boundary (the faithful GPU model's, where the run pauses)
// leaves that boundary unfinished: its checkpoint would still name the
// paused instruction, and every later snapshot's resume PC would be that
// one. Dropping the stack ends the boundary with it.
void end_dropped_boundary() {
  g_interp_boundary_in_progress = 0;
  s_checkpoint = PsxInterpCheckpoint{};
}

BiosImageInfo s_image{};
const BiosBackend s_backend = interpreted_backend_with<interpret_on_budget>(&s_image);

}  // namespace

struct OpenBiosMachine::GuestStack {
  ucontext_t host{};
  ucontext_t guest{};
  std::unique_ptr<char[]> memory;
  bool started = false;
  bool running = false;  // the guest stack is the one executing
  bool ended = false;    // the guest's run from reset returned
  // The host stack's extent, learnt when the guest stack first runs.
  const void *host_bottom = nullptr;
  size_t host_size = 0;
};

namespace {

// AddressSanitizer keeps a shadow of the running stack: every switch
// between the host and the guest stack is announced to it, or it takes
// one stack's frames for the other's and reports accesses that are fine.
// `save` is null when the stack being left is not coming back.
void stack_switch_begin([[maybe_unused]] void **save, [[maybe_unused]] const void *bottom,
                        [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(save, bottom, size);
#endif
}
void stack_switch_end([[maybe_unused]] void *save, [[maybe_unused]] const void **from_bottom,
                      [[maybe_unused]] size_t *from_size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(save, from_bottom, from_size);
#endif
}

}  // namespace

namespace {

const nlohmann::json &openbios_symbols() {
  static const nlohmann::json syms = [] {
    std::ifstream in(std::string(KELVANTOR_BINARY_DIR) + "/openbios/openbios.syms.json");
    if (!in) throw std::runtime_error("open BIOS symbol map missing: build the openbios_image target");
    return nlohmann::json::parse(in);
  }();
  return syms;
}

}  // namespace

uint32_t openbios_symbol(const std::string &name) { return openbios_symbols().at(name).get<uint32_t>(); }

uint32_t openbios_symbol_end(const std::string &name) {
  const uint32_t start = openbios_symbol(name);
  uint32_t end = 0xFFFFFFFFu;
  for (const auto &entry : openbios_symbols().items()) {
    const uint32_t at = entry.value().get<uint32_t>();
    if (at > start && at < end) end = at;
  }
  return end;
}

const OpenBiosLayout &openbios_layout() {
  static const OpenBiosLayout layout = [] {
    const nlohmann::json &syms = openbios_symbols();
    OpenBiosLayout l;
    l.image_path = std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin";
    l.tty_out = syms.at("kv_tty_out").get<uint32_t>();
    l.halt_loop = syms.at("kv_halt_loop").get<uint32_t>();
    l.exit_status = syms.at("kv_exit_status").get<uint32_t>();
    l.event_return = syms.at("kv_event_return").get<uint32_t>();
    return l;
  }();
  return layout;
}

OpenBiosMachine::OpenBiosMachine() {
  if (s_live) throw std::logic_error("an OpenBiosMachine is already running");
  const OpenBiosLayout &l = openbios_layout();
  s_live = this;
  stack_ = std::make_unique<GuestStack>();
  boot_machine_with_bios(l.image_path.c_str());
  // Devices from power-on: no disc in the drive, no pads connected.
  gpu_init();
  dma_init();
  timers_init();
  sio_init();
  cdrom_init("");
  prepare_guest_cpu(cpu);
  psx_guest_tty_reset();  // the kernel prints through its output port
  s_image = BiosImageInfo{};
  s_image.deliver_event_ret = l.event_return;
  s_image.size = 524288;
  s_image.image_id = "openbios";
  psx_bios_registry_reset_for_tests();
  psx_bios_register(&s_backend);
  psx_bios_activate(&s_backend);
  reset();
}

OpenBiosMachine::~OpenBiosMachine() {
  // A paused guest is not resumed: its stack holds only interpreter frames
  // and is dropped with the machine. What those frames were in the middle of
  // (an exception being delivered, an interpreted or nested dispatch) ends
  // with them, so that whatever runs next in this process, with or without
  // a machine, finds none in progress.
  psx_irq_delivery_reset();
  end_dropped_boundary();
  g_dirty_interp_active = 0;
  g_exec_phase = 0;
  g_psx_dispatch_depth = 0;
  s_live = nullptr;
  psx_bios_registry_reset_for_tests();
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
}

bool OpenBiosMachine::place_program(const std::string &exe_path, std::string *error) {
  if (!load_guest_exe(cpu, exe_path, error)) return false;
  const auto file = read_file(exe_path);
  if (file.size() < 2048) {
    if (error) *error = "shorter than a PS-X EXE header";
    return false;
  }
  for (uint32_t i = 0; i < 2048; i += 4) {
    uint32_t w;
    std::memcpy(&w, file.data() + i, 4);
    psx_host_write_word(openbios_layout().start_block + i, w);
  }
  reset();
  return true;
}

bool OpenBiosMachine::insert_disc(const std::string &image_path) {
  cdrom_init(image_path.c_str());
  return cdrom_has_disc() != 0;
}

void OpenBiosMachine::reset() {
  if (!stack_->running) {
    stack_ = std::make_unique<GuestStack>();
    end_dropped_boundary();
  }
  std::memset(cpu.gpr, 0, sizeof cpu.gpr);
  cpu.cop0[12] = 0x00400000u;
  cpu.pc = 0xBFC00000u;
}

OpenBiosMachine::Run OpenBiosMachine::run(uint64_t budget) {
  const uint64_t start = psx_cycle_count;
  GuestStack &g = *stack_;
  if (!g.ended && !g.running && budget) {
    if (!g.started) {
      g.started = true;
      g.memory = std::make_unique<char[]>(kGuestStackBytes);
      getcontext(&g.guest);
      g.guest.uc_stack.ss_sp = g.memory.get();
      g.guest.uc_stack.ss_size = kGuestStackBytes;
      g.guest.uc_link = &g.host;
      makecontext(&g.guest, guest_entry, 0);
    }
    s_budget = budget;
    g.running = true;
    void *save = nullptr;
    stack_switch_begin(&save, g.memory.get(), kGuestStackBytes);
    swapcontext(&g.host, &g.guest);
    stack_switch_end(save, nullptr, nullptr);
    g.running = false;
    s_budget = 0;
  }
  Run r;
  r.pc = cpu.pc;
  r.parked = is_park_loop(cpu.pc);
  r.cycles = psx_cycle_count - start;
  return r;
}

void OpenBiosMachine::guest_entry() {
  OpenBiosMachine *m = s_live;
  stack_switch_end(nullptr, &m->stack_->host_bottom, &m->stack_->host_size);
  interpret_on_budget(&m->cpu, 0xFFFFFFFFu);
  m->stack_->ended = true;
  // uc_link takes the host back to run(); this stack is done with.
  stack_switch_begin(nullptr, m->stack_->host_bottom, m->stack_->host_size);
}

OpenBiosMachine::Call OpenBiosMachine::call(uint32_t address, std::initializer_list<uint32_t> args, uint64_t budget) {
  Call c;
  if (!stack_->ended || stack_->running) return c;
  uint32_t reg = 4;
  for (uint32_t a : args)
    if (reg <= 7) cpu.gpr[reg++] = a;
  const uint32_t halt = openbios_layout().halt_loop;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = halt;
  cpu.cop0[12] &= ~1u;
  cpu.pc = address;
  resume_at_cpu_pc();
  const Run r = run(budget);
  c.returned = r.parked && r.pc == halt;
  c.v0 = cpu.gpr[2];
  c.cycles = r.cycles;
  return c;
}

bool OpenBiosMachine::ended() const { return stack_->ended; }

void OpenBiosMachine::pause() {
  GuestStack &g = *stack_;
  if (!g.running) return;
  g.running = false;
  void *save = nullptr;
  stack_switch_begin(&save, g.host_bottom, g.host_size);
  swapcontext(&g.guest, &g.host);
  stack_switch_end(save, &g.host_bottom, &g.host_size);
  g.running = true;
}

void OpenBiosMachine::resume_at_cpu_pc() {
  if (stack_->running) return;
  // The paused stack holds only interpreter frames; the boundary it paused
  // in is left behind with it.
  stack_ = std::make_unique<GuestStack>();
  end_dropped_boundary();
}

std::string OpenBiosMachine::tty() const {
  std::string out(65536, '\0');
  out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
  return out;
}

uint32_t OpenBiosMachine::ram_word(uint32_t address) const {
  uint32_t w;
  std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFCu), 4);
  return w;
}

std::optional<Mailbox> OpenBiosMachine::mailbox(std::string *why) const {
  return read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), why);
}

std::optional<int32_t> OpenBiosMachine::exit_code() const {
  const uint32_t at = openbios_layout().exit_status;
  if (ram_word(at) != 0x54495845u) return std::nullopt;
  return static_cast<int32_t>(ram_word(at + 4));
}

}  // namespace kelvantor::test
