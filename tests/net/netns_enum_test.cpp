// Interface enumeration inside network namespaces: the test thread enters a
// namespace of its own lab (setns on a fresh thread, support/netns.h) and
// calls the library there, so the rows are exactly the namespace's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/os.h"
#include "support/netns.h"

namespace {

using kelvantor::test::NetnsLab;

struct NetnsEnumRows {
  int count = -2;
  std::vector<std::string> addrs, names;
};

NetnsEnumRows netns_enumerate_in(NetnsLab &lab, const std::string &ns) {
  NetnsEnumRows out;
  lab.run_inside(ns, [&] {
    tnet_ipv4_row rows[8];
    out.count = tnet_ipv4_enumerate(rows, 8);
    for (int i = 0; i < out.count && i < 8; ++i) {
      out.addrs.push_back(rows[i].addr);
      out.names.push_back(rows[i].name);
    }
  });
  return out;
}

TEST(NetnsEnumerate, OnlyLoopbackGivesOneRow) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string ns = lab.add_namespace("lo");
  ASSERT_FALSE(ns.empty()) << lab.error();
  const NetnsEnumRows rows = netns_enumerate_in(lab, ns);
  ASSERT_TRUE(lab.ok()) << lab.error();
  ASSERT_EQ(rows.count, 1);
  EXPECT_EQ(rows.addrs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(rows.names, std::vector<std::string>{"lo"});
}

// A veth end with a private address and a documentation-range (public
// class) address: without a route outward the private one leads; with a
// default route through the public one's subnet, the public one leads.
TEST(NetnsEnumerate, TheDefaultRouteAddressComesFirst) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  struct Case {
    const char *name;
    bool default_route;
    std::vector<std::string> addrs;
  };
  const Case cases[] = {
      {"noroute", false, {"10.77.0.1", "198.51.100.2", "127.0.0.1"}},
      {"route", true, {"198.51.100.2", "10.77.0.1", "127.0.0.1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = lab.add_namespace(std::string(c.name) + "a");
    const std::string far = lab.add_namespace(std::string(c.name) + "b");
    ASSERT_TRUE(lab.add_veth(ns, "v0", far, "v1") && lab.add_address(ns, "v0", "198.51.100.2/24") &&
                lab.add_address(ns, "v0", "10.77.0.1/24") && lab.add_address(far, "v1", "198.51.100.1/24"))
        << lab.error();
    if (c.default_route) {
      ASSERT_TRUE(lab.add_route(ns, "default", "198.51.100.1", "v0")) << lab.error();
    }
    const NetnsEnumRows rows = netns_enumerate_in(lab, ns);
    ASSERT_TRUE(lab.ok()) << lab.error();
    ASSERT_EQ(rows.count, 3);
    EXPECT_EQ(rows.addrs, c.addrs);
    EXPECT_EQ(rows.names[0], "v0");
  }
}

}  // namespace
