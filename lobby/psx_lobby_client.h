// The online lobby client: one WebSocket connection to the lobby server, the
// room list, the joined room with its members, chat and signals, and the
// room's match settings. A module of free functions over one static record
// (`g_lc`, lobby/psx_lobby_client_internal.h) in fixed buffers; every function
// runs on the thread that pumps the lobby (the launcher thread, or the
// emulator thread during a match) and takes no lock.
//
// Results: 0 success, -1 refusal; accessors answer 0 (or -1 for slot
// questions) for a bad index or a null output and leave the output alone.
// Text results are NUL-terminated fields filled with truncation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lobby/psx_lobby_match_caps.h"

struct tnet_ice_agent;
struct tnet_host_relay_status_rec;
struct tnet_host_ice_status_record;

extern "C" {

enum {
  PSX_LOBBY_MAX_LIST = 32,          // rooms in the list
  PSX_LOBBY_MAX_ONLINE = 64,        // players in the online list
  PSX_LOBBY_MAX_LAN_ENDPOINTS = 4,  // LAN endpoints of one room
  PSX_LOBBY_MAX_MEMBERS = 12,       // seated players first, then spectators
  PSX_LOBBY_MAX_SEATS = 8,          // player seats 0..7
  PSX_LOBBY_MAX_SPECTATORS = 4,     // spectator slots base..base+3
  PSX_LOBBY_SPECTATOR_BASE = 64,    // spectator slot base when the room names none
  PSX_LOBBY_LATENCY_SLOTS = 12,     // seats 0..7, spectators 8..11
  PSX_LOBBY_CHAT_LINES = 64,
  PSX_LOBBY_SIGNALS = 32,
  PSX_LOBBY_SIGNAL_TEXT = 2048,
  PSX_LOBBY_OUT_QUEUE = 8,
  PSX_LOBBY_MAX_MESSAGE = 17806,    // longest message text either way
  PSX_LOBBY_WS_RX = 17823,          // one frame of the longest message and its header
  PSX_LOBBY_HANDSHAKE_RX = 4096,
  PSX_LOBBY_CAPS_JSON = 9615,       // buffer of the "match_caps" member
  PSX_LOBBY_PKG_ARRAY = 8847,       // buffer of a mod package array
  PSX_LOBBY_DEFAULT_PORT = 8765,
};

// One room of the server's list.
typedef struct PsxLobbyListEntry {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[64];  // "dev" when the room names none
  int32_t player_count;
  int32_t max_slots;  // 2 when absent
  int32_t has_password;
  char host_endpoint[64];
  char lan_endpoints[PSX_LOBBY_MAX_LAN_ENDPOINTS][64];
  int32_t lan_endpoint_count;  // non-empty LAN endpoints
  int32_t rtt_ms;              // measured by the client, -1 unknown
  char host_country[4];
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
} PsxLobbyListEntry;

// One player of the online list.
typedef struct PsxLobbyOnlinePlayer {
  char reserved[40];  // left empty by this client
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int32_t hosting;
  char tag[12];
  char game_name[64];
  char account[40];
} PsxLobbyOnlinePlayer;

// The joined room and its launch.
typedef struct PsxLobbyJoinInfo {
  int32_t valid;  // a room was created or joined and its launch may be used
  char lobby_id[40];
  int32_t session_id;
  int32_t local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char bind[64];  // where the session binds its socket
  char peer[64];  // where the session sends
  int32_t player_count;
  int32_t max_slots;
  int32_t local_is_spectator;
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t spectator_slot_base;  // 64 when not positive
  int32_t spectator_relay_base;
  int32_t host_spectates;
  int32_t transport_host;     // the launch named the transport "host"
  int32_t transport_ice;      // the launch named the transport "ice"
  int32_t relay_via_ice_hub;  // transport "host" with relay_via "ice"
  char last_error[192];       // the last error code or reason text
} PsxLobbyJoinInfo;

typedef struct PsxLobbyMember {
  int32_t slot;
  char player_id[40];
  char display_name[64];
  int32_t ready;
  int32_t is_spectator;
  // BIOS offer
  int32_t bios_offer_present;
  int32_t can_openbios;
  int32_t can_scph1001;
  int32_t prefers_openbios;
  uint32_t retail_crc;
  // memory-card offer
  int32_t memcard_offer_present;
  int32_t has_card;
  int32_t share;
  char country[4];
  char account[40];
  char path[8];  // connection path the server reports for the member
  int32_t path_fresh;
} PsxLobbyMember;

typedef struct PsxLobbyBiosOffer {
  int32_t present;
  int32_t can_openbios;
  int32_t can_scph1001;
  int32_t prefers_openbios;
  uint32_t retail_crc;
} PsxLobbyBiosOffer;

typedef struct PsxLobbyMemcardOffer {
  int32_t present;
  int32_t has_card;
  int32_t share;
} PsxLobbyMemcardOffer;

// The guest's own mod offer sent with join.
typedef struct PsxLobbyModOffer {
  int32_t enabled;
  int32_t count;  // 0..12 when stored
  PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MOD_PKGS];
} PsxLobbyModOffer;

// One line of a chat ring.
typedef struct PsxLobbyChatMessage {
  char from_player_id[40];
  char from[64];
  char text[256];
  char mid[40];  // server message id
  char from_account[40];
  int32_t is_self;
  int32_t is_system;
  int32_t seq;  // running number from 1
} PsxLobbyChatMessage;

typedef struct PsxLobbyChatRing {
  PsxLobbyChatMessage lines[PSX_LOBBY_CHAT_LINES];
  int32_t start;
  int32_t count;
  int32_t seq;
} PsxLobbyChatRing;

typedef struct PsxLobbySignal {
  int32_t type;
  int32_t flag;
  char text[PSX_LOBBY_SIGNAL_TEXT];
} PsxLobbySignal;

// TURN and STUN credentials from the lobby server.
typedef struct PsxLobbyTurnCredentials {
  int32_t valid;  // turn host, user name and password were received
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char username[192];
  char password[128];
  uint32_t ttl_secs;
  int64_t received_at;  // wall-clock seconds
  int32_t requested;    // get_turn_credentials sent and not yet answered
} PsxLobbyTurnCredentials;

// One connected ICE agent handed to the match (host side: one per guest).
typedef struct PsxLobbyIceSeat {
  int32_t slot;
  char player_id[40];
  struct tnet_ice_agent *agent;
} PsxLobbyIceSeat;

// The client record, fields in storage order.
typedef struct PsxLobbyClient {
  // connection
  int32_t fd;  // -1 when closed
  int32_t connected;
  int32_t ws_open;
  char player_id[40];
  char display_name[64];
  char url_host[128];
  int32_t url_port;
  char server_ip[64];
  char url_path[128];
  char handshake_rx[PSX_LOBBY_HANDSHAKE_RX];
  uint64_t handshake_len;
  uint8_t ws_rx[PSX_LOBBY_WS_RX];
  uint64_t ws_len;
  // room list and online list
  PsxLobbyListEntry lobbies[PSX_LOBBY_MAX_LIST];
  int32_t lobby_count;
  PsxLobbyOnlinePlayer online[PSX_LOBBY_MAX_ONLINE];
  int32_t online_count;
  // room flags
  int32_t in_lobby;
  int32_t is_host;
  char host_player_id[40];
  char local_bind[64];
  // identity
  char game_name[64];
  char game_version[64];
  char disc_fp[65];
  // the room
  PsxLobbyJoinInfo join;
  PsxLobbyMember members[PSX_LOBBY_MAX_MEMBERS];
  int32_t member_count;
  int32_t local_ready;
  int32_t all_ready;
  int32_t launch_pending;
  PsxLobbyMatchCaps caps;
  PsxLobbyModOffer mod_offer;
  PsxLobbyModPkg need_mods[PSX_LOBBY_MAX_MOD_PKGS];
  int32_t need_mods_count;
  int32_t need_mods_can_transfer;
  PsxLobbyBiosOffer bios_offer;
  PsxLobbyMemcardOffer memcard_offer;
  int32_t swap_ask_pending;
  char swap_asker_id[40];
  char swap_asker_name[64];
  int32_t swap_asker_slot;  // -1 unknown
  int32_t swap_outgoing;    // 0 none, 1 pending, 2 accepted, -1 declined
  PsxLobbyChatRing chat;
  PsxLobbyChatRing server_chat;
  // outgoing queue
  char out_queue[PSX_LOBBY_OUT_QUEUE][PSX_LOBBY_MAX_MESSAGE + 1];
  int32_t out_count;
  // signals for the game session
  PsxLobbySignal signals[PSX_LOBBY_SIGNALS];
  int32_t sig_head;
  int32_t sig_tail;
  int32_t sig_count;
  int32_t ice_signal_accept;
  int32_t in_match;
  // TURN record and round trips
  PsxLobbyTurnCredentials turn;
  int32_t latency_ms[PSX_LOBBY_LATENCY_SLOTS];  // -1 unknown
  uint64_t next_rtt_ping_ms;
} PsxLobbyClient;

// ---- connection and identity -------------------------------------------
// 0 started (or already connected/connecting), -1 unusable URL, -3 no thread.
int psx_lobby_connect(const char *url);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
void psx_lobby_disconnect(void);
void psx_lobby_pump(void);
// PSX_NET_LOBBY_URL when set and non-empty, else the built-in endpoint.
const char *psx_lobby_default_url(void);
void psx_lobby_set_display_name(const char *name);
const char *psx_lobby_display_name(void);
const char *psx_lobby_player_id(void);
void psx_lobby_set_game_identity(const char *name, const char *version);
const char *psx_lobby_game_version(void);
void psx_lobby_set_disc_fp(const char *fingerprint);
const char *psx_lobby_disc_fp(void);

// ---- client operations ---------------------------------------------------
int psx_lobby_request_list(void);
int psx_lobby_create(const char *room_name, const char *game_name, const char *game_version, const char *password,
                     const char *host_bind, const PsxLobbyMatchCaps *caps);
int psx_lobby_join(const char *lobby_id, const char *password, const char *guest_bind);
void psx_lobby_leave(void);
int psx_lobby_kick(int slot);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_seat_move_self(int to_slot);
int psx_lobby_seat_swap_request(int target_slot);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_send_chat(const char *text);
int psx_lobby_send_server_chat(const char *text);
int psx_lobby_report_chat(const char *const *message_ids, int count, const char *reason, const char *note);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(const PsxLobbyMatchCaps *caps);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
int psx_lobby_set_blocks(const char *accounts);
int psx_lobby_send_signal(int type, int flag, const char *text);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_ready_message(int ready, char *out, size_t size);
int psx_lobby_start_message(const PsxLobbyMatchCaps *caps, char *out, size_t size);

// ---- server messages, lists and hand-off records ------------------------
int psx_lobby_replay_room(const char *record, char *error, size_t error_size);
int psx_lobby_ingest_record(const char *record, char *error, size_t error_size);
int psx_lobby_handoff_active(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, PsxLobbyListEntry *out);
int psx_lobby_online_count(void);
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer *out);
// The string member `key` of a JSON object text (top-level members only);
// out is emptied first; 1 found, 0 otherwise (also for null arguments).
int psx_lobby_json_str(const char *text, const char *key, char *out, size_t size);

// ---- match settings and mod packages ------------------------------------
// {"v":1,"match_caps":{...}}: 1 written, 0 not (out emptied).
int psx_lobby_encode_match_caps(char *out, size_t size, const PsxLobbyMatchCaps *caps);
// The "match_caps" object of a text: 1 and `out` filled when valid.
int psx_lobby_decode_match_caps(const char *text, PsxLobbyMatchCaps *out);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *caps);
// psx_lobby_match_caps() is declared in lobby/psx_lobby_match_caps.h.
void psx_lobby_set_mod_offer(const PsxLobbyModOffer *offer);
const PsxLobbyModOffer *psx_lobby_mod_offer(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg *out);
// Mod transfer is not offered by this client.
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_mod_xfer_start(int index);
void psx_lobby_mod_xfer_cancel(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_mod_xfer_failed(char *out, size_t size);

// ---- room model -----------------------------------------------------------
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
const char *psx_lobby_host_player_id(void);
const PsxLobbyJoinInfo *psx_lobby_join_info(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember *out);
int psx_lobby_member_is_host(const PsxLobbyMember *member);
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer);
const PsxLobbyBiosOffer *psx_lobby_bios_offer(void);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *offer);
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void);
int psx_lobby_seat_swap_incoming(char *name_out, size_t size, int *slot_out);
int psx_lobby_seat_swap_outgoing(void);
void psx_lobby_seat_swap_clear(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(int n, PsxLobbyChatMessage *out);
void psx_lobby_chat_clear(void);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(int n, PsxLobbyChatMessage *out);
int psx_lobby_poll_signal(int *type_out, int *flag_out, char *text_out, size_t size);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int flag);
int psx_lobby_launch_pending(void);
void psx_lobby_clear_launch_pending(void);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_set_last_error(const char *text);
// 0 settled (token "openbios"/"scph1001" and CRC), 1 refused (reason), -1
// for a token buffer under 9 bytes.
int psx_lobby_settle_session_bios(char *token_out, size_t token_size, uint32_t *crc_out, char *reason_out,
                                  size_t reason_size);
void psx_lobby_set_max_slots(int n);
void psx_lobby_set_allow_spectators(int flag);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_spectator_slot_base(void);
int psx_lobby_spectator_slot(int n);
int psx_lobby_local_wire_slot(void);
int psx_lobby_seat_valid(int slot);

// ---- host relay, ICE hand-over and TURN ----------------------------------
// The preferences for host relaying and for relaying over ICE (initial 1).
int psx_lobby_set_relay_host_pref(int flag);
int psx_lobby_relay_host_pref(void);
int psx_lobby_set_relay_via_ice_pref(int flag);
int psx_lobby_relay_via_ice_pref(void);
// The TURN record; an expired one reads back cleared.
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void);
// The ICE hand-over of a hub launch. Host side: the captured seats (their
// count), -1 otherwise; guest side: the captured agent, null otherwise.
// Agents taken belong to the caller (psx_lobby_ice_destroy_agent). The
// launch error says why the last capture or take failed.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat *out, int capacity);
struct tnet_ice_agent *psx_lobby_ice_take_guest_agent(void);
const char *psx_lobby_ice_launch_error(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(struct tnet_ice_agent *agent);
// Automatch: the server's queues for this game, the queue with its offer
// and answer, and the last failure's text. States: 0 idle, 1 queued,
// 2 offer received, 3 accepted, 4 failed. `out` of ruleset_get is a
// PsxLobbyAutomatchRuleset, of found_get a PsxLobbyAutomatchFound
// (lobby/psx_lobby_client_internal.h).
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(int i, void *out);
int psx_lobby_automatch_queue(const char *ruleset_id, int mods_enabled, const char *mod_exempt);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(void *out);
int psx_lobby_automatch_accept(int accept);
int psx_lobby_automatch_room(void);
void psx_lobby_automatch_refuse_local(const char *reason);
const char *psx_lobby_automatch_error(void);
// The host relay's and the ICE hub's status records (net/host_relay.h,
// net/host_ice.h): 1 when the object is active, 0 otherwise or for null.
int psx_lobby_host_relay_status(struct tnet_host_relay_status_rec *out);
void psx_lobby_host_relay_release_port(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(struct tnet_host_ice_status_record *out);

}  // extern "C"

// ==== client connection and operations: declarations added by their files ====

extern "C" {
// 1 once the server answered the WebSocket upgrade (connected and open).
int psx_lobby_ws_open(void);
}  // extern "C"
