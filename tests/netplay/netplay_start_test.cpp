// The netplay start settings (defaults, the environment table, the address
// texts), the execution identity the peers compare, the start with its
// clamps and refusal codes over loopback UDP, shutdown, the host callbacks
// and what every query answers without a match.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_session_pads.h"
#include "netplay/netplay_start_internal.h"
#include "netplay/netplay_upcalls.h"
#include "support/saved_env.h"
#include "support/temp_path.h"
#include "devices/memcard.h"
#include "state/savestate.h"

namespace {

// Sets environment variables for one scope; restored in reverse order after.
class ScopedEnv {
 public:
  void set(const char *name, const char *value) {
    saved_.push_back(std::make_unique<kelvantor::test::SavedEnv>(name));
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    while (!saved_.empty()) saved_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<kelvantor::test::SavedEnv>> saved_;
};

PsxNetplayConfig loopback_config() {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  psx_netplay_config_set_address(&c, PSX_NETPLAY_ADDR_BIND, "127.0.0.1:0");
  return c;
}

// A UDP socket holding a loopback port; the port through *port.
int hold_port(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

class NetplayStart : public testing::Test {
 protected:
  void TearDown() override {
    psx_netplay_shutdown();
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);  // forgets refused addresses
  }
};

TEST(NetplayConfig, DefaultsAreTheStartTable) {
  PsxNetplayConfig c;
  std::memset(&c, 0x5A, sizeof c);
  psx_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.local_slot, 0);
  EXPECT_EQ(c.seat_count, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "");
  EXPECT_STREQ(c.content, "");
  EXPECT_EQ(c.transport, 0);
  EXPECT_EQ(c.rollback, 0);
  EXPECT_EQ(c.port_map_valid, 0);
  for (int p : c.port_of_slot) EXPECT_EQ(p, -1);
  psx_netplay_config_defaults(nullptr);  // ignored
}

TEST(NetplayConfig, EnvironmentTable) {
  struct Row {
    const char *name, *value;
    int (*field)(const PsxNetplayConfig &);
    int expected;
  };
  const Row rows[] = {
      {"PSX_NETPLAY", "1", [](const PsxNetplayConfig &c) { return c.enabled; }, 1},
      {"PSX_NETPLAY", "0", [](const PsxNetplayConfig &c) { return c.enabled; }, 0},
      {"PSX_NET_SLOT", "1", [](const PsxNetplayConfig &c) { return c.local_slot; }, 1},
      {"PSX_NET_SLOTS", "3", [](const PsxNetplayConfig &c) { return c.seat_count; }, 3},
      {"PSX_NET_INPUT_PLAYER", "1", [](const PsxNetplayConfig &c) { return c.input_player; }, 1},
      {"PSX_NET_DELAY", "25", [](const PsxNetplayConfig &c) { return c.delay; }, 25},  // start clamps
      {"PSX_NET_PREDICTION", "9", [](const PsxNetplayConfig &c) { return c.prediction; }, 9},
      {"PSX_NET_SESSION_ID", "4000000000",
       [](const PsxNetplayConfig &c) { return static_cast<int>(c.session_id == 4000000000u); }, 1},
      {"PSX_NET_TRANSPORT", "ICE", [](const PsxNetplayConfig &c) { return c.transport; }, 1},
      {"PSX_NET_TRANSPORT", "lan", [](const PsxNetplayConfig &c) { return c.transport; }, 2},
      {"PSX_NET_TRANSPORT", "udp", [](const PsxNetplayConfig &c) { return c.transport; }, 0},
      {"PSX_NET_FORCE_TURN", "1", [](const PsxNetplayConfig &c) { return c.force_turn; }, 1},
      {"PSX_NET_FORCE_TURN", "0", [](const PsxNetplayConfig &c) { return c.force_turn; }, 0},
      {"PSX_NET_MODE", "rb", [](const PsxNetplayConfig &c) { return c.rollback; }, 1},
      {"PSX_NET_MODE", "rollback", [](const PsxNetplayConfig &c) { return c.rollback; }, 1},
      {"PSX_NET_MODE", "lockstep", [](const PsxNetplayConfig &c) { return c.rollback; }, 0},
      {"PSX_NET_GUEST_MEMCARD", "yes", [](const PsxNetplayConfig &c) { return c.guest_memcard; }, 1},
      {"PSX_NET_HOST_SPECTATES", "0", [](const PsxNetplayConfig &c) { return c.host_spectates; }, 0},
      {"PSX_NET_HOST_SPECTATES", "1", [](const PsxNetplayConfig &c) { return c.host_spectates; }, 1},
  };
  for (const Row &r : rows) {
    ScopedEnv env;
    env.set(r.name, r.value);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    EXPECT_EQ(r.field(c), r.expected) << r.name << "=" << r.value;
  }
  // Empty values change nothing; "delay" after "rollback" is the one read.
  ScopedEnv env;
  env.set("PSX_NET_DELAY", "");
  env.set("PSX_NET_BIND", "");
  env.set("PSX_NET_MODE", "delay-sync");
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.rollback = 1;
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.delay, 2);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_EQ(c.rollback, 0);
}

TEST(NetplayConfig, ProfileWithoutRollbackClearsIt) {
  const NpUpcalls saved = netplay_upcalls;
  netplay_upcalls.rollback_supported = [] { return 0; };
  ScopedEnv env;
  env.set("PSX_NET_MODE", "rollback");
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.rollback, 0);
  netplay_upcalls = saved;
}

TEST(NetplayConfig, AddressesOverSixtyThreeCharactersAreRefusedNotCut) {
  ScopedEnv env;
  env.set("PSX_NET_PEER", std::string(64, 'p').c_str());
  env.set("PSX_NET_BIND", "127.0.0.1:7000");
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  psx_netplay_apply_env(&c);
  EXPECT_STREQ(c.bind, "127.0.0.1:7000");
  EXPECT_EQ(std::string(c.peer), std::string(63, 'p')) << "kept for messages only";
  EXPECT_EQ(psx_netplay_config_refused_addresses(), PSX_NETPLAY_ADDR_PEER);
  // A fitting text later clears that field's refusal.
  EXPECT_EQ(psx_netplay_config_set_address(&c, PSX_NETPLAY_ADDR_PEER, std::string(63, 'q').c_str()), 0);
  EXPECT_EQ(std::strlen(c.peer), 63u);
  EXPECT_EQ(psx_netplay_config_refused_addresses(), 0);
  // A source without a terminator is read only within its capacity.
  char raw[64];
  std::memset(raw, 'b', sizeof raw);
  EXPECT_EQ(psx_netplay_config_set_address_n(&c, PSX_NETPLAY_ADDR_BIND, raw, sizeof raw), -1);
  EXPECT_EQ(psx_netplay_config_refused_addresses(), PSX_NETPLAY_ADDR_BIND);
  EXPECT_EQ(psx_netplay_config_set_address(&c, 7, "x"), -1);
  psx_netplay_config_defaults(&c);
  EXPECT_EQ(psx_netplay_config_refused_addresses(), 0);
}

TEST(NetplayConfig, ThePlanContentIsTheSessionPlanUnlessTheLobbyAgreedOnIt) {
  const std::string fp(64, 'c');
  const std::string stale(64, 'e');
  const struct Row {
    const char *what;
    int negotiation, lan, room_agreed;
    std::string plan_fp;
    std::string content;
  } rows[] = {
      {"negotiation off", 0, 1, 0, fp, ""},
      {"negotiation off, no room", 0, 0, 0, fp, ""},
      {"a LAN match", 1, 1, 0, fp, fp},
      {"a LAN match of a lobby room", 1, 1, 1, fp, fp},
      {"no agreed room settings", 1, 0, 0, fp, fp},
      {"the room agreed on the plan", 1, 0, 1, fp, ""},
      {"no plan", 1, 1, 0, "", ""},
      // Kept too long, so the start refuses it rather than playing a cut one.
      {"an over-long fingerprint", 1, 1, 0, fp + "abcdef", fp + "abc"},
  };
  for (const Row &r : rows) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    std::memcpy(c.content, stale.c_str(), stale.size() + 1);
    psx_netplay_config_set_plan_content(&c, r.negotiation, r.lan, r.room_agreed, r.plan_fp.c_str());
    EXPECT_EQ(std::string(c.content), r.content) << r.what;
    char identity[65];
    EXPECT_EQ(kelvantor_netplay_execution_identity(c.content, 0x6C000001u, identity), r.content.size() > 64 ? -1 : 0)
        << r.what;
  }
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  std::memcpy(c.content, stale.c_str(), stale.size() + 1);
  psx_netplay_config_set_plan_content(&c, 1, 1, 0, nullptr);
  EXPECT_STREQ(c.content, "") << "no fingerprint leaves nothing stale";
}

TEST(NetplayIdentity, GoldenValues) {
  EXPECT_STREQ(kelvantor_netplay_content_tag(), "kelvantor-netplay-content");
  EXPECT_EQ(std::strlen(kelvantor_netplay_content_tag()), 25u);
  // SHA-256 of the program's name and version ("Kelvantor 0.1.0").
  EXPECT_STREQ(kelvantor_netplay_build_constant(),
               "d0e36091d0f91d3fbf23c10ffb1a423a09d4f72012e024621ee8b6548e5bf068");
  EXPECT_EQ(kelvantor_netplay_cycle_word(1, 0), 0x6C000001u);
  EXPECT_EQ(kelvantor_netplay_cycle_word(2, 1), 0x6C010002u);
  EXPECT_EQ(kelvantor_netplay_cycle_word(0x12345, 0), 0x6C002345u);
  char out[65];
  ASSERT_EQ(kelvantor_netplay_execution_identity("", 0x6C000001u, out), 0);
  EXPECT_STREQ(out, "b23ea52a3465fd074b8108e7b5280978c347870c80e21b07540a7093ade04ee1");
  const std::string upper = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "AB";
    return s;
  }();
  ASSERT_EQ(kelvantor_netplay_execution_identity(upper.c_str(), 0x6C010002u, out), 0);
  EXPECT_STREQ(out, "30306ff731908c8af203e44097ea67cb95cf884ac483a768b8b511e17c2a7c84");
  char lower[65];
  std::string l = upper;
  for (char &ch : l) ch = static_cast<char>(std::tolower(ch));
  ASSERT_EQ(kelvantor_netplay_execution_identity(l.c_str(), 0x6C010002u, lower), 0);
  EXPECT_STREQ(lower, out) << "hexadecimal case does not change the identity";
  // Another cycle scale is another identity.
  ASSERT_EQ(kelvantor_netplay_execution_identity(l.c_str(), 0x6C010001u, lower), 0);
  EXPECT_STRNE(lower, out);
  // Malformed content leaves the output alone.
  const std::string bad[] = {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"};
  for (const std::string &b : bad) {
    std::strcpy(out, "untouched");
    EXPECT_EQ(kelvantor_netplay_execution_identity(b.c_str(), 0x6C000001u, out), -1) << b;
    EXPECT_STREQ(out, "untouched");
  }
}

TEST_F(NetplayStart, SettlesSeatsDelayPredictionAndInputPlayer) {
  struct Row {
    const char *what;
    int seat_count, host_spectates, local_slot, delay, prediction, input_player;
    int seats, local, d, p, ip;
  };
  const Row rows[] = {
      {"4 seats without spectating", 4, 0, 0, 2, 4, -1, 2, 0, 2, 4, 0},
      {"host spectates with 3", 3, 1, 1, 2, 4, 1, 3, 1, 2, 4, 1},
      {"1 seat gives 2", 1, 0, 0, 2, 4, 0, 2, 0, 2, 4, 0},
      {"local slot 5 in 2 seats", 2, 0, 5, 25, 1, 2, 2, 1, 20, 2, 0},
      {"local slot -3", 2, 0, -3, -4, 40, 7, 2, 0, 0, 16, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    PsxNetplayConfig c = loopback_config();
    c.seat_count = r.seat_count;
    c.host_spectates = r.host_spectates;
    c.local_slot = r.local_slot;
    c.delay = r.delay;
    c.prediction = r.prediction;
    c.input_player = r.input_player;
    ASSERT_EQ(psx_netplay_start(&c), 0);
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(psx_netplay_seat_count(), r.seats);
    EXPECT_EQ(psx_netplay_local_slot(), r.local);
    EXPECT_EQ(g_np_delay, r.d);
    EXPECT_EQ(tnet_session_committed_delay(g_np), static_cast<uint32_t>(r.d));
    EXPECT_EQ(g_np_prediction, r.p);
    EXPECT_EQ(psx_netplay_input_player(), r.ip);
    EXPECT_STREQ(psx_netplay_transport_name(), "lan");
    EXPECT_EQ(psx_netplay_is_host(), r.local == 0 ? 1 : 0);
    EXPECT_EQ(psx_netplay_peer_seats(), ((1u << r.seats) - 1) & ~(1u << r.local));
    EXPECT_EQ(s_content.required, (1u << r.seats) - 1);
    EXPECT_EQ(s_content.seen, 1u << r.local);
    EXPECT_EQ(psx_netplay_is_running(), 0) << "no peer answered yet";
  }
}

TEST_F(NetplayStart, LocalPortFollowsSpectatingAndThePortMap) {
  struct Row {
    int host_spectates, local_slot, map_valid, map1;
    int port;
  };
  const Row rows[] = {{1, 0, 0, -1, -1}, {1, 1, 0, -1, 0}, {1, 2, 0, -1, 1}, {0, 1, 0, -1, 1}, {0, 1, 1, 0, 0}};
  for (const Row &r : rows) {
    PsxNetplayConfig c = loopback_config();
    c.seat_count = 3;
    c.host_spectates = r.host_spectates;
    c.local_slot = r.local_slot;
    c.port_map_valid = r.map_valid;
    c.port_of_slot[0] = 1;
    c.port_of_slot[1] = r.map1;
    ASSERT_EQ(psx_netplay_start(&c), 0);
    EXPECT_EQ(psx_netplay_local_port(), r.port) << r.host_spectates << " " << r.local_slot << " " << r.map_valid;
  }
}

TEST_F(NetplayStart, SpectatorNeedsARelaySlotAtOrAboveTheSeats) {
  PsxNetplayConfig c = loopback_config();
  c.spectator = 1;
  c.relay_slot = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_start(&c), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "kelvantor: spectator without a usable relay slot (1, seats=2) — refusing to start"),
            std::string::npos);
  EXPECT_EQ(psx_netplay_active(), 0);
  c.relay_slot = 2;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_EQ(psx_netplay_is_spectator(), 1);
  EXPECT_EQ(psx_netplay_local_slot(), 2) << "an observer sits at the seat count";
  EXPECT_EQ(psx_netplay_local_port(), -1);
  EXPECT_EQ(psx_netplay_peer_seats(), 3u);
}

TEST_F(NetplayStart, RefusalCodes) {
  uint16_t held = 0;
  const int fd = hold_port(&held);
  const std::string held_bind = "127.0.0.1:" + std::to_string(held);
  struct Row {
    const char *what;
    void (*edit)(PsxNetplayConfig &, const std::string &);
    int code, stage;
  };
  const Row rows[] = {
      {"not enabled", [](PsxNetplayConfig &c, const std::string &) { c.enabled = 0; }, -1, -1},
      {"content of 63 digits",
       [](PsxNetplayConfig &c, const std::string &) { std::strcpy(c.content, std::string(63, 'a').c_str()); }, -5,
       -1},
      {"content with a g",
       [](PsxNetplayConfig &c, const std::string &) { std::strcpy(c.content, (std::string(63, 'a') + "g").c_str()); },
       -5, -1},
      {"relay over ICE with the LAN transport",
       [](PsxNetplayConfig &c, const std::string &) {
         c.transport = 2;
         c.relay_via_ice = 1;
       },
       -4, -1},
      {"input relay without a peer", [](PsxNetplayConfig &c, const std::string &) { c.force_input_relay = 1; }, -4,
       -1},
      {"ICE hub with nothing handed over", [](PsxNetplayConfig &c, const std::string &) { c.relay_via_ice = 1; }, -5,
       -1},
      {"a listen address that is not one",
       [](PsxNetplayConfig &c, const std::string &) { std::strcpy(c.bind, "nowhere"); }, -3, 2},
      {"a malformed peer", [](PsxNetplayConfig &c, const std::string &) { std::strcpy(c.peer, "10.0.0.1:port"); },
       -3, 4},
      {"a held port", [](PsxNetplayConfig &c, const std::string &b) { std::strcpy(c.bind, b.c_str()); }, -3, 1},
      {"a 64-character bind",
       [](PsxNetplayConfig &c, const std::string &) {
         psx_netplay_config_set_address(&c, PSX_NETPLAY_ADDR_BIND, ("127.0.0.1:7" + std::string(54, '0')).c_str());
       },
       -3, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // A running session is shut down by a later refusal (step 4) unless the
    // refusal comes first (not enabled).
    PsxNetplayConfig ok = loopback_config();
    ASSERT_EQ(psx_netplay_start(&ok), 0);
    PsxNetplayConfig c = loopback_config();
    r.edit(c, held_bind);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), r.code);
    testing::internal::GetCapturedStderr();
    int stage = 0, error = 0;
    psx_netplay_start_failure(&stage, &error);
    EXPECT_EQ(stage, r.stage);
    if (r.stage == 1) {
      EXPECT_EQ(error, EADDRINUSE);
    }
    EXPECT_EQ(psx_netplay_active(), r.code == -1 ? 1 : 0);
    psx_netplay_shutdown();
    psx_netplay_config_defaults(&c);
  }
  close(fd);
}

TEST_F(NetplayStart, IceWithoutTurnNeedsTheStunOnlyOverride) {
  ScopedEnv env;
  env.set("PSX_NET_ALLOW_STUN_ONLY", nullptr);
  env.set("PSX_NET_TURN_HOST", nullptr);
  env.set("PSX_NET_STUN_HOST", nullptr);
  env.set("PSX_NET_FORCE_TURN", nullptr);
  PsxNetplayConfig c = loopback_config();
  c.transport = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_start(&c), -4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psx_netplay: ICE STUN-only (no TURN) stun=(default):19302"), std::string::npos) << err;
  EXPECT_EQ(psx_netplay_active(), 0) << "the session was created and destroyed";
  // Forced TURN without credentials is refused even with the override...
  env.set("PSX_NET_ALLOW_STUN_ONLY", "1");
  c.force_turn = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_start(&c), -4);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("psx_netplay: FORCE_TURN requires Coturn credentials"),
            std::string::npos);
  // ...unless PSX_NET_FORCE_TURN=0 overrides the record's flag.
  env.set("PSX_NET_FORCE_TURN", "0");
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_start(&c), 0);
  const std::string started = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(psx_netplay_transport_name(), "ice");
  EXPECT_NE(started.find("force_turn=0 bind=127.0.0.1:0 peer=(ice)"), std::string::npos) << started;
}

TEST_F(NetplayStart, ShutdownTwiceKeepsTheBoundCpu) {
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  PsxNetplayConfig c = loopback_config();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  psx_netplay_shutdown();
  psx_netplay_shutdown();
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(g_np, nullptr);
  EXPECT_EQ(g_np_cpu, &cpu);
  psx_netplay_bind_cpu(nullptr);
}

// A guest's save states and cards go to the "netplay" sandbox of its save
// folder for the match and come back at shutdown.
TEST_F(NetplayStart, GuestSavesGoToTheSandboxAndComeBack) {
  std::string root = kelvantor::test::temp_path("np_sandbox_XXXXXX");
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  const std::string card = root + "/card1.mcd";
  savestate_configure((root + "/").c_str(), 1, 2, nullptr, 0);
  memcard_rebind_path(0, card.c_str());
  PsxNetplayConfig c = loopback_config();
  c.local_slot = 1;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  testing::internal::CaptureStdout();
  psx_netplay_bind_guest_saves();
  psx_netplay_bind_guest_saves();  // once per match
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "kelvantor: netplay guest sandbox -> " + root + "/netplay\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line));
  EXPECT_EQ(std::string(savestate_root_dir()), root + "/netplay");
  const char *path = nullptr;
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path ? path : ""), root + "/netplay/card1.mcd");
  psx_netplay_shutdown();
  EXPECT_EQ(std::string(savestate_root_dir()), root);
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path ? path : ""), card);
  memcard_rebind_path(0, nullptr);
}

TEST(NetplayQueries, EveryQueryWithoutAMatchAnswersOff) {
  psx_netplay_shutdown();
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_is_running(), 0);
  EXPECT_EQ(psx_netplay_is_resimulating(), 0);
  EXPECT_EQ(psx_netplay_rollback_mode(), 0);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_EQ(psx_netplay_ice_failed(), 0);
  EXPECT_EQ(psx_netplay_is_spectator(), 0);
  EXPECT_EQ(psx_netplay_host_spectates(), 0);
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_EQ(psx_netplay_local_port(), -1);
  EXPECT_EQ(psx_netplay_input_player(), 0);
  EXPECT_EQ(psx_netplay_seat_count(), 0);
  EXPECT_EQ(psx_netplay_is_host(), 0);
  EXPECT_EQ(psx_netplay_peer_seats(), 0u);
  EXPECT_EQ(psx_netplay_sim_tick(), 0u);
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  EXPECT_EQ(psx_netplay_wait_recv(5), 1);
  EXPECT_FALSE(psx_netplay_peer_disconnected(0));
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  uint32_t tick = 7, a = 7, b = 7;
  EXPECT_FALSE(psx_netplay_input_desync(&tick, &a, &b));
  char text[32];
  int32_t lead = 9;
  psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
  EXPECT_STREQ(text, "inactive");
  EXPECT_EQ(tick, 0u);
  EXPECT_EQ(lead, 0);
  int complete = 1, mismatch = 1;
  EXPECT_EQ(psx_netplay_content_state(&complete, &mismatch), 0);
  EXPECT_EQ(complete + mismatch, 0);
  EXPECT_EQ(psx_netplay_content_mismatch_expired(1u << 30), 0);
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 0, 0, 0, 1, 4, 0), 0);
  EXPECT_EQ(psx_netplay_catchup_budget(), 0);
  EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
  EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0) << "the lobby is not connected";
  psx_netplay_pump();  // nothing to pump
  psx_netplay_touch_peer_liveness();
  psx_netplay_bind_guest_saves();  // nothing without a match
  EXPECT_EQ(psx_netplay_built(), 1);
}

TEST_F(NetplayStart, SampledPadAndPublishedRows) {
  PsxNetplayConfig c = loopback_config();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  // Nothing staged: the neutral pad, connected.
  tnet_input_frame f;
  np_host_sample_local(5, &f, nullptr);
  EXPECT_EQ(f.tick, 5u);
  EXPECT_EQ(f.length, 8u);
  EXPECT_EQ(f.valid, 1u);
  const uint8_t neutral[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  EXPECT_EQ(std::memcmp(f.payload, neutral, 8), 0);
  // Published rows: a valid pad, a short frame, a type out of range.
  tnet_input_frame rows[2] = {};
  rows[0].valid = 1;
  rows[0].length = 8;
  const uint8_t pad0[8] = {0xEF, 0xBF, 0x10, 0xF0, 0x80, 0x80, 1, 1};
  std::memcpy(rows[0].payload, pad0, 8);
  rows[1].valid = 1;
  rows[1].length = 7;
  std::memcpy(rows[1].payload, pad0, 8);
  np_host_publish(0, rows, 2, nullptr);
  PsxNetPad p;
  ASSERT_EQ(psx_netplay_sim_pad(0, &p), 1);
  EXPECT_EQ(p.buttons, 0xBFEF);
  EXPECT_EQ(p.sticks[0], 0x10);
  EXPECT_EQ(p.type, 1);
  ASSERT_EQ(psx_netplay_sim_pad(1, &p), 1);
  EXPECT_EQ(p.buttons, 0xFFFF) << "under 8 bytes: the neutral pad";
  rows[0].payload[6] = 9;
  np_host_publish(0, rows, 2, nullptr);
  ASSERT_EQ(psx_netplay_sim_pad(0, &p), 1);
  EXPECT_EQ(p.type, 0) << "a type above 3 is digital";
  EXPECT_EQ(p.sticks[0], 0x80);
  // A count below the seats publishes only what came.
  np_host_publish(0, rows, 1, nullptr);
}

TEST_F(NetplayStart, CorruptSeamChangesOneSeatAtOneTick) {
  ScopedEnv env;
  env.set("PSX_NET_TEST_CORRUPT", "12:1:0x0040");
  np_corrupt_seam_reset_for_tests();
  testing::internal::CaptureStderr();
  np_corrupt_seam_read();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "kelvantor: netplay TEST CORRUPT on (PSX_NET_TEST_CORRUPT=12:1:0x0040)"),
            std::string::npos);
  struct Row {
    int seat;
    uint32_t tick;
    uint16_t in, out;
  };
  const Row rows[] = {{1, 12, 0xFFFF, 0xFFBF}, {0, 12, 0xFFFF, 0xFFFF}, {1, 11, 0xFFFF, 0xFFFF}, {1, 13, 0x1234, 0x1234}};
  for (const Row &r : rows) EXPECT_EQ(np_corrupt_buttons(r.seat, r.tick, r.in), r.out) << r.seat << " " << r.tick;
  // Read once: a later change of the variable is not seen.
  env.set("PSX_NET_TEST_CORRUPT", "13:0:0x1");
  np_corrupt_seam_read();
  EXPECT_EQ(np_corrupt_buttons(0, 13, 0xFFFF), 0xFFFF);
  // Malformed values leave it off.
  for (const char *bad : {"12:1", "12:1:0", "x:1:1", "12:9:0x1", "12:1:0x10000"}) {
    env.set("PSX_NET_TEST_CORRUPT", bad);
    np_corrupt_seam_reset_for_tests();
    testing::internal::CaptureStderr();
    np_corrupt_seam_read();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(np_corrupt_buttons(1, 12, 0xFFFF), 0xFFFF) << bad;
  }
  np_corrupt_seam_reset_for_tests();
}

}  // namespace
