// The room's match settings as JSON: the exact member the client writes,
// its reader with defaults and clamps, the mod package array in both
// directions, and random records written and read back equal. Every text
// written is parsed by nlohmann-json as well.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lobby/psx_lobby_client_internal.h"
#include "mods/mod_lobby_caps.h"
#include "tests/lobby/lobby_record_support.h"

namespace {

using lobby_record_test::LobbyRecordTest;
using nlohmann::json;

class LobbyCapsTest : public LobbyRecordTest {};

PsxLobbyMatchCaps caps_read(const std::string &obj) {
  PsxLobbyMatchCaps c;
  std::memset(&c, 0x5A, sizeof c);
  parse_match_caps_object(obj.c_str(), &c);
  return c;
}

PsxLobbyModPkg caps_pkg(const char *id, const char *ver, const char *name, const char *feats, int builtin,
                        uint32_t size) {
  PsxLobbyModPkg p{};
  lobby_copy(p.id, id);
  lobby_copy(p.ver, ver);
  lobby_copy(p.name, name);
  lobby_copy(p.feats, feats);
  p.builtin = builtin;
  p.size = size;
  return p;
}

std::string caps_write(const PsxLobbyMatchCaps &c) {
  std::vector<char> out(PSX_LOBBY_CAPS_JSON);
  const unsigned n = append_match_caps_json(out.data(), out.size(), &c);
  EXPECT_EQ(n, std::strlen(out.data()));
  return std::string(out.data());
}

TEST_F(LobbyCapsTest, AnObjectWithOnlyItsVersionReadsAsValidDefaults) {
  const PsxLobbyMatchCaps c = caps_read("{\"v\":1}");
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.aspect_num, 4);
  EXPECT_EQ(c.aspect_den, 3);
  EXPECT_EQ(c.input_delay, 6);
  EXPECT_EQ(c.input_prediction, 10);
  EXPECT_EQ(c.bios_hle, 1);
  EXPECT_EQ(c.guest_memcard, 1);
  EXPECT_EQ(c.turbo_loads + c.fast_boot + c.auto_skip_fmv + c.force_input_relay + c.relay_host + c.relay_via_ice +
                c.force_turn + c.rollback + c.multitap_analog + c.guest_memcard_active + c.mod_count,
            0);
  EXPECT_STREQ(c.language, "");
  EXPECT_STREQ(c.session_bios, "");
  EXPECT_EQ(c.session_bios_crc, 0u);
}

TEST_F(LobbyCapsTest, MembersAreReadWithTheirClampsAndExactWords) {
  struct Case {
    const char *obj;
    int delay, prediction, relay_host, relay_via_ice;
    const char *bios;
    uint32_t crc;
  };
  const Case cases[] = {
      {"{\"input_delay\":25,\"input_prediction\":1}", 20, 2, 0, 0, "", 0},
      {"{\"input_delay\":-3,\"input_prediction\":40}", 0, 16, 0, 0, "", 0},
      {"{\"relay\":\"hostx\",\"relay_via\":\"ICE\"}", 6, 10, 0, 0, "", 0},
      {"{\"relay\":\"host\",\"relay_via\":\"ice\"}", 6, 10, 1, 1, "", 0},
      {"{\"session_bios\":\"scph5501\",\"session_bios_crc\":\"0badf00d\"}", 6, 10, 0, 0, "", 0},
      {"{\"session_bios\":\"openbios\",\"session_bios_crc\":\"0badf00d\"}", 6, 10, 0, 0, "openbios", 0},
      {"{\"session_bios\":\"scph1001\",\"session_bios_crc\":\"0badf00d\"}", 6, 10, 0, 0, "scph1001", 0x0badf00d},
      // A key inside a string value and in a nested object is no member.
      {"{\"note\":\"\\\"input_delay\\\":1\",\"x\":{\"relay\":\"host\"},\"input_delay\":3}", 3, 10, 0, 0, "", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.obj);
    const PsxLobbyMatchCaps c = caps_read(k.obj);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.input_delay, k.delay);
    EXPECT_EQ(c.input_prediction, k.prediction);
    EXPECT_EQ(c.relay_host, k.relay_host);
    EXPECT_EQ(c.relay_via_ice, k.relay_via_ice);
    EXPECT_STREQ(c.session_bios, k.bios);
    EXPECT_EQ(c.session_bios_crc, k.crc);
  }
}

TEST_F(LobbyCapsTest, AMalformedModsArrayOrObjectLeavesTheCapsNotValid) {
  const char *cases[] = {
      "{\"mods\":[{\"id\":\"a b\"}]}",                              // id not a token
      "{\"mods\":[{\"id\":\"a\",\"size\":4294967296}]}",             // size above 32 bits
      "{\"mods\":[{\"id\":\"a\",\"size\":-1}]}",                     // negative size
      "{\"mods\":[{\"id\":\"a\",\"name\":\"\\u00e9\"}]}",            // escape the strict reader refuses
      "{\"mods\":[{\"id\":\"a\",\"feats\":\"x y\"}]}",               // feature list with a space
      "{\"mods\":{\"id\":\"a\"}}",                                   // not an array
      "{\"mods\":[1]}",                                              // not an object
      "{\"input_delay\":2,\"mods\":[{\"id\":\"a\"},]}",               // trailing comma: not JSON
      "{\"input_delay\":2",                                          // cut
  };
  for (const char *obj : cases) {
    SCOPED_TRACE(obj);
    const PsxLobbyMatchCaps c = caps_read(obj);
    EXPECT_EQ(c.valid, 0);
    EXPECT_EQ(c.mod_count, 0);
  }
  std::string thirteen = "{\"mods\":[";
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) + "\"}";
  thirteen += "]}";
  EXPECT_EQ(caps_read(thirteen).valid, 0);
  EXPECT_EQ(caps_read(thirteen.substr(0, thirteen.rfind(",{")) + "]}").mod_count, 12);
}

TEST_F(LobbyCapsTest, ThePackageArrayReaderFollowsItsStrictRules) {
  struct Case {
    const char *text;
    int result;
  };
  const Case cases[] = {
      {"{\"other\":1}", 0},
      {"{\"mods\":[]}", 0},
      {"{\"mods\":[{\"id\":\"kv.look\",\"ver\":\"1.2\",\"name\":\"Look \\\"HD\\\"\",\"feats\":\"hud=scale~2,music\","
       "\"builtin\":true,\"size\":4294967295}]}",
       1},
      {"{\"mods\":\"[]\"}", -1},
      {"{\"mods\":[{\"id\":\"a\",\"ver\":\"1 0\"}]}", -1},
      {"{\"mods\":[{\"id\":\"a\",\"name\":\"tab\\u0009\"}]}", -1},
      {"{\"mods\":[{\"ver\":\"1\"}]}", -1},  // no id
      // A "mods" text inside a string is no member.
      {"{\"n\":\"\\\"mods\\\":[{\\\"id\\\":\\\"x\\\"}]\"}", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MOD_PKGS];
    EXPECT_EQ(parse_mod_pkg_array(k.text, "mods", pkgs), k.result);
  }
  PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MOD_PKGS];
  ASSERT_EQ(parse_mod_pkg_array(cases[2].text, "mods", pkgs), 1);
  EXPECT_STREQ(pkgs[0].id, "kv.look");
  EXPECT_STREQ(pkgs[0].ver, "1.2");
  EXPECT_STREQ(pkgs[0].name, "Look \"HD\"");
  EXPECT_STREQ(pkgs[0].feats, "hud=scale~2,music");
  EXPECT_EQ(pkgs[0].builtin, 1);
  EXPECT_EQ(pkgs[0].size, 4294967295u);
}

TEST_F(LobbyCapsTest, TheMemberIsWrittenExactly) {
  PsxLobbyMatchCaps c{};
  lobby_caps_defaults(&c);
  c.valid = 1;
  c.rollback = 1;
  c.relay_host = 1;
  c.relay_via_ice = 0;  // not consulted by the writer: the preference is
  lobby_copy(c.language, "pt-BR!");
  lobby_copy(c.session_bios, "scph1001");
  c.session_bios_crc = 0x0badf00d;
  // Host relaying goes over ICE exactly when the player prefers it.
  for (const int via_ice : {0, 1}) {
    SCOPED_TRACE(via_ice);
    ASSERT_EQ(psx_lobby_set_relay_via_ice_pref(via_ice), 0);
    EXPECT_EQ(psx_lobby_relay_via_ice_pref(), via_ice);
    EXPECT_EQ(caps_write(c),
              std::string(",\"match_caps\":{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,\"turbo_loads\":false,"
                          "\"bios_hle\":false,\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":6,"
                          "\"input_prediction\":10,\"relay\":\"host\",") +
                  (via_ice ? "\"relay_via\":\"ice\"," : "") +
                  "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":false,"
                  "\"guest_memcard\":true,\"guest_memcard_active\":false,\"language\":\"pt-BR\",\"session_bios\":"
                  "\"scph1001\",\"session_bios_crc\":\"0badf00d\"}");
  }
  psx_lobby_set_relay_via_ice_pref(1);

  c.relay_host = 0;
  c.language[0] = '\0';
  lobby_copy(c.session_bios, "scph5501");
  lobby_copy(c.mod_plan_fp, std::string(64, 'a').c_str());
  c.mod_count = 1;
  c.mods[0] = caps_pkg("kv.look", "", "Tab\there", "", 0, 7);
  const std::string with_mods = caps_write(c);
  EXPECT_NE(with_mods.find("\"language\":\"en\",\"session_bios\":\"\",\"session_bios_crc\":\"\",\"mod_plan_fp\":\"" +
                           std::string(64, 'a') +
                           "\",\"mods\":[{\"id\":\"kv.look\",\"ver\":\"\",\"name\":\"Tab\\there\",\"feats\":\"\","
                           "\"builtin\":false,\"size\":7}]}"),
            std::string::npos)
      << with_mods;
  EXPECT_NO_THROW((void)json::parse("{" + with_mods.substr(1) + "}"));
}

TEST_F(LobbyCapsTest, RecordsThatCannotBeWrittenLeaveTheOutputEmpty) {
  PsxLobbyMatchCaps c{};
  lobby_caps_defaults(&c);
  char out[PSX_LOBBY_CAPS_JSON];
  std::memcpy(out, "junk", 5);
  EXPECT_EQ(append_match_caps_json(out, sizeof out, &c), 0u);  // not valid
  EXPECT_STREQ(out, "");
  c.valid = 1;
  std::memset(c.language, 'x', sizeof c.language);  // not terminated
  EXPECT_EQ(append_match_caps_json(out, sizeof out, &c), 0u);
  c.language[0] = '\0';
  c.mod_count = 1;
  c.mods[0] = caps_pkg("has space", "1", "n", "", 0, 0);
  EXPECT_EQ(append_match_caps_json(out, sizeof out, &c), 0u);
  EXPECT_STREQ(out, "");
  c.mods[0] = caps_pkg("ok", "1", "n", "", 0, 0);
  c.mod_count = 13;
  EXPECT_EQ(append_match_caps_json(out, sizeof out, &c), 0u);
  c.mod_count = 1;
  EXPECT_EQ(append_match_caps_json(out, 64, &c), 0u);  // does not fit
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_lobby_encode_match_caps(out, 15, &c), 0);
}

TEST_F(LobbyCapsTest, DecodingNeedsAFullPlanFingerprintWhenModsAreListed) {
  PsxLobbyMatchCaps c{};
  lobby_caps_defaults(&c);
  c.valid = 1;
  c.mod_count = 2;
  c.mods[0] = caps_pkg("a", "1", "A", "x", 0, 1);
  c.mods[1] = caps_pkg("b", "2", "B", "y", 1, 2);
  for (int digits : {63, 64}) {
    SCOPED_TRACE(digits);
    lobby_copy(c.mod_plan_fp, std::string(static_cast<size_t>(digits), 'f').c_str());
    char text[PSX_LOBBY_CAPS_JSON + 8];
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &c), 1);
    PsxLobbyMatchCaps out{};
    out.aspect_num = 99;
    EXPECT_EQ(psx_lobby_decode_match_caps(text, &out), digits == 64 ? 1 : 0);
    EXPECT_EQ(out.aspect_num, digits == 64 ? 4 : 99);  // unchanged on failure
  }
}

// Random records in the readable domain: written, read back equal, and read
// by nlohmann-json to the same values.
TEST_F(LobbyCapsTest, RandomRecordsAreWrittenAndReadBackEqual) {
  std::mt19937 rng(20261217);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char token_chars[] = "abcXYZ019-./:_";
  const char feat_chars[] = "az09+,-./:=_~";
  auto text = [&](const char *set, int lo, int hi) {
    std::string s;
    const int n = pick(lo, hi);
    for (int i = 0; i < n; ++i) s += set[pick(0, static_cast<int>(std::strlen(set)) - 1)];
    return s;
  };
  const char *names[] = {"Plain", "Quote \" and \\ back", "Tab\tLine\nCR\r", "\xc3\xa9t\xc3\xa9 \xe2\x98\x83", ""};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    PsxLobbyMatchCaps c{};
    c.valid = 1;
    c.aspect_num = pick(-5, 64);
    c.aspect_den = pick(1, 64);
    int *flags[] = {&c.turbo_loads, &c.bios_hle,      &c.fast_boot,       &c.auto_skip_fmv, &c.force_input_relay,
                    &c.relay_host,  &c.force_turn,    &c.rollback,        &c.multitap_analog, &c.guest_memcard,
                    &c.guest_memcard_active};
    for (int *f : flags) *f = pick(0, 1);
    c.relay_via_ice = c.relay_host;  // the writer relays over ICE while the player prefers it
    c.input_delay = pick(0, 20);
    c.input_prediction = pick(2, 16);
    lobby_copy(c.language, text("abZ09_-", 1, 15).c_str());
    const int bios = pick(0, 2);
    lobby_copy(c.session_bios, bios == 0 ? "" : bios == 1 ? "openbios" : "scph1001");
    c.session_bios_crc = bios == 2 ? static_cast<uint32_t>(pick(1, 0x7fffffff)) : 0;
    c.mod_count = pick(0, 12);
    lobby_copy(c.mod_plan_fp, c.mod_count ? text("0123456789abcdef", 64, 64).c_str() : "");
    for (int i = 0; i < c.mod_count; ++i)
      c.mods[i] = caps_pkg(text(token_chars, 1, 40).c_str(), text(token_chars, 0, 20).c_str(), names[pick(0, 4)],
                           text(feat_chars, 0, 60).c_str(), pick(0, 1), static_cast<uint32_t>(rng()));

    char encoded[PSX_LOBBY_CAPS_JSON + 8];
    ASSERT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &c), 1);
    PsxLobbyMatchCaps back{};
    ASSERT_EQ(psx_lobby_decode_match_caps(encoded, &back), 1) << encoded;
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0) << encoded;

    const json j = json::parse(encoded)["match_caps"];
    EXPECT_EQ(j["aspect_num"].get<int>(), c.aspect_num);
    EXPECT_EQ(j["input_delay"].get<int>(), c.input_delay);
    EXPECT_EQ(j["rollback"].get<bool>(), c.rollback != 0);
    EXPECT_EQ(j["language"].get<std::string>(), c.language);
    EXPECT_EQ(j.contains("relay"), c.relay_host != 0);
    EXPECT_EQ(j.contains("mods"), c.mod_count > 0);
    for (int i = 0; i < c.mod_count; ++i) {
      EXPECT_EQ(j["mods"][i]["id"].get<std::string>(), c.mods[i].id);
      EXPECT_EQ(j["mods"][i]["name"].get<std::string>(), c.mods[i].name);
      EXPECT_EQ(j["mods"][i]["size"].get<uint32_t>(), c.mods[i].size);
    }
  }
}

TEST_F(LobbyCapsTest, TheModRuntimeSeesTheRoomsRecordAndTheOfferIsClamped) {
  lobby_fill_mod_hooks();
  ASSERT_EQ(KelvantorV4::mod_lobby_match_caps(), psx_lobby_match_caps());
  PsxLobbyMatchCaps c{};
  lobby_caps_defaults(&c);
  c.valid = 1;
  c.mod_count = 1;
  c.mods[0] = caps_pkg("kv.look", "1", "Look", "music", 0, 0);
  psx_lobby_set_local_match_caps(&c);
  KelvantorV4::ModRoomOffer offer;
  std::string why;
  ASSERT_TRUE(KelvantorV4::mod_room_offer_read(*KelvantorV4::mod_lobby_match_caps(), offer, &why)) << why;
  ASSERT_EQ(offer.packages.size(), 1u);
  EXPECT_EQ(offer.packages[0].id, "kv.look");
  psx_lobby_set_local_match_caps(nullptr);
  EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, 6);

  PsxLobbyModOffer mo{};
  mo.enabled = 1;
  mo.count = 40;
  psx_lobby_set_mod_offer(&mo);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 12);
  mo.count = -2;
  psx_lobby_set_mod_offer(&mo);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 0);
  psx_lobby_set_mod_offer(nullptr);
  EXPECT_EQ(psx_lobby_mod_offer()->enabled, 0);
}

}  // namespace
