// Figures for ICE over loopback, two ICE agents on libnice whose signals the
// program relays itself as the lobby would: the time to connect over host
// candidates and over a coturn relay (forced relay on both sides; coturn
// started by the tests' starter and stopped by its pid), the round trip of
// one datagram through both agents (median), and datagrams per second each
// way; then the host's ICE hub (net/host_ice) with seven joiners on loopback
// (no STUN, bound to 127.0.0.1), each joiner a hub of its own, their signals
// carried between the hubs as the lobby would: the time of one host update
// while all seven paths are completed and idle but for the hub's own pings
// (median and worst). Each figure is printed beside its target; the program
// fails only when a connection does not come up.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/host_ice.h"
#include "net/ice_agent.h"
#include "tests/support/coturn_server.h"
#include "tests/support/ice_relay.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelvantor::test::CoturnServer;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct BenchSide {
  tnet_ice_agent *agent = nullptr;
  std::vector<tnet_ice_signal> outbox;
  ~BenchSide() { tnet_ice_agent_destroy(agent); }
  static void collect(const tnet_ice_signal *sig, void *user) {
    static_cast<BenchSide *>(user)->outbox.push_back(*sig);
  }
};

void bench_relay_signals(BenchSide &from, BenchSide &to) {
  kelvantor::test::ice_relay_signals(from.outbox, [&](const tnet_ice_signal &sig) {
    tnet_ice_agent_push_signal(to.agent, &sig);
  });
}

bool bench_up(const tnet_ice_agent *a) {
  const uint32_t s = tnet_ice_agent_state(a);
  return s == TNET_ICE_CONNECTED || s == TNET_ICE_COMPLETED;
}

TNetIceConfig bench_config(uint8_t controlling, const CoturnServer *turn) {
  TNetIceConfig cfg{};
  cfg.bind_address = "127.0.0.1";
  cfg.controlling = controlling;
  if (turn) {
    cfg.turn_host = turn->ip().c_str();
    cfg.turn_port = turn->port();
    cfg.turn_user = turn->user().c_str();
    cfg.turn_pass = turn->password().c_str();
    cfg.force_relay = 1;
  }
  return cfg;
}

// Makes both agents and signals until both are connected: the time taken in
// ms, or -1 after 20 s.
double bench_connect(BenchSide &a, BenchSide &b, const CoturnServer *turn) {
  const auto t0 = Clock::now();
  TNetIceConfig ca = bench_config(1, turn), cb = bench_config(0, turn);
  a.agent = tnet_ice_agent_create(&ca, BenchSide::collect, &a);
  b.agent = tnet_ice_agent_create(&cb, BenchSide::collect, &b);
  if (!a.agent || !b.agent) return -1;
  if (tnet_ice_agent_start_gathering(a.agent) != 0 || tnet_ice_agent_start_gathering(b.agent) != 0) return -1;
  while (ms_since(t0) < 20000) {
    tnet_ice_agent_poll(a.agent);
    tnet_ice_agent_poll(b.agent);
    bench_relay_signals(a, b);
    bench_relay_signals(b, a);
    if (bench_up(a.agent) && bench_up(b.agent)) return ms_since(t0);
    usleep(200);
  }
  return -1;
}

double bench_median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits (spinning) for one datagram on `agent`, at most 1 s.
bool bench_take(tnet_ice_agent *agent, char *buf, size_t cap, size_t *len) {
  const auto t0 = Clock::now();
  while (tnet_ice_agent_recv(agent, buf, cap, len) != 0) {
    if (ms_since(t0) > 1000) return false;
  }
  return true;
}

// Median of `count` round trips: a sends, b echoes, a takes the echo.
double bench_round_trip(BenchSide &a, BenchSide &b, int count) {
  std::vector<double> rtts;
  char buf[64];
  size_t len = 0;
  for (int i = 0; i < count; ++i) {
    const std::string msg = "rtt " + std::to_string(i);
    const auto t0 = Clock::now();
    if (tnet_ice_agent_send(a.agent, msg.data(), msg.size()) < 0) return -1;
    if (!bench_take(b.agent, buf, sizeof buf, &len)) return -1;
    if (tnet_ice_agent_send(b.agent, buf, len) < 0) return -1;
    if (!bench_take(a.agent, buf, sizeof buf, &len)) return -1;
    rtts.push_back(ms_since(t0));
  }
  return bench_median(rtts);
}

// Datagrams of 64 bytes sent both ways in bursts of 64 for one second; the
// datagrams per second that arrived on the slower side.
double bench_rate(BenchSide &a, BenchSide &b) {
  char payload[64];
  std::memset(payload, 'd', sizeof payload);
  char buf[128];
  size_t len = 0;
  uint64_t got_a = 0, got_b = 0;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 1000) {
    for (int i = 0; i < 64; ++i) {
      tnet_ice_agent_send(a.agent, payload, sizeof payload);
      tnet_ice_agent_send(b.agent, payload, sizeof payload);
    }
    const auto burst = Clock::now();
    while (ms_since(burst) < 2) {
      while (tnet_ice_agent_recv(a.agent, buf, sizeof buf, &len) == 0) ++got_a;
      while (tnet_ice_agent_recv(b.agent, buf, sizeof buf, &len) == 0) ++got_b;
    }
  }
  const double secs = ms_since(t0) / 1000.0;
  return static_cast<double>(std::min(got_a, got_b)) / secs;
}

// ---- the host's ICE hub with seven joiners ---------------------------------------

constexpr int kHubJoiners = 7;

// One signal on its way through the "lobby": queued by a hub's callback and
// delivered after the update, since a callback must not re-enter a hub.
struct HubLetter {
  int to;  // 0: the host, 1..7: that joiner
  std::string from;
  int32_t seat;
  int32_t kind;
  uint32_t generation;
  std::string payload;
};

struct HubBench {
  tnet_host_ice *host = nullptr;
  tnet_host_ice *joiners[kHubJoiners] = {};
  std::string ids[kHubJoiners];
  tnet_host_ice_peer host_peers[kHubJoiners];
  tnet_host_ice_peer joiner_peer[kHubJoiners][1];
  std::deque<HubLetter> mail;
  struct Sender {
    HubBench *bench;
    int side;  // 0 host, 1..7 joiner
  } senders[kHubJoiners + 1];

  HubBench() {
    host = tnet_host_ice_create();
    for (int j = 0; j < kHubJoiners; ++j) {
      joiners[j] = tnet_host_ice_create();
      ids[j] = "joiner" + std::to_string(j + 1);
      host_peers[j] = tnet_host_ice_peer{ids[j].c_str(), j + 1};
      joiner_peer[j][0] = tnet_host_ice_peer{"host", 0};
    }
    for (int i = 0; i <= kHubJoiners; ++i) senders[i] = Sender{this, i};
  }
  ~HubBench() {
    tnet_host_ice_destroy(&host);
    for (tnet_host_ice *&j : joiners) tnet_host_ice_destroy(&j);
  }

  static void on_signal(const char *peer_id, int32_t kind, uint32_t generation, const char *payload, void *user) {
    auto *snd = static_cast<Sender *>(user);
    HubBench &b = *snd->bench;
    if (snd->side == 0) {
      for (int j = 0; j < kHubJoiners; ++j) {
        if (b.ids[j] == peer_id) b.mail.push_back(HubLetter{j + 1, "host", 0, kind, generation, payload});
      }
    } else {
      b.mail.push_back(HubLetter{0, b.ids[snd->side - 1], snd->side, kind, generation, payload});
    }
  }
  static int on_op(const char *, void *) { return 0; }

  tnet_host_ice_config config(int side) {
    tnet_host_ice_config c{};
    c.enabled = 1;
    c.joining = side == 0 ? 0 : 1;
    c.local_seat = side;
    c.peers = side == 0 ? host_peers : joiner_peer[side - 1];
    c.peer_count = side == 0 ? kHubJoiners : 1;
    c.send_signal = on_signal;
    c.send_op = on_op;
    c.user = &senders[side];
    return c;
  }
  void update_host() {
    const tnet_host_ice_config c = config(0);
    tnet_host_ice_update(host, &c);
  }
  void update_joiners() {
    for (int j = 0; j < kHubJoiners; ++j) {
      const tnet_host_ice_config c = config(j + 1);
      tnet_host_ice_update(joiners[j], &c);
    }
  }
  void deliver() {
    while (!mail.empty()) {
      const HubLetter l = mail.front();
      mail.pop_front();
      tnet_host_ice *to = l.to == 0 ? host : joiners[l.to - 1];
      tnet_host_ice_push_signal(to, l.from.c_str(), l.seat, l.kind, l.generation, l.payload.c_str());
    }
  }
  bool all_completed() {
    tnet_host_ice_status_record st{};
    tnet_host_ice_status(host, &st);
    return st.completed == kHubJoiners;
  }
};

struct HubFigures {
  double median = -1, p99 = -1, worst = -1;  // microseconds
  int over_target = 0;                       // updates above 50 us
};

// Brings the seven paths up (at most 20 s), then times `updates` host
// updates 1 ms apart, the joiners updated between them to answer pings.
// The median stays -1 when the paths did not complete.
HubFigures bench_hub_idle(int updates) {
  HubBench b;
  const auto t0 = Clock::now();
  while (!b.all_completed()) {
    if (ms_since(t0) > 20000) return HubFigures{};
    b.update_host();
    b.update_joiners();
    b.deliver();
    usleep(500);
  }
  std::vector<double> us;
  us.reserve(static_cast<size_t>(updates));
  for (int i = 0; i < updates; ++i) {
    const auto u0 = Clock::now();
    b.update_host();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - u0).count());
    b.update_joiners();
    b.deliver();
    usleep(1000);
  }
  HubFigures f;
  f.median = bench_median(us);
  std::sort(us.begin(), us.end());
  f.p99 = us[us.size() * 99 / 100];
  f.worst = us.back();
  for (double u : us) f.over_target += u > 50 ? 1 : 0;
  return f;
}

}  // namespace

int main() {
  std::vector<double> host_ms;
  double rtt = -1, rate = -1;
  for (int run = 0; run < 5; ++run) {
    BenchSide a, b;
    const double t = bench_connect(a, b, nullptr);
    if (t < 0) {
      std::printf("ice: host connection did not come up\n");
      return 1;
    }
    host_ms.push_back(t);
    if (run == 0) {
      rtt = bench_round_trip(a, b, 2000);
      rate = bench_rate(a, b);
    }
  }
  std::vector<double> relay_ms;
  {
    CoturnServer turn;
    if (!turn.ok()) {
      std::printf("ice: coturn did not start: %s\n", turn.error().c_str());
      return 1;
    }
    for (int run = 0; run < 3; ++run) {
      BenchSide a, b;
      const double t = bench_connect(a, b, &turn);
      if (t < 0) {
        std::printf("ice: relay connection did not come up\n");
        return 1;
      }
      relay_ms.push_back(t);
    }
  }
  std::printf("ice: connection over host candidates (loopback, median of 5): %.1f ms (target at most 1000 ms)\n",
              bench_median(host_ms));
  std::printf("ice: connection over the relay (loopback coturn, median of 3): %.1f ms (target at most 3000 ms)\n",
              bench_median(relay_ms));
  std::printf("ice: round trip through two agents (median of 2000): %.3f ms (target at most 1 ms)\n", rtt);
  std::printf("ice: datagrams per second each way (64 bytes): %.0f (target at least 10000)\n", rate);
  setenv("TNET_HOST_ICE_NO_STUN", "1", 1);
  setenv("TNET_HOST_ICE_BIND", "127.0.0.1", 1);
  // Every path pings once a second, so about one update in 700 sends the
  // pings (and the next answers them); the 99th percentile and the count
  // above the target show how much of the worst case they are.
  const HubFigures hub = bench_hub_idle(5000);
  if (hub.median < 0) {
    std::printf("ice: the hub's seven paths did not complete\n");
    return 1;
  }
  std::printf("ice: hub update with seven completed idle peers (5000 updates, 1 ms apart): median %.1f us, worst "
              "%.1f us (target at most 50 us); 99th percentile %.1f us, %d updates above 50 us\n",
              hub.median, hub.worst, hub.p99, hub.over_target);
  return 0;
}
