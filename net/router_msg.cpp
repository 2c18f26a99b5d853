#include "net/router_msg.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/le_bytes.h"

namespace {

// Copies `n` bytes of `src` into `out` (capacity `cap`), cut to cap - 1.
void rm_copy(char* out, size_t cap, const char* src, size_t n) {
  if (!out || !cap) return;
  if (n > cap - 1) n = cap - 1;
  std::memcpy(out, src, n);
  out[n] = '\0';
}

bool rm_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int tnet_hr_ssdp_search(const char* search_target, char* out, size_t cap) {
  if (!search_target || !out || !cap) return -1;
  const int n = std::snprintf(out, cap,
                              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                              "MX: 2\r\nST: %s\r\n\r\n",
                              search_target);
  if (n < 0 || static_cast<size_t>(n) >= cap || n >= TNET_SSDP_MAX) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

int tnet_hr_ssdp_location(const char* answer, char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!answer || !out || !cap) return 0;
  const char* line = answer;
  while (*line) {
    const char* nl = std::strchr(line, '\n');
    const char* end = nl ? nl : line + std::strlen(line);
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
    if (colon && colon - line == 8 && strncasecmp(line, "location", 8) == 0) {
      const char* v = colon + 1;
      while (v < end && rm_blank(*v)) ++v;
      const char* ve = end;
      while (ve > v && (rm_blank(ve[-1]) || ve[-1] == '\r' || ve[-1] == '\n')) --ve;
      if (ve == v) return 0;
      rm_copy(out, cap, v, static_cast<size_t>(ve - v));
      return 1;
    }
    if (!nl) break;
    line = nl + 1;
  }
  return 0;
}

int tnet_hr_xml_text(const char* xml, const char* name, char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!xml || !name || !*name || !out || !cap) return 0;
  const size_t nl = std::strlen(name);
  for (const char* p = std::strstr(xml, name); p; p = std::strstr(p + 1, name)) {
    if (p[nl] != '>') continue;
    bool opens = false;
    if (p > xml && p[-1] == '<') {
      opens = true;
    } else if (p > xml && p[-1] == ':') {
      // "<prefix:name>": a prefix without blanks, not a closing tag.
      const char* q = p - 1;
      while (q > xml && q[-1] != '<' && q[-1] != '>' && !rm_blank(q[-1]) && q[-1] != '\n' && q[-1] != '\r' &&
             q[-1] != '/')
        --q;
      opens = q > xml && q[-1] == '<' && q < p - 1;
    }
    if (!opens) continue;
    const char* text = p + nl + 1;
    const char* close = std::strstr(text, "</");
    if (!close) return 0;
    rm_copy(out, cap, text, static_cast<size_t>(close - text));
    return 1;
  }
  return 0;
}

int tnet_hr_absolute_url(const char* url, const char* base, char* out, size_t cap) {
  if (!url || !out || !cap) return 0;
  const char* scheme = base ? std::strstr(base, "://") : nullptr;
  if (std::strstr(url, "://") || !scheme) {
    rm_copy(out, cap, url, std::strlen(url));
    return 1;
  }
  const char* slash = std::strchr(scheme + 3, '/');
  const size_t origin_len = slash ? static_cast<size_t>(slash - base) : std::strlen(base);
  char origin[256];
  rm_copy(origin, sizeof origin, base, origin_len);
  char path[512];
  if (slash)
    rm_copy(path, sizeof path, slash, std::strlen(slash));
  else
    std::snprintf(path, sizeof path, "/");
  if (url[0] == '/') {
    std::snprintf(out, cap, "%s%s", origin, url);
  } else {
    const char* last = std::strrchr(path, '/');
    const int dir_len = last ? static_cast<int>(last - path + 1) : 0;
    std::snprintf(out, cap, "%s%.*s%s", origin, dir_len, path, url);
  }
  return 1;
}

int tnet_hr_igd_control_url(const char* description, const char* base, char* control, size_t control_cap,
                            char* service, size_t service_cap) {
  if (control && control_cap) control[0] = '\0';
  if (service && service_cap) service[0] = '\0';
  if (!description) return 0;
  char url_base[256];
  const char* use_base = base;
  if (tnet_hr_xml_text(description, "URLBase", url_base, sizeof url_base) && url_base[0]) use_base = url_base;
  static const char* const kWanted[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                                        "urn:schemas-upnp-org:service:WANPPPConnection:1"};
  for (const char* wanted : kWanted) {
    for (const char* s = std::strstr(description, "<service>"); s; s = std::strstr(s + 9, "<service>")) {
      const char* e = std::strstr(s, "</service>");
      if (!e) break;
      char block[2048];
      rm_copy(block, sizeof block, s, static_cast<size_t>(e - s) + 10);
      char type[160];
      char ctl[512];
      if (!tnet_hr_xml_text(block, "serviceType", type, sizeof type) || std::strcmp(type, wanted) != 0) continue;
      if (!tnet_hr_xml_text(block, "controlURL", ctl, sizeof ctl) || !ctl[0]) continue;
      char absolute[512];
      tnet_hr_absolute_url(ctl, use_base, absolute, sizeof absolute);
      if (control && control_cap) rm_copy(control, control_cap, absolute, std::strlen(absolute));
      if (service && service_cap) rm_copy(service, service_cap, type, std::strlen(type));
      return 1;
    }
  }
  return 0;
}

int tnet_hr_soap_body(const char* service_type, const char* action, const char* const (*pairs)[2],
                      size_t pair_count, char* out, size_t cap) {
  if (!service_type || !action || !out || !cap || (pair_count && !pairs)) return 0;
  std::string body =
      "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  body += "<u:";
  body += action;
  body += " xmlns:u=\"";
  body += service_type;
  body += "\">";
  for (size_t i = 0; i < pair_count; ++i) {
    const char* name = pairs[i][0] ? pairs[i][0] : "";
    const char* value = pairs[i][1] ? pairs[i][1] : "";
    body += '<';
    body += name;
    body += '>';
    for (const char* v = value; *v; ++v) {
      if (*v == '&')
        body += "&amp;";
      else if (*v == '<')
        body += "&lt;";
      else if (*v == '>')
        body += "&gt;";
      else
        body += *v;
    }
    body += "</";
    body += name;
    body += '>';
  }
  body += "</u:";
  body += action;
  body += "></s:Body></s:Envelope>\r\n";
  if (body.size() >= cap) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, body.c_str(), body.size() + 1);
  return 1;
}

void tnet_hr_natpmp_address_request(uint8_t out[2]) {
  out[0] = 0;
  out[1] = 0;
}

void tnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s) {
  out[0] = 0;
  out[1] = 1;
  le_bytes::be_put16(out + 2, 0);
  le_bytes::be_put16(out + 4, internal_port);
  le_bytes::be_put16(out + 6, external_port);
  le_bytes::be_put32(out + 8, lifetime_s);
}

int tnet_hr_natpmp_parse_mapping_ex(const void* data, size_t len, uint16_t* internal_port,
                                    uint16_t* mapped_port, uint16_t* result) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || len < 16 || p[0] != 0 || p[1] != 129) return 0;
  const uint16_t code = le_bytes::be_get16(p + 2);
  if (result) *result = code;
  if (code != 0) return 0;
  if (internal_port) *internal_port = le_bytes::be_get16(p + 8);
  if (mapped_port) *mapped_port = le_bytes::be_get16(p + 10);
  return 1;
}

int tnet_hr_natpmp_parse_mapping(const void* data, size_t len, uint16_t* mapped_port, uint16_t* result) {
  return tnet_hr_natpmp_parse_mapping_ex(data, len, nullptr, mapped_port, result);
}

int tnet_hr_natpmp_parse_address(const void* data, size_t len, char* out, size_t cap) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || len < 12 || p[0] != 0 || p[1] != 128 || le_bytes::be_get16(p + 2) != 0) return 0;
  if (out && cap) std::snprintf(out, cap, "%u.%u.%u.%u", p[8], p[9], p[10], p[11]);
  return 1;
}

int tnet_hr_gateway_from_route(const char* route_text, char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!route_text || !out || !cap) return 0;
  const char* line = std::strchr(route_text, '\n');  // the header is skipped
  while (line && *line) {
    ++line;
    const char* nl = std::strchr(line, '\n');
    const size_t len = nl ? static_cast<size_t>(nl - line) : std::strlen(line);
    char copy[512];
    rm_copy(copy, sizeof copy, line, len);
    char iface[32], dest[32], gw[32];
    if (std::sscanf(copy, "%31s %31s %31s", iface, dest, gw) == 3 && std::strcmp(dest, "00000000") == 0 &&
        std::strcmp(gw, "00000000") != 0) {
      char* end = nullptr;
      const unsigned long g = std::strtoul(gw, &end, 16);
      if (end && *end == '\0' && g <= 0xFFFFFFFFul) {
        std::snprintf(out, cap, "%lu.%lu.%lu.%lu", g & 255, (g >> 8) & 255, (g >> 16) & 255, (g >> 24) & 255);
        return 1;
      }
    }
    line = nl;
  }
  return 0;
}

int tnet_hr_http_split(const char* response, size_t len, int* status, const char** body, size_t* body_len) {
  if (status) *status = 0;
  if (body) *body = response ? response + len : nullptr;
  if (body_len) *body_len = 0;
  if (!response || len < 12 || std::memcmp(response, "HTTP/", 5) != 0) return 0;
  const char* blank = static_cast<const char*>(std::memchr(response + 5, ' ', len - 5));
  if (status && blank && static_cast<size_t>(response + len - blank) > 4) {
    int code = 0;
    for (const char* d = blank + 1; d < response + len && *d >= '0' && *d <= '9' && code < 100000; ++d)
      code = code * 10 + (*d - '0');
    *status = code;
  }
  const char* start = nullptr;
  for (size_t i = 0; i + 3 < len; ++i)
    if (std::memcmp(response + i, "\r\n\r\n", 4) == 0) {
      start = response + i + 4;
      break;
    }
  if (!start)
    for (size_t i = 0; i + 1 < len; ++i)
      if (response[i] == '\n' && response[i + 1] == '\n') {
        start = response + i + 2;
        break;
      }
  if (start) {
    if (body) *body = start;
    if (body_len) *body_len = static_cast<size_t>(response + len - start);
  }
  return 1;
}

int tnet_hr_default_gateway(char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!out || !cap) return 0;
  // The calling thread's namespace first (a thread may have entered another).
  for (const char* path : {"/proc/thread-self/net/route", "/proc/net/route"}) {
    std::FILE* f = std::fopen(path, "re");
    if (!f) continue;
    // The kernel's listing is read to its end or to 64 KiB, whichever is first.
    std::string text;
    char chunk[4096];
    size_t n;
    while (text.size() < 65536 && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return tnet_hr_gateway_from_route(text.c_str(), out, cap);
  }
  return 0;
}
