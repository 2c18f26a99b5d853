// The lobby client's side of a netplay match: fills the session layer's
// lobby entries (netplay/netplay_upcalls.h) with answers from the client.
#pragma once

void lobby_fill_netplay_upcalls();
