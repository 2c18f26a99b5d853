// The ICE agent's candidate-line rules: stripping descriptions for forced
// relay, candidate and pair types, the public-address test.
#include <gtest/gtest.h>

#include <string>

#include "net/ice_strip.h"

namespace {

std::string ist_strip(const std::string &in, size_t cap = 8192, int *rc = nullptr) {
  std::string out(cap, '\x7f');
  const int r = tnet_ice_strip_non_relay(in.data(), in.size(), out.data(), cap);
  if (rc) *rc = r;
  return r == 0 ? std::string(out.c_str()) : std::string("<refused:") + out.c_str() + ">";
}

struct IstStripCase {
  const char *name;
  std::string in;
  std::string out;
};

TEST(IceStrip, DropsEveryNonRelayCandidateLineAndKeepsTheRest) {
  const IstStripCase cases[] = {
      {"empty", "", ""},
      {"host before relay",
       "a=ice-ufrag:abcd\na=candidate:1 1 UDP 100 10.0.0.2 5000 typ host\n"
       "a=candidate:2 1 UDP 50 198.51.100.1 6000 typ relay raddr 0.0.0.0 rport 0\n",
       "a=ice-ufrag:abcd\na=candidate:2 1 UDP 50 198.51.100.1 6000 typ relay raddr 0.0.0.0 rport 0\n"},
      {"crlf, cr and a bare candidate line",
       "a=ice-pwd:x\r\ncandidate:1 1 UDP 9 1.2.3.4 9 typ srflx\rcandidate:3 1 UDP 9 1.2.3.4 9 typ relay\r\n",
       "a=ice-pwd:x\ncandidate:3 1 UDP 9 1.2.3.4 9 typ relay\n"},
      {"leading blanks and tabs still make a candidate line",
       " \ta=candidate:1 1 UDP 9 1.2.3.4 9 typ prflx\nkeep\n", "keep\n"},
      {"empty lines are kept, a last line gets its end", "a\n\n\nb", "a\n\n\nb\n"},
      {"other attributes survive", "a=end-of-candidates\nx=candidate: typ host\n",
       "a=end-of-candidates\nx=candidate: typ host\n"},
      {"' typ relay' must be the line's own", "a=candidate:1 1 UDP 9 1.2.3.4 9 typ host\n typ relay\n",
       " typ relay\n"},
  };
  for (const IstStripCase &c : cases) EXPECT_EQ(ist_strip(c.in), c.out) << c.name;
  // A NUL ends the text even inside the given length.
  const std::string with_nul("keep\n\0a=candidate:1 1 UDP 9 1.2.3.4 9 typ host\n", 47);
  EXPECT_EQ(ist_strip(with_nul), "keep\n");
}

TEST(IceStrip, RefusesAResultThatReachesTheLimitOrTheCapacity) {
  // 4092 bytes and "\n" give 4093 bytes plus the NUL: the largest that fits.
  const std::string fits(4092, 'a');
  int rc = 1;
  EXPECT_EQ(ist_strip(fits, 8192, &rc).size(), 4093u);
  EXPECT_EQ(rc, 0);
  ist_strip(fits + "a", 8192, &rc);
  EXPECT_EQ(rc, -1);
  // Dropped lines do not count: a long host line goes, the rest fits.
  const std::string host = "a=candidate:1 1 UDP 9 1.2.3.4 9 typ host " + std::string(6000, 'x') + "\nshort\n";
  EXPECT_EQ(ist_strip(host), "short\n");
  // The capacity binds below the limit; a refusal leaves an empty text.
  EXPECT_EQ(ist_strip("abcdef\n", 7, &rc), "<refused:>");
  EXPECT_EQ(ist_strip("abcde\n", 7, &rc), "abcde\n");
  char out[4];
  EXPECT_EQ(tnet_ice_strip_non_relay(nullptr, 0, out, sizeof out), -1);
  EXPECT_EQ(tnet_ice_strip_non_relay("x", 1, nullptr, 4), -1);
  EXPECT_EQ(tnet_ice_strip_non_relay("x", 1, out, 0), -1);
}

TEST(IceStrip, CandidateAndPairTypes) {
  struct {
    const char *line;
    const char *type;
  } lines[] = {
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typ relay raddr 1.1.1.1 rport 1", "relay"},
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typ srflx raddr 10.0.0.1 rport 1", "srflx"},
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typ prflx", "prflx"},
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typ host", "host"},
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typ hostx", "host"},
      {"a=candidate:1 1 UDP 9 1.2.3.4 9 typhost", "unknown"},
      {"", "unknown"},
      {nullptr, "unknown"},
  };
  for (const auto &c : lines) EXPECT_STREQ(tnet_ice_candidate_type(c.line), c.type) << (c.line ? c.line : "null");
  const char *relay = "candidate:1 1 UDP 9 1.2.3.4 9 typ relay";
  const char *srflx = "candidate:1 1 UDP 9 1.2.3.4 9 typ srflx";
  const char *host = "candidate:1 1 UDP 9 1.2.3.4 9 typ host";
  const char *prflx = "candidate:1 1 UDP 9 1.2.3.4 9 typ prflx";
  struct {
    const char *local, *remote, *type;
  } pairs[] = {
      {relay, host, "relay"}, {host, relay, "relay"},   {host, srflx, "srflx"},
      {srflx, host, "host"},  {prflx, nullptr, "prflx"}, {nullptr, nullptr, "unknown"},
  };
  for (const auto &p : pairs) EXPECT_STREQ(tnet_ice_pair_type(p.local, p.remote), p.type);
}

TEST(IceStrip, PublicIpv4OfTheAddressField) {
  struct {
    const char *line;
    int is_public;
  } cases[] = {
      {"a=candidate:1 1 UDP 9 198.51.100.7 9 typ srflx", 1},
      {"candidate:1 1 UDP 9 8.8.4.4 9 typ host", 1},
      {"1 1 UDP 9 8.8.4.4 9 typ host", 1},
      {"a=candidate:1\t1\tUDP\t9\t203.0.113.5\t9 typ host", 1},
      {"a=candidate:1 1 UDP 9 192.168.1.20 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 10.1.2.3 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 127.0.0.1 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 169.254.3.3 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 172.16.0.1 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 172.31.255.255 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 172.32.0.1 9 typ host", 1},
      {"a=candidate:1 1 UDP 9 172.15.0.1 9 typ host", 1},
      {"a=candidate:1 1 UDP 9 169.253.0.1 9 typ host", 1},
      {"a=candidate:1 1 UDP 9 256.1.1.1 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 1.2.3 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 1.2.3.4.5 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 1.2.3.0004 9 typ host", 0},
      {"a=candidate:1 1 UDP 9 2001:db8::1 9 typ host", 0},
      {"a=candidate:1 1 UDP 9", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tnet_ice_candidate_public_ipv4(c.line), c.is_public) << (c.line ? c.line : "null");
  }
  uint32_t addr = 0;
  EXPECT_EQ(tnet_ice_parse_ipv4("255.0.10.1", 10, &addr), 1);
  EXPECT_EQ(addr, 0xFF000A01u);
  EXPECT_EQ(tnet_ice_parse_ipv4("1..2.3", 6, &addr), 0);
  EXPECT_EQ(tnet_ice_parse_ipv4("1.2.3.4", 6, &addr), 0);  // length cuts the last part short: "1.2.3."
}

}  // namespace
