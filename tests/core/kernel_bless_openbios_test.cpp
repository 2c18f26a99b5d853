// Blessing of the open BIOS's kernel: the kernel window that the image
// publishes really is a copy of its ROM, so every kernel function entered
// while a program runs verifies once and is then answered from its verdict;
// a store into a function's code takes its verdict back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core_test_util.h"
#include "devices/source_gpu_runtime.h"
#include "kelvantor_openbios.h"
#include "support/guest_runner.h"
#include "support/interp_backend.h"

namespace {

// Kernel functions from the image's symbol map: each runs from its address
// to the next symbol (or the end of the window).
std::vector<uint32_t> kernel_body_rows() {
  std::ifstream f(KELVANTOR_BINARY_DIR "/openbios/openbios.syms.json");
  const auto syms = nlohmann::json::parse(f);
  std::set<uint32_t> starts;
  for (const auto &[name, value] : syms.items()) {
    const uint32_t a = value.get<uint32_t>();
    if (a >= KV_OPENBIOS_KBLESS_RAM_LO && a < KV_OPENBIOS_KBLESS_RAM_HI) starts.insert(a);
  }
  std::vector<uint32_t> rows;
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    const auto next = std::next(it);
    rows.insert(rows.end(), {*it, *it, next == starts.end() ? KV_OPENBIOS_KBLESS_RAM_HI : *next});
  }
  return rows;
}

struct ProgramRun {
  std::string tty;
  uint64_t entries = 0;      // kernel function entries asked about
  uint64_t dispatchable = 0;  // of those, answered 1
  std::set<uint32_t> distinct;
};

// What the instruction-boundary observer saw of the current run.
ProgramRun *g_run = nullptr;
const std::set<uint32_t> *g_entries = nullptr;

// Before every instruction: every kernel function entry asks whether its
// native code could run, as a compiled BIOS does. (The kernel's characters
// reach the TTY through its output port.)
void observe_step(CPUState *cpu, uint32_t pc, uint64_t) {
  if (g_run && g_entries->count(pc)) {
    ++g_run->entries;
    g_run->distinct.insert(pc);
    g_run->dispatchable += psx_kernel_bless_dispatchable(pc);
  }
}

class OpenBiosBless : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_tests();
    rows_ = kernel_body_rows();
    ASSERT_GT(rows_.size(), 30u);
    for (size_t i = 0; i < rows_.size(); i += 3) entries_.insert(rows_[i]);
    kelvantor::test::boot_machine_with_bios(KV_OPENBIOS_IMAGE_PATH);
    backend_ = kelvantor::test::interpreted_backend(&kOpenBiosImage);
    backend_.kernel_bodies = rows_.data();
    backend_.kernel_body_count = static_cast<uint32_t>(rows_.size() / 3);
    psx_bios_registry_reset_for_tests();
    ASSERT_EQ(psx_bios_register(&backend_), 1);
    ASSERT_EQ(psx_bios_activate(&backend_), 1);
    kelvantor::test::prepare_guest_cpu(cpu_);
    psx_guest_tty_reset();
    g_psx_cpu_step_boundary_callback = observe_step;
  }
  void TearDown() override {
    g_psx_cpu_step_boundary_callback = nullptr;
    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_tests();
    psx_bios_registry_reset_for_tests();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }
  // Runs the services program to its end.
  ProgramRun run_program() {
    std::string error;
    EXPECT_TRUE(kelvantor::test::place_program_for_bios(cpu_, "bios_services", KV_OPENBIOS_START_BLOCK, &error))
        << error;
    ProgramRun r;
    g_run = &r;
    g_entries = &entries_;
    kelvantor::test::interpret_until(&cpu_, 0xFFFFFFFFu);
    g_run = nullptr;
    EXPECT_EQ(cpu_.pc, KV_OPENBIOS_HALT_LOOP);
    r.tty.resize(65536);
    r.tty.resize(psx_guest_tty_snapshot(reinterpret_cast<uint8_t *>(r.tty.data()), r.tty.size(), nullptr));
    return r;
  }
  static std::vector<uint64_t> stats() {
    std::vector<uint64_t> s(8);
    psx_kernel_bless_stats(s.data());
    return s;
  }

  std::vector<uint32_t> rows_;
  std::set<uint32_t> entries_;
  BiosBackend backend_{};
  CPUState cpu_{};
};

TEST_F(OpenBiosBless, KernelFunctionsVerifyOnceAndAreThenHits) {
  const ProgramRun r = run_program();
  ASSERT_NE(r.tty.find("kernel: program exited with code 3"), std::string::npos) << r.tty;
  ASSERT_GT(r.distinct.size(), 10u);
  EXPECT_EQ(r.dispatchable, r.entries) << "every kernel function still equals the ROM";
  const auto s = stats();
  EXPECT_EQ(s[0], rows_.size() / 3);
  EXPECT_EQ(s[1], r.distinct.size()) << "blessed";
  EXPECT_EQ(s[2], 0u) << "mismatched";
  EXPECT_EQ(s[3], r.entries) << "native hits";
  EXPECT_EQ(s[4], r.distinct.size()) << "one verification per function";

  // A store into a function's code revokes it; the next question re-verifies
  // and, the code now differing from the ROM, answers 0.
  const uint32_t f = *r.distinct.begin();
  const uint32_t word = psx_read_word(f);
  psx_write_word(f, word ^ 0x1u);
  EXPECT_EQ(stats()[5], 1u) << "invalidations";
  EXPECT_EQ(psx_kernel_bless_dispatchable(f), 0);
  psx_write_word(f, word);
  EXPECT_EQ(psx_kernel_bless_dispatchable(f), 1);
  EXPECT_EQ(stats()[4], r.distinct.size() + 2);
}

TEST_F(OpenBiosBless, SwitchedOffTheProgramRunsTheSame) {
  const ProgramRun on = run_program();
  SetUp();
  setenv("PSX_KERNEL_BLESS", "0", 1);
  const ProgramRun off = run_program();
  EXPECT_EQ(off.dispatchable, 0u);
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  EXPECT_EQ(off.tty, on.tty);
  EXPECT_EQ(off.entries, on.entries);
}

}  // namespace
