#include "host/player_devices.h"

PlayerInput g_players[2];
