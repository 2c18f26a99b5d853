// The lobby client's own record and the helpers its files share. Only the
// lobby's own files (and its tests) include this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lobby/psx_lobby_client.h"

// Automatch state; follows the client record in storage and survives the
// client's reset (its own resets are below).
typedef struct PsxLobbyAutomatchRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[64];
  int32_t max_slots;
} PsxLobbyAutomatchRuleset;

typedef struct PsxLobbyAutomatchFound {
  char handle[64];
  char discord_username[64];
  char country[4];
  char ruleset_id[48];
  char ruleset_label[64];
  int32_t est_rtt_ms;
  int32_t accept_secs;
} PsxLobbyAutomatchFound;

typedef struct PsxLobbyAutomatch {
  int32_t available;
  int32_t rulesets_requested;
  int32_t ruleset_count;
  PsxLobbyAutomatchRuleset rulesets[8];
  int32_t state;  // 0 idle, 1 queued, 2 found, 3 accepted, 4 failed
  char ticket_id[40];
  char match_id[40];
  int32_t queued_secs;
  int32_t pool;
  char error[160];
  PsxLobbyAutomatchFound found;
  uint64_t deadline_ms;
  char probe_host[128];
  int32_t probe_port;
  uint32_t probe_magic;
  int32_t probe_type;
  int32_t rtt_ms;  // -1 none
  uint32_t probe_nonce;
  uint64_t probe_sent_ms;
  int32_t probe_fd;  // -1 none
  int32_t rtt_sent;
  int32_t queue_pending;
  int32_t room_from_automatch;
} PsxLobbyAutomatch;

extern PsxLobbyClient g_lc;
extern PsxLobbyAutomatch g_am;

// Room preferences kept across connections.
extern int g_lobby_max_slots;        // room size for create, 2..8 (initial 2)
extern int g_allow_spectators_pref;  // spectators allowed in a created room
extern int g_lobby_handoff_active;   // an ingested record's launch was accepted

// ---- state (psx_lobby_state.cpp) ------------------------------------------
// Zeroes the record keeping display name, disc fingerprint, game name and
// version ("0.1.0" when empty); fd -1, latencies -1, next ping time 0.
void lobby_client_reset_keep_identity();
// Bounded copy: at most size-1 bytes of src (empty for null), NUL-terminated.
void lobby_copy(char *dst, size_t size, const char *src);
template <size_t N> inline void lobby_copy(char (&dst)[N], const char *src) { lobby_copy(dst, N, src); }
// The room's teardown shared by leave, the room end messages and disconnect:
// latencies -1 and the next round-trip ping time 0.
void lobby_reset_latencies();

// ---- JSON reading (psx_lobby_json.cpp) -----------------------------------
// Readers that follow the JSON grammar over one object's text: a member is
// found only among the object's own members (never inside a nested value or
// a string). Values are copied into fixed buffers without allocation.
// The span of an object's member value, or null when absent/malformed.
struct LobbyJsonSpan {
  const char *p = nullptr;
  size_t n = 0;
};
// The value of the top-level member `key` of the object text `obj` (white
// space before "{" allowed). False when the text is not an object, the key is
// absent or the text is malformed before the key is found.
bool lobby_json_member(const char *obj, size_t len, const char *key, LobbyJsonSpan &value);
// The length of the JSON value starting at `p` (after white space it must
// start there), 0 when malformed or cut. Depth is bounded.
size_t lobby_json_value_len(const char *p, size_t len);
// Decodes a JSON string value (span starting at its quote) into out, cutting
// at size-1 bytes (never inside a UTF-8 sequence's middle from \u escapes);
// false when the span is not a well-formed string.
bool lobby_json_decode_string(LobbyJsonSpan v, char *out, size_t size);
// Readers with the client's defaults. `json_get_str` empties out for a
// missing key and leaves it for a non-string value; both report false.
bool json_get_str(const char *obj, const char *key, char *out, size_t size);
template <size_t N> inline bool json_get_str(const char *obj, const char *key, char (&out)[N]) {
  return json_get_str(obj, key, out, N);
}
int json_get_int(const char *obj, const char *key, int def);
int json_get_bool(const char *obj, const char *key, int def);
// Whether the top-level member exists.
bool json_has(const char *obj, const char *key);
// Copies the object value of `key` into out (NUL-terminated, within size-1
// bytes); 1 on success, else 0 with out emptied.
int json_extract_object(const char *obj, const char *key, char *out, size_t size);
// Array iteration over an array value span (starting at its "["): begin
// sets the cursor inside it; next answers 1 with the next element's span,
// 0 at the closing "]", -1 when malformed.
bool lobby_json_array_begin(LobbyJsonSpan array_value, LobbyJsonSpan &cursor);
int lobby_json_array_next(LobbyJsonSpan &cursor, LobbyJsonSpan &element);
// Member iteration over an object value span (starting at its "{"): next
// answers 1 with the member's key span (quoted) and value span, 0 at the
// closing "}", -1 when malformed.
bool lobby_json_members_begin(LobbyJsonSpan obj, LobbyJsonSpan &cursor);
int lobby_json_members_next(LobbyJsonSpan &cursor, LobbyJsonSpan &key, LobbyJsonSpan &value);
bool lobby_json_key_is(LobbyJsonSpan key, const char *name);
// A number's integer part (0 for any other value); true/false or `def`.
int lobby_json_span_int(LobbyJsonSpan v);
int lobby_json_span_bool(LobbyJsonSpan v, int def);
// The text is exactly one object (white space around it allowed); always
// checked in full.
bool lobby_json_whole_object(const char *text, size_t len, LobbyJsonSpan &obj);
// While one lives with `trusted`, the readers take the text they read (and
// every part of it) as checked whole by lobby_json_whole_object and only skip
// values instead of checking them again. Only for texts that were checked.
class LobbyJsonTrustScope {
 public:
  explicit LobbyJsonTrustScope(bool trusted);
  ~LobbyJsonTrustScope();
  LobbyJsonTrustScope(const LobbyJsonTrustScope &) = delete;
  LobbyJsonTrustScope &operator=(const LobbyJsonTrustScope &) = delete;

 private:
  int saved_;
};
// Copies a value span into out (NUL-terminated) when it fits in size-1
// bytes; false (out emptied) otherwise.
bool lobby_json_copy_span(LobbyJsonSpan v, char *out, size_t size);

// ---- match settings (psx_lobby_caps.cpp) ---------------------------------
void lobby_caps_defaults(PsxLobbyMatchCaps *caps);
// ,"match_caps":{...}; its length, or 0 with out emptied.
unsigned append_match_caps_json(char *out, size_t size, const PsxLobbyMatchCaps *caps);
void parse_match_caps_object(const char *obj, PsxLobbyMatchCaps *caps);
int append_mod_pkg_array(char *out, const PsxLobbyModPkg *pkgs, int count);
int parse_mod_pkg_array(const char *text, const char *key, PsxLobbyModPkg *pkgs);
int json_get_mod_str(const char *text, const char *key, char *out, size_t size);
int json_token_ok(const char *text);
int json_feats_ok(const char *text);
// JSON string escaping into a field of output size n (the text it writes is
// at most n-2 bytes); answers the bytes written and terminates out.
size_t lobby_json_escape(char *out, size_t n, const char *text);

// ---- server messages (psx_lobby_messages.cpp) ----------------------------
void handle_server_json(const char *text);
// host:port rewrite of a relay endpoint to the lobby server's address: 1
// rewritten, 0 kept, -1 when the new text did not fit.
int rewrite_relay_endpoint_to_lobby_host(char *endpoint, size_t size);

// ---- room model (psx_lobby_room.cpp) --------------------------------------
// Stores a chat line (an empty text is not stored); non-system lines go
// through the chat filter.
void chat_push(PsxLobbyChatRing *ring, const char *from_player_id, const char *from, const char *text,
               const char *mid, const char *from_account, int is_system);
// Queues a received signal for the game session: only while acceptance is
// on, and only from the member the local agent talks to (the host for a
// guest, the first seated guest for the host); 1 queued, 0 dropped.
int enqueue_signal(const char *from_player_id, int type, int flag, const char *text);
// The player id the local ICE agent talks to (empty when none is known).
const char *lobby_signal_partner();
void fill_peer_bind_from_join();
int using_server_input_relay();
int member_slot_for_player(const char *player_id);
// The port of a host:port text (1..65535); 0 when it has none.
int lobby_endpoint_port(const char *endpoint);
// The latency table index of a slot: 0..7 for seats, 8..11 for the room's
// spectator slots, -1 otherwise.
int lobby_latency_index(int slot);
// Clears the room (leave, room end): flags, members, ready, launch, caps.
void lobby_room_clear();

// ---- connection and operations (the connection's files) ------------------
// Appends a message text to the outgoing queue (dropped when full or over
// 17806 bytes): 0 queued, -1 dropped.
int queue_send(const char *text);
// Writes the queue once the WebSocket is open.
void flush_pending();
// hello and list, sent after "welcome".
void queue_hello();
void queue_list_request();
int parse_ws_url(const char *url, int *port, char *path, size_t path_size);

// ---- side activities: host relay, ICE hub and hand-over, host
// advertisement, LAN beacon, round-trip probes, automatch.
void lobby_ice_handover_discard(int clear_error);
// Captures the connected ICE agents for a launch; -1 with an error text when
// they are not all connected.
int lobby_ice_handover_capture(char *error, size_t size);
void lobby_host_relay_release_port();
int lobby_ice_hub_hosting_available();
// Gives an ICE hub signal (types 131..136) to the hub; -1 without a hub.
int lobby_host_ice_deliver(const char *from_player_id, int slot, int type, int flag, const char *text);
void lobby_host_adv_start();  // state 1, deadline 500 ms ahead
void lobby_host_adv_stop();   // state 0
void lobby_lan_beacon_publish();
void lobby_lan_beacon_close_publisher();
// Closes the ICE and the direct round-trip probes; signal acceptance goes
// off unless `keep_accept`.
void lobby_room_probes_close(int keep_accept);
// The fresh-measurement flag of the list (set by psx_lobby_request_list):
// answers it and clears it.
int lobby_list_rtt_take_fresh();
int lobby_list_rtt_running();
// Which probes are open: bit 0 the direct one, bit 1 the ICE one, bit 2 the
// list's; the pings the running list measurement waits on in *list_pending.
int lobby_probes_open(int *list_pending);
// Measures the listed rooms: every one (all) or those without a round trip.
void lobby_list_rtt_start(int all);
// Automatch (psx_lobby_automatch.cpp): claims an op or an error code of a
// server message (1 claimed), fails with a text, sends the round-trip probe,
// resets.
int automatch_handle_op(const char *op, const char *text);
int automatch_claim_error(const char *code, const char *text);
void automatch_fail(const char *text);
void automatch_probe_send();
void automatch_reset_idle();
void automatch_reset_disconnect();
// Test and fuzz seam: while on, the side activities send nothing to the
// network (no relay, hub, advertisement, beacon, probe or automatch
// datagram), so readers fed made-up server texts reach no address they name.
extern int g_lobby_side_traffic_off;
