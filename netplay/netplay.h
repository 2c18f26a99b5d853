// Netplay session: the queries and pump the guest machine core calls.
#pragma once

extern "C" {

int psx_netplay_active(void);
void psx_netplay_pump(void);

}  // extern "C"
