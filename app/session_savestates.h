// Save states and rewind for a session with a configured entry point: the
// disc scope and roster of slot names, the per-BIOS state folder beside the
// memory cards, and rewind from its switches.
#pragma once

struct SessionPlan;

void session_configure_save_states(const SessionPlan &plan);
