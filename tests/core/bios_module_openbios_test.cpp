// The open BIOS's kernel functions built into a BIOS module by the builder
// and its translator: called through the module, they run natively once
// blessed and give the results of the kernel's own code run in the
// interpreter; a store into a function revokes it, and with blessing off
// the same calls run interpreted with the same results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/mmio.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core_test_util.h"
#include "debug/debug_server.h"
#include "debug/recorders.h"
#include "debug/fntrace.h"
#include "debug/server_commands.h"
#include "kelvantor_openbios.h"
#include "support/guest_runner.h"
#include "support/openbios_builder.h"
#include "support/interp_backend.h"
#include "support/machine_harness.h"
#include "support/mailbox.h"
#include "tests/debug/debug_test_machine.h"

namespace fs = std::filesystem;

namespace bios_module_openbios_test {
namespace {

const BiosBackend kBundled = kelvantor::test::interpreted_backend(&kBundledImage);

nlohmann::json symbols() {
  std::ifstream f(KELVANTOR_BINARY_DIR "/openbios/openbios.syms.json");
  return nlohmann::json::parse(f);
}

constexpr uint32_t kReturn = 0x80001F00u;

struct Call {
  const char *function;
  uint32_t a0, a1, a2, a3;
};

struct Result {
  uint32_t r2;
  std::vector<uint8_t> table;
};

class OpenBiosModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module, built once for the suite by the builder with the
    // translator, into a cache beside a made-up executable folder.
    root() = fs::path(::testing::TempDir()) / ("bios_module_openbios_" + std::to_string(getpid()));
    fs::remove_all(root());
    kelvantor::test::install_openbios_builder(root());

    psx_bios_registry_reset_for_tests();
    ASSERT_EQ(psx_bios_register(&kBundled), 1);
    char message[512] = "";
    testing::internal::CaptureStdout();
    module() = psx_bios_module_acquire(KV_OPENBIOS_IMAGE_PATH, root().c_str(), 1, message, sizeof message);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(module(), nullptr) << message << "\n" << out;

    // RAM of the open BIOS after it ran a program: its tables are set up.
    kelvantor::test::boot_machine_with_bios(KV_OPENBIOS_IMAGE_PATH);
    CPUState cpu{};
    kelvantor::test::prepare_guest_cpu(cpu);
    ASSERT_EQ(psx_bios_activate(&kOpenBiosInterpreted), 1);
    std::string error;
    ASSERT_TRUE(kelvantor::test::place_program_for_bios(cpu, "bios_services", KV_OPENBIOS_START_BLOCK, &error)) << error;
    kelvantor::test::interpret_until(&cpu, 0xFFFFFFFFu);
    ASSERT_EQ(cpu.pc, KV_OPENBIOS_HALT_LOOP);
    booted().assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }
  static void TearDownTestSuite() {
    psx_bios_registry_reset_for_tests();
    fs::remove_all(root());
  }
  static fs::path &root() {
    static fs::path p;
    return p;
  }
  static const BiosBackend *&module() {
    static const BiosBackend *b = nullptr;
    return b;
  }
  static std::vector<uint8_t> &booted() {
    static std::vector<uint8_t> ram;
    return ram;
  }

  void SetUp() override {
    ASSERT_NE(module(), nullptr);
    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_tests();
    kelvantor::test::boot_machine_with_bios(KV_OPENBIOS_IMAGE_PATH);
    kelvantor::test::prepare_guest_cpu(cpu_);
  }
  void TearDown() override {
    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_tests();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  // Runs the calls through `backend` from the booted RAM.
  std::vector<Result> run(const BiosBackend *backend, const std::vector<Call> &calls) {
    std::memcpy(memory_get_ram_ptr(), booted().data(), booted().size());
    psx_kernel_bless_resync_after_restore();
    // An empty event table.
    const uint32_t table = psx_read_word(0x80000120u), bytes = psx_read_word(0x80000124u);
    for (uint32_t i = 0; i < bytes; i += 4) psx_host_write_word(table + i, 0);
    EXPECT_EQ(psx_bios_activate(backend), 1);
    std::vector<Result> out;
    for (const Call &c : calls) out.push_back(call(c));
    return out;
  }
  Result call(const Call &c) {
    cpu_.gpr[4] = c.a0;
    cpu_.gpr[5] = c.a1;
    cpu_.gpr[6] = c.a2;
    cpu_.gpr[7] = c.a3;
    cpu_.gpr[29] = 0x801FFF00u;
    cpu_.gpr[31] = kReturn;
    cpu_.gpr[2] = 0xDEADBEEFu;
    psx_dispatch_call(&cpu_, symbols().at(c.function).get<uint32_t>(), kReturn);
    EXPECT_EQ(cpu_.pc, 0u) << c.function << " returned";
    const uint8_t *t = memory_get_ram_ptr() + (psx_read_word(0x80000120u) & 0x1FFFFFu);
    return {cpu_.gpr[2], std::vector<uint8_t>(t, t + psx_read_word(0x80000124u))};
  }
  static std::vector<uint64_t> stats() {
    std::vector<uint64_t> s(8);
    psx_kernel_bless_stats(s.data());
    return s;
  }

  CPUState cpu_{};
};

const std::vector<Call> kCalls = {
    {"kv_open_event", 0xF0000009u, 0x20, 0x2000, 0},
    {"kv_enable_event", 0xF1000000u, 0, 0, 0},
    {"kv_deliver_event", 0xF0000009u, 0x20, 0, 0},
    {"kv_test_event", 0xF1000000u, 0, 0, 0},
    {"kv_test_event", 0xF1000000u, 0, 0, 0},
    {"kv_disable_event", 0xF1000000u, 0, 0, 0},
    {"kv_close_event", 0xF1000000u, 0, 0, 0},
    {"kv_open_event", 0xF0000001u, 2, 0x1000, 0},
};

TEST_F(OpenBiosModule, KernelFunctionsRunNativelyWithTheInterpretersResults) {
  const std::vector<Result> interpreted = run(&kOpenBiosInterpreted, kCalls);
  const std::vector<Result> native = run(module(), kCalls);
  ASSERT_EQ(native.size(), interpreted.size());
  for (size_t i = 0; i < kCalls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i << " " << kCalls[i].function);
    EXPECT_EQ(native[i].r2, interpreted[i].r2);
    EXPECT_EQ(native[i].table, interpreted[i].table);
  }
  EXPECT_EQ(native[0].r2 & 0xFFFF0000u, 0xF1000000u);
  EXPECT_EQ(native[3].r2, 1u) << "the delivered event fired";
  const auto s = stats();
  EXPECT_GE(s[3], kCalls.size()) << "native hits";
  EXPECT_EQ(s[2], 0u) << "nothing mismatched";
  const uint64_t verifies = s[4];
  EXPECT_LE(verifies, s[1]) << "one verification per blessed body";

  // A store into kv_test_event's code revokes it and the next call re-verifies.
  const uint32_t test_event = symbols().at("kv_test_event").get<uint32_t>();
  psx_write_word(test_event, psx_read_word(test_event));
  EXPECT_EQ(stats()[5], 1u) << "invalidations";
  const uint64_t hits = stats()[3];
  EXPECT_EQ(call({"kv_test_event", 0xF1000000u, 0, 0, 0}).r2, 0u) << "closed";
  EXPECT_EQ(stats()[4], verifies + 1) << "only the stored-into function verified again";
  EXPECT_GT(stats()[3], hits);
}

TEST_F(OpenBiosModule, BlessingOffRunsTheKernelInterpretedAlike) {
  const std::vector<Result> native = run(module(), kCalls);
  SetUp();
  setenv("PSX_KERNEL_BLESS", "0", 1);
  // Without verdicts the module hands kernel code to the interpreter.
  dirty_ram_mark_executable_range(KV_OPENBIOS_KBLESS_RAM_LO & 0x1FFFFFFFu,
                                  KV_OPENBIOS_KBLESS_RAM_HI - KV_OPENBIOS_KBLESS_RAM_LO);
  const std::vector<Result> off = run(module(), kCalls);
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  EXPECT_EQ(stats()[3], 0u) << "no native hit";
  for (size_t i = 0; i < kCalls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i << " " << kCalls[i].function);
    EXPECT_EQ(off[i].r2, native[i].r2);
    EXPECT_EQ(off[i].table, native[i].table);
  }
}

// --- The whole boot through the module ---

int parked_in_halt_loop(void *cpu) { return static_cast<CPUState *>(cpu)->pc == KV_OPENBIOS_HALT_LOOP; }

struct Boot {
  bool finished = false;
  std::string tty;  // the guest TTY's text
  std::string log;  // standard error: the runtime's "tty:" lines
  std::optional<kelvantor::test::Mailbox> mailbox;
  uint32_t exit_magic = 0, exit_code = 0;
  uint64_t cycles = 0;
};

class OpenBiosModuleBoot : public OpenBiosModule {
 protected:
  // From reset with the program placed for the BIOS to start, through the
  // module until the kernel parks after the program's _exit.
  Boot boot(const char *program) {
    Boot b;
    psx_guest_tty_reset();
    EXPECT_EQ(psx_bios_activate(module()), 1);
    std::string error;
    EXPECT_TRUE(kelvantor::test::place_program_for_bios(cpu_, program, KV_OPENBIOS_START_BLOCK, &error)) << error;
    EXPECT_EQ(cpu_.pc, 0xBFC00000u);
    const uint64_t start = psx_get_cycle_count();
    testing::internal::CaptureStderr();
    b.finished = psx_bios_module_run_until(&cpu_, cpu_.pc, 400'000'000, parked_in_halt_loop, &cpu_) == 1;
    b.log = testing::internal::GetCapturedStderr();
    b.cycles = psx_get_cycle_count() - start;
    std::string out(65536, '\0');
    out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
    b.tty = out;
    b.mailbox = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes());
    b.exit_magic = psx_read_word(KV_OPENBIOS_EXIT_STATUS);
    b.exit_code = psx_read_word(KV_OPENBIOS_EXIT_STATUS + 4);
    return b;
  }
};

TEST_F(OpenBiosModuleBoot, BootsFromResetAndRunsTheProgramThroughTheModule) {
  const Boot b = boot("bios_services");
  ASSERT_TRUE(b.finished) << "parked after the program's _exit\n" << b.tty;
  EXPECT_EQ(b.tty.rfind("Kelvantor open BIOS\n", 0), 0u) << b.tty;
  EXPECT_NE(b.tty.find("hello 42 openbios beef|  -17|ab |Z%\n"), std::string::npos) << b.tty;
  EXPECT_NE(b.tty.find("bye\nkernel: program exited with code 3\n"), std::string::npos) << b.tty;
  EXPECT_NE(b.log.find("tty: hello 42 openbios beef|  -17|ab |Z%\n"), std::string::npos) << b.log;
  EXPECT_EQ(b.exit_magic, 0x54495845u);
  EXPECT_EQ(b.exit_code, 3u);
  ASSERT_TRUE(b.mailbox.has_value());
  EXPECT_EQ(b.mailbox->results.size(), 24u);

  // ROM code and the vector stubs are the module's own entries.
  for (uint32_t pc : {0xBFC00000u, symbols().at("rom_start").get<uint32_t>(), 0x80000080u, 0x800000A0u,
                      0x800000B0u, 0x800000C0u, 0x000000A0u})
    EXPECT_NE(psx_bios_is_entry(&cpu_, pc), 0) << std::hex << pc;

  // Kernel functions ran natively once verified.
  const auto s = stats();
  EXPECT_GT(s[3], 0u) << "native hits";
  EXPECT_GT(s[1], 0u) << "blessed";
  EXPECT_EQ(s[2], 0u) << "nothing mismatched";
  EXPECT_LE(s[4], s[0]) << "at most one verification per body";

  // A store into the TTY function revokes it (and any body whose code runs
  // on into it); the next call verifies it again, runs it natively and its
  // character reaches the TTY.
  const uint64_t verifies = s[4], hits = s[3], invalidations = s[5];
  psx_write_word(KV_OPENBIOS_TTY_OUT, psx_read_word(KV_OPENBIOS_TTY_OUT));
  const uint64_t revoked = stats()[5] - invalidations;
  EXPECT_GE(revoked, 1u) << "invalidations";
  psx_guest_tty_reset();
  cpu_.gpr[4] = '!';
  cpu_.gpr[29] = 0x801FFF00u;
  cpu_.gpr[31] = kReturn;
  psx_dispatch_call(&cpu_, KV_OPENBIOS_TTY_OUT, kReturn);
  EXPECT_EQ(cpu_.pc, 0u);
  EXPECT_GE(stats()[4], verifies + 1) << "the stored-into function verified again";
  EXPECT_LE(stats()[4], verifies + revoked) << "only revoked bodies verified again";
  EXPECT_GT(stats()[3], hits);
  std::string out(16, '\0');
  out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
  EXPECT_EQ(out, "!");
}

TEST_F(OpenBiosModuleBoot, AVectorStubAProgramReplacesRunsAsItNowReads) {
  ASSERT_TRUE(boot("bios_services").finished);
  // The A0 vector now leads to the B0 dispatcher: function 0x3D is B0's
  // putchar, while the stub the module was built from would run A0's 0x3D.
  const uint32_t target = symbols().at("kv_b0_dispatch").get<uint32_t>();
  const uint32_t lo = target & 0xFFFFu, hi = (target >> 16) + (lo >> 15);
  for (uint32_t i = 0; const uint32_t w : {0x3C080000u | hi, 0x25080000u | lo, 0x01000008u, 0u})
    psx_write_word(0x800000A0u + 4 * i++, w);
  psx_guest_tty_reset();
  cpu_.gpr[9] = 0x3D;
  cpu_.gpr[4] = 'y';
  cpu_.gpr[29] = 0x801FFF00u;
  cpu_.gpr[31] = kReturn;
  psx_dispatch_call(&cpu_, 0xA0u, kReturn);
  EXPECT_EQ(cpu_.pc, 0u);
  std::string out(64, '\0');
  out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
  EXPECT_EQ(out, "y");
}

// The builder's module reports every dispatch it is asked for to the
// function trace and the dirty break, and each kernel call through the A0,
// B0 and C0 vectors to the BIOS-call recorder with the number from t1.
TEST_F(OpenBiosModuleBoot, DispatchesReachTheRecorders) {
  ASSERT_TRUE(boot("bios_services").finished);
  ASSERT_EQ(psx_bios_activate(module()), 1);
  psx_guest_tty_reset();
  const uint64_t calls = psx_bioscall_total(), tail = g_disp_tail_seq;
  ASSERT_NE(debug_server_run_line("{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"800000A0\",\"hi\":\"800000A4\"}")
                .find("\"ok\":true"),
            std::string::npos);
  cpu_.gpr[9] = 0x3C;
  cpu_.gpr[4] = 'z';
  cpu_.gpr[29] = 0x801FFF00u;
  cpu_.gpr[31] = kReturn;
  psx_dispatch_call(&cpu_, 0x800000A0u, kReturn);
  EXPECT_EQ(cpu_.pc, 0u);
  std::string out(64, '\0');
  out.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr));
  EXPECT_EQ(out, "z");
  EXPECT_EQ(psx_bioscall_total(), calls + 1);
  const nlohmann::json rec = nlohmann::json::parse(debug_server_run_line("{\"cmd\":\"bioscall_dump\",\"id\":2,\"tail\":1}"));
  ASSERT_EQ(rec["entries"].size(), 1u);
  EXPECT_EQ(rec["entries"][0]["table"], "0x000000A0");
  EXPECT_EQ(rec["entries"][0]["index"], 0x3C);
  EXPECT_EQ(rec["entries"][0]["a0"], "0x0000007A");
  EXPECT_EQ(rec["entries"][0]["ra"], "0x80001F00");
  EXPECT_GT(g_disp_tail_seq, tail);
  const nlohmann::json brk = nlohmann::json::parse(debug_server_run_line("{\"cmd\":\"dirty_break_state\",\"id\":3}"));
  EXPECT_EQ(brk["hits"], 1);
  EXPECT_EQ(brk["target"], "0x800000A0");
  EXPECT_EQ(brk["ra"], "0x80001F00");
  EXPECT_EQ(brk["a0"], "0x0000007A");
}

TEST_F(OpenBiosModuleBoot, RunStopsWhenTheCycleBudgetIsSpent) {
  psx_guest_tty_reset();
  ASSERT_EQ(psx_bios_activate(module()), 1);
  std::string error;
  ASSERT_TRUE(kelvantor::test::place_program_for_bios(cpu_, "bios_services", KV_OPENBIOS_START_BLOCK, &error));
  const uint64_t start = psx_get_cycle_count();
  EXPECT_EQ(psx_bios_module_run_until(&cpu_, cpu_.pc, 50'000, parked_in_halt_loop, &cpu_), 0);
  const uint64_t spent = psx_get_cycle_count() - start;
  EXPECT_GE(spent, 50'000u);
  EXPECT_LT(spent, 50'000u + 2 * 4096u + 100'000u) << "stopped near the budget";
  EXPECT_NE(psx_read_word(KV_OPENBIOS_EXIT_STATUS), 0x54495845u) << "the program did not end";
  // The hook is handed back: a whole boot afterwards runs to its end.
  SetUp();
  EXPECT_TRUE(boot("bios_services").finished);
}

TEST_F(OpenBiosModuleBoot, BlessingOffBootsInterpretedKernelWithTheSameGuestResults) {
  const Boot on = boot("bios_services");
  ASSERT_TRUE(on.finished) << on.tty;
  const std::vector<uint8_t> ram_on(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
  SetUp();
  setenv("PSX_KERNEL_BLESS", "0", 1);
  const Boot off = boot("bios_services");
  ASSERT_TRUE(off.finished) << off.tty;
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  EXPECT_EQ(stats()[3], 0u) << "no native hit";
  EXPECT_EQ(off.tty, on.tty);
  EXPECT_EQ(off.exit_code, on.exit_code);
  ASSERT_TRUE(on.mailbox && off.mailbox);
  EXPECT_EQ(off.mailbox->results, on.mailbox->results);
  EXPECT_EQ(off.mailbox->status, on.mailbox->status);
  // The program's and the kernel's data alike (the stacks aside, which hold
  // host-timing-independent but call-path-dependent leftovers).
  const size_t kernel_data = KV_OPENBIOS_KBLESS_RAM_HI & 0x1FFFFFu;
  EXPECT_TRUE(std::equal(ram_on.begin() + kernel_data, ram_on.begin() + 0x1F0000,
                         memory_get_ram_ptr() + kernel_data));
}

}  // namespace

// The cycle watch rides on the module's dispatch check: point mode counts the
// absolute cycle of each entry into a kernel vector and disarms after n hits;
// region mode measures the cycles from one vector's entry to another's.
TEST_F(OpenBiosModuleBoot, CycleWatchMeasuresKernelDispatches) {
  ASSERT_TRUE(boot("bios_services").finished);
  ASSERT_EQ(psx_bios_activate(module()), 1);
  auto putchar_via = [&](uint32_t vector, uint32_t fn, char c) {
    cpu_.gpr[9] = fn;
    cpu_.gpr[4] = static_cast<uint32_t>(c);
    cpu_.gpr[29] = 0x801FFF00u;
    cpu_.gpr[31] = kReturn;
    psx_dispatch_call(&cpu_, vector, kReturn);
    EXPECT_EQ(cpu_.pc, 0u);
  };
  nlohmann::json j = nlohmann::json::parse(
      debug_server_run_line("{\"cmd\":\"cyc_watch\",\"id\":1,\"pc\":\"800000A0\",\"n\":3}"));
  EXPECT_EQ(j["max_hits"], 3);
  for (char c : std::string("abcd")) putchar_via(0x800000A0u, 0x3C, c);
  std::string dump;
  for (char c : debug_server_run_line("{\"cmd\":\"cyc_watch_dump\",\"id\":2}"))
    if (c != '\n') dump += c;
  j = nlohmann::json::parse(dump);
  EXPECT_EQ(j["armed"], 0);
  EXPECT_EQ(j["hits"], 3);
  ASSERT_EQ(j["entries"].size(), 3u);
  EXPECT_LT(j["entries"][0]["cycles"].get<uint64_t>(), j["entries"][1]["cycles"].get<uint64_t>());
  EXPECT_LT(j["entries"][1]["cycles"].get<uint64_t>(), j["entries"][2]["cycles"].get<uint64_t>());
  EXPECT_LE(j["entries"][2]["cycles"].get<uint64_t>(), psx_get_cycle_count());
  EXPECT_EQ(j["entries"][0]["pc"], "0x000000A0");

  // Region: from the A0 vector's entry to the B0 vector's.
  debug_server_run_line("{\"cmd\":\"cyc_watch\",\"id\":3,\"pc\":\"800000A0\",\"end\":\"800000B0\",\"n\":2}");
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = psx_get_cycle_count();
    putchar_via(0x800000A0u, 0x3C, 'x');
    putchar_via(0x800000B0u, 0x3D, 'y');
    const uint64_t spent = psx_get_cycle_count() - before;
    dump.clear();
    for (char c : debug_server_run_line("{\"cmd\":\"cyc_watch_dump\",\"id\":4}"))
      if (c != '\n') dump += c;
    j = nlohmann::json::parse(dump);
    ASSERT_EQ(j["entries"].size(), static_cast<size_t>(round + 1));
    const uint64_t measured = j["entries"][round]["cycles"].get<uint64_t>();
    EXPECT_GT(measured, 0u);
    EXPECT_LT(measured, spent);
    EXPECT_EQ(j["entries"][round]["pc"], "0x000000B0");
  }
  EXPECT_EQ(j["armed"], 0);
  debug_server_run_line("{\"cmd\":\"cyc_watch_clear\",\"id\":5}");
}

namespace {

// The cycle watch on the whole machine (every device up, as a session brings
// them) booting the open BIOS from reset through its compiled module. The
// read watch program counts vertical blanks from the kernel's interrupt
// chain at 0x80180010, so every frame enters the kernel's exception handler
// kv_exception_c, which delivers the root counter 3 event through
// kv_deliver_event. The watch is armed from the run's sampling hook once the
// program counts frames.
struct MachineWatch {
  uint32_t exception_c = 0, deliver = 0;
  int phase = 0;
  uint32_t seen = 0;
  uint64_t armed_at = 0, dumped_at = 0;
  nlohmann::json point, region;
  std::vector<int64_t> tail_gaps;  // kv_exception_c to kv_deliver_event in the dispatch tail
};

nlohmann::json ask_line(const std::string &line) {
  return nlohmann::json::parse(kelvantor::debugtest::join_lines(debug_server_run_line(line)));
}

std::string hex_text(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

int watch_phases(void *context) {
  auto &w = *static_cast<MachineWatch *>(context);
  uint32_t frames;
  std::memcpy(&frames, memory_get_ram_ptr() + 0x180010u, 4);
  if (frames == w.seen) return 0;
  w.seen = frames;
  if (w.phase == 0 && frames >= 2) {
    ask_line("{\"cmd\":\"cyc_watch\",\"id\":1,\"pc\":\"" + hex_text(w.exception_c) + "\",\"n\":3}");
    w.armed_at = psx_get_cycle_count();
    w.phase = 1;
  } else if (w.phase == 1) {
    nlohmann::json j = ask_line("{\"cmd\":\"cyc_watch_dump\",\"id\":2}");
    if (j["armed"] != 0) return 0;
    w.point = j;
    w.dumped_at = psx_get_cycle_count();
    ask_line("{\"cmd\":\"cyc_watch\",\"id\":3,\"pc\":\"" + hex_text(w.exception_c) + "\",\"end\":\"" +
             hex_text(w.deliver) + "\",\"n\":2}");
    w.phase = 2;
  } else if (w.phase == 2) {
    nlohmann::json j = ask_line("{\"cmd\":\"cyc_watch_dump\",\"id\":4}");
    if (j["armed"] != 0) return 0;
    w.region = j;
    // The same spans from the dispatch tail the module's dispatches feed.
    const uint64_t n = g_disp_tail_seq < kDispTailSize ? g_disp_tail_seq : kDispTailSize;
    uint64_t anchor = 0;
    bool have_anchor = false;
    for (uint64_t k = g_disp_tail_seq - n; k < g_disp_tail_seq; ++k) {
      const DispTailEntry &e = g_disp_tail[k % kDispTailSize];
      if (e.target == w.exception_c && !have_anchor) {
        anchor = e.cycle;
        have_anchor = true;
      } else if (e.target == w.deliver && have_anchor) {
        w.tail_gaps.push_back(static_cast<int64_t>(e.cycle - anchor));
        have_anchor = false;
      }
    }
    return 1;
  }
  return 0;
}

TEST_F(OpenBiosModule, CycleWatchOnTheWholeMachineTimesAKernelFunctionEachFrame) {
  MachineWatch w;
  w.exception_c = symbols().at("kv_exception_c").get<uint32_t>();
  w.deliver = symbols().at("kv_deliver_event").get<uint32_t>();
  {
    kelvantor::test::MachineHarness machine("");
    // The harness brings up its own interpreted kernel; the module takes over.
    ASSERT_EQ(psx_bios_register(module()), 1);
    ASSERT_EQ(psx_bios_activate(module()), 1);
    std::string error;
    ASSERT_TRUE(kelvantor::test::place_program_for_bios(machine.cpu(), "read_watch_loads", KV_OPENBIOS_START_BLOCK,
                                                        &error))
        << error;
    testing::internal::CaptureStderr();
    const int finished =
        psx_bios_module_run_until(&machine.cpu(), machine.cpu().pc, 200'000'000, watch_phases, &w);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished, 1) << "phase " << w.phase << ", frames counted " << w.seen << "\n" << log;
    EXPECT_GT(machine.frames(), 4u);
  }
  // The suite's registry as the other tests expect it.
  psx_bios_registry_reset_for_tests();
  ASSERT_EQ(psx_bios_register(&kBundled), 1);
  ASSERT_EQ(psx_bios_register(module()), 1);
  debug_server_run_line("{\"cmd\":\"cyc_watch_clear\",\"id\":5}");

  // Point mode: three absolute cycles a frame apart, then disarmed.
  const std::string anchor = "0x" + hex_text(w.exception_c & 0x1FFFFFFFu);
  ASSERT_EQ(w.point["hits"], 3) << w.point.dump();
  EXPECT_EQ(w.point["armed"], 0);
  ASSERT_EQ(w.point["entries"].size(), 3u);
  uint64_t previous = w.armed_at;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json &e = w.point["entries"][i];
    EXPECT_EQ(e["pc"], anchor);
    const uint64_t at = e["cycles"].get<uint64_t>();
    EXPECT_GT(at, previous) << "rising absolute cycles";
    if (i > 0) {
      EXPECT_GT(at - previous, 500'000u) << "one frame apart";
      EXPECT_LT(at - previous, 630'000u) << "one frame apart";
    }
    previous = at;
  }
  EXPECT_LE(previous, w.dumped_at);

  // Region mode: from the handler's entry to the event delivery it makes,
  // as the dispatch tail shows the same spans.
  ASSERT_EQ(w.region["hits"], 2) << w.region.dump();
  EXPECT_EQ(w.region["region"], 1);
  EXPECT_EQ(w.region["armed"], 0);
  ASSERT_EQ(w.region["entries"].size(), 2u);
  ASSERT_FALSE(w.tail_gaps.empty());
  for (const nlohmann::json &e : w.region["entries"]) {
    EXPECT_EQ(e["pc"], "0x" + hex_text(w.deliver & 0x1FFFFFFFu));
    const int64_t span = e["cycles"].get<int64_t>();
    EXPECT_GT(span, 0);
    EXPECT_LT(span, 100'000) << "well inside one frame";
  }
  EXPECT_EQ(w.region["entries"][1]["cycles"].get<int64_t>(), w.tail_gaps.back());
}

}  // namespace

}  // namespace bios_module_openbios_test
