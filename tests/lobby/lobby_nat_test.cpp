// The host's advertisement behind a masquerading router: a lobby driver in
// "home" (10.0.1.2) hosts a room at the stand-in lobby server in "pub"
// (100.200.0.2, a test-only address with no route to the machine's own
// interfaces) through "router" (10.0.1.1 inside, 100.200.0.1 outside).
// STUN servers are coturn processes: one in pub on the default STUN port,
// and one on the router's inside address, which sees home's own private
// endpoint. The endpoint the host advertises is read from the stand-in's
// transcript.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/stun.h"
#include "support/coturn_server.h"
#include "support/lobby_standin_run.h"
#include "support/netns.h"
#include "support/temp_path.h"
#include "tests/lobby/lobby_driver_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kelvantor::test::CoturnOptions;
using kelvantor::test::CoturnServer;
using kelvantor::test::LobbyStandin;
using kelvantor::test::LobbyStandinPlace;
using kelvantor::test::NetnsLab;
using lobby_test::Driver;

constexpr const char kNatOutside[] = "100.200.0.1";
constexpr const char kNatPub[] = "100.200.0.2";

class LobbyNat : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    std::string templ = kelvantor::test::temp_path("kv-lobby-nat-XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    home_ = lab_.add_namespace("lhome");
    router_ = lab_.add_namespace("lrouter");
    pub_ = lab_.add_namespace("lpub");
    ASSERT_TRUE(lab_.add_veth(home_, "v0", router_, "v0") && lab_.add_address(home_, "v0", "10.0.1.2/24") &&
                lab_.add_address(router_, "v0", "10.0.1.1/24") && lab_.add_route(home_, "default", "10.0.1.1", "v0") &&
                lab_.add_veth(router_, "v1", pub_, "v0") &&
                lab_.add_address(router_, "v1", std::string(kNatOutside) + "/24") &&
                lab_.add_address(pub_, "v0", std::string(kNatPub) + "/24") && lab_.enable_forwarding(router_) &&
                lab_.masquerade(router_, "v1"))
        << lab_.error();
    CoturnOptions outside;
    outside.listen_ip = kNatPub;
    outside.allow_loopback_peers = false;
    outside.port = TNET_STUN_DEFAULT_PORT;
    outside.wrap = NetnsLab::exec_argv(pub_, {});
    stun_outside_ = std::make_unique<CoturnServer>(outside);
    ASSERT_TRUE(stun_outside_->ok()) << stun_outside_->error();
    CoturnOptions inside;
    inside.listen_ip = "10.0.1.1";
    inside.allow_loopback_peers = false;
    inside.wrap = NetnsLab::exec_argv(router_, {});
    stun_inside_ = std::make_unique<CoturnServer>(inside);
    ASSERT_TRUE(stun_inside_->ok()) << stun_inside_->error();
  }
  void TearDown() override {
    driver_.reset();
    server_.reset();
    stun_outside_.reset();
    stun_inside_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  NetnsLab lab_;  // first: everything below stops before the namespaces go
  fs::path dir_;
  std::string home_, router_, pub_;
  std::unique_ptr<CoturnServer> stun_outside_, stun_inside_;
  std::unique_ptr<LobbyStandin> server_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(LobbyNat, TheHostAdvertisesItsMappedPublicEndpointAndRetriesPastAPrivateMapping) {
  struct Case {
    const char *name;
    bool inside_stun;  // the lobby's STUN server is the router's inside one
    std::vector<std::string> private_logs;
  };
  const std::string retry = " \xe2\x80\x94 retrying";
  const Case cases[] = {
      {"the lobby's STUN server is outside", false, {}},
      {"the lobby's STUN server is inside",
       true,
       {"psx_lobby: STUN mapped private 10.0.1.2:7777 (bind=10.0.1.2:7777 stun=10.0.1.1)" + retry,
        "psx_lobby: STUN mapped private 10.0.1.2:7777 (bind=0.0.0.0:7777 stun=10.0.1.1)" + retry}},
  };
  const std::string advertised = std::string(kNatOutside) + ":7777";
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    driver_.reset();
    server_.reset();
    const fs::path dir = dir_ / (k.inside_stun ? "inside" : "outside");
    fs::create_directories(dir);
    // The credentials name the lobby's STUN server; the default one is
    // pub's coturn on the default STUN port.
    const json turn{{"stun_host", k.inside_stun ? "10.0.1.1" : kNatPub},
                    {"stun_port", k.inside_stun ? stun_inside_->port() : stun_outside_->port()},
                    {"turn_host", kNatPub},
                    {"turn_port", stun_outside_->port()},
                    {"username", "nat-user"},
                    {"password", "nat-pass"}};
    server_ = std::make_unique<LobbyStandin>(KELVANTOR_LOBBY_STANDIN, dir, json{{"turn", turn}},
                                             LobbyStandinPlace{kNatPub, 0, NetnsLab::exec_argv(pub_, {}), {}});
    ASSERT_TRUE(server_->started());
    driver_ = std::make_unique<Driver>(dir, "Host", NetnsLab::exec_argv(home_, {}));
    Driver &d = *driver_;
    ASSERT_TRUE(d.started());
    d.send({{"cmd", "stun_default"}, {"host", kNatPub}});
    ASSERT_FALSE(d.connect(server_->url()).empty()) << d.err();
    // The credentials arrive before the room: the advertisement uses them.
    ASSERT_EQ(d.run({{"cmd", "turn"}}), 0);
    ASSERT_EQ(d.run({{"cmd", "create"}, {"name", "Behind"}, {"bind", "10.0.1.2:7777"}}), 0);
    ASSERT_TRUE(d.wait_err("psx_lobby: advertised host_endpoint=", 60000)) << d.err();

    // The op was queued when the line was logged; the server takes it soon.
    std::vector<std::string> adverts;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (adverts.empty() && std::chrono::steady_clock::now() < limit) {
      const std::vector<std::string> ops = server_->lobby_texts(d.player_id());
      std::copy_if(ops.begin(), ops.end(), std::back_inserter(adverts),
                   [](const std::string &t) { return t.find(R"({"op":"set_host_endpoint",)") == 0; });
      if (adverts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(adverts, std::vector<std::string>{R"({"op":"set_host_endpoint","host_endpoint":")" + advertised + "\"}"});
    const std::string err = d.err();
    EXPECT_NE(err.find("psx_lobby: advertised host_endpoint=" + advertised + " "), std::string::npos) << err;
    size_t logged = 0;
    for (size_t at = 0; (at = err.find("STUN mapped private", at)) != std::string::npos; ++at) ++logged;
    EXPECT_EQ(logged, k.private_logs.size()) << err;
    for (const std::string &line : k.private_logs) EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  }
}

}  // namespace
