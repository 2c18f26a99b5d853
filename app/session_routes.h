// Session boot's side of input routes: the identity inputs, the route disc
// roster and the console-event executor; the admission of the route named by
// PSX_INPUT_ROUTE_FILE; the identity check once the BIOS mode is known.
#pragma once

#include <string>

struct SessionPlan;

// Sets the input-route holder's product (serial, disc, BIOS), its disc
// roster, the executor and the digest cache file in the card folder. False
// (after printing why) when the roster cannot be set up.
bool session_route_identity_setup(const SessionPlan &plan, const std::string &disc_serial);

// Admits PSX_INPUT_ROUTE_FILE when it is set: answers 0 to go on, or the
// exit code (2) after a refusal.
int session_route_admit(bool netplay);

// With a route file set: 0 to go on, else the exit status (2) after the
// differences were printed.
int session_route_verify(bool hle, bool boot_skip);
