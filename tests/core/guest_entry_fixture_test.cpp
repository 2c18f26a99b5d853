// Definitions of the guest entry fixture, and the tests of the test BIOS
// backend itself.
#include "guest_entry_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/dirty_ram.h"
#include "core/fibers.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "modules/overlay_loader.h"
#include "support/guest_runner.h"

namespace core_test {


namespace {
[[noreturn]] void throw_halt(const char *message) { throw FatalHalt(message ? message : ""); }
}  // namespace

void GuestEntryTest::forget_switches() {
  psx_scheduler_reset_for_tests();
  psx_traps_reset_for_tests();
  psx_irq_delivery_reset_env_cache_for_tests();
}

void GuestEntryTest::SetUp() {
  CoreTest::SetUp();
  memory_attach_cpu_bus(&cpu);
  kelvantor::test::test_bios_install();
  forget_switches();
  psx_host_threads_reset_for_tests();
  g_psx_dispatch_depth = 0;
  g_exec_phase = 0;
  g_dirty_interp_active = 0;
  g_psx_call_bail = 0;
  g_call_unit_depth = 0;
  old_hook_ = psx_fatal_halt_set_hook(throw_halt);
  char buf[4096];
  old_cwd_ = getcwd(buf, sizeof buf) ? buf : ".";
  work_dir_ = ::testing::TempDir() + "guest_entry_" + std::to_string(getpid());
  std::string cmd_dir = work_dir_;
  mkdir(cmd_dir.c_str(), 0755);
  ASSERT_EQ(chdir(work_dir_.c_str()), 0);
  std::remove("psx_crash.txt");
}

void GuestEntryTest::TearDown() {
  for (const std::string &name : env_set_) unsetenv(name.c_str());
  forget_switches();
  psx_fatal_halt_set_hook(old_hook_);
  std::remove("psx_crash.txt");
  if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "could not return to " << old_cwd_;
  rmdir(work_dir_.c_str());
  CoreTest::TearDown();
}

std::string GuestEntryTest::crash_file() {
  std::ifstream in("psx_crash.txt", std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void GuestEntryTest::set_env(const char *name, const char *value) {
  setenv(name, value, 1);
  env_set_.push_back(name);
  forget_switches();
}

void InterpretedGuestTest::SetUp() {
  GuestEntryTest::SetUp();
  interp_reset_for_tests();
  dirty_ram_dispatch_reset_for_tests();
  psx_icache_reset();
  g_psx_icache_active = 0;
  kelvantor::test::prepare_guest_cpu(cpu);
}

void InterpretedGuestTest::TearDown() {
  dirty_ram_dispatch_reset_for_tests();
  GuestEntryTest::TearDown();
}

void InterpretedGuestTest::install_handler(uint32_t at, kelvantor::test::TestGuestFn handler) {
  kelvantor::test::test_bios_write_vector_stub(at);
  kelvantor::test::test_bios_set(at, handler);
}

namespace {

using namespace kelvantor::test;

uint32_t s_seen_pcs[8];
int s_seen_count;
void note_pc(CPUState *cpu) {
  if (s_seen_count < 8) s_seen_pcs[s_seen_count++] = cpu->pc;
}
void chain_to_next(CPUState *cpu) {
  note_pc(cpu);
  cpu->pc = 0x80010100u;
}
void finish_call(CPUState *cpu) {
  note_pc(cpu);
  cpu->pc = 0;
}

class TestBiosTest : public GuestEntryTest {};

TEST_F(TestBiosTest, DispatchFollowsContinuationsUntilAReturn) {
  s_seen_count = 0;
  test_bios_set(0x80010000u, chain_to_next);
  test_bios_set(0x80010100u, finish_call);
  psx_dispatch(&cpu, 0x80010000u);
  ASSERT_EQ(s_seen_count, 2);
  EXPECT_EQ(s_seen_pcs[0], 0x80010000u);
  EXPECT_EQ(s_seen_pcs[1], 0x80010100u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(test_bios_max_depth(), 1);
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xA0010100u), 1) << "entries match on the physical address";
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0x80010200u), 0);
}

TEST_F(TestBiosTest, CallStopsAtTheReturnAddressAndMissesAreRecorded) {
  s_seen_count = 0;
  test_bios_set(0x80010000u, chain_to_next);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 0x80010100u), 1u);
  EXPECT_EQ(s_seen_count, 1) << "the function at the return address is the caller's";
  EXPECT_EQ(test_bios_calls(0x80010100u), 0u);
  psx_dispatch(&cpu, 0x80055550u);
  EXPECT_EQ(test_bios_last_miss(), 0x80055550u);
}

TEST_F(TestBiosTest, VectorStubAndKernelTableLandInRam) {
  test_bios_write_vector_stub(0x80019000u);
  uint32_t w0 = psx_read_word(0x80000080u), w1 = psx_read_word(0x80000084u);
  EXPECT_EQ((w0 << 16) + static_cast<uint32_t>(static_cast<int16_t>(w1 & 0xFFFF)), 0x80019000u);
  TestKernel k = test_kernel_install(0x80000200u, 0x80008000u, 3);
  test_kernel_set_tcb(k.tcb(2), 0x4000, 0x80012340u, 0x801FFF00u);
  EXPECT_EQ(psx_tcb_valid(&cpu, k.tcb(2)), 1);
  EXPECT_EQ(psx_tcb_state(&cpu, k.tcb(2)), 0x4000u);
  EXPECT_EQ(psx_read_word(k.tcb(2) + 0x88), 0x80012340u);
}

}  // namespace
}  // namespace core_test
