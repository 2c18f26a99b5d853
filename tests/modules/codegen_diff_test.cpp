// Translated modules against the interpreter: every kernel of the guest test
// program is translated, compiled, loaded with dlopen and run natively from
// the same start state as the interpreter; registers, RAM, HI/LO, the
// load-delay slot, the load-shadow fields and the guest cycle count must be
// identical. Deliberately broken translations must be caught.
#include "tests/modules/codegen_harness.h"

#include "core/bios_backend.h"
#include "core/irq_delivery.h"
#include "core/pgxp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace codegen_test {
namespace {

struct Args {
  uint32_t a1, a2, a3;
};

// Argument sets: small, signed edges, large.
const Args kArgs[] = {
    {1, 2, 3},
    {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu},
    {0x12345678u, 0xFFFF8001u, 200},
    {7, 0, 41},
};

class CodegenDiff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new std::string(fresh_dir("diff"));
    path_ = new std::string(build_kernels(*cache_, {}, &log_));
  }
  static void TearDownTestSuite() {
    delete cache_;
    delete path_;
  }
  void SetUp() override {
    ASSERT_FALSE(path_->empty()) << log_;
    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
  }

  // Differences of all kernels and argument sets, with their kinds.
  std::vector<std::string> all_differences(Module &module) {
    std::vector<std::string> out;
    for (const auto &[entry, fn] : module.funcs) {
      for (const Args &a : kArgs) {
        for (const std::string &d : compare(machine_, module, entry, a.a1, a.a2, a.a3)) {
          char where[64];
          std::snprintf(where, sizeof where, "func_%08X(%X,%X,%X) ", entry, a.a1, a.a2, a.a3);
          out.push_back(where + d);
        }
      }
    }
    return out;
  }

  // The kernels' module in `module` and the entry of kernel `name` in it.
  static void open_kernel(Module &module, const char *name, uint32_t *entry) {
    std::string why;
    ASSERT_TRUE(open_module(*path_, module, &why)) << why;
    *entry = kernel_symbols().at(name);
    ASSERT_TRUE(module.funcs.count(*entry));
  }

  static std::string *cache_;
  static std::string *path_;
  static std::string log_;
  Machine machine_;
};

std::string *CodegenDiff::cache_ = nullptr;
std::string *CodegenDiff::path_ = nullptr;
std::string CodegenDiff::log_;

TEST_F(CodegenDiff, EveryKernelButTheRefusedOneIsTranslated) {
  const std::vector<std::string> ok = lines_with(log_, "FUNC ");
  size_t translated = 0;
  for (const std::string &l : ok) translated += l.find(" ok ") != std::string::npos;
  const std::vector<uint32_t> entries = manifest_entries(*path_);
  EXPECT_EQ(entries.size(), translated);
  EXPECT_EQ(entries.size(), 15u) << log_;
  // The branch-likely kernel is reported and left out.
  bool refused = false;
  for (const std::string &l : ok) refused |= l.find("fail [unsupported] primary opcode 0x14") != std::string::npos;
  EXPECT_TRUE(refused) << log_;
}

TEST_F(CodegenDiff, NativeRunsEqualTheInterpreter) {
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(*path_, module, &why)) << why;
  ASSERT_FALSE(module.funcs.empty());
  const std::vector<std::string> diffs = all_differences(module);
  for (const std::string &d : diffs) ADD_FAILURE() << d;
}

// With precision tracking on in CPU mode, compiled code hands the same
// instructions to the tracking as the interpreter: the precise position of a
// screen word follows its copies, its repacked halves and an offset alike.
TEST_F(CodegenDiff, PreciseShadowsFollowTheWordsAsInTheInterpreter) {
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(*path_, module, &why)) << why;
  const uint32_t entry = kernel_symbols().at("k_precise");
  ASSERT_TRUE(module.funcs.count(entry));
  pgxp_test_reset();
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  pgxp_set_cpu_mode(1);
  const uint32_t w = (20u << 16) | 10u;
  struct Seen {
    int current = 0;
    uint32_t value = 0, flags = 0;
    int32_t x = 0, y = 0, z = 0;
  };
  auto run = [&](Module *m) {
    CPUState cpu = machine_.start(entry, 1, 2, 3);
    psx_host_write_word(kBuffer + 160, w);
    PGXPValue *v = pgxp_ptr(kBuffer + 160);
    *v = PGXPValue{};
    v->x = 10 * 65536 + 32768;
    v->y = 20 * 65536 + 16384;
    v->flags = 3;
    v->value = w;
    v->generation = pgxp_test_generation();
    current_module() = m;
    EXPECT_TRUE(run_until(&cpu, kSentinel));
    current_module() = nullptr;
    std::vector<Seen> out(3);
    for (int k = 0; k < 3; ++k)
      pgxp_debug_shadow(0, kBuffer + 164 + 4 * k, &out[k].current, &out[k].value, &out[k].flags, &out[k].x, &out[k].y,
                        &out[k].z);
    return out;
  };
  const std::vector<Seen> interp = run(nullptr);
  const std::vector<Seen> native = run(&module);
  pgxp_test_reset();
  pgxp_set_enabled(0);
  const int32_t x = 10 * 65536 + 32768, y = 20 * 65536 + 16384;
  const int32_t want_x[3] = {x, x, x + 5 * 65536};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(interp[k].current, 1);
    EXPECT_EQ(interp[k].flags & 3u, 3u);
    EXPECT_EQ(interp[k].x, want_x[k]);
    EXPECT_EQ(interp[k].y, y);
    EXPECT_EQ(native[k].current, interp[k].current);
    EXPECT_EQ(native[k].value, interp[k].value);
    EXPECT_EQ(native[k].flags, interp[k].flags);
    EXPECT_EQ(native[k].x, interp[k].x);
    EXPECT_EQ(native[k].y, interp[k].y);
  }
}

TEST_F(CodegenDiff, BreakLeavesCompiledCodeAtTheTrap) {
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(*path_, module, &why)) << why;
  const uint32_t entry = kernel_symbols().at("k_trap");
  ASSERT_TRUE(module.funcs.count(entry));
  for (const uint32_t c : {0x12345u, 5u}) {
    CPUState cpu = machine_.start(entry, 10, 20, c);
    native_call(module, module.funcs.at(entry), &cpu);
    EXPECT_EQ(psx_read_word(kBuffer + 4), 30u);  // the store before the trap ran
    if (c == 0x12345u) {
      // Left at the BREAK itself, for the interpreter to take.
      EXPECT_EQ(fetch_word(cpu.pc) & 0xFC00003Fu, 0x0000000Du) << std::hex << cpu.pc;
      EXPECT_EQ(cpu.pc & 0xFFFF0000u, entry & 0xFFFF0000u);
    } else {
      EXPECT_EQ(cpu.pc, kSentinel);
      EXPECT_EQ(cpu.gpr[2], 25u);
    }
  }
}

// The same code run through KUSEG and through uncached KSEG1.
TEST_F(CodegenDiff, OtherSegmentsEqualTheInterpreter) {
  const auto syms = kernel_symbols();
  for (const uint32_t segment : {0x00000000u, 0xA0000000u}) {
    SCOPED_TRACE(segment);
    std::vector<std::string> argv = {"python3",     translator(),         "build",     "--exe",       kernels_exe(),
                                     "--cache-dir", fresh_dir("segment"), "--game-id", "SLUS_000.01", "--config-hash",
                                     "0",           "--include",          source_dir()};
    for (const char *k : {"k_alu", "k_memory", "k_calls", "k_hazards"}) {
      char seed[16];
      std::snprintf(seed, sizeof seed, "0x%08X", segment | (syms.at(k) & 0x1FFFFFFFu));
      argv.insert(argv.end(), {"--seed", seed});
    }
    Spawned r = spawn_capture(argv);
    const std::vector<std::string> modules = lines_with(r.output, "MODULE ");
    ASSERT_EQ(modules.size(), 1u) << r.output;
    EXPECT_NE(modules[0].find(segment ? "/seg-kseg1/" : "/seg-kuseg/"), std::string::npos) << modules[0];
    const std::string manifest = read_file(modules[0].substr(0, modules[0].size() - 3) + ".ranges");
    EXPECT_EQ(lines_with(manifest, "S ").size(), 1u) << manifest;
    Module module;
    std::string why;
    ASSERT_TRUE(open_module(modules[0], module, &why)) << why;
    ASSERT_EQ(module.funcs.size(), 4u);
    for (const auto &[entry, fn] : module.funcs) {
      EXPECT_EQ(entry & 0xE0000000u, segment);
      for (const std::string &d : compare(machine_, module, entry, 3, 0x80000005u, 11))
        ADD_FAILURE() << std::hex << entry << ": " << d;
    }
  }
}

// Range entries: built with --cps, a function entered with the state's PC
// inside it starts there, as the interpreter would.
TEST_F(CodegenDiff, InteriorEntryStartsAtTheGivenPc) {
  std::string log;
  const std::string path = build_kernels(fresh_dir("cps"), {"--cps"}, &log);
  ASSERT_FALSE(path.empty()) << log;
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(path, module, &why)) << why;
  const uint32_t entry = kernel_symbols().at("k_branches");
  const FuncFn fn = module.funcs.at(entry);
  // The second and third instructions of the function: straight-line words.
  for (const uint32_t start : {entry + 4, entry + 8}) {
    current_module() = nullptr;
    CPUState cpu = machine_.start(start, 5, 3, 9);
    ASSERT_TRUE(run_until(&cpu, kSentinel));
    const Outcome interp = capture(true, cpu);
    cpu = machine_.start(start, 5, 3, 9);
    native_call(module, fn, &cpu);
    const Outcome native = capture(cpu.pc == kSentinel, cpu);
    for (const std::string &d : differences(interp, native)) ADD_FAILURE() << std::hex << start << ": " << d;
  }
}

// An interrupt already pending when a system call the runtime answers
// (ExitCriticalSection) enables interrupts: the interpreter takes it before
// the instruction after the call, and so does compiled code, with the same
// return address and at the same cycle.
TEST_F(CodegenDiff, AnInterruptEnabledByASystemCallIsTakenAtTheNextInstruction) {
  Module module;
  uint32_t entry = 0;
  ASSERT_NO_FATAL_FAILURE(open_kernel(module, "k_syscall", &entry));
  struct Case {
    const char *name;
    uint32_t stat, mask;  // I_STAT and I_MASK at the call
    bool taken;
  };
  const Case cases[] = {
      {"vblank pending", 1u, 1u, true},
      {"timer 2 pending", 0x40u, 0x40u, true},
      {"pending but masked", 1u, 0u, false},
  };
  // No BIOS backend runs the handler (another test may have left one
  // active): the delivery itself is what is compared.
  const BiosBackend *const backend = psx_bios_active;
  psx_bios_active = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcomes[2];
    uint64_t delivered[2];
    for (int native = 0; native < 2; ++native) {
      current_module() = native ? &module : nullptr;
      CPUState cpu = machine_.start(entry, 5, 7, 9);
      cpu.cop0[12] = 0x40000400u;  // interrupt line 2 unmasked, interrupts off until the call
      i_mask = c.mask;
      i_stat = c.stat;
      const uint64_t before = g_irq_deliver_count;
      const bool ok = run_until(&cpu, kSentinel);
      delivered[native] = g_irq_deliver_count - before;
      outcomes[native] = capture(ok, cpu);
      current_module() = nullptr;
      i_mask = 0;
      i_stat = 0;
    }
    const Outcome &interp = outcomes[0], &native = outcomes[1];
    ASSERT_TRUE(interp.finished);
    EXPECT_EQ(delivered[0], c.taken ? 1u : 0u);
    EXPECT_EQ(delivered[1], delivered[0]);
    // The interpreter took it after the call, before the add that follows.
    if (c.taken) EXPECT_EQ(interp.cpu.cop0[14], entry + 12);
    for (const std::string &d : differences(interp, native)) ADD_FAILURE() << d;
  }
  psx_bios_active = backend;
}

// Snippets where registers held in the translated function must reach the
// register file at the right moment: loads pending across control
// transfers, a call into interpreted code that reads and changes registers,
// and address faults in the middle of a function, after a load and in a
// delay slot. Each runs to its return or to the exception vector both ways.
TEST_F(CodegenDiff, RegistersMeetTheRegisterFileWhereTheInterpreterWouldSeeThem) {
  constexpr uint32_t kVector = 0x80000080u;  // exceptions with BEV clear
  struct Case {
    const char *name;
    const char *kernel;
    uint32_t a1, a2, a3;
    uint32_t stop;       // kSentinel or kVector
    uint32_t epc_word;   // word index of the EPC the fault names
    bool in_slot;
  };
  const Case cases[] = {
      {"pending loads, branches not taken", "k_delay_edges", 5, 5, 9, kSentinel, 0, false},
      {"pending loads, branches taken", "k_delay_edges", 1, 2, 3, kSentinel, 0, false},
      {"call reads and changes registers", "k_observed_call", 0x1234, 0x8000, 77, kSentinel, 0, false},
      {"fault after a pending load", "k_fault", 3, 4, 0x5A5A, kVector, 6, false},
      {"fault in a branch delay slot", "k_fault", 3, 4, 0x5A5B, kVector, 11, true},
      {"no fault", "k_fault", 3, 4, 7, kSentinel, 0, false},
  };
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(*path_, module, &why)) << why;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t entry = kernel_symbols().at(c.kernel);
    ASSERT_TRUE(module.funcs.count(entry));
    Outcome outcomes[2];
    for (int native = 0; native < 2; ++native) {
      current_module() = native ? &module : nullptr;
      CPUState cpu = machine_.start(entry, c.a1, c.a2, c.a3);
      const bool ok = run_until(&cpu, c.stop);
      outcomes[native] = capture(ok, cpu);
      current_module() = nullptr;
    }
    const Outcome &interp = outcomes[0], &native = outcomes[1];
    ASSERT_TRUE(interp.finished);
    if (c.stop == kVector) {
      EXPECT_EQ(interp.cpu.cop0[14], entry + 4 * c.epc_word);
      EXPECT_EQ((interp.cpu.cop0[13] >> 2) & 31, 4u);  // address error on a load
      EXPECT_EQ((interp.cpu.cop0[13] >> 31) != 0, c.in_slot);
    }
    for (const std::string &d : differences(interp, native)) ADD_FAILURE() << d;
  }
}

// An interrupt pending while k_loop runs with interrupts on is taken by the
// translated loop at a loop edge, as before registers lived in locals: once,
// with EPC naming the loop head; the runtime's handler returns there and the
// loop runs on to its end with the registers it had.
TEST_F(CodegenDiff, ALoopEdgeTakesAPendingInterruptAtTheLoopHead) {
  Module module;
  uint32_t entry = 0;
  ASSERT_NO_FATAL_FAILURE(open_kernel(module, "k_loop", &entry));
  // The loop head: the target of the loop's backward branch.
  uint32_t head = 0;
  for (uint32_t pc = entry; pc < entry + 0x100 && !head; pc += 4) {
    uint32_t w = 0;
    std::memcpy(&w, memory_get_ram_ptr() + (pc & 0x1FFFFCu), 4);
    if ((w >> 16) == 0x1000u && (w & 0x8000u)) head = pc + 4 + (static_cast<uint32_t>(static_cast<int16_t>(w)) << 2);
  }
  ASSERT_NE(head, 0u);
  const BiosBackend *const backend = psx_bios_active;
  psx_bios_active = nullptr;
  current_module() = &module;
  CPUState cpu = machine_.start(entry, 1, 2, 40);
  cpu.cop0[12] = 0x40000401u;  // interrupts on, line 2 unmasked
  i_mask = 1;
  i_stat = 1;
  const uint64_t before = g_irq_deliver_count;
  native_call(module, module.funcs.at(entry), &cpu);
  const uint64_t delivered = g_irq_deliver_count - before;
  current_module() = nullptr;
  i_mask = 0;
  i_stat = 0;
  psx_bios_active = backend;
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(cpu.cop0[14], head);
  EXPECT_EQ(cpu.gpr[5], 40u);  // the loop counter at the end
}

// What the bus does beside writing the bytes of a store: the counts and the
// code-change bookkeeping a store may start.
struct BusRecord {
  uint64_t stores = 0;
  uint32_t code_gen = 0;
  uint32_t low_pages = 0;
  uint32_t watch_gen = 0;
  uint32_t text_modified = 0;
  uint32_t last_addr = 0;
  uint32_t last_value = 0;
};

BusRecord bus_record(uint32_t offset) {
  BusRecord r;
  r.stores = g_guest_store_count;
  r.code_gen = g_dirty_ram_code_gen;
  r.low_pages = dirty_ram_get_bitmap_word(0);
  r.watch_gen = overlay_watch_pagegen_sum(offset & ~0xFFFu, 0x1000);
  r.text_modified = dirty_ram_text_modified_bitmap_word(offset >> 17);
  r.last_addr = g_guest_last_store_addr;
  r.last_value = g_guest_last_store_val;
  return r;
}

// k_memory stores bytes, halfwords and words through its buffer. Wherever the
// buffer lies and whatever the bus watches, compiled code leaves the RAM, the
// cycles and the bus's own records as the interpreter does: stores the bus
// only writes may skip it, the others (low RAM, the text image, watched code
// pages, an isolated cache, a recorded last store, memory outside RAM) may not.
TEST_F(CodegenDiff, StoresKeepTheBusRecordsOfTheInterpreter) {
  enum Watch { kNone, kLowRam, kTextImage, kCodePage, kIsolated, kLastStore };
  struct Case {
    const char *name;
    uint32_t buffer;
    Watch watch;
  };
  const Case cases[] = {
      {"main RAM", kBuffer, kNone},
      {"main RAM through KUSEG", kBuffer & 0x1FFFFFFFu, kNone},
      {"low 64 KiB", 0x8000E000u, kLowRam},
      {"inside the text image", 0x80140000u, kTextImage},
      {"a page holding compiled code", 0x80150000u, kCodePage},
      {"isolated cache", 0x80160000u, kIsolated},
      {"last store recorded", 0x80170000u, kLastStore},
      {"scratchpad", 0x1F800000u, kNone},
  };
  Module module;
  uint32_t entry = 0;
  ASSERT_NO_FATAL_FAILURE(open_kernel(module, "k_memory", &entry));
  static std::vector<uint8_t> text_image;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool in_ram = (c.buffer & 0x1FFFFFFFu) < memory_get_ram_bytes();
    const uint32_t offset = in_ram ? c.buffer & 0x1FFFFFFFu : 0;
    std::vector<uint8_t> at_start;
    Outcome outcomes[2];
    BusRecord before[2], after[2];
    for (int native = 0; native < 2; ++native) {
      CPUState cpu = machine_.start(entry, 0x81, 0x1234567u, 0xCAFEu, c.buffer);
      at_start.assign(memory_get_ram_ptr() + offset, memory_get_ram_ptr() + offset + 0x100);
      uint32_t low = 0;
      if (c.watch == kLowRam) dirty_ram_set_bitmap_words(&low, 1);
      if (c.watch == kTextImage) {
        // The image as loaded but for the buffer, so every store changes it.
        text_image.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
        for (uint32_t i = offset; i < offset + 0x400; ++i) text_image[i] ^= 0x5A;
        ASSERT_GT(dirty_ram_register_text_image(0x10000u, text_image.data() + 0x10000u, offset + 0x1000 - 0x10000u),
                  0);
      }
      if (c.watch == kCodePage) overlay_watch_set_range(offset & ~0xFFFu, 0x1000);
      if (c.watch == kIsolated) {
        memory_set_sr_ptr(&cpu.cop0[12]);
        cpu.cop0[12] |= 0x10000u;
      }
      g_psx_track_last_store = c.watch == kLastStore;
      g_guest_last_store_addr = g_guest_last_store_val = 0;
      before[native] = bus_record(offset);
      current_module() = native ? &module : nullptr;
      const bool ok = run_until(&cpu, kSentinel);
      current_module() = nullptr;
      after[native] = bus_record(offset);
      outcomes[native] = capture(ok, cpu);
      g_psx_track_last_store = 0;
      memory_set_sr_ptr(nullptr);
      if (c.watch == kCodePage) overlay_watch_clear_range(offset & ~0xFFFu, 0x1000);
      if (c.watch == kTextImage) dirty_ram_forget_text_image_for_tests();
    }
    ASSERT_TRUE(outcomes[0].finished);
    for (const std::string &d : differences(outcomes[0], outcomes[1])) ADD_FAILURE() << d;
    const BusRecord &bi = before[0], &ai = after[0], &bn = before[1], &an = after[1];
    EXPECT_EQ(ai.stores - bi.stores, an.stores - bn.stores);
    EXPECT_EQ(ai.code_gen - bi.code_gen, an.code_gen - bn.code_gen);
    EXPECT_EQ(ai.low_pages, an.low_pages);
    EXPECT_EQ(ai.watch_gen - bi.watch_gen, an.watch_gen - bn.watch_gen);
    EXPECT_EQ(ai.text_modified, an.text_modified);
    EXPECT_EQ(ai.last_addr, an.last_addr);
    EXPECT_EQ(ai.last_value, an.last_value);
    // Each case shows what it is about in the interpreter's run.
    EXPECT_EQ(ai.stores - bi.stores, 26u);
    if (c.watch == kLowRam) EXPECT_NE(ai.low_pages, 0u);
    if (c.watch == kTextImage) EXPECT_NE(ai.text_modified, 0u);
    if (c.watch == kCodePage) EXPECT_GT(ai.watch_gen, bi.watch_gen);
    if (c.watch == kLastStore) EXPECT_EQ(ai.last_addr, c.buffer + 41 * 4);
    if (c.watch == kIsolated) EXPECT_EQ(std::memcmp(outcomes[0].ram.data() + offset, at_start.data(), 0x100), 0);
  }
}

TEST_F(CodegenDiff, TheComparisonCatchesBrokenTranslations) {
  struct Case {
    const char *flag;
    const char *kind;
  };
  const Case cases[] = {{"register", "register"}, {"hilo", "hilo"}, {"shadow", "shadow"}, {"cycles", "cycles"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    std::string log;
    const std::string path =
        build_kernels(fresh_dir(std::string("broken_") + c.flag), {"--break-semantics", c.flag}, &log);
    ASSERT_FALSE(path.empty()) << log;
    Module module;
    std::string why;
    ASSERT_TRUE(open_module(path, module, &why)) << why;
    const std::vector<std::string> diffs = all_differences(module);
    const bool seen = std::any_of(diffs.begin(), diffs.end(), [&](const std::string &d) {
      return d.find(std::string(") ") + c.kind + ":") != std::string::npos;
    });
    EXPECT_TRUE(seen) << "no " << c.kind << " difference among " << diffs.size();
  }
}

// The interpreter's own comparison kernels (recursion, jump tables, calls
// through pointers), every function but the start-up code.
TEST(CodegenDiffInterpKernels, NativeRunsEqualTheInterpreter) {
  std::string log;
  const std::string path = build_kernels(fresh_dir("interp_kernels"), {}, &log, "interp_kernels");
  ASSERT_FALSE(path.empty()) << log;
  EXPECT_EQ(lines_with(log, "FUNC ").size(), manifest_entries(path).size()) << log;
  Machine machine;
  std::string why;
  ASSERT_TRUE(machine.boot(&why, binary_dir() + "/guest/interp_kernels.exe")) << why;
  Module module;
  ASSERT_TRUE(open_module(path, module, &why)) << why;
  ASSERT_GE(module.funcs.size(), 8u);
  // Small first arguments: the kernels recurse on them.
  const uint32_t a0s[] = {0, 2, 3};
  for (const auto &[entry, fn] : module.funcs) {
    for (uint32_t a0 : a0s) {
      for (const std::string &d : compare(machine, module, entry, 2, 3, 7, a0))
        ADD_FAILURE() << std::hex << "func_" << entry << "(" << a0 << ") " << d;
    }
  }
}

}  // namespace
}  // namespace codegen_test
