// The lobby's launcher table without a lobby client: every answer is
// "inactive" or "refused", never a made-up success.
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_match_caps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_fp_lock;
std::string g_disc_fp;

int not_in_lobby(void *) { return 0; }

int refuse_launch(void *, const char *, char *reason, size_t reason_size) {
  if (reason && reason_size) std::snprintf(reason, reason_size, "%s", "netplay lobby is not available in this build");
  return -1;
}

int no_launch(void *, TarvicLauncherCNetplayLaunch *) { return 0; }

}  // namespace

extern "C" void psx_lobby_set_disc_fp(const char *fingerprint) {
  std::string fp;
  if (fingerprint && std::strlen(fingerprint) == 64) {
    fp = fingerprint;
    for (char &c : fp) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        fp.clear();
        break;
      }
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  std::lock_guard<std::mutex> lock(g_fp_lock);
  g_disc_fp = fp;
}

namespace KelvantorV4 {

std::string psx_lobby_disc_fp() {
  std::lock_guard<std::mutex> lock(g_fp_lock);
  return g_disc_fp;
}

void psx_lobby_fill_launcher_callbacks(TarvicLauncherCNetplayCallbacks *table, bool negotiates_content) {
  if (!table) return;
  *table = TarvicLauncherCNetplayCallbacks{};
  table->in_lobby = not_in_lobby;
  table->ingest_launch = refuse_launch;
  table->fill_launch = no_launch;
  (void)negotiates_content;
}

}  // namespace KelvantorV4

// No lobby client, so no room has agreed match settings.
extern "C" const PsxLobbyMatchCaps *psx_lobby_match_caps(void) {
  static const PsxLobbyMatchCaps no_room{};
  return &no_room;
}

void lobby_fill_mod_hooks() { KelvantorV4::mod_set_lobby_match_caps_query(psx_lobby_match_caps); }
