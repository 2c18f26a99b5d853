// BIOS backend registry, activation and guest dispatch forwarding.
#include <gtest/gtest.h>

#include <vector>

#include "core/bios_backend.h"
#include "core/cpu_state.h"

namespace {

std::vector<uint32_t> g_dispatched;
uint32_t g_call_ra = 0;

void rec_dispatch(CPUState *, uint32_t pc) { g_dispatched.push_back(pc); }
uint32_t rec_call(CPUState *, uint32_t pc, uint32_t ra) {
  g_dispatched.push_back(pc);
  g_call_ra = ra;
  return 0x55u;
}
int rec_is_entry(CPUState *, uint32_t pc) { return pc == 0xBFC00000u ? 1 : 0; }

struct Image {
  BiosImageInfo info;
  BiosBackend backend;
};

Image make_image(const char *id, uint32_t builtin) {
  Image im{};
  im.info = BiosImageInfo{1, 2, 3, 4, 5, 524288u, 0xABCDu, 6, "sha", id, builtin};
  return im;
}

class BiosBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_bios_registry_reset_for_tests();
    g_dispatched.clear();
    for (int i = 0; i < 9; ++i) {
      images[i] = make_image(ids[i], 0);
      images[i].backend.image = &images[i].info;
    }
  }
  void TearDown() override { psx_bios_registry_reset_for_tests(); }
  const char *ids[9] = {"SCPH1001", "SCPH5500", "SCPH5501", "SCPH5552", "openbios", "b5", "b6", "b7", "b8"};
  Image images[9];
};

TEST_F(BiosBackendTest, RegisterIsIdempotentAndStopsAtEight) {
  EXPECT_EQ(psx_bios_register(&images[0].backend), 1);
  EXPECT_EQ(psx_bios_register(&images[0].backend), 1);
  EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_bios_register(&images[i].backend), 1) << i;
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  EXPECT_EQ(psx_bios_register(&images[8].backend), 0) << "a ninth backend is refused";
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  EXPECT_EQ(psx_bios_register(&images[3].backend), 1) << "one already present still answers 1";
}

TEST_F(BiosBackendTest, RegisterRefusesNullBackendOrImage) {
  BiosBackend no_image{};
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  EXPECT_EQ(psx_bios_register(&no_image), 0);
  EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
}

TEST_F(BiosBackendTest, FindBundledAndSelectable) {
  Image builtin = make_image("openbios", 1);
  builtin.backend.image = &builtin.info;
  ASSERT_EQ(psx_bios_register(&builtin.backend), 1);
  EXPECT_EQ(psx_bios_has_selectable(), 0) << "only a built-in backend";
  EXPECT_EQ(psx_bios_bundled(), &builtin.backend);
  ASSERT_EQ(psx_bios_register(&images[1].backend), 1);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  EXPECT_EQ(psx_bios_find("SCPH5500"), &images[1].backend);
  EXPECT_EQ(psx_bios_find("openbios"), &builtin.backend);
  EXPECT_EQ(psx_bios_find("SCPH550"), nullptr) << "identifiers compare whole";
  EXPECT_EQ(psx_bios_find("SCPH9999"), nullptr);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
}

TEST_F(BiosBackendTest, NothingActiveMeansNoEntry) {
  CPUState cpu{};
  psx_dispatch(&cpu, 0x80010000u);
  EXPECT_TRUE(g_dispatched.empty());
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80010000u, 0x80010008u), 0u);
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xBFC00000u), 0);
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  BiosBackend no_image{};
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active, nullptr);
}

TEST_F(BiosBackendTest, ActivateCopiesTheImageAndTablesAndForwardsEntries) {
  static const uint32_t bodies[4] = {1, 2, 3, 4};
  static const uint32_t ranges[2] = {9, 9};
  Image &im = images[0];
  im.backend.dispatch = rec_dispatch;
  im.backend.call = rec_call;
  im.backend.is_entry = rec_is_entry;
  im.backend.kernel_bodies = bodies;
  im.backend.kernel_body_count = 2;
  im.backend.kernel_patch_ranges = ranges;
  im.backend.kernel_patch_range_count = 1;
  ASSERT_EQ(psx_bios_activate(&im.backend), 1);
  EXPECT_EQ(psx_bios_active, &im.backend);
  EXPECT_EQ(psx_bios_image.crc32, 0xABCDu);
  EXPECT_EQ(psx_bios_image.deliver_event_ret, 5u);
  EXPECT_STREQ(psx_bios_image.image_id, "SCPH1001");
  im.info.crc32 = 0;  // the active description is a copy
  EXPECT_EQ(psx_bios_image.crc32, 0xABCDu);
  EXPECT_EQ(psx_bios_kernel_bodies, bodies);
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);

  CPUState cpu{};
  psx_dispatch(&cpu, 0x80010000u);
  EXPECT_EQ(psx_dispatch_call(&cpu, 0x80020000u, 0x80010008u), 0x55u);
  EXPECT_EQ(g_call_ra, 0x80010008u);
  ASSERT_EQ(g_dispatched.size(), 2u);
  EXPECT_EQ(g_dispatched[0], 0x80010000u);
  EXPECT_EQ(g_dispatched[1], 0x80020000u);
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xBFC00000u), 1);
  EXPECT_EQ(psx_bios_is_entry(&cpu, 0xBFC00004u), 0);
}

TEST_F(BiosBackendTest, KnownRetailImagesNeedTheFullSize) {
  for (const PsxKnownBiosImage &k : psx_known_bios_images) {
    EXPECT_EQ(psx_bios_module_known_id(k.crc32, 524288u), &k) << k.id;
    EXPECT_EQ(psx_bios_module_known_id(k.crc32, 524287u), nullptr) << k.id;
  }
  EXPECT_EQ(psx_bios_module_known_id(0x11111111u, 524288u), nullptr);
  EXPECT_STREQ(psx_known_bios_images[0].label, "SCPH-1001");
}

}  // namespace
