// What the LAN lobby asks of the program: the program's folder (the room file
// lies beside the program, also when it runs from an AppImage), where the
// player's BIOS is (a chosen path beside the program, the path cached in
// "bios.cfg", a retail image found near the program), and the title's
// OpenBIOS switch.
#include "app/discovery.h"
#include "app/lan_lobby_hooks.h"
#include "app/launcher_bridge.h"
#include "lobby/lan_lobby.h"

extern std::string g_lnch_argv0;

void app_fill_lan_lobby_hooks() {
  KelvantorV4::LanLobbyHooks hooks;
  hooks.program_folder = [] { return exe_dir_from_argv(g_lnch_argv0.c_str()).string(); };
  hooks.resolve_hint = [](const char *hint) { return resolve_bios_path(hint ? hint : "", g_lnch_argv0.c_str()).string(); };
  hooks.cached_path = [] { return read_cached_path(g_lnch_argv0.c_str(), "bios.cfg").string(); };
  hooks.discovered_path = [] { return discover_retail_bios_near(g_lnch_argv0.c_str()).string(); };
  hooks.allow_openbios = [] { return g_lnch_switches.allow_open_bios; };
  KelvantorV4::ae_np_lan_set_hooks(hooks);
}
