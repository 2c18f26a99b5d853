// The room's match settings as the lobby keeps them, and the query the mod
// runtime reads them through. The lobby (a higher layer) owns the record and
// answers the query; the mod runtime only reads it, through the hook below
// that the program's machine-hook fill points at the lobby.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// One package of a room's mod plan offer: id, version, display name and
// feature list ("hud=scale~2+theme~dark,music"), each NUL-terminated inside
// its array, whether it is built in, and its size in bytes.
typedef struct PsxLobbyModPkg {
  char id[96];
  char ver[32];
  char name[64];
  char feats[384];
  int32_t builtin;
  uint32_t size;
} PsxLobbyModPkg;

enum { PSX_LOBBY_MAX_MOD_PKGS = 12 };

// A room's match settings. Unset: all zero with aspect 4/3, input delay 6,
// prediction 10 and guest memory cards allowed; `valid` 0.
typedef struct PsxLobbyMatchCaps {
  int32_t valid;  // 0 when the room has no agreed match settings
  int32_t aspect_num;
  int32_t aspect_den;
  int32_t turbo_loads;
  int32_t bios_hle;
  int32_t fast_boot;
  int32_t auto_skip_fmv;
  int32_t input_delay;       // 0..20
  int32_t input_prediction;  // 2..16
  int32_t force_input_relay;
  int32_t relay_host;     // the host relays the room
  int32_t relay_via_ice;  // host relaying runs over ICE
  int32_t force_turn;
  int32_t rollback;
  int32_t multitap_analog;
  int32_t guest_memcard;
  int32_t guest_memcard_active;
  char language[16];
  char session_bios[16];  // "openbios", "scph1001" or empty
  uint32_t session_bios_crc;
  char mod_plan_fp[72];  // the host's plan fingerprint
  int32_t mod_count;     // 0..12
  PsxLobbyModPkg mods[PSX_LOBBY_MAX_MOD_PKGS];
} PsxLobbyMatchCaps;

}  // extern "C"

namespace KelvantorV4 {

// The query the lobby answers: the room's current record, never null.
using ModLobbyMatchCapsQuery = const PsxLobbyMatchCaps *(*)();
void mod_set_lobby_match_caps_query(ModLobbyMatchCapsQuery query);
ModLobbyMatchCapsQuery mod_lobby_match_caps_query();
// The room's record, or null when no query is set.
const PsxLobbyMatchCaps *mod_lobby_match_caps();

// A room's offer as the commits use it, read from a record with every count
// and text bounded.
struct ModRoomOffer {
  struct Package {
    std::string id;
    std::string ver;
    std::string feats;
  };
  bool valid = false;
  int32_t aspect_num = 0;
  int32_t aspect_den = 0;
  std::string plan_fp;
  std::vector<Package> packages;
};

// Reads a record: a count outside 0..12, or a text without its NUL inside
// its array, refuses the whole record ("Netplay mod plan offer is
// malformed.") and leaves `offer` as it was. A record whose valid flag is 0
// reads as an invalid offer with nothing else.
bool mod_room_offer_read(const PsxLobbyMatchCaps &caps, ModRoomOffer &offer, std::string *error);

}  // namespace KelvantorV4
