// The ICE round-trip probe on libnice over loopback, its signals relayed by
// the test as the lobby would: two probes connect host to host and measure;
// through coturn, forced relay measures over the relay; a probe whose peer
// stays silent past the fallback time (the library clock moved on) restarts
// on the relay once and measures there. The deadlines only bound a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/ice_rtt.h"
#include "net/os.h"
#include "support/coturn_server.h"
#include "support/ice_relay.h"

namespace {

using kelvantor::test::CoturnServer;

constexpr int64_t kRttDeadlineMs = 20000;

std::atomic<int64_t> g_rtt_skew{0};

int64_t rtt_skewed_clock(void *) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + g_rtt_skew.load();
}

// One probe and the signals it produced that its peer has not had yet.
struct RttSide {
  tnet_ice_rtt *probe = nullptr;
  std::vector<tnet_ice_signal> outbox;
  std::vector<std::string> texts;  // every signal text produced
  ~RttSide() { tnet_ice_rtt_close(&probe); }

  static void collect(const tnet_ice_signal *sig, void *user) {
    auto *side = static_cast<RttSide *>(user);
    side->outbox.push_back(*sig);
    side->texts.emplace_back(sig->text);
  }
  bool open(const TNetIceConfig &cfg) { return tnet_ice_rtt_open(&probe, &cfg, collect, this) == 0; }
  std::string path() const {
    char buf[TNET_ICE_RTT_PATH_MAX + 1];
    tnet_ice_rtt_selected_path(probe, buf, sizeof buf);
    return buf;
  }
};

void rtt_relay(RttSide &from, RttSide &to) {
  kelvantor::test::ice_relay_signals(from.outbox, [&](const tnet_ice_signal &sig) {
    tnet_ice_rtt_push_signal(to.probe, &sig);
  });
}

// Pumps both sides and relays their signals until `done` holds or the
// deadline passes.
bool rtt_run(RttSide &a, RttSide &b, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRttDeadlineMs);
  while (std::chrono::steady_clock::now() < end) {
    tnet_ice_rtt_pump(a.probe);
    tnet_ice_rtt_pump(b.probe);
    rtt_relay(a, b);
    rtt_relay(b, a);
    if (done()) return true;
    usleep(2000);
  }
  return false;
}

TNetIceConfig rtt_loopback_config(uint8_t pinger) {
  TNetIceConfig cfg{};
  cfg.bind_address = "127.0.0.1";
  cfg.controlling = pinger;
  return cfg;
}

TNetIceConfig rtt_turn_config(const CoturnServer &turn, uint8_t pinger, uint8_t force_relay) {
  TNetIceConfig cfg = rtt_loopback_config(pinger);
  cfg.turn_host = turn.ip().c_str();
  cfg.turn_port = turn.port();
  cfg.turn_user = turn.user().c_str();
  cfg.turn_pass = turn.password().c_str();
  cfg.force_relay = force_relay;
  return cfg;
}

bool rtt_measured(const RttSide &pinger, uint32_t samples) {
  return tnet_ice_rtt_samples(pinger.probe) >= samples && tnet_ice_rtt_ms(pinger.probe) >= 0;
}

TEST(IceRtt, HostPathOnLoopbackMeasures) {
  RttSide pinger, answerer;
  ASSERT_TRUE(pinger.open(rtt_loopback_config(1)));
  ASSERT_TRUE(answerer.open(rtt_loopback_config(0)));
  ASSERT_TRUE(rtt_run(pinger, answerer, [&] { return rtt_measured(pinger, 3); }))
      << "state " << tnet_ice_rtt_state(pinger.probe) << " path " << pinger.path();
  EXPECT_EQ(pinger.path(), "host");
  EXPECT_EQ(answerer.path(), "host");
  EXPECT_LT(tnet_ice_rtt_ms(pinger.probe), 1000);
  // The answering side measures nothing of its own.
  EXPECT_EQ(tnet_ice_rtt_samples(answerer.probe), 0u);
  EXPECT_EQ(tnet_ice_rtt_ms(answerer.probe), -1);
  EXPECT_EQ(tnet_ice_rtt_relay_attempted(pinger.probe), 0);
}

TEST(IceRtt, ForcedRelayMeasuresThroughCoturn) {
  CoturnServer turn;
  ASSERT_TRUE(turn.ok()) << turn.error();
  RttSide pinger, answerer;
  ASSERT_TRUE(pinger.open(rtt_turn_config(turn, 1, 1)));
  ASSERT_TRUE(answerer.open(rtt_turn_config(turn, 0, 1)));
  ASSERT_TRUE(rtt_run(pinger, answerer, [&] { return rtt_measured(pinger, 2); }))
      << "state " << tnet_ice_rtt_state(pinger.probe) << " path " << pinger.path();
  EXPECT_EQ(pinger.path(), "relay");
  EXPECT_EQ(answerer.path(), "relay");
  // No signal of either side names a non-relay candidate.
  for (const RttSide *side : {&pinger, &answerer}) {
    ASSERT_FALSE(side->texts.empty());
    for (const std::string &t : side->texts) {
      EXPECT_EQ(t.find(" typ host"), std::string::npos) << t;
      EXPECT_EQ(t.find(" typ srflx"), std::string::npos) << t;
    }
  }
}

TEST(IceRtt, SilentPeerFallsBackToTheRelayOnce) {
  CoturnServer turn;
  ASSERT_TRUE(turn.ok()) << turn.error();
  g_rtt_skew = 0;
  struct ClockGuard {
    ClockGuard() { tnet_os_set_clock(rtt_skewed_clock, nullptr); }
    ~ClockGuard() { tnet_os_set_clock(nullptr, nullptr); }
  } clock;
  {
    RttSide pinger, answerer;
    ASSERT_TRUE(pinger.open(rtt_turn_config(turn, 1, 0)));
    // The peer hears nothing of the first attempt, to its last signal.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRttDeadlineMs);
    bool gathered = false;
    while (!gathered && std::chrono::steady_clock::now() < end) {
      tnet_ice_rtt_pump(pinger.probe);
      for (const tnet_ice_signal &sig : pinger.outbox) gathered |= sig.type == TNET_ICE_SIG_GATHER_DONE;
      usleep(2000);
    }
    ASSERT_TRUE(gathered);
    pinger.outbox.clear();
    EXPECT_EQ(tnet_ice_rtt_relay_attempted(pinger.probe), 0);
    EXPECT_EQ(pinger.path(), "pending");
    g_rtt_skew += TNET_ICE_RTT_FALLBACK_MS;
    tnet_ice_rtt_pump(pinger.probe);
    ASSERT_EQ(tnet_ice_rtt_relay_attempted(pinger.probe), 1);
    EXPECT_EQ(pinger.path(), "pending");
    // The new attempt offers again; the peer (TURN too, not forced) answers.
    ASSERT_FALSE(pinger.outbox.empty());
    EXPECT_EQ(pinger.outbox[0].type, static_cast<uint32_t>(TNET_ICE_SIG_LOCAL_DESC));
    ASSERT_TRUE(answerer.open(rtt_turn_config(turn, 0, 0)));
    ASSERT_TRUE(rtt_run(pinger, answerer, [&] { return rtt_measured(pinger, 2); }))
        << "state " << tnet_ice_rtt_state(pinger.probe) << " path " << pinger.path();
    EXPECT_EQ(pinger.path(), "relay");
    // Another quiet stretch changes nothing: one restart per probe.
    g_rtt_skew += 3 * TNET_ICE_RTT_FALLBACK_MS;
    tnet_ice_rtt_pump(pinger.probe);
    EXPECT_EQ(pinger.path(), "relay");
  }
}

}  // namespace
