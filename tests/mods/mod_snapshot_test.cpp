// The mod snapshot registry on its own: registration rules, the section a
// capture builds (sorted, one record per active provider), readiness, the
// layout cookie with legacy guards, loaded observers, and a table of broken
// sections that validation and read must refuse without applying anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mod_snapshot_fixture.h"

using namespace kelvantor::modtest;

namespace {

// Two providers with a few bytes of state each; a size that can change
// between the sizing and writing passes; reads and validations counted.
struct ProviderState {
  std::vector<uint8_t> data;
  int reads = 0;
  int validations = 0;
  bool refuse = false;
};
ProviderState g_a, g_b;
int g_size_calls = 0;
int g_size_change_at = -1;  // the size call from which b's size grows by one
int g_ready = 1;
std::vector<std::string> g_observed;

uint32_t size_a() { return uint32_t(g_a.data.size()); }
uint32_t size_b() {
  ++g_size_calls;
  return uint32_t(g_b.data.size()) + (g_size_change_at >= 0 && g_size_calls >= g_size_change_at ? 1 : 0);
}
int write_a(uint8_t *d, uint32_t n) { return n == g_a.data.size() ? (std::memcpy(d, g_a.data.data(), n), 1) : 0; }
int write_b(uint8_t *d, uint32_t n) {
  if (n < g_b.data.size()) return 0;
  std::memset(d, 0, n);
  std::memcpy(d, g_b.data.data(), g_b.data.size());
  return 1;
}
int validate_a(const uint8_t *, uint32_t n) { return (++g_a.validations, !g_a.refuse && n == g_a.data.size()); }
int validate_b(const uint8_t *, uint32_t) { return (++g_b.validations, !g_b.refuse); }
void read_a(const uint8_t *d, uint32_t n) {
  ++g_a.reads;
  g_a.data.assign(d, d + n);
}
void read_b(const uint8_t *d, uint32_t n) {
  ++g_b.reads;
  g_b.data.assign(d, d + n);
}
int ready() { return g_ready; }
int legacy_ok(const uint8_t *, uint32_t) { return 1; }

void observer_one(const uint8_t *, uint32_t size) { g_observed.push_back("one " + std::to_string(size)); }
void observer_two(const uint8_t *, uint32_t size) { g_observed.push_back("two " + std::to_string(size)); }

const PSXModSnapshotProvider kProviderA = {0x41414141u, size_a, write_a, validate_a, read_a, nullptr};
const PSXModSnapshotProvider kProviderB = {0x42424242u, size_b, write_b, validate_b, read_b, ready};

uint32_t fnv(const std::vector<std::pair<std::string, uint32_t>> &entries) {
  uint32_t h = 0x811C9DC5u;
  auto mix = [&h](uint8_t c) { h = (h ^ c) * 0x01000193u; };
  for (const auto &[name, tag] : entries) {
    for (char c : name) mix(uint8_t(c));
    mix(0);
    for (int i = 0; i < 4; ++i) mix(uint8_t(tag >> (8 * i)));
  }
  return h;
}

class ModSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_mod_snapshot_clear_for_tests();
    g_a = ProviderState{{1, 2, 3}};
    g_b = ProviderState{{9, 8, 7, 6, 5}};
    g_size_calls = 0;
    g_size_change_at = -1;
    g_ready = 1;
    g_observed.clear();
    set_active_packages({"a", "b"});
  }
  void TearDown() override {
    psx_mod_snapshot_clear_for_tests();
    clear_active_packages();
  }
  // b registered before a, as the acceptance asks.
  static void register_both() {
    ASSERT_EQ(psx_mod_register_snapshot_provider("b", &kProviderB), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("a", &kProviderA), 1);
  }
  static std::vector<uint8_t> capture() {
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(psx_mod_snapshot_capture(&data, &size), 1);
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
  }
};

TEST_F(ModSnapshot, RegistrationRules) {
  PSXModSnapshotProvider no_read = kProviderA;
  no_read.read = nullptr;
  PSXModSnapshotProvider no_tag = kProviderA;
  no_tag.tag = 0;
  const std::string long_name(97, 'a');
  struct Case {
    const char *what;
    const char *name;
    const PSXModSnapshotProvider *provider;
  } cases[] = {
      {"uppercase", "Abc", &kProviderA},       {"leading dot", ".abc", &kProviderA},
      {"trailing dot", "abc.", &kProviderA},   {"97 characters", long_name.c_str(), &kProviderA},
      {"null name", nullptr, &kProviderA},     {"null record", "abc", nullptr},
      {"missing read", "abc", &no_read},       {"zero tag", "abc", &no_tag},
  };
  for (const Case &c : cases) EXPECT_EQ(psx_mod_register_snapshot_provider(c.name, c.provider), 0) << c.what;
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u) << "a refused registration leaves the registry empty";
  EXPECT_EQ(psx_mod_register_snapshot_provider(std::string(96, 'a').c_str(), &kProviderA), 1);
  EXPECT_EQ(psx_mod_register_snapshot_provider("a", &kProviderA), 1);
  EXPECT_EQ(psx_mod_register_snapshot_provider("a", &kProviderB), 0) << "duplicate name";
  EXPECT_EQ(psx_mod_register_snapshot_guard("a", ready, 0, nullptr), 0) << "name taken by a provider";
  EXPECT_EQ(psx_mod_register_snapshot_guard("g1", ready, 5, nullptr), 0) << "legacy tag without validate";
  EXPECT_EQ(psx_mod_register_snapshot_guard("g1", ready, 0, legacy_ok), 0) << "validate without legacy tag";
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(psx_mod_register_snapshot_guard(("l" + std::to_string(i)).c_str(), nullptr, 7, legacy_ok), 1);
  EXPECT_EQ(psx_mod_register_snapshot_guard("l8", nullptr, 7, legacy_ok), 0) << "a ninth legacy guard";
  EXPECT_EQ(psx_mod_register_snapshot_guard("plain", nullptr, 0, nullptr), 1);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("o", nullptr), 0);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("o", observer_one), 1);
  EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("o", observer_two), 0);
}

TEST_F(ModSnapshot, CaptureWritesActiveProvidersInNameOrderAndReadsThemBack) {
  register_both();
  const std::vector<uint8_t> section = capture();
  const std::vector<uint8_t> expected =
      SectionBytes().header(2).record(0x41414141u, "a", {1, 2, 3}).record(0x42424242u, "b", {9, 8, 7, 6, 5}).bytes;
  EXPECT_EQ(section, expected);
  EXPECT_EQ(psx_mod_snapshot_validate(section.data(), section.size()), 1);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), fnv({{"a", 0x41414141u}, {"b", 0x42424242u}}));

  g_a.data = {0, 0, 0};
  g_b.data = {};
  EXPECT_EQ(psx_mod_snapshot_read(section.data(), section.size()), 1);
  EXPECT_EQ(g_a.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(g_b.data, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(g_a.reads, 1);
  EXPECT_EQ(g_b.reads, 1);

  // Only active names take part: with "b" out of the plan the section holds "a" alone.
  set_active_packages({"a"});
  EXPECT_EQ(capture(), SectionBytes().header(1).record(0x41414141u, "a", {1, 2, 3}).bytes);
  EXPECT_EQ(psx_mod_snapshot_validate(section.data(), section.size()), 0) << "a record for an inactive provider";
  // No active provider: a capture with no section, cookie 0.
  set_active_packages({"z"});
  uint8_t *data = reinterpret_cast<uint8_t *>(&g_a);
  size_t size = 99;
  EXPECT_EQ(psx_mod_snapshot_capture(&data, &size), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  EXPECT_EQ(psx_mod_snapshot_capture(nullptr, &size), 0);
}

TEST_F(ModSnapshot, ReadinessAndSizeChangesRefuseTheCapture) {
  register_both();
  g_ready = 0;
  EXPECT_EQ(psx_mod_snapshot_ready(), 0);
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(psx_mod_snapshot_capture(&data, &size), 0);
  set_active_packages({"a"});
  EXPECT_EQ(psx_mod_snapshot_ready(), 1) << "an inactive registration's readiness does not count";
  set_active_packages({"a", "b"});
  g_ready = 1;
  // Size asked once to sum, again before writing and a third time after:
  // a change at any of them refuses the capture.
  for (int change_at : {2, 3}) {
    g_size_calls = 0;
    g_size_change_at = change_at;
    data = reinterpret_cast<uint8_t *>(&g_a);
    size = 5;
    EXPECT_EQ(psx_mod_snapshot_capture(&data, &size), 0) << change_at;
    EXPECT_EQ(data, nullptr) << change_at;
    EXPECT_EQ(size, 0u) << change_at;
  }
}

TEST_F(ModSnapshot, LegacyGuardsLetBothLayoutsMatch) {
  ASSERT_EQ(psx_mod_register_snapshot_provider("a", &kProviderA), 1);
  ASSERT_EQ(psx_mod_register_snapshot_guard("b", nullptr, 0x42424242u, legacy_ok), 1);
  ASSERT_EQ(psx_mod_register_snapshot_guard("c", nullptr, 0, nullptr), 1);
  const uint32_t without = fnv({{"a", 0x41414141u}});
  const uint32_t with = fnv({{"a", 0x41414141u}, {"b", 0x42424242u}});
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), without);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(without), 1);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(with), 1);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(fnv({{"b", 0x42424242u}})), 0);
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);
  // A section that still holds the guard's record validates through the
  // legacy check and reads only the provider.
  const std::vector<uint8_t> old =
      SectionBytes().header(2).record(0x41414141u, "a", {4, 5, 6}).record(0x42424242u, "b", {1}).bytes;
  EXPECT_EQ(psx_mod_snapshot_validate(old.data(), old.size()), 1);
  EXPECT_EQ(psx_mod_snapshot_read(old.data(), old.size()), 1);
  EXPECT_EQ(g_a.data, (std::vector<uint8_t>{4, 5, 6}));
  psx_mod_snapshot_clear_for_tests();
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1) << "an empty registry matches cookie 0 only";
  EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(1), 0);
}

TEST_F(ModSnapshot, ObserversRunOncePerCallbackForActiveNames) {
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("a", observer_one), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("b", observer_one), 1);
  ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("z", observer_two), 1);
  const uint8_t bytes[7] = {};
  psx_mod_snapshot_notify_loaded(bytes, sizeof bytes);
  EXPECT_EQ(g_observed, (std::vector<std::string>{"one 7"}));
  psx_mod_snapshot_notify_loaded(nullptr, 7);
  psx_mod_snapshot_notify_loaded(bytes, 0);
  EXPECT_EQ(g_observed.size(), 1u);
}

// Every broken section is refused by validation and by read, and read
// applies nothing.
TEST_F(ModSnapshot, BrokenSectionsAreRefusedAndApplyNothing) {
  register_both();
  ASSERT_EQ(psx_mod_register_snapshot_provider("x", &kProviderA), 1);  // inactive
  ASSERT_EQ(psx_mod_register_snapshot_guard("g", nullptr, 0, nullptr), 1);
  const std::vector<uint8_t> good = capture();
  ASSERT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 1);

  const std::vector<uint8_t> a3 = {1, 2, 3}, b5 = {9, 8, 7, 6, 5};
  auto both = [&](SectionBytes s) { return s.record(0x41414141u, "a", a3).record(0x42424242u, "b", b5).bytes; };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"count 3 for two records", both(SectionBytes().header(3))},
      {"count 1 for two records", both(SectionBytes().header(1))},
      {"count 0", SectionBytes().header(0).bytes},
      {"count 65", both(SectionBytes().header(65))},
      {"duplicate name", SectionBytes().header(3).record(0x41414141u, "a", a3).record(0x41414141u, "a", a3)
                             .record(0x42424242u, "b", b5).bytes},
      {"unsorted names", SectionBytes().header(2).record(0x42424242u, "b", b5).record(0x41414141u, "a", a3).bytes},
      {"wrong tag", SectionBytes().header(2).record(0x41414141u, "a", a3).record(0x41414141u, "b", b5).bytes},
      {"unknown name", SectionBytes().header(3).record(0x41414141u, "a", a3).record(0x42424242u, "b", b5)
                           .record(1, "q", {}).bytes},
      {"inactive provider", SectionBytes().header(3).record(0x41414141u, "a", a3).record(0x42424242u, "b", b5)
                                .record(0x41414141u, "x", a3).bytes},
      {"missing active provider", SectionBytes().header(1).record(0x41414141u, "a", a3).bytes},
      {"guard without a tag", SectionBytes().header(3).record(0x41414141u, "a", a3).record(0x42424242u, "b", b5)
                                  .record(0, "g", {}).bytes},
      {"name length 0", SectionBytes().header(2).record(0x41414141u, "", a3).record(0x42424242u, "b", b5).bytes},
      {"trailing byte", [&] {
         auto v = good;
         v.push_back(0);
         return v;
       }()},
      {"bad magic", [&] {
         auto v = good;
         v[0] = 'X';
         return v;
       }()},
      {"version 2", [&] {
         auto v = good;
         v[4] = 2;
         return v;
       }()},
      {"reserved set", [&] {
         auto v = good;
         v[12] = 1;
         return v;
       }()},
      {"data size past the end", [&] {
         auto v = good;
         v[16 + 8] = 0xFF;
         return v;
       }()},
      {"name length past the end", [&] {
         auto v = good;
         v[16 + 4] = 0xFF;
         v[16 + 5] = 0xFF;
         return v;
       }()},
  };
  // Truncation at every byte.
  for (size_t n = 0; n < good.size(); ++n)
    cases.push_back({"truncated to " + std::to_string(n), std::vector<uint8_t>(good.begin(), good.begin() + n)});

  for (const auto &[what, bytes] : cases) {
    g_a.data = {7};
    g_b.data = {7};
    const int reads = g_a.reads + g_b.reads;
    EXPECT_EQ(psx_mod_snapshot_validate(bytes.data(), bytes.size()), 0) << what;
    EXPECT_EQ(psx_mod_snapshot_read(bytes.data(), bytes.size()), 0) << what;
    EXPECT_EQ(g_a.reads + g_b.reads, reads) << what;
    EXPECT_EQ(g_a.data, std::vector<uint8_t>{7}) << what;
    EXPECT_EQ(g_b.data, std::vector<uint8_t>{7}) << what;
  }
  // A provider's own validation has the last word.
  g_a.data = a3;
  g_b.refuse = true;
  EXPECT_EQ(psx_mod_snapshot_validate(good.data(), good.size()), 0);
}

}  // namespace
