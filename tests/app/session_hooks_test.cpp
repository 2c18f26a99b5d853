// The turbo-loads gate and the RAM reader of the guest cycle scale gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/session_hooks.h"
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
