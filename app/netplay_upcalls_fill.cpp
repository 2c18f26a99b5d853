#include "app/netplay_upcalls_fill.h"

#include "host/netplay_sw_gpu.h"
#include "lobby/psx_lobby_netplay.h"
#include "mods/kelvantor_plugin.h"
#include "netplay/netplay_upcalls.h"

namespace {

int profile_present() { return psx_mod_netplay_profile() ? 1 : 0; }
int profile_committed() { return psx_mod_netplay_is_active() ? 1 : 0; }
int rollback_supported() { return psx_mod_netplay_rollback_supported() ? 1 : 0; }
uint32_t session_id(uint32_t base) { return psx_mod_netplay_session_id(base); }
int savestates_supported() { return psx_mod_netplay_savestates_supported() ? 1 : 0; }
int content_identity(const char *base, char out[65]) { return psx_mod_netplay_content_identity(base, out) ? 1 : 0; }

}  // namespace

void app_fill_netplay_upcalls() {
  NpUpcalls &t = netplay_upcalls;
  t.profile_present = profile_present;
  t.profile_committed = profile_committed;
  t.rollback_supported = rollback_supported;
  t.session_id = session_id;
  t.content_identity = content_identity;
  t.savestates_supported = savestates_supported;
  t.force_sw_gpu = psx_frontend_netplay_force_sw_gpu;
  lobby_fill_netplay_upcalls();
}
