// Netplay session: the queries and pump the guest machine core calls.
#pragma once

#include <cstdint>

extern "C" {

int psx_netplay_active(void);
void psx_netplay_pump(void);
// The last good basic-block PC recorded by the rollback code (0: none).
uint32_t psx_netplay_rb_sticky_bb_pc(void);

}  // extern "C"
