// The reachability texts without sockets: the LAN beacon's endpoint rule,
// announce format and listener table, the round-trip probe's datagram
// reader, STUN binding responses, the UPnP and NAT-PMP messages, the HTTP
// response split and the host probe answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/host_port.h"
#include "net/http_client.h"
#include "net/lan_beacon.h"
#include "net/router_msg.h"
#include "net/rtt_probe.h"
#include "net/stun.h"
#include "reach_support.h"

namespace {

using kelvantor::test::ReachClock;
using kelvantor::test::stun_addr_value;
using kelvantor::test::stun_attr;
using kelvantor::test::stun_response;

// A listener that only injection fills: its socket is bound to a port no
// announce is sent to (a free one, not the beacon port).
struct TableListener {
  tnet_lan_beacon *b = nullptr;
  TableListener() {
    const int s = kelvantor::test::reach_udp("0.0.0.0");
    const uint16_t port = kelvantor::test::reach_port_of(s);
    ::close(s);
    EXPECT_EQ(tnet_lan_beacon_listen_open(&b, port), 0);
  }
  ~TableListener() { tnet_lan_beacon_close(&b); }
};

std::string announce(const std::string &id, const std::string &endpoint, const std::string &rest = "n\ng\nv\n") {
  return "TNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + rest;
}

TEST(LanBeaconText, EndpointRule) {
  struct Case {
    const char *endpoint;
    bool ok;
  } cases[] = {
      {"192.168.1.20:7000", true}, {"10.0.0.1:1", true},        {"172.16.0.1:65535", true},
      {"172.31.255.255:7000", true}, {"8.8.8.8:7000", false},   {"172.32.0.1:7000", false},
      {"172.15.0.1:7000", false},  {"10.0.0.1:0", false},       {"10.0.0.1:70000", false},
      {"10.0.0.1:7000x", false},   {":7000", false},            {"10.0.0.1:", false},
      {"10.0.0.256:7000", false},  {"10.0.0:7000", false},      {"", false},
      {"10.0.0.1", false},         {" 10.0.0.1:7000", false},   {"10.0.0.1:-7", false},
      {"192.169.0.1:7000", false}, {"10.0.0.1.5:7000", false},
  };
  for (const auto &c : cases) EXPECT_EQ(tnet_lan_beacon_endpoint_ok(c.endpoint), c.ok) << c.endpoint;
  tnet_lan_beacon_endpoint_ok(nullptr);
}

TEST(LanBeaconText, FormatFlattensLineBreaksAndRefusesBadRooms) {
  tnet_lan_room room{};
  std::snprintf(room.room_id, sizeof room.room_id, "room1");
  std::snprintf(room.host_endpoint, sizeof room.host_endpoint, "192.168.1.20:7000");
  std::snprintf(room.name, sizeof room.name, "Fun\r\nroom");
  std::snprintf(room.game, sizeof room.game, "demo");
  std::snprintf(room.version, sizeof room.version, "1.0");
  room.password = 5;
  room.players = 2;
  room.max_players = 4;
  room.started = 1;
  char buf[512];
  const int n = tnet_lan_beacon_format_announce(&room, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(buf, "TNETBC1\nANNOUNCE\nroom1\n192.168.1.20:7000\nFun  room\ndemo\n1.0\npw=1 players=2 max=4 started=1\n");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  EXPECT_EQ(tnet_lan_beacon_format_announce(&room, buf, 31), -1);
  EXPECT_EQ(tnet_lan_beacon_format_announce(&room, buf, 60), -1) << "a text that does not fit";
  tnet_lan_room bad = room;
  std::snprintf(bad.host_endpoint, sizeof bad.host_endpoint, "8.8.8.8:7000");
  EXPECT_EQ(tnet_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);
  bad = room;
  bad.room_id[0] = '\0';
  EXPECT_EQ(tnet_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);
  EXPECT_EQ(tnet_lan_beacon_format_announce(nullptr, buf, sizeof buf), -1);

  // What the publisher installs follows the same rule.
  tnet_lan_beacon *pub = nullptr;
  ASSERT_EQ(tnet_lan_beacon_publish_open(&pub, 0), 0);
  EXPECT_EQ(tnet_lan_beacon_publish_set(pub, "room1", "8.8.8.8:7000", "x"), -1);
  EXPECT_EQ(tnet_lan_beacon_publish_tick(pub), 0) << "no room: nothing sent";
  EXPECT_EQ(tnet_lan_beacon_publish_set(pub, "", "10.0.0.1:7000", "x"), -1);
  EXPECT_EQ(tnet_lan_beacon_listen_inject(pub, "x", 1), 0) << "a publisher hears nothing";
  tnet_lan_beacon_close(&pub);
  EXPECT_EQ(pub, nullptr);
  TableListener l;
  EXPECT_EQ(tnet_lan_beacon_publish_set(l.b, "room1", "10.0.0.1:7000", "x"), -1);
  EXPECT_EQ(tnet_lan_beacon_publish_tick(l.b), -1);
}

TEST(LanBeaconText, InjectAcceptsAndIgnores) {
  ReachClock clock;
  struct Case {
    std::string datagram;
    int accepted;
  } cases[] = {
      {announce("a", "192.168.1.20:7000", "name\ngame\nver\npw=1 players=3 max=8 started=0\n"), 1},
      {"TNETBC1\r\nANNOUNCE\r\nb\r\n10.1.2.3:7000\r\nname\r\n", 1},
      {"TNETBC1\nANNOUNCE\nc\n10.1.2.3:7000", 1},  // missing lines are empty
      {"TNETBC2\nANNOUNCE\nd\n10.1.2.3:7000\n", 0},
      {"TNETBC1x\nANNOUNCE\nd\n10.1.2.3:7000\n", 0},
      {"tnetbc1\nANNOUNCE\nd\n10.1.2.3:7000\n", 0},
      {"TNETBC1\nannounce\nd\n10.1.2.3:7000\n", 0},
      {"TNETBC1\nANNOUNCE\n\n10.1.2.3:7000\n", 0},
      {"TNETBC1\nANNOUNCE\nd\n8.8.8.8:7000\n", 0},
      {"TNETBC1\nANNOUNCE\nd\n", 0},
      {"TNETBC1\nANNOUNCE\nd\n10.1.2.3:7000" + std::string(80, '0') + "\n", 0},
      {"", 0},
      {"TNETBC1", 0},
  };
  TableListener l;
  for (const auto &c : cases)
    EXPECT_EQ(tnet_lan_beacon_listen_inject(l.b, c.datagram.data(), c.datagram.size()), c.accepted) << c.datagram;
  EXPECT_EQ(tnet_lan_beacon_count(l.b), 3);
  tnet_lan_room r{};
  ASSERT_EQ(tnet_lan_beacon_get(l.b, 0, &r), 1);
  EXPECT_STREQ(r.room_id, "a");
  EXPECT_STREQ(r.name, "name");
  EXPECT_STREQ(r.game, "game");
  EXPECT_STREQ(r.version, "ver");
  EXPECT_EQ(r.password, 1);
  EXPECT_EQ(r.players, 3);
  EXPECT_EQ(r.max_players, 8);
  ASSERT_EQ(tnet_lan_beacon_get(l.b, 1, &r), 1);
  EXPECT_STREQ(r.host_endpoint, "10.1.2.3:7000") << "CR LF line ends are stripped";
  EXPECT_STREQ(r.name, "name");
  EXPECT_EQ(r.players, 0) << "no numbers line: zeros";
  EXPECT_EQ(tnet_lan_beacon_get(l.b, 3, &r), 0);
  char ep[64];
  EXPECT_TRUE(tnet_lan_beacon_lookup(l.b, "c", ep, sizeof ep));
  EXPECT_STREQ(ep, "10.1.2.3:7000");
  char small[5];
  EXPECT_TRUE(tnet_lan_beacon_lookup(l.b, "c", small, sizeof small));
  EXPECT_STREQ(small, "10.1");
  EXPECT_FALSE(tnet_lan_beacon_lookup(l.b, "d", ep, sizeof ep));
  EXPECT_STREQ(ep, "");
  EXPECT_FALSE(tnet_lan_beacon_lookup(l.b, "", ep, sizeof ep));
  // A datagram longer than 511 bytes is read as its first 511.
  std::string big = announce("big", "10.9.9.9:7000", std::string(600, 'n') + "\n");
  EXPECT_EQ(tnet_lan_beacon_listen_inject(l.b, big.data(), big.size()), 1);
  ASSERT_TRUE(tnet_lan_beacon_lookup(l.b, "big", ep, sizeof ep));
}

TEST(LanBeaconText, TableReplacesTheOldestAndForgetsAfterFiveSeconds) {
  ReachClock clock(50000);
  TableListener l;
  for (int i = 0; i < 33; ++i) {
    const std::string d = announce("room" + std::to_string(i), "10.0.0." + std::to_string(i + 1) + ":7000");
    ASSERT_EQ(tnet_lan_beacon_listen_inject(l.b, d.data(), d.size()), 1);
    clock.advance(10);
  }
  EXPECT_EQ(tnet_lan_beacon_count(l.b), 32);
  char ep[64];
  EXPECT_FALSE(tnet_lan_beacon_lookup(l.b, "room0", ep, sizeof ep)) << "room0 was heard longest ago";
  EXPECT_TRUE(tnet_lan_beacon_lookup(l.b, "room32", ep, sizeof ep));
  EXPECT_STREQ(ep, "10.0.0.33:7000");
  // The same id is replaced in place.
  const std::string again = announce("room5", "192.168.0.5:7001");
  ASSERT_EQ(tnet_lan_beacon_listen_inject(l.b, again.data(), again.size()), 1);
  EXPECT_EQ(tnet_lan_beacon_count(l.b), 32);
  EXPECT_TRUE(tnet_lan_beacon_lookup(l.b, "room5", ep, sizeof ep));
  EXPECT_STREQ(ep, "192.168.0.5:7001");

  // Expiry: room5 was heard at t; at t + 5000 it is present, at t + 5001 not.
  const int64_t heard = clock.now();
  clock.set(heard + 5000);
  EXPECT_TRUE(tnet_lan_beacon_lookup(l.b, "room5", ep, sizeof ep));
  EXPECT_EQ(tnet_lan_beacon_count(l.b), 1);
  clock.set(heard + 5001);
  EXPECT_FALSE(tnet_lan_beacon_lookup(l.b, "room5", ep, sizeof ep));
  EXPECT_EQ(tnet_lan_beacon_count(l.b), 0);
  tnet_lan_room r{};
  EXPECT_EQ(tnet_lan_beacon_get(l.b, 0, &r), 0);
}

TEST(RttProbeText, DatagramReader) {
  struct Case {
    std::string datagram;
    int kind;
    const char *echo;
    uint64_t stamp;
  } cases[] = {
      {"TNETDJ1\nPING\n1234\n", 1, "1234", 0},
      {"TNETDJ1\r\nPING\r\n77\r\n", 1, "77", 0},
      {"TNETDJ1\nPING\n", 1, "0", 0},
      {"TNETDJ1\nPING", 1, "0", 0},
      {"TNETDJ1\nPING\nabc\n", 1, "abc", 0},
      {"TNETDJ1\nPING\n" + std::string(240, '7') + "\n", 1, nullptr, 0},
      {"TNETDJ1\nPING\n" + std::string(241, '7') + "\n", 0, nullptr, 0},
      {"TNETDJ1\nPONG\n1000\n", 2, nullptr, 1000},
      {"TNETDJ1\r\nPONG\r\n18446744073709551615\r\n", 2, nullptr, UINT64_MAX},
      {"TNETDJ1\nPONG\n18446744073709551616\n", 0, nullptr, 0},
      {"TNETDJ1\nPONG\n12a\n", 0, nullptr, 0},
      {"TNETDJ1\nPONG\n\n", 0, nullptr, 0},
      {"TNETDJ1\nPONG\n", 0, nullptr, 0},
      {"TNETDJ1x\nPING\n1\n", 0, nullptr, 0},
      {"TNETDJ2\nPING\n1\n", 0, nullptr, 0},
      {"TNETDJ1\nPANG\n1\n", 0, nullptr, 0},
      {"", 0, nullptr, 0},
  };
  for (const auto &c : cases) {
    char echo[256] = "unset";
    uint64_t stamp = 0;
    EXPECT_EQ(tnet_rtt_probe_parse(c.datagram.data(), c.datagram.size(), echo, sizeof echo, &stamp), c.kind)
        << c.datagram;
    if (c.kind == 1 && c.echo) {
      EXPECT_STREQ(echo, c.echo) << c.datagram;
    }
    if (c.kind == 2) {
      EXPECT_EQ(stamp, c.stamp) << c.datagram;
    }
  }
}

TEST(StunText, BindingResponses) {
  const uint8_t tx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t other[12];
  std::memcpy(other, tx, 12);
  other[11] ^= 1;
  const uint32_t a1 = 0xCB007105u;  // 203.0.113.5
  const uint32_t a2 = 0xC6336407u;  // 198.51.100.7
  const std::string xor1 = stun_attr(0x0020, stun_addr_value(a1, 40000, true));
  const std::string plain2 = stun_attr(0x0001, stun_addr_value(a2, 50000, false));
  const std::string software = stun_attr(0x8022, "coturn");  // padded to 8
  struct Case {
    const char *what;
    std::string datagram;
    int result;
    uint32_t addr;
    uint16_t port;
  } cases[] = {
      {"xor", stun_response(tx, xor1), 0, a1, 40000},
      {"xor before mapped", stun_response(tx, xor1 + plain2), 0, a1, 40000},
      {"mapped before xor", stun_response(tx, plain2 + xor1), 0, a1, 40000},
      {"mapped only, other attributes skipped", stun_response(tx, software + plain2), 0, a2, 50000},
      {"last xor wins", stun_response(tx, stun_attr(0x0020, stun_addr_value(a2, 1, true)) + xor1), 0, a1, 40000},
      {"other transaction", stun_response(other, xor1), 1, 0, 0},
      {"other transaction, bad length", stun_response(other, "") + "xyz", 1, 0, 0},
      {"no attributes", stun_response(tx, ""), -1, 0, 0},
      {"no address", stun_response(tx, software), -1, 0, 0},
      {"ipv6 family", stun_response(tx, stun_attr(0x0020, stun_addr_value(a1, 40000, true, 2))), -1, 0, 0},
      {"bad value length", stun_response(tx, stun_attr(0x0020, stun_addr_value(a1, 40000, true) + "1234")), -1, 0, 0},
      {"reserved byte", stun_response(tx, stun_attr(0x0001, std::string("\x01\x01\x9c\x40\xcb\x00\x71\x05", 8))), -1, 0, 0},
      {"port 0", stun_response(tx, stun_attr(0x0001, stun_addr_value(a1, 0, false))), -1, 0, 0},
      {"address 0.x", stun_response(tx, stun_attr(0x0001, stun_addr_value(0x00010203u, 9, false))), -1, 0, 0},
      {"multicast", stun_response(tx, stun_attr(0x0001, stun_addr_value(0xE0000001u, 9, false))), -1, 0, 0},
      {"bad mapped spoils good xor", stun_response(tx, xor1 + stun_attr(0x0001, stun_addr_value(a1, 0, false))), -1, 0, 0},
      {"request type", stun_response(tx, xor1, 0x0001), -1, 0, 0},
      {"error response", stun_response(tx, xor1, 0x0111), -1, 0, 0},
      {"short", std::string(19, '\0'), -1, 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t addr = 0;
    uint16_t port = 0;
    EXPECT_EQ(tnet_stun_parse_binding_response_ex(c.datagram.data(), c.datagram.size(), tx, &addr, &port), c.result)
        << c.what;
    if (c.result == 0) {
      EXPECT_EQ(addr, c.addr) << c.what;
      EXPECT_EQ(port, c.port) << c.what;
    }
  }
  // Length field and attribute walk.
  std::string r = stun_response(tx, xor1);
  uint32_t addr = 0;
  EXPECT_EQ(tnet_stun_parse_binding_response(r.data(), r.size() - 4, tx, &addr), -1) << "length field long";
  std::string longer = r + std::string(4, '\0');
  EXPECT_EQ(tnet_stun_parse_binding_response(longer.data(), longer.size(), tx, &addr), -1) << "length field short";
  std::string cut = stun_response(tx, stun_attr(0x0020, stun_addr_value(a1, 1, true)).substr(0, 8));
  EXPECT_EQ(tnet_stun_parse_binding_response(cut.data(), cut.size(), tx, &addr), -1) << "value past the end";
  EXPECT_EQ(tnet_stun_parse_binding_response(r.data(), r.size(), tx, nullptr), -1);
  // The request.
  uint8_t req[20];
  tnet_stun_build_binding_request(req, tx);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req), 8), std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8));
  EXPECT_EQ(std::memcmp(req + 8, tx, 12), 0);
}

TEST(RouterText, SsdpLocationAndSearch) {
  struct Case {
    const char *answer;
    int found;
    const char *value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.1.1:5000/rootDesc.xml\r\nST: x\r\n\r\n", 1,
       "http://10.0.1.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nLocation:\t  http://a/b \t\r\n", 1, "http://a/b"},
      {"HTTP/1.1 200 OK\r\nlOcAtIoN:http://x/\n", 1, "http://x/"},
      {"HTTP/1.1 200 OK\r\nLOCATIONS: http://a/b\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\n LOCATION: http://a/b\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://first/\r\nLOCATION: http://second/\r\n", 1, "http://first/"},
      {"", 0, ""},
  };
  for (const auto &c : cases) {
    char out[128] = "unset";
    EXPECT_EQ(tnet_hr_ssdp_location(c.answer, out, sizeof out), c.found) << c.answer;
    EXPECT_STREQ(out, c.value) << c.answer;
  }
  char cut[6];
  EXPECT_EQ(tnet_hr_ssdp_location(cases[0].answer, cut, sizeof cut), 1);
  EXPECT_STREQ(cut, "http:");

  char req[400];
  const int n = tnet_hr_ssdp_search("urn:schemas-upnp-org:device:InternetGatewayDevice:1", req, sizeof req);
  EXPECT_STREQ(req,
               "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
               "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
  EXPECT_EQ(n, static_cast<int>(std::strlen(req)));
  EXPECT_EQ(tnet_hr_ssdp_search(std::string(240, 'x').c_str(), req, sizeof req), -1) << "320 bytes or more";
}

TEST(RouterText, XmlTextAndUrls) {
  struct XmlCase {
    const char *xml;
    int found;
    const char *text;
  } xml_cases[] = {
      {"<NewExternalIPAddress>203.0.113.9</NewExternalIPAddress>", 1, "203.0.113.9"},
      {"<m:NewExternalIPAddress>203.0.113.9</m:NewExternalIPAddress>", 1, "203.0.113.9"},
      {"<NewExternalIPAddress xmlns=\"x\">203.0.113.9</NewExternalIPAddress>", 0, ""},
      {"<x>NewExternalIPAddress>1</x>", 0, ""},
      {"</m:NewExternalIPAddress>", 0, ""},
      {"<a b:NewExternalIPAddress>1</a>", 0, ""},
      {"<NewExternalIPAddress>unclosed", 0, ""},
      {"<NewExternalIPAddress></NewExternalIPAddress>", 1, ""},
      {"<NewExternalIPAddressX>1</NewExternalIPAddressX><NewExternalIPAddress>2</NewExternalIPAddress>", 1, "2"},
  };
  for (const auto &c : xml_cases) {
    char out[64] = "unset";
    EXPECT_EQ(tnet_hr_xml_text(c.xml, "NewExternalIPAddress", out, sizeof out), c.found) << c.xml;
    EXPECT_STREQ(out, c.text) << c.xml;
  }
  struct UrlCase {
    const char *url;
    const char *base;
    const char *out;
  } url_cases[] = {
      {"/ctl/IPConn", "http://10.0.1.1:5000/rootDesc.xml", "http://10.0.1.1:5000/ctl/IPConn"},
      {"ctl/IPConn", "http://10.0.1.1:5000/dev/rootDesc.xml", "http://10.0.1.1:5000/dev/ctl/IPConn"},
      {"ctl", "http://10.0.1.1:5000", "http://10.0.1.1:5000/ctl"},
      {"http://other/x", "http://10.0.1.1/", "http://other/x"},
      {"/x", nullptr, "/x"},
      {"/x", "no-scheme", "/x"},
  };
  for (const auto &c : url_cases) {
    char out[256];
    EXPECT_EQ(tnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1) << c.url;
    EXPECT_STREQ(out, c.out) << c.url;
  }
  char out[8];
  EXPECT_EQ(tnet_hr_absolute_url(nullptr, "http://a/", out, sizeof out), 0);

  struct PartsCase {
    const char *url;
    int ok;
    const char *host;
    uint16_t port;
    const char *path;
  } parts[] = {
      {"http://10.0.1.1:5000/rootDesc.xml", 1, "10.0.1.1", 5000, "/rootDesc.xml"},
      {"http://router", 1, "router", 80, "/"},
      {"https://10.0.1.1/x", 0, "", 0, ""},
      {"http://:80/x", 0, "", 0, ""},
      {"http://h:0/x", 0, "", 0, ""},
      {"http://h:70000/x", 0, "", 0, ""},
      {"http://h:8a/x", 0, "", 0, ""},
      {"ftp://h/x", 0, "", 0, ""},
  };
  for (const auto &c : parts) {
    char host[128], path[512];
    uint16_t port = 1;
    EXPECT_EQ(url_parts(c.url, host, &port, path), c.ok) << c.url;
    if (c.ok) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
      EXPECT_STREQ(path, c.path);
    }
  }
}

std::string igd_service(const char *type, const char *control) {
  return std::string("<service><serviceType>") + type + "</serviceType><serviceId>x</serviceId><controlURL>" +
         control + "</controlURL></service>";
}

TEST(RouterText, ControlUrlPrefersServices) {
  const std::string ip1 = igd_service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl/ip1");
  const std::string ip2 = igd_service("urn:schemas-upnp-org:service:WANIPConnection:2", "ctl/ip2");
  const std::string ppp = igd_service("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ctl/ppp");
  const std::string empty_ip2 = igd_service("urn:schemas-upnp-org:service:WANIPConnection:2", "");
  const std::string base = "http://10.0.1.1:5000/desc/root.xml";
  struct Case {
    std::string description;
    int found;
    const char *control;
    const char *type;
  } cases[] = {
      {"<root>" + ip1 + ip2 + "</root>", 1, "http://10.0.1.1:5000/desc/ctl/ip2",
       "urn:schemas-upnp-org:service:WANIPConnection:2"},
      {"<root>" + ppp + ip1 + "</root>", 1, "http://10.0.1.1:5000/ctl/ip1",
       "urn:schemas-upnp-org:service:WANIPConnection:1"},
      {"<root>" + empty_ip2 + ppp + "</root>", 1, "http://10.0.1.1:5000/ctl/ppp",
       "urn:schemas-upnp-org:service:WANPPPConnection:1"},
      {"<root><URLBase>http://10.0.1.1:6000/</URLBase>" + ip1 + "</root>", 1, "http://10.0.1.1:6000/ctl/ip1",
       "urn:schemas-upnp-org:service:WANIPConnection:1"},
      {"<root>" + igd_service("urn:schemas-upnp-org:service:WANIPConnection:10", "/x") + "</root>", 0, "", ""},
      {"<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>", 0, "", ""},
      {"", 0, "", ""},
  };
  for (const auto &c : cases) {
    char control[512] = "unset", type[96] = "unset";
    EXPECT_EQ(tnet_hr_igd_control_url(c.description.c_str(), base.c_str(), control, sizeof control, type, sizeof type),
              c.found)
        << c.description;
    EXPECT_STREQ(control, c.control) << c.description;
    EXPECT_STREQ(type, c.type) << c.description;
  }
  EXPECT_EQ(tnet_hr_igd_control_url(cases[0].description.c_str(), base.c_str(), nullptr, 0, nullptr, 0), 1);
}

TEST(RouterText, SoapBodyEscapesAndRefusesWhatDoesNotFit) {
  const char *type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const char *const args[][2] = {{"NewRemoteHost", ""}, {"NewPortMappingDescription", "a<b>&c"}};
  char out[1024];
  ASSERT_EQ(tnet_hr_soap_body(type, "AddPortMapping", args, 2, out, sizeof out), 1);
  const std::string expect =
      "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
      "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
      "<NewPortMappingDescription>a&lt;b&gt;&amp;c</NewPortMappingDescription></u:AddPortMapping></s:Body>"
      "</s:Envelope>\r\n";
  EXPECT_EQ(out, expect);
  // Exactly the length: no room for the terminator, refused whole.
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(tnet_hr_soap_body(type, "AddPortMapping", args, 2, out, expect.size()), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(tnet_hr_soap_body(type, "AddPortMapping", args, 2, out, expect.size() + 1), 1);
  EXPECT_EQ(tnet_hr_soap_body(type, "GetExternalIPAddress", nullptr, 0, out, sizeof out), 1);
  EXPECT_NE(std::strstr(out, "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                             "</u:GetExternalIPAddress>"),
            nullptr);
}

TEST(RouterText, RouteTextNatPmpAndHttpSplit) {
  const char *route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
      "veth0\t0001000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
      "veth0\t00000000\t0101000A\t0003\t0\t0\t0\t00000000\n";
  char gw[48];
  EXPECT_EQ(tnet_hr_gateway_from_route(route, gw, sizeof gw), 1);
  EXPECT_STREQ(gw, "10.0.1.1");
  EXPECT_EQ(tnet_hr_gateway_from_route("Iface\tDestination\tGateway\n00000000\t00000000\t0101000A\n", gw, sizeof gw),
            1)
      << "the first line is always the header";
  EXPECT_EQ(tnet_hr_gateway_from_route("Iface Destination Gateway\neth0 00000000 00000000\n", gw, sizeof gw), 0);
  EXPECT_EQ(tnet_hr_gateway_from_route("eth0 00000000 0101000A\n", gw, sizeof gw), 0) << "header only";
  EXPECT_EQ(tnet_hr_gateway_from_route("h\neth0 00000000 0101ZZ0A\n", gw, sizeof gw), 0);

  uint8_t req[12];
  tnet_hr_natpmp_mapping_request(req, 7777, 7778, 7200);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(req), 12),
            std::string("\x00\x01\x00\x00\x1e\x61\x1e\x62\x00\x00\x1c\x20", 12));
  const std::string map_ok("\x00\x81\x00\x00\x00\x00\x00\x10\x1e\x61\x1e\x63\x00\x00\x1c\x20", 16);
  uint16_t mapped = 0, result = 99, internal = 0;
  EXPECT_EQ(tnet_hr_natpmp_parse_mapping_ex(map_ok.data(), map_ok.size(), &internal, &mapped, &result), 1);
  EXPECT_EQ(internal, 7777);
  EXPECT_EQ(mapped, 7779);
  EXPECT_EQ(result, 0);
  std::string refused = map_ok;
  refused[3] = 3;
  result = 99;
  EXPECT_EQ(tnet_hr_natpmp_parse_mapping(refused.data(), refused.size(), &mapped, &result), 0);
  EXPECT_EQ(result, 3) << "the result code of a refusal is given";
  result = 99;
  EXPECT_EQ(tnet_hr_natpmp_parse_mapping(map_ok.data(), 15, &mapped, &result), 0);
  EXPECT_EQ(result, 99);
  std::string wrong_op = map_ok;
  wrong_op[1] = static_cast<char>(130);
  EXPECT_EQ(tnet_hr_natpmp_parse_mapping(wrong_op.data(), wrong_op.size(), &mapped, nullptr), 0);
  const std::string addr_ok("\x00\x80\x00\x00\x00\x00\x00\x05\xcb\x00\x71\x09", 12);
  char pub[48];
  EXPECT_EQ(tnet_hr_natpmp_parse_address(addr_ok.data(), addr_ok.size(), pub, sizeof pub), 1);
  EXPECT_STREQ(pub, "203.0.113.9");
  EXPECT_EQ(tnet_hr_natpmp_parse_address(addr_ok.data(), 11, pub, sizeof pub), 0);
  std::string addr_bad = addr_ok;
  addr_bad[0] = 2;
  EXPECT_EQ(tnet_hr_natpmp_parse_address(addr_bad.data(), addr_bad.size(), nullptr, 0), 0);

  struct SplitCase {
    std::string response;
    int ok;
    int status;
    std::string body;
  } splits[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n<xml/>", 1, 200, "<xml/>"},
      {"HTTP/1.0 500 Internal\n\nbody", 1, 500, "body"},
      {"HTTP/1.1 404 Not Found\r\n", 1, 404, ""},
      {"HTTP/1.1 200", 1, 0, ""},
      {"HTTP/1.1 20", 0, 0, ""},
      {"HTTX/1.1 200 OK\r\n\r\n", 0, 0, ""},
      {"", 0, 0, ""},
  };
  for (const auto &c : splits) {
    int status = -1;
    const char *body = nullptr;
    size_t body_len = 99;
    EXPECT_EQ(tnet_hr_http_split(c.response.data(), c.response.size(), &status, &body, &body_len), c.ok)
        << c.response;
    if (!c.ok) continue;
    EXPECT_EQ(status, c.status) << c.response;
    EXPECT_EQ(std::string(body, body_len), c.body) << c.response;
  }
}

TEST(HostPortText, ProbeAnswerLengths) {
  char out[300];
  const std::string p251 = "DOVRA_HOSTPROBE1 " + std::string(234, 'x');
  ASSERT_EQ(p251.size(), 251u);
  EXPECT_EQ(tnet_host_port_probe_answer(p251.data(), p251.size(), out, sizeof out), 255u);
  EXPECT_EQ(std::string(out, 255), "DOVRA_HOSTPROBE1_ACK " + std::string(234, 'x'));
  const std::string p252 = p251 + "x";
  EXPECT_EQ(tnet_host_port_probe_answer(p252.data(), p252.size(), out, sizeof out), 0u);
  EXPECT_EQ(tnet_host_port_probe_answer("DOVRA_HOSTPROBE1 7", 18, out, sizeof out), 22u);
  EXPECT_EQ(tnet_host_port_probe_answer("DOVRA_HOSTPROBE1 ", 17, out, sizeof out), 0u);
  EXPECT_EQ(tnet_host_port_probe_answer("DOVRA_HOSTPROBE1x7", 18, out, sizeof out), 0u);
  EXPECT_EQ(tnet_host_port_probe_answer("DOVRA_HOSTPROBE1 7", 18, out, 21), 0u);
}

}  // namespace
