// Netplay start settings as process entry fills them from the defaults, the
// environment and the command line or the launcher's launch record, and the
// execution identity two machines compare before they play.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxNetplayConfig {
  int32_t enabled;           // netplay requested; start refuses when 0
  int32_t local_slot;        // requested local seat (0 is the host)
  int32_t spectator;         // the local machine only watches
  int32_t relay_slot;        // a spectator's relay slot number
  int32_t host_spectates;    // seat 0 runs the match with a muted pad
  int32_t port_map_valid;    // port_of_slot is given
  int32_t port_of_slot[9];   // console pad port of each seat, -1 none
  int32_t seat_count;        // requested seats (default 2)
  int32_t player_count;      // players the room reported (0: same as seats)
  uint32_t occupied_mask;    // seats actually occupied (0: all)
  int32_t input_player;      // local input player driving the pad (-1: automatic)
  int32_t delay;             // input delay in ticks (default 2)
  int32_t prediction;        // prediction window in ticks (default 4)
  int32_t force_input_relay; // inputs go through the relay endpoint the peer text names
  int32_t host_relay;        // the host relays every player's inputs
  int32_t relay_via_ice;     // the host relay runs over the lobby's ICE connections
  int32_t force_turn;        // ICE may use relayed candidates only
  int32_t transport;         // 0 automatic, 1 ICE, 2 LAN
  int32_t rollback;          // 1 rollback, 0 delay-based lockstep
  int32_t guest_memcard;     // the guest's card is the host's slot 2
  char content[68];          // empty or exactly 64 hexadecimal digits
  uint32_t session_id;       // default 1
  char bind[64];             // "host:port" (default "0.0.0.0:7777")
  char peer[64];             // peer or relay "host:port" (default empty)
};

// Zeroes the record, then the defaults: seats 2, input player -1, delay 2,
// prediction 4, session 1, bind "0.0.0.0:7777", every port -1. Also forgets
// an over-long address an earlier filler refused. Null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig *cfg);
// PSX_NETPLAY and the PSX_NET_ start settings, in their fixed order (an unset
// or empty variable changes nothing); then rollback is cleared when the
// title's netplay profile does not support it. No range limits (start
// clamps). Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig *cfg);

enum {
  PSX_NETPLAY_ADDR_BIND = 1,
  PSX_NETPLAY_ADDR_PEER = 2,
};
// Fills the bind or peer text (`field` one of the two above). A text of at
// most 63 characters is copied and clears that field's refusal; a longer one
// is refused, never used cut: the field holds its first 63 characters for
// messages and is marked refused, so the next start refuses with -3 (stage 2
// for the bind, 4 for the peer). 0 copied, -1 refused (also for a null record
// or field).
int psx_netplay_config_set_address(PsxNetplayConfig *cfg, int field, const char *text);
// The same for a fixed-size source that may lack its terminator.
int psx_netplay_config_set_address_n(PsxNetplayConfig *cfg, int field, const char *text, size_t capacity);
// The fields whose text was refused since the last defaults (mask of the two
// values above).
int psx_netplay_config_refused_addresses(void);

// The content text a match starts with: emptied, then, with content
// negotiation on and a mod plan the lobby did not agree on (a LAN match, or
// no agreed room settings), the session's mod plan fingerprint. A fingerprint
// longer than 64 characters is kept too long (never cut to a valid-looking
// text), so the start refuses it as malformed. Null record ignored.
void psx_netplay_config_set_plan_content(PsxNetplayConfig *cfg, int negotiation, int lan, int room_agreed,
                                         const char *plan_fp);

// The execution identity's parts: the 25-byte domain tag, the 64-character
// constant every build of this program version carries (the program's build
// identity, SHA-256 of its name and version), and the word that
// folds the guest cycle-scale setting in (tag 0x6C000000, batched charging
// 0x00010000, the configured scale in the low 16 bits).
const char *kelvantor_netplay_content_tag(void);
const char *kelvantor_netplay_build_constant(void);
uint32_t kelvantor_netplay_cycle_word(uint32_t scale_config, int batched);
// SHA-256 over tag, build constant, the lower-cased content text and the
// cycle word (4 bytes, little-endian), as 64 lower-case hexadecimal digits
// into out[65]. -1 (out untouched) when `content` is neither empty nor 64
// hexadecimal digits.
int kelvantor_netplay_execution_identity(const char *content, uint32_t cycle_word, char out[65]);

}  // extern "C"
