// Kernel body blessing: verdicts against the ROM, patch ranges, revocation by
// stores and host writes, the switches, and the fatal table checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core_fixture.h"

namespace {

using core_test::CoreTest;

constexpr uint32_t kLo = 0x80002000u;
constexpr uint32_t kHi = 0x80002400u;
constexpr uint32_t kRomOff = 0x1000u;

// Three bodies: A [2000,2100) entered at 2010, B [2100,2200), C [2200,2300).
constexpr uint32_t kA = 0x80002010u, kB = 0x80002100u, kC = 0x80002200u;
const uint32_t kBodies[][3] = {
    {kA, 0x80002000u, 0x80002100u},
    {kB, 0x80002100u, 0x80002200u},
    {kC, 0x80002200u, 0x80002300u},
};
// Bytes [2110,2120) of body B are patched by the runtime.
const uint32_t kPatches[][2] = {{0x80002110u, 0x80002120u}};

const char *const kSwitches[] = {"PSX_KERNEL_BLESS", "PSX_KERNEL_PATCH_RANGES", "PSX_KERNEL_BLESS_SOURCE_DIAG",
                                 "PSX_KERNEL_BLESS_PARANOID"};

class KernelBless : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    for (const char *s : kSwitches) unsetenv(s);
    psx_bios_registry_reset_for_tests();
    psx_kernel_bless_reset_for_tests();
    install(kLo, kHi, kRomOff, kBodies, 3);
    copy_window_from_rom();
  }
  void TearDown() override {
    for (const char *s : kSwitches) unsetenv(s);
    psx_bios_registry_reset_for_tests();
    psx_kernel_bless_reset_for_tests();
    CoreTest::TearDown();
  }
  void install(uint32_t lo, uint32_t hi, uint32_t rom_off, const void *bodies, uint32_t rows) {
    image_ = BiosImageInfo{lo, hi, rom_off, 0, 0, 524288, 0, 0, "", "kbless", 0};
    backend_ = BiosBackend{&image_, nullptr, nullptr, bodies, rows, kPatches, 1, nullptr};
    ASSERT_EQ(psx_bios_activate(&backend_), 1);
  }
  // What the BIOS does at boot: the kernel window copied from ROM to RAM.
  static void copy_window_from_rom() {
    std::memcpy(memory_get_ram_ptr() + (kLo & 0x1FFFFFu), memory_get_bios_ptr() + kRomOff, kHi - kLo);
  }
  static uint8_t *ram(uint32_t address) { return memory_get_ram_ptr() + (address & 0x1FFFFFu); }
  static std::vector<uint64_t> stats() {
    std::vector<uint64_t> s(8);
    psx_kernel_bless_stats(s.data());
    return s;
  }
  BiosImageInfo image_{};
  BiosBackend backend_{};
};

TEST_F(KernelBless, BlessSwitchDecidesTheMode) {
  struct Case {
    const char *value;  // null: unset
    int32_t mode;
    const char *reason;
  } cases[] = {{nullptr, 1, ""}, {"1", 1, ""}, {"yes", 1, ""}, {"0", 0, "PSX_KERNEL_BLESS=0"}, {"0x1", 0, "PSX_KERNEL_BLESS=0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    psx_kernel_bless_reset_for_tests();
    if (c.value) setenv("PSX_KERNEL_BLESS", c.value, 1); else unsetenv("PSX_KERNEL_BLESS");
    EXPECT_EQ(psx_kernel_bless_state(), -1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(kA), c.mode);
    EXPECT_EQ(psx_kernel_bless_dispatchable(kC), c.mode);
    EXPECT_EQ(psx_kernel_bless_state(), c.mode);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), c.reason);
    EXPECT_EQ(stats()[1], c.mode ? 2u : 0u) << "bodies blessed";
  }
}

TEST_F(KernelBless, ImageWithoutWindowIsOff) {
  install(0, 0, 0, kBodies, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: kernel bless: off (image has no bless window)\n");
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  EXPECT_STREQ(psx_kernel_bless_off_reason(), "image has no bless window");
}

TEST_F(KernelBless, FirstQueryVerifiesOnceThenCountsHits) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: kernel bless: on\n");
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  const auto s = stats();
  EXPECT_EQ(s[0], 3u);
  EXPECT_EQ(s[1], 1u) << "blessed";
  EXPECT_EQ(s[3], 3u) << "native hits";
  EXPECT_EQ(s[4], 1u) << "verifies";
  EXPECT_EQ(s[6], 1u) << "patch ranges in use";
}

TEST_F(KernelBless, BodyDifferingFromRomIsInterpretedUntilRevoked) {
  ram(kC + 0x40)[0] ^= 0xFF;  // written behind the bus: no revocation
  EXPECT_EQ(psx_kernel_bless_dispatchable(kC), 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kC), 0);
  auto s = stats();
  EXPECT_EQ(s[2], 1u) << "mismatched";
  EXPECT_EQ(s[4], 1u) << "the verdict is kept";
  // Putting the ROM byte back through the bus revokes and re-verifies.
  psx_host_write_byte(kC + 0x40, memory_get_bios_ptr()[kRomOff + 0x240]);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kC), 1);
  s = stats();
  EXPECT_EQ(s[4], 2u);
  EXPECT_EQ(s[5], 1u) << "invalidations";
}

TEST_F(KernelBless, DifferenceInsidePatchRangeIsSkipped) {
  ram(0x80002114u)[0] ^= 0x5A;
  EXPECT_EQ(psx_kernel_bless_dispatchable(kB), 1);
  EXPECT_EQ(stats()[7], 1u) << "one patch skip";

  psx_kernel_bless_reset_for_tests();
  setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kB), 0) << "compared whole";
  EXPECT_EQ(stats()[6], 0u);
  EXPECT_EQ(stats()[7], 0u);
}

TEST_F(KernelBless, StoreRevokesOnlyTheBodyContainingIt) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  ASSERT_EQ(psx_kernel_bless_dispatchable(kC), 1);
  // A byte store that keeps the value still revokes; a changed one makes the
  // re-verification fail.
  psx_host_write_byte(kA + 0x20, ram(kA + 0x20)[0]);
  psx_host_write_byte(kC + 0x08, ram(kC + 0x08)[0] ^ 1u);
  auto s = stats();
  EXPECT_EQ(s[5], 2u);
  EXPECT_EQ(s[1], 0u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kC), 0);
  EXPECT_EQ(stats()[4], 4u) << "both re-verified";

  // A store into body C leaves A blessed without another verification.
  psx_host_write_word(kC + 0x10, 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  EXPECT_EQ(stats()[4], 4u);
  // A store outside the window changes nothing.
  psx_host_write_word(0x80003000u, 0x12345678u);
  EXPECT_EQ(stats()[5], 4u - 1u) << "C was a mismatch: its revocation counted, nothing else";
}

TEST_F(KernelBless, NonEntryAddressesAnswerZeroAndChangeNothing) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  const auto before = stats();
  for (uint32_t pc : {kA + 4, 0x80002300u, 0x800023FCu, 0x80001FFCu, 0x80002400u, 0x00002010u})
    EXPECT_EQ(psx_kernel_bless_dispatchable(pc), 0) << std::hex << pc;
  const auto after = stats();
  EXPECT_EQ(after, before);
}

TEST_F(KernelBless, HostRangeNotesRevokeEveryBodyWhenOverlapping) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  ASSERT_EQ(psx_kernel_bless_dispatchable(kB), 1);
  psx_kernel_bless_note_range(0x3000, 0x100);  // outside
  psx_kernel_bless_note_range(0x2400, 0);      // empty
  EXPECT_EQ(stats()[5], 0u);
  psx_kernel_bless_note_range(0x23FF, 1);
  EXPECT_EQ(stats()[5], 2u);
  EXPECT_EQ(stats()[1], 0u);
  psx_kernel_bless_note_range(0xFFFFFF00u, 0x1000);  // end saturates, no wrap into the window
  EXPECT_EQ(stats()[5], 2u);
}

TEST_F(KernelBless, HostRangeNoteRefreshesTheLowRamCopy) {
  memory_set_low_ram_view_old(1);
  ram(0)[4] = 0xAB;
  ram(0)[15] = 0xCD;
  psx_kernel_bless_note_range(4, 100);
  EXPECT_EQ(memory_low_ram_view()[4], 0xAB);
  EXPECT_EQ(memory_low_ram_view()[15], 0xCD);
  memory_set_low_ram_view_old(0);
}

TEST_F(KernelBless, RestoreClearsVerdictsWithoutCounting) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  psx_kernel_bless_resync_after_restore();
  EXPECT_EQ(stats()[1], 0u);
  EXPECT_EQ(stats()[5], 0u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  EXPECT_EQ(stats()[4], 2u);
}

TEST_F(KernelBless, ParanoidModeCatchesBodiesChangedBehindTheBus) {
  setenv("PSX_KERNEL_BLESS_PARANOID", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_kernel_bless_dispatchable(kA), 1);
  ram(kA)[0] ^= 1;
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kernel-bless paranoid mode ON"), std::string::npos) << err;
  EXPECT_NE(err.find("KBLESS PARANOID: key 80002010 body [80002000,80002100) is marked clean but differs"),
            std::string::npos)
      << err;
  ram(kA)[0] ^= 1;
  EXPECT_EQ(psx_kernel_bless_dispatchable(kA), 0) << "a mismatch stays until revoked";
  std::vector<uint64_t> p(5);
  psx_kernel_bless_paranoid_stats(p.data());
  EXPECT_EQ(p, (std::vector<uint64_t>{1, 2, 0x200, 1, 1}));
}

TEST_F(KernelBless, TableOfMaximumSizeFits) {
  std::vector<uint32_t> big(3u * 16385u);
  for (uint32_t i = 0; i < 16385u; ++i) {
    big[3 * i] = kLo + 4 * i;
    big[3 * i + 1] = kLo;
    big[3 * i + 2] = kLo;
  }
  install(kLo, kHi, kRomOff, big.data(), 16384);
  uint32_t rows = 0, cap = 0;
  EXPECT_EQ(psx_kernel_bless_table_fits(&rows, &cap), 1);
  EXPECT_EQ(rows, 16384u);
  EXPECT_EQ(cap, 16384u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(kLo + 8), 1) << "an empty body is equal";
  install(kLo, kHi, kRomOff, big.data(), 16385);
  EXPECT_EQ(psx_kernel_bless_table_fits(nullptr, nullptr), 0);
}

using KernelBlessDeathTest = KernelBless;

TEST_F(KernelBlessDeathTest, OversizeTableEndsTheProcess) {
  std::vector<uint32_t> big(3u * 16385u, kLo);
  install(kLo, kHi, kRomOff, big.data(), 16385);
  EXPECT_EXIT(psx_kernel_bless_dispatchable(kLo), testing::ExitedWithCode(1),
              "FATAL: kernel-bless table has 16385 rows; the runtime holds 16384 \\(PSX_KBLESS_MAX_ENTRIES\\)");
}

TEST_F(KernelBlessDeathTest, WindowBeyondRomEndsTheProcess) {
  install(kLo, kHi, 524288u - 0x3FFu, kBodies, 3);
  EXPECT_EXIT(psx_kernel_bless_dispatchable(kA), testing::ExitedWithCode(1),
              "FATAL: psx_bios_image kbless window \\[0x7FC01,\\+0x400\\) exceeds the 524288-byte ROM");
}

TEST(KernelPatchCmp, ComparesOutsideThePatchRanges) {
  uint8_t ram[0x100] = {}, rom[0x200] = {};
  for (int i = 0; i < 0x100; ++i) ram[i] = rom[0x80 + i] = static_cast<uint8_t>(i * 7);
  ram[0x10] ^= 1;  // inside range 1
  ram[0x40] ^= 1;  // inside range 2
  const uint32_t ranges[][2] = {{0x08, 0x18}, {0x38, 0x48}, {0xF0, 0xF8}};
  struct Case {
    uint32_t start, end, n_ranges;
    int result;
    uint64_t skips;
  } cases[] = {
      {0x00, 0x100, 3, 0, 3}, {0x00, 0x100, 1, 1, 1}, {0x00, 0x100, 0, 1, 0}, {0x20, 0x30, 3, 0, 0},
      {0x12, 0x20, 3, 0, 1},  {0x30, 0x3C, 3, 0, 1}, {0x40, 0x40, 0, 0, 0},  {0x50, 0x40, 0, 0, 0},
      {0x41, 0x44, 0, 0, 0},  {0x3F, 0x41, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << ".." << c.end << " ranges " << c.n_ranges);
    uint64_t skips = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, c.n_ranges, ram, rom, 0, 0x80, c.start, c.end, &skips), c.result);
    EXPECT_EQ(skips, c.skips);
  }
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram, rom, 0, 0x80, 0, 0x100, nullptr), 0);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x48), 1);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x38), 0);
  EXPECT_EQ(psx_kernel_patch_ends_at(nullptr, 3, 0x48), 0);
}

}  // namespace
