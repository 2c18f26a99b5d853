#include "net/http_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/os.h"
#include "net/router_msg.h"

namespace {

void http_close_socket(tnet_http_client* c) {
  if (c->opened && c->sock >= 0) ::close(c->sock);
  c->sock = -1;
  c->opened = 0;
}

int http_fail(tnet_http_client* c) {
  http_close_socket(c);
  c->state = TNET_HTTP_FAILED;
  return c->state;
}

int http_complete(tnet_http_client* c) {
  http_close_socket(c);
  c->response[c->response_len] = '\0';
  http_scan_headers(c);
  int status = 0;
  if (c->response_len < 12 || std::memcmp(c->response, "HTTP/", 5) != 0 ||
      !tnet_hr_http_split(c->response, c->response_len, &status, nullptr, nullptr))
    return http_fail(c);
  c->status = status;
  c->state = TNET_HTTP_DONE;
  return c->state;
}

}  // namespace

void sock_close(int32_t* s) {
  if (s && *s >= 0) {
    ::close(*s);
    *s = -1;
  }
}

int sock_err_would_block(void) {
  const int e = errno;
  return e == EINPROGRESS || e == EAGAIN || e == EWOULDBLOCK;
}

int url_parts(const char* url, char* host, uint16_t* port, char* path) {
  if (!url || !host || !port || !path) return 0;
  host[0] = '\0';
  path[0] = '\0';
  *port = 0;
  if (!std::strstr(url, "://") || std::strncmp(url, "http://", 7) != 0) return 0;
  const char* h = url + 7;
  const char* slash = std::strchr(h, '/');
  const size_t hostport_len = slash ? static_cast<size_t>(slash - h) : std::strlen(h);
  const char* colon = static_cast<const char*>(std::memchr(h, ':', hostport_len));
  const size_t host_len = colon ? static_cast<size_t>(colon - h) : hostport_len;
  if (host_len == 0) return 0;
  unsigned long p = 80;
  if (colon) {
    const char* d = colon + 1;
    const char* e = h + hostport_len;
    if (d == e) return 0;
    p = 0;
    for (; d < e; ++d) {
      if (*d < '0' || *d > '9') return 0;
      p = p * 10 + static_cast<unsigned long>(*d - '0');
      if (p > 65535) return 0;
    }
  }
  if (p == 0) return 0;
  const size_t hc = host_len < 127 ? host_len : 127;
  std::memcpy(host, h, hc);
  host[hc] = '\0';
  std::snprintf(path, 512, "%s", slash ? slash : "/");
  *port = static_cast<uint16_t>(p);
  return 1;
}

int local_ip_toward(const char* host, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  sockaddr_in to{};
  if (!host || !*host || tnet_os_resolve_sockaddr(host, 9, &to) != 0) return 0;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  int ok = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
      inet_ntop(AF_INET, &local.sin_addr, out, 48);
      ok = 1;
    }
  }
  ::close(s);
  return ok;
}

void http_reset(tnet_http_client* c) {
  if (!c) return;
  http_close_socket(c);
  std::free(c->request);
  c->request = nullptr;
  c->request_len = 0;
  c->request_sent = 0;
  c->response_len = 0;
  if (c->response) c->response[0] = '\0';
  c->content_length = 0;
  c->body_offset = 0;
  c->deadline_ms = 0;
  c->status = 0;
  c->state = TNET_HTTP_IDLE;
}

void http_free(tnet_http_client* c) {
  if (!c) return;
  http_reset(c);
  std::free(c->response);
  c->response = nullptr;
}

void http_scan_headers(tnet_http_client* c) {
  if (!c || !c->response || c->body_offset) return;
  const char* r = c->response;
  const size_t n = c->response_len;
  size_t end = 0;
  for (size_t i = 0; i + 3 < n; ++i)
    if (std::memcmp(r + i, "\r\n\r\n", 4) == 0) {
      end = i + 4;
      break;
    }
  if (!end) return;
  c->body_offset = end;
  static const char kName[] = "content-length";
  const size_t nl = sizeof kName - 1;
  for (size_t i = 0; i + nl < end; ++i) {
    if (strncasecmp(r + i, kName, nl) != 0) continue;
    size_t j = i + nl;
    while (j < end && (r[j] == ' ' || r[j] == '\t')) ++j;
    if (j >= end || r[j] != ':') continue;
    ++j;
    while (j < end && (r[j] == ' ' || r[j] == '\t')) ++j;
    size_t v = 0;
    bool any = false;
    while (j < end && r[j] >= '0' && r[j] <= '9' && v <= TNET_HTTP_RESPONSE_MAX) {
      v = v * 10 + static_cast<size_t>(r[j] - '0');
      ++j;
      any = true;
    }
    if (any) c->content_length = v;
    break;
  }
}

int http_begin(tnet_http_client* c, const char* url, const char* soap_action, const char* body, int timeout_ms) {
  if (!c) return -1;
  if (!c->opened) c->sock = -1;
  http_reset(c);
  char host[128];
  char path[512];
  uint16_t port = 0;
  if (!url || !url_parts(url, host, &port, path)) return -1;
  sockaddr_in to{};
  if (tnet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
  if (!c->response) {
    c->response = static_cast<char*>(std::malloc(TNET_HTTP_RESPONSE_MAX + 1));
    if (!c->response) return -1;
    c->response[0] = '\0';
  }
  const size_t body_len = body ? std::strlen(body) : 0;
  const size_t action_len = soap_action ? std::strlen(soap_action) : 0;
  const size_t cap = std::strlen(path) + body_len + action_len + 1024;
  c->request = static_cast<char*>(std::malloc(cap));
  if (!c->request) return -1;
  int n;
  if (!soap_action) {
    n = std::snprintf(c->request, cap,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: tarvic-net\r\nAccept: text/xml\r\n"
                      "Connection: close\r\n\r\n",
                      path, host, static_cast<unsigned>(port));
  } else {
    n = std::snprintf(c->request, cap,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: tarvic-net\r\n"
                      "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\n"
                      "Connection: close\r\n\r\n%s",
                      path, host, static_cast<unsigned>(port), soap_action, static_cast<unsigned>(body_len),
                      body ? body : "");
  }
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    http_reset(c);
    return -1;
  }
  c->request_len = static_cast<size_t>(n);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    http_reset(c);
    return -1;
  }
  c->sock = s;
  c->opened = 1;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && !sock_err_would_block()) {
    http_reset(c);
    return -1;
  }
  c->deadline_ms = tnet_os_monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  c->state = TNET_HTTP_CONNECTING;
  return 0;
}

int http_pump(tnet_http_client* c) {
  if (!c) return TNET_HTTP_FAILED;
  if (c->state == TNET_HTTP_IDLE || c->state == TNET_HTTP_DONE || c->state == TNET_HTTP_FAILED) return c->state;
  if (tnet_os_monotonic_ms() >= c->deadline_ms) {
    if (c->state == TNET_HTTP_RECEIVING && c->body_offset) return http_complete(c);
    return http_fail(c);
  }
  if (c->state == TNET_HTTP_CONNECTING) {
    pollfd pfd{c->sock, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, 0);
    if (r < 0) return http_fail(c);
    if (r == 0) return c->state;
    int err = 0;
    socklen_t len = sizeof err;
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) ||
        ::getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return http_fail(c);
    if (!(pfd.revents & POLLOUT)) return c->state;
    c->state = TNET_HTTP_SENDING;
  }
  if (c->state == TNET_HTTP_SENDING) {
    while (c->request_sent < c->request_len) {
      const ssize_t n = ::send(c->sock, c->request + c->request_sent, c->request_len - c->request_sent, MSG_NOSIGNAL);
      if (n < 0 && sock_err_would_block()) return c->state;
      if (n <= 0) return http_fail(c);
      c->request_sent += static_cast<size_t>(n);
    }
    c->state = TNET_HTTP_RECEIVING;
  }
  // Receiving.
  for (;;) {
    if (c->response_len >= TNET_HTTP_RESPONSE_MAX) return http_complete(c);
    const ssize_t n = ::recv(c->sock, c->response + c->response_len, TNET_HTTP_RESPONSE_MAX - c->response_len, 0);
    if (n == 0) return http_complete(c);
    if (n < 0) {
      if (sock_err_would_block()) return c->state;
      return c->body_offset ? http_complete(c) : http_fail(c);
    }
    c->response_len += static_cast<size_t>(n);
    c->response[c->response_len] = '\0';
    http_scan_headers(c);
    if (c->body_offset && c->content_length && c->response_len - c->body_offset >= c->content_length)
      return http_complete(c);
  }
}

const char* http_body(const tnet_http_client* c, size_t* len) {
  if (len) *len = 0;
  if (!c || c->state != TNET_HTTP_DONE || !c->response) return nullptr;
  const char* body = nullptr;
  size_t body_len = 0;
  tnet_hr_http_split(c->response, c->response_len, nullptr, &body, &body_len);
  if (len) *len = body_len;
  return body;
}
