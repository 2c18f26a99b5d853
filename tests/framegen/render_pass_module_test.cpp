// A render pass aborted inside compiled guest code. A function in overlay
// RAM is compiled by the code generator stand-in into the module loader's
// cache, and a pass's span calls it: the loader runs it natively, it calls
// an interpreted function, and one of the two reads the CD-ROM status
// register. The read is refused, the span jumps back out of the native frame
// and the pass names the compiled-code nesting it skipped ("shard stack");
// the checkpoint puts the nesting back and the machine is as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../core/mips_asm.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/memory.h"
#include "framegen/render_pass_transaction.h"
#include "modules/overlay_loader.h"
#include "state/state_digest.h"
#include "support/guest_machine.h"
#include "support/guest_runner.h"
#include "tests/modules/codegen_harness.h"

namespace render_pass_module_test {

using namespace mips;

constexpr uint32_t kSpan = 0x80100000u;      // the span: jal kCompiled; nop
constexpr uint32_t kCompiled = 0x800A0000u;  // in overlay RAM, compiled
constexpr uint32_t kNested = 0x80100100u;    // interpreted, called from kCompiled
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kSp = 29, kRa = 31;

// lui/ori/lbu of the CD-ROM status register into t1.
std::vector<uint32_t> cd_status_read() { return {lui(kT2, 0x1F80), ori(kT2, kT2, 0x1800), lbu(kT1, 0, kT2)}; }

// The machine's entry into guest calls (what a BIOS backend provides): a
// target the module loader holds runs natively, any other is interpreted
// block by block until it returns.
uint32_t backend_call(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  cpu->pc = 0;
  if (!overlay_loader_call_native(cpu, pc)) {
    cpu->pc = pc;
    for (int i = 0; i < 100000 && cpu->pc && cpu->pc != return_address; ++i)
      if (!dirty_ram_dispatch(cpu, cpu->pc, return_address)) break;
  }
  if (cpu->pc == return_address) cpu->pc = 0;
  return cpu->gpr[2];
}
void backend_dispatch(CPUState *cpu, uint32_t pc) { backend_call(cpu, pc, 0); }
const BiosImageInfo kImage = {0, 0, 0, 0, 0, 524288u, 0x12345678u, 0, "", "kelvantor-pass-module", 0};
const BiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, nullptr};

struct Case {
  const char *what;
  bool read_in_compiled;  // else in the interpreted callee
};

class RenderPassModule : public kelvantor::test::GuestMachineTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    kelvantor::test::prepare_guest_cpu(cpu);
    RenderPassGlSide side{};
    side.struct_size = sizeof side;
    side.unavailable = [](int) { return 0; };
    side.begin = [](int, int, int, int, int, int, int, int) { return 1; };
    side.end = [](int, int, uint32_t, int) { return 1; };
    side.verify_vram = [] { return 1; };
    ASSERT_EQ(render_pass_gl_register(&side), 1);
    render_pass_reset_session();
    psx_bios_registry_reset_for_tests();
    psx_bios_register(&kBackend);
    psx_bios_activate(&kBackend);
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    overlay_loader_reset_for_tests();
    static unsigned runs = 0;
    root_ = ::testing::TempDir() + "kv_pass_module_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    psx_bios_registry_reset_for_tests();
    render_pass_gl_register(nullptr);
    render_pass_reset_session();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    GuestMachineTest::TearDown();
  }

  // The compiled function saves ra, calls the interpreted one and returns;
  // the status read sits in one of them.
  void place_code(bool read_in_compiled) {
    const std::vector<uint32_t> read = cd_status_read();
    std::vector<uint32_t> f = {addiu(kSp, kSp, -24), sw(kRa, 16, kSp), jal(kNested), nop()};
    if (read_in_compiled) f.insert(f.end(), read.begin(), read.end());
    f.insert(f.end(), {lw(kRa, 16, kSp), addiu(kSp, kSp, 24), jr(kRa), nop()});
    std::vector<uint32_t> g = {lui(kT0, 0x8012), ori(kT1, 0, 0x77), sw(kT1, 0, kT0)};
    if (!read_in_compiled) g.insert(g.end(), read.begin(), read.end());
    g.insert(g.end(), {sw(kT1, 4, kT0), jr(kRa), nop()});
    for (size_t i = 0; i < f.size(); ++i) psx_host_write_word(kCompiled + 4 * uint32_t(i), f[i]);
    for (size_t i = 0; i < g.size(); ++i) psx_host_write_word(kNested + 4 * uint32_t(i), g[i]);
    kelvantor::test::place_guest_code(kSpan, {jal(kCompiled), nop()});
    psx_icache_reset();
  }

  // kCompiled's page compiled by the stand-in into the loader's cache and
  // loaded; the script's output on failure.
  std::string compile_and_load() {
    const uint32_t hash = KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{});
    overlay_loader_init(root_.c_str(), "game", hash);
    const uint8_t *ram = memory_get_ram_ptr() + (kCompiled & 0x1FFFFFu);
    const std::string captures = root_ + "/captures.json";
    std::ofstream(captures) << codegen_test::capture_json(kCompiled, std::vector<uint8_t>(ram, ram + 4096 + 4), 4,
                                                          {kCompiled});
    const codegen_test::Spawned r = codegen_test::spawn_capture(
        {"python3", codegen_test::source_dir() + "/tools/codegen/compile_overlays.py", "--captures", captures,
         "--recompiler", codegen_test::translator(), "--runtime-include", codegen_test::source_dir(), "--out-dir",
         root_, "--compiler", "gcc", "--game-id", "game"});
    if (r.status != 0 || r.output != "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n") return r.output;
    overlay_loader_rescan();
    return "";
  }

  std::string root_;
};

int call_compiled(CPUState *cpu, void *, uint32_t) {
  cpu->gpr[29] = 0x801FFE00u;
  cpu->gpr[31] = kSpan + 8;
  return psx_mod_run_guest_span(cpu, kSpan, kSpan + 8);
}

TEST_P(RenderPassModule, ARefusedReadUnderACompiledFrameAbortsAndNamesTheShardStack) {
  place_code(GetParam().read_in_compiled);
  const std::string failed = compile_and_load();
  ASSERT_EQ(failed, "");
  cpu.gpr[29] = 0x801FFF00u;
  const std::string before = psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE);
  int32_t depth0 = -1;
  uint32_t in_progress0 = 0;
  overlay_loader_native_nesting(&depth0, &in_progress0);
  const uint64_t native0 = overlay_loader_native_dispatches();

  testing::internal::CaptureStderr();
  const RenderPassRequest request{16, 32768, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_pass(&cpu, &request, call_compiled, nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();

  RenderPassStats s{};
  render_pass_get_stats(&s);
  EXPECT_GT(overlay_loader_native_dispatches(), native0) << "the span reached the compiled function";
  EXPECT_EQ(overlay_loader_module_count(), 1) << overlay_loader_last_msg();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801800u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_EQ(s.passes, 0u);
  EXPECT_STREQ(s.last_failure.reason, "read from an uncheckpointed device");
  EXPECT_NE(std::string(s.last_abort_detail).find("shard stack +1"), std::string::npos) << s.last_abort_detail;
  EXPECT_GE(s.nesting_repairs, 1u);
  EXPECT_NE(err.find("restored skipped exits: "), std::string::npos) << err;
  EXPECT_EQ(s.verify_mismatch, 0u);
  int32_t depth = -1;
  uint32_t in_progress = 0;
  overlay_loader_native_nesting(&depth, &in_progress);
  EXPECT_EQ(depth, depth0);
  EXPECT_EQ(in_progress, in_progress0);
  EXPECT_EQ(psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE), before);
  EXPECT_EQ(ram_word(kData), 0u) << "the interpreted callee's store was rolled back";

  // The callee without the read: the span runs to its end through the
  // compiled function and the pass is kept.
  const std::vector<uint32_t> plain = {lui(kT0, 0x8012), ori(kT1, 0, 0x77), sw(kT1, 0, kT0), jr(kRa), nop()};
  if (!GetParam().read_in_compiled) {
    for (size_t i = 0; i < plain.size(); ++i) psx_host_write_word(kNested + 4 * uint32_t(i), plain[i]);
    psx_icache_reset();
    const std::string again = psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE);
    const uint64_t native1 = overlay_loader_native_dispatches();
    EXPECT_EQ(psx_mod_render_pass(&cpu, &request, call_compiled, nullptr), 1);
    EXPECT_GT(overlay_loader_native_dispatches(), native1);
    render_pass_get_stats(&s);
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_EQ(psx_state_digest_hex(&cpu, PSX_DIGEST_MACHINE), again);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, RenderPassModule,
                         ::testing::Values(Case{"in the compiled function", true},
                                           Case{"in the interpreted callee", false}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return info.param.read_in_compiled ? std::string("InCompiled")
                                                              : std::string("InInterpretedCallee");
                         });

}  // namespace render_pass_module_test
