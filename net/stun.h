// STUN public-endpoint discovery (RFC 5389 binding request without
// attributes): one blocking exchange with a bounded budget (at most 1000 ms)
// that asks a STUN server which address and port it saw the request come
// from, the binding-response parser that router port opening also uses, and
// two wrappers that write the result as text.
//
// No public server is built in: the default server host is a process
// setting that starts empty (tnet_stun_set_default_server); with no host the
// exchange ends with -2 before anything is sent.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_STUN_DEFAULT_PORT = 19302,
  TNET_STUN_DEFAULT_TIMEOUT_MS = 750,
  TNET_STUN_MAX_BUDGET_MS = 1000,
  TNET_STUN_REQUEST_BYTES = 20,
};

// Discovery error codes.
enum {
  TNET_STUN_OK = 0,
  TNET_STUN_ERR_ARGS = -1,
  TNET_STUN_ERR_RESOLVE = -2,
  TNET_STUN_ERR_SOCKET = -3,
  TNET_STUN_ERR_TIMEOUT = -4,
  TNET_STUN_ERR_MALFORMED = -5,
  TNET_STUN_ERR_RANDOM = -6,
  TNET_STUN_ERR_BIND = -7,
};

struct tnet_external_ipv4_config {
  const char* stun_host;  // null or empty: the default server setting
  uint16_t stun_port;     // 0: 19302
  int32_t timeout_ms;     // 0 or less: 750; never more than 1000 in effect
};

// The default STUN server host (a setting; empty unless set). The text is
// copied (at most 127 characters); null clears it.
void tnet_stun_set_default_server(const char* host);
// The current default host text (empty when unset); valid until the next set.
const char* tnet_stun_default_server(void);

void tnet_external_ipv4_config_init(tnet_external_ipv4_config* cfg);
// From any local address: the public address "%u.%u.%u.%u".
int tnet_external_ipv4_discover(const tnet_external_ipv4_config* cfg, char* out, size_t cap);
// From the given local "host:port" (port non-zero): the public "%s:%u".
int tnet_external_udp_endpoint_discover(const tnet_external_ipv4_config* cfg, const char* local_bind,
                                        char* out, size_t cap);

// 0 with the mapped address (host order) and port; 1 for a response of
// another transaction; -1 for anything else.
int tnet_stun_parse_binding_response_ex(const void* data, size_t len, const uint8_t txid[12], uint32_t* addr,
                                        uint16_t* port);
int tnet_stun_parse_binding_response(const void* data, size_t len, const uint8_t txid[12], uint32_t* addr);
// The 20-byte binding request for `txid`.
void tnet_stun_build_binding_request(uint8_t out[TNET_STUN_REQUEST_BYTES], const uint8_t txid[12]);

// The exchange itself; `local_bind` may be null (any address, port 0).
int stun_binding_discover(const tnet_external_ipv4_config* cfg, const char* local_bind, uint32_t* addr,
                          uint16_t* port);

}  // extern "C"
