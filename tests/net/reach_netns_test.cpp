// The reachability pieces between network namespaces: the LAN beacon over a
// veth (limited broadcast routed over it, an nftables counter in the
// listener's namespace), and router port opening from "home" (10.0.1.2)
// toward "router" (10.0.1.1, its default gateway), where a scripted
// responder in this process plays the router: SSDP, the UPnP description
// and SOAP calls over HTTP, NAT-PMP and a STUN server, each answering with
// the bytes a case chooses. Stage deadlines run on the library clock, which
// the tests advance while nothing arrives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/host_port.h"
#include "net/lan_beacon.h"
#include "net/stun.h"
#include "reach_support.h"
#include "support/coturn_server.h"
#include "support/miniupnpd_router.h"
#include "support/netns.h"
#include "support/saved_env.h"

namespace {

using kelvantor::test::NetnsLab;
using kelvantor::test::reach_addr;
using kelvantor::test::reach_drain;
using kelvantor::test::reach_recv;
using kelvantor::test::reach_send;
using kelvantor::test::reach_udp;
using kelvantor::test::ReachClock;
using kelvantor::test::SavedEnv;

bool rn_loop_until(const std::function<bool()> &step, int tries = 3000) {
  return kelvantor::test::reach_loop_until(step, tries);
}

// The packets counted by rule "udp dport <port> counter" of table kvreach.
long nft_udp_counter(const std::string &ns, int port) {
  std::string out;
  if (NetnsLab::run_status(NetnsLab::exec_argv(ns, {"nft", "list", "chain", "inet", "kvreach", "input"}), &out) != 0)
    return -1;
  const std::string rule = "udp dport " + std::to_string(port) + " counter packets ";
  const size_t at = out.find(rule);
  return at == std::string::npos ? -1 : std::stol(out.substr(at + rule.size()));
}

TEST(LanBeaconNetns, ListenerFindsTheRoomAndTicksKeepTheirPace) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string a = lab.add_namespace("bca"), b = lab.add_namespace("bcb");
  ASSERT_TRUE(lab.add_veth(a, "v0", b, "v0") && lab.add_address(a, "v0", "192.168.77.1/24") &&
              lab.add_address(b, "v0", "192.168.77.2/24") && lab.add_route(a, "255.255.255.255/32", "", "v0"))
      << lab.error();
  ASSERT_TRUE(lab.run(NetnsLab::exec_argv(b, {"nft", "add", "table", "inet", "kvreach"})) &&
              lab.run(NetnsLab::exec_argv(b, {"nft", "add", "chain", "inet", "kvreach", "input",
                                              "{ type filter hook input priority 0 ; policy accept ; }"})) &&
              lab.run(NetnsLab::exec_argv(b, {"nft", "add", "rule", "inet", "kvreach", "input", "udp", "dport",
                                              "48777", "counter"})))
      << lab.error();
  ReachClock clock;
  tnet_lan_beacon *pub = nullptr, *listener = nullptr;
  ASSERT_TRUE(lab.run_inside(a, [&] { EXPECT_EQ(tnet_lan_beacon_publish_open(&pub, 0), 0); }));
  ASSERT_TRUE(lab.run_inside(b, [&] { EXPECT_EQ(tnet_lan_beacon_listen_open(&listener, 0), 0); }));
  ASSERT_TRUE(pub && listener);
  ASSERT_EQ(tnet_lan_beacon_publish_set(pub, "room1", "192.168.77.1:7000", "Room\none"), 0);
  ASSERT_EQ(tnet_lan_beacon_publish_tick(pub), 0);
  int heard = 0;
  ASSERT_TRUE(rn_loop_until([&] { return (heard += tnet_lan_beacon_listen_pump(listener)) >= 1; }, 1500));
  char ep[64];
  ASSERT_TRUE(tnet_lan_beacon_lookup(listener, "room1", ep, sizeof ep));
  EXPECT_STREQ(ep, "192.168.77.1:7000");
  tnet_lan_room room{};
  ASSERT_EQ(tnet_lan_beacon_get(listener, 0, &room), 1);
  EXPECT_STREQ(room.name, "Room one");
  EXPECT_EQ(nft_udp_counter(b, 48777), 1);
  // Within the second: nothing. At the second: the next announce, and the
  // counter shows that only it went out.
  clock.advance(999);
  EXPECT_EQ(tnet_lan_beacon_publish_tick(pub), 0);
  clock.advance(1);
  EXPECT_EQ(tnet_lan_beacon_publish_tick(pub), 0);
  ASSERT_TRUE(rn_loop_until([&] { return (heard += tnet_lan_beacon_listen_pump(listener)) >= 2; }, 1500));
  EXPECT_EQ(nft_udp_counter(b, 48777), 2);
  // A new room sends at once.
  ASSERT_EQ(tnet_lan_beacon_publish_set(pub, "room2", "192.168.77.1:7001", "two"), 0);
  EXPECT_EQ(tnet_lan_beacon_publish_tick(pub), 0);
  ASSERT_TRUE(rn_loop_until([&] { return (heard += tnet_lan_beacon_listen_pump(listener)) >= 3; }, 1500));
  EXPECT_EQ(tnet_lan_beacon_count(listener), 2);
  tnet_lan_beacon_close(&pub);
  tnet_lan_beacon_close(&listener);
}

// ------------------------------------------------------ scripted router --

const char kIgdDescription[] =
    "<?xml version=\"1.0\"?><root><device><serviceList><service><serviceType>"
    "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><serviceId>x</serviceId>"
    "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>";

struct RouterScript {
  enum Ssdp { kSsdpOff, kSsdpOk, kSsdpForeignHost, kSsdpHttps } ssdp = kSsdpOff;
  enum Desc { kDescOk, kDescOver64k, kDescNoHeaders, kDescStalled } desc = kDescOk;
  bool soap_truncated = false;    // AddPortMapping's answer stops inside its headers
  std::string external_ip = "203.0.113.7";
  enum NatPmp { kNatPmpOff, kNatPmpOk, kNatPmpOtherPort } natpmp = kNatPmpOff;
  bool stun = false;  // mirror the sender, else silent
};

struct RouterLog {
  int ssdp = 0, natpmp = 0, stun = 0, http = 0;
  std::vector<std::string> soap;  // "Action|body"
  std::vector<std::string> natpmp_requests;
};

std::string http_ok(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

class ScriptedRouter {
 public:
  ScriptedRouter(NetnsLab &lab, const std::string &ns, RouterScript script) : script_(std::move(script)) {
    lab.run_inside(ns, [&] {
      ssdp_ = reach_udp("0.0.0.0", 1900);
      ip_mreq m{};
      inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
      inet_pton(AF_INET, "10.0.1.1", &m.imr_interface);
      setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
      natpmp_ = reach_udp("10.0.1.1", 5351);
      natpmp_other_ = reach_udp("10.0.1.1", 5352);
      stun_ = reach_udp("10.0.1.1", 3478);
      http_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(http_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      auto a = reach_addr("10.0.1.1", 5000);
      ::bind(http_, reinterpret_cast<sockaddr *>(&a), sizeof a);
      ::listen(http_, 8);
      prober_ = reach_udp("10.0.1.1", 0);
      other_host_ = reach_udp("10.0.1.3", 0);
    });
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedRouter() {
    stop_ = true;
    thread_.join();
    for (int s : {ssdp_, natpmp_, natpmp_other_, stun_, http_, prober_, other_host_}) ::close(s);
    for (int s : held_) ::close(s);
  }
  bool ready() const {
    return ssdp_ >= 0 && natpmp_ >= 0 && stun_ >= 0 && http_ >= 0 && prober_ >= 0 && other_host_ >= 0;
  }
  RouterLog log() {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
  }
  // A host probe from the router's side to home's room port: answered?
  bool probe_answered(uint16_t room, const std::function<void()> &pump) {
    reach_drain(prober_);
    reach_send(prober_, "DOVRA_HOSTPROBE1 4242", reach_addr("10.0.1.2", room));
    std::string got;
    for (int i = 0; i < 300; ++i) {
      pump();
      if (reach_recv(prober_, &got, 1)) return got == "DOVRA_HOSTPROBE1_ACK 4242";
    }
    return false;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p[] = {{ssdp_, POLLIN, 0}, {natpmp_, POLLIN, 0}, {stun_, POLLIN, 0}, {http_, POLLIN, 0}};
      if (::poll(p, 4, 10) <= 0) continue;
      if (p[0].revents) on_ssdp();
      if (p[1].revents) on_natpmp();
      if (p[2].revents) on_stun();
      if (p[3].revents) on_http();
    }
  }
  void on_ssdp() {
    std::string d;
    sockaddr_in from{};
    if (!reach_recv(ssdp_, &d, 0, &from)) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++log_.ssdp;
    }
    const char *loc = nullptr;
    int out = ssdp_;
    switch (script_.ssdp) {
      case RouterScript::kSsdpOff: return;
      case RouterScript::kSsdpOk: loc = "http://10.0.1.1:5000/rootDesc.xml"; break;
      // Another LAN machine (10.0.1.3) names the router's working URL: a
      // host must not fetch what a bystander names.
      case RouterScript::kSsdpForeignHost:
        loc = "http://10.0.1.1:5000/rootDesc.xml";
        out = other_host_;
        break;
      case RouterScript::kSsdpHttps: loc = "https://10.0.1.1:5000/rootDesc.xml"; break;
    }
    reach_send(out, std::string("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: x\r\nLOCATION: ") + loc + "\r\n\r\n",
               from);
  }
  void on_natpmp() {
    std::string d;
    sockaddr_in from{};
    if (!reach_recv(natpmp_, &d, 0, &from)) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++log_.natpmp;
      log_.natpmp_requests.push_back(d);
    }
    if (script_.natpmp == RouterScript::kNatPmpOff) return;
    const int out = script_.natpmp == RouterScript::kNatPmpOtherPort ? natpmp_other_ : natpmp_;
    if (d.size() == 2 && d[1] == 0) {
      reach_send(out, std::string("\x00\x80\x00\x00\x00\x00\x00\x05\xcb\x00\x71\x09", 12), from);
    } else if (d.size() == 12 && d[1] == 1) {
      std::string a("\x00\x81\x00\x00\x00\x00\x00\x05", 8);
      a += d.substr(4, 2);  // internal port
      const uint16_t internal = static_cast<uint16_t>((uint8_t(d[4]) << 8) | uint8_t(d[5]));
      const uint16_t mapped = static_cast<uint16_t>(internal + 100);
      a += static_cast<char>(mapped >> 8);
      a += static_cast<char>(mapped & 255);
      a += d.substr(8, 4);
      reach_send(out, a, from);
    }
  }
  void on_stun() {
    std::string d;
    sockaddr_in from{};
    if (!reach_recv(stun_, &d, 0, &from) || d.size() < 20) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++log_.stun;
    }
    if (!script_.stun) return;
    reach_send(stun_,
               kelvantor::test::stun_response(
                   reinterpret_cast<const uint8_t *>(d.data()) + 8,
                   kelvantor::test::stun_attr(0x0020, kelvantor::test::stun_addr_value(
                                                          ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), true))),
               from);
  }
  void on_http() {
    const int c = ::accept(http_, nullptr, nullptr);
    if (c < 0) return;
    const std::string req = kelvantor::test::reach_read_http_request(c, stop_);
    std::string action;
    const size_t sa = req.find("SOAPAction: \"");
    if (sa != std::string::npos) {
      const size_t hash = req.find('#', sa);
      action = req.substr(hash + 1, req.find('"', hash) - hash - 1);
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++log_.http;
      if (!action.empty()) log_.soap.push_back(action + "|" + req.substr(req.find("\r\n\r\n") + 4));
    }
    std::string reply;
    bool hold = false;
    if (action.empty()) {
      switch (script_.desc) {
        case RouterScript::kDescOk: reply = http_ok(kIgdDescription); break;
        case RouterScript::kDescOver64k: reply = http_ok("<!--" + std::string(70000, 'x') + "-->" + kIgdDescription); break;
        case RouterScript::kDescNoHeaders: reply = ""; break;
        case RouterScript::kDescStalled:
          reply = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<root><device>";
          hold = true;
          break;
      }
    } else if (action == "AddPortMapping") {
      reply = script_.soap_truncated ? std::string("HTTP/1.1 20") : http_ok("<ok/>");
    } else if (action == "GetExternalIPAddress") {
      reply = http_ok("<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" +
                      script_.external_ip + "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>");
    } else {
      reply = http_ok("<ok/>");
    }
    size_t off = 0;
    while (off < reply.size()) {
      const ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (hold)
      held_.push_back(c);
    else
      ::close(c);
  }
  RouterScript script_;
  int ssdp_ = -1, natpmp_ = -1, natpmp_other_ = -1, stun_ = -1, http_ = -1, prober_ = -1, other_host_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  RouterLog log_;
};

// Opens the room port in `home` and pumps to the end. While nothing changes
// the library clock moves 100 ms every 20 pumps; `elapsed` gets how far.
// With `hold_ssdp` the clock stands still in the SSDP stage until an answer
// moves it on (a real router waits up to MX seconds before answering).
tnet_host_port_report run_port_opening(NetnsLab &lab, const std::string &home, tnet_host_port **hp, uint16_t room,
                                       const std::string &stun, ReachClock &clock, int64_t *elapsed = nullptr,
                                       bool hold_ssdp = false) {
  tnet_host_port_report st{};
  const int64_t start = clock.now();
  lab.run_inside(home, [&] {
    EXPECT_EQ(tnet_host_port_open(hp, room, stun.c_str(), 1), 0);
    std::string last_stage;
    int idle = 0;
    for (int i = 0; i < 20000 && *hp; ++i) {
      tnet_host_port_pump(*hp);
      tnet_host_port_status(*hp, &st);
      if (st.done) break;
      const int stage = tnet_host_port_stage(*hp);
      const std::string key = st.stage + std::to_string(stage);
      if (key != last_stage) {
        last_stage = key;
        idle = 0;
      } else if (++idle % 20 == 0 && !(hold_ssdp && stage == TNET_HP_STAGE_SSDP)) {
        clock.advance(100);
      }
      usleep(500);
    }
  });
  if (elapsed) *elapsed = clock.now() - start;
  return st;
}

// home (10.0.1.2) and router (10.0.1.1) on a veth; home's default route
// goes through the router.
class RouterLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    home_ = lab_.add_namespace("home");
    router_ = lab_.add_namespace("router");
    ASSERT_TRUE(lab_.add_veth(home_, "v0", router_, "v0") && lab_.add_address(home_, "v0", "10.0.1.2/24") &&
                lab_.add_address(router_, "v0", "10.0.1.1/24") &&
                lab_.add_address(router_, "v0", "10.0.1.3/24") && lab_.add_route(home_, "default", "10.0.1.1", "v0"))
        << lab_.error();
  }

  tnet_host_port_report open_and_run(ScriptedRouter &, tnet_host_port **hp, uint16_t room, ReachClock &clock,
                                     int64_t *elapsed = nullptr) {
    return run_port_opening(lab_, home_, hp, room, "10.0.1.1:3478", clock, elapsed);
  }

  void pump_in_home(tnet_host_port *hp) {
    lab_.run_inside(home_, [&] { tnet_host_port_pump(hp); });
  }

  NetnsLab lab_;
  std::string home_, router_;
};

const char kRelaySentence[] = "Could not find a public address for this machine: the lobby server will relay the match.";

TEST_F(RouterLabTest, UpnpForwardsAndUnmapRemovesIt) {
  ReachClock clock;
  RouterScript script;
  script.ssdp = RouterScript::kSsdpOk;
  script.natpmp = RouterScript::kNatPmpOk;
  ScriptedRouter router(lab_, router_, script);
  ASSERT_TRUE(router.ready());
  tnet_host_port *hp = nullptr;
  const tnet_host_port_report st = open_and_run(router, &hp, 7777, clock);
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(st.method, "upnp");
  EXPECT_STREQ(st.endpoint, "203.0.113.7:7777");
  EXPECT_STREQ(st.message, "Your router forwards UDP port 7777 (UPnP).");
  EXPECT_EQ(tnet_host_port_upnp_mapped(hp), 7777);
  EXPECT_EQ(tnet_host_port_natpmp_mapped(hp), 0);
  const RouterLog log = router.log();
  EXPECT_EQ(log.ssdp, 2) << "two searches";
  EXPECT_EQ(log.natpmp, 0);
  ASSERT_EQ(log.soap.size(), 2u);
  EXPECT_EQ(log.soap[0].rfind("AddPortMapping|", 0), 0u);
  EXPECT_NE(log.soap[0].find("<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol>"
                             "<NewInternalPort>7777</NewInternalPort><NewInternalClient>10.0.1.2</NewInternalClient>"
                             "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Dovra netplay host"
                             "</NewPortMappingDescription><NewLeaseDuration>7200</NewLeaseDuration>"),
            std::string::npos)
      << log.soap[0];
  EXPECT_EQ(log.soap[1].rfind("GetExternalIPAddress|", 0), 0u);
  EXPECT_TRUE(router.probe_answered(7777, [&] { pump_in_home(hp); }));
  lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
  EXPECT_EQ(hp, nullptr);
  const RouterLog after = router.log();
  ASSERT_EQ(after.soap.size(), 3u);
  EXPECT_EQ(after.soap[2].rfind("DeletePortMapping|", 0), 0u);
  EXPECT_NE(after.soap[2].find("<NewRemoteHost></NewRemoteHost><NewExternalPort>7777</NewExternalPort>"
                               "<NewProtocol>UDP</NewProtocol>"),
            std::string::npos);
  EXPECT_EQ(after.natpmp, 0) << "no NAT-PMP mapping to delete";
  EXPECT_FALSE(router.probe_answered(7777, [] {}));
}

TEST_F(RouterLabTest, NatPmpOnlyAndItsDeletion) {
  ReachClock clock;
  RouterScript script;
  script.natpmp = RouterScript::kNatPmpOk;
  ScriptedRouter router(lab_, router_, script);
  ASSERT_TRUE(router.ready());
  tnet_host_port *hp = nullptr;
  int64_t elapsed = 0;
  const tnet_host_port_report st = open_and_run(router, &hp, 7778, clock, &elapsed);
  EXPECT_STREQ(st.method, "nat-pmp");
  EXPECT_STREQ(st.endpoint, "203.0.113.9:7878");
  EXPECT_STREQ(st.message, "Your router forwards UDP port 7878 (NAT-PMP).");
  EXPECT_GE(elapsed, 2500) << "SSDP had its 2.5 s";
  EXPECT_LT(elapsed, 2500 + 800);
  EXPECT_TRUE(router.probe_answered(7778, [&] { pump_in_home(hp); }));
  lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
  usleep(50000);
  const RouterLog log = router.log();
  ASSERT_EQ(log.natpmp_requests.size(), 3u);
  EXPECT_EQ(log.natpmp_requests[0], std::string("\x00\x00", 2));
  EXPECT_EQ(log.natpmp_requests[1], std::string("\x00\x01\x00\x00\x1e\x62\x1e\x62\x00\x00\x1c\x20", 12));
  EXPECT_EQ(log.natpmp_requests[2], std::string("\x00\x01\x00\x00\x1e\x62\x00\x00\x00\x00\x00\x00", 12))
      << "lifetime 0 deletes the mapping";
  EXPECT_TRUE(log.soap.empty());
}

TEST_F(RouterLabTest, StunWhenNoRouterAnswersAndRelayWhenNothingDoes) {
  {
    ReachClock clock;
    RouterScript script;
    script.stun = true;
    ScriptedRouter router(lab_, router_, script);
    ASSERT_TRUE(router.ready());
    tnet_host_port *hp = nullptr;
    int64_t elapsed = 0;
    const tnet_host_port_report st = open_and_run(router, &hp, 7779, clock, &elapsed);
    EXPECT_STREQ(st.method, "stun");
    EXPECT_STREQ(st.endpoint, "10.0.1.2:7779");
    EXPECT_GE(elapsed, 3300) << "SSDP 2.5 s and NAT-PMP 0.8 s first";
    const RouterLog log = router.log();
    EXPECT_EQ(log.ssdp, 2);
    EXPECT_EQ(log.natpmp, 1);
    lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
  }
  ReachClock clock;
  ScriptedRouter router(lab_, router_, RouterScript{});
  ASSERT_TRUE(router.ready());
  tnet_host_port *hp = nullptr;
  int64_t elapsed = 0;
  const tnet_host_port_report st = open_and_run(router, &hp, 7780, clock, &elapsed);
  EXPECT_STREQ(st.method, "");
  EXPECT_STREQ(st.endpoint, "");
  EXPECT_STREQ(st.message, kRelaySentence);
  EXPECT_GE(elapsed, 3300 + 1500);
  EXPECT_LT(elapsed, 3300 + 1500 + 500);
  EXPECT_EQ(router.log().stun, 3);
  lab_.run_inside(home_, [&] { tnet_host_port_release(&hp); });
}

TEST_F(RouterLabTest, NoRouterSwitchKeepsSsdpAndNatPmpHome) {
  SavedEnv keep("TNET_HOST_RELAY_NO_ROUTER");
  setenv("TNET_HOST_RELAY_NO_ROUTER", "1", 1);
  ReachClock clock;
  RouterScript script;
  script.ssdp = RouterScript::kSsdpOk;
  script.natpmp = RouterScript::kNatPmpOk;
  script.stun = true;
  ScriptedRouter router(lab_, router_, script);
  ASSERT_TRUE(router.ready());
  tnet_host_port *hp = nullptr;
  const tnet_host_port_report st = open_and_run(router, &hp, 7781, clock);
  EXPECT_STREQ(st.method, "stun");
  EXPECT_STREQ(st.endpoint, "10.0.1.2:7781");
  usleep(50000);
  const RouterLog log = router.log();
  EXPECT_EQ(log.ssdp, 0);
  EXPECT_EQ(log.natpmp, 0);
  EXPECT_EQ(log.http, 0);
  lab_.run_inside(home_, [&] { tnet_host_port_release(&hp); });
}

// Each bad router answer falls through to the next stage: NAT-PMP here
// (it answers), or STUN when NAT-PMP's answers come from the wrong port.
TEST_F(RouterLabTest, BadRouterAnswersFallThrough) {
  struct Case {
    const char *what;
    RouterScript script;
    const char *method;
    size_t soap_calls;  // SOAP calls seen before the unmapping
    bool upnp_mapping;  // a UPnP mapping was made (deleted on unmap)
  };
  auto make = [](auto edit) {
    RouterScript s;
    s.ssdp = RouterScript::kSsdpOk;
    s.natpmp = RouterScript::kNatPmpOk;
    s.stun = true;
    edit(s);
    return s;
  };
  const Case cases[] = {
      {"external address 0.0.0.0", make([](RouterScript &s) { s.external_ip = "0.0.0.0"; }), "nat-pmp", 2, true},
      {"truncated SOAP answer", make([](RouterScript &s) { s.soap_truncated = true; }), "nat-pmp", 1, false},
      {"description over 64 KiB", make([](RouterScript &s) { s.desc = RouterScript::kDescOver64k; }), "nat-pmp", 0,
       false},
      {"description without headers", make([](RouterScript &s) { s.desc = RouterScript::kDescNoHeaders; }), "nat-pmp",
       0, false},
      {"stalled description", make([](RouterScript &s) { s.desc = RouterScript::kDescStalled; }), "nat-pmp", 0, false},
      {"https LOCATION", make([](RouterScript &s) { s.ssdp = RouterScript::kSsdpHttps; }), "nat-pmp", 0, false},
      {"LOCATION from a bystander", make([](RouterScript &s) { s.ssdp = RouterScript::kSsdpForeignHost; }),
       "nat-pmp", 0, false},
      {"NAT-PMP from another port", make([](RouterScript &s) {
         s.ssdp = RouterScript::kSsdpOff;
         s.natpmp = RouterScript::kNatPmpOtherPort;
       }),
       "stun", 0, false},
  };
  uint16_t room = 7790;
  for (const auto &c : cases) {
    ReachClock clock;
    ScriptedRouter router(lab_, router_, c.script);
    ASSERT_TRUE(router.ready()) << c.what;
    tnet_host_port *hp = nullptr;
    const tnet_host_port_report st = open_and_run(router, &hp, room, clock);
    EXPECT_STREQ(st.method, c.method) << c.what;
    EXPECT_EQ(tnet_host_port_upnp_mapped(hp) != 0, c.upnp_mapping) << c.what;
    RouterLog log = router.log();
    EXPECT_EQ(log.soap.size(), c.soap_calls) << c.what;
    if (c.script.ssdp == RouterScript::kSsdpForeignHost || c.script.ssdp == RouterScript::kSsdpHttps) {
      EXPECT_EQ(log.http, 0) << c.what << ": nothing fetched";
    }
    lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
    usleep(50000);
    log = router.log();
    size_t deletes = 0;
    for (const auto &s : log.soap) deletes += s.rfind("DeletePortMapping|", 0) == 0 ? 1 : 0;
    EXPECT_EQ(deletes, c.upnp_mapping ? 1u : 0u) << c.what;
    const bool natpmp_mapped = std::strcmp(c.method, "nat-pmp") == 0;
    const bool natpmp_deleted =
        !log.natpmp_requests.empty() && log.natpmp_requests.back().size() == 12 &&
        log.natpmp_requests.back().substr(8) == std::string(4, '\0');
    EXPECT_EQ(natpmp_deleted, natpmp_mapped) << c.what;
    ++room;
  }
}

// ------------------------------------------------- masquerading router --

// The outside segment between the router and "pub". miniupnpd refuses a
// private or reserved outside address, so this block is one it counts as
// public; it exists only inside the test's namespaces, which have no route
// to the machine's own interfaces.
constexpr const char kOutsideRouter[] = "100.200.0.1";
constexpr const char kOutsidePub[] = "100.200.0.2";

// home (10.0.1.2) behind router (10.0.1.1 inside, kOutsideRouter outside,
// forwarding, nftables masquerade out of the outside interface) and pub
// (kOutsidePub, no route into the home network) running coturn as the STUN
// server. Table "kvupnp" holds the forward and NAT chains miniupnpd fills
// when a test starts it; until then nothing is forwarded inward.
class PublicLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    home_ = lab_.add_namespace("home");
    router_ = lab_.add_namespace("router");
    pub_ = lab_.add_namespace("pub");
    ASSERT_TRUE(lab_.add_veth(home_, "v0", router_, "v0") && lab_.add_address(home_, "v0", "10.0.1.2/24") &&
                lab_.add_address(router_, "v0", "10.0.1.1/24") && lab_.add_route(home_, "default", "10.0.1.1", "v0") &&
                lab_.add_veth(router_, "v1", pub_, "v0") &&
                lab_.add_address(router_, "v1", std::string(kOutsideRouter) + "/24") &&
                lab_.add_address(pub_, "v0", std::string(kOutsidePub) + "/24"))
        << lab_.error();
    auto nft = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "nft");
      return lab_.run(NetnsLab::exec_argv(router_, args));
    };
    using kelvantor::test::kMiniupnpdForwardChain;
    using kelvantor::test::kMiniupnpdPostroutingChain;
    using kelvantor::test::kMiniupnpdPreroutingChain;
    ASSERT_TRUE(lab_.run(NetnsLab::exec_argv(router_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"})) &&
                nft({"add", "table", "inet", "kvupnp"}) &&
                nft({"add", "chain", "inet", "kvupnp", kMiniupnpdForwardChain}) &&
                nft({"add", "chain", "inet", "kvupnp", kMiniupnpdPreroutingChain}) &&
                nft({"add", "chain", "inet", "kvupnp", kMiniupnpdPostroutingChain}) &&
                nft({"add", "chain", "inet", "kvupnp", "forward",
                     "{ type filter hook forward priority 0 ; policy accept ; }"}) &&
                nft({"add", "rule", "inet", "kvupnp", "forward", "jump", kMiniupnpdForwardChain}) &&
                nft({"add", "chain", "inet", "kvupnp", "prerouting",
                     "{ type nat hook prerouting priority -100 ; policy accept ; }"}) &&
                nft({"add", "rule", "inet", "kvupnp", "prerouting", "jump", kMiniupnpdPreroutingChain}) &&
                nft({"add", "chain", "inet", "kvupnp", "postrouting",
                     "{ type nat hook postrouting priority 100 ; policy accept ; }"}) &&
                nft({"add", "rule", "inet", "kvupnp", "postrouting", "jump", kMiniupnpdPostroutingChain}) &&
                nft({"add", "rule", "inet", "kvupnp", "postrouting", "oifname", "v1", "masquerade"}))
        << lab_.error();
    kelvantor::test::CoturnOptions turn;
    turn.listen_ip = kOutsidePub;
    turn.allow_loopback_peers = false;
    turn.wrap = NetnsLab::exec_argv(pub_, {});
    turn_ = std::make_unique<kelvantor::test::CoturnServer>(turn);
    ASSERT_TRUE(turn_->ok()) << turn_->error();
    stun_ = std::string(kOutsidePub) + ":" + std::to_string(turn_->port());
  }

  std::unique_ptr<kelvantor::test::MiniupnpdRouter> start_miniupnpd(bool upnp, bool natpmp) {
    kelvantor::test::MiniupnpdOptions o;
    o.ext_ifname = "v1";
    o.ext_ip = kOutsideRouter;
    o.listening_ifname = "v0";
    o.lan_cidr = "10.0.1.0/24";
    o.upnp = upnp;
    o.natpmp = natpmp;
    o.wrap = NetnsLab::exec_argv(router_, {});
    return std::make_unique<kelvantor::test::MiniupnpdRouter>(o);
  }

  // A host probe from pub to the router's outside `port`, pumping home's
  // state meanwhile: answered?
  bool probe_from_pub(uint16_t port, tnet_host_port *hp) {
    int s = -1;
    lab_.run_inside(pub_, [&] { s = reach_udp(kOutsidePub, 0); });
    if (s < 0) return false;
    reach_send(s, "DOVRA_HOSTPROBE1 4242", reach_addr(kOutsideRouter, port));
    std::string got;
    bool answered = false;
    for (int i = 0; i < 300 && !answered; ++i) {
      if (hp) lab_.run_inside(home_, [&] { tnet_host_port_pump(hp); });
      answered = reach_recv(s, &got, 1) && got == "DOVRA_HOSTPROBE1_ACK 4242";
    }
    ::close(s);
    return answered;
  }

  tnet_host_port_report open_and_run(tnet_host_port **hp, uint16_t room, ReachClock &clock, bool hold_ssdp) {
    return run_port_opening(lab_, home_, hp, room, stun_, clock, nullptr, hold_ssdp);
  }

  NetnsLab lab_;  // first: the servers below stop before their namespaces go
  std::string home_, router_, pub_;
  std::unique_ptr<kelvantor::test::CoturnServer> turn_;
  std::string stun_;
};

TEST_F(PublicLabTest, StunThroughCoturnSeesTheRoutersOutsideEndpoint) {
  // The exchange itself, from a chosen home port: masquerade keeps a free
  // port, so coturn sees the router's outside address with that port.
  char out[64] = {};
  int rc = 99;
  lab_.run_inside(home_, [&] {
    tnet_external_ipv4_config cfg;
    tnet_external_ipv4_config_init(&cfg);
    cfg.stun_host = kOutsidePub;
    cfg.stun_port = turn_->port();
    rc = tnet_external_udp_endpoint_discover(&cfg, "10.0.1.2:40123", out, sizeof out);
  });
  EXPECT_EQ(rc, TNET_STUN_OK);
  EXPECT_EQ(std::string(out), std::string(kOutsideRouter) + ":40123");

  // The port opening with no router service: the STUN stage answers from
  // the room socket, and nothing forwards the room port to home.
  ReachClock clock;
  tnet_host_port *hp = nullptr;
  const tnet_host_port_report st = open_and_run(&hp, 7779, clock, false);
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(st.method, "stun");
  EXPECT_EQ(std::string(st.endpoint), std::string(kOutsideRouter) + ":7779");
  EXPECT_FALSE(probe_from_pub(7779, hp)) << "masquerade alone lets no stranger in";
  lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
}

TEST_F(PublicLabTest, MiniupnpdUpnpForwardsUntilUnmapped) {
  auto router = start_miniupnpd(true, false);
  ASSERT_TRUE(router->ok()) << router->error();
  ReachClock clock;
  tnet_host_port *hp = nullptr;
  const tnet_host_port_report st = open_and_run(&hp, 7777, clock, true);
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(st.method, "upnp") << router->log();
  EXPECT_STREQ(st.message, "Your router forwards UDP port 7777 (UPnP).");
  EXPECT_EQ(std::string(st.endpoint), std::string(kOutsideRouter) + ":7777");
  EXPECT_EQ(tnet_host_port_upnp_mapped(hp), 7777);
  EXPECT_TRUE(probe_from_pub(7777, hp)) << router->log();
  lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
  EXPECT_EQ(hp, nullptr);
  EXPECT_FALSE(probe_from_pub(7777, nullptr)) << "the forward is gone after unmap_release";
  router->stop();
}

TEST_F(PublicLabTest, MiniupnpdNatPmpOnlyMapsUntilLifetimeZero) {
  auto router = start_miniupnpd(false, true);
  ASSERT_TRUE(router->ok()) << router->error();
  ReachClock clock;
  tnet_host_port *hp = nullptr;
  const tnet_host_port_report st = open_and_run(&hp, 7778, clock, false);
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(st.method, "nat-pmp") << router->log();
  const uint16_t mapped = tnet_host_port_natpmp_mapped(hp);
  ASSERT_NE(mapped, 0);
  EXPECT_EQ(std::string(st.message),
            "Your router forwards UDP port " + std::to_string(mapped) + " (NAT-PMP).");
  EXPECT_EQ(std::string(st.endpoint), std::string(kOutsideRouter) + ":" + std::to_string(mapped));
  EXPECT_TRUE(probe_from_pub(mapped, hp)) << router->log();
  lab_.run_inside(home_, [&] { tnet_host_port_unmap_release(&hp); });
  EXPECT_FALSE(probe_from_pub(mapped, nullptr)) << "the lifetime-0 request removed the mapping";
  router->stop();
}

}  // namespace
