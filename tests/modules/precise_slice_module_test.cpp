// Precise slices in compiled code: a stand-in-compiled function runs one long
// straight-line block while a root-counter interrupt falls due inside it.
// With slices on, the block runs precisely and the handler sees an EPC inside
// the block, as under PSX_PRECISE_ALWAYS=1; with slices off the block runs
// natively and the interrupt is seen at the block's end.
#include "tests/modules/codegen_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/irq_delivery.h"
#include "core/precise_slice.h"
#include "devices/timers.h"
#include "support/test_bios.h"

namespace codegen_test {
namespace {

using kelvantor::test::test_bios_install;
using kelvantor::test::test_bios_set;
using kelvantor::test::test_bios_rfe_to_epc;
using kelvantor::test::test_bios_write_vector_stub;

constexpr uint32_t kHandler = 0x80002000u;
constexpr uint32_t kTimer2Line = 1u << 6;

int g_calls = 0;
uint32_t g_epc = 0;

// A kernel handler: note EPC, acknowledge, RFE and go back to EPC.
void handler(CPUState *cpu) {
  ++g_calls;
  g_epc = cpu->cop0[14];
  i_stat = 0;
  test_bios_rfe_to_epc(cpu);
}

uint32_t symbol(const std::string &elf, const std::string &name) {
  Spawned r = spawn_capture(
      {"python3", "-B", "-c",
       "import sys; sys.path.insert(0, sys.argv[1]); import mips_translate as m\n"
       "print(m.elf_function_symbols(open(sys.argv[2], 'rb').read()).get(sys.argv[3], 0))\n",
       source_dir() + "/tools/codegen", elf, name});
  return static_cast<uint32_t>(std::stoul(r.output.empty() ? "0" : r.output));
}

class PreciseSliceModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new std::string(fresh_dir("slice"));
    path_ = new std::string(build_kernels(*cache_, {}, &log_, "slice_block"));
    entry_ = symbol(binary_dir() + "/guest/slice_block.elf", "slice_long_block");
  }
  static void TearDownTestSuite() {
    spawn_capture({"rm", "-rf", *cache_});
    delete cache_;
    delete path_;
  }
  void SetUp() override {
    ASSERT_FALSE(path_->empty()) << log_;
    ASSERT_NE(entry_, 0u);
    std::string why;
    ASSERT_TRUE(open_module(*path_, module_, &why)) << why;
    ASSERT_TRUE(module_.funcs.count(entry_)) << std::hex << entry_;
    ASSERT_TRUE(machine_.boot(&why, binary_dir() + "/guest/slice_block.exe")) << why;
    current_module() = &module_;
  }
  void TearDown() override {
    current_module() = nullptr;
    g_psx_precise_slice = 0;
    unsetenv("PSX_PRECISE_ALWAYS");
    psx_precise_slice_reset_for_tests();
    i_mask = 0;
    i_stat = 0;
  }

  // Runs the block from a fresh start with timer 2 due `due` cycles after
  // entry; answers the EPC the handler saw.
  uint32_t run(int slices, bool always) {
    if (always) setenv("PSX_PRECISE_ALWAYS", "1", 1); else unsetenv("PSX_PRECISE_ALWAYS");
    psx_precise_slice_reset_for_tests();
    g_psx_precise_slice = slices;
    CPUState cpu = machine_.start(entry_, 0, 0, 0);
    test_bios_install();
    test_bios_write_vector_stub(kHandler);
    test_bios_set(kHandler, handler);
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    psx_irq_delivery_reset();
    timers_init();
    cpu.cop0[12] = 0x40000401u;  // GTE usable, IEc, IM2
    cpu.gpr[8] = 0;
    g_calls = 0;
    g_epc = 0;
    i_stat = 0;
    i_mask = kTimer2Line;
    // Timer 2 counts system cycles; an interrupt at target 150.
    psx_write_word(0x1F801128u, 150);
    psx_write_word(0x1F801124u, 0x0018u);
    // The clock learns of the new event at the next device access.
    psx_devices_mmio_sync();
    EXPECT_EQ(cycles_to_next_event(), 150u);
    const bool finished = run_until(&cpu, kSentinel);
    EXPECT_TRUE(finished);
    EXPECT_EQ(cpu.gpr[8], 400u) << "every instruction of the block ran once";
    EXPECT_EQ(g_calls, 1);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    return g_epc;
  }

  static std::string *cache_, *path_;
  static std::string log_;
  static uint32_t entry_;
  Module module_;
  Machine machine_;
};

std::string *PreciseSliceModule::cache_ = nullptr;
std::string *PreciseSliceModule::path_ = nullptr;
std::string PreciseSliceModule::log_;
uint32_t PreciseSliceModule::entry_ = 0;

TEST_F(PreciseSliceModule, TheHandlerSeesTheInterruptInsideTheBlockOnlyWithSlices) {
  const uint32_t block_end = entry_ + 400 * 4;
  const uint32_t off = run(0, false);
  EXPECT_EQ(off, kSentinel) << "natively the interrupt is seen where the block leaves";
  EXPECT_EQ(g_slice_fired, 0u);
  const uint32_t on = run(1, false);
  EXPECT_GT(on, entry_);
  EXPECT_LT(on, block_end);
  EXPECT_EQ(g_slice_fired, 1u);
  const uint32_t always = run(1, true);
  EXPECT_EQ(always, on);
}

}  // namespace
}  // namespace codegen_test
