// Verification of translated code through the stand-in generator's hooks:
// block and function lockstep driven by the debug commands find a module's
// wrong store and extra load and pass a faithful module, data shards record
// and replay a function the generator instrumented with --datashard, and the
// hooks leave a run's results unchanged.
#include "tests/modules/codegen_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "core/lockstep.h"
#include "debug/server_commands.h"
#include "modules/data_shards.h"

namespace codegen_test {
namespace {

using nlohmann::json;

// Entry of a kernel of the guest program (its symbol table read once).
uint32_t sym(const char *name) {
  static const std::map<std::string, uint32_t> table = kernel_symbols();
  return table.at(name);
}

struct Built {
  std::string path, log;
};

class CodegenVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new std::string(fresh_dir("verify"));
    built_ = new std::map<std::string, Built>;
  }
  static void TearDownTestSuite() {
    spawn_capture({"rm", "-rf", *cache_});
    delete cache_;
    delete built_;
  }
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
    ls_reset_for_tests();
    ds_reset_for_tests();
    s_frame_count = 10;
  }
  void TearDown() override {
    ls_reset_for_tests();
    ds_reset_for_tests();
    s_frame_count = 0;
  }
  // Builds the kernels module of `variant` (once per run) and opens it:
  // "plain" instruments k_loop for data shards, "store" and "extraload"
  // carry the deliberate faults of those names.
  bool open(const std::string &variant, Module &m) {
    if (!built_->count(variant)) {
      std::vector<std::string> flags;
      if (variant == "plain") {
        char shard[16];
        std::snprintf(shard, sizeof shard, "0x%08X", sym("k_loop"));
        flags = {"--datashard", shard};
      } else {
        flags = {"--break-semantics", variant};
      }
      Built b;
      b.path = build_kernels(*cache_ + "/" + variant, flags, &b.log);
      (*built_)[variant] = b;
    }
    const Built &b = built_->at(variant);
    if (b.path.empty()) {
      ADD_FAILURE() << b.log;
      return false;
    }
    std::string why;
    if (!open_module(b.path, m, &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return true;
  }
  // Runs `entry` natively (callees interpreted) to its return.
  Outcome run_native(Module &m, uint32_t entry, uint32_t a1 = 3, uint32_t a2 = 5, uint32_t a3 = 7) {
    current_module() = &m;
    CPUState cpu = machine_.start(entry, a1, a2, a3);
    const bool ok = run_until(&cpu, kSentinel);
    current_module() = nullptr;
    return capture(ok, cpu);
  }
  static json command(const std::string &line) { return json::parse(debug_server_run_line(line), nullptr, false); }

  static std::string *cache_;
  static std::map<std::string, Built> *built_;
  Machine machine_;
};

std::string *CodegenVerify::cache_ = nullptr;
std::map<std::string, Built> *CodegenVerify::built_ = nullptr;

// The emitted C: one flag test before every hook; the data-shard calls only
// in the function named by --datashard, its return at JR RA.
TEST_F(CodegenVerify, GeneratedCodeCallsTheHooksBehindOneFlagEach) {
  const std::string dir = fresh_dir("verify_c");
  const uint32_t memory = sym("k_memory");
  char shard[16];
  std::snprintf(shard, sizeof shard, "0x%08X", memory);
  const Spawned r = spawn_capture({"python3", translator(), "translate", "--exe", kernels_exe(), "--seed", shard,
                                   "--seed", std::to_string(sym("k_alu")), "--datashard", shard, "--c", dir + "/m.c",
                                   "--manifest", dir + "/m.ranges"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string c = read_file(dir + "/m.c");
  spawn_capture({"rm", "-rf", dir});
  const auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = c.find(what); at != std::string::npos; at = c.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_GT(count("if ((kv_fl & KV_F_GATES) && g_ls_hooks) { FLUSH(); KV_SPILL(); ls_at_leader("), 2u);
  EXPECT_EQ(count("ls_at_leader("), count("if ((kv_fl & KV_F_GATES) && g_ls_hooks) { FLUSH(); KV_SPILL(); ls_at_leader(") + 1) << "one declaration";
  EXPECT_EQ(count("ls_func_enter(0x"), 2u) << "one per function";
  EXPECT_EQ(count("ls_func_exit(0x"), 2u);
  char enter[80];
  std::snprintf(enter, sizeof enter, "if (g_ds_enabled) { kv_flush(); if (psx_datashard_enter(c, 0x%08Xu)) return; }",
                memory);
  EXPECT_EQ(count(enter), 1u);
  EXPECT_EQ(count("psx_datashard_enter(c,"), 1u) << "k_alu is not instrumented";
  EXPECT_GE(count("if (g_ds_recording) { FLUSH(); KV_SPILL(); psx_datashard_ret(c); KV_RELOAD(); }"), 1u);
}

TEST_F(CodegenVerify, FaithfulModulePassesBlockAndFunctionLockstep) {
  Module m;
  ASSERT_TRUE(open("plain", m));
  const char *kernels[] = {"k_alu", "k_memory", "k_branches", "k_loop", "k_unaligned", "k_calls"};
  // Block lockstep alone (a function window takes the leaders for itself).
  json r = command("{\"cmd\":\"lockstep\",\"id\":1,\"lo\":0,\"hi\":100000}");
  ASSERT_EQ(r["lockstep"]["window"], json::array({0, 100000})) << r.dump();
  EXPECT_EQ(g_ls_hooks, 1);
  for (const char *name : kernels) EXPECT_TRUE(run_native(m, sym(name), 3, 5, 40).finished) << name;
  const json block = command("{\"cmd\":\"lockstep\",\"id\":3}")["lockstep"];
  EXPECT_EQ(block["found"], 0) << block.dump();
  EXPECT_GT(block["blocks_checked"].get<uint64_t>(), 40u) << block.dump();
  command("{\"cmd\":\"lockstep\",\"id\":1,\"lo\":0,\"hi\":0}");
  EXPECT_EQ(g_ls_hooks, 0) << "no window left";

  r = command("{\"cmd\":\"lockstep_func\",\"id\":2,\"lo\":0,\"hi\":100000}");
  ASSERT_EQ(r["lockstep_func"]["window"], json::array({0, 100000})) << r.dump();
  for (const char *name : kernels) EXPECT_TRUE(run_native(m, sym(name), 3, 5, 40).finished) << name;
  const json func = command("{\"cmd\":\"lockstep_func\",\"id\":4}")["lockstep_func"];
  EXPECT_EQ(func["found"], 0) << func.dump();
  EXPECT_EQ(func["segments_checked"], 6) << func.dump();
}

TEST_F(CodegenVerify, BlockLockstepReportsTheWrongStoreWithItsPcAndBothValues) {
  Module m;
  ASSERT_TRUE(open("store", m));
  command("{\"cmd\":\"lockstep\",\"id\":1,\"lo\":0,\"hi\":100000}");
  // The loop's store is checked at the next iteration's leader.
  const uint32_t entry = sym("k_loop");
  run_native(m, entry, 3, 5, 20);
  const json d = command("{\"cmd\":\"lockstep\",\"id\":2}")["lockstep"];
  ASSERT_EQ(d["found"], 1) << d.dump();
  EXPECT_EQ(d["kind"], "write-val");
  const uint32_t pc = uint32_t(std::stoul(d["pc"].get<std::string>(), nullptr, 16));
  EXPECT_GE(pc, entry);
  // The store, or the branch whose delay slot holds it (the interpreter
  // steps the two together).
  uint32_t word = 0, slot = 0;
  ASSERT_EQ(psx_peek_word(pc, &word), 1);
  ASSERT_EQ(psx_peek_word(pc + 4, &slot), 1);
  EXPECT_TRUE(word >> 26 == 0x2Bu || (word >> 26 >= 1 && word >> 26 <= 7 && slot >> 26 == 0x2Bu))
      << std::hex << pc << ": " << word << " " << slot;
  const uint32_t want = uint32_t(std::stoul(d["interp_expected"].get<std::string>(), nullptr, 16));
  const uint32_t got = uint32_t(std::stoul(d["compiled_actual"].get<std::string>(), nullptr, 16));
  EXPECT_EQ(want ^ got, 1u) << d.dump();
  // Found once: later runs keep the first divergence.
  run_native(m, entry, 9, 9, 20);
  EXPECT_EQ(command("{\"cmd\":\"lockstep\",\"id\":3}")["lockstep"]["pc"], d["pc"]);
}

TEST_F(CodegenVerify, FunctionLockstepReportsTheExtraLoadAsTraceLeftover) {
  Module m;
  ASSERT_TRUE(open("extraload", m));
  command("{\"cmd\":\"lockstep_func\",\"id\":1,\"lo\":0,\"hi\":100000}");
  const uint32_t entry = sym("k_alu");
  run_native(m, entry);
  const json d = command("{\"cmd\":\"lockstep_func\",\"id\":2}")["lockstep_func"];
  ASSERT_EQ(d["found"], 1) << d.dump();
  EXPECT_EQ(d["kind"], "trace-leftover");
  char want[16];
  std::snprintf(want, sizeof want, "0x%08X", entry);
  EXPECT_EQ(d["entry"], want);
  EXPECT_EQ(d["interp_expected"].get<std::string>() != d["compiled_actual"].get<std::string>(), true)
      << "the trace holds more than the replay consumed";
}

TEST_F(CodegenVerify, HooksOffOrOnLeaveTheRunsEqualToTheInterpreter) {
  Module m;
  ASSERT_TRUE(open("plain", m));
  for (int window = 0; window < 2; ++window) {
    ls_reset_for_tests();
    if (window) {
      ls_set_window(0, 100000);
      ls_func_set_window(0, 100000);
    }
    for (const char *name : {"k_alu", "k_memory", "k_calls", "k_loop"}) {
      const uint32_t entry = sym(name);
      for (const std::string &d : compare(machine_, m, entry, 4, 6, 300))
        if (d.rfind("cycles", 0) != 0 || !window) ADD_FAILURE() << "window " << window << " " << name << ": " << d;
    }
  }
}

TEST_F(CodegenVerify, InstrumentedFunctionRecordsThenReplaysItsShard) {
  Module m;
  ASSERT_TRUE(open("plain", m));
  const uint32_t entry = sym("k_loop");
  // The interpreter's result for these arguments.
  current_module() = nullptr;
  CPUState icpu = machine_.start(entry, 3, 5, 7);
  ASSERT_TRUE(run_until(&icpu, kSentinel));
  const Outcome interp = capture(true, icpu);

  ds_init("", "");
  ds_set_enabled(1);
  const Outcome first = run_native(m, entry);
  DsStats s{};
  ds_get_stats(&s);
  EXPECT_EQ(s.enters, 1u);
  EXPECT_EQ(s.captures_ok, 1u);
  EXPECT_EQ(s.shards, 1u);
  EXPECT_EQ(s.replays, 0u);
  EXPECT_EQ(s.last_key, entry);

  // Same arguments and inputs: replayed, outputs stored, cycles credited.
  const Outcome second = run_native(m, entry);
  ds_get_stats(&s);
  EXPECT_EQ(s.replays, 1u);
  EXPECT_GT(s.bytes_replayed, 0u);
  EXPECT_GT(s.cyc_credited, 0u);
  for (const Outcome *o : {&first, &second}) {
    EXPECT_EQ(o->cpu.gpr[2], interp.cpu.gpr[2]);
    EXPECT_EQ(o->cpu.pc, interp.cpu.pc);
    EXPECT_TRUE(o->ram == interp.ram) << "RAM with shards equals the interpreter's";
  }

  // A changed input word (buf[1] is read before the loop writes it) fails
  // verification and records a second shard.
  current_module() = &m;
  CPUState cpu = machine_.start(entry, 3, 5, 7);
  psx_host_write_word(kBuffer + 4, 0x5555u);
  ASSERT_TRUE(run_until(&cpu, kSentinel));
  current_module() = nullptr;
  ds_get_stats(&s);
  EXPECT_EQ(s.verify_fail, 1u);
  EXPECT_EQ(s.shards, 2u);
  EXPECT_EQ(s.replays, 1u);

  // Other functions are not instrumented.
  run_native(m, sym("k_alu"));
  ds_get_stats(&s);
  EXPECT_EQ(s.enters, 3u);

  // Shards off: the instrumented function runs and nothing is counted.
  ds_set_enabled(0);
  const Outcome off = run_native(m, entry);
  ds_get_stats(&s);
  EXPECT_EQ(s.enters, 3u);
  EXPECT_TRUE(off.ram == interp.ram);
}

}  // namespace
}  // namespace codegen_test
