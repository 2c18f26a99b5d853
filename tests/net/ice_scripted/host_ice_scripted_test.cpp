// The host's ICE hub over the scripted adapter, on an explicit library
// clock: host and joiner hubs trading signals as the lobby would, pings and
// round trips, path reports, failure and rebuilds with their generations,
// the signal hold and the refusals; and the path-ping datagrams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/host_ice.h"
#include "net/os.h"
#include "net/path_ping.h"
#include "net/stun.h"
#include "scripted_adapter.h"

namespace {

int64_t g_hit_clock = 1000;
int64_t hit_clock(void *) { return g_hit_clock; }

const char *const kHitHostLine = "a=candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host";
const char *const kHitPeerLine = "a=candidate:1 1 UDP 2130706431 127.0.0.1 40001 typ host";
const char *const kHitRelayLine = "a=candidate:3 1 UDP 16777215 198.51.100.1 49152 typ relay raddr 1.2.3.4 rport 1";

struct hit_signal {
  std::string peer;
  int32_t kind;
  uint32_t generation;
  std::string payload;
};

// One side of the room: its hub, what it sent and the lobby operations.
struct hit_side {
  tnet_host_ice *hub = nullptr;
  std::vector<tnet_host_ice_peer> peers;
  std::vector<std::string> ids;  // storage for peers[].id
  int32_t joining = 0;
  int32_t local_seat = 0;
  const char *stun = nullptr;
  std::vector<hit_signal> out;
  std::vector<std::string> ops;
  int op_result = 0;

  static void on_signal(const char *peer, int32_t kind, uint32_t gen, const char *payload, void *user) {
    static_cast<hit_side *>(user)->out.push_back({peer, kind, gen, payload ? payload : ""});
  }
  static int on_op(const char *json, void *user) {
    auto *s = static_cast<hit_side *>(user);
    s->ops.emplace_back(json);
    return s->op_result;
  }
  void list(const std::vector<std::pair<std::string, int32_t>> &members) {
    ids.clear();
    peers.clear();
    for (const auto &m : members) ids.push_back(m.first);
    for (size_t i = 0; i < members.size(); ++i) peers.push_back({ids[i].c_str(), members[i].second});
  }
  void update(int32_t enabled = 1) {
    tnet_host_ice_config c{};
    c.enabled = enabled;
    c.joining = joining;
    c.local_seat = local_seat;
    c.peers = peers.data();
    c.peer_count = static_cast<uint32_t>(peers.size());
    c.stun_host = stun;
    c.send_signal = on_signal;
    c.send_op = on_op;
    c.user = this;
    tnet_host_ice_update(hub, &c);
  }
  tnet_host_ice_status_record status() const {
    tnet_host_ice_status_record st;
    tnet_host_ice_status(hub, &st);
    return st;
  }
};

class HostIceScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_reset();
    g_hit_clock = 1000;
    tnet_os_set_clock(hit_clock, nullptr);
    setenv("TNET_HOST_ICE_NO_STUN", "1", 1);
    setenv("TNET_HOST_ICE_BIND", "127.0.0.1", 1);
    host_.hub = tnet_host_ice_create();
    joiner_.hub = tnet_host_ice_create();
    joiner_.joining = 1;
    joiner_.local_seat = 1;
    host_.list({{"bob", 1}});
    joiner_.list({{"alice", 0}});
  }
  void TearDown() override {
    tnet_host_ice_destroy(&host_.hub);
    tnet_host_ice_destroy(&joiner_.hub);
    EXPECT_EQ(host_.hub, nullptr);
    for (tnet_ice_agent *a : taken_) tnet_host_ice_destroy_agent(a);
    scripted_reset();
    tnet_os_set_clock(nullptr, nullptr);
    unsetenv("TNET_HOST_ICE_NO_STUN");
    unsetenv("TNET_HOST_ICE_BIND");
  }

  // Carries what `from` sent to `to`, as the lobby would, and empties it.
  static void relay(hit_side &from, hit_side &to, const char *from_id, int32_t seat) {
    std::vector<hit_signal> batch;
    batch.swap(from.out);
    for (const hit_signal &s : batch) {
      EXPECT_EQ(tnet_host_ice_push_signal(to.hub, from_id, seat, s.kind, s.generation, s.payload.c_str()), 0);
    }
  }

  // Both hubs built and connected over wired scripted adapters.
  void connect_both() {
    host_.update();
    scripted_adapter *ha = scripted_last();
    joiner_.update();
    scripted_adapter *ja = scripted_last();
    ASSERT_NE(ha, ja);
    relay(joiner_, host_, "bob", 1);
    EXPECT_TRUE(ha->remote_desc_set);
    relay(host_, joiner_, "alice", 0);
    EXPECT_TRUE(ja->remote_desc_set);
    scripted_candidate(ha, kHitHostLine);
    scripted_gathering_done(ha);
    host_.update();
    relay(host_, joiner_, "alice", 0);
    ASSERT_EQ(ja->remote_cands.size(), 1u);
    EXPECT_TRUE(ja->remote_gathering_done);
    scripted_wire(ha, ja, kHitHostLine, kHitPeerLine, "127.0.0.1:40000", "127.0.0.1:40001");
    scripted_state(ha, TNET_ICE_ADAPTER_COMPLETED);
    scripted_state(ja, TNET_ICE_ADAPTER_COMPLETED);
    host_ad_ = ha;
    joiner_ad_ = ja;
  }

  hit_side host_, joiner_;
  scripted_adapter *host_ad_ = nullptr;
  scripted_adapter *joiner_ad_ = nullptr;
  std::vector<tnet_ice_agent *> taken_;
};

TEST_F(HostIceScripted, HubsCompleteMeasureAndHandOverAFrozenAgent) {
  connect_both();
  ASSERT_NE(host_ad_, nullptr);
  // The agents' settings: no STUN, the bind address, the joiner controlling.
  EXPECT_TRUE(host_ad_->stun_host.empty());
  EXPECT_EQ(host_ad_->bind_address, "127.0.0.1");
  EXPECT_EQ(joiner_ad_->controlling, 1);
  EXPECT_EQ(host_ad_->controlling, 0);
  EXPECT_TRUE(host_ad_->turn_host.empty());

  // Pings cross the wire; each side answers the other's.
  host_.update();  // ping stamped 1000
  g_hit_clock = 1030;
  joiner_.update();  // answers with hold 30, pings with 1030
  g_hit_clock = 1050;
  host_.update();
  EXPECT_EQ(tnet_host_ice_peer_rtt_ms(host_.hub, 1), 0);  // instant wire, 30 ms hold: 0
  ASSERT_FALSE(joiner_ad_->sent.empty());
  EXPECT_EQ(joiner_ad_->sent[0], "TNETHP1Q1000 30");
  EXPECT_EQ(host_ad_->sent.back(), "TNETHP1Q1030 20");
  g_hit_clock = 1060;
  joiner_.update();
  EXPECT_EQ(tnet_host_ice_peer_rtt_ms(joiner_.hub, 0), 0);

  // The joiner reported its direct path once.
  ASSERT_EQ(joiner_.ops.size(), 1u);
  EXPECT_EQ(joiner_.ops[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
  EXPECT_TRUE(host_.ops.empty());

  tnet_host_ice_status_record st = host_.status();
  EXPECT_EQ(st.role, TNET_HOST_ICE_HOST);
  ASSERT_EQ(st.peer_count, 1u);
  EXPECT_EQ(st.completed, 1u);
  EXPECT_STREQ(st.peers[0].peer_id, "bob");
  EXPECT_EQ(st.peers[0].seat, 1);
  EXPECT_EQ(st.peers[0].ice_state, 4u);
  EXPECT_STREQ(st.peers[0].path, "host");
  EXPECT_EQ(st.peers[0].generation, 1u);
  st = joiner_.status();
  EXPECT_EQ(st.role, TNET_HOST_ICE_JOINER);
  EXPECT_EQ(st.path_reports, 1u);
  EXPECT_STREQ(st.last_report, "direct");

  EXPECT_EQ(tnet_host_ice_take_completed(host_.hub, "carol"), nullptr);
  EXPECT_EQ(tnet_host_ice_peer_completed(host_.hub, "bob"), 1);
  tnet_ice_agent *a = tnet_host_ice_take_completed(host_.hub, "bob");
  ASSERT_NE(a, nullptr);
  taken_.push_back(a);
  EXPECT_EQ(tnet_ice_agent_is_frozen(a), 1);
  EXPECT_EQ(host_.status().peer_count, 0u);
  EXPECT_EQ(tnet_host_ice_peer_rtt_ms(host_.hub, 1), -1);
  // Detached: its signals reach nobody, remote candidates are ignored, and it
  // still carries datagrams.
  const size_t before = host_.out.size();
  scripted_candidate(host_ad_, kHitHostLine);
  tnet_ice_agent_poll(a);
  EXPECT_EQ(host_.out.size(), before);
  tnet_ice_signal cand{};
  cand.type = TNET_ICE_SIG_REMOTE_CAND;
  std::snprintf(cand.text, sizeof cand.text, "%s", kHitPeerLine);
  tnet_ice_agent_push_signal(a, &cand);
  EXPECT_EQ(host_ad_->remote_cands.size(), 0u);
  EXPECT_EQ(tnet_ice_agent_send(a, "x", 1), 1);
  EXPECT_FALSE(host_ad_->destroyed);
}

TEST_F(HostIceScripted, RoundTripEstimateFromAnswers) {
  connect_both();
  scripted_wire(host_ad_, joiner_ad_, kHitHostLine, kHitPeerLine, "a", "b");
  host_ad_->wire = nullptr;  // the host's pings go nowhere; answers are scripted
  g_hit_clock = 5000;
  host_.update();
  struct Row {
    int64_t at;
    const char *datagram;
    int32_t rtt;
  };
  const Row rows[] = {
      {5000, "TNETHP1Q4950 10", 40},            // first sample: 50 - 10
      {5020, "TNETHP1Q5000 0", 35},             // (3 * 40 + 20 + 2) / 4
      {5200, "TNETHP1Q5100 500", 26},           // hold longer than the span: sample 0
      {5300, "TNETHP1Q99999 0", 26},            // stamped in the future: ignored
      {65400, "TNETHP1Q5400 0", 26},            // 60000 ms old: ignored
      {65400, "TNETHP1Q5401 0", (3 * 26 + 59999 + 2) / 4},  // 59999 ms: taken
      {65400, "TNETHP1Q65300 01", (3 * 26 + 59999 + 2) / 4},  // not the exact form: ignored
  };
  for (const Row &r : rows) {
    g_hit_clock = r.at;
    scripted_recv(host_ad_, r.datagram, std::strlen(r.datagram));
    host_.update();
    EXPECT_EQ(tnet_host_ice_peer_rtt_ms(host_.hub, 1), r.rtt) << r.datagram;
  }
  // A ping is answered with its stamp and the time it waited.
  g_hit_clock = 70000;
  const std::string ping = "TNETHP1P777 0";
  scripted_recv(host_ad_, ping.data(), ping.size());
  const std::string long_ping = "TNETHP1P778 0" + std::string(60, ' ');
  scripted_recv(host_ad_, long_ping.data(), long_ping.size());
  host_ad_->sent.clear();
  g_hit_clock = 70025;
  host_.update();
  ASSERT_EQ(host_ad_->sent.size(), 2u);  // the answer and the next ping
  EXPECT_EQ(host_ad_->sent[0], "TNETHP1Q777 25");
  EXPECT_EQ(host_ad_->sent[1], "TNETHP1P70025 0");
  // The next ping waits 1000 ms.
  g_hit_clock = 71024;
  host_.update();
  EXPECT_EQ(host_ad_->sent.size(), 2u);
  g_hit_clock = 71025;
  host_.update();
  EXPECT_EQ(host_ad_->sent.size(), 3u);
}

TEST_F(HostIceScripted, JoinerPathReportsAndReReports) {
  connect_both();
  joiner_.op_result = -1;  // the lobby refuses: tried again next update
  joiner_.update();
  joiner_.update();
  EXPECT_EQ(joiner_.ops.size(), 2u);
  EXPECT_EQ(joiner_.status().path_reports, 0u);
  joiner_.op_result = 0;
  joiner_.update();
  EXPECT_EQ(joiner_.ops.size(), 3u);
  EXPECT_EQ(joiner_.status().path_reports, 1u);
  const int64_t reported = g_hit_clock;
  g_hit_clock = reported + 44999;
  joiner_.update();
  EXPECT_EQ(joiner_.ops.size(), 3u);
  g_hit_clock = reported + 45000;
  joiner_.update();
  EXPECT_EQ(joiner_.ops.size(), 4u);
  // A relay pair reports "direct" without a type.
  joiner_ad_->sel_local_line = kHitRelayLine;
  g_hit_clock = reported + 90000;
  joiner_.update();
  ASSERT_EQ(joiner_.ops.size(), 5u);
  EXPECT_EQ(joiner_.ops[4], "{\"op\":\"path_report\",\"path\":\"direct\"}");
}

TEST_F(HostIceScripted, JoinerFailsRetriesWithTheNextGeneration) {
  joiner_.update();
  ASSERT_EQ(joiner_.out.size(), 1u);
  EXPECT_EQ(joiner_.out[0].kind, TNET_HOST_ICE_KIND_DESC);
  EXPECT_EQ(joiner_.out[0].generation, 1u);
  EXPECT_EQ(joiner_.out[0].peer, "alice");
  scripted_adapter *first = scripted_last();
  g_hit_clock = 1000 + 24999;
  joiner_.update();
  EXPECT_TRUE(joiner_.ops.empty());
  g_hit_clock = 1000 + 25000;
  joiner_.update();
  ASSERT_EQ(joiner_.ops.size(), 1u);
  EXPECT_EQ(joiner_.ops[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  EXPECT_STREQ(joiner_.status().last_report, "fail");
  g_hit_clock = 1000 + 25000 + 19999;
  joiner_.update();
  EXPECT_EQ(scripted_last(), first);
  // The rebuild's description already carries the new generation.
  g_hit_clock = 1000 + 45000;
  joiner_.update();
  ASSERT_NE(scripted_last(), first);
  EXPECT_TRUE(first->destroyed);
  EXPECT_EQ(joiner_.status().peers[0].generation, 2u);
  ASSERT_EQ(joiner_.out.size(), 2u);
  EXPECT_EQ(joiner_.out[1].generation, 2u);

  // A failed agent does not wait 25 s; "fail" is not reported twice.
  scripted_state(scripted_last(), TNET_ICE_ADAPTER_FAILED);
  g_hit_clock += 1;
  joiner_.update();
  EXPECT_EQ(joiner_.ops.size(), 1u);
  // A rebuild that cannot make its agent leaves none (nothing to take) and
  // is tried again at the next retry time with a further generation.
  scripted_settings().create_fails = true;
  g_hit_clock += 20000;
  joiner_.update();
  tnet_host_ice_status_record st = joiner_.status();
  ASSERT_EQ(st.peer_count, 1u);
  EXPECT_EQ(st.peers[0].ice_state, 0u);
  EXPECT_EQ(st.peers[0].generation, 3u);
  EXPECT_EQ(tnet_host_ice_take_completed(joiner_.hub, "alice"), nullptr);
  const size_t made = scripted_all().size();
  g_hit_clock += 19999;
  joiner_.update();
  EXPECT_EQ(scripted_all().size(), made);
  g_hit_clock += 1;
  joiner_.update();
  EXPECT_EQ(scripted_all().size(), made + 1);
  EXPECT_EQ(joiner_.status().peers[0].generation, 4u);
  EXPECT_EQ(joiner_.out.back().generation, 4u);

  // Generations wrap from 255 to 1.
  for (uint32_t gen = 5; gen <= 256; ++gen) {
    scripted_state(scripted_last(), TNET_ICE_ADAPTER_FAILED);
    g_hit_clock += 1;
    joiner_.update();
    g_hit_clock += 20000;
    joiner_.update();
  }
  EXPECT_EQ(joiner_.status().peers[0].generation, 1u);
  EXPECT_EQ(joiner_.out.back().generation, 1u);
  for (size_t i = 0; i + 1 < scripted_all().size(); ++i) EXPECT_TRUE(scripted_all()[i]->destroyed);
}

TEST_F(HostIceScripted, HostGenerationRule) {
  host_.update();
  scripted_adapter *first = scripted_last();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->gather_started);  // the host waits for the joiner
  const char *desc = "a=ice-ufrag:Jn01\na=ice-pwd:joinerpassword0123456789\n";
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 0, desc), 0);  // generation 0: ignored
  EXPECT_FALSE(first->remote_desc_set);
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 133, 1, kHitPeerLine), 0);  // before any description
  EXPECT_TRUE(first->remote_cands.empty());
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 1, desc), 0);
  EXPECT_TRUE(first->remote_desc_set);
  ASSERT_EQ(host_.out.size(), 1u);
  EXPECT_EQ(host_.out[0].generation, 1u);
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 1, desc), 0);  // the same generation: ignored
  EXPECT_EQ(scripted_last(), first);
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 133, 2, kHitPeerLine), 0);  // another generation
  EXPECT_TRUE(first->remote_cands.empty());
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 133, 1, kHitPeerLine), 0);
  EXPECT_EQ(first->remote_cands.size(), 1u);
  // A new generation rebuilds the agent.
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 2, desc), 0);
  scripted_adapter *second = scripted_last();
  ASSERT_NE(second, first);
  EXPECT_TRUE(first->destroyed);
  EXPECT_TRUE(second->remote_desc_set);
  EXPECT_EQ(host_.status().peers[0].generation, 2u);
  EXPECT_EQ(host_.out.back().generation, 2u);
  // A rebuild that fails frees the slot and keeps the description: the next
  // update builds the slot again and takes it.
  scripted_settings().create_fails = true;
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 3, desc), 0);
  EXPECT_TRUE(second->destroyed);
  EXPECT_EQ(host_.status().peer_count, 0u);
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "bob"), 1u);
  host_.update();
  scripted_adapter *third = scripted_last();
  ASSERT_NE(third, second);
  EXPECT_TRUE(third->remote_desc_set);
  EXPECT_EQ(host_.status().peers[0].generation, 3u);
  // A frozen (completed) agent takes nothing.
  scripted_state(third, TNET_ICE_ADAPTER_COMPLETED);
  host_.update();
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 133, 3, kHitPeerLine), 0);
  EXPECT_TRUE(third->remote_cands.empty());
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 4, desc), 0);
  EXPECT_EQ(scripted_last(), third);
}

TEST_F(HostIceScripted, RefusedSignals) {
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 1, "x"), -1);  // role 0
  host_.update();
  scripted_adapter *bob = scripted_last();
  joiner_.update();
  const std::string long_id(64, 'p');
  struct Row {
    hit_side *side;
    const char *id;
    int32_t seat;
    int32_t kind;
    uint32_t gen;
  };
  const Row rows[] = {
      {&host_, "", 1, 131, 1},           {&host_, long_id.c_str(), 1, 131, 1}, {&host_, nullptr, 1, 131, 1},
      {&host_, "bob", -1, 131, 1},       {&host_, "bob", 1, 130, 1},           {&host_, "bob", 1, 132, 1},
      {&host_, "bob", 1, 134, 1},        {&host_, "bob", 1, 136, 1},           {&host_, "bob", 1, 137, 1},
      {&host_, "bob", 1, 131, 256},      {&joiner_, "mallory", 0, 131, 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tnet_host_ice_push_signal(r.side->hub, r.id, r.seat, r.kind, r.gen, "a=ice-ufrag:x"), -1)
        << (r.id ? r.id : "(null)") << " " << r.kind << " " << r.gen;
  }
  EXPECT_EQ(host_.status().refused, 11u);  // the role-0 refusal and ten rows
  EXPECT_EQ(joiner_.status().refused, 1u);
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "bob"), 0u);
  for (int32_t k = 131; k <= 136; ++k) EXPECT_EQ(tnet_host_ice_sig_is_ours(k), 1) << k;
  EXPECT_EQ(tnet_host_ice_sig_is_ours(130), 0);
  EXPECT_EQ(tnet_host_ice_sig_is_ours(137), 0);
  // An over-long payload is cut to one signal's text.
  const std::string big = "a=ice-ufrag:x\n" + std::string(5000, 'a');
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 1, big.c_str()), 0);
  EXPECT_EQ(bob->remote_desc.size(), size_t{TNET_ICE_SIGNAL_TEXT_MAX});
}

TEST_F(HostIceScripted, HeldSignalsWaitForTheirSlot) {
  host_.list({{"carol", 2}});
  host_.update();
  const char *desc = "a=ice-ufrag:Jn01\na=ice-pwd:joinerpassword0123456789\n";
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 131, 1, desc), 0);
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 1, 133, 1, kHitPeerLine), 0);
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "bob", 5, 133, 1, kHitHostLine), 0);  // another seat
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "bob"), 3u);
  host_.list({{"carol", 2}, {"bob", 1}});
  host_.update();
  scripted_adapter *bob = scripted_last();
  EXPECT_TRUE(bob->remote_desc_set);
  ASSERT_EQ(bob->remote_cands.size(), 1u);  // description first, then the candidate of its seat
  EXPECT_EQ(bob->remote_cands[0], kHitPeerLine);
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "bob"), 0u);

  // Expiry: 30000 ms after the peer's first held signal.
  EXPECT_EQ(tnet_host_ice_push_signal(host_.hub, "dave", 3, 133, 1, kHitPeerLine), 0);
  g_hit_clock = 1000 + 30000;
  host_.update();
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "dave"), 1u);
  g_hit_clock = 1000 + 30001;
  host_.update();
  EXPECT_EQ(tnet_host_ice_held_count(host_.hub, "dave"), 0u);
}

TEST(SigHold, BoundsAndOrder) {
  tnet_sig_hold hold{};
  auto *sig = new tnet_ice_signal();
  for (int i = 0; i < 24; ++i) {
    sig->type = TNET_ICE_SIG_REMOTE_CAND;
    std::snprintf(sig->text, sizeof sig->text, "c%d", i);
    EXPECT_EQ(tnet_sig_hold_push(&hold, "p", 1, sig, 100), 0);
  }
  EXPECT_EQ(tnet_sig_hold_push(&hold, "p", 1, sig, 100), -1);  // the 25th
  EXPECT_EQ(hold.dropped, 1u);
  EXPECT_EQ(tnet_sig_hold_count(&hold, "p"), 24u);
  ASSERT_NE(tnet_sig_hold_get(&hold, "p", 0), nullptr);
  EXPECT_STREQ(tnet_sig_hold_get(&hold, "p", 0)->sig.text, "c0");
  EXPECT_STREQ(tnet_sig_hold_get(&hold, "p", 23)->sig.text, "c23");
  EXPECT_EQ(tnet_sig_hold_get(&hold, "p", 24), nullptr);
  EXPECT_EQ(tnet_sig_hold_push(&hold, "", 1, sig, 100), -1);
  EXPECT_EQ(tnet_sig_hold_push(&hold, std::string(64, 'q').c_str(), 1, sig, 100), -1);
  EXPECT_EQ(tnet_sig_hold_push(&hold, "p", 1, nullptr, 100), -1);
  EXPECT_EQ(tnet_sig_hold_push(nullptr, "p", 1, sig, 100), -1);
  EXPECT_EQ(hold.dropped, 1u);  // refusals are not drops
  for (int i = 1; i < 8; ++i) EXPECT_EQ(tnet_sig_hold_push(&hold, std::to_string(i).c_str(), 0, sig, 100 + i), 0);
  EXPECT_EQ(tnet_sig_hold_push(&hold, "ninth", 0, sig, 100), -1);  // the table is full
  EXPECT_EQ(hold.dropped, 2u);
  tnet_sig_hold_expire(&hold, 50, 0);  // a clock before the entries: nothing
  EXPECT_EQ(tnet_sig_hold_count(&hold, "p"), 24u);
  tnet_sig_hold_expire(&hold, 104, 1);  // entries made at 100..102 are older than 1 ms
  EXPECT_EQ(tnet_sig_hold_count(&hold, "p"), 0u);
  EXPECT_EQ(tnet_sig_hold_count(&hold, "3"), 1u);
  EXPECT_EQ(tnet_sig_hold_count(&hold, "4"), 1u);
  tnet_sig_hold_drop(&hold, "4");
  EXPECT_EQ(tnet_sig_hold_count(&hold, "4"), 0u);
  tnet_sig_hold_clear(&hold);
  EXPECT_EQ(tnet_sig_hold_count(&hold, "7"), 0u);
  delete sig;
}

TEST_F(HostIceScripted, MembershipDecidesTheSlots) {
  host_.list({{"p1", 1}, {"p2", 2}, {"p3", 3}, {"p4", 4}, {"p5", 5}, {"p6", 6}, {"p7", 7}, {"p8", 8}});
  host_.update();
  tnet_host_ice_status_record st = host_.status();
  EXPECT_EQ(st.peer_count, 7u);  // only the first seven
  for (uint32_t i = 0; i < st.peer_count; ++i) EXPECT_STRNE(st.peers[i].peer_id, "p8");
  EXPECT_EQ(scripted_all().size(), 7u);
  // A changed seat gives a fresh agent; a peer no longer listed loses its slot;
  // an over-long id gets none.
  host_.list({{"p1", 9}, {std::string(64, 'x'), 2}});
  host_.update();
  st = host_.status();
  ASSERT_EQ(st.peer_count, 1u);
  EXPECT_EQ(st.peers[0].seat, 9);
  EXPECT_EQ(scripted_all().size(), 8u);
  for (size_t i = 0; i < 7; ++i) EXPECT_TRUE(scripted_all()[i]->destroyed);
  // A joiner whose own seat changes starts again.
  joiner_.update();
  scripted_adapter *j1 = scripted_last();
  joiner_.local_seat = 2;
  joiner_.update();
  EXPECT_TRUE(j1->destroyed);
  EXPECT_NE(scripted_last(), j1);
  // Agent creation failure frees the slot; the next update tries again.
  host_.list({{"p1", 9}, {"p2", 2}});
  scripted_settings().create_fails = true;
  host_.update();
  EXPECT_EQ(host_.status().peer_count, 1u);
  host_.update();
  EXPECT_EQ(host_.status().peer_count, 2u);
  // Disabled: everything goes, role 0.
  host_.update(0);
  st = host_.status();
  EXPECT_EQ(st.role, 0);
  EXPECT_EQ(st.peer_count, 0u);
  for (scripted_adapter *a : scripted_all()) {
    if (a->controlling == 0) {
      EXPECT_TRUE(a->destroyed);  // the host's
    }
  }
}

TEST_F(HostIceScripted, StunSettings) {
  unsetenv("TNET_HOST_ICE_NO_STUN");
  unsetenv("TNET_HOST_ICE_BIND");
  host_.stun = "stun.kelvantor.test";
  host_.update();
  EXPECT_EQ(scripted_last()->stun_host, "stun.kelvantor.test");
  EXPECT_EQ(scripted_last()->stun_port, 3478);
  EXPECT_TRUE(scripted_last()->bind_address.empty());
  host_.stun = "";  // given but empty: none
  host_.list({{"bob", 2}});
  host_.update();
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  host_.stun = nullptr;  // the default server: none while it is not set
  host_.list({{"bob", 4}});
  host_.update();
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  // The default is the library's one STUN setting, on port 19302; the
  // hub's agents follow a change of it.
  tnet_stun_set_default_server("stun.default.test");
  host_.list({{"bob", 5}});
  host_.update();
  EXPECT_EQ(scripted_last()->stun_host, "stun.default.test");
  EXPECT_EQ(scripted_last()->stun_port, 19302);
  tnet_stun_set_default_server(nullptr);
  host_.list({{"bob", 6}});
  host_.update();
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  tnet_stun_set_default_server("stun.default.test");
  setenv("TNET_HOST_ICE_NO_STUN", "1x", 1);
  host_.stun = "stun.kelvantor.test";
  host_.list({{"bob", 3}});
  host_.update();
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  host_.stun = nullptr;  // nor the default one
  host_.list({{"bob", 7}});
  host_.update();
  EXPECT_TRUE(scripted_last()->stun_host.empty());
  tnet_stun_set_default_server(nullptr);
}

TEST(PathPing, WriterAndExactReader) {
  char out[64];
  EXPECT_EQ(tnet_path_ping_format(out, sizeof out, "TNETHP1", 'P', 18446744073709551615ull, 4294967295u), 39);
  EXPECT_STREQ(out, "TNETHP1P18446744073709551615 4294967295");
  EXPECT_EQ(tnet_path_ping_format(out, 10, "TNETHP1", 'Q', 5, 0), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(tnet_path_ping_format(out, sizeof out, "TNETHP1", 'X', 5, 0), -1);
  EXPECT_EQ(tnet_path_ping_format(out, sizeof out, "TNETHP1TNETHP1TNETHP1", 'P', 5, 0), -1);
  struct Row {
    std::string text;
    int rc;
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t hold = 0;
  };
  const Row rows[] = {
      {"TNETHP1P0 0", 0, 'P', 0, 0},
      {"TNETHP1Q18446744073709551615 4294967295", 0, 'Q', 18446744073709551615ull, 4294967295u},
      {"TNETHP1Q18446744073709551616 0", -1},  // stamp overflows
      {"TNETHP1Q1 4294967296", -1},            // hold overflows
      {"TNETHP1Q01 0", -1},                    // leading zero
      {"TNETHP1Q1 00", -1},
      {"TNETHP1Q+1 0", -1},
      {"TNETHP1Q-1 0", -1},
      {"TNETHP1Q1  0", -1},
      {"TNETHP1Q 1 0", -1},
      {"TNETHP1Q1 0 ", -1},
      {"TNETHP1Q1", -1},
      {"TNETHP1Q1 ", -1},
      {"TNETHP1X1 0", -1},
      {"TNETIR2P1 0", -1},
      {std::string("TNETHP1P1 0\0", 12), -1},
      {"TNETHP1P1 0" + std::string(52, '0'), -1},  // 63 bytes, still not the form
      {"", -1},
  };
  for (const Row &r : rows) {
    char kind = 'z';
    uint64_t stamp = 7;
    uint32_t hold = 9;
    EXPECT_EQ(tnet_path_ping_parse(r.text.data(), r.text.size(), "TNETHP1", &kind, &stamp, &hold), r.rc) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(kind, r.kind);
      EXPECT_EQ(stamp, r.stamp);
      EXPECT_EQ(hold, r.hold);
    } else {
      EXPECT_EQ(kind, 'z');
      EXPECT_EQ(stamp, 7u);
    }
  }
  const std::string long64(64, '1');
  EXPECT_EQ(tnet_path_ping_parse(long64.data(), long64.size(), "TNETHP1", nullptr, nullptr, nullptr), -1);
  // Samples.
  EXPECT_EQ(tnet_path_ping_sample(100, 10, 150, 59999), 40);
  EXPECT_EQ(tnet_path_ping_sample(100, 80, 150, 59999), 0);
  EXPECT_EQ(tnet_path_ping_sample(151, 0, 150, 59999), -1);
  EXPECT_EQ(tnet_path_ping_sample(0, 0, 59999, 59999), 59999);
  EXPECT_EQ(tnet_path_ping_sample(0, 0, 60000, 59999), -1);
}

}  // namespace
