// Fills the LAN lobby's hooks: program folder, BIOS paths, OpenBIOS switch (app/lan_lobby_hooks.cpp).
#pragma once

void app_fill_lan_lobby_hooks();
