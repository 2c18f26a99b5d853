// The ICE round-trip probe over the scripted adapter with the library clock
// replaced: its datagram reader, pings and answers, the best round trip, the
// path text and the one relay restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/ice_rtt.h"
#include "net/os.h"
#include "net/path_ping.h"
#include "scripted_adapter.h"

namespace {

const char *const kRttHostA = "a=candidate:1 1 UDP 2130706431 10.0.1.2 5000 typ host";
const char *const kRttHostB = "a=candidate:1 1 UDP 2130706431 10.0.2.2 5002 typ host";
const char *const kRttRelay = "a=candidate:3 1 UDP 16777215 198.51.100.1 49152 typ relay raddr 10.0.1.2 rport 5000";

int64_t g_rtt_clock = 1000;
int64_t rtt_clock(void *) { return g_rtt_clock; }

class IceRttScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_reset();
    g_rtt_clock = 1000;
    tnet_os_set_clock(rtt_clock, nullptr);
  }
  void TearDown() override {
    for (tnet_ice_rtt *&p : probes_) tnet_ice_rtt_close(&p);
    scripted_reset();
    tnet_os_set_clock(nullptr, nullptr);
  }

  static void capture(const tnet_ice_signal *sig, void *user) {
    static_cast<IceRttScripted *>(user)->signals_.push_back(*sig);
  }

  tnet_ice_rtt *open(uint8_t pinger, bool turn = false) {
    TNetIceConfig cfg{};
    if (turn) {
      cfg.turn_host = "198.51.100.1";
      cfg.turn_user = "1700000000:kelvantor";
      cfg.turn_pass = "secret-pass";
    }
    cfg.bind_address = "127.0.0.1";
    cfg.controlling = pinger;
    tnet_ice_rtt *p = nullptr;
    if (tnet_ice_rtt_open(&p, &cfg, capture, this) != 0) return nullptr;
    probes_.push_back(p);
    return p;
  }

  // The probe's adapter connected with a host pair.
  static void connect(scripted_adapter *ad, const char *local = kRttHostA, const char *remote = kRttHostB) {
    ad->sel_local_line = local;
    ad->sel_remote_line = remote;
    scripted_state(ad, TNET_ICE_ADAPTER_CONNECTED);
  }

  static void deliver(scripted_adapter *ad, const std::string &text) { scripted_recv(ad, text.data(), text.size()); }

  static std::string path(const tnet_ice_rtt *p) {
    char buf[32];
    tnet_ice_rtt_selected_path(p, buf, sizeof buf);
    return buf;
  }

  std::vector<tnet_ice_rtt *> probes_;
  std::vector<tnet_ice_signal> signals_;
};

// ---- the reader ---------------------------------------------------------------

struct RttReadRow {
  const char *name;
  std::string datagram;
  uint64_t arrival, now;
  int kind;             // expected result
  std::string answer;   // kind 1
  uint32_t sample;      // kind 2
};

TEST(IceRttRead, TakesOnlyItsExactForm) {
  const std::vector<RttReadRow> rows = {
      {"ping answered with its wait", "TNETIR2P1000 0", 2000, 2015, 1, "TNETIR2Q1000 15", 0},
      {"ping read at its arrival", "TNETIR2P7 0", 50, 50, 1, "TNETIR2Q7 0", 0},
      {"ping read before its arrival", "TNETIR2P7 0", 50, 40, 1, "TNETIR2Q7 0", 0},
      {"answer", "TNETIR2Q1000 10", 1040, 1050, 2, "", 30},
      {"hold longer than the span", "TNETIR2Q1000 500", 1040, 1040, 2, "", 0},
      {"oldest accepted", "TNETIR2Q1000 0", 60999, 60999, 2, "", 59999},
      {"too old", "TNETIR2Q1000 0", 61000, 61000, 0, "", 0},
      {"stamped in the future", "TNETIR2Q1041 0", 1040, 1040, 0, "", 0},
      {"the hub's pings are not ours", "TNETHP1Q1000 10", 1040, 1040, 0, "", 0},
      {"older version", "TNETIR1Q1000 10", 1040, 1040, 0, "", 0},
      {"other kind", "TNETIR2R1000 10", 1040, 1040, 0, "", 0},
      {"leading zero", "TNETIR2Q01000 10", 1040, 1040, 0, "", 0},
      {"sign", "TNETIR2Q+1000 10", 1040, 1040, 0, "", 0},
      {"no hold", "TNETIR2Q1000", 1040, 1040, 0, "", 0},
      {"two spaces", "TNETIR2Q1000  10", 1040, 1040, 0, "", 0},
      {"line end", "TNETIR2Q1000 10\n", 1040, 1040, 0, "", 0},
      {"hold over 32 bits", "TNETIR2Q1000 4294967296", 1040, 1040, 0, "", 0},
      {"stamp over 64 bits", "TNETIR2P18446744073709551616 0", 1040, 1040, 0, "", 0},
      {"empty", "", 1040, 1040, 0, "", 0},
      {"over 63 bytes", "TNETIR2Q1000 10" + std::string(49, ' '), 1040, 1040, 0, "", 0},
  };
  for (const RttReadRow &r : rows) {
    SCOPED_TRACE(r.name);
    char answer[TNET_PATH_PING_MAX + 1];
    std::memset(answer, 'x', sizeof answer);
    answer[sizeof answer - 1] = '\0';
    uint32_t sample = 77777;
    const int kind = tnet_ice_rtt_read_datagram(r.datagram.data(), r.datagram.size(), r.arrival, r.now, answer,
                                                sizeof answer, &sample);
    EXPECT_EQ(kind, r.kind);
    if (r.kind == 1) {
      EXPECT_STREQ(answer, r.answer.c_str());
    } else {
      EXPECT_EQ(answer[0], 'x');
    }
    EXPECT_EQ(sample, r.kind == 2 ? r.sample : 77777u);
  }
  // The largest stamp still makes an answer, which needs its whole buffer.
  const std::string big = "TNETIR2P18446744073709551615 0";
  char answer[TNET_PATH_PING_MAX + 1];
  EXPECT_EQ(tnet_ice_rtt_read_datagram(big.data(), big.size(), 0, 4294967295u, answer, sizeof answer, nullptr), 1);
  EXPECT_STREQ(answer, "TNETIR2Q18446744073709551615 4294967295");
  char small[8] = "keep";
  EXPECT_EQ(tnet_ice_rtt_read_datagram(big.data(), big.size(), 0, 0, small, sizeof small, nullptr), 0);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(tnet_ice_rtt_read_datagram(nullptr, 5, 0, 0, answer, sizeof answer, nullptr), 0);
}

// ---- the probe ----------------------------------------------------------------

TEST_F(IceRttScripted, OpeningStartsGatheringAndForwardsSignals) {
  tnet_ice_rtt *pinger = open(1);
  ASSERT_NE(pinger, nullptr);
  scripted_adapter *ad = scripted_last();
  EXPECT_TRUE(ad->gather_started);
  ASSERT_EQ(signals_.size(), 1u);
  EXPECT_EQ(signals_[0].type, static_cast<uint32_t>(TNET_ICE_SIG_LOCAL_DESC));
  scripted_candidate(ad, kRttHostA);
  scripted_gathering_done(ad);
  tnet_ice_rtt_pump(pinger);
  ASSERT_EQ(signals_.size(), 3u);
  EXPECT_EQ(signals_[1].type, static_cast<uint32_t>(TNET_ICE_SIG_LOCAL_CAND));
  EXPECT_STREQ(signals_[1].text, kRttHostA);
  EXPECT_EQ(signals_[2].type, static_cast<uint32_t>(TNET_ICE_SIG_GATHER_DONE));
  EXPECT_EQ(tnet_ice_rtt_state(pinger), 0u);
  EXPECT_EQ(path(pinger), "pending");

  // The answering side gathers once the peer's description arrives.
  signals_.clear();
  tnet_ice_rtt *answerer = open(0);
  ASSERT_NE(answerer, nullptr);
  EXPECT_FALSE(scripted_last()->gather_started);
  EXPECT_TRUE(signals_.empty());
  tnet_ice_signal desc{};
  desc.type = TNET_ICE_SIG_REMOTE_DESC;
  desc.seat = 255;
  std::snprintf(desc.text, sizeof desc.text, "a=ice-ufrag:Peer\na=ice-pwd:peerpassword0123456789xx\n");
  EXPECT_EQ(tnet_ice_rtt_push_signal(answerer, &desc), 0);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_EQ(scripted_last()->remote_desc, desc.text);
  ASSERT_EQ(signals_.size(), 1u);
  EXPECT_EQ(signals_[0].type, static_cast<uint32_t>(TNET_ICE_SIG_LOCAL_DESC));
}

TEST_F(IceRttScripted, OpenRefusals) {
  TNetIceConfig cfg{};
  tnet_ice_rtt *p = reinterpret_cast<tnet_ice_rtt *>(0x1);
  EXPECT_EQ(tnet_ice_rtt_open(&p, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tnet_ice_rtt_open(nullptr, &cfg, nullptr, nullptr), -1);
  scripted_settings().create_fails = true;
  p = reinterpret_cast<tnet_ice_rtt *>(0x1);
  EXPECT_EQ(tnet_ice_rtt_open(&p, &cfg, nullptr, nullptr), -1);
  EXPECT_EQ(p, nullptr);
}

TEST_F(IceRttScripted, SamplesThirtyAndTwentyFourGiveTwentyFour) {
  tnet_ice_rtt *p = open(1);
  ASSERT_NE(p, nullptr);
  scripted_adapter *ad = scripted_last();
  // Answers before the path is up wait in the queue.
  g_rtt_clock = 1040;
  deliver(ad, "TNETIR2Q1000 10");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 0u);
  connect(ad);
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 1u);
  EXPECT_EQ(tnet_ice_rtt_ms(p), 30);
  EXPECT_EQ(path(p), "host");
  g_rtt_clock = 1300;
  deliver(ad, "TNETIR2Q1250 26");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_ms(p), 24);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 2u);
  // Future stamps and other texts count nothing; a hold longer than the span
  // counts as 0.
  deliver(ad, "TNETIR2Q9000 0");
  deliver(ad, "garbage");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 2u);
  deliver(ad, "TNETIR2Q1250 900");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_ms(p), 0);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 3u);
}

TEST_F(IceRttScripted, PingerPingsEveryQuarterSecondAndBothSidesAnswer) {
  tnet_ice_rtt *pinger = open(1);
  ASSERT_NE(pinger, nullptr);
  scripted_adapter *pa = scripted_last();
  tnet_ice_rtt *answerer = open(0);
  ASSERT_NE(answerer, nullptr);
  scripted_adapter *aa = scripted_last();
  // Nothing is sent before the path is up.
  tnet_ice_rtt_pump(pinger);
  EXPECT_TRUE(pa->sent.empty());
  scripted_wire(pa, aa, kRttHostA, kRttHostB, "10.0.1.2:5000", "10.0.2.2:5002");
  scripted_state(pa, TNET_ICE_ADAPTER_COMPLETED);
  scripted_state(aa, TNET_ICE_ADAPTER_CONNECTED);

  tnet_ice_rtt_pump(pinger);  // 1000: first ping
  g_rtt_clock = 1012;
  tnet_ice_rtt_pump(answerer);  // answers after 12 ms in its queue
  g_rtt_clock = 1100;
  tnet_ice_rtt_pump(pinger);  // takes the answer, no ping yet
  g_rtt_clock = 1249;
  tnet_ice_rtt_pump(pinger);
  g_rtt_clock = 1250;
  tnet_ice_rtt_pump(pinger);  // second ping
  ASSERT_EQ(pa->sent, (std::vector<std::string>{"TNETIR2P1000 0", "TNETIR2P1250 0"}));
  EXPECT_EQ(aa->sent, std::vector<std::string>{"TNETIR2Q1000 12"});
  // The answer arrived at 1012: 12 ms on the wire, 12 ms held, 0 ms left.
  EXPECT_EQ(tnet_ice_rtt_samples(pinger), 1u);
  EXPECT_EQ(tnet_ice_rtt_ms(pinger), 0);

  // The answering side answers, but never pings.
  for (int i = 0; i < 8; ++i) {
    g_rtt_clock += 300;
    tnet_ice_rtt_pump(answerer);
  }
  ASSERT_EQ(aa->sent.size(), 2u);  // the answers to the pinger's two pings
  EXPECT_EQ(aa->sent[1].rfind("TNETIR2Q1250 ", 0), 0u);
  EXPECT_EQ(tnet_ice_rtt_samples(answerer), 0u);
  EXPECT_EQ(tnet_ice_rtt_ms(answerer), -1);
  // The pinger answers the peer's pings as well.
  scripted_state(aa, TNET_ICE_ADAPTER_FAILED);
  pa->wire = nullptr;
  const uint64_t t = static_cast<uint64_t>(g_rtt_clock);
  deliver(pa, "TNETIR2P" + std::to_string(t - 10) + " 0");
  g_rtt_clock += 4;
  tnet_ice_rtt_pump(pinger);
  EXPECT_NE(std::find(pa->sent.begin(), pa->sent.end(), "TNETIR2Q" + std::to_string(t - 10) + " 4"), pa->sent.end());
  EXPECT_EQ(path(answerer), "host");
}

TEST_F(IceRttScripted, PathTexts) {
  EXPECT_EQ(path(nullptr), "none");
  char buf[4] = "abc";
  EXPECT_EQ(tnet_ice_rtt_selected_path(nullptr, buf, 0), 0u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(tnet_ice_rtt_selected_path(nullptr, nullptr, 8), 0u);
  EXPECT_EQ(tnet_ice_rtt_selected_path(nullptr, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "non");
  EXPECT_EQ(tnet_ice_rtt_ms(nullptr), -1);
  EXPECT_EQ(tnet_ice_rtt_samples(nullptr), 0u);
  EXPECT_EQ(tnet_ice_rtt_state(nullptr), 0u);
  EXPECT_EQ(tnet_ice_rtt_push_signal(nullptr, nullptr), -1);
  tnet_ice_rtt_pump(nullptr);
  tnet_ice_rtt_close(nullptr);
  tnet_ice_rtt *none = nullptr;
  tnet_ice_rtt_close(&none);

  tnet_ice_rtt *p = open(1);
  ASSERT_NE(p, nullptr);
  scripted_adapter *ad = scripted_last();
  EXPECT_EQ(path(p), "pending");
  connect(ad, kRttRelay, kRttHostB);
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(path(p), "relay");
  EXPECT_EQ(tnet_ice_rtt_selected_path(p, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "rel");
  scripted_state(ad, TNET_ICE_ADAPTER_FAILED);
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(path(p), "failed");
  EXPECT_EQ(tnet_ice_rtt_state(p), static_cast<uint32_t>(TNET_ICE_FAILED));
  // Closing clears the caller's pointer.
  tnet_ice_rtt *own = p;
  probes_.clear();
  tnet_ice_rtt_close(&own);
  EXPECT_EQ(own, nullptr);
}

TEST_F(IceRttScripted, FallsBackToTheRelayOnceAfterThreeAndAHalfSeconds) {
  tnet_ice_rtt *p = open(1, true);
  ASSERT_NE(p, nullptr);
  scripted_adapter *first = scripted_last();
  scripted_state(first, TNET_ICE_ADAPTER_CONNECTING);
  g_rtt_clock = 1000 + TNET_ICE_RTT_FALLBACK_MS - 1;
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(scripted_all().size(), 1u);
  EXPECT_EQ(tnet_ice_rtt_relay_attempted(p), 0);
  signals_.clear();
  g_rtt_clock = 1000 + TNET_ICE_RTT_FALLBACK_MS;
  tnet_ice_rtt_pump(p);
  ASSERT_EQ(scripted_all().size(), 2u);
  EXPECT_TRUE(first->destroyed);
  scripted_adapter *relay = scripted_last();
  EXPECT_EQ(relay->relay_only, 1);
  EXPECT_TRUE(relay->stun_host.empty());
  EXPECT_TRUE(relay->gather_started);  // the pinger offers again at once
  ASSERT_FALSE(signals_.empty());
  EXPECT_EQ(signals_[0].type, static_cast<uint32_t>(TNET_ICE_SIG_LOCAL_DESC));
  EXPECT_EQ(tnet_ice_rtt_relay_attempted(p), 1);
  EXPECT_EQ(path(p), "pending");

  // The relay path measures from scratch; it never restarts again.
  connect(relay, kRttRelay, kRttHostB);
  g_rtt_clock += 40;
  deliver(relay, "TNETIR2Q" + std::to_string(g_rtt_clock - 25) + " 5");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(path(p), "relay");
  EXPECT_EQ(tnet_ice_rtt_ms(p), 20);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 1u);
  scripted_state(relay, TNET_ICE_ADAPTER_CONNECTING);
  g_rtt_clock += 60000;
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(scripted_all().size(), 2u);
}

TEST_F(IceRttScripted, FallbackResetsWhatTheDirectTryMeasured) {
  tnet_ice_rtt *p = open(1, true);
  ASSERT_NE(p, nullptr);
  scripted_adapter *first = scripted_last();
  connect(first);
  g_rtt_clock = 1040;
  deliver(first, "TNETIR2Q1000 10");
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_ms(p), 30);
  // The path drops back to checking and stays down past the deadline.
  scripted_state(first, TNET_ICE_ADAPTER_CONNECTING);
  g_rtt_clock = 1000 + TNET_ICE_RTT_FALLBACK_MS;
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(scripted_all().size(), 2u);
  EXPECT_EQ(tnet_ice_rtt_ms(p), -1);
  EXPECT_EQ(tnet_ice_rtt_samples(p), 0u);
  EXPECT_EQ(path(p), "pending");
}

struct RttNoFallbackRow {
  const char *name;
  bool turn;
  int state;
};

TEST_F(IceRttScripted, NoFallbackWithoutTurnOrOnceConnectedOrFailed) {
  const RttNoFallbackRow rows[] = {
      {"no TURN server", false, TNET_ICE_ADAPTER_CONNECTING},
      {"connected", true, TNET_ICE_ADAPTER_CONNECTED},
      {"completed", true, TNET_ICE_ADAPTER_COMPLETED},
      {"failed", true, TNET_ICE_ADAPTER_FAILED},
  };
  for (const RttNoFallbackRow &r : rows) {
    SCOPED_TRACE(r.name);
    scripted_reset();
    g_rtt_clock = 1000;
    tnet_ice_rtt *p = open(1, r.turn);
    ASSERT_NE(p, nullptr);
    scripted_adapter *ad = scripted_last();
    if (r.state == TNET_ICE_ADAPTER_FAILED) {
      scripted_state(ad, r.state);
    } else {
      connect(ad);
      scripted_state(ad, r.state);
    }
    g_rtt_clock = 30000;
    tnet_ice_rtt_pump(p);
    EXPECT_EQ(scripted_all().size(), 1u);
    EXPECT_EQ(tnet_ice_rtt_relay_attempted(p), 0);
    tnet_ice_rtt_close(&probes_.back());
    probes_.pop_back();
  }
}

TEST_F(IceRttScripted, AFailedRestartIsNotTriedAgain) {
  tnet_ice_rtt *p = open(1, true);
  ASSERT_NE(p, nullptr);
  scripted_settings().create_fails = true;
  g_rtt_clock = 1000 + TNET_ICE_RTT_FALLBACK_MS;
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(tnet_ice_rtt_relay_attempted(p), 1);
  EXPECT_EQ(scripted_all().size(), 1u);
  EXPECT_EQ(path(p), "pending");
  scripted_settings().create_fails = false;
  g_rtt_clock += 10000;
  tnet_ice_rtt_pump(p);
  EXPECT_EQ(scripted_all().size(), 1u);
  EXPECT_EQ(tnet_ice_rtt_state(p), 0u);
}

}  // namespace
