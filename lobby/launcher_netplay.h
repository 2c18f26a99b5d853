// The lobby's side of the launcher interface: the netplay callback table that
// a console port places in the launcher's game information, and the match
// hand-off record that the lobby pages fill when a match starts. Plain C
// records; every callback may be null and is asked only when set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The match hand-off (248 bytes, copied whole), embedded in the launcher's
// settings record. The launcher model clears it at every initialisation.
typedef struct TarvicLauncherCNetplayLaunch {
  int32_t valid;  // non-zero when a match is to start
  int32_t local_slot;   // the local player's wire seat
  int32_t input_player; // -1: the session picks
  char bind[64];        // local address and port to listen on
  char peer[64];        // the other side's address and port (empty for a LAN host)
  uint32_t session_id;
  int32_t input_delay;
  int32_t input_prediction;
  int32_t seat_count;     // wire seats of the session
  int32_t planned_seats;  // wire seats the seat plan uses
  int32_t seat_mask;      // bit i: wire seat i in use
  int32_t force_input_relay;
  int32_t force_turn;
  int32_t rollback;
  int32_t seat_override;  // non-zero: a third (watching) seat may be added
  int32_t spectator;
  int32_t spectator_slot;
  int32_t guest_memcard;
  int32_t host_spectates;
  int32_t seat_map_valid;
  int32_t seat_map[9];   // room seat of each wire seat, -1 unused
  int32_t map_override;  // non-zero: seat_map is the connectivity override
  int32_t host_relay;
  int32_t reserved;
} TarvicLauncherCNetplayLaunch;

// One member of the joined room (zeroed before each call).
typedef struct TarvicLauncherCNetplayMember {
  int32_t seat;   // negative: unknown
  char name[64];
  int32_t latency_ms;  // -1 unknown
  int32_t is_local;
} TarvicLauncherCNetplayMember;

// The netplay table; `context` is passed first to every operation.
typedef struct TarvicLauncherCNetplayCallbacks {
  void *context;
  // The lobby server address to show, or null.
  const char *(*default_url)(void *ctx);
  // The player's display name, or null.
  const char *(*player_name)(void *ctx);
  // Non-zero while a lobby (LAN or online) is joined.
  int (*in_lobby)(void *ctx);
  // The agreed rollback switch and input delay.
  int (*rollback_get)(void *ctx);
  int (*input_delay_get)(void *ctx);
  // The room size the host (for_host non-zero) or a guest sees; below 2 means
  // no answer.
  int (*room_max_players_get)(void *ctx, int for_host);
  // Tells the lobby the chosen room size; the answer is a flag the lobby
  // pages keep.
  int (*room_max_players_set)(void *ctx, int players);
  // Hands the text of a netplay launch record written by an outside front
  // end to the lobby client: 0 applied, other values refused with a reason.
  int (*ingest_launch)(void *ctx, const char *text, char *reason, size_t reason_size);
  // Fills a launch record from the pending launch: 1 filled, 0 nothing.
  int (*fill_launch)(void *ctx, TarvicLauncherCNetplayLaunch *out);
  void (*clear_launch_pending)(void *ctx);
  // The lobby's last join error, or null.
  const char *(*last_error)(void *ctx);
  // The joined room's members: the count, and member `index` (1 filled, 0
  // out of range).
  int (*member_count)(void *ctx);
  int (*member_get)(void *ctx, int index, TarvicLauncherCNetplayMember *out);
} TarvicLauncherCNetplayCallbacks;

// One room of the launcher's room list.
typedef struct TarvicLauncherCNetplayLobby {
  char room_id[40];
  char name[64];
  char game_name[64];
  char game_version[32];
  int32_t players;
  int32_t max_slots;
  int32_t has_password;
  int32_t rtt_ms;  // -1 unknown
  int32_t rtt_estimated;
  char country[4];
  int32_t allow_watchers;
  int32_t max_watchers;
  int32_t watcher_count;
} TarvicLauncherCNetplayLobby;

// One local address offered for direct play.
typedef struct TarvicLauncherCNetplayLocalAddress {
  char address[64];
  char interface[64];
} TarvicLauncherCNetplayLocalAddress;

#ifdef __cplusplus
static_assert(sizeof(TarvicLauncherCNetplayLaunch) == 248, "netplay launch record is 248 bytes");
}  // extern "C"
#else
_Static_assert(sizeof(TarvicLauncherCNetplayLaunch) == 248, "netplay launch record is 248 bytes");
#endif
