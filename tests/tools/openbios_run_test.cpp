// The open BIOS run from reset in the interpreter on the real devices: it
// installs its kernel, starts a program placed in its start block, and the
// program's kernel calls (TTY, memory and strings, events, _exit) behave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "core/hash.h"
#include "kelvantor_openbios.h"
#include "openbios_fake_cdrom.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"

namespace {

using kelvantor::test::GuestRun;

// The open BIOS as an interpreted backend: the runtime enters kernel code
// (calls into the kernel window, the exception vector) through the active
// backend, which here interprets until the call returns, the handler leaves
// by its RFE, or the code parks in a loop.
constexpr uint64_t kNestedBudget = 50'000'000;

void interpret_until(CPUState *cpu, uint32_t stop) {
  for (uint64_t n = 0; n < kNestedBudget; ++n) {
    const uint32_t pc = cpu->pc;
    if (pc == stop || pc == 0 || kelvantor::test::is_park_loop(pc)) return;
    uint32_t next = 0;
    if (!exec_one(cpu, pc, &next)) cpu->pc = next;
    else if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    // Instruction boundaries are safe points, as compiled code's block
    // boundaries are.
    if (cpu->pc && psx_interrupt_delivery_needed(cpu)) psx_check_interrupts_at(cpu, cpu->pc);
  }
}

void backend_dispatch(CPUState *cpu, uint32_t pc) {
  cpu->pc = pc;
  interpret_until(cpu, 0);
}

uint32_t backend_call(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  cpu->pc = pc;
  interpret_until(cpu, return_address);
  if (cpu->pc == return_address) cpu->pc = 0;
  return cpu->gpr[2];
}

const BiosImageInfo kImage = {
    KV_OPENBIOS_KBLESS_RAM_LO, KV_OPENBIOS_KBLESS_RAM_HI, KV_OPENBIOS_KBLESS_ROM_OFF, KV_OPENBIOS_SHELL_ENTRY_PHYS,
    KV_OPENBIOS_DELIVER_EVENT_RET, KV_OPENBIOS_SIZE, KV_OPENBIOS_CRC32, KV_OPENBIOS_WORDSUM, KV_OPENBIOS_SHA256,
    KV_OPENBIOS_IMAGE_ID, 0};
const BiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, nullptr};

// The kernel's character output is one function; its entry carries the
// character in a0, which the runtime's guest TTY receives.
void tty_hook(CPUState *cpu, uint32_t pc, uint64_t) {
  if (pc == KV_OPENBIOS_TTY_OUT) psx_guest_tty_putchar(static_cast<int>(cpu->gpr[4]));
}

class OpenBiosRun : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_device_ops_set(nullptr);
    psx_mod_set_main_ram_8mb(0);
    memory_init(KV_OPENBIOS_IMAGE_PATH);
    psx_cycles_reset_for_boot();
    interrupts_init();
    interp_reset_for_tests();
    dirty_ram_dispatch_reset_for_tests();
    psx_icache_reset();
    std::memset(&cpu, 0, sizeof cpu);
    kelvantor::test::prepare_guest_cpu(cpu);
    psx_guest_tty_reset();
    g_psx_cpu_step_boundary_callback = tty_hook;
    psx_bios_registry_reset_for_tests();
    ASSERT_EQ(psx_bios_register(&kBackend), 1);
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
  }
  void TearDown() override {
    g_psx_cpu_step_boundary_callback = nullptr;
    psx_bios_registry_reset_for_tests();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  // Loads a guest program and puts its header into the start block, as a
  // host that hands the BIOS a program does; then resets the CPU.
  void place_program(const std::string &name) {
    const std::string path = kelvantor::test::guest_exe_path(name);
    std::string error;
    ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, path, &error)) << error;
    const auto file = kelvantor::test::read_file(path);
    ASSERT_GE(file.size(), 2048u);
    for (uint32_t i = 0; i < 2048; i += 4) {
      uint32_t w;
      std::memcpy(&w, file.data() + i, 4);
      psx_host_write_word(KV_OPENBIOS_START_BLOCK + i, w);
    }
    reset_cpu();
  }
  void reset_cpu() {
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.cop0[12] = 0x00400000u;
    cpu.pc = 0xBFC00000u;
  }
  // Runs from the CPU's PC until the code parks (the program's end or the
  // kernel's halt loop).
  GuestRun run() {
    interpret_until(&cpu, 0xFFFFFFFFu);
    GuestRun r;
    r.pc = cpu.pc;
    r.parked = kelvantor::test::is_park_loop(cpu.pc);
    if (!r.parked) r.error = "stopped without parking";
    return r;
  }

  static std::string tty() {
    std::string out(65536, '\0');
    out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
    return out;
  }
  static uint32_t ram_word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
  }

  CPUState cpu{};
};

// What the services program leaves behind: its TTY lines, its exit code
// and its mailbox, with the event table of the given size.
void expect_services_run(const GuestRun &r, const std::string &text, uint32_t table_bytes) {
  ASSERT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc << "\n" << text;
  EXPECT_EQ(r.pc, KV_OPENBIOS_HALT_LOOP) << "ends in the kernel's halt loop after _exit";
  EXPECT_EQ(text.rfind("Kelvantor open BIOS\n", 0), 0u) << text;
  EXPECT_NE(text.find("hello 42 openbios beef|  -17|ab |Z%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("puts line\np\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bye\nkernel: program exited with code 3\n"), std::string::npos) << text;

  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why;
  EXPECT_EQ(box->status, 0u);
  const uint32_t expected[] = {
      9, 1, 1, uint32_t('k') | uint32_t('v') << 8 | uint32_t('x') << 16,
      0xF1000000u, 0x1000, 0, 1, 0x4000, 1, 0, 0, 0x2000, 1, 1, 0x1000,
      2, 1, 1, 0, 0xF1000000u, 0, 0xFFFFFFFFu, table_bytes,
  };
  ASSERT_EQ(box->results.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(box->results[i], expected[i]) << "result " << i;
}

TEST_F(OpenBiosRun, ProgramUsesKernelServicesAndExitsWithItsCode) {
  place_program("bios_services");
  const GuestRun r = run();
  expect_services_run(r, tty(), 16 * 28);
  EXPECT_EQ(ram_word(KV_OPENBIOS_EXIT_STATUS), 0x54495845u);
  EXPECT_EQ(ram_word(KV_OPENBIOS_EXIT_STATUS + 4), 3u);

  // The kernel's tables as the runtime finds them.
  EXPECT_EQ(ram_word(0x80000124u), 16u * 28u);
  const uint32_t tcb_cell = ram_word(0x80000108u);
  const uint32_t tcb_base = ram_word(0x80000110u);
  EXPECT_EQ(ram_word(tcb_cell), tcb_base) << "thread 0 is current";
  EXPECT_EQ(ram_word(tcb_base), 0x4000u);
  EXPECT_EQ(ram_word(0x80000114u), 4u * 192u);
  EXPECT_EQ(ram_word(tcb_base + 192), 0x1000u);
}

TEST_F(OpenBiosRun, RefusesABadPlacedProgramWithAMessage) {
  place_program("bios_services");
  // Entry point outside the program.
  psx_host_write_word(KV_OPENBIOS_START_BLOCK + 0x10, 0x80001000u);
  reset_cpu();
  const GuestRun r = run();
  ASSERT_TRUE(r.parked) << r.error;
  EXPECT_EQ(r.pc, KV_OPENBIOS_HALT_LOOP);
  EXPECT_NE(tty().find("kernel: the placed program is not a valid PS-X EXE: entry point outside the program; halted\n"),
            std::string::npos)
      << tty();
  EXPECT_EQ(ram_word(KV_OPENBIOS_EXIT_STATUS), 0u);
}

TEST_F(OpenBiosRun, VerticalBlanksReachEventsAndInterruptChains) {
  place_program("bios_vsync");
  const uint64_t start = psx_cycle_count;
  const GuestRun r = run();
  ASSERT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc << "\n" << tty();
  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why << "\n" << tty();
  EXPECT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), 9u);
  const uint32_t expected[] = {1, 1, 4, 1, 1, 1, 1, 0};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(box->results[i], expected[i]) << "result " << i;
  // Five blanks took at least four frames of guest time (NTSC: 564480
  // cycles a frame).
  const uint32_t blanks = box->results[8];
  EXPECT_GE(blanks, 5u);
  EXPECT_LE(blanks, 6u);
  EXPECT_GE(psx_cycle_count - start, 4u * 564480u);
  EXPECT_EQ(tty().find("not provided"), std::string::npos) << tty();
}

TEST_F(OpenBiosRun, ExceptionExitHookAndThreadTable) {
  place_program("bios_hooks");
  const GuestRun r = run();
  ASSERT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc << "\n" << tty();
  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why << "\n" << tty();
  const uint32_t expected[] = {1, 1, 1, 1, 0xFF000001u, 0x4000, 1, 0x801F0000u, 0x80012345u, 1, 0x1000, 0xFF000001u};
  ASSERT_EQ(box->results.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(box->results[i], expected[i]) << "result " << i;
}

TEST_F(OpenBiosRun, PadBuffersCarryTheButtonsTheHostSet) {
  struct Case {
    const char *what;
    bool port2;
    uint16_t buttons1, buttons2;
    uint32_t word1, word2;
  };
  // Buffer bytes: status (0 answered, 0xFF none), id 0x41, buttons low and
  // high with pressed buttons as 0 bits.
  const Case cases[] = {
      {"cross on pad 1, no pad 2", false, 0xFFBF, 0, 0xFFBF4100u, 0xFFFFFFFFu},
      {"both pads", true, 0x7FFE, 0xEFF7, 0x7FFE4100u, 0xEFF74100u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, c.buttons1);
    sio_set_pad_connected(1, c.port2 ? 1 : 0);
    if (c.port2) {
      sio_connect_pad(1);
      sio_set_pad_state_slot(1, c.buttons2);
    }
    place_program("bios_pad");
    const GuestRun r = run();
    ASSERT_TRUE(r.parked) << r.error << "\n" << tty();
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    ASSERT_TRUE(box) << why << "\n" << tty();
    ASSERT_EQ(box->results.size(), 3u);
    EXPECT_EQ(box->results[0], 0xFFFFFFFFu);
    EXPECT_EQ(box->results[1], c.word1) << std::hex << box->results[1];
    EXPECT_EQ(box->results[2], c.word2) << std::hex << box->results[2];
    TearDown();
  }
}

// --- Booting from the disc ---

struct Disc {
  std::vector<uint8_t> image;
  nlohmann::json layout;

  explicit Disc(const std::string &name) {
    const std::string dir = std::string(KELVANTOR_BINARY_DIR) + "/discs/" + name + "/";
    image = kelvantor::test::read_file(dir + name + ".iso");
    std::ifstream in(dir + name + ".json");
    layout = nlohmann::json::parse(in);
  }
  // LBA and size of a file of the ISO file system.
  std::pair<uint32_t, uint32_t> file(const std::string &path) const {
    for (const auto &f : layout.at("iso_files"))
      if (f.at("path") == path) return {f.at("lba").get<uint32_t>(), f.at("size").get<uint32_t>()};
    ADD_FAILURE() << path << " is not on the disc";
    return {0, 0};
  }
  void replace(const std::string &from, const std::string &to) {
    ASSERT_EQ(from.size(), to.size());
    auto it = std::search(image.begin(), image.end(), from.begin(), from.end());
    ASSERT_NE(it, image.end()) << from;
    std::copy(to.begin(), to.end(), it);
  }
  void put_word(uint32_t offset, uint32_t value) {
    ASSERT_LE(offset + 4, image.size());
    std::memcpy(image.data() + offset, &value, 4);
  }
};

TEST_F(OpenBiosRun, BootsTheProgramSystemCnfNames) {
  openbios_test::FakeCdrom cd;
  cd.image = Disc("openbios_services").image;
  openbios_test::FakeCdromInstall install(&cd);
  reset_cpu();
  const GuestRun r = run();
  // SYSTEM.CNF's EVENT = 20 (hexadecimal) sizes the event table.
  expect_services_run(r, tty(), 0x20 * 28);
  EXPECT_NE(tty().find("kernel: starting cdrom:\\SERVICES.EXE;1\n"), std::string::npos) << tty();
  EXPECT_EQ(ram_word(KV_OPENBIOS_EXIT_STATUS + 4), 3u);
  EXPECT_GT(cd.sectors_read, 3u);
}

TEST_F(OpenBiosRun, ProgramReadsADiscFileThroughTheFileCalls) {
  const Disc disc("openbios_fileread");
  openbios_test::FakeCdrom cd;
  cd.image = disc.image;
  openbios_test::FakeCdromInstall install(&cd);
  reset_cpu();
  const GuestRun r = run();
  ASSERT_TRUE(r.parked) << r.error << "\n" << tty();
  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why << "\n" << tty();
  const auto [lba, size] = disc.file("DATA/BLOB.BIN");
  ASSERT_EQ(size, 5000u);
  const uint32_t crc = crc32_compute(disc.image.data() + lba * 2048u, size);
  const uint32_t expected[] = {1, 3000, 2000, 0, crc, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_EQ(box->results.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(box->results[i], expected[i]) << "result " << i;
  EXPECT_NE(tty().find("read 5000 bytes\n"), std::string::npos) << tty();
}

TEST_F(OpenBiosRun, DiscsThatCannotBootStopWithAClearMessage) {
  struct Case {
    const char *what;
    const char *disc;  // null: no disc in the drive
    void (*patch)(Disc &);
    const char *message;
  };
  const Case cases[] = {
      {"no disc", nullptr, nullptr, "kernel: no disc: the CD-ROM drive has no readable disc; halted\n"},
      {"no SYSTEM.CNF", "openbios_missing", [](Disc &d) { d.replace("SYSTEM.CNF;1", "SYSTEM.CNX;1"); },
       "kernel: no SYSTEM.CNF on the disc; halted\n"},
      {"boot file missing", "openbios_missing", nullptr,
       "kernel: boot program cdrom:\\MISSING.EXE;1 is not on the disc; halted\n"},
      {"no EXE signature", "openbios_badexe", nullptr,
       "kernel: cdrom:\\BAD.EXE;1 is not a valid PS-X EXE: no PS-X EXE signature; halted\n"},
      {"file shorter than its header", "openbios_services",
       [](Disc &d) { d.put_word(d.file("SERVICES.EXE").first * 2048u + 0x1C, 0x10000u); },
       "kernel: cdrom:\\SERVICES.EXE;1 is not a valid PS-X EXE: file shorter than its header says; halted\n"},
      {"program over the kernel", "openbios_services",
       [](Disc &d) { d.put_word(d.file("SERVICES.EXE").first * 2048u + 0x18, 0x80008000u); },
       "kernel: cdrom:\\SERVICES.EXE;1 is not a valid PS-X EXE: program outside usable RAM; halted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    openbios_test::FakeCdrom cd;
    if (c.disc) {
      Disc disc(c.disc);
      if (c.patch) c.patch(disc);
      cd.image = disc.image;
    }
    openbios_test::FakeCdromInstall install(&cd);
    reset_cpu();
    const GuestRun r = run();
    ASSERT_TRUE(r.parked) << r.error;
    EXPECT_EQ(r.pc, KV_OPENBIOS_HALT_LOOP);
    EXPECT_NE(tty().find(c.message), std::string::npos) << tty();
    EXPECT_EQ(tty().find("kernel: starting"), std::string::npos) << tty();
    EXPECT_EQ(ram_word(KV_OPENBIOS_EXIT_STATUS), 0u);
    TearDown();
  }
}

}  // namespace
