// The lobby client's record, its preferences and the reset that keeps the
// player's identity.
#include <cstring>

#include "lobby/psx_lobby_client_internal.h"

PsxLobbyClient g_lc;
PsxLobbyAutomatch g_am;

int g_lobby_max_slots = 2;
int g_allow_spectators_pref = 0;
int g_lobby_handoff_active = 0;

namespace {

// The record starts closed with the default identity.
const bool g_lc_initialised = [] {
  lobby_client_reset_keep_identity();
  g_am.rtt_ms = -1;
  g_am.probe_fd = -1;
  return true;
}();

}  // namespace

void lobby_copy(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  size_t n = 0;
  if (src) {
    while (n + 1 < size && src[n]) ++n;
    std::memmove(dst, src, n);
  }
  dst[n] = '\0';
}

void lobby_reset_latencies() {
  for (int &v : g_lc.latency_ms) v = -1;
  g_lc.next_rtt_ping_ms = 0;
}

void lobby_client_reset_keep_identity() {
  char name[64], fp[65], game[64], version[64];
  lobby_copy(name, g_lc.display_name);
  std::memcpy(fp, g_lc.disc_fp, sizeof fp);
  fp[64] = '\0';
  lobby_copy(game, g_lc.game_name);
  lobby_copy(version, g_lc.game_version);
  std::memset(&g_lc, 0, sizeof g_lc);
  lobby_copy(g_lc.display_name, name);
  std::memcpy(g_lc.disc_fp, fp, sizeof fp);
  lobby_copy(g_lc.game_name, game);
  lobby_copy(g_lc.game_version, version[0] ? version : "0.1.0");
  g_lc.fd = -1;
  lobby_reset_latencies();
}
