// ICE descriptions and candidate lines: what the reader takes, what it
// refuses (leaving its output alone) and that the writer's text reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/ice_desc.h"

namespace {

const char kIceDescGood[] =
    "a=ice-ufrag:AbCd1234\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=ice-options:trickle\n"
    "\n"
    "a=candidate:1 1 UDP 2130706431 192.168.1.5 40000 typ host\n"
    "a=candidate:2 1 udp 1694498815 198.51.100.7 50000 typ srflx raddr 192.168.1.5 rport 40000 generation 0\r"
    "candidate:3 1 UDP 16777215 203.0.113.9 3478 typ relay raddr 198.51.100.7 rport 50000\n"
    "a=end-of-candidates\n";

TEST(IceDesc, ReadsCredentialsCandidatesAndIgnoresOtherAttributes) {
  tnet_ice_desc d{};
  ASSERT_EQ(tnet_ice_desc_parse(kIceDescGood, std::strlen(kIceDescGood), &d), 0);
  EXPECT_STREQ(d.ufrag, "AbCd1234");
  EXPECT_STREQ(d.pwd, "abcdefghijklmnopqrstuvwx");
  ASSERT_EQ(d.cand_count, 3u);
  EXPECT_EQ(d.end_of_candidates, 1);
  EXPECT_EQ(d.cands[0].type, TNET_ICE_CAND_HOST);
  EXPECT_EQ(d.cands[0].has_related, 0);
  EXPECT_STREQ(d.cands[1].address, "198.51.100.7");
  EXPECT_EQ(d.cands[1].port, 50000);
  EXPECT_EQ(d.cands[1].type, TNET_ICE_CAND_SRFLX);
  EXPECT_STREQ(d.cands[1].related_address, "192.168.1.5");
  EXPECT_EQ(d.cands[1].related_port, 40000);
  EXPECT_EQ(d.cands[2].type, TNET_ICE_CAND_RELAY);
  EXPECT_EQ(d.cands[2].priority, 16777215u);
  EXPECT_STREQ(tnet_ice_cand_type_name(d.cands[2].type), "relay");
  EXPECT_STREQ(tnet_ice_cand_type_name(9), "unknown");
}

TEST(IceDesc, WrittenTextReadsBackToTheSameRecord) {
  tnet_ice_desc d{};
  ASSERT_EQ(tnet_ice_desc_parse(kIceDescGood, std::strlen(kIceDescGood), &d), 0);
  char text[TNET_ICE_DESC_TEXT_MAX + 1];
  const int n = tnet_ice_desc_format(&d, text, sizeof text);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(text));
  EXPECT_NE(std::string(text).find("a=candidate:2 1 UDP 1694498815 198.51.100.7 50000 typ srflx raddr "
                                   "192.168.1.5 rport 40000\n"),
            std::string::npos);
  tnet_ice_desc again{};
  ASSERT_EQ(tnet_ice_desc_parse(text, static_cast<size_t>(n), &again), 0);
  EXPECT_EQ(std::memcmp(&d, &again, sizeof d), 0);
  // A capacity one short of the text is refused with an empty output.
  char small[512];
  ASSERT_LT(static_cast<size_t>(n), sizeof small);
  EXPECT_EQ(tnet_ice_desc_format(&d, small, static_cast<size_t>(n)), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(tnet_ice_desc_format(&d, small, static_cast<size_t>(n) + 1), n);
}

TEST(IceDesc, RefusedDescriptionsLeaveTheRecordAlone) {
  const std::string creds = "a=ice-ufrag:AbCd1234\na=ice-pwd:abcdefghijklmnopqrstuvwx\n";
  const std::string cand = "a=candidate:1 1 UDP 2130706431 10.0.0.1 4000 typ host\n";
  std::string many = creds;
  for (int i = 0; i <= TNET_ICE_DESC_MAX_CANDS; ++i) many += cand;
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no password", "a=ice-ufrag:AbCd1234\n" + cand},
      {"no fragment", "a=ice-pwd:abcdefghijklmnopqrstuvwx\n"},
      {"fragment twice", creds + "a=ice-ufrag:WxYz9876\n"},
      {"short fragment", "a=ice-ufrag:abc\na=ice-pwd:abcdefghijklmnopqrstuvwx\n"},
      {"short password", "a=ice-ufrag:AbCd1234\na=ice-pwd:abcdefghijklmnopqrstu\n"},
      {"bad credential char", "a=ice-ufrag:AbCd-234\na=ice-pwd:abcdefghijklmnopqrstuvwx\n"},
      {"stray line", creds + "hello\n"},
      {"bare a=", creds + "a=\n"},
      {"too many candidates", many},
      {"host name address", creds + "a=candidate:1 1 UDP 1 peer.local 4000 typ host\n"},
      {"tcp transport", creds + "a=candidate:1 1 TCP 1 10.0.0.1 4000 typ host\n"},
      {"port zero", creds + "a=candidate:1 1 UDP 1 10.0.0.1 0 typ host\n"},
      {"port too big", creds + "a=candidate:1 1 UDP 1 10.0.0.1 65536 typ host\n"},
      {"priority zero", creds + "a=candidate:1 1 UDP 0 10.0.0.1 4000 typ host\n"},
      {"priority overflow", creds + "a=candidate:1 1 UDP 4294967296 10.0.0.1 4000 typ host\n"},
      {"component zero", creds + "a=candidate:1 0 UDP 1 10.0.0.1 4000 typ host\n"},
      {"unknown type", creds + "a=candidate:1 1 UDP 1 10.0.0.1 4000 typ turn\n"},
      {"missing typ", creds + "a=candidate:1 1 UDP 1 10.0.0.1 4000 host x\n"},
      {"raddr without rport", creds + "a=candidate:1 1 UDP 1 10.0.0.1 4000 typ srflx raddr 10.0.0.2 x y\n"},
      {"odd extension", creds + "a=candidate:1 1 UDP 1 10.0.0.1 4000 typ host generation\n"},
      {"long foundation", creds + "a=candidate:" + std::string(33, 'f') + " 1 UDP 1 10.0.0.1 4000 typ host\n"},
      {"long line", creds + "a=candidate:1 1 UDP 1 10.0.0.1 4000 typ host x" + std::string(600, 'y') + "\n"},
      {"signed port", creds + "a=candidate:1 1 UDP 1 10.0.0.1 +4000 typ host\n"},
      {"nul inside", creds + std::string("a=candidate:1 1 UDP 1 10.0.0.1 4000 typ host\0 x\n", 49)},
      {"too long text", creds + std::string(TNET_ICE_DESC_TEXT_MAX, '\n')},
  };
  for (const auto &c : cases) {
    tnet_ice_desc d;
    std::memset(&d, 0x5A, sizeof d);
    tnet_ice_desc before;
    std::memcpy(&before, &d, sizeof d);
    EXPECT_EQ(tnet_ice_desc_parse(c.text.data(), c.text.size(), &d), -1) << c.name;
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << c.name;
  }
  EXPECT_EQ(tnet_ice_desc_parse(nullptr, 0, nullptr), -1);
}

TEST(IceDesc, CandidateLinesWithAndWithoutPrefix) {
  const struct {
    const char *line;
    int ok;
  } cases[] = {
      {"a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", 1},
      {"candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", 1},
      {"1 1 UDP 2130706431 127.0.0.1 5000 typ host", 1},
      {"a=candidate:1 1 UDP 2130706431 ::1 5000 typ host", 1},
      {"a=candidate:1 1 UDP 2130706431 256.0.0.1 5000 typ host", 0},
      {"a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ", 0},
      {"a=candidate:1\t1\tUDP\t7\t127.0.0.1\t5000\ttyp\trelay\traddr\t0.0.0.0\trport\t0", 1},
  };
  for (const auto &c : cases) {
    tnet_ice_cand cand;
    std::memset(&cand, 0x33, sizeof cand);
    const int rc = tnet_ice_cand_parse(c.line, std::strlen(c.line), &cand);
    EXPECT_EQ(rc, c.ok ? 0 : -1) << c.line;
    if (!c.ok) continue;
    char text[TNET_ICE_DESC_LINE_MAX + 1];
    ASSERT_GT(tnet_ice_cand_format(&cand, text, sizeof text), 0) << c.line;
    tnet_ice_cand again{};
    ASSERT_EQ(tnet_ice_cand_parse(text, std::strlen(text), &again), 0) << text;
    EXPECT_EQ(std::memcmp(&cand, &again, sizeof cand), 0) << text;
  }
  // A record the reader would refuse is not written either.
  tnet_ice_cand bad{};
  std::strcpy(bad.foundation, "1");
  bad.component = 1;
  bad.priority = 1;
  std::strcpy(bad.address, "not-an-address");
  bad.port = 1;
  char text[64] = "x";
  EXPECT_EQ(tnet_ice_cand_format(&bad, text, sizeof text), -1);
  EXPECT_STREQ(text, "");
}

}  // namespace
