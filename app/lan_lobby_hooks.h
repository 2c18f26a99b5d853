// Fills the LAN lobby's BIOS path hooks (app/lan_lobby_hooks.cpp).
#pragma once

void app_fill_lan_lobby_hooks();
