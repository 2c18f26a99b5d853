// A room's match settings as JSON: the "match_caps" member the client
// writes with create, start and set_match_caps, its reader for room
// messages, the mod package array (the room's mods, a guest's offer, the
// server's "need_mods"), the local mod offer and the needed-mods list.
#include <cstdio>
#include <cstring>

#include "lobby/psx_lobby_client_internal.h"
#include "netplay/netplay_policy.h"

namespace {

constexpr size_t kPkgArrayLimit = PSX_LOBBY_PKG_ARRAY;  // with its terminator
constexpr size_t kPkgObjectLimit = 736;                // one element, exclusive
constexpr size_t kCapsTailLimit = 8975;                // ,"mod_plan_fp":...,"mods":[...]

bool caps_terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

bool caps_hex_only(const char *s) {
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool caps_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char *caps_bool(int v) { return v ? "true" : "false"; }

// Appends formatted text at out+len within size; false when it did not fit.
template <typename... Args> bool caps_append(char *out, size_t size, size_t &len, const char *fmt, Args... args) {
  if (len >= size) return false;
  const int n = std::snprintf(out + len, size - len, fmt, args...);
  if (n < 0 || static_cast<size_t>(n) >= size - len) return false;
  len += static_cast<size_t>(n);
  return true;
}

// The strict decoding of a package string member's value span.
bool caps_strict_string(LobbyJsonSpan v, char *out, size_t size) {
  if (v.n < 2 || v.p[0] != '"') return false;
  size_t n = 0;
  for (size_t i = 1; i < v.n; ++i) {
    char c = v.p[i];
    if (c == '"') {
      if (i + 1 != v.n) return false;
      out[n] = '\0';
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= v.n) return false;
      const char e = v.p[++i];
      if (e == '"' || e == '/' || e == '\\') c = e;
      else if (e == 'n') c = '\n';
      else if (e == 'r') c = '\r';
      else if (e == 't') c = '\t';
      else return false;
    }
    if (n + 1 >= size) return false;
    out[n++] = c;
  }
  return false;
}

// "size": digits only, at most 4294967295.
bool caps_read_size(const char *obj, uint32_t &size) {
  size = 0;
  LobbyJsonSpan v;
  if (!lobby_json_member(obj, std::strlen(obj), "size", v)) return true;
  if (v.n == 0 || v.n > 10) return false;
  unsigned long long acc = 0;
  for (size_t i = 0; i < v.n; ++i) {
    if (v.p[i] < '0' || v.p[i] > '9') return false;
    acc = acc * 10 + static_cast<unsigned>(v.p[i] - '0');
  }
  if (acc > 0xFFFFFFFFull) return false;
  size = static_cast<uint32_t>(acc);
  return true;
}

bool caps_read_pkg(const char *obj, PsxLobbyModPkg &pkg) {
  if (!json_get_mod_str(obj, "id", pkg.id, sizeof pkg.id)) return false;
  if (!json_get_mod_str(obj, "ver", pkg.ver, sizeof pkg.ver)) return false;
  if (!json_get_mod_str(obj, "name", pkg.name, sizeof pkg.name)) return false;
  if (!json_get_mod_str(obj, "feats", pkg.feats, sizeof pkg.feats)) return false;
  pkg.builtin = json_get_bool(obj, "builtin", 0);
  if (!caps_read_size(obj, pkg.size)) return false;
  if (!json_token_ok(pkg.id)) return false;
  if (pkg.ver[0] && !json_token_ok(pkg.ver)) return false;
  return json_feats_ok(pkg.feats) != 0;
}

bool caps_well_formed_object(const char *obj) {
  LobbyJsonSpan whole;
  return obj && obj[0] == '{' && lobby_json_whole_object(obj, std::strlen(obj), whole);
}

}  // namespace

int json_token_ok(const char *text) {
  if (!text || !*text) return 0;
  for (const char *p = text; *p; ++p)
    if (!caps_alnum(*p) && !std::strchr("-./:_", *p)) return 0;
  return 1;
}

int json_feats_ok(const char *text) {
  if (!text) return 1;
  for (const char *p = text; *p; ++p)
    if (!caps_alnum(*p) && !std::strchr("+,-./:=_~", *p)) return 0;
  return 1;
}

int json_get_mod_str(const char *text, const char *key, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!text || !key) return 0;
  LobbyJsonSpan v;
  if (!lobby_json_member(text, std::strlen(text), key, v)) return 1;
  if (!caps_strict_string(v, out, size)) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int append_mod_pkg_array(char *out, const PsxLobbyModPkg *pkgs, int count) {
  if (!out) return 0;
  out[0] = '\0';
  if (count < 0 || count > PSX_LOBBY_MAX_MOD_PKGS || (count > 0 && !pkgs)) return 0;
  size_t len = 0;
  bool ok = caps_append(out, kPkgArrayLimit, len, "[");
  for (int i = 0; ok && i < count; ++i) {
    const PsxLobbyModPkg &p = pkgs[i];
    if (!caps_terminated(p.id, sizeof p.id) || !caps_terminated(p.ver, sizeof p.ver) ||
        !caps_terminated(p.name, sizeof p.name) || !caps_terminated(p.feats, sizeof p.feats) || !json_token_ok(p.id) ||
        (p.ver[0] && !json_token_ok(p.ver)) || !json_feats_ok(p.feats)) {
      ok = false;
      break;
    }
    char name[136];
    lobby_json_escape(name, sizeof name, p.name);
    ok = caps_append(out, kPkgArrayLimit, len,
                     "%s{\"id\":\"%s\",\"ver\":\"%s\",\"name\":\"%s\",\"feats\":\"%s\",\"builtin\":%s,\"size\":%u}",
                     i ? "," : "", p.id, p.ver, name, p.feats, caps_bool(p.builtin), p.size);
  }
  ok = ok && caps_append(out, kPkgArrayLimit, len, "]");
  if (!ok) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

int parse_mod_pkg_array(const char *text, const char *key, PsxLobbyModPkg *pkgs) {
  if (pkgs) std::memset(pkgs, 0, sizeof(PsxLobbyModPkg) * PSX_LOBBY_MAX_MOD_PKGS);
  if (!text || !key || !pkgs) return 0;
  LobbyJsonSpan v;
  if (!lobby_json_member(text, std::strlen(text), key, v)) return 0;
  if (v.p[0] != '[' || v.n >= kPkgArrayLimit) return -1;
  LobbyJsonSpan cursor, element;
  lobby_json_array_begin(v, cursor);
  int count = 0;
  char obj[kPkgObjectLimit];
  for (;;) {
    const int r = lobby_json_array_next(cursor, element);
    if (r == 0) break;
    if (r < 0 || count >= PSX_LOBBY_MAX_MOD_PKGS || element.p[0] != '{' ||
        !lobby_json_copy_span(element, obj, sizeof obj) || !caps_read_pkg(obj, pkgs[count])) {
      std::memset(pkgs, 0, sizeof(PsxLobbyModPkg) * PSX_LOBBY_MAX_MOD_PKGS);
      return -1;
    }
    ++count;
  }
  return count;
}

void lobby_caps_defaults(PsxLobbyMatchCaps *caps) {
  std::memset(caps, 0, sizeof *caps);
  caps->aspect_num = 4;
  caps->aspect_den = 3;
  caps->input_delay = 6;
  caps->input_prediction = 10;
  caps->guest_memcard = 1;
}

unsigned append_match_caps_json(char *out, size_t size, const PsxLobbyMatchCaps *caps) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!caps || !caps->valid || !caps_terminated(caps->language, sizeof caps->language) ||
      !caps_terminated(caps->session_bios, sizeof caps->session_bios) ||
      !caps_terminated(caps->mod_plan_fp, sizeof caps->mod_plan_fp))
    return 0;
  char language[16];
  size_t ln = 0;
  for (const char *p = caps->language; *p && ln < 15; ++p)
    if (caps_alnum(*p) || *p == '_' || *p == '-') language[ln++] = *p;
  language[ln] = '\0';
  if (!ln) std::snprintf(language, sizeof language, "en");

  static char pkgs[kPkgArrayLimit];
  if (!append_mod_pkg_array(pkgs, caps->mods, caps->mod_count)) return 0;

  const char *bios = "";
  if (!std::strcmp(caps->session_bios, "openbios") || !std::strcmp(caps->session_bios, "scph1001"))
    bios = caps->session_bios;
  char crc[16] = "";
  if (!std::strcmp(bios, "scph1001") && caps->session_bios_crc) netplay_bios_format_crc(caps->session_bios_crc, crc, sizeof crc);

  const char *fp = caps_hex_only(caps->mod_plan_fp) ? caps->mod_plan_fp : "";
  static char tail[kCapsTailLimit];
  size_t tl = 0;
  tail[0] = '\0';
  if ((fp[0] || caps->mod_count > 0) && !caps_append(tail, sizeof tail, tl, ",\"mod_plan_fp\":\"%s\",\"mods\":%s", fp, pkgs))
    return 0;

  char relay[40] = "";
  if (caps->relay_host)
    std::snprintf(relay, sizeof relay, "\"relay\":\"host\",%s",
                  psx_lobby_relay_via_ice_pref() && lobby_ice_hub_hosting_available() ? "\"relay_via\":\"ice\"," : "");

  size_t len = 0;
  const bool ok = caps_append(
      out, size, len,
      ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,\"fast_boot\":%s,"
      "\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,%s\"force_input_relay\":%s,\"force_turn\":%s,"
      "\"rollback\":%s,\"multitap_analog\":%s,\"guest_memcard\":%s,\"guest_memcard_active\":%s,\"language\":\"%s\","
      "\"session_bios\":\"%s\",\"session_bios_crc\":\"%s\"%s}",
      caps->aspect_num, caps->aspect_den, caps_bool(caps->turbo_loads), caps_bool(caps->bios_hle),
      caps_bool(caps->fast_boot), caps_bool(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction, relay,
      caps_bool(caps->force_input_relay), caps_bool(caps->force_turn), caps_bool(caps->rollback),
      caps_bool(caps->multitap_analog), caps_bool(caps->guest_memcard), caps_bool(caps->guest_memcard_active),
      language, bios, crc, tail);
  if (!ok) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<unsigned>(len);
}

void parse_match_caps_object(const char *obj, PsxLobbyMatchCaps *caps) {
  if (!caps) return;
  lobby_caps_defaults(caps);
  // A text that is not one well-formed object reads as defaults, not valid.
  if (!caps_well_formed_object(obj)) return;
  caps->aspect_num = json_get_int(obj, "aspect_num", 4);
  caps->aspect_den = json_get_int(obj, "aspect_den", 3);
  const int delay = json_get_int(obj, "input_delay", 6);
  caps->input_delay = delay < 0 ? 0 : delay > 20 ? 20 : delay;
  const int pred = json_get_int(obj, "input_prediction", 10);
  caps->input_prediction = pred < 2 ? 2 : pred > 16 ? 16 : pred;
  caps->turbo_loads = json_get_bool(obj, "turbo_loads", 0);
  caps->bios_hle = json_get_bool(obj, "bios_hle", 1);
  caps->fast_boot = json_get_bool(obj, "fast_boot", 0);
  caps->auto_skip_fmv = json_get_bool(obj, "auto_skip_fmv", 0);
  caps->force_input_relay = json_get_bool(obj, "force_input_relay", 0);
  caps->force_turn = json_get_bool(obj, "force_turn", 0);
  caps->rollback = json_get_bool(obj, "rollback", 0);
  caps->multitap_analog = json_get_bool(obj, "multitap_analog", 0);
  caps->guest_memcard = json_get_bool(obj, "guest_memcard", 1);
  caps->guest_memcard_active = json_get_bool(obj, "guest_memcard_active", 0);
  char relay[12];
  json_get_str(obj, "relay", relay);
  caps->relay_host = std::strcmp(relay, "host") == 0;
  json_get_str(obj, "relay_via", relay);
  caps->relay_via_ice = std::strcmp(relay, "ice") == 0;
  json_get_str(obj, "language", caps->language);
  json_get_str(obj, "session_bios", caps->session_bios);
  json_get_str(obj, "mod_plan_fp", caps->mod_plan_fp);
  if (!caps_hex_only(caps->mod_plan_fp)) caps->mod_plan_fp[0] = '\0';
  const int n = parse_mod_pkg_array(obj, "mods", caps->mods);
  if (n < 0) {
    caps->mod_count = 0;
    return;
  }
  caps->mod_count = n;
  caps->session_bios_crc = 0;
  if (!std::strcmp(caps->session_bios, "scph1001")) {
    char crc[16];
    json_get_str(obj, "session_bios_crc", crc);
    caps->session_bios_crc = netplay_bios_parse_crc(crc);
  } else if (std::strcmp(caps->session_bios, "openbios") != 0) {
    caps->session_bios[0] = '\0';
  }
  caps->valid = 1;
}

extern "C" int psx_lobby_encode_match_caps(char *out, size_t size, const PsxLobbyMatchCaps *caps) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (size < 16) return 0;
  std::memcpy(out, "{\"v\":1", 6);
  const unsigned n = append_match_caps_json(out + 6, size - 7, caps);
  if (!n) {
    out[0] = '\0';
    return 0;
  }
  out[6 + n] = '}';
  out[7 + n] = '\0';
  return 1;
}

extern "C" int psx_lobby_decode_match_caps(const char *text, PsxLobbyMatchCaps *out) {
  if (!text || !out) return 0;
  static char obj[PSX_LOBBY_CAPS_JSON];
  if (!json_extract_object(text, "match_caps", obj, sizeof obj)) return 0;
  static PsxLobbyMatchCaps read;
  parse_match_caps_object(obj, &read);
  if (!read.valid || (read.mod_count > 0 && std::strlen(read.mod_plan_fp) != 64)) return 0;
  *out = read;
  return 1;
}

extern "C" void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *caps) {
  if (caps) g_lc.caps = *caps;
  else lobby_caps_defaults(&g_lc.caps);
}

extern "C" const PsxLobbyMatchCaps *psx_lobby_match_caps(void) { return &g_lc.caps; }

extern "C" void psx_lobby_set_mod_offer(const PsxLobbyModOffer *offer) {
  if (!offer) {
    std::memset(&g_lc.mod_offer, 0, sizeof g_lc.mod_offer);
    return;
  }
  g_lc.mod_offer = *offer;
  if (g_lc.mod_offer.count < 0) g_lc.mod_offer.count = 0;
  if (g_lc.mod_offer.count > PSX_LOBBY_MAX_MOD_PKGS) g_lc.mod_offer.count = PSX_LOBBY_MAX_MOD_PKGS;
}

extern "C" const PsxLobbyModOffer *psx_lobby_mod_offer(void) { return &g_lc.mod_offer; }

extern "C" int psx_lobby_need_mods_count(void) { return g_lc.need_mods_count; }

extern "C" int psx_lobby_need_mods_get(int index, PsxLobbyModPkg *out) {
  if (!out || index < 0 || index >= g_lc.need_mods_count) return 0;
  *out = g_lc.need_mods[index];
  return 1;
}

// Mod transfer is not offered by this client.
extern "C" int psx_lobby_need_mods_can_transfer(void) { return 0; }
extern "C" int psx_lobby_mod_xfer_start(int) { return -1; }
extern "C" void psx_lobby_mod_xfer_cancel(void) {}
extern "C" int psx_lobby_mod_xfer_progress(void) { return -1; }
extern "C" int psx_lobby_mod_xfer_failed(char *out, size_t size) {
  if (out && size) out[0] = '\0';
  return 0;
}
