// The ICE adapter on loopback: two adapters connect host to host and carry
// datagrams; through coturn with the relay-only policy they connect over
// the relay; refused descriptions and candidates change nothing; a restart
// starts a clean run; destroying while gathering or while datagrams arrive
// is clean; libnice's debug output never shows a secret. Events come from
// the adapters' callbacks; the deadlines only bound a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/ice_adapter.h"
#include "net/ice_desc.h"
#include "net/os.h"
#include "support/coturn_server.h"
#include "support/temp_path.h"

namespace {

using namespace std::chrono_literals;
using kelvantor::test::CoturnServer;

constexpr auto kIceDeadline = 20s;

class IcePeer {
 public:
  explicit IcePeer(tnet_ice_adapter_config cfg) {
    tnet_ice_adapter_callbacks cb{};
    cb.on_state = [](tnet_ice_adapter *, int s, void *u) {
      static_cast<IcePeer *>(u)->note([&](IcePeer &p) { p.states_.push_back(s); });
    };
    cb.on_candidate = [](tnet_ice_adapter *, const char *line, void *u) {
      static_cast<IcePeer *>(u)->note([&](IcePeer &p) { p.cands_.emplace_back(line); });
    };
    cb.on_gathering_done = [](tnet_ice_adapter *, void *u) {
      auto *peer = static_cast<IcePeer *>(u);
      if (peer->in_callback) peer->in_callback();
      peer->note([](IcePeer &p) { p.gathered_ = true; });
    };
    cb.on_recv = [](tnet_ice_adapter *, const char *data, size_t n, void *u) {
      static_cast<IcePeer *>(u)->note([&](IcePeer &p) { p.recv_.emplace_back(data, n); });
    };
    cb.user = this;
    a = tnet_ice_adapter_create(&cfg, &cb);
  }
  ~IcePeer() { tnet_ice_adapter_destroy(a); }

  bool wait(const std::function<bool(IcePeer &)> &pred) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, kIceDeadline, [&] { return pred(*this); });
  }
  bool wait_connected() {
    return wait([](IcePeer &p) {
      const int s = tnet_ice_adapter_state(p.a);
      return s == TNET_ICE_ADAPTER_CONNECTED || s == TNET_ICE_ADAPTER_COMPLETED;
    });
  }
  std::string description() {
    char text[TNET_ICE_ADAPTER_DESC_MAX + 1];
    return tnet_ice_adapter_local_description(a, text, sizeof text) >= 0 ? std::string(text) : std::string();
  }
  std::vector<std::string> candidates() {
    std::lock_guard<std::mutex> lk(m_);
    return cands_;
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lk(m_);
    return states_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lk(m_);
    return recv_;
  }
  void forget_run() {
    std::lock_guard<std::mutex> lk(m_);
    cands_.clear();
    gathered_ = false;
  }

  tnet_ice_adapter *a = nullptr;
  std::function<void()> in_callback;  // run inside on_gathering_done
  bool gathered_ = false;
  std::vector<int> states_;
  std::vector<std::string> cands_, recv_;

 private:
  template <class F>
  void note(F &&f) {
    {
      std::lock_guard<std::mutex> lk(m_);
      f(*this);
    }
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
};

tnet_ice_adapter_config ice_loopback_config(int controlling) {
  tnet_ice_adapter_config cfg{};
  cfg.bind_address = "127.0.0.1";
  cfg.controlling = controlling;
  return cfg;
}

// The signalling a lobby would carry: descriptions right after gathering
// starts, then the trickled candidates and the end of gathering.
void ice_signal_pair(IcePeer &x, IcePeer &y) {
  ASSERT_EQ(tnet_ice_adapter_gather(x.a), 0);
  const std::string dx = x.description();
  ASSERT_FALSE(dx.empty());
  ASSERT_EQ(tnet_ice_adapter_set_remote_description(y.a, dx.c_str()), 0) << dx;
  ASSERT_EQ(tnet_ice_adapter_gather(y.a), 0);
  const std::string dy = y.description();
  ASSERT_EQ(tnet_ice_adapter_set_remote_description(x.a, dy.c_str()), 0) << dy;
  ASSERT_TRUE(x.wait([](IcePeer &p) { return p.gathered_; }));
  ASSERT_TRUE(y.wait([](IcePeer &p) { return p.gathered_; }));
  for (const std::string &c : x.candidates()) EXPECT_EQ(tnet_ice_adapter_add_remote_candidate(y.a, c.c_str()), 0) << c;
  for (const std::string &c : y.candidates()) EXPECT_EQ(tnet_ice_adapter_add_remote_candidate(x.a, c.c_str()), 0) << c;
  EXPECT_EQ(tnet_ice_adapter_set_remote_gathering_done(x.a), 0);
  EXPECT_EQ(tnet_ice_adapter_set_remote_gathering_done(y.a), 0);
  ASSERT_TRUE(x.wait_connected());
  ASSERT_TRUE(y.wait_connected());
}

// `count` numbered datagrams each way, all of which must arrive in full.
void ice_exchange(IcePeer &x, IcePeer &y, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string to_y = "x->y " + std::to_string(i);
    const std::string to_x = "y->x " + std::to_string(i);
    ASSERT_EQ(tnet_ice_adapter_send(x.a, to_y.data(), to_y.size()), static_cast<int>(to_y.size()));
    ASSERT_EQ(tnet_ice_adapter_send(y.a, to_x.data(), to_x.size()), static_cast<int>(to_x.size()));
  }
  ASSERT_TRUE(y.wait([&](IcePeer &p) { return p.recv_.size() >= static_cast<size_t>(count); }));
  ASSERT_TRUE(x.wait([&](IcePeer &p) { return p.recv_.size() >= static_cast<size_t>(count); }));
  const auto rx_y = y.received();
  const auto rx_x = x.received();
  for (int i = 0; i < count; ++i) {
    EXPECT_NE(std::find(rx_y.begin(), rx_y.end(), "x->y " + std::to_string(i)), rx_y.end()) << i;
    EXPECT_NE(std::find(rx_x.begin(), rx_x.end(), "y->x " + std::to_string(i)), rx_x.end()) << i;
  }
}

std::string ice_ufrag_of(const std::string &desc) {
  tnet_ice_desc d{};
  if (tnet_ice_desc_parse(desc.data(), desc.size(), &d) != 0) return {};
  return d.ufrag;
}

TEST(IceAdapter, HostPairOnLoopbackConnectsAndCarriesDatagrams) {
  IcePeer x(ice_loopback_config(1)), y(ice_loopback_config(0));
  ASSERT_TRUE(x.a && y.a);
  EXPECT_EQ(tnet_ice_adapter_state(x.a), TNET_ICE_ADAPTER_IDLE);
  EXPECT_EQ(tnet_ice_adapter_send(x.a, "early", 5), -1);  // not connected yet
  ice_signal_pair(x, y);
  ice_exchange(x, y, 100);
  char local[TNET_ICE_ADAPTER_LINE_MAX + 1], remote[TNET_ICE_ADAPTER_LINE_MAX + 1];
  ASSERT_EQ(tnet_ice_adapter_selected_candidates(x.a, local, sizeof local, remote, sizeof remote), 0);
  EXPECT_NE(std::strstr(local, " typ host"), nullptr) << local;
  EXPECT_NE(std::strstr(remote, " typ host"), nullptr) << remote;
  char la[TNET_ICE_ADAPTER_ADDR_MAX], ra[TNET_ICE_ADAPTER_ADDR_MAX];
  ASSERT_EQ(tnet_ice_adapter_selected_addresses(y.a, la, sizeof la, ra, sizeof ra), 0);
  EXPECT_EQ(std::string(la).rfind("127.0.0.1:", 0), 0u) << la;
  EXPECT_EQ(std::string(ra).rfind("127.0.0.1:", 0), 0u) << ra;
  EXPECT_EQ(tnet_ice_adapter_has_turn(x.a), 0);
  // The first state reported is gathering.
  const std::vector<int> states = x.states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), TNET_ICE_ADAPTER_GATHERING);
  // A second gathering in one run and a second description are refused.
  EXPECT_EQ(tnet_ice_adapter_gather(x.a), -1);
  EXPECT_EQ(tnet_ice_adapter_set_remote_description(x.a, y.description().c_str()), -1);
  EXPECT_EQ(tnet_ice_adapter_set_controlling(x.a, 0), -1);
}

TEST(IceAdapter, RefusedDescriptionsAndCandidatesChangeNothing) {
  IcePeer x(ice_loopback_config(1)), y(ice_loopback_config(0));
  ASSERT_TRUE(x.a && y.a);
  ASSERT_EQ(tnet_ice_adapter_gather(x.a), 0);
  const std::string good = x.description();
  const std::string creds = "a=ice-ufrag:AbCd1234\na=ice-pwd:abcdefghijklmnopqrstuvwx\n";
  const char *const bad_descs[] = {
      "",
      "garbage",
      "a=ice-ufrag:AbCd1234\n",
      "a=ice-ufrag:AbCd1234\na=ice-pwd:short\n",
      "a=ice-ufrag:AbCd1234\na=ice-pwd:abcdefghijklmnopqrstuvwx\na=candidate:1 1 UDP 1 host.local 1 typ host\n",
  };
  for (const char *bad : bad_descs) EXPECT_EQ(tnet_ice_adapter_set_remote_description(y.a, bad), -1) << bad;
  const std::string huge = creds + std::string(TNET_ICE_DESC_TEXT_MAX, '\n');
  EXPECT_EQ(tnet_ice_adapter_set_remote_description(y.a, huge.c_str()), -1);
  EXPECT_EQ(tnet_ice_adapter_set_remote_description(y.a, nullptr), -1);
  const char *const bad_lines[] = {
      "",
      "a=candidate:1 1 UDP 2130706431 127.0.0.1 0 typ host",
      "a=candidate:1 2 UDP 2130706431 127.0.0.1 4000 typ host",  // another component
      "a=candidate:1 1 TCP 2130706431 127.0.0.1 4000 typ host",
      "a=ice-pwd:abcdefghijklmnopqrstuvwx",
  };
  for (const char *bad : bad_lines) EXPECT_EQ(tnet_ice_adapter_add_remote_candidate(y.a, bad), -1) << bad;
  EXPECT_EQ(tnet_ice_adapter_state(y.a), TNET_ICE_ADAPTER_IDLE);
  EXPECT_EQ(tnet_ice_adapter_gathering_started(y.a), 0);
  // Nothing was applied: the good description is still the first one.
  ASSERT_EQ(tnet_ice_adapter_set_remote_description(y.a, good.c_str()), 0);
  ASSERT_EQ(tnet_ice_adapter_gather(y.a), 0);
  ASSERT_EQ(tnet_ice_adapter_set_remote_description(x.a, y.description().c_str()), 0);
  ASSERT_TRUE(x.wait_connected());
  ASSERT_TRUE(y.wait_connected());
  ice_exchange(x, y, 10);
}

TEST(IceAdapter, RestartBeginsACleanRunWithNewCredentials) {
  IcePeer x(ice_loopback_config(1)), y(ice_loopback_config(0));
  ASSERT_TRUE(x.a && y.a);
  ice_signal_pair(x, y);
  const std::string old_ufrag = ice_ufrag_of(x.description());
  ASSERT_FALSE(old_ufrag.empty());
  ASSERT_EQ(tnet_ice_adapter_restart(x.a, 0), 0);
  ASSERT_EQ(tnet_ice_adapter_restart(y.a, 0), 0);
  EXPECT_EQ(tnet_ice_adapter_state(x.a), TNET_ICE_ADAPTER_IDLE);
  EXPECT_EQ(tnet_ice_adapter_gathering_started(x.a), 0);
  EXPECT_EQ(tnet_ice_adapter_send(x.a, "gone", 4), -1);
  char local[64] = "x", remote[64] = "x";
  EXPECT_EQ(tnet_ice_adapter_selected_addresses(x.a, local, sizeof local, remote, sizeof remote), -1);
  EXPECT_STREQ(local, "");
  EXPECT_STREQ(remote, "");
  // The role may change again before gathering.
  EXPECT_EQ(tnet_ice_adapter_set_controlling(y.a, 1), 0);
  EXPECT_EQ(tnet_ice_adapter_set_controlling(y.a, 0), 0);
  x.forget_run();
  y.forget_run();
  const std::string desc = x.description();
  EXPECT_NE(ice_ufrag_of(desc), old_ufrag);
  ice_signal_pair(x, y);
  ice_exchange(x, y, 20);
  // A restart into relay-only without a TURN server is kept, but reports
  // the policy (nothing will connect).
  ASSERT_EQ(tnet_ice_adapter_restart(x.a, 1), 0);
  EXPECT_EQ(tnet_ice_adapter_is_relay_only(x.a), 1);
}

tnet_ice_adapter_config ice_relay_config(const CoturnServer &turn, int controlling) {
  tnet_ice_adapter_config cfg = ice_loopback_config(controlling);
  cfg.turn_host = turn.ip().c_str();
  cfg.turn_port = turn.port();
  cfg.turn_user = turn.user().c_str();
  cfg.turn_pass = turn.password().c_str();
  cfg.relay_only = 1;
  return cfg;
}

TEST(IceAdapter, RelayOnlyPairConnectsThroughCoturn) {
  CoturnServer turn;
  ASSERT_TRUE(turn.ok()) << turn.error();
  IcePeer x(ice_relay_config(turn, 1)), y(ice_relay_config(turn, 0));
  ASSERT_TRUE(x.a && y.a);
  EXPECT_EQ(tnet_ice_adapter_has_turn(x.a), 1);
  EXPECT_EQ(tnet_ice_adapter_is_relay_only(x.a), 1);
  ice_signal_pair(x, y);
  ice_exchange(x, y, 50);
  for (IcePeer *p : {&x, &y}) {
    ASSERT_FALSE(p->candidates().empty());
    for (const std::string &c : p->candidates()) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;
    const std::string desc = p->description();
    EXPECT_EQ(desc.find(" typ host"), std::string::npos) << desc;
    EXPECT_EQ(desc.find(" typ srflx"), std::string::npos) << desc;
    char local[TNET_ICE_ADAPTER_LINE_MAX + 1], remote[TNET_ICE_ADAPTER_LINE_MAX + 1];
    ASSERT_EQ(tnet_ice_adapter_selected_candidates(p->a, local, sizeof local, remote, sizeof remote), 0);
    EXPECT_NE(std::strstr(local, " typ relay"), nullptr) << local;
  }
}

TEST(IceAdapter, LibniceDebugOutputShowsNoSecret) {
  // Asked for everything libnice and GLib can print; no secret may reach
  // standard output or standard error.
  setenv("NICE_DEBUG", "all", 1);
  setenv("G_MESSAGES_DEBUG", "all", 1);
  CoturnServer turn;
  ASSERT_TRUE(turn.ok()) << turn.error();
  const std::string path = kelvantor::test::temp_path("kv-ice-stderr-XXXXXX");
  std::string name = path;
  const int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  // GLib prints debug lines on standard output, warnings on standard error.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  ASSERT_GE(saved_out, 0);
  ASSERT_GE(saved_err, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  std::string dx, dy;
  {
    IcePeer x(ice_relay_config(turn, 1)), y(ice_relay_config(turn, 0));
    if (x.a && y.a) {
      ice_signal_pair(x, y);
      dx = x.description();
      dy = y.description();
    }
  }
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fd);
  std::ifstream in(name);
  std::stringstream all;
  all << in.rdbuf();
  unlink(name.c_str());
  unsetenv("NICE_DEBUG");
  unsetenv("G_MESSAGES_DEBUG");
  const std::string err = all.str();
  // The run itself wrote nothing of libnice's either.
  EXPECT_EQ(err.find("libnice"), std::string::npos) << err.substr(0, 4000);
  ASSERT_FALSE(dx.empty());
  tnet_ice_desc d{};
  ASSERT_EQ(tnet_ice_desc_parse(dx.data(), dx.size(), &d), 0);
  EXPECT_EQ(err.find(turn.password()), std::string::npos) << err.substr(0, 4000);
  EXPECT_EQ(err.find(d.pwd), std::string::npos) << err.substr(0, 4000);
  ASSERT_EQ(tnet_ice_desc_parse(dy.data(), dy.size(), &d), 0);
  EXPECT_EQ(err.find(d.pwd), std::string::npos) << err.substr(0, 4000);
}

TEST(IceAdapter, DestroyWhileGatheringOrReceivingIsClean) {
  // A TURN server that never answers keeps gathering going.
  const int dead_port = tnet_udp_find_free_port(47000, 200);
  ASSERT_GT(dead_port, 0);
  for (int round = 0; round < 8; ++round) {
    tnet_ice_adapter_config cfg = ice_loopback_config(round & 1);
    cfg.turn_host = "127.0.0.1";
    cfg.turn_port = static_cast<uint16_t>(dead_port);
    cfg.turn_user = "kv";
    cfg.turn_pass = "nobody-answers";
    cfg.relay_only = round & 2 ? 1 : 0;
    IcePeer *p = new IcePeer(cfg);
    ASSERT_NE(p->a, nullptr);
    ASSERT_EQ(tnet_ice_adapter_gather(p->a), 0);
    delete p;  // destroys the adapter mid-gathering
  }
  // A flood from the peer while the receiving side goes away.
  IcePeer *x = new IcePeer(ice_loopback_config(1));
  IcePeer y(ice_loopback_config(0));
  ice_signal_pair(*x, y);
  std::atomic<bool> stop{false};
  std::atomic<int> tries{0};
  std::thread flood([&] {
    const char payload[1200] = {};
    while (!stop.load()) {
      tnet_ice_adapter_send(y.a, payload, sizeof payload);
      tries.fetch_add(1);
    }
  });
  ASSERT_TRUE(x->wait([](IcePeer &p) { return p.recv_.size() >= 50; }));
  delete x;
  // Some more sends toward the closed side, then the flood ends.
  const int before = tries.load();
  while (tries.load() < before + 100) std::this_thread::yield();
  stop.store(true);
  flood.join();
  // The other side is still whole.
  EXPECT_GE(tnet_ice_adapter_state(y.a), TNET_ICE_ADAPTER_CONNECTED);
}

TEST(IceAdapter, DestroyAndRestartFromACallbackAreRefused) {
  IcePeer x(ice_loopback_config(1)), y(ice_loopback_config(0));
  ASSERT_TRUE(x.a && y.a);
  int restart_rc = 0;
  x.in_callback = [&] {
    restart_rc = tnet_ice_adapter_restart(x.a, 0);
    tnet_ice_adapter_destroy(x.a);  // refused: the adapter stays whole
  };
  ice_signal_pair(x, y);
  EXPECT_EQ(restart_rc, -1);
  x.in_callback = nullptr;
  ice_exchange(x, y, 5);
}

TEST(IceAdapter, CreationRefusals) {
  tnet_ice_adapter_config cfg = ice_loopback_config(1);
  EXPECT_EQ(tnet_ice_adapter_create(nullptr, nullptr), nullptr);
  cfg.bind_address = "localhost";  // not a numeric IPv4 address
  EXPECT_EQ(tnet_ice_adapter_create(&cfg, nullptr), nullptr);
  cfg.bind_address = "127.0.0.1";
  cfg.port_min = 5000;
  cfg.port_max = 4000;
  EXPECT_EQ(tnet_ice_adapter_create(&cfg, nullptr), nullptr);
  // Null adapters answer refusals.
  EXPECT_EQ(tnet_ice_adapter_gather(nullptr), -1);
  EXPECT_EQ(tnet_ice_adapter_state(nullptr), 0);
  EXPECT_EQ(tnet_ice_adapter_send(nullptr, "x", 1), -1);
  tnet_ice_adapter_destroy(nullptr);
  // A TURN server without a password is left out.
  cfg.port_min = cfg.port_max = 0;
  cfg.turn_host = "127.0.0.1";
  cfg.turn_user = "kv";
  tnet_ice_adapter *a = tnet_ice_adapter_create(&cfg, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tnet_ice_adapter_has_turn(a), 0);
  tnet_ice_adapter_destroy(a);
}

}  // namespace
