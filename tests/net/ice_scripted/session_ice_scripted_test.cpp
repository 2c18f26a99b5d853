// The game session over ICE, on the scripted adapter: single agents and the
// host's hub carrying a lockstep match, adoption and its refusals, the
// automatic TURN relay fallback (its decision as a table, then in the pump
// on the hand-driven clock) and the ICE statistics.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/ice_agent.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"
#include "scripted_adapter.h"
#include "session_harness.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kSitSession = 0x1CE5;
const char *const kSitHostLine = "a=candidate:1 1 UDP 2130706431 10.0.1.2 5000 typ host";
const char *const kSitSrflxLine = "a=candidate:2 1 UDP 1694498815 203.0.113.9 6000 typ srflx raddr 10.0.2.2 rport 6000";
const char *const kSitRelayLine = "a=candidate:3 1 UDP 16777215 198.51.100.1 49152 typ relay raddr 0.0.0.0 rport 0";
const char *const kSitPrivateLine = "a=candidate:4 1 UDP 2130706431 192.168.1.7 5000 typ host";

// Signals each session emitted, by the seat object that owns the session.
std::map<const void *, std::vector<tnet_ice_signal>> g_sit_signals;

void sit_emit(const tnet_ice_signal *sig, void *user) { g_sit_signals[user].push_back(*sig); }

// Makes the seat's session and routes its ICE signals into g_sit_signals.
bool sit_make(LockstepSeat &seat, uint32_t seats, uint32_t local, TestClock *clock, uint32_t active_mask = 0) {
  if (!seat.create(seats, local, 3, 3, kSitSession, clock, active_mask)) return false;
  seat.session->host.emit_signal = sit_emit;
  return true;
}

TNetIceConfig sit_config(uint8_t controlling, bool turn);

// Seats 0, 1 and 2 of three.
void sit_make_three(LockstepSeat &host, LockstepSeat &g1, LockstepSeat &g2, TestClock &clock) {
  ASSERT_TRUE(sit_make(host, 3, 0, &clock));
  ASSERT_TRUE(sit_make(g1, 3, 1, &clock));
  ASSERT_TRUE(sit_make(g2, 3, 2, &clock));
}

// Seat 0 and seat 1 of two, each on a single agent (the host controlling).
void sit_start_pair(LockstepSeat &host, LockstepSeat &guest, TestClock &clock, bool turn) {
  ASSERT_TRUE(sit_make(host, 2, 0, &clock));
  ASSERT_TRUE(sit_make(guest, 2, 1, &clock));
  TNetIceConfig hc = sit_config(1, turn), gc = sit_config(0, turn);
  ASSERT_EQ(tnet_session_start_ice(host.session, &hc), 0);
  ASSERT_EQ(tnet_session_start_ice(guest.session, &gc), 0);
}

TNetIceConfig sit_config(uint8_t controlling, bool turn) {
  TNetIceConfig cfg{};
  cfg.controlling = controlling;
  if (turn) {
    cfg.turn_host = "198.51.100.1";
    cfg.turn_user = "1700000000:kelvantor";
    cfg.turn_pass = "pass";
  }
  return cfg;
}

// The lobby's part: every signal `from` emitted goes to the other side as
// its remote counterpart (1 -> 2, 3 -> 4, 5 -> 5). `seat` >= 1 pushes into
// that hub seat of `to`, else into its single agent. Signals of hub agents
// are delivered only to `only_seat` when it is set.
void sit_relay(const LockstepSeat &from, LockstepSeat &to, uint32_t seat = 0, int only_seat = -1) {
  std::vector<tnet_ice_signal> &list = g_sit_signals[&from];
  std::vector<tnet_ice_signal> keep;
  for (tnet_ice_signal sig : list) {
    if (only_seat >= 0 && sig.seat != only_seat) {
      keep.push_back(sig);
      continue;
    }
    if (sig.type == TNET_ICE_SIG_LOCAL_DESC) sig.type = TNET_ICE_SIG_REMOTE_DESC;
    else if (sig.type == TNET_ICE_SIG_LOCAL_CAND) sig.type = TNET_ICE_SIG_REMOTE_CAND;
    sig.seat = 255;
    if (seat) tnet_session_push_signal_from(to.session, seat, &sig);
    else tnet_session_push_signal(to.session, &sig);
  }
  list = keep;
}

scripted_adapter *sit_adapter_of(const tnet_ice_agent *agent) {
  // Adapters are made in order; an agent's current one is the newest whose
  // callbacks point at it.
  for (auto it = scripted_all().rbegin(); it != scripted_all().rend(); ++it) {
    if ((*it)->cb.user == agent && !(*it)->destroyed) return *it;
  }
  return nullptr;
}

void sit_complete(scripted_adapter *a) {
  scripted_run(a, {{scripted_event::kState, TNET_ICE_ADAPTER_CONNECTING, ""},
                   {scripted_event::kState, TNET_ICE_ADAPTER_CONNECTED, ""},
                   {scripted_event::kState, TNET_ICE_ADAPTER_COMPLETED, ""}});
}

// Pumps every seat, 1 ms per round, until each published `ticks` rows.
void sit_play(std::vector<LockstepSeat *> seats, uint32_t ticks, TestClock &clock, uint32_t rounds = 20000) {
  for (uint32_t i = 0; i < rounds; ++i) {
    bool all = true;
    for (LockstepSeat *s : seats) {
      while (s->step(ticks)) {
      }
      all = all && s->published >= ticks;
    }
    if (all) return;
    clock.advance(1);
  }
}

class SessionIceScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_reset();
    g_sit_signals.clear();
  }
  void TearDown() override {
    g_sit_signals.clear();
    // Sessions (and the agents they own) are gone by now; the records go.
  }
};

TEST_F(SessionIceScripted, TwoSingleAgentsCarryALockstepMatch) {
  TestClock clock;
  {
    LockstepSeat host, guest;
    sit_start_pair(host, guest, clock, false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(host.session->transport.kind, uint32_t{TNET_TRANSPORT_ICE});
    EXPECT_EQ(host.session->state, uint32_t{TNET_SESSION_IDLE});
    EXPECT_EQ(host.session->ice_started_ms, uint64_t(clock.now()));
    // The controlling host spoke first; the guest answers once it heard it.
    ASSERT_EQ(g_sit_signals[&host].size(), 1u);
    EXPECT_TRUE(g_sit_signals[&guest].empty());
    sit_relay(host, guest);
    ASSERT_EQ(g_sit_signals[&guest].size(), 1u);
    sit_relay(guest, host);
    scripted_adapter *ha = sit_adapter_of(host.session->ice_agent);
    scripted_adapter *ga = sit_adapter_of(guest.session->ice_agent);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(ga, nullptr);
    EXPECT_TRUE(ha->remote_desc_set);
    EXPECT_TRUE(ga->remote_desc_set);
    // Candidates trickle through the pump's poll.
    scripted_run(ha, {{scripted_event::kCandidate, 0, kSitHostLine}, {scripted_event::kGatheringDone, 0, ""}});
    tnet_session_pump(host.session);
    sit_relay(host, guest);
    EXPECT_EQ(ga->remote_cands, std::vector<std::string>{kSitHostLine});
    EXPECT_TRUE(ga->remote_gathering_done);

    tnet_session_stats st;
    tnet_session_get_stats(host.session, &st);
    EXPECT_STREQ(st.ice_path, "unknown");  // nothing selected yet
    EXPECT_EQ(st.ice_state, 0u);

    scripted_wire(ha, ga, kSitHostLine, kSitSrflxLine, "10.0.1.2:5000", "203.0.113.9:6000");
    sit_complete(ha);
    sit_complete(ga);
    clock.advance(7);
    tnet_session_pump(host.session);
    EXPECT_EQ(host.session->ice_connected_ms, uint64_t(clock.now()));
    EXPECT_TRUE(tnet_ice_agent_is_frozen(host.session->ice_agent));  // no TURN: frozen once completed
    sit_play({&host, &guest}, 300, clock);
    EXPECT_EQ(host.published, 300u);
    EXPECT_EQ(guest.published, 300u);
    EXPECT_EQ(host.mismatches, 0u);
    EXPECT_EQ(guest.mismatches, 0u);

    tnet_session_get_stats(host.session, &st);
    EXPECT_EQ(st.ice_state, 4u);
    EXPECT_STREQ(st.ice_path, "srflx");
    EXPECT_STREQ(st.ice_local, "10.0.1.2:5000");
    EXPECT_STREQ(st.ice_remote, "203.0.113.9:6000");
    EXPECT_EQ(st.ice_recv_drops, 0);
    tnet_session_get_stats(guest.session, &st);
    EXPECT_STREQ(st.ice_path, "host");
    EXPECT_EQ(tnet_session_ice_state(guest.session), 4);
    // A failed agent reads "failed".
    scripted_state(ga, TNET_ICE_ADAPTER_FAILED);
    tnet_session_get_stats(guest.session, &st);
    EXPECT_STREQ(st.ice_path, "failed");
    EXPECT_EQ(st.ice_state, 5u);
  }
  // The sessions destroyed their agents and so their connections.
  for (scripted_adapter *a : scripted_all()) EXPECT_TRUE(a->destroyed);
}

TEST_F(SessionIceScripted, HostHubWithMask110RunsTwoGuestsThroughTheHost) {
  TestClock clock;
  LockstepSeat host, g1, g2;
  sit_make_three(host, g1, g2, clock);
  if (HasFatalFailure()) return;
  TNetIceConfig hub_cfg = sit_config(1, true);
  hub_cfg.local_port = 40000;
  ASSERT_EQ(tnet_session_start_ice_hub(host.session, &hub_cfg, 0b110), 0);
  EXPECT_EQ(host.session->hub_seat_mask, 0b110u);
  EXPECT_EQ(host.session->transport.kind, uint32_t{TNET_TRANSPORT_ICE_HUB});
  ASSERT_EQ(scripted_all().size(), 2u);
  for (scripted_adapter *a : scripted_all()) {
    EXPECT_EQ(a->controlling, 0);  // the hub's agents are controlled, on any port
    EXPECT_EQ(a->port_min, 0);
    EXPECT_FALSE(a->gather_started);
  }
  EXPECT_EQ(host.session->hub_agents[0], nullptr);
  EXPECT_EQ(host.session->hub_agents[3], nullptr);
  TNetIceConfig gc = sit_config(1, false);
  ASSERT_EQ(tnet_session_start_ice(g1.session, &gc), 0);
  ASSERT_EQ(tnet_session_start_ice(g2.session, &gc), 0);
  sit_relay(g1, host, 1);
  sit_relay(g2, host, 2);
  // Each hub agent answered with its seat written into the signal.
  ASSERT_EQ(g_sit_signals[&host].size(), 2u);
  EXPECT_EQ(g_sit_signals[&host][0].seat, 1);
  EXPECT_EQ(g_sit_signals[&host][1].seat, 2);
  sit_relay(host, g1, 0, 1);
  sit_relay(host, g2, 0, 2);
  scripted_adapter *h1 = sit_adapter_of(host.session->hub_agents[1]);
  scripted_adapter *h2 = sit_adapter_of(host.session->hub_agents[2]);
  scripted_adapter *a1 = sit_adapter_of(g1.session->ice_agent);
  scripted_adapter *a2 = sit_adapter_of(g2.session->ice_agent);
  ASSERT_TRUE(h1 && h2 && a1 && a2);
  EXPECT_TRUE(a1->remote_desc_set && a2->remote_desc_set && h1->remote_desc_set && h2->remote_desc_set);
  scripted_wire(h1, a1, kSitRelayLine, kSitHostLine, "198.51.100.1:49152", "10.0.1.2:5000");
  scripted_wire(h2, a2, kSitHostLine, kSitHostLine, "10.0.0.1:5000", "10.0.2.2:5000");

  // One guest through: the hub is still pending, its state the lowest.
  sit_complete(h1);
  scripted_state(h2, TNET_ICE_ADAPTER_CONNECTING);
  tnet_session_pump(host.session);
  EXPECT_EQ(host.session->state, uint32_t{TNET_SESSION_IDLE});
  EXPECT_EQ(tnet_session_ice_state(host.session), 2);
  tnet_session_stats st;
  tnet_session_get_stats(host.session, &st);
  EXPECT_STREQ(st.ice_path, "pending");
  EXPECT_TRUE(tnet_ice_agent_is_frozen(host.session->hub_agents[1]));
  EXPECT_FALSE(tnet_ice_agent_is_frozen(host.session->hub_agents[2]));

  sit_complete(h2);
  sit_complete(a1);
  sit_complete(a2);
  sit_play({&host, &g1, &g2}, 200, clock);
  for (LockstepSeat *s : {&host, &g1, &g2}) {
    EXPECT_EQ(s->published, 200u);
    EXPECT_EQ(s->mismatches, 0u);
  }
  tnet_session_get_stats(host.session, &st);
  EXPECT_STREQ(st.ice_path, "hub");
  EXPECT_EQ(st.ice_state, 4u);
  EXPECT_EQ(st.ice_recv_drops, 0);
  // A failed hub agent fails the hub.
  scripted_state(h2, TNET_ICE_ADAPTER_FAILED);
  tnet_session_get_stats(host.session, &st);
  EXPECT_STREQ(st.ice_path, "failed");
  EXPECT_EQ(st.ice_state, 5u);
  // Routing by seat: only seats with an agent take signals.
  const tnet_ice_signal cand = [] {
    tnet_ice_signal s{};
    s.type = TNET_ICE_SIG_REMOTE_CAND;
    snprintf(s.text, sizeof s.text, "%s", kSitHostLine);
    return s;
  }();
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 0, &cand), -1);
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 3, &cand), -1);
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 8, &cand), -1);
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 1, nullptr), -1);
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 2, &cand), 0);
}

TEST_F(SessionIceScripted, HubDropsAreSummedOverItsAgents) {
  TestClock clock;
  LockstepSeat host;
  ASSERT_TRUE(sit_make(host, 3, 0, &clock));
  TNetIceConfig cfg = sit_config(0, false);
  ASSERT_EQ(tnet_session_start_ice_hub(host.session, &cfg, 0b110), 0);
  for (uint32_t seat = 1; seat <= 2; ++seat) {
    scripted_adapter *a = sit_adapter_of(host.session->hub_agents[seat]);
    for (uint32_t i = 0; i < 256 + seat * 3; ++i) scripted_recv(a, "x", 1);
  }
  tnet_session_stats st;
  tnet_session_get_stats(host.session, &st);
  EXPECT_EQ(st.ice_recv_drops, 9);
}

TEST_F(SessionIceScripted, RefusedStartsLeaveTheSessionAsItWas) {
  TestClock clock;
  LockstepSeat s;
  ASSERT_TRUE(sit_make(s, 3, 0, &clock));
  TNetIceConfig cfg = sit_config(1, false);
  ASSERT_EQ(tnet_session_start_ice(s.session, &cfg), 0);
  tnet_ice_agent *const single = s.session->ice_agent;
  for (uint32_t mask : {0u, 1u, 3u, 0b111u, 256u, 0x102u}) {
    EXPECT_EQ(tnet_session_start_ice_hub(s.session, &cfg, mask), -1) << mask;
  }
  EXPECT_EQ(tnet_session_start_ice_hub(s.session, nullptr, 2), -1);
  EXPECT_EQ(tnet_session_start_ice(s.session, nullptr), -1);
  // An agent that cannot be made half way through the hub: the one made
  // before it goes again.
  const size_t before = scripted_all().size();
  scripted_settings().create_fails_after = 1;
  EXPECT_EQ(tnet_session_start_ice_hub(s.session, &cfg, 0b110), -1);
  ASSERT_EQ(scripted_all().size(), before + 1);
  EXPECT_TRUE(scripted_last()->destroyed);
  scripted_settings().create_fails = true;
  EXPECT_EQ(tnet_session_start_ice(s.session, &cfg), -1);
  EXPECT_EQ(s.session->ice_agent, single);
  EXPECT_EQ(s.session->hub_seat_mask, 0u);
  EXPECT_EQ(s.session->transport.kind, uint32_t{TNET_TRANSPORT_ICE});
  EXPECT_EQ(s.session->transport.context, single);
  EXPECT_EQ(scripted_all().size(), before + 1);
  EXPECT_FALSE(sit_adapter_of(single)->destroyed);
  // A successful hub start replaces the single agent.
  ASSERT_EQ(tnet_session_start_ice_hub(s.session, &cfg, 0b100), 0);
  EXPECT_EQ(s.session->ice_agent, nullptr);
  EXPECT_EQ(tnet_session_ice_state(s.session), 0);
}

class SessionIceAdopt : public SessionIceScripted {
 protected:
  void TearDown() override {
    for (tnet_ice_agent *a : loose_) tnet_ice_agent_destroy(a);
    SessionIceScripted::TearDown();
  }
  // A standalone agent as the lobby would have it; completed unless asked.
  tnet_ice_agent *lobby_agent(bool completed = true) {
    TNetIceConfig cfg = sit_config(1, false);
    tnet_ice_agent *a = tnet_ice_agent_create(&cfg, sit_emit, &lobby_);
    if (a && completed) sit_complete(scripted_last());
    if (a) loose_.push_back(a);
    return a;
  }
  void owned(tnet_ice_agent *a) { loose_.erase(std::find(loose_.begin(), loose_.end(), a)); }

  int lobby_ = 0;
  std::vector<tnet_ice_agent *> loose_;
};

TEST_F(SessionIceAdopt, HubAdoptionRefusalsChangeNothing) {
  TestClock clock;
  LockstepSeat host;
  ASSERT_TRUE(sit_make(host, 4, 0, &clock));
  TNetIceConfig cfg = sit_config(0, false);
  ASSERT_EQ(tnet_session_start_ice_hub(host.session, &cfg, 0b10), 0);
  tnet_ice_agent *own = host.session->hub_agents[1];
  tnet_ice_agent *a = lobby_agent(), *b = lobby_agent(), *pending = lobby_agent(false);
  sit_complete(sit_adapter_of(own));
  struct Row {
    const char *why;
    std::vector<tnet_session_ice_seat> pairs;
    uint32_t count;
  } rows[] = {
      {"no pair", {{1, a}}, 0},
      {"eight pairs", std::vector<tnet_session_ice_seat>(8, tnet_session_ice_seat{1, a}), 8},
      {"null agent", {{1, a}, {2, nullptr}}, 2},
      {"seat 0", {{0, a}}, 1},
      {"seat 8", {{8, a}}, 1},
      {"negative seat", {{-1, a}}, 1},
      {"seat twice", {{1, a}, {1, b}}, 2},
      {"not completed", {{1, a}, {2, pending}}, 2},
      {"agent twice", {{1, a}, {2, a}}, 2},
      {"the session's own agent", {{2, a}, {1, own}}, 2},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tnet_session_start_ice_hub_adopt(host.session, r.pairs.data(), r.count), -1) << r.why;
    EXPECT_EQ(host.session->hub_agents[1], own) << r.why;
    EXPECT_EQ(host.session->hub_seat_mask, 0b10u) << r.why;
    EXPECT_EQ(host.session->transport.kind, uint32_t{TNET_TRANSPORT_ICE_HUB}) << r.why;
    EXPECT_FALSE(tnet_ice_agent_is_frozen(a)) << r.why;
    EXPECT_FALSE(tnet_ice_agent_is_frozen(b)) << r.why;
  }
  EXPECT_EQ(tnet_session_start_ice_hub_adopt(host.session, nullptr, 1), -1);
  EXPECT_EQ(tnet_session_start_ice_hub_adopt(nullptr, nullptr, 1), -1);
  EXPECT_FALSE(sit_adapter_of(own)->destroyed);
}

TEST_F(SessionIceAdopt, AdoptedHubAgentsFreezeKeepWorkingAndSignalWithTheirSeat) {
  TestClock clock;
  LockstepSeat host, g1, g3;
  sit_make_three(host, g1, g3, clock);
  if (HasFatalFailure()) return;
  // The lobby's agents toward seats 1 and 2 and the guests' ends of them.
  tnet_ice_agent *to1 = lobby_agent(), *to3 = lobby_agent();
  tnet_ice_agent *end1 = lobby_agent(), *end3 = lobby_agent();
  scripted_wire(sit_adapter_of(to1), sit_adapter_of(end1), kSitHostLine, kSitHostLine, "10.0.0.1:1", "10.0.0.2:2");
  scripted_wire(sit_adapter_of(to3), sit_adapter_of(end3), kSitRelayLine, kSitHostLine, "10.0.0.1:3", "10.0.0.3:4");
  const tnet_session_ice_seat pairs[] = {{2, to3}, {1, to1}};
  ASSERT_EQ(tnet_session_start_ice_hub_adopt(host.session, pairs, 2), 0);
  owned(to1);
  owned(to3);
  ASSERT_EQ(tnet_session_adopt_ice_agent(g1.session, end1), 0);
  owned(end1);
  ASSERT_EQ(tnet_session_adopt_ice_agent(g3.session, end3), 0);
  owned(end3);
  EXPECT_EQ(host.session->hub_seat_mask, 0b110u);
  EXPECT_EQ(host.session->last_rx_ms, 0u);
  EXPECT_TRUE(tnet_ice_agent_is_frozen(to1) && tnet_ice_agent_is_frozen(to3));
  EXPECT_TRUE(tnet_ice_agent_is_frozen(end1));
  // A frozen agent takes no more descriptions from the lobby.
  tnet_ice_signal desc{};
  desc.type = TNET_ICE_SIG_REMOTE_DESC;
  snprintf(desc.text, sizeof desc.text, "a=ice-ufrag:Late\na=ice-pwd:latepassword0123456789xx\n");
  EXPECT_EQ(tnet_session_push_signal_from(host.session, 2, &desc), 0);
  EXPECT_FALSE(sit_adapter_of(to3)->remote_desc_set);
  // The adopted agents' signals now come from the session, with their seat.
  scripted_candidate(sit_adapter_of(to3), kSitRelayLine);
  tnet_session_pump(host.session);
  ASSERT_EQ(g_sit_signals[&host].size(), 1u);
  EXPECT_EQ(g_sit_signals[&host][0].seat, 2);
  EXPECT_TRUE(g_sit_signals[&lobby_].empty());
  EXPECT_EQ(host.session->state, uint32_t{TNET_SESSION_HELLO});  // every agent was already completed
  sit_play({&host, &g1, &g3}, 120, clock);
  for (LockstepSeat *s : {&host, &g1, &g3}) {
    EXPECT_EQ(s->published, 120u);
    EXPECT_EQ(s->mismatches, 0u);
  }
  tnet_session_stats st;
  tnet_session_get_stats(g3.session, &st);
  EXPECT_STREQ(st.ice_path, "relay");
}

TEST_F(SessionIceAdopt, GuestAdoptionRefusals) {
  TestClock clock;
  LockstepSeat guest;
  ASSERT_TRUE(sit_make(guest, 2, 1, &clock));
  tnet_ice_agent *pending = lobby_agent(false);
  EXPECT_EQ(tnet_session_adopt_ice_agent(guest.session, nullptr), -1);
  EXPECT_EQ(tnet_session_adopt_ice_agent(guest.session, pending), -1);
  EXPECT_EQ(tnet_session_adopt_ice_agent(nullptr, pending), -1);
  EXPECT_FALSE(tnet_ice_agent_is_frozen(pending));
  EXPECT_EQ(guest.session->ice_agent, nullptr);
  tnet_ice_agent *done = lobby_agent();
  guest.session->last_rx_ms = 77;
  ASSERT_EQ(tnet_session_adopt_ice_agent(guest.session, done), 0);
  owned(done);
  EXPECT_EQ(guest.session->last_rx_ms, 0u);
  EXPECT_EQ(guest.session->transport.context, done);
  // Adopting its own agent again would destroy it first: refused.
  EXPECT_EQ(tnet_session_adopt_ice_agent(guest.session, done), -1);
  EXPECT_EQ(guest.session->ice_agent, done);
  EXPECT_FALSE(sit_adapter_of(done)->destroyed);
  tnet_session_pump(guest.session);
  EXPECT_EQ(guest.session->state, uint32_t{TNET_SESSION_HELLO});
}

// ---- the relay fallback -----------------------------------------------------------

TEST(SessionIceFallback, DecisionOverTheTimings) {
  const tnet_sess_ice_fallback_limits def{5000, 2500, 6000, 0};
  struct Row {
    const char *why;
    uint32_t state;
    uint64_t now, started, connected, rx;
    int only_private;
    const char *pair;
    int due;
  } rows[] = {
      {"gathering, private only, before early", 1, 12499, 10000, 0, 0, 1, "", 0},
      {"gathering, private only, at early", 1, 12500, 10000, 0, 0, 1, "", 1},
      {"connecting, public, before stall", 2, 14999, 10000, 0, 0, 0, "", 0},
      {"connecting, public, at stall", 2, 15000, 10000, 0, 0, 0, "", 1},
      {"idle counts like connecting", 0, 15000, 10000, 0, 0, 0, "", 1},
      {"failed falls back at once", 5, 10000, 10000, 0, 0, 0, "", 1},
      {"start in the future: no time has passed", 2, 9000, 10000, 0, 0, 1, "", 0},
      {"no start recorded", 2, 90000, 0, 0, 0, 1, "", 0},
      {"connected, silent, before dead", 3, 15999, 1, 10000, 0, 0, "srflx", 0},
      {"connected, silent, at dead", 3, 16000, 1, 10000, 0, 0, "srflx", 1},
      {"completed, silent, at dead", 4, 16000, 1, 10000, 0, 0, "host", 1},
      {"completed on a relay pair", 4, 99999, 1, 10000, 0, 0, "relay", 0},
      {"completed with no pair type", 4, 99999, 1, 10000, 0, 0, "", 0},
      {"completed and heard from", 4, 99999, 1, 10000, 5, 0, "srflx", 0},
      {"completed, connection time unknown", 4, 99999, 1, 0, 0, 0, "srflx", 0},
  };
  for (const Row &r : rows) {
    tnet_sess_ice_fallback_input in{r.state, r.now, r.started, r.connected, r.rx, r.only_private, r.pair};
    EXPECT_EQ(tnet_sess_ice_fallback_due(&def, &in), r.due) << r.why;
  }
  // Early is the smaller of the two limits.
  const tnet_sess_ice_fallback_limits quick{2000, 30000, 6000, 0};
  tnet_sess_ice_fallback_input in{1, 12000, 10000, 0, 0, 1, ""};
  EXPECT_EQ(tnet_sess_ice_fallback_due(&quick, &in), 1);
  in.now_ms = 11999;
  EXPECT_EQ(tnet_sess_ice_fallback_due(&quick, &in), 0);
  EXPECT_EQ(tnet_sess_ice_fallback_due(nullptr, &in), 0);
}

TEST(SessionIceFallback, LimitsParseAsDecimalsWithinTheirRange) {
  struct Row {
    const char *text;
    uint64_t want;
  } rows[] = {{"1000", 5000},  {"2000", 2000}, {"60000", 60000}, {"60001", 5000}, {"", 5000},
              {nullptr, 5000}, {"abc", 5000},  {"3000x", 5000},   {"-3000", 5000}, {" 3000", 5000},
              {"99999999999999999999999", 5000}};
  for (const Row &r : rows) {
    EXPECT_EQ(tnet_sess_ice_parse_ms(r.text, 2000, 60000, 5000), r.want) << (r.text ? r.text : "null");
  }
}

class SessionIcePump : public SessionIceScripted {
 protected:
  // A guest whose single agent has a TURN server, started at the clock's now.
  void start(LockstepSeat &seat, TestClock &clock, bool turn = true, uint8_t controlling = 0) {
    ASSERT_TRUE(sit_make(seat, 2, 1, &clock));
    TNetIceConfig cfg = sit_config(controlling, turn);
    ASSERT_EQ(tnet_session_start_ice(seat.session, &cfg), 0);
  }
  static std::string pump_log(LockstepSeat &seat) {
    testing::internal::CaptureStderr();
    tnet_session_pump(seat.session);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SessionIcePump, StallFallsBackToTheRelayOnce) {
  TestClock clock;
  LockstepSeat seat;
  start(seat, clock);
  tnet_ice_agent *agent = seat.session->ice_agent;
  clock.advance(4999);
  EXPECT_EQ(pump_log(seat).find("TURN fallback"), std::string::npos);
  EXPECT_EQ(scripted_all().size(), 1u);
  clock.advance(1);
  const std::string log = pump_log(seat);
  EXPECT_NE(log.find("tnet_ice: TURN fallback after host/STUN stall (5000ms)"), std::string::npos) << log;
  ASSERT_EQ(scripted_all().size(), 2u);
  EXPECT_TRUE(scripted_all()[0]->destroyed);
  EXPECT_EQ(scripted_last()->relay_only, 1);
  EXPECT_EQ(seat.session->ice_agent, agent);
  EXPECT_EQ(seat.session->transport.context, agent);
  EXPECT_EQ(seat.session->ice_started_ms, uint64_t(clock.now()));
  EXPECT_EQ(seat.session->state, uint32_t{TNET_SESSION_IDLE});
  EXPECT_EQ(tnet_ice_agent_relay_fallback_done(agent), 1);
  // Never twice, however long it stalls or whatever happens next.
  clock.advance(60000);
  scripted_state(scripted_last(), TNET_ICE_ADAPTER_FAILED);
  EXPECT_EQ(pump_log(seat).find("TURN fallback"), std::string::npos);
  EXPECT_EQ(scripted_all().size(), 2u);
}

TEST_F(SessionIcePump, PrivateOnlyRemotesFallBackEarly) {
  TestClock clock;
  LockstepSeat seat;
  start(seat, clock);
  tnet_ice_signal cand{};
  cand.type = TNET_ICE_SIG_REMOTE_CAND;
  snprintf(cand.text, sizeof cand.text, "%s", kSitPrivateLine);
  tnet_session_push_signal(seat.session, &cand);
  clock.advance(2499);
  EXPECT_EQ(pump_log(seat).find("TURN fallback"), std::string::npos);
  clock.advance(1);
  EXPECT_NE(pump_log(seat).find("RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so both sides can "
                                "gather typ relay (early=2500ms stall=5000ms)"),
            std::string::npos);
  EXPECT_EQ(scripted_all().size(), 2u);
}

TEST_F(SessionIcePump, SilentDirectPairFallsBackRelayPairDoesNot) {
  for (const char *pair : {kSitSrflxLine, kSitRelayLine}) {
    scripted_reset();
    TestClock clock;
    LockstepSeat seat;
    start(seat, clock);
    scripted_adapter *a = scripted_last();
    a->sel_local_line = kSitHostLine;
    a->sel_remote_line = pair;
    sit_complete(a);
    clock.advance(100);
    tnet_session_pump(seat.session);
    ASSERT_EQ(seat.session->state, uint32_t{TNET_SESSION_HELLO}) << pair;
    // Completed with TURN: not frozen while nothing was received.
    EXPECT_FALSE(tnet_ice_agent_is_frozen(seat.session->ice_agent));
    clock.advance(5999);
    tnet_session_pump(seat.session);
    EXPECT_EQ(scripted_all().size(), 1u) << pair;
    clock.advance(1);
    tnet_session_pump(seat.session);
    const bool relay = pair == kSitRelayLine;
    EXPECT_EQ(scripted_all().size(), relay ? 1u : 2u) << pair;
    EXPECT_EQ(seat.session->state, relay ? uint32_t{TNET_SESSION_HELLO} : uint32_t{TNET_SESSION_IDLE}) << pair;
  }
}

TEST_F(SessionIcePump, NoFallbackWithoutTurnOrWhileRunning) {
  TestClock clock;
  LockstepSeat seat;
  start(seat, clock, false);
  clock.advance(100000);
  scripted_state(scripted_last(), TNET_ICE_ADAPTER_FAILED);
  tnet_session_pump(seat.session);
  EXPECT_EQ(scripted_all().size(), 1u);
  LockstepSeat running;
  start(running, clock, true);
  running.session->state = TNET_SESSION_RUNNING;
  scripted_state(scripted_last(), TNET_ICE_ADAPTER_FAILED);
  tnet_session_pump(running.session);
  EXPECT_EQ(scripted_all().size(), 2u);
}

TEST_F(SessionIcePump, CompletedTurnAgentFreezesOnceHeardFrom) {
  TestClock clock;
  LockstepSeat host, guest;
  sit_start_pair(host, guest, clock, true);
  if (HasFatalFailure()) return;
  scripted_adapter *ha = sit_adapter_of(host.session->ice_agent);
  scripted_adapter *ga = sit_adapter_of(guest.session->ice_agent);
  scripted_wire(ha, ga, kSitHostLine, kSitHostLine, "10.0.0.1:1", "10.0.0.2:2");
  sit_complete(ha);
  sit_complete(ga);
  tnet_session_pump(host.session);
  EXPECT_FALSE(tnet_ice_agent_is_frozen(host.session->ice_agent));
  tnet_session_pump(guest.session);
  tnet_session_pump(host.session);
  ASSERT_NE(host.session->last_rx_ms, 0u);
  tnet_session_pump(host.session);
  EXPECT_TRUE(tnet_ice_agent_is_frozen(host.session->ice_agent));
}

}  // namespace
