#include "netplay/netplay_policy.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/bios_backend.h"
#include "core/text.h"

namespace {

constexpr std::string_view kLeadBlanks = " \t";
constexpr std::string_view kTrailBlanks = " \t\n\r";

std::string_view trimmed(const char *text) {
  std::string_view s = text ? std::string_view(text) : std::string_view();
  return text_trim_right(text_trim_left(s, kLeadBlanks), kTrailBlanks);
}

void put_text(char *out, size_t size, const char *text) {
  if (out && size) std::snprintf(out, size, "%s", text);
}

// Copies line `number` (from 1) of `tail` into `out`, mapping bytes outside
// printable ASCII to '?' (bytes 0x80 and above kept when `keep_high`).
void copy_line(const char *tail, int number, bool keep_high, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!tail) return;
  const char *p = tail;
  for (int line = 1; line < number; ++line) {
    p = std::strchr(p, '\n');
    if (!p) return;
    ++p;
  }
  size_t n = 0;
  for (; *p && *p != '\n' && *p != '\r' && n + 1 < size; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool printable = c >= 0x20 && c <= 0x7E;
    out[n++] = printable || (keep_high && c >= 0x80) ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

}  // namespace

extern "C" {

NetplayBiosSettle netplay_bios_settle(const NetplayBiosOffer *entries, size_t count) {
  NetplayBiosSettle r{NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
  if (!entries || count == 0) return r;
  bool someone_prefers = false, everyone_can = true, host_insists = false;
  bool agreement = true;
  uint32_t common = 0;
  int prev_usable = -1;
  for (size_t i = 0; i < count; ++i) {
    const NetplayBiosOffer &e = entries[i];
    const int index = static_cast<int>(i);
    if (e.present) {
      if (e.prefers_openbios) someone_prefers = true;
      if (!e.can_openbios) everyone_can = false;
      if (e.is_host && !e.prefers_openbios && e.can_scph1001) host_insists = true;
    }
    if (!agreement) continue;
    const bool usable = e.present && e.can_scph1001 && e.retail_crc != 0;
    if (!usable) {
      agreement = false;
      r.first = index;
      r.second = -1;
    } else if (prev_usable >= 0 && e.retail_crc != common) {
      agreement = false;
      r.first = prev_usable;
      r.second = index;
    } else {
      common = e.retail_crc;
      prev_usable = index;
    }
  }
  if (agreement) {
    r.first = r.second = -1;
    if (host_insists || !someone_prefers || !everyone_can) {
      r.decision = NETPLAY_BIOS_RETAIL;
      r.crc = common;
    }
    return r;
  }
  if (everyone_can) {
    r.first = r.second = -1;
    return r;
  }
  r.decision = NETPLAY_BIOS_REFUSED;
  return r;
}

const char *netplay_bios_token(int mode) { return mode == 0 ? "openbios" : mode == 1 ? "scph1001" : ""; }

void netplay_bios_format_crc(uint32_t crc, char *out, size_t size) {
  if (!out || size == 0) return;
  if (crc == 0)
    out[0] = '\0';
  else
    std::snprintf(out, size, "%08x", crc);
}

uint32_t netplay_bios_parse_crc(const char *text) {
  const std::string_view s = trimmed(text);
  if (s.size() != 8) return 0;
  uint32_t value = 0;
  for (char c : s) {
    const int digit = text_hex_value(c);
    if (digit < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

void netplay_bios_describe_crc(uint32_t crc, char *out, size_t size) {
  if (!out || size == 0) return;
  for (const PsxKnownBiosImage &k : psx_known_bios_images)
    if (k.crc32 == crc) {
      put_text(out, size, k.label);
      return;
    }
  std::snprintf(out, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettle *result, const NetplayBiosOffer *entries, size_t count,
                                   char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!result || result->decision != NETPLAY_BIOS_REFUSED) return;
  const auto valid = [&](int32_t i) { return entries && i >= 0 && static_cast<size_t>(i) < count; };
  if (valid(result->first) && valid(result->second)) {
    char a[32], b[32];
    netplay_bios_describe_crc(entries[result->first].retail_crc, a, sizeof a);
    netplay_bios_describe_crc(entries[result->second].retail_crc, b, sizeof b);
    std::snprintf(out, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  a, b);
    return;
  }
  put_text(out, size,
           "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

const char *netplay_exit_reason_text(const char *code) {
  static const struct {
    const char *code;
    const char *text;
  } k_reasons[] = {
      {"netplay_boot_mismatch",
       "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
      {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
      {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
      {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
      {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
      {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
      {"netplay_content_mismatch",
       "The match ended: the players' games differ (mods, options, media or timing). Choose matching ones before "
       "restarting."},
      {"netplay_desync", "The match ended: the players' games no longer match."},
  };
  if (!code) return nullptr;
  for (const auto &r : k_reasons)
    if (std::strcmp(r.code, code) == 0) return r.text;
  return nullptr;
}

int netplay_boot_mode_settle(const NetplayBootMode *wanted, NetplayBootMode *local) {
  if (!wanted || !local) return 0;
  const NetplayBootMode w{wanted->bios_hle != 0, wanted->keep_intro != 0, wanted->fast_boot != 0};
  const bool differ = w.bios_hle != (local->bios_hle != 0) || w.keep_intro != (local->keep_intro != 0) ||
                      w.fast_boot != (local->fast_boot != 0);
  *local = w;
  return differ ? 1 : 0;
}

int netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t limit_ms) {
  return since_ms != 0 && now_ms >= since_ms && now_ms - since_ms >= limit_ms;
}

void netplay_lan_join_version(const char *tail, char *out, size_t size) { copy_line(tail, 7, false, out, size); }

void netplay_lan_join_game(const char *tail, char *out, size_t size) { copy_line(tail, 8, true, out, size); }

int netplay_lan_version_ok(const char *a, const char *b) {
  std::string_view x = trimmed(a), y = trimmed(b);
  if (x.empty()) x = "dev";
  if (y.empty()) y = "dev";
  return x == y;
}

int netplay_lan_game_ok(const char *a, const char *b) {
  const std::string_view x = trimmed(a), y = trimmed(b);
  return !x.empty() && x == y;
}

int psx_transport_decide(int preferred, int relay_via_ice, int host_relay, int force_input_relay, int in_lobby,
                         int has_peer, int ice_available) {
  if (relay_via_ice) return preferred != 2 && ice_available ? PSX_TRANSPORT_ICE_HUB : PSX_TRANSPORT_REFUSED;
  if (host_relay || preferred == 2) return PSX_TRANSPORT_UDP;
  if (force_input_relay || in_lobby) return has_peer ? PSX_TRANSPORT_UDP : PSX_TRANSPORT_REFUSED;
  return preferred == 1 && ice_available ? PSX_TRANSPORT_ICE : PSX_TRANSPORT_UDP;
}

int psx_ice_hub_map_seats(const int32_t *slot_map, int map_valid, int seats, int host_spectates,
                          const int32_t *agent_lobby_seats, int agent_count, int32_t *out_session_seats,
                          int32_t *error) {
  int32_t err = 0;
  int32_t mapped[8];
  bool taken[32] = {};
  const auto fail = [&](int32_t e) {
    if (error) *error = e;
    return -1;
  };
  if (seats < 2 || seats > 32 || agent_count < 1 || agent_count > 8 || !agent_lobby_seats || !out_session_seats ||
      (map_valid && !slot_map))
    return fail(1);
  for (int i = 0; i < agent_count; ++i) {
    const int32_t lobby = agent_lobby_seats[i];
    if (lobby < 0) return fail(2);
    int32_t session = -1;
    if (map_valid) {
      for (int j = 0; j < i; ++j)
        if (agent_lobby_seats[j] == lobby) return fail(3);
      for (int s = 1; s < seats; ++s)
        if (slot_map[s] == lobby) {
          session = s;
          break;
        }
      if (session < 0) return fail(2);
    } else {
      const int64_t s = static_cast<int64_t>(lobby) + (host_spectates ? 1 : 0);
      if (s == 0 || s >= seats) return fail(2);
      session = static_cast<int32_t>(s);
      for (int j = 0; j < i; ++j)
        if (agent_lobby_seats[j] == lobby) return fail(3);
    }
    if (taken[session]) return fail(3);
    taken[session] = true;
    mapped[i] = session;
  }
  for (int s = 1; s < seats; ++s)
    if (!taken[s]) return fail(4);
  for (int i = 0; i < agent_count; ++i) out_session_seats[i] = mapped[i];
  if (error) *error = err;
  return 0;
}

const char *psx_ice_hub_map_error_text(int error) {
  switch (error) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}

}  // extern "C"
