// The lobby URL: "ws://host:port/path" with defaults for a missing port
// (8765) and path ("/"). Plain WebSocket only: "wss://" is refused.
#include <cstdlib>
#include <cstring>

#include "lobby/psx_lobby_wire.h"

namespace {

constexpr int kLobbyUrlDefaultPort = 8765;

void url_copy(char *out, size_t size, const char *from, size_t len) {
  if (!out || size == 0) return;
  if (len > size - 1) len = size - 1;
  std::memcpy(out, from, len);
  out[len] = '\0';
}

}  // namespace

int lobby_split_ws_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size) {
  if (!url) return -1;
  const char *rest = url;
  if (std::strncmp(rest, "wss://", 6) == 0) return -1;
  if (std::strncmp(rest, "ws://", 5) == 0) rest += 5;
  const char *slash = std::strchr(rest, '/');
  if (slash) {
    url_copy(path, path_size, slash, std::strlen(slash));
  } else {
    url_copy(path, path_size, "/", 1);
  }
  char hostpart[192];
  url_copy(hostpart, sizeof hostpart, rest, slash ? static_cast<size_t>(slash - rest) : std::strlen(rest));
  int p = kLobbyUrlDefaultPort;
  const char *colon = std::strrchr(hostpart, ':');
  if (colon && !std::strchr(hostpart, ']')) {
    p = std::atoi(colon + 1);
    hostpart[colon - hostpart] = '\0';
  }
  url_copy(host, host_size, hostpart, std::strlen(hostpart));
  if (port) *port = p;
  return 0;
}

int parse_ws_url(const char *url, int *port, char *path, size_t path_size) {
  return lobby_split_ws_url(url, g_lc.url_host, sizeof g_lc.url_host, port, path, path_size);
}
