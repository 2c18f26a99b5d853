// Mod runtime: the queries the guest machine core makes.
#pragma once

extern "C" {

// Non-zero while the caller runs inside a plugin host-output scope.
int psx_mod_host_output_scope(void);

}  // extern "C"
