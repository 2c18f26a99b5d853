// The read watch and the call/return watch over real guest code: the read
// watch program's per-frame loads compiled by the code generator stand-in
// and run natively, beside the same loads interpreted, with the watch and
// the recorded frame taken from the environment as the server's start does;
// and the call/return ring filled by a program's 100 calls through a
// function pointer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/latency.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/watch_commands.h"
#include "debug_test_machine.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"
#include "support/saved_env.h"
#include "tests/modules/codegen_harness.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using kelvantor::debugtest::join_lines;
using kelvantor::test::SavedEnv;
using nlohmann::json;

class WatchGuestRuns : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    write_traces_reset_for_tests();
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
  }
  void TearDown() override {
    write_traces_reset_for_tests();
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    codegen_test::current_module() = nullptr;
    DebugMachine::TearDown();
  }
  static json ask(const std::string &name, const std::string &args = "") {
    return json::parse(join_lines(run("{\"cmd\":\"" + name + "\",\"id\":3" + args + "}")));
  }
};

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// --- Read watch over the compiled per-frame loads ---

TEST_F(WatchGuestRuns, CompiledLoadsReportEveryWidthInTheArmedFrameOnly) {
  SavedEnv watch("PSX_READ_WATCH"), frame("PSX_RECORD_FRAME");
  setenv("PSX_READ_WATCH", "0x10000,0x10010", 1);
  setenv("PSX_RECORD_FRAME", "5", 1);

  // rw_frame_loads alone, translated by the stand-in into a module.
  std::string log;
  const std::string so = codegen_test::build_kernels(codegen_test::fresh_dir("read_watch"),
                                                     {"--symbol-prefix", "rw_"}, &log, "read_watch_loads");
  ASSERT_FALSE(so.empty()) << log;
  const uint32_t entry = codegen_test::elf_symbols(codegen_test::binary_dir() + "/guest/read_watch_loads.elf")
                             .at("rw_frame_loads");
  codegen_test::Machine machine;
  std::string why;
  ASSERT_TRUE(machine.boot(&why, codegen_test::binary_dir() + "/guest/read_watch_loads.exe")) << why;
  codegen_test::Module module;
  ASSERT_TRUE(codegen_test::open_module(so, module, &why)) << why;
  ASSERT_EQ(module.funcs.count(entry), 1u) << log;

  // Eight frames of the loads, natively and interpreted; the server's start
  // reads the two switches.
  auto frames = [&](bool native) {
    frame_history_reset_for_tests();
    write_traces_reset_for_tests();
    frame_history_start_env();
    write_traces_start_env();
    EXPECT_EQ(g_ram_read_watch_active, 1);
    for (int f = 0; f < 8; ++f) {
      CPUState cpu = machine.start(entry, 0, 0, 0);
      if (native) {
        codegen_test::native_call(module, module.funcs.at(entry), &cpu);
      } else {
        codegen_test::current_module() = nullptr;
        EXPECT_TRUE(codegen_test::run_until(&cpu, codegen_test::kSentinel)) << f;
      }
      debug_server_record_frame();
    }
    return ask("record_frame_dump");
  };
  const uint32_t word = psx_read_word(0x80010004u);
  const uint32_t values[] = {word & 0xFFu, word & 0xFFFFu, word};
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "compiled" : "interpreted");
    const json j = frames(native);
    EXPECT_EQ(j["frame"], 5);
    EXPECT_EQ(j["overflow"], 0);
    ASSERT_EQ(j["total"], 3) << j.dump();
    ASSERT_EQ(j["entries"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(j["entries"][i]["kind"], "ramr") << i;
      EXPECT_EQ(j["entries"][i]["addr"], "0x00010004") << i;
      EXPECT_EQ(j["entries"][i]["val"], hex8(values[i])) << i;
    }
    EXPECT_LT(j["entries"][0]["cyc"].get<uint64_t>(), j["entries"][2]["cyc"].get<uint64_t>());
    EXPECT_EQ(psx_read_word(0x80180014u), values[0] + values[1] + values[2]) << "the loads were summed";
  }
}

// --- Call/return watch over a program's calls ---

TEST_F(WatchGuestRuns, CallReturnWatchKeepsTheNewestSixtyFourOfAProgramsHundredCalls) {
  memory_init(kelvantor::test::zero_bios_image().c_str());
  psx_cycles_reset_for_boot();
  interrupts_init();
  dirty_ram_reset_for_boot();
  kelvantor::test::prepare_guest_cpu(cpu);
  std::string error;
  ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("callret_calls"), &error)) << error;

  // The window is the caller's code: from its symbol to the next one.
  const auto syms = codegen_test::elf_symbols(codegen_test::binary_dir() + "/guest/callret_calls.elf");
  const uint32_t lo = syms.at("cr_caller"), callee = syms.at("cr_callee");
  uint32_t hi = lo + 0x400;
  for (const auto &[name, value] : syms)
    if (value > lo && value < hi) hi = value;
  EXPECT_EQ(ask("callret_watch", ",\"lo\":\"" + hex8(lo) + "\",\"hi\":\"" + hex8(hi) + "\"")["armed"], true);

  const auto r = kelvantor::test::run_guest(cpu, 2'000'000);
  ASSERT_TRUE(r.parked) << r.error;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes());
  ASSERT_TRUE(box.has_value());
  ASSERT_EQ(box->results, std::vector<uint32_t>{10000u});

  const json j = ask("callret_watch");
  EXPECT_EQ(j["armed"], true);
  EXPECT_EQ(j["lo"], hex8(lo));
  EXPECT_EQ(j["hi"], hex8(hi));
  EXPECT_EQ(j["total"], 100);
  ASSERT_EQ(j["entries"].size(), 64u);
  const std::string site = j["entries"][0]["pc"];
  const uint32_t site_pc = static_cast<uint32_t>(std::stoul(site, nullptr, 16));
  EXPECT_GE(site_pc, lo);
  EXPECT_LT(site_pc, hi);
  uint64_t previous = 0;
  for (int k = 0; k < 64; ++k) {
    SCOPED_TRACE(k);
    const json &e = j["entries"][k];
    EXPECT_EQ(e["pc"], site) << "one call site";
    EXPECT_EQ(e["tgt"], hex8(callee));
    // Entry k is call 36 + k: the caller keeps its loop counter in s0.
    EXPECT_EQ(e["s0_b"], hex8(36u + k));
    EXPECT_EQ(e["ra_a"], hex8(site_pc + 8)) << "ra after the call is the return address";
    // The interpreter carries the call on at the callee (path 14).
    EXPECT_EQ(e["path"], 14);
    EXPECT_EQ(e["pc_a"], hex8(callee));
    EXPECT_GT(e["cyc"].get<uint64_t>(), previous) << "oldest first";
    previous = e["cyc"].get<uint64_t>();
  }
}

}  // namespace
