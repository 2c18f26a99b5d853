// The room's match settings as the lobby keeps them, and the query the mod
// runtime reads them through. The lobby (a higher layer) owns the record and
// answers the query; the mod runtime only reads it, through the hook below
// that the program's machine-hook fill points at the lobby.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// One package of a room's mod plan offer: id, version and feature list
// ("hud=scale~2+theme~dark,music"), each NUL-terminated inside its array.
typedef struct PsxLobbyModPkg {
  char id[96];
  char ver[32];
  char feats[384];
} PsxLobbyModPkg;

enum { PSX_LOBBY_MAX_MOD_PKGS = 12 };

typedef struct PsxLobbyMatchCaps {
  int32_t valid;  // 0 when the room has no agreed match settings
  int32_t aspect_num;
  int32_t aspect_den;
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
