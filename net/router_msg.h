// The messages of router port opening: SSDP search requests and answers,
// the UPnP device description and SOAP bodies, NAT-PMP (RFC 6886) requests
// and answers, the HTTP response split, and the default gateway from the
// kernel's routing table. Text handling without state; nothing logs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_NATPMP_PORT = 5351,
  TNET_SSDP_PORT = 1900,
  TNET_SSDP_MAX = 320,  // a search request must be shorter than this
};

// The SSDP M-SEARCH request for `search_target`: its length, or -1 when it
// would not be shorter than 320 bytes (or `cap`).
int tnet_hr_ssdp_search(const char* search_target, char* out, size_t cap);
// 1 with the LOCATION header's value of an SSDP answer, 0 when absent/empty.
int tnet_hr_ssdp_location(const char* answer, char* out, size_t cap);
// 1 with the text of element `name` (also with a namespace prefix on its
// tag; not with attributes), 0 when not found or not closed.
int tnet_hr_xml_text(const char* xml, const char* name, char* out, size_t cap);
// 1 with `url` made absolute against `base`; 0 only for missing arguments.
int tnet_hr_absolute_url(const char* url, const char* base, char* out, size_t cap);
// 1 when a WAN connection service with a control URL was found (preference
// WANIPConnection:2, WANIPConnection:1, WANPPPConnection:1).
int tnet_hr_igd_control_url(const char* description, const char* base, char* control, size_t control_cap,
                            char* service, size_t service_cap);
// The SOAP envelope of `action` with `pairs` (name, value) arguments, the
// values escaped for XML (& < >). 1 when it fitted whole, else 0.
int tnet_hr_soap_body(const char* service_type, const char* action, const char* const (*pairs)[2],
                      size_t pair_count, char* out, size_t cap);
// The 2-byte NAT-PMP public-address request.
void tnet_hr_natpmp_address_request(uint8_t out[2]);
// The 12-byte NAT-PMP UDP mapping request.
void tnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s);
// 1 for an accepted mapping answer with result 0; the result code is written
// for any answer of the right version, opcode and length.
int tnet_hr_natpmp_parse_mapping(const void* data, size_t len, uint16_t* mapped_port, uint16_t* result);
// As tnet_hr_natpmp_parse_mapping, also giving the internal port the answer
// names (bytes 8-9).
int tnet_hr_natpmp_parse_mapping_ex(const void* data, size_t len, uint16_t* internal_port,
                                    uint16_t* mapped_port, uint16_t* result);
// 1 for an accepted public-address answer ("%u.%u.%u.%u" when asked).
int tnet_hr_natpmp_parse_address(const void* data, size_t len, char* out, size_t cap);
// 1 with the default gateway of a /proc/net/route listing, 0 when none.
int tnet_hr_gateway_from_route(const char* route_text, char* out, size_t cap);
// 1 for a response beginning "HTTP/"; the status, body and body length.
int tnet_hr_http_split(const char* response, size_t len, int* status, const char** body, size_t* body_len);
// 1 with the default IPv4 gateway of the system's routing table.
int tnet_hr_default_gateway(char* out, size_t cap);

}  // extern "C"
