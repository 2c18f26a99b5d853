// Session hooks: the turbo-loads gate, the RAM reader of the guest cycle
// scale gate, the text image guard and the headless audio gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/session_hooks.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "devices/spu.h"
#include "host/audio_pump.h"
#include "core/dirty_ram.h"
#include "core/memory.h"

namespace {

TEST(TurboLoadsGate, EngagesOnTheFortiethLoadFrameOfTheLastSixty) {
  TurboLoadsGate g;
  turbo_loads_gate_reset(&g);
  // 38 reading frames spread over 60: not yet.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, i % 3 != 0 && i < 58, 0, 6), 0) << i;
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 38);
  EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 0);  // 39: an old quiet frame falls out
  int frames = 0;
  while (turbo_loads_gate_step(&g, 1, 0, 6) == 0) ASSERT_LT(++frames, 60);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 40);
  EXPECT_EQ(g.engaged, 1);
}

TEST(TurboLoadsGate, HoldsForTheReleaseFramesThenResets) {
  TurboLoadsGate g;
  turbo_loads_gate_reset(&g);
  for (int i = 0; i < 39; ++i) ASSERT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 0);
  ASSERT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 1);  // the 40th
  // A load still in progress keeps it engaged without reads.
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 1, 6), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 1) << "quiet frame " << i + 1;
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 0);
  EXPECT_EQ(g.engaged, 0);
  EXPECT_EQ(g.window, 0u);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 0);
  // After a reset it takes 40 reads again.
  EXPECT_EQ(turbo_loads_gate_step(&g, 1, 1, 6), 0);
}

TEST(TurboLoadsGate, AllowedOnlyWhenEnabledAndUnblocked) {
  EXPECT_TRUE(turbo_loads_gate_allowed(1, 0, 0, 0));
  EXPECT_FALSE(turbo_loads_gate_allowed(0, 0, 0, 0));
  EXPECT_FALSE(turbo_loads_gate_allowed(1, 1, 0, 0));
  EXPECT_FALSE(turbo_loads_gate_allowed(1, 0, 1, 0));
  EXPECT_FALSE(turbo_loads_gate_allowed(1, 0, 0, 1));
}

TEST(GcsGate, ReadsLittleEndianRamWrappedIntoRam) {
  memory_init((std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin").c_str());
  uint8_t *ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  ASSERT_NE(ram, nullptr);
  const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(ram + 0x100, word, 4);
  EXPECT_EQ(gcs_gate_read_ram(0x80000100u, 4), 0x12345678u);
  EXPECT_EQ(gcs_gate_read_ram(0x80000102u, 2), 0x1234u);
  EXPECT_EQ(gcs_gate_read_ram(0x00000101u, 1), 0x56u);
  // Addresses past RAM wrap (mirrors), size 0 reads nothing.
  EXPECT_EQ(gcs_gate_read_ram(0x100u + bytes, 4), 0x12345678u);
  EXPECT_EQ(gcs_gate_read_ram(0x100u, 0), 0u);
}

}  // namespace

namespace {

TEST(TextImageGuard, SystemCnfNamesTheBootFile) {
  const std::pair<const char *, const char *> cases[] = {
      {"BOOT = cdrom:\\SLUS_900.01;1\r\nTCB = 4\r\n", "slus_900.01"},
      {"BOOT=CDROM:\\DIR\\MAIN.EXE;1", "main.exe"},
      {"boot = cdrom:///x.exe\n", "x.exe"},
      {"BOOT = cdrom:GAME.EXE\tx", "game.exe"},
      {"BOOT = disc:\\MAIN.EXE;1", ""},
      {"", ""},
  };
  for (const auto &[cnf, name] : cases) EXPECT_EQ(system_cnf_boot_name(cnf), name) << cnf;
  EXPECT_EQ(system_cnf_boot_name("cdrom:" + std::string(80, 'a')), std::string(64, 'a'));
}

class TextGuard : public ::testing::Test {
 protected:
  void SetUp() override { memory_init((std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin").c_str()); }
  static std::string armed(const std::string &program, const std::string &disc) {
    testing::internal::CaptureStdout();
    arm_text_image_guard(program, 0x80010000u, disc);
    return testing::internal::GetCapturedStdout();
  }
  static std::pair<uint32_t, uint32_t> range() {
    uint32_t lo = 0, hi = 0;
    EXPECT_TRUE(dirty_ram_text_image_range(&lo, &hi));
    return {lo, hi};
  }
};

TEST_F(TextGuard, ALocalProgramFileIsTheImage) {
  const std::string path = ::testing::TempDir() + "/kv_guard_main.exe";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(2048, 'H') << std::string(100, 'C');
  }
  EXPECT_EQ(armed(path, ""), "kelvantor: text image guard armed (0x80010000..0x80010064, local EXE)\n");
  EXPECT_EQ(range(), (std::pair<uint32_t, uint32_t>{0x00010000u, 0x00010064u}));
  std::remove(path.c_str());
}

TEST_F(TextGuard, OtherwiseTheProgramOrTheBootFileOnTheDisc) {
  const std::string disc = std::string(KELVANTOR_BINARY_DIR) + "/demo/demo.cue";
  // A Windows-style program path: only its last component is looked up.
  const std::string by_name = armed("C:\\game\\SLUS_900.01", disc);
  EXPECT_EQ(by_name.rfind("kelvantor: text image guard armed (0x80010000..0x", 0), 0u) << by_name;
  EXPECT_NE(by_name.find(", disc SLUS_900.01)\n"), std::string::npos) << by_name;
  // A program the disc does not have: the boot file of SYSTEM.CNF.
  const std::string by_cnf = armed("build/MAIN.EXE", disc);
  EXPECT_NE(by_cnf.find(", disc slus_900.01)\n"), std::string::npos) << by_cnf;
  const auto [lo, hi] = range();
  EXPECT_EQ(lo, 0x00010000u);
  EXPECT_GT(hi, lo);
  // Neither: the warning.
  EXPECT_EQ(armed("", ""), "kelvantor: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — "
                           "native text dispatch will be conservative\n");
}

}  // namespace

namespace {

// Without an audio device the SPU's rendered frames never pile up: every
// pump (the one at install time, then the mid-frame pump) catches the SPU up
// and drops its output.
TEST(HeadlessAudio, NothingPilesUpWithoutADevice) {
  psx_cycle_count = 0;
  spu_init();
  spu_set_output_gate(nullptr);
  psx_cycle_count += 768 * 100;  // 100 output frames of guest time
  spu_catch_up();
  ASSERT_GT(spu_output_available(), 0u);
  EXPECT_FALSE(spu_output_suppressed()) << "the gate mutes only on request or during re-simulation";
  host_audio_install_headless();
  EXPECT_EQ(spu_output_available(), 0u);
  psx_cycle_count += 768 * 100;
  sdl_audio_pump_midframe();
  EXPECT_EQ(spu_output_available(), 0u);
  spu_set_output_gate(nullptr);
  psx_set_midframe_audio_pump(nullptr);
}

}  // namespace
