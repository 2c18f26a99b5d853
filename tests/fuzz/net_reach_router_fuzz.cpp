// A router's answers: SSDP LOCATION, element texts and the WAN service of a
// device description, absolute URLs, NAT-PMP answers, the route listing,
// the HTTP split and the HTTP client's header scan over a full response
// buffer. Outputs stay within their capacities and inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/router_msg.h"

namespace {

void router_check_text(const char *out, size_t cap) {
  if (!memchr(out, 0, cap)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *t = text.c_str();  // cut at the first NUL, as the readers see it
  char out[64];
  tnet_hr_ssdp_location(t, out, sizeof out);
  router_check_text(out, sizeof out);
  tnet_hr_xml_text(t, "NewExternalIPAddress", out, sizeof out);
  router_check_text(out, sizeof out);
  char control[96], service[40];
  tnet_hr_igd_control_url(t, "http://10.0.1.1:5000/dir/desc.xml", control, sizeof control, service, sizeof service);
  router_check_text(control, sizeof control);
  router_check_text(service, sizeof service);
  char url[80];
  tnet_hr_absolute_url(t, "http://10.0.1.1:5000/dir/desc.xml", url, sizeof url);
  router_check_text(url, sizeof url);
  tnet_hr_absolute_url("x", t, url, sizeof url);
  router_check_text(url, sizeof url);
  char host[128], path[512];
  uint16_t port = 0;
  if (url_parts(t, host, &port, path) && (port == 0 || !host[0] || path[0] != '/')) std::abort();
  char gw[20];
  if (tnet_hr_gateway_from_route(t, gw, sizeof gw)) router_check_text(gw, sizeof gw);

  uint16_t mapped = 0, result = 0, internal = 0;
  if (tnet_hr_natpmp_parse_mapping_ex(data, size, &internal, &mapped, &result) && (size < 16 || result != 0))
    std::abort();
  char pub[16];
  if (tnet_hr_natpmp_parse_address(data, size, pub, sizeof pub) && size < 12) std::abort();

  int status = 0;
  const char *body = nullptr;
  size_t body_len = 0;
  if (tnet_hr_http_split(text.data(), size, &status, &body, &body_len) &&
      (body < text.data() || body + body_len != text.data() + size))
    std::abort();

  // The client's header scan over what a server sent (at most 65,535 bytes).
  tnet_http_client c{};
  c.sock = -1;
  c.response = static_cast<char *>(std::malloc(TNET_HTTP_RESPONSE_MAX + 1));
  if (!c.response) return 0;
  c.response_len = size < size_t{TNET_HTTP_RESPONSE_MAX} ? size : size_t{TNET_HTTP_RESPONSE_MAX};
  std::memcpy(c.response, data, c.response_len);
  c.response[c.response_len] = '\0';
  http_scan_headers(&c);
  if (c.body_offset > c.response_len || c.content_length > TNET_HTTP_RESPONSE_MAX * 10 + 9) std::abort();
  http_free(&c);
  return 0;
}
