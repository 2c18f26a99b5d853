// The netplay session's entries of the machine's service table
// (core/services.h). Its own archive member: it names the session's entry
// points, so a program that stands in for them binds the table to its own.
#include "netplay/netplay.h"

#include "core/services.h"

extern "C" void psx_netplay_services_install(void) {
  PsxServices &t = g_psx_services;
  t.netplay_active = psx_netplay_active;
  t.netplay_pump = psx_netplay_pump;
  t.netplay_is_resimulating = psx_netplay_is_resimulating;
  t.netplay_cd_bisect_active = psx_netplay_cd_bisect_active;
  t.netplay_sim_tick = psx_netplay_sim_tick;
  t.netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
  t.selfcheck_enabled = psx_selfcheck_enabled;
  t.netplay_poll_snap = psx_netplay_poll_snap;
  t.selfcheck_poll = psx_selfcheck_poll;
  t.netplay_scheduler_resume_pc = psx_netplay_scheduler_resume_pc;
}
