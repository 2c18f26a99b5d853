// End to end: a guest program copies a function into RAM above the overlay
// floor and calls it. Run first with an empty cache (interpreted), then with
// a compiled module of that function published into the cache (the stand-in
// module of these tests plays the code generator's part): after a rescan the
// same calls load the module lazily and run natively, with the same results.
#include <cstring>

#include "core/icache.h"
#include "module_fixture.h"
#include "support/mailbox.h"

using namespace modtest;

namespace {

TEST_F(ModuleTest, GuestCallRunsInterpretedThenNativeAfterRescan) {
  init_loader();
  auto run = [&] { return run_overlay_call(); };

  const std::vector<uint32_t> interpreted = run();
  ASSERT_EQ(interpreted, (std::vector<uint32_t>{5u + 0x1234u, 0x100u + 0x1234u}));
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
  EXPECT_EQ(overlay_loader_module_count(), 0);

  // "Compile" the region as RAM now holds it, then rescan.
  place("good", "F " + hex8(kF1) + " " + hex8(ram_crc(kF1, 12)) + "\nR " + hex8(kF1) + " C\n");
  overlay_loader_rescan();
  EXPECT_EQ(overlay_loader_module_count(), 0) << "indexed, not loaded yet";

  const std::vector<uint32_t> native = run();
  EXPECT_EQ(native, interpreted);
  EXPECT_EQ(overlay_loader_module_count(), 1) << "loaded lazily by the first call";
  EXPECT_EQ(overlay_loader_native_dispatches(), 2u) << "both calls ran natively";
}

}  // namespace
