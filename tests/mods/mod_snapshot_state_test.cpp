// Plugin state in real machine snapshots: the "MSNP" section a save state
// carries for the active providers, its restore and the loaded
// notification, the layout cookie refusing a state whose plugin left the
// plan, and a legacy guard that lets both the old and the new layout load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mod_snapshot_fixture.h"
#include "state/boot_state.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"

// The providers' state and callbacks below share their names with the
// snapshot tests' own: a namespace of this file's own keeps them apart.
namespace mod_snapshot_state_test {
namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
using namespace kelvantor::modtest;
namespace st = kelvantor::test::state;

constexpr uint32_t kTagA = 0x31414B56u;
constexpr uint32_t kTagB = 0x31424B56u;

std::vector<uint8_t> g_a, g_b;
int g_notified = 0;
uint32_t g_notified_size = 0;

uint32_t size_a() { return uint32_t(g_a.size()); }
uint32_t size_b() { return uint32_t(g_b.size()); }
int write_a(uint8_t *d, uint32_t n) { return (std::memcpy(d, g_a.data(), n), 1); }
int write_b(uint8_t *d, uint32_t n) { return (std::memcpy(d, g_b.data(), n), 1); }
int validate_any(const uint8_t *, uint32_t) { return 1; }
void read_a(const uint8_t *d, uint32_t n) { g_a.assign(d, d + n); }
void read_b(const uint8_t *d, uint32_t n) { g_b.assign(d, d + n); }
void loaded(const uint8_t *, uint32_t size) {
  ++g_notified;
  g_notified_size = size;
}

const PSXModSnapshotProvider kA = {kTagA, size_a, write_a, validate_any, read_a, nullptr};
const PSXModSnapshotProvider kB = {kTagB, size_b, write_b, validate_any, read_b, nullptr};

std::vector<uint8_t> save(MachineHarness &m) {
  CPUState c = st::at_boundary(m);
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(boot_state_save_buffer(&c, st::bios_checksum(), st::kEntry, &data, &size), 1);
  std::vector<uint8_t> out(data, data + size);
  std::free(data);
  return out;
}
int load(MachineHarness &m, const std::vector<uint8_t> &state) {
  return boot_state_load_buffer(state.data(), state.size(), st::bios_checksum(), st::kEntry, &m.cpu());
}

TEST(ModSnapshotState, PluginStateTravelsInSaveStatesGuardedByTheLayoutCookie) {
  const std::string disc = test_disc_image(st::kChurnDisc);
  ASSERT_FALSE(disc.empty());
  psx_mod_snapshot_clear_for_tests();
  set_active_packages({"kv.a", "kv.b"});
  ASSERT_EQ(psx_mod_register_snapshot_provider("kv.b", &kB), 1);
  ASSERT_EQ(psx_mod_register_snapshot_provider("kv.a", &kA), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("kv.a", loaded), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("kv.b", loaded), 1);
  g_a = {1, 2, 3, 4};
  g_b = {5, 6};
  g_notified = 0;

  MachineHarness m(disc);
  m.run_frames(st::kSnapshotFrame);
  ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
  const std::vector<uint8_t> state = save(m);
  ASSERT_FALSE(state.empty());

  // The section holds "kv.a" first although "kv.b" registered first.
  const char magic[] = "MSNP";
  auto at = std::search(state.begin(), state.end(), magic, magic + 4);
  ASSERT_NE(at, state.end());
  const size_t first = size_t(at - state.begin()) + 16;
  ASSERT_LE(first + 16, state.size());
  EXPECT_EQ(std::string(state.begin() + first + 12, state.begin() + first + 16), "kv.a");

  g_a = {9};
  g_b = {9};
  ASSERT_EQ(load(m, state), 1);
  EXPECT_EQ(g_a, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(g_b, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(g_notified, 1) << "one callback under two names runs once";
  EXPECT_EQ(g_notified_size, state.size());

  // "kv.a" is not in the plan any more: the cookie refuses the state and
  // nothing is restored.
  set_active_packages({"kv.b"});
  g_b = {9};
  EXPECT_EQ(load(m, state), 0);
  EXPECT_EQ(g_b, std::vector<uint8_t>{9});

  // A later build keeps "kv.a" as a legacy guard: the old state (with its
  // record, which is checked but not read) and a new one both load.
  psx_mod_snapshot_clear_for_tests();
  ASSERT_EQ(psx_mod_register_snapshot_provider("kv.b", &kB), 1);
  ASSERT_EQ(psx_mod_register_snapshot_guard("kv.a", nullptr, kTagA, validate_any), 1);
  set_active_packages({"kv.a", "kv.b"});
  g_a = {9};
  g_b = {9};
  ASSERT_EQ(load(m, state), 1);
  EXPECT_EQ(g_b, (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(g_a, std::vector<uint8_t>{9});
  g_b = {7, 7, 7};
  const std::vector<uint8_t> newer = save(m);
  g_b = {9};
  ASSERT_EQ(load(m, newer), 1);
  EXPECT_EQ(g_b, (std::vector<uint8_t>{7, 7, 7}));

  psx_mod_snapshot_clear_for_tests();
  clear_active_packages();
}

}  // namespace
}  // namespace mod_snapshot_state_test
