// The joined room as the client mirrors it: members and slots, ready flags
// and offers, chat rings, the signal queue, seat swaps, leaving, the session
// BIOS settlement and the session's bind and peer endpoints.
#include <cstdlib>
#include <cstring>

#include "lobby/psx_lobby_client_internal.h"
#include "lobby/psx_lobby_wire.h"
#include "net/chat_filter.h"
#include "netplay/netplay_policy.h"

namespace {

const char kRoomWildcard[] = "0.0.0.0:0";

int room_local_slot() {
  const int s = member_slot_for_player(g_lc.player_id);
  if (s >= 0) return s;
  return g_lc.in_lobby ? g_lc.join.local_slot : -1;
}

bool room_chat_get(const PsxLobbyChatRing &ring, int n, PsxLobbyChatMessage *out) {
  if (!out || n < 0 || n >= ring.count) return false;
  *out = ring.lines[(ring.start + n) % PSX_LOBBY_CHAT_LINES];
  return true;
}

}  // namespace

// ---- internal helpers ----------------------------------------------------------

int lobby_endpoint_port(const char *ep) {
  if (!ep || !*ep) return 0;
  const char *colon = std::strrchr(ep, ':');
  if (!colon || !colon[1]) return 0;
  char *end = nullptr;
  const long v = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || *end || v <= 0 || v > 65535) return 0;
  return static_cast<int>(v);
}

int lobby_latency_index(int slot) {
  if (slot >= 0 && slot < PSX_LOBBY_MAX_SEATS) return slot;
  const int base = psx_lobby_spectator_slot_base();
  if (slot >= base && slot < base + PSX_LOBBY_MAX_SPECTATORS) return PSX_LOBBY_MAX_SEATS + (slot - base);
  return -1;
}

int member_slot_for_player(const char *player_id) {
  if (!player_id || !*player_id) return -1;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (!std::strcmp(g_lc.members[i].player_id, player_id)) return g_lc.members[i].slot;
  return -1;
}

void chat_push(PsxLobbyChatRing *ring, const char *from_player_id, const char *from, const char *text,
               const char *mid, const char *from_account, int is_system) {
  if (!ring || !text || !*text) return;
  int idx;
  if (ring->count >= PSX_LOBBY_CHAT_LINES) {
    idx = ring->start;
    ring->start = (ring->start + 1) % PSX_LOBBY_CHAT_LINES;
  } else {
    idx = (ring->start + ring->count) % PSX_LOBBY_CHAT_LINES;
    ++ring->count;
  }
  PsxLobbyChatMessage &m = ring->lines[idx];
  std::memset(&m, 0, sizeof m);
  lobby_copy(m.from_player_id, from_player_id);
  lobby_copy(m.from, from);
  lobby_copy(m.text, text);
  if (!is_system) {
    lobby_copy(m.mid, mid);
    lobby_copy(m.from_account, from_account);
    tnet_chat_filter_apply(m.text, sizeof m.text);
    m.is_self = g_lc.player_id[0] && !std::strcmp(m.from_player_id, g_lc.player_id);
  }
  m.is_system = is_system ? 1 : 0;
  m.seq = ++ring->seq;
}

const char *lobby_signal_partner() {
  if (!g_lc.in_lobby) return "";
  if (!g_lc.is_host) return g_lc.host_player_id;
  // The host talks to the seated guest of the lowest slot.
  const PsxLobbyMember *best = nullptr;
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember &m = g_lc.members[i];
    if (m.is_spectator || !m.player_id[0] || !std::strcmp(m.player_id, g_lc.player_id)) continue;
    if (m.slot < 0 || m.slot >= PSX_LOBBY_MAX_SEATS) continue;
    if (!best || m.slot < best->slot) best = &m;
  }
  return best ? best->player_id : "";
}

int enqueue_signal(const char *from_player_id, int type, int flag, const char *text) {
  if (!g_lc.ice_signal_accept) return 0;
  const char *partner = lobby_signal_partner();
  if (!partner[0] || !from_player_id || std::strcmp(partner, from_player_id) != 0) return 0;
  if (g_lc.sig_count >= PSX_LOBBY_SIGNALS) {
    g_lc.sig_head = (g_lc.sig_head + 1) % PSX_LOBBY_SIGNALS;
    --g_lc.sig_count;
  }
  PsxLobbySignal &s = g_lc.signals[g_lc.sig_tail];
  s.type = type;
  s.flag = flag;
  lobby_copy(s.text, text);
  g_lc.sig_tail = (g_lc.sig_tail + 1) % PSX_LOBBY_SIGNALS;
  ++g_lc.sig_count;
  return 1;
}

int using_server_input_relay() {
  if (g_lc.join.transport_host || g_lc.join.transport_ice) return 0;
  if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
  const char *h = g_lc.join.host_endpoint;
  const char *g = g_lc.join.guest_endpoint;
  if (!lobby_endpoint_port(h) || !lobby_endpoint_port(g) || std::strcmp(h, g) != 0) return 0;
  return !g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, h) != 0;
}

void fill_peer_bind_from_join() {
  PsxLobbyJoinInfo &j = g_lc.join;
  const int n = j.player_count < 2 ? j.max_slots : j.player_count;
  const bool relay = !j.transport_host && using_server_input_relay();
  j.bind[0] = '\0';
  j.peer[0] = '\0';
  if (j.relay_via_ice_hub) {
    lobby_copy(j.bind, kRoomWildcard);
  } else if (relay) {
    lobby_copy(j.bind, kRoomWildcard);
    if (lobby_endpoint_port(j.host_endpoint)) lobby_copy(j.peer, j.host_endpoint);
    else if (lobby_endpoint_port(j.guest_endpoint)) lobby_copy(j.peer, j.guest_endpoint);
  } else if (g_lc.is_host) {
    lobby_copy(j.bind, g_lc.local_bind);
    if (n <= 2 && !j.transport_host && lobby_endpoint_port(j.guest_endpoint)) lobby_copy(j.peer, j.guest_endpoint);
  } else {
    lobby_copy(j.bind, n <= 2 ? g_lc.local_bind : kRoomWildcard);
    lobby_copy(j.peer, j.host_endpoint);
  }
}

void lobby_room_clear() {
  g_lc.in_lobby = 0;
  g_lc.is_host = 0;
  g_lc.host_player_id[0] = '\0';
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  lobby_caps_defaults(&g_lc.caps);
  lobby_reset_latencies();
}

// ---- accessors -------------------------------------------------------------------

extern "C" {

int psx_lobby_in_lobby(void) { return g_lc.in_lobby; }
int psx_lobby_is_host(void) { return g_lc.is_host; }
const char *psx_lobby_host_player_id(void) { return g_lc.host_player_id; }
const PsxLobbyJoinInfo *psx_lobby_join_info(void) { return &g_lc.join; }
int psx_lobby_member_count(void) { return g_lc.member_count; }

int psx_lobby_member_get(int index, PsxLobbyMember *out) {
  if (!out || index < 0 || index >= g_lc.member_count) return 0;
  *out = g_lc.members[index];
  return 1;
}

int psx_lobby_member_is_host(const PsxLobbyMember *member) {
  return member && member->player_id[0] && g_lc.host_player_id[0] &&
         !std::strcmp(member->player_id, g_lc.host_player_id);
}

int psx_lobby_member_latency_ms(int slot) {
  const int idx = lobby_latency_index(slot);
  if (idx < 0 || slot == room_local_slot()) return -1;
  return g_lc.latency_ms[idx];
}

int psx_lobby_local_ready(void) { return g_lc.local_ready; }

int psx_lobby_all_ready(void) { return g_lc.all_ready && g_lc.join.player_count > 1 && g_lc.in_lobby; }

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer) {
  if (!offer) {
    std::memset(&g_lc.bios_offer, 0, sizeof g_lc.bios_offer);
    return;
  }
  g_lc.bios_offer = *offer;
  if (g_lc.bios_offer.present && !g_lc.bios_offer.can_openbios && !g_lc.bios_offer.can_scph1001)
    g_lc.bios_offer.can_openbios = 1;
}

const PsxLobbyBiosOffer *psx_lobby_bios_offer(void) { return &g_lc.bios_offer; }

void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *offer) {
  if (offer) g_lc.memcard_offer = *offer;
  else std::memset(&g_lc.memcard_offer, 0, sizeof g_lc.memcard_offer);
}

const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void) { return &g_lc.memcard_offer; }

int psx_lobby_seat_swap_incoming(char *name_out, size_t size, int *slot_out) {
  if (!g_lc.swap_ask_pending) return 0;
  if (name_out && size) lobby_copy(name_out, size, g_lc.swap_asker_name);
  if (slot_out) *slot_out = g_lc.swap_asker_slot;
  return 1;
}

int psx_lobby_seat_swap_outgoing(void) { return g_lc.swap_outgoing; }

void psx_lobby_seat_swap_clear(void) {
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

int psx_lobby_chat_count(void) { return g_lc.chat.count; }
int psx_lobby_chat_get(int n, PsxLobbyChatMessage *out) { return room_chat_get(g_lc.chat, n, out) ? 1 : 0; }

void psx_lobby_chat_clear(void) {
  g_lc.chat.start = 0;
  g_lc.chat.count = 0;
}

int psx_lobby_server_chat_count(void) { return g_lc.server_chat.count; }
int psx_lobby_server_chat_get(int n, PsxLobbyChatMessage *out) {
  return room_chat_get(g_lc.server_chat, n, out) ? 1 : 0;
}

int psx_lobby_poll_signal(int *type_out, int *flag_out, char *text_out, size_t size) {
  if (g_lc.sig_count <= 0) return 0;
  const PsxLobbySignal &s = g_lc.signals[g_lc.sig_head];
  if (type_out) *type_out = s.type;
  if (flag_out) *flag_out = s.flag;
  if (text_out && size) lobby_copy(text_out, size, s.text);
  g_lc.sig_head = (g_lc.sig_head + 1) % PSX_LOBBY_SIGNALS;
  --g_lc.sig_count;
  return 1;
}

void psx_lobby_clear_signals(void) {
  g_lc.sig_head = g_lc.sig_tail = g_lc.sig_count = 0;
}

void psx_lobby_set_ice_signal_accept(int flag) { g_lc.ice_signal_accept = flag ? 1 : 0; }

int psx_lobby_launch_pending(void) { return g_lc.launch_pending; }

void psx_lobby_clear_launch_pending(void) {
  g_lc.launch_pending = 0;
  lobby_room_probes_close(g_lc.in_match);
}

void psx_lobby_resume_waiting_room_rtt(void) {
  g_lc.in_match = 0;
  lobby_room_probes_close(g_lc.launch_pending);
}

void psx_lobby_set_last_error(const char *text) { lobby_copy(g_lc.join.last_error, text); }

int psx_lobby_settle_session_bios(char *token_out, size_t token_size, uint32_t *crc_out, char *reason_out,
                                  size_t reason_size) {
  if (!token_out || token_size < 9) return -1;
  token_out[0] = '\0';
  if (crc_out) *crc_out = 0;
  if (reason_out && reason_size) reason_out[0] = '\0';
  NetplayBiosOffer entries[PSX_LOBBY_MAX_MEMBERS + 1] = {};
  size_t count = 0;
  const bool local_offer = g_lc.bios_offer.present != 0;
  for (int i = 0; i < g_lc.member_count && count < PSX_LOBBY_MAX_MEMBERS; ++i) {
    const PsxLobbyMember &m = g_lc.members[i];
    if (!m.player_id[0] && !m.display_name[0]) continue;
    if (g_lc.player_id[0] && local_offer && !std::strcmp(m.player_id, g_lc.player_id)) continue;
    NetplayBiosOffer &e = entries[count++];
    e.present = m.bios_offer_present;
    e.can_openbios = m.can_openbios;
    e.can_scph1001 = m.can_scph1001;
    e.prefers_openbios = m.prefers_openbios;
    e.retail_crc = m.retail_crc;
    e.is_host = psx_lobby_member_is_host(&m);
  }
  if (local_offer) {
    NetplayBiosOffer &e = entries[count++];
    e.present = 1;
    e.can_openbios = g_lc.bios_offer.can_openbios;
    e.can_scph1001 = g_lc.bios_offer.can_scph1001;
    e.prefers_openbios = g_lc.bios_offer.prefers_openbios;
    e.retail_crc = g_lc.bios_offer.retail_crc;
    e.is_host = g_lc.is_host;
  }
  const NetplayBiosSettle r = netplay_bios_settle(entries, count);
  if (r.decision == NETPLAY_BIOS_REFUSED) {
    if (reason_out && reason_size) netplay_bios_describe_refusal(&r, entries, count, reason_out, reason_size);
    return 1;
  }
  lobby_copy(token_out, token_size, netplay_bios_token(r.decision));
  if (crc_out) *crc_out = r.crc;
  return 0;
}

void psx_lobby_set_max_slots(int n) { g_lobby_max_slots = n <= 2 ? 2 : n > 8 ? 8 : n; }
void psx_lobby_set_allow_spectators(int flag) { g_allow_spectators_pref = flag ? 1 : 0; }
int psx_lobby_allow_spectators_pref(void) { return g_allow_spectators_pref; }
int psx_lobby_allow_spectators(void) { return g_lc.join.allow_spectators; }
int psx_lobby_max_spectators(void) { return g_lc.join.max_spectators; }
int psx_lobby_spectator_count(void) { return g_lc.join.spectator_count; }
int psx_lobby_local_is_spectator(void) { return g_lc.join.local_is_spectator; }

int psx_lobby_spectator_slot_base(void) {
  return g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : PSX_LOBBY_SPECTATOR_BASE;
}

int psx_lobby_spectator_slot(int n) {
  return n >= 0 && n < PSX_LOBBY_MAX_SPECTATORS ? psx_lobby_spectator_slot_base() + n : -1;
}

int psx_lobby_local_wire_slot(void) {
  if (!g_lc.join.local_is_spectator || g_lc.join.spectator_relay_base <= 0) return -1;
  const int off = g_lc.join.local_slot - psx_lobby_spectator_slot_base();
  return off >= 0 && off < PSX_LOBBY_MAX_SPECTATORS ? g_lc.join.spectator_relay_base + off : -1;
}

int psx_lobby_seat_valid(int slot) { return lobby_latency_index(slot) >= 0 ? 1 : 0; }

void psx_lobby_leave(void) {
  lobby_host_relay_leave();
  lobby_ice_handover_discard(1);
  if (queue_send("{\"op\":\"leave\"}") == 0) flush_pending();
  g_lc.in_match = 0;
  lobby_room_probes_close(g_lc.launch_pending);
  lobby_host_adv_stop();
  lobby_room_clear();
  psx_lobby_clear_signals();
  g_lc.ice_signal_accept = 0;
}

}  // extern "C"
