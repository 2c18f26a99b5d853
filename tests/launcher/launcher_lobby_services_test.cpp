// The lobby pages' small services: the moderation list and its file, the UDP
// port probes and endpoint texts, and the mod listing filters.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_mod_filters.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_udp.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::Scratch;
using launcher_test::slurp;

std::string entry(int i) {
  char key[64], label[64];
  int level = -1;
  if (!tarvic_moderation_get(i, key, sizeof key, label, sizeof label, &level)) return "<none>";
  return std::string(key) + "|" + label + "|" + std::to_string(level);
}

TEST(ModerationList, HeaderIsTheFixedTextOf561Characters) {
  EXPECT_EQ(std::strlen(tarvic_moderation_header()), 561u);
  Scratch s;
  tarvic_moderation_load(s.dir.c_str());
  tarvic_moderation_set("k1", "Ann", 1);
  tarvic_moderation_set("k2", "Bob", 2);
  tarvic_moderation_set("k3", "Cy", 1);
  const std::string text = slurp(s.dir / "moderation.ini");
  EXPECT_EQ(text, std::string(tarvic_moderation_header()) +
                      "\n[ignored]\nk1 = Ann\nk3 = Cy\n\n[blocked]\nk2 = Bob\n");
}

TEST(ModerationList, LoadsSectionsAndSkipsMalformedLines) {
  Scratch s;
  const std::string key40(40, 'x'), key39(39, 'y'), label70(70, 'L');
  s.file("moderation.ini",
         "stray = before any section\n"
         "[ignored]\n"
         "  # comment\n"
         "; comment\n"
         "\n"
         "  alpha =  Alpha One \r\n"
         "bare\n"
         " = no key\n" +
             key40 + " = too long\n" + key39 + " = " + label70 +
             "\n"
             "[Blocked]\n"
             "case = wrong section\n"
             "[blocked]\n"
             "beta=Beta\n"
             "[other]\n"
             "gamma = skipped\n");
  tarvic_moderation_load(s.dir.c_str());
  ASSERT_EQ(tarvic_moderation_count(), 4);
  EXPECT_EQ(entry(0), "alpha|Alpha One|1");
  EXPECT_EQ(entry(1), "bare||1");
  EXPECT_EQ(entry(2), key39 + "|" + std::string(63, 'L') + "|1");
  EXPECT_EQ(entry(3), "beta|Beta|2");
  EXPECT_EQ(tarvic_moderation_level("case"), 0);
  EXPECT_EQ(tarvic_moderation_level(key40.c_str()), 0);
  EXPECT_EQ(tarvic_moderation_level("gamma"), 0);
  EXPECT_EQ(tarvic_moderation_is_ignored("beta"), 1);  // blocked implies ignored
  EXPECT_EQ(tarvic_moderation_is_blocked("beta"), 1);
  EXPECT_EQ(tarvic_moderation_is_blocked("alpha"), 0);
  EXPECT_EQ(tarvic_moderation_level("Alpha"), 0);  // keys are case-sensitive
  EXPECT_EQ(tarvic_moderation_level(nullptr), 0);
  EXPECT_EQ(tarvic_moderation_level(""), 0);
}

TEST(ModerationList, SettingChangesLevelsRemovesBySwapAndSaves) {
  Scratch s;
  tarvic_moderation_load(s.dir.c_str());
  tarvic_moderation_set("a", "A", 2);
  tarvic_moderation_set("b", "B", 2);
  tarvic_moderation_set("c", "C", 1);
  tarvic_moderation_set("a", nullptr, 1);  // blocked -> merely ignored, label kept
  EXPECT_EQ(entry(0), "a|A|1");
  tarvic_moderation_set("a", "", 0);  // removed: the last entry takes its place
  ASSERT_EQ(tarvic_moderation_count(), 2);
  EXPECT_EQ(entry(0), "c|C|1");
  EXPECT_EQ(entry(1), "b|B|2");
  tarvic_moderation_set("zzz", "Z", 0);  // absent: nothing
  EXPECT_EQ(tarvic_moderation_count(), 2);
  tarvic_moderation_set("b", "Bee", 2);
  EXPECT_EQ(entry(1), "b|Bee|2");
  // The file follows every change and reloads to the same list.
  tarvic_moderation_load(s.dir.c_str());
  ASSERT_EQ(tarvic_moderation_count(), 2);
  EXPECT_EQ(entry(0), "c|C|1");
  EXPECT_EQ(entry(1), "b|Bee|2");
  EXPECT_EQ(tarvic_moderation_get(2, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tarvic_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST(ModerationList, OtherLevelsAnswerLookupsButAreNotPersisted) {
  Scratch s;
  tarvic_moderation_load(s.dir.c_str());
  tarvic_moderation_set("odd", "Odd", 3);
  EXPECT_EQ(tarvic_moderation_level("odd"), 3);
  EXPECT_EQ(tarvic_moderation_is_ignored("odd"), 1);
  tarvic_moderation_load(s.dir.c_str());
  EXPECT_EQ(tarvic_moderation_level("odd"), 0);
  EXPECT_EQ(tarvic_moderation_count(), 0);
}

TEST(ModerationList, BlockedListCutsAtWholeKeysAndCountsAll) {
  Scratch s;
  tarvic_moderation_load(s.dir.c_str());
  tarvic_moderation_set("AAA", "", 2);
  tarvic_moderation_set("ign", "", 1);
  tarvic_moderation_set("BBBB", "", 2);
  char buf[6];
  std::memset(buf, '?', sizeof buf);
  EXPECT_EQ(tarvic_moderation_blocked_list(buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "AAA");
  char big[32];
  EXPECT_EQ(tarvic_moderation_blocked_list(big, sizeof big), 8);
  EXPECT_STREQ(big, "AAA;BBBB");
  char exact[9];
  EXPECT_EQ(tarvic_moderation_blocked_list(exact, sizeof exact), 8);
  EXPECT_STREQ(exact, "AAA;BBBB");
  char tiny[3] = "xy";
  EXPECT_EQ(tarvic_moderation_blocked_list(tiny, sizeof tiny), 8);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(tarvic_moderation_blocked_list(nullptr, 0), 8);
}

TEST(ModerationList, FullListRefusesNewKeysButChangesKnownOnes) {
  Scratch s;
  std::string text = "[ignored]\n";
  for (int i = 0; i < 520; ++i) text += "key" + std::to_string(i) + " = n\n";
  s.file("moderation.ini", text);
  tarvic_moderation_load(s.dir.c_str());
  ASSERT_EQ(tarvic_moderation_count(), TARVIC_MODERATION_MAX);
  tarvic_moderation_set("newcomer", "N", 2);
  EXPECT_EQ(tarvic_moderation_level("newcomer"), 0);
  tarvic_moderation_set("key7", "", 2);
  EXPECT_EQ(tarvic_moderation_level("key7"), 2);
  EXPECT_EQ(tarvic_moderation_level("key515"), 0);  // past the limit on load
}

TEST(ModerationList, UnreadableFileLeavesListUnloadedAndIsNeverReplaced) {
  Scratch s;
  std::filesystem::create_directory(s.dir / "moderation.ini");
  tarvic_moderation_load(s.dir.c_str());
  EXPECT_EQ(tarvic_moderation_count(), 0);
  EXPECT_EQ(tarvic_moderation_save(), -1);
  tarvic_moderation_set("k", "K", 2);  // held in memory only
  EXPECT_TRUE(std::filesystem::is_directory(s.dir / "moderation.ini"));
  // Nothing beside it either (no temporary file left by a refused save).
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(s.dir)) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  // A missing file gives a loaded, empty list that saves.
  Scratch t;
  tarvic_moderation_load(t.dir.c_str());
  EXPECT_EQ(tarvic_moderation_save(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(t.dir / "moderation.ini"));
}

// --- UDP ---

struct HeldPort {
  int fd = -1;
  explicit HeldPort(int port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(UdpProbe, HeldPortIsBusyAndTheGuestTakesTheNext) {
  HeldPort held(7778);
  ASSERT_GE(held.fd, 0) << "port 7778 is in use on this machine";
  EXPECT_EQ(launcher_udp_port_available(7778), 0);
  char buf[32];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0.0.0.0:7779");
  EXPECT_EQ(launcher_udp_find_free_port(7778, 2), 7779);
  EXPECT_EQ(launcher_udp_find_free_port(7778, 1), -1);
}

TEST(UdpProbe, ArgumentTable) {
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  EXPECT_EQ(launcher_udp_port_available(-5), 0);
  char small[15];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  // A search from 65530 with 32 tries stops at 65535: with 65530..65535 all
  // held, nothing is found (it never wraps to low ports).
  std::vector<std::unique_ptr<HeldPort>> held;
  for (int p = 65530; p <= 65535; ++p) held.emplace_back(new HeldPort(p));
  bool all = true;
  for (auto &h : held) all = all && h->fd >= 0;
  if (all) EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  held.clear();
  const int found = launcher_udp_find_free_port(65530, 32);
  EXPECT_GE(found, 65530);
  EXPECT_LE(found, 65535);
}

TEST(EndpointText, PortTable) {
  const struct {
    const char *text;
    int port;
  } cases[] = {
      {"192.168.1.5:8000", 8000}, {"192.168.1.5", 7777}, {"host:70000", 7777}, {":123abc", 123},
      {"host:0", 7777},           {"host:-5", 7777},     {"host:", 7777},      {"", 7777},
      {"[::1]:9000", 9000},       {"host:99999999999999999999", 7777},
  };
  for (const auto &c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

TEST(EndpointText, RewriteTable) {
  const struct {
    const char *before;
    int port;
    const char *after;
    int result;
  } cases[] = {
      {":7777", 9000, "0.0.0.0:9000", 0},
      {"10.0.0.2", 9000, "10.0.0.2:9000", 0},
      {"10.0.0.2:1234", 80, "10.0.0.2:80", 0},
      {"10.0.0.2:1234", 0, "10.0.0.2:1234", -1},
      {"10.0.0.2:1234", 65536, "10.0.0.2:1234", -1},
  };
  for (const auto &c : cases) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s", c.before);
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, c.port), c.result) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
  }
  char buf[128];
  std::string longer(70, 'a');
  std::snprintf(buf, sizeof buf, "%s:1", longer.c_str());
  ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 9000), 0);
  EXPECT_EQ(std::string(buf), std::string(63, 'a') + ":9000");
  char tight[12] = "10.0.0.2:1";  // "10.0.0.2:9000" needs 14 bytes
  EXPECT_EQ(launcher_endpoint_set_port(tight, sizeof tight, 9000), -1);
  EXPECT_STREQ(tight, "10.0.0.2:1");
  char three[3] = "";
  EXPECT_EQ(launcher_endpoint_set_port(three, sizeof three, 80), -1);
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

// --- Mod listing filters ---

struct FakeProvider {
  std::vector<TarvicLauncherCModFeature> features;
  std::vector<int> failing;  // indices whose feature_get answers false
  TarvicLauncherCModProvider table{};
  FakeProvider() {
    table.context = this;
    table.feature_count = [](void *c) { return static_cast<int>(static_cast<FakeProvider *>(c)->features.size()); };
    table.feature_get = [](void *c, int i, TarvicLauncherCModFeature *out) {
      auto *self = static_cast<FakeProvider *>(c);
      for (int f : self->failing)
        if (f == i) return 0;
      if (i < 0 || i >= static_cast<int>(self->features.size())) return 0;
      *out = self->features[i];
      return 1;
    };
  }
  void add(const char *package, const char *id, int hidden, int enabled) {
    TarvicLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    f.hidden = hidden;
    f.enabled = enabled;
    features.push_back(f);
  }
};

TEST(ModListingFilters, HidingOn) {
  FakeProvider p;
  p.table.hide_hidden_features = 1;
  p.add("both-hidden", "a", 1, 1);
  p.add("both-hidden", "b", 1, 0);
  p.add("mixed", "c", 1, 1);
  p.add("mixed", "d", 0, 0);
  p.add("visible", "e", 0, 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "both-hidden"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "mixed"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "visible"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "no-features"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 2);
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &p.features[0]), 1);
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &p.features[3]), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p.table, &p.features[0]), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p.table, &p.features[3]), 1);
  // An index the provider cannot answer is skipped, not counted.
  p.failing = {3};
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "mixed"), 0);
}

TEST(ModListingFilters, HidingOff) {
  FakeProvider p;
  p.add("pkg", "hidden-off", 1, 0);
  p.add("pkg", "hidden-on", 1, 1);
  p.add("pkg2", "hidden-off2", 1, 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p.table, &p.features[0]), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&p.table, &p.features[1]), 1);
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, &p.features[1]), 0);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg2"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 1);
}

TEST(ModListingFilters, NullsAndMissingOperations) {
  FakeProvider p;
  p.table.hide_hidden_features = 1;
  p.add("pkg", "x", 1, 1);
  TarvicLauncherCModFeature visible{};
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &visible), 1);
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &p.features[0]), 1);  // no provider: hidden but enabled
  EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &p.features[0]), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&p.table, nullptr), 0);
  EXPECT_EQ(launcher_mod_package_listed(nullptr, "pkg"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p.table, nullptr), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  p.table.feature_get = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&p.table, "pkg"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p.table), 0);
}

}  // namespace
