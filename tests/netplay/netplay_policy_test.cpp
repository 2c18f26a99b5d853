// Netplay's pure policy decisions and texts, one table per function with the
// exact sentences, plus the buffer bounds every text function keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netplay/netplay_policy.h"
#include "netplay/netplay_start_text.h"

namespace {

NetplayBiosOffer offer(bool can_open, bool can_retail, bool prefers_open, uint32_t crc, bool host = false) {
  return NetplayBiosOffer{1, can_open, can_retail, prefers_open, crc, host};
}
const NetplayBiosOffer kNoOffer{0, 0, 0, 0, 0, 0};
constexpr uint32_t k1001 = 0x37157331u, k5501 = 0x8D8CB7E4u;

TEST(NetplayBiosSettle, Table) {
  struct Row {
    const char *what;
    std::vector<NetplayBiosOffer> e;
    int decision;
    uint32_t crc;
    int first, second;
  } rows[] = {
      {"no entries", {}, 0, 0, -1, -1},
      {"same dump, one prefers OpenBIOS, host does not insist",
       {offer(1, 1, 1, k1001, true), offer(1, 1, 0, k1001)}, 0, 0, -1, -1},
      {"same dump, host insists on it", {offer(1, 1, 0, k1001, true), offer(1, 1, 1, k1001)}, 1, k1001, -1, -1},
      {"same dump, nobody prefers OpenBIOS", {offer(1, 1, 0, k1001), offer(1, 1, 0, k1001)}, 1, k1001, -1, -1},
      {"same dump, one cannot run OpenBIOS", {offer(1, 1, 1, k1001), offer(0, 1, 0, k1001)}, 1, k1001, -1, -1},
      {"a player without an offer, the rest can run OpenBIOS", {offer(1, 1, 0, k1001, true), kNoOffer}, 0, 0, -1, -1},
      {"a player without an offer, one cannot run OpenBIOS", {offer(0, 1, 0, k1001, true), kNoOffer}, 2, 0, 1, -1},
      {"two retail CRCs, everyone has OpenBIOS", {offer(1, 1, 0, k1001), offer(1, 1, 0, k5501)}, 0, 0, -1, -1},
      {"two retail CRCs, one lacks OpenBIOS", {offer(1, 1, 0, k1001), offer(1, 1, 0, k1001), offer(0, 1, 0, k5501)},
       2, 0, 1, 2},
      {"later entries still count for OpenBIOS",
       {offer(1, 1, 0, k1001), offer(1, 1, 0, k5501), offer(0, 0, 0, 0)}, 2, 0, 0, 1},
      {"dump unusable without a CRC", {offer(0, 1, 0, 0), offer(0, 1, 0, k1001)}, 2, 0, 0, -1},
  };
  for (const Row &r : rows) {
    const NetplayBiosSettle s = netplay_bios_settle(r.e.data(), r.e.size());
    EXPECT_EQ(s.decision, r.decision) << r.what;
    EXPECT_EQ(s.crc, r.crc) << r.what;
    EXPECT_EQ(s.first, r.first) << r.what;
    EXPECT_EQ(s.second, r.second) << r.what;
  }
}

TEST(NetplayBiosText, TokensCrcsAndRefusals) {
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  EXPECT_STREQ(netplay_bios_token(2), "");
  char buf[160];
  netplay_bios_format_crc(0x00ABCDEF, buf, sizeof buf);
  EXPECT_STREQ(buf, "00abcdef");
  netplay_bios_format_crc(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_bios_describe_crc(k5501, buf, sizeof buf);
  EXPECT_STREQ(buf, "SCPH-5501");
  netplay_bios_describe_crc(0x1234ABCD, buf, sizeof buf);
  EXPECT_STREQ(buf, "BIOS 1234abcd");

  const NetplayBiosOffer two[] = {offer(0, 1, 0, k1001), offer(1, 1, 0, 0xDEADBEEF)};
  NetplayBiosSettle s = netplay_bios_settle(two, 2);
  ASSERT_EQ(s.decision, 2);
  netplay_bios_describe_refusal(&s, two, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "Players use different BIOS images (SCPH-1001 and BIOS deadbeef), and not everyone has OpenBIOS. Use "
               "the same BIOS dump.");
  const NetplayBiosOffer missing[] = {offer(0, 1, 0, k1001), kNoOffer};
  s = netplay_bios_settle(missing, 2);
  ASSERT_EQ(s.decision, 2);
  netplay_bios_describe_refusal(&s, missing, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
  // Indexes beyond the entries fall back to the second form.
  NetplayBiosSettle bad{2, 0, 0, 7};
  netplay_bios_describe_refusal(&bad, two, 2, buf, sizeof buf);
  EXPECT_EQ(std::string(buf).rfind("A player has no usable", 0), 0u);
  NetplayBiosSettle ok{1, k1001, -1, -1};
  std::strcpy(buf, "old");
  netplay_bios_describe_refusal(&ok, two, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(NetplayBiosParseCrc, Table) {
  struct Row {
    const char *text;
    uint32_t want;
  } rows[] = {
      {"37157331", k1001},   {" \t37157331\n", k1001}, {"8D8CB7E4 \r\n", k5501}, {"8d8cb7e4", k5501},
      {"", 0},               {"   ", 0},                {"0x37157331", 0},       {"3715733", 0},
      {"371573310", 0},      {"3715 7331", 0},         {"3715733g", 0},         {"\n37157331", 0},
      {"37157331x", 0},      {nullptr, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(netplay_bios_parse_crc(r.text), r.want) << (r.text ? r.text : "(null)");
}

TEST(NetplayExitReason, Table) {
  struct Row {
    const char *code, *text;
  } rows[] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
      {"netplay_content_mismatch",
       "The match ended: the players' games differ (mods, options, media or timing). Choose matching ones before "
       "restarting."},
      {"netplay_desync", "The match ended: the players' games no longer match."},
  };
  for (const Row &r : rows) EXPECT_STREQ(netplay_exit_reason_text(r.code), r.text) << r.code;
  EXPECT_EQ(netplay_exit_reason_text("netplay_other"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(""), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayBootMode, SettleAndMismatchTimer) {
  struct Row {
    NetplayBootMode wanted, local;
    int differ;
  } rows[] = {
      {{0, 0, 0}, {0, 0, 0}, 0}, {{1, 0, 1}, {5, 0, -1}, 0}, {{1, 0, 0}, {0, 0, 0}, 1},
      {{0, 1, 0}, {0, 0, 0}, 1}, {{0, 0, 2}, {0, 0, 0}, 1},  {{0, 0, 0}, {1, 1, 1}, 1},
  };
  for (const Row &r : rows) {
    NetplayBootMode local = r.local;
    EXPECT_EQ(netplay_boot_mode_settle(&r.wanted, &local), r.differ);
    EXPECT_EQ(local.bios_hle, r.wanted.bios_hle != 0);
    EXPECT_EQ(local.keep_intro, r.wanted.keep_intro != 0);
    EXPECT_EQ(local.fast_boot, r.wanted.fast_boot != 0);
  }
  EXPECT_EQ(netplay_boot_mismatch_final(0, 10000, 3000), 0);
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 3999, 3000), 0);
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 4000, 3000), 1);
  EXPECT_EQ(netplay_boot_mismatch_final(5000, 4000, 3000), 0);  // a clock behind the start is no expiry
}

TEST(NetplayLanJoin, VersionAndGameLines) {
  const char *tail = "1\n2\n3\n4\n5\n6\n 0.9.1\tx\x01\r\nCaf\xc3\xa9 \x7f Racer\r\n9\n";
  char buf[64];
  netplay_lan_join_version(tail, buf, sizeof buf);
  EXPECT_STREQ(buf, " 0.9.1?x?");
  netplay_lan_join_game(tail, buf, sizeof buf);
  EXPECT_STREQ(buf, "Caf\xc3\xa9 ? Racer");
  // The version line maps high bytes too.
  netplay_lan_join_version("a\nb\nc\nd\ne\nf\nv\xe9", buf, sizeof buf);
  EXPECT_STREQ(buf, "v?");
  // Fewer lines, null text, a line at the end of the text.
  netplay_lan_join_game("1\n2\n3\n4\n5\n6\n7", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_lan_join_version(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_lan_join_game("1\n2\n3\n4\n5\n6\n7\ngame", buf, sizeof buf);
  EXPECT_STREQ(buf, "game");
  // Cut to the field.
  netplay_lan_join_game("1\n2\n3\n4\n5\n6\n7\nabcdefgh", buf, 5);
  EXPECT_STREQ(buf, "abcd");
}

TEST(NetplayLanJoin, VersionAndGameChecks) {
  struct Row {
    const char *a, *b;
    int version_ok, game_ok;
  } rows[] = {
      {"", "dev", 1, 0},         {" \t", "dev", 1, 0},        {"dev", "", 1, 0},
      {"", "", 1, 0},            {" 1.2.3\r\n", "1.2.3", 1, 1}, {"1.2.3", "1.2.4", 0, 0},
      {"Game", "game", 0, 0},    {"Caf\xc3\xa9", "Caf\xc3\xa9 ", 1, 1}, {"1.2", "1.2.0", 0, 0},
      {nullptr, "dev", 1, 0},    {"x", nullptr, 0, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(netplay_lan_version_ok(r.a, r.b), r.version_ok) << (r.a ? r.a : "(null)") << " / " << (r.b ? r.b : "(null)");
    EXPECT_EQ(netplay_lan_game_ok(r.a, r.b), r.game_ok) << (r.a ? r.a : "(null)") << " / " << (r.b ? r.b : "(null)");
  }
}

TEST(NetplayTransport, FullTruthTable) {
  // Each row names the first rule that applies; the whole input space is
  // checked against the rule's answer.
  int counted[4] = {};
  for (int preferred = 0; preferred < 3; ++preferred)
    for (int bits = 0; bits < 64; ++bits) {
      const int relay_via_ice = bits & 1, host_relay = bits >> 1 & 1, force = bits >> 2 & 1, lobby = bits >> 3 & 1,
                peer = bits >> 4 & 1, ice = bits >> 5 & 1;
      int want;
      if (relay_via_ice)
        want = (preferred != 2 && ice) ? 2 : -1;
      else if (host_relay || preferred == 2)
        want = 0;
      else if (force || lobby)
        want = peer ? 0 : -1;
      else
        want = (preferred == 1 && ice) ? 1 : 0;
      const int got = psx_transport_decide(preferred, relay_via_ice, host_relay, force, lobby, peer, ice);
      ASSERT_EQ(got, want) << "preferred " << preferred << " bits " << bits;
      ++counted[got + 1];
    }
  // Every answer occurs: 2 needs ICE, 1 only for preferred ICE without the
  // relay switches.
  EXPECT_EQ(counted[3], 32);  // hub
  EXPECT_EQ(counted[2], 2);   // single ICE
  EXPECT_EQ(counted[0], 76);  // refused
  EXPECT_EQ(counted[1], 82);  // UDP
  // Spot rows written out.
  EXPECT_EQ(psx_transport_decide(1, 0, 0, 0, 0, 0, 1), 1);
  EXPECT_EQ(psx_transport_decide(1, 0, 0, 0, 1, 0, 1), -1);
  EXPECT_EQ(psx_transport_decide(2, 1, 0, 0, 0, 1, 1), -1);
  EXPECT_EQ(psx_transport_decide(0, 1, 0, 0, 0, 0, 1), 2);
  EXPECT_EQ(psx_transport_decide(2, 0, 0, 1, 1, 0, 1), 0);
}

TEST(NetplayIceHub, MapSeatsTable) {
  const int32_t map3[3] = {-1, 4, 2};
  const int32_t agents01[2] = {0, 1};
  const int32_t agents12[2] = {1, 2};
  const int32_t agents42[2] = {4, 2};
  const int32_t agents44[2] = {4, 4};
  const int32_t agents4_neg[2] = {4, -1};
  const int32_t agents4_7[2] = {4, 7};
  const int32_t agents1[1] = {1};
  const int32_t agents0[1] = {0};
  const int32_t agents11[2] = {1, 1};
  const int32_t big[1] = {0x7FFFFFFF};
  struct Row {
    const char *what;
    const int32_t *map;
    int map_valid, seats, spectate;
    const int32_t *agents;
    int count;
    int result, error;
    int32_t s0, s1;
  } rows[] = {
      {"lobby seat 0 on a hub is the host's", nullptr, 0, 3, 0, agents01, 2, -1, 2, 0, 0},
      {"no map, plain", nullptr, 0, 3, 0, agents12, 2, 0, 0, 1, 2},
      {"no map, host spectates", nullptr, 0, 3, 1, agents01, 2, 0, 0, 1, 2},
      {"no map, seat beyond the seats", nullptr, 0, 2, 0, agents12, 2, -1, 2, 0, 0},
      {"no map, duplicate", nullptr, 0, 3, 0, agents11, 2, -1, 3, 0, 0},
      {"no map, overflow", nullptr, 0, 3, 1, big, 1, -1, 2, 0, 0},
      {"no map, a slot without a connection", nullptr, 0, 3, 0, agents1, 1, -1, 4, 0, 0},
      {"map", map3, 1, 3, 0, agents42, 2, 0, 0, 1, 2},
      {"map, duplicate lobby seat", map3, 1, 3, 0, agents44, 2, -1, 3, 0, 0},
      {"map, negative lobby seat", map3, 1, 3, 0, agents4_neg, 2, -1, 2, 0, 0},
      {"map, lobby seat outside the map", map3, 1, 3, 0, agents4_7, 2, -1, 2, 0, 0},
      {"map, session slot left empty", map3, 1, 3, 0, agents42, 1, -1, 4, 0, 0},
      {"map valid but missing", nullptr, 1, 3, 0, agents42, 2, -1, 1, 0, 0},
      {"one seat", nullptr, 0, 1, 0, agents0, 1, -1, 1, 0, 0},
      {"33 seats", nullptr, 0, 33, 0, agents1, 1, -1, 1, 0, 0},
      {"no agents", nullptr, 0, 3, 0, agents1, 0, -1, 1, 0, 0},
      {"nine agents", nullptr, 0, 3, 0, agents1, 9, -1, 1, 0, 0},
      {"no agent array", nullptr, 0, 3, 0, nullptr, 2, -1, 1, 0, 0},
  };
  for (const Row &r : rows) {
    int32_t out[2] = {-7, -7};
    int32_t error = -9;
    EXPECT_EQ(psx_ice_hub_map_seats(r.map, r.map_valid, r.seats, r.spectate, r.agents, r.count, out, &error),
              r.result)
        << r.what;
    EXPECT_EQ(error, r.error) << r.what;
    if (r.result == 0) {
      EXPECT_EQ(out[0], r.s0) << r.what;
      if (r.count > 1) {
        EXPECT_EQ(out[1], r.s1) << r.what;
      }
    } else {
      EXPECT_EQ(out[0], -7) << r.what << ": untouched on refusal";
    }
  }
  int32_t error = 0;
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, agents12, 2, nullptr, &error), -1);
  EXPECT_EQ(error, 1);
  const char *texts[] = {"ok", "bad arguments", "a connected seat holds no session slot", "two connections for one seat",
                         "a session slot has no connection", "unknown"};
  for (int e = 0; e <= 5; ++e) EXPECT_STREQ(psx_ice_hub_map_error_text(e), texts[e]);
  EXPECT_STREQ(psx_ice_hub_map_error_text(-1), "unknown");
}

TEST(NetplayStartText, ReportHidesAddresses) {
  char buf[256];
  netplay_start_failure_report_text(-3, 1, "192.168.1.5:7777", "10.0.0.2:7000", 1, 98, "Address in use", buf,
                                    sizeof buf);
  EXPECT_STREQ(buf,
               "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the operating "
               "system holds that port. Choose another port and start again.");
  netplay_start_failure_report_text(-3, 1, "192.168.1.5:777777", "", 9, 0, "", buf, sizeof buf);
  EXPECT_STREQ(buf, "Netplay could not start its connection on (address).");
  netplay_start_failure_report_text(-3, 1, "0.0.0.0:7000", "10.0.0.2:7000", 4, 0, "", buf, sizeof buf);
  EXPECT_STREQ(buf, "Netplay could not start: the other player's address \"(address)\" could not be used.");
}

// Every text function stays inside its buffer and ends it with a NUL, for
// the small sizes and the full length.
TEST(NetplayPolicyText, BoundedWrites) {
  const NetplayBiosOffer two[] = {offer(0, 1, 0, k1001), offer(1, 1, 0, 0xDEADBEEF)};
  const NetplayBiosSettle refused = netplay_bios_settle(two, 2);
  const char *tail = "1\n2\n3\n4\n5\n6\nversion-1.2.3\nA long game name\n";
  using Fn = void (*)(char *, size_t);
  static const NetplayBiosOffer *s_two = two;
  static NetplayBiosSettle s_refused = refused;
  static const char *s_tail = tail;
  const Fn fns[] = {
      [](char *o, size_t n) { netplay_bios_format_crc(0x12345678, o, n); },
      [](char *o, size_t n) { netplay_bios_describe_crc(0x12345678, o, n); },
      [](char *o, size_t n) { netplay_bios_describe_crc(k1001, o, n); },
      [](char *o, size_t n) { netplay_bios_describe_refusal(&s_refused, s_two, 2, o, n); },
      [](char *o, size_t n) { netplay_lan_join_version(s_tail, o, n); },
      [](char *o, size_t n) { netplay_lan_join_game(s_tail, o, n); },
      [](char *o, size_t n) { netplay_start_failure_text(-3, 1, "1.2.3.4:5", "", 1, 98, "in use", o, n); },
      [](char *o, size_t n) { netplay_start_failure_report_text(-3, 1, "1.2.3.4:5", "p", 4, 0, "", o, n); },
      [](char *o, size_t n) { netplay_seat_refusal(3, 2, o, n); },
  };
  for (size_t f = 0; f < sizeof fns / sizeof fns[0]; ++f) {
    char full[300];
    std::memset(full, 0, sizeof full);
    fns[f](full, sizeof full);
    const size_t len = std::strlen(full);
    for (size_t size = 0; size <= 9; ++size) {
      char buf[32];
      std::memset(buf, '#', sizeof buf);
      fns[f](buf, size);
      for (size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "fn " << f << " size " << size;
      if (size > 0) {
        ASSERT_EQ(std::strlen(buf), std::min(len, size - 1)) << "fn " << f << " size " << size;
        ASSERT_EQ(std::strncmp(buf, full, size - 1), 0) << "fn " << f << " size " << size;
      }
    }
    std::vector<char> exact(len + 1 + 4, '#');
    fns[f](exact.data(), len + 1);
    EXPECT_STREQ(exact.data(), full);
    EXPECT_EQ(exact[len + 1], '#');
  }
}

}  // namespace
