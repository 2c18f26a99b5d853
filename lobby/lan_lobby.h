// The LAN lobby: rooms on the local network without the lobby server.
//
// The host keeps its room in "netplay_lan_lobby.txt" beside the program and
// announces it with "YARV1 BEACON" datagrams; guests join with "YARV3 JOIN"
// keep-alives and keep a copy of the room that arrives in UPDATE datagrams.
// Every room change is written the same way: read the room, change it, write
// it back (to the file on the host, to the room copy on a remote guest).
//
// Everything runs on the thread that pumps the lobby; nothing is locked.
//
// Safety rules of this build:
// - the host binds each seat to the address its JOIN came from and takes a
//   guest's requests (LEAVE, SEATMOVE, SWAPANS, CHATREQ, MEMCARD) only from
//   that address; a JOIN with the password may move the address;
// - a remote guest takes host messages only from the host's address and
//   room port;
// - a malformed UPDATE changes neither the room copy nor the side records;
// - player ids and new session numbers come from getrandom; when it fails no
//   id is made up and the operation fails;
// - the state file (it holds the password) is written with mode 0600 through
//   a temporary file and a rename.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "lobby/launcher_netplay.h"

namespace KelvantorV4 {

constexpr int kLanSeats = 8;
constexpr int kLanDefaultPort = 7777;
constexpr int kLanBrowsePorts = 32;     // 7777..7808
constexpr size_t kLanDatagramMax = 8447;
constexpr int kLanRoomsSeen = 16;
constexpr int kLanChatLines = 64;

struct AeLanLobbyState {
  std::string room_name;
  std::string game_name;
  std::string endpoint;
  std::string host_name;
  std::string peer_name;
  std::string password;
  bool started = false;
  int host_seat = 0;
  int seat_count = 2;
  uint32_t session_no = 1;
  std::array<std::string, kLanSeats> seat_names;
  std::array<std::string, kLanSeats> seat_ids;
  std::string caps_json;
};

struct AeLanSlotBios {
  int32_t known = 0;
  int32_t prefers_openbios = 1;
  int32_t can_openbios = 1;
  int32_t can_scph1001 = 0;
  uint32_t retail_crc = 0;
};

struct AeLanSlotMemcard {
  int32_t known = 0;
  int32_t has_card = 0;
  int32_t share = 0;
};

struct AeLanRoomSeen {
  char endpoint[64];
  char name[64];
  char game_name[64];
  int players;
  int max_seats;
  int has_password;
  int rtt_ms;
  int input_delay;
  int input_prediction;
  int rollback;
  uint32_t session_no;
  uint32_t last_seen_ms;
};

struct AeLanSwapState {
  bool incoming = false;
  char asker_id[48] = {};
  char asker_name[64] = {};
  int asker_seat = -1;
  int outgoing = 0;  // 0 none, 1 pending, 2 swapped, -1 refused
};

struct AeLanChatLine {
  char sender_id[48];
  char sender_name[64];
  char text[256];
  int system;
};

struct AeSlotPlan {
  int local_index = -1;
  int count = 0;
  unsigned seat_mask = 0;
  int seats[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// ---- side records and room copies (statics of the LAN lobby) ------------
extern AeLanSlotBios g_lnch_lan_slot_bios[kLanSeats];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[kLanSeats];
extern AeLanLobbyState g_lnch_remote_lan_state;
extern AeLanSwapState g_lnch_lan_swap;
extern int g_lnch_lan_guest_memcard_allow;
extern int g_lnch_lan_guest_memcard_active;
extern uint32_t g_lnch_lan_start_plan_session;
extern bool g_lnch_lan_latency_ms;
extern AeLanRoomSeen g_lnch_lan_discovered[kLanRoomsSeen];
extern int g_lnch_lan_discovered_n;
extern AeLanChatLine g_lnch_lan_chat[kLanChatLines];
extern int g_lnch_lan_chat_head, g_lnch_lan_chat_count;
extern uint32_t g_lnch_lan_chat_seq, g_lnch_lan_chat_seq_base;
extern int g_lnch_lan_udp;
extern sockaddr_in g_lnch_lan_peers[kLanSeats];
extern uint8_t g_lnch_lan_peer_ok[kLanSeats];
extern bool g_lan_browse_file_pending;
// Host milliseconds of the last beacon and of the last keep-alive JOIN; 0
// when none was sent yet (the next pass sends at once).
extern uint64_t g_lnch_lan_beacon_announce_ms;
extern uint64_t g_lnch_lan_join_pulse_ms;

void ae_np_lan_reset_seat_side(int seat);

// ---- state and state file -------------------------------------------------
std::string ae_np_lan_file();
// Overrides the folder of the state file (empty: the program's folder, as
// the program_folder hook tells it, else the folder of /proc/self/exe; the
// working folder when neither is known).
void ae_np_lan_set_folder(const std::string &folder);
bool ae_np_read_lan_state(AeLanLobbyState *out);
bool ae_np_read_lan_file_state(AeLanLobbyState *out);
bool ae_np_write_lan_state(const AeLanLobbyState &state);
// The file's text of a state and the reader of such a text (the file layer
// is only bytes around these two).
std::string ae_np_lan_state_text(const AeLanLobbyState &state);
bool ae_np_lan_state_from_text(const std::string &text, AeLanLobbyState *out);
void ae_np_lan_sync_legacy_names(AeLanLobbyState &state);
int ae_np_lan_find_slot_by_id(const AeLanLobbyState &state, const char *id);
int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState &state, const char *name);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState &state, const char *wanted, int own_seat);
// "" when no id could be drawn.
const char *ae_np_lan_local_player_id();
// A session number for a new room (at least 2); false when no random bytes.
bool ae_np_lan_new_session_no(uint32_t *out);
// Test seam: the random source (null restores getrandom); true when the
// whole buffer was filled.
using LanRandomFn = bool (*)(void *buffer, size_t size);
void ae_np_lan_set_random_source(LanRandomFn fn);
// Forgets the cached local player id (a fresh process's view).
void ae_np_lan_forget_player_id();
std::string ae_np_lan_game_name();

// What the LAN lobby asks of the program that holds it; the program fills
// these at start-up (each may be null): the program's folder (where the room
// file lies; empty when it cannot be told), where the BIOS offer looks for
// the player's retail BIOS, and whether the title allows OpenBIOS.
struct LanLobbyHooks {
  std::string (*program_folder)() = nullptr;
  std::string (*resolve_hint)(const char *hint) = nullptr;
  std::string (*cached_path)() = nullptr;
  std::string (*discovered_path)() = nullptr;
  bool (*allow_openbios)() = nullptr;
};
void ae_np_lan_set_hooks(const LanLobbyHooks &hooks);
void ae_np_refresh_bios_offer(const char *bios_hint);
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
bool ae_np_lan_list_visible();
int ae_np_read_lan_lobby(TarvicLauncherCNetplayLobby *out);
void ae_np_lan_atexit_cleanup();

// ---- protocol -----------------------------------------------------------
// Line `index` (from 0) of a datagram text: false when the text has fewer
// lines (an empty remainder is no line); `ended` says whether a "\n" ended it.
bool ae_np_lan_text_line(const char *text, int index, std::string *out, bool *ended);
int ae_np_lan_room_port(const std::string &endpoint);
// The host address of an endpoint: 1..63 characters of dotted IPv4.
bool ae_np_lan_host_address(const std::string &endpoint, in_addr *out);
int ae_np_lan_format_beacon(char *out, size_t size, const AeLanLobbyState &state);
// Reads a beacon datagram (tag included) heard from `from` at `now_ms`.
bool ae_np_lan_parse_beacon(const char *text, const sockaddr_in *from, uint32_t now_ms, AeLanRoomSeen *out);
void ae_np_lan_list_add(const AeLanRoomSeen &entry);
void ae_np_append_lan_bios_join(char *out, size_t size, int *length);
void ae_np_parse_lan_memcard_tail(const char *tail, AeLanSlotMemcard *out);
uint32_t ae_np_parse_lan_bios_crc_tail(const char *tail);
int ae_np_parse_lan_bios_tail(char *tail, int *prefers_openbios, int *can_openbios, int *can_scph1001);
bool ae_np_lan_join_identity_ok(const char *tail, const sockaddr_in &from);
// The three UPDATE texts of a room, in sending order (YARV3, YARV4, YARV5).
std::array<std::string, 3> ae_np_lan_update_texts(const AeLanLobbyState &state);
int ae_np_lan_parse_yarv5_update(char *body, AeLanLobbyState *state);
int ae_np_lan_parse_yarv4_update(char *body, AeLanLobbyState *state);
int ae_np_lan_parse_yarv3_update(char *body, AeLanLobbyState *state);
int ae_np_lan_parse_yarv2_update(char *body, AeLanLobbyState *state);
// The match start texts: "YARV1 START" and, with match settings, "YARV6 START".
std::string ae_np_lan_format_start(uint32_t session_no, int delay, int prediction, int rollback,
                                   const char *bios_token, int guest_card_active, uint32_t bios_crc);
std::string ae_np_lan_format_start_caps(uint32_t session_no, int delay, int prediction, int rollback,
                                        const char *bios_token, int guest_card_active, const char *caps_json);

// ---- socket and receive pass ----------------------------------------------
bool ae_np_lan_udp_ensure(bool bind_port, int port);
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(const sockaddr_in &to, const char *text);
void ae_np_lan_broadcast_msg(int sock, int port, const char *text);
void ae_np_lan_udp_pump();
void ae_np_lan_send_update_to_peers(const AeLanLobbyState &state);
// Sends a text to every known peer, in seat order.
void ae_np_lan_send_to_peers(const char *text);
void ae_np_lan_browse_start(unsigned duration_ms);
void ae_np_lan_browse_pump();
bool ae_np_lan_browsing();
void ae_np_lan_file_promote_without_rtt();
// Handles one datagram as the receive pass does (tests feed datagrams here).
void ae_np_lan_handle_datagram(char *data, size_t length, const sockaddr_in &from);

// ---- host and guest behaviour ---------------------------------------------
int ae_np_lan_seat_guest(AeLanLobbyState &state, const char *id, const char *name);
bool ae_np_lan_swap_seats(int a, int b);
void ae_np_lan_host_seat_answer(const char *answerer_id, const char *asker_id, int accept);
bool ae_np_lan_send_to_host(const char *text);
void ae_np_lan_send_memcard_offer_to_host();
void ae_np_lan_chat_push(const char *id, const char *name, const char *text, int system);
void ae_np_lan_send_chat_to_peers(const char *id, const char *name, const char *text);
void ae_np_lan_chat_announce(const char *name, const char *message);
void ae_np_lan_chat_clear();
void ae_np_plan_session_slots(const int *seats, int n, int host_seat, int local_seat, bool local_is_host,
                              AeSlotPlan *out);
void ae_np_collect_local_addresses(std::vector<TarvicLauncherCNetplayLocalAddress> *out);

}  // namespace KelvantorV4
