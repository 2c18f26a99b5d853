// A snapshot written by an earlier build stays readable: the committed
// fixture (the scene disc at a safe point after 30 frames) loads into a
// freshly booted machine and saves again to the same section payloads.
// When the BIOS image or the code-generation identity legitimately changes,
// scripts/regen-state-fixture.sh writes the fixture anew; the loader's
// identity checks are never relaxed for it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "state/state_machine_support.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
using le_bytes::get32;
using le_bytes::get64;
namespace st = kelvantor::test::state;

const std::string kFixture = std::string(KELVANTOR_SOURCE_DIR) + "/tests/state/fixtures/scene_frame30.bxsp";
constexpr const char *kRegenerate =
    "the committed snapshot fixture no longer loads; if the BIOS image or the code-generation identity changed on "
    "purpose, run scripts/regen-state-fixture.sh and commit the new fixture";

// Section payloads by id, inflated.
std::map<uint32_t, std::vector<uint8_t>> payloads(const std::vector<uint8_t> &s) {
  std::map<uint32_t, std::vector<uint8_t>> out;
  size_t pos = 36;
  for (uint32_t i = 0; i < get32(s.data() + 28) && pos + 16 <= s.size(); ++i) {
    const uint32_t id = get32(s.data() + pos), flag = get32(s.data() + pos + 4);
    const uint64_t length = get64(s.data() + pos + 8);
    const uint8_t *p = s.data() + pos + 16;
    if (flag) {
      std::vector<uint8_t> plain(get32(p));
      uLongf got = plain.size();
      uncompress(plain.data(), &got, p + 4, uLong(length - 4));
      out[id] = plain;
    } else {
      out[id].assign(p, p + length);
    }
    pos += 16 + length;
  }
  return out;
}

TEST(BootStateFixture, TheCommittedSnapshotLoadsAndSavesToTheSamePayloads) {
  const std::vector<uint8_t> fixture = st::read_bytes(kFixture);
  ASSERT_GT(fixture.size(), 36u) << kFixture;
  MachineHarness m(test_disc_image(st::kChurnDisc));
  m.run_frames(2);
  CPUState cpu = st::at_boundary(m);
  ASSERT_TRUE(boot_state_load_buffer(fixture.data(), fixture.size(), st::bios_checksum(), st::kEntry, &cpu))
      << kRegenerate;
  psx_cycles_resync_after_restore();  // the caller's step after a load: devices count from the loaded cycle
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(boot_state_save_buffer(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
  const std::vector<uint8_t> again = st::adopt(data, size);
  const auto before = payloads(fixture), after = payloads(again);
  ASSERT_EQ(before.size(), after.size());
  for (const auto &[id, bytes] : before) {
    ASSERT_TRUE(after.count(id)) << "section " << id;
    const std::vector<uint8_t> &now = after.at(id);
    size_t first = 0;
    while (first < std::min(now.size(), bytes.size()) && now[first] == bytes[first]) ++first;
    EXPECT_TRUE(now == bytes) << "section " << id << " differs after a load and a save, first at byte " << first
                              << " of " << bytes.size();
  }
  // And the machine runs on from it.
  m.cpu() = cpu;
  st::after_load(m);
  EXPECT_FALSE(m.run_frames(5).ended);
}

// Run by scripts/regen-state-fixture.sh only.
TEST(BootStateFixture, DISABLED_Write) {
  const char *out = std::getenv("KV_STATE_FIXTURE_OUT");
  ASSERT_TRUE(out && *out);
  MachineHarness m(test_disc_image(st::kChurnDisc));
  m.run_frames(30);
  ASSERT_TRUE(st::run_to_safe_point(m));
  CPUState cpu = st::at_boundary(m);
  ASSERT_TRUE(boot_state_save(&cpu, st::bios_checksum(), st::kEntry, out));
}

}  // namespace
