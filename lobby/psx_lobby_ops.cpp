// The lobby client's operations: every message it sends, member by member
// in a fixed order, each string escaped and cut to its field size. Messages
// go through the outgoing queue; most flush at once, so anything queued
// before the upgrade completes goes out with the next op or the upgrade.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lobby/psx_lobby_wire.h"
#include "mods/kelvantor_plugin.h"
#include "net/account.h"
#include "net/chat_filter.h"
#include "netplay/netplay_policy.h"

namespace {

// Output sizes of the string fields (bytes with the terminator).
constexpr size_t kNameField = 136;
constexpr size_t kRoomNameField = 264;
constexpr size_t kPasswordField = 264;
constexpr size_t kIdField = 88;
constexpr size_t kDiscFpField = 152;
constexpr size_t kChatField = 520;
constexpr size_t kSessionField = 2048;
constexpr size_t kSignalTextField = 4096;
constexpr size_t kBlockIdMax = 39;

// Message limits.
constexpr size_t kHelloBuffer = 2432;
constexpr size_t kChatLimit = 575;
constexpr size_t kServerChatLimit = 767;
constexpr size_t kReadyBuffer = 512;
constexpr size_t kStartLimit = 9647;  // start and set_match_caps stay below it
constexpr size_t kBlocksArrayLimit = 10495;
constexpr size_t kSignalBuffer = 4608;
constexpr size_t kHostEndpointBuffer = 384;
constexpr size_t kReportBuffer = 2048;
constexpr size_t kModOfferMemberLimit = 8910;

char g_ops_msg[PSX_LOBBY_MAX_MESSAGE + 1];  // the message being built
char g_ops_caps[PSX_LOBBY_CAPS_JSON];       // a ,"match_caps":{...} member
char g_ops_pkgs[PSX_LOBBY_PKG_ARRAY];       // a mod package array

bool ops_connected() { return g_lc.connected && g_lc.fd >= 0; }
bool ops_in_room() { return ops_connected() && g_lc.in_lobby; }
bool ops_host() { return ops_in_room() && g_lc.is_host; }

const char *ops_or(const char *text, const char *fallback) { return text && *text ? text : fallback; }

// Queues and flushes where a full queue drops the message silently: -1 only
// when the flush lost the connection.
int ops_send_soft(const char *text) {
  const bool was_open = ops_connected();
  queue_send(text);
  flush_pending();
  return was_open && !ops_connected() ? -1 : 0;
}

// The list op for the current identity.
bool ops_build_list(LobbyMsg &m) {
  const char *version = psx_lobby_game_version();
  m.raw("{\"op\":\"list\"");
  if (version[0] && std::strcmp(version, "dev") != 0) {
    m.raw(",\"game_name\":").str(g_lc.game_name, kNameField).raw(",\"game_version\":").str(version, kNameField);
  } else if (g_lc.game_name[0]) {
    m.raw(",\"game_name\":").str(g_lc.game_name, kNameField);
  }
  m.raw("}");
  return m.ok;
}

// The start text for `caps` (null: none). With valid caps whose session
// BIOS is empty the room's offers settle it; `settled` gets the caps as
// sent. 0 built; 1 the BIOS could not be settled (reason written); -1 the
// caps could not be written or the text does not fit.
int ops_build_start(const PsxLobbyMatchCaps *caps, char *out, size_t size, PsxLobbyMatchCaps *settled, char *reason,
                    size_t reason_size) {
  LobbyMsg m(out, size);
  if (!m.ok) return -1;
  if (!caps || !caps->valid) {
    m.raw("{\"op\":\"start\"}");
    return m.ok ? 0 : -1;
  }
  *settled = *caps;
  if (!settled->session_bios[0]) {
    char token[16];
    uint32_t crc = 0;
    if (psx_lobby_settle_session_bios(token, sizeof token, &crc, reason, reason_size) != 0) {
      if (out) out[0] = '\0';
      return 1;
    }
    lobby_copy(settled->session_bios, token);
    settled->session_bios_crc = crc;
  }
  settled->relay_via_ice =
      settled->relay_host && psx_lobby_relay_via_ice_pref() && lobby_ice_hub_hosting_available() ? 1 : 0;
  if (append_match_caps_json(g_ops_caps, sizeof g_ops_caps, settled) == 0) {
    out[0] = '\0';
    return -1;
  }
  m.raw("{\"op\":\"start\"").raw(g_ops_caps).raw("}");
  return m.ok && m.len < kStartLimit ? 0 : -1;
}

}  // namespace

// ---- messages other parts of the client send ----------------------------

void queue_hello() {
  char text[kHelloBuffer];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"hello\",\"display_name\":")
      .str(g_lc.display_name, kNameField)
      .raw(",\"game_name\":")
      .str(g_lc.game_name, kNameField);
  const char *session = tnet_account_session();
  if (session && *session) m.raw(",\"session\":").str(session, kSessionField);
  m.raw("}");
  if (m.ok) ops_send_soft(text);
  std::memset(text, 0, sizeof text);  // the session token does not linger on the stack
}

void queue_list_request() {
  char text[512];
  LobbyMsg m(text, sizeof text);
  if (ops_build_list(m)) queue_send(text);
}

int host_ice_send_signal(const char *to_player_id, int type, int flag, const char *text) {
  if (!ops_in_room()) return -1;
  LobbyMsg m(g_ops_msg, kSignalBuffer);
  m.raw("{\"op\":\"signal\",\"lobby_id\":")
      .str(g_lc.join.lobby_id, kIdField)
      .raw(",\"to_player_id\":")
      .str(to_player_id, kIdField)
      .raw(",\"type\":")
      .num(type)
      .raw(",\"flag\":")
      .num(flag)
      .raw(",\"text\":")
      .str(text, kSignalTextField)
      .raw("}");
  if (!m.ok) return -1;
  if (g_lc.ws_open) return lobby_write_now(g_ops_msg);
  queue_send(g_ops_msg);
  return 0;
}

int lobby_send_host_endpoint(const char *endpoint) {
  if (!ops_connected()) return -1;
  char text[kHostEndpointBuffer];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"set_host_endpoint\",\"host_endpoint\":").str(endpoint, kNameField).raw("}");
  return m.ok ? ops_send_soft(text) : -1;
}

int lobby_queue_path_report(const char *path) {
  if (!ops_connected()) return -1;
  char text[128];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"path_report\",\"path\":").str(path, 16).raw("}");
  return m.ok ? queue_send(text) : -1;
}

// ---- the client's operations ----------------------------------------------

extern "C" {

int psx_lobby_request_list(void) {
  lobby_list_rtt_ask_fresh();
  char text[512];
  LobbyMsg m(text, sizeof text);
  if (!ops_build_list(m)) return -1;
  return ops_send_soft(text);
}

int psx_lobby_create(const char *room_name, const char *game_name, const char *game_version, const char *password,
                     const char *host_bind, const PsxLobbyMatchCaps *caps) {
  if (!ops_connected()) return -1;
  const char *game = ops_or(game_name, ops_or(g_lc.game_name, "Game"));
  char version[64];
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  if (profile && profile->version && profile->version[0]) lobby_copy(version, profile->version);
  else lobby_copy(version, ops_or(game_version, ops_or(g_lc.game_version, "0.1.0")));
  if (game_name && *game_name) {
    lobby_copy(g_lc.game_name, game_name);
    lobby_copy(g_lc.game_version, version);
    game = g_lc.game_name;
  }
  const char *bind = ops_or(host_bind, "0.0.0.0:7777");
  lobby_copy(g_lc.local_bind, bind);
  g_lc.join.last_error[0] = '\0';
  g_lc.need_mods_count = 0;
  g_ops_caps[0] = '\0';
  if (caps && caps->valid && append_match_caps_json(g_ops_caps, sizeof g_ops_caps, caps) == 0) return -1;
  lobby_sync_disc_fp();
  LobbyMsg m(g_ops_msg, sizeof g_ops_msg);
  m.raw("{\"op\":\"create\",\"name\":")
      .str(ops_or(room_name, "Lobby"), kRoomNameField)
      .raw(",\"game_name\":")
      .str(game, kNameField)
      .raw(",\"game_version\":")
      .str(version, kNameField)
      .raw(",\"password\":")
      .str(password, kPasswordField)
      .raw(",\"max_slots\":")
      .num(g_lobby_max_slots)
      .raw(",\"allow_spectators\":")
      .boolean(g_allow_spectators_pref)
      .raw(",\"host_bind\":")
      .str(bind, kNameField)
      .raw(",\"display_name\":")
      .str(ops_or(g_lc.display_name, "Host"), kNameField)
      .raw(",\"disc_fp\":")
      .str(g_lc.disc_fp, kDiscFpField)
      .raw(g_ops_caps)
      .raw("}");
  if (!m.ok || lobby_queue_and_flush(g_ops_msg) != 0) return -1;
  if (caps && caps->valid) psx_lobby_set_local_match_caps(caps);
  return 0;
}

int psx_lobby_join(const char *lobby_id, const char *password, const char *guest_bind) {
  if (!lobby_id || !ops_connected()) return -1;
  const char *bind = ops_or(guest_bind, "0.0.0.0:7778");
  lobby_copy(g_lc.local_bind, bind);
  g_lc.join.last_error[0] = '\0';
  g_lc.need_mods_count = 0;
  char offer[kModOfferMemberLimit + 1];
  offer[0] = '\0';
  const PsxLobbyModOffer &mo = g_lc.mod_offer;
  if (mo.enabled && mo.count < 0) return -1;
  if (mo.enabled && mo.count > 0) {
    if (!append_mod_pkg_array(g_ops_pkgs, mo.pkgs, mo.count)) return -1;
    LobbyMsg om(offer, sizeof offer);
    om.raw(",\"mod_offer\":{\"pkgs\":").raw(g_ops_pkgs).raw("}");
    if (!om.ok) return -1;
  }
  lobby_sync_disc_fp();
  LobbyMsg m(g_ops_msg, sizeof g_ops_msg);
  m.raw("{\"op\":\"join\",\"lobby_id\":")
      .str(lobby_id, kIdField)
      .raw(",\"password\":")
      .str(password, kPasswordField)
      .raw(",\"guest_bind\":")
      .str(bind, kNameField)
      .raw(",\"display_name\":")
      .str(ops_or(g_lc.display_name, "Guest"), kNameField)
      .raw(",\"game_name\":")
      .str(g_lc.game_name, kNameField)
      .raw(",\"game_version\":")
      .str(psx_lobby_game_version(), kNameField)
      .raw(",\"disc_fp\":")
      .str(g_lc.disc_fp, kDiscFpField)
      .raw(offer)
      .raw("}");
  if (!m.ok) return -1;
  return lobby_queue_and_flush(g_ops_msg);
}

int psx_lobby_kick(int slot) {
  if (!ops_host() || !psx_lobby_seat_valid(slot)) return -1;
  char text[64];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"kick\",\"slot\":").num(slot).raw("}");
  return ops_send_soft(text);
}

int psx_lobby_move_member(int from_slot, int to_slot) {
  if (!ops_host() || from_slot == to_slot || !psx_lobby_seat_valid(from_slot) || !psx_lobby_seat_valid(to_slot)) {
    return -1;
  }
  char text[96];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"move\",\"from_slot\":").num(from_slot).raw(",\"to_slot\":").num(to_slot).raw("}");
  return ops_send_soft(text);
}

int psx_lobby_seat_move_self(int to_slot) {
  if (!ops_in_room() || !psx_lobby_seat_valid(to_slot)) return -1;
  char text[64];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"seat_move\",\"to_slot\":").num(to_slot).raw("}");
  return ops_send_soft(text);
}

int psx_lobby_seat_swap_request(int target_slot) {
  if (!ops_in_room() || !psx_lobby_seat_valid(target_slot) || g_lc.swap_outgoing == 1) return -1;
  char text[80];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"seat_swap_request\",\"target_slot\":").num(target_slot).raw("}");
  const int rc = ops_send_soft(text);
  g_lc.swap_outgoing = 1;
  return rc;
}

int psx_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_ask_pending) return -1;
  char asker[sizeof g_lc.swap_asker_id];
  lobby_copy(asker, g_lc.swap_asker_id);
  g_lc.swap_ask_pending = 0;
  if (!ops_in_room()) return -1;
  char text[192];
  LobbyMsg m(text, sizeof text);
  m.raw("{\"op\":\"seat_swap_answer\",\"accept\":")
      .boolean(accept)
      .raw(",\"asker_player_id\":")
      .str(asker, kIdField)
      .raw("}");
  return m.ok ? ops_send_soft(text) : -1;
}

int psx_lobby_send_chat(const char *text) {
  if (!text || !*text || !ops_in_room()) return -1;
  char msg[kChatLimit + 1];
  LobbyMsg m(msg, sizeof msg);
  m.raw("{\"op\":\"chat\",\"text\":").str(text, kChatField).raw("}");
  return m.ok ? ops_send_soft(msg) : -1;
}

int psx_lobby_send_server_chat(const char *text) {
  if (!text || !*text || !ops_connected()) return -1;
  char msg[kServerChatLimit + 1];
  LobbyMsg m(msg, sizeof msg);
  m.raw("{\"op\":\"server_chat\",\"game_name\":")
      .str(g_lc.game_name, kNameField)
      .raw(",\"text\":")
      .str(text, kChatField)
      .raw("}");
  return m.ok ? ops_send_soft(msg) : -1;
}

int psx_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note) {
  if (!ops_connected()) return -1;
  TNetChatReportContext ctx{};
  ctx.game = g_lc.game_name;
  ctx.game_version = psx_lobby_game_version();
  ctx.platform = "psx";
  ctx.server = g_lc.url_host;
  ctx.lobby = g_lc.in_lobby ? g_lc.join.lobby_id : "";
  ctx.scope = g_lc.in_lobby ? "lobby" : "server";
  char text[kReportBuffer];
  if (tnet_chat_report_build(text, sizeof text, message_ids, count, reason, note, &ctx) == 0) return -1;
  return ops_send_soft(text);
}

int psx_lobby_ready_message(int ready, char *out, size_t size) {
  if (!out || size == 0) return -1;
  LobbyMsg m(out, size);
  m.raw("{\"op\":\"set_ready\",\"ready\":").boolean(ready);
  const PsxLobbyBiosOffer &bo = g_lc.bios_offer;
  if (bo.present) {
    char crc[16] = "";
    if (bo.can_scph1001 && bo.retail_crc != 0) netplay_bios_format_crc(bo.retail_crc, crc, sizeof crc);
    m.raw(",\"bios_offer\":{\"v\":1,\"prefer\":\"")
        .raw(bo.prefers_openbios ? "openbios" : "scph1001")
        .raw("\",\"can_openbios\":")
        .boolean(bo.can_openbios)
        .raw(",\"can_scph1001\":")
        .boolean(bo.can_scph1001)
        .raw(",\"retail_crc\":\"")
        .raw(crc)
        .raw("\"}");
  }
  const PsxLobbyMemcardOffer &mc = g_lc.memcard_offer;
  if (mc.present) {
    m.raw(",\"memcard_offer\":{\"v\":1,\"has_card\":")
        .boolean(mc.has_card)
        .raw(",\"share\":")
        .boolean(mc.share)
        .raw("}");
  }
  m.raw("}");
  return m.ok ? 0 : -1;
}

int psx_lobby_set_ready(int ready) {
  if (!ops_in_room()) return -1;
  char text[kReadyBuffer];
  if (psx_lobby_ready_message(ready, text, sizeof text) != 0) return -1;
  return ops_send_soft(text);
}

int psx_lobby_start_message(const PsxLobbyMatchCaps *caps, char *out, size_t size) {
  if (!out || size == 0) return -1;
  PsxLobbyMatchCaps settled;
  return ops_build_start(caps, out, size, &settled, nullptr, 0) == 0 ? 0 : -1;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps *caps) {
  if (!ops_host()) return -1;
  PsxLobbyMatchCaps settled;
  char reason[192] = "";
  const int built = ops_build_start(caps, g_ops_msg, sizeof g_ops_msg, &settled, reason, sizeof reason);
  if (built == 1) {
    psx_lobby_set_last_error(reason);
    return -1;
  }
  if (built != 0 || lobby_queue_and_flush(g_ops_msg) != 0) return -1;
  if (caps && caps->valid) psx_lobby_set_local_match_caps(&settled);
  return 0;
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps) {
  if (!caps || !caps->valid || !ops_host()) return -1;
  if (append_match_caps_json(g_ops_caps, sizeof g_ops_caps, caps) == 0) return -1;
  LobbyMsg m(g_ops_msg, kStartLimit);
  m.raw("{\"op\":\"set_match_caps\"").raw(g_ops_caps).raw("}");
  if (!m.ok || lobby_queue_and_flush(g_ops_msg) != 0) return -1;
  psx_lobby_set_local_match_caps(caps);
  return 0;
}

int psx_lobby_set_blocks(const char *accounts) {
  if (!ops_connected()) return -1;
  char array[kBlocksArrayLimit + 1];
  LobbyMsg list(array, sizeof array);
  const char *p = accounts ? accounts : "";
  bool first = true;
  while (*p) {
    const char *end = std::strchr(p, ';');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n >= 1 && n <= kBlockIdMax) {
      char id[kBlockIdMax + 1];
      std::memcpy(id, p, n);
      id[n] = '\0';
      char item[2 * kBlockIdMax + 4];
      LobbyMsg one(item, sizeof item);
      one.raw(first ? "" : ",").str(id, 2 * kBlockIdMax + 3);
      if (list.len + one.len + 1 > sizeof array) break;  // the array stays within its limit
      list.raw(item);
      first = false;
    }
    if (!end) break;
    p = end + 1;
  }
  LobbyMsg m(g_ops_msg, sizeof g_ops_msg);
  m.raw("{\"op\":\"set_blocks\",\"accounts\":[").raw(array).raw("]}");
  return m.ok ? ops_send_soft(g_ops_msg) : -1;
}

int psx_lobby_send_signal(int type, int flag, const char *text) {
  if (!ops_in_room()) return -1;
  return host_ice_send_signal("", type, flag, text);
}

int psx_lobby_request_turn_credentials(void) {
  if (!ops_connected()) return -1;
  const PsxLobbyTurnCredentials &t = g_lc.turn;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (t.valid && t.received_at > 0 && t.ttl_secs > 0 && now >= t.received_at &&
      now - t.received_at + 60 < static_cast<int64_t>(t.ttl_secs)) {
    return 0;
  }
  queue_send("{\"op\":\"get_turn_credentials\"}");
  g_lc.turn.requested = 1;
  return 0;
}

}  // extern "C"
