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

void lobby_fill_mod_hooks() { KelvantorV4::mod_set_lobby_match_caps_query(psx_lobby_match_caps); }

namespace KelvantorV4 {

bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
int g_lnch_lan_my_slot = -1;
std::string g_lnch_lan_endpoint;
int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_rollback = 1;
int g_lnch_guest_memcard = 1;
bool g_netplay_content_negotiation = false;
std::string g_lnch_netplay_game_name;
char g_lnch_session_bios[16] = {};
uint32_t g_lnch_session_bios_crc = 0;

void ae_np_set_session_bios_token(const char *token, uint32_t crc) {
  g_lnch_session_bios[0] = 0;
  g_lnch_session_bios_crc = 0;
  if (!token) return;
  if (!std::strcmp(token, "openbios") || !std::strcmp(token, "scph1001")) {
    std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", token);
    if (!std::strcmp(token, "scph1001")) g_lnch_session_bios_crc = crc;
  }
}

}  // namespace KelvantorV4
