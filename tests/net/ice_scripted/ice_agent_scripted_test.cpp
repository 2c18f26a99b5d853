// The ICE agent over the scripted adapter: gathering and the description,
// candidate and gathering-done signals, forced relay, restarts, the receive
// queue, freezing and the remote-candidate counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/ice_agent.h"
#include "net/os.h"
#include "scripted_adapter.h"

namespace {

const char *const kIatHost = "a=candidate:1 1 UDP 2130706431 192.168.1.20 5000 typ host";
const char *const kIatSrflx = "a=candidate:2 1 UDP 1694498815 198.51.100.20 6000 typ srflx raddr 192.168.1.20 rport 5000";
const char *const kIatRelay = "a=candidate:3 1 UDP 16777215 198.51.100.1 49152 typ relay raddr 198.51.100.20 rport 6000";
const char *const kIatCreds = "a=ice-ufrag:Peer\na=ice-pwd:peerpassword0123456789xx\n";

int64_t g_iat_clock = 1000;
int64_t iat_clock(void *) { return g_iat_clock; }

tnet_ice_signal iat_signal(uint32_t type, const std::string &text, uint8_t flag = 0) {
  tnet_ice_signal sig{};
  sig.type = type;
  sig.flag = flag;
  sig.seat = 255;
  snprintf(sig.text, sizeof sig.text, "%s", text.c_str());
  return sig;
}

class IceAgentScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_reset();
    g_iat_clock = 1000;
    tnet_os_set_clock(iat_clock, nullptr);
  }
  void TearDown() override {
    for (tnet_ice_agent *a : agents_) tnet_ice_agent_destroy(a);
    scripted_reset();
    tnet_os_set_clock(nullptr, nullptr);
  }

  static void capture(const tnet_ice_signal *sig, void *user) {
    static_cast<IceAgentScripted *>(user)->sent_.push_back(*sig);
  }

  tnet_ice_agent *make(uint8_t controlling, uint8_t force_relay = 0, bool turn = true, const char *stun = nullptr) {
    TNetIceConfig cfg{};
    cfg.stun_host = stun;
    cfg.stun_port = 0;
    if (turn) {
      cfg.turn_host = "198.51.100.1";
      cfg.turn_port = 0x13478;  // only the low 16 bits count
      cfg.turn_user = "1700000000:kelvantor";
      cfg.turn_pass = "secret-pass";
    }
    cfg.bind_address = "127.0.0.1";
    cfg.local_port = 41000;
    cfg.controlling = controlling;
    cfg.force_relay = force_relay;
    tnet_ice_agent *a = tnet_ice_agent_create(&cfg, capture, this);
    if (a) agents_.push_back(a);
    return a;
  }

  std::vector<uint32_t> types() const {
    std::vector<uint32_t> t;
    for (const tnet_ice_signal &s : sent_) t.push_back(s.type);
    return t;
  }

  std::vector<tnet_ice_agent *> agents_;
  std::vector<tnet_ice_signal> sent_;
};

TEST_F(IceAgentScripted, CreationPassesTheSettingsOn) {
  ASSERT_NE(make(1, 0, true, "stun.kelvantor.test"), nullptr);
  scripted_adapter *ad = scripted_last();
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->stun_host, "stun.kelvantor.test");
  EXPECT_EQ(ad->stun_port, 3478);
  EXPECT_EQ(ad->turn_host, "198.51.100.1");
  EXPECT_EQ(ad->turn_port, 0x3478);
  EXPECT_EQ(ad->turn_pass, "secret-pass");
  EXPECT_EQ(ad->bind_address, "127.0.0.1");
  EXPECT_EQ(ad->port_min, 41000);
  EXPECT_EQ(ad->port_max, 41000);
  EXPECT_EQ(ad->controlling, 1);
  EXPECT_EQ(ad->relay_only, 0);
  EXPECT_EQ(tnet_ice_agent_has_turn(agents_[0]), 1);
  EXPECT_EQ(tnet_ice_agent_state(agents_[0]), 0u);

  // TURN needs host, user and password; forced relay leaves STUN out.
  TNetIceConfig partial{};
  partial.turn_host = "198.51.100.1";
  partial.turn_user = "u";
  partial.stun_host = "stun.kelvantor.test";
  partial.force_relay = 1;
  tnet_ice_agent *a = tnet_ice_agent_create(&partial, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  agents_.push_back(a);
  EXPECT_EQ(tnet_ice_agent_has_turn(a), 0);
  EXPECT_TRUE(scripted_last()->turn_host.empty());
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  EXPECT_EQ(scripted_last()->relay_only, 1);

  // A TURN host the adapter could not resolve leaves no relay to fall back to.
  scripted_settings().turn_unresolvable = true;
  ASSERT_NE(make(1), nullptr);
  EXPECT_EQ(tnet_ice_agent_has_turn(agents_.back()), 0);
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(agents_.back()), -1);

  scripted_settings().create_fails = true;
  EXPECT_EQ(make(1), nullptr);
  EXPECT_EQ(tnet_ice_agent_create(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(IceAgentScripted, ControllingEmitsItsDescriptionWhenGatheringStarts) {
  tnet_ice_agent *a = make(1);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  EXPECT_TRUE(scripted_last()->gather_started);
  ASSERT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
  EXPECT_EQ(sent_[0].seat, 255);
  EXPECT_EQ(sent_[0].flag, 0);
  EXPECT_STREQ(sent_[0].text, scripted_last()->local_desc.c_str());
  // Gathering happens once per connection.
  EXPECT_EQ(tnet_ice_agent_start_gathering(a), 0);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(IceAgentScripted, ControlledWaitsForThePeersDescription) {
  tnet_ice_agent *a = make(0);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  tnet_ice_agent_poll(a);
  EXPECT_FALSE(scripted_last()->gather_started);
  EXPECT_TRUE(sent_.empty());
  // An empty description is ignored; a real one is applied and answered.
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &(const tnet_ice_signal &)iat_signal(TNET_ICE_SIG_REMOTE_DESC, "")), 0);
  EXPECT_FALSE(scripted_last()->remote_desc_set);
  const tnet_ice_signal desc = iat_signal(TNET_ICE_SIG_REMOTE_DESC, kIatCreds);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  EXPECT_EQ(scripted_last()->remote_desc, kIatCreds);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
}

TEST_F(IceAgentScripted, GatherNowSetsTheRoleAndStartsDeferredGathering) {
  tnet_ice_agent *a = make(0);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  const tnet_ice_signal off = iat_signal(TNET_ICE_SIG_GATHER_NOW, "", 0);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &off), 0);
  EXPECT_FALSE(scripted_last()->gather_started);
  const tnet_ice_signal on = iat_signal(TNET_ICE_SIG_GATHER_NOW, "", 1);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &on), 0);
  EXPECT_EQ(scripted_last()->controlling, 1);
  EXPECT_EQ(scripted_last()->set_controlling_calls, 2);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
  // Unknown types are ignored.
  const tnet_ice_signal odd = iat_signal(9, "x");
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &odd), 0);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, nullptr), -1);
}

TEST_F(IceAgentScripted, PollEmitsCandidatesOldestFirstThenGatheringDone) {
  tnet_ice_agent *a = make(1);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  sent_.clear();
  scripted_adapter *ad = scripted_last();
  // 34 lines: the queue keeps the newest 32.
  std::vector<scripted_event> script;
  for (int i = 0; i < 34; ++i) {
    script.push_back({scripted_event::kCandidate, 0, "a=candidate:" + std::to_string(i) + " 1 UDP 1 10.0.0.1 1 typ host"});
  }
  script.push_back({scripted_event::kCandidate, 0, ""});  // ignored
  script.push_back({scripted_event::kGatheringDone, 0, ""});
  scripted_run(ad, script);
  tnet_ice_agent_poll(a);
  ASSERT_EQ(sent_.size(), 33u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(sent_[i].type, uint32_t{TNET_ICE_SIG_LOCAL_CAND});
    EXPECT_EQ(sent_[i].seat, 255);
    EXPECT_EQ(std::string(sent_[i].text), "a=candidate:" + std::to_string(i + 2) + " 1 UDP 1 10.0.0.1 1 typ host");
  }
  EXPECT_EQ(sent_[32].type, uint32_t{TNET_ICE_SIG_GATHER_DONE});
  EXPECT_STREQ(sent_[32].text, "");
  sent_.clear();
  tnet_ice_agent_poll(a);
  EXPECT_TRUE(sent_.empty());
  // A line longer than a queue entry is cut to 279 characters.
  const std::string long_line = "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host " + std::string(400, 'z');
  scripted_candidate(ad, long_line.c_str());
  tnet_ice_agent_poll(a);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::string(sent_[0].text), long_line.substr(0, 279));
  // Without an emit target the taken lines are discarded.
  tnet_ice_agent_set_emit(a, nullptr, nullptr);
  scripted_candidate(ad, kIatHost);
  tnet_ice_agent_poll(a);
  tnet_ice_agent_set_emit(a, capture, this);
  tnet_ice_agent_poll(a);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(IceAgentScripted, ForcedRelayKeepsNonRelayCandidatesOutOfEverySignal) {
  // An adapter that still reports host and srflx lines: the agent filters.
  scripted_settings().local_desc_template =
      std::string(kIatCreds) + kIatHost + "\n" + kIatSrflx + "\n" + kIatRelay + "\n";
  tnet_ice_agent *a = make(1, 1);
  ASSERT_EQ(tnet_ice_agent_is_force_relay(a), 1);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::string(sent_[0].text), std::string(kIatCreds) + kIatRelay + "\n");
  sent_.clear();
  scripted_adapter *ad = scripted_last();
  scripted_run(ad, {{scripted_event::kCandidate, 0, kIatHost},
                    {scripted_event::kCandidate, 0, kIatSrflx},
                    {scripted_event::kCandidate, 0, kIatRelay}});
  tnet_ice_agent_poll(a);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_STREQ(sent_[0].text, kIatRelay);
  // Remote host candidates are ignored, relay ones taken; the remote
  // description is stripped before it is applied.
  const tnet_ice_signal host = iat_signal(TNET_ICE_SIG_REMOTE_CAND, kIatHost);
  const tnet_ice_signal relay = iat_signal(TNET_ICE_SIG_REMOTE_CAND, kIatRelay);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &host), 0);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &relay), 0);
  EXPECT_EQ(ad->remote_cands, std::vector<std::string>{kIatRelay});
  const tnet_ice_signal desc =
      iat_signal(TNET_ICE_SIG_REMOTE_DESC, std::string(kIatCreds) + kIatHost + "\n" + kIatRelay + "\n");
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  EXPECT_EQ(ad->remote_desc, std::string(kIatCreds) + kIatRelay + "\n");
}

TEST_F(IceAgentScripted, DescriptionsThatDoNotFitAreNeverSent) {
  // Longer than one signal's 2047 characters: refused with a line, never cut.
  const std::string big = std::string(kIatCreds) + std::string(2100, 'x') + "\n";
  scripted_settings().local_desc_template = big;
  tnet_ice_agent *a = make(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tnet_ice_agent_start_gathering(a), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("exceeds the 2047-byte signal"), std::string::npos);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_TRUE(sent_.empty());
  // Exactly 2047 characters still go out whole.
  std::string edge = std::string(kIatCreds);
  edge += std::string(2047 - edge.size() - 1, 'y') + "\n";
  ASSERT_EQ(edge.size(), 2047u);
  scripted_settings().local_desc_template = edge;
  tnet_ice_agent *b = make(1);
  EXPECT_EQ(tnet_ice_agent_start_gathering(b), 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::string(sent_[0].text), edge);
  sent_.clear();
  // Forced relay: a description whose stripped form does not fit (the
  // adapter's longest, 4095 bytes, without a line end to spare) is never
  // sent unstripped.
  std::string full = std::string(kIatCreds) + kIatRelay + "\n";
  full += std::string(4095 - full.size(), 'r');
  scripted_settings().local_desc_template = full;
  tnet_ice_agent *c = make(1, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tnet_ice_agent_start_gathering(c), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit once stripped"), std::string::npos);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(IceAgentScripted, ASecondDescriptionRestartsIntoForcedRelayOnce) {
  tnet_ice_agent *a = make(1);
  ASSERT_EQ(tnet_ice_agent_start_gathering(a), 0);
  scripted_adapter *first = scripted_last();
  const tnet_ice_signal desc = iat_signal(TNET_ICE_SIG_REMOTE_DESC, kIatCreds);
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  const tnet_ice_signal pub = iat_signal(TNET_ICE_SIG_REMOTE_CAND, kIatSrflx);
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &pub), 0);
  scripted_state(first, TNET_ICE_ADAPTER_CONNECTING);
  sent_.clear();
  // The peer restarted: a fresh relay-only connection, applied and gathered
  // again even though this side is controlling.
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  ASSERT_EQ(scripted_all().size(), 2u);
  scripted_adapter *second = scripted_last();
  EXPECT_TRUE(first->destroyed);
  EXPECT_EQ(second->relay_only, 1);
  EXPECT_TRUE(second->stun_host.empty());
  EXPECT_TRUE(second->remote_desc_set);
  EXPECT_TRUE(second->gather_started);
  EXPECT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
  EXPECT_EQ(tnet_ice_agent_state(a), 0u);
  EXPECT_EQ(tnet_ice_agent_is_force_relay(a), 1);
  EXPECT_EQ(tnet_ice_agent_relay_fallback_done(a), 1);
  EXPECT_EQ(tnet_ice_agent_remote_only_private(a), 0);
  // The automatic fallback is then spent.
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(a), -1);
  EXPECT_EQ(scripted_all().size(), 2u);
  // A third description restarts again, still in relay.
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  ASSERT_EQ(scripted_all().size(), 3u);
  EXPECT_EQ(scripted_last()->relay_only, 1);
  // Without TURN a restart stays on the direct path.
  tnet_ice_agent *b = make(0, 0, false);
  ASSERT_EQ(tnet_ice_agent_push_signal(b, &desc), 0);
  ASSERT_EQ(tnet_ice_agent_push_signal(b, &desc), 0);
  EXPECT_EQ(scripted_last()->relay_only, 0);
  EXPECT_EQ(tnet_ice_agent_relay_fallback_done(b), 0);
  // A failed new connection stops there.
  scripted_settings().create_fails = true;
  EXPECT_EQ(tnet_ice_agent_push_signal(b, &desc), -1);
  EXPECT_EQ(tnet_ice_agent_start_gathering(b), -1);
}

TEST_F(IceAgentScripted, AutomaticRestartIntoForcedRelay) {
  tnet_ice_agent *none = make(1, 0, false);
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(none), -1);

  tnet_ice_agent *a = make(0);
  const tnet_ice_signal desc = iat_signal(TNET_ICE_SIG_REMOTE_DESC, kIatCreds);
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  scripted_adapter *first = scripted_last();
  scripted_run(first, {{scripted_event::kCandidate, 0, kIatHost},
                       {scripted_event::kGatheringDone, 0, ""},
                       {scripted_event::kRecv, 0, "old"}});
  tnet_ice_agent_freeze(a);
  sent_.clear();
  ASSERT_EQ(tnet_ice_agent_restart_force_relay(a), 0);
  EXPECT_TRUE(first->destroyed);
  scripted_adapter *second = scripted_last();
  EXPECT_EQ(second->relay_only, 1);
  // The old connection's queues and the freeze are gone; a controlled side
  // waits for the peer's new description before it gathers.
  EXPECT_EQ(tnet_ice_agent_is_frozen(a), 0);
  tnet_ice_agent_poll(a);
  EXPECT_TRUE(sent_.empty());
  char buf[8];
  size_t len = 0;
  EXPECT_EQ(tnet_ice_agent_recv(a, buf, sizeof buf, &len), -1);
  EXPECT_FALSE(second->gather_started);
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  EXPECT_TRUE(second->gather_started);
  EXPECT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(a), -1);

  // A controlling side gathers at once; mark_relay_fallback_done spends it.
  tnet_ice_agent *c = make(1);
  sent_.clear();
  ASSERT_EQ(tnet_ice_agent_restart_force_relay(c), 0);
  EXPECT_TRUE(scripted_last()->gather_started);
  EXPECT_EQ(types(), std::vector<uint32_t>{TNET_ICE_SIG_LOCAL_DESC});
  tnet_ice_agent *d = make(1);
  tnet_ice_agent_mark_relay_fallback_done(d);
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(d), -1);
}

TEST_F(IceAgentScripted, ABurstKeepsTheNewest256AndCountsTheDrops) {
  tnet_ice_agent *a = make(1);
  scripted_adapter *ad = scripted_last();
  for (int i = 0; i < 300; ++i) {
    g_iat_clock = 2000 + i;
    const std::string d = "dgram-" + std::to_string(i);
    scripted_recv(ad, d.data(), d.size());
  }
  scripted_recv(ad, "", 0);                             // empty: ignored
  const std::string huge(TNET_ICE_DATAGRAM_MAX + 1, 'h');  // too long: ignored
  scripted_recv(ad, huge.data(), huge.size());
  EXPECT_EQ(tnet_ice_agent_recv_drops(a), 44u);
  char buf[64];
  size_t len = 0;
  uint64_t at = 0;
  ASSERT_EQ(tnet_ice_agent_recv_at(a, buf, sizeof buf, &len, &at), 0);
  EXPECT_EQ(std::string(buf, len), "dgram-44");
  EXPECT_EQ(at, 2044u);
  // A short buffer takes the head of the datagram; the rest is lost.
  ASSERT_EQ(tnet_ice_agent_recv(a, buf, 3, &len), 0);
  EXPECT_EQ(std::string(buf, len), "dgr");
  int count = 2;
  while (tnet_ice_agent_recv(a, buf, sizeof buf, &len) == 0) ++count;
  EXPECT_EQ(count, 256);
  EXPECT_EQ(std::string(buf, len), "dgram-299");
  EXPECT_EQ(tnet_ice_agent_recv(a, nullptr, 4, &len), -1);
  EXPECT_EQ(tnet_ice_agent_recv(a, buf, 4, nullptr), -1);
  // A full-size datagram arrives whole.
  const std::string full(TNET_ICE_DATAGRAM_MAX, 'f');
  scripted_recv(ad, full.data(), full.size());
  std::string big(TNET_ICE_DATAGRAM_MAX + 8, '\0');
  ASSERT_EQ(tnet_ice_agent_recv(a, big.data(), big.size(), &len), 0);
  EXPECT_EQ(len, size_t{TNET_ICE_DATAGRAM_MAX});
}

TEST_F(IceAgentScripted, SendsOnlyWhileConnectedAndStatesAreNamed) {
  tnet_ice_agent *a = make(1);
  scripted_adapter *ad = scripted_last();
  EXPECT_EQ(tnet_ice_agent_send(a, "x", 1), -1);
  const struct {
    int state;
    int sends;
  } rows[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {9, 0}};
  for (const auto &r : rows) {
    scripted_state(ad, r.state);
    EXPECT_EQ(tnet_ice_agent_state(a), r.state <= 5 ? uint32_t(r.state) : 0u);
    EXPECT_EQ(tnet_ice_agent_send(a, "hi", 2), r.sends ? 2 : -1) << r.state;
  }
  EXPECT_EQ(ad->sent.size(), 2u);
  const char *names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed", "unknown"};
  for (uint32_t s = 0; s < 7; ++s) EXPECT_STREQ(tnet_ice_state_name(s), names[s]);
  EXPECT_STREQ(tnet_ice_state_name(0xFFFFFFFFu), "unknown");
  EXPECT_EQ(tnet_ice_agent_state(nullptr), 0u);
}

TEST_F(IceAgentScripted, FrozenAgentIgnoresDescriptionsAndCandidatesButCarriesData) {
  tnet_ice_agent *a = make(0);
  scripted_adapter *ad = scripted_last();
  tnet_ice_agent_freeze(a);
  EXPECT_EQ(tnet_ice_agent_is_frozen(a), 1);
  const tnet_ice_signal desc = iat_signal(TNET_ICE_SIG_REMOTE_DESC, kIatCreds);
  const tnet_ice_signal cand = iat_signal(TNET_ICE_SIG_REMOTE_CAND, kIatHost);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &desc), 0);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &cand), 0);
  EXPECT_FALSE(ad->remote_desc_set);
  EXPECT_TRUE(ad->remote_cands.empty());
  const tnet_ice_signal done = iat_signal(TNET_ICE_SIG_GATHER_DONE, "");
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &done), 0);
  EXPECT_TRUE(ad->remote_gathering_done);
  scripted_state(ad, TNET_ICE_ADAPTER_COMPLETED);
  EXPECT_EQ(tnet_ice_agent_send(a, "ok", 2), 2);
  scripted_recv(ad, "in", 2);
  char buf[4];
  size_t len = 0;
  ASSERT_EQ(tnet_ice_agent_recv(a, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "in");
}

TEST_F(IceAgentScripted, RemoteOnlyPrivateCountsTakenCandidates) {
  tnet_ice_agent *a = make(0);
  EXPECT_EQ(tnet_ice_agent_remote_only_private(a), 0);  // nothing heard yet
  for (int i = 1; i <= 3; ++i) {
    const tnet_ice_signal c = iat_signal(
        TNET_ICE_SIG_REMOTE_CAND, "a=candidate:" + std::to_string(i) + " 1 UDP 9 192.168.1." + std::to_string(i) +
                                      " 5000 typ host");
    EXPECT_EQ(tnet_ice_agent_push_signal(a, &c), 0);
  }
  EXPECT_EQ(tnet_ice_agent_remote_only_private(a), 1);
  // A line the adapter refuses is not a candidate heard.
  const tnet_ice_signal junk = iat_signal(TNET_ICE_SIG_REMOTE_CAND, "garbage 1 2 3 8.8.8.8 9");
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &junk), -1);
  EXPECT_EQ(tnet_ice_agent_remote_only_private(a), 1);
  const tnet_ice_signal pub = iat_signal(TNET_ICE_SIG_REMOTE_CAND, kIatSrflx);
  EXPECT_EQ(tnet_ice_agent_push_signal(a, &pub), 0);
  EXPECT_EQ(tnet_ice_agent_remote_only_private(a), 0);
}

TEST_F(IceAgentScripted, SignalTextsAreReadUpTo2047Characters) {
  tnet_ice_agent *a = make(0);
  tnet_ice_signal sig{};
  sig.type = TNET_ICE_SIG_REMOTE_DESC;
  const std::string head = "a=ice-ufrag:Long\n";
  std::memset(sig.text, 'q', sizeof sig.text);  // no NUL anywhere
  std::memcpy(sig.text, head.data(), head.size());
  ASSERT_EQ(tnet_ice_agent_push_signal(a, &sig), 0);
  EXPECT_EQ(scripted_last()->remote_desc.size(), 2047u);
}

TEST_F(IceAgentScripted, SelectedInfoNamesThePairAndItsAddresses) {
  tnet_ice_agent *a = make(1);
  scripted_adapter *ad = scripted_last();
  char type[16], local[96], remote[96];
  std::memset(type, 'x', sizeof type);
  std::memset(local, 'x', sizeof local);
  tnet_ice_agent_selected_info(a, type, sizeof type, local, sizeof local, remote, sizeof remote);
  EXPECT_STREQ(type, "unknown");
  EXPECT_STREQ(local, "");
  EXPECT_STREQ(remote, "");
  ad->sel_local_line = kIatHost;
  ad->sel_remote_line = kIatSrflx;
  ad->sel_local_addr = "192.168.1.20:5000";
  ad->sel_remote_addr = "198.51.100.20:6000";
  tnet_ice_agent_selected_info(a, type, sizeof type, local, sizeof local, remote, sizeof remote);
  EXPECT_STREQ(type, "srflx");
  EXPECT_STREQ(local, "192.168.1.20:5000");
  EXPECT_STREQ(remote, "198.51.100.20:6000");
  ad->sel_local_line = kIatRelay;
  tnet_ice_agent_selected_info(a, type, sizeof type, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(type, "relay");
  // Outputs are cut to their sizes.
  char small[5];
  tnet_ice_agent_selected_info(a, nullptr, 0, small, sizeof small, nullptr, 0);
  EXPECT_STREQ(small, "192.");
  tnet_ice_agent_selected_info(nullptr, type, sizeof type, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(type, "");
}

TEST_F(IceAgentScripted, NullAgentIsSafeEverywhere) {
  char buf[4];
  size_t len = 0;
  EXPECT_EQ(tnet_ice_agent_start_gathering(nullptr), -1);
  tnet_ice_agent_poll(nullptr);
  EXPECT_EQ(tnet_ice_agent_send(nullptr, "x", 1), -1);
  EXPECT_EQ(tnet_ice_agent_recv(nullptr, buf, sizeof buf, &len), -1);
  EXPECT_EQ(tnet_ice_agent_recv_drops(nullptr), 0u);
  EXPECT_EQ(tnet_ice_agent_is_frozen(nullptr), 0);
  EXPECT_EQ(tnet_ice_agent_has_turn(nullptr), 0);
  EXPECT_EQ(tnet_ice_agent_remote_only_private(nullptr), 0);
  EXPECT_EQ(tnet_ice_agent_restart_force_relay(nullptr), -1);
  tnet_ice_agent_freeze(nullptr);
  tnet_ice_agent_set_emit(nullptr, nullptr, nullptr);
  tnet_ice_agent_mark_relay_fallback_done(nullptr);
  tnet_ice_agent_destroy(nullptr);
  EXPECT_EQ(scripted_all().size(), 0u);
}

}  // namespace
