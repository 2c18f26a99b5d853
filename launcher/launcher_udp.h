// UDP port probes and endpoint texts for the launcher's direct-match pages.
// Each probe holds its socket only for the call.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_NETPLAY_DEFAULT_PORT 7777

int launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int start, int count);
int launcher_udp_prepare_guest_bind(char *buf, size_t size);
int launcher_endpoint_port(const char *text);
int launcher_endpoint_set_port(char *buf, size_t size, int port);

#ifdef __cplusplus
}  // extern "C"
#endif
