// The lobby connection: connect and disconnect, the HTTP upgrade, the frame
// reader, the outgoing queue, the pump and the player's identity.
//
// The upgrade counts only when the server answers "HTTP/1.1 101" with the
// accept key that belongs to the key we sent. Server frames must be
// unmasked and use at most the 16-bit length form; anything else, a frame
// that cannot fit the receive buffer, a close frame, a read error or a
// failed write ends the connection. The identity (display name, game name
// and version, disc fingerprint) survives every disconnect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/env.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_connect_worker.h"
#include "lobby/psx_lobby_wire.h"
#include "mods/kelvantor_plugin.h"
#include "net/websocket.h"

namespace {

constexpr int kConnMaxReceivesPerPump = 256;  // a flooding server cannot hold the pump

char g_conn_expect_accept[TNET_WS_ACCEPT_KEY_SIZE];  // the accept key the server must answer
char g_conn_frame_text[PSX_LOBBY_MAX_MESSAGE + 1];   // one received text, handed to the handler
void (*g_conn_text_sink)(const char *) = nullptr;    // tests' stand-in for the handler

bool conn_open() { return g_lc.connected && g_lc.fd >= 0; }

void conn_stop_side_activities() {
  g_lc.in_match = 0;
  lobby_room_probes_close(g_lc.launch_pending);
  lobby_list_rtt_close();
  lobby_lan_beacon_close_all();
  lobby_host_adv_stop();
}

void conn_close_and_reset() {
  if (g_lc.connected && g_lc.fd >= 0) close(g_lc.fd);
  g_lc.fd = -1;
  lobby_client_reset_keep_identity();
}

// Takes a connected socket whose upgrade request carried `key`: false
// (socket closed) when it cannot be made non-blocking or the key is unusable.
bool conn_take_socket(int fd, const char *key) {
  if (conn_open()) {  // cannot happen: a connect runs only while closed
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      tnet_ws_accept_key(key, g_conn_expect_accept) != 0) {
    close(fd);
    return false;
  }
  g_lc.fd = fd;
  g_lc.server_ip[0] = '\0';
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0) {
    if (peer.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, g_lc.server_ip, sizeof g_lc.server_ip);
    } else if (peer.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, g_lc.server_ip,
                sizeof g_lc.server_ip);
    }
  }
  if (g_lc.server_ip[0] && std::strcmp(g_lc.server_ip, g_lc.url_host) != 0) {
    std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.server_ip, g_lc.url_host);
  }
  g_lc.connected = 1;
  g_lc.ws_open = 0;
  g_lc.handshake_len = 0;
  return true;
}

// Takes a finished connect worker's socket.
void conn_collect_worker() {
  LobbyConnectResult r{};
  if (lobby_finish_connect_worker(&r)) conn_take_socket(r.fd, r.key);
}

// The value of header `name` in the response head (lines after the status
// line), spaces and tabs trimmed; false when absent.
bool conn_header_value(const char *head, size_t head_len, const char *name, const char **value, size_t *value_len) {
  const size_t name_len = std::strlen(name);
  const char *end = head + head_len;
  const char *line = static_cast<const char *>(std::memchr(head, '\n', head_len));
  while (line && line + 1 < end) {
    ++line;
    const char *eol = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char *stop = eol ? eol : end;
    if (static_cast<size_t>(stop - line) > name_len && line[name_len] == ':' &&
        strncasecmp(line, name, name_len) == 0) {
      const char *v = line + name_len + 1;
      const char *e = stop;
      while (v < e && (*v == ' ' || *v == '\t')) ++v;
      while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) --e;
      *value = v;
      *value_len = static_cast<size_t>(e - v);
      return true;
    }
    line = eol;
  }
  return false;
}

// Whether a complete response head answers the upgrade we asked for.
bool conn_upgrade_accepted(const char *head, size_t head_len) {
  static constexpr char kStatus[] = "HTTP/1.1 101";
  const size_t status_len = sizeof kStatus - 1;
  if (head_len <= status_len || std::memcmp(head, kStatus, status_len) != 0) return false;
  if (head[status_len] != ' ' && head[status_len] != '\r') return false;
  const char *v = nullptr;
  size_t n = 0;
  if (!conn_header_value(head, head_len, "Sec-WebSocket-Accept", &v, &n)) return false;
  return n == std::strlen(g_conn_expect_accept) && std::memcmp(v, g_conn_expect_accept, n) == 0;
}

// Reads the upgrade response; opens the WebSocket once it is complete.
void conn_read_upgrade() {
  char chunk[PSX_LOBBY_HANDSHAKE_RX];
  const ssize_t r = recv(g_lc.fd, chunk, sizeof chunk, 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (r <= 0) {
    psx_lobby_disconnect();
    return;
  }
  const size_t got = static_cast<size_t>(r);
  if (g_lc.handshake_len + got >= PSX_LOBBY_HANDSHAKE_RX) {
    std::fprintf(stderr, "psx_lobby: WS upgrade refused (response head too long)\n");
    psx_lobby_disconnect();
    return;
  }
  std::memcpy(g_lc.handshake_rx + g_lc.handshake_len, chunk, got);
  g_lc.handshake_len += got;
  g_lc.handshake_rx[g_lc.handshake_len] = '\0';
  const char *blank = static_cast<const char *>(memmem(g_lc.handshake_rx, g_lc.handshake_len, "\r\n\r\n", 4));
  if (!blank) return;
  const size_t head_len = static_cast<size_t>(blank - g_lc.handshake_rx) + 2;
  if (!conn_upgrade_accepted(g_lc.handshake_rx, head_len)) {
    std::fprintf(stderr, "psx_lobby: WS upgrade refused (no 101 with the expected accept key)\n");
    psx_lobby_disconnect();
    return;
  }
  g_lc.ws_open = 1;
  const size_t tail_at = head_len + 2;
  const size_t tail = static_cast<size_t>(g_lc.handshake_len) - tail_at;
  std::memcpy(g_lc.ws_rx, g_lc.handshake_rx + tail_at, tail);
  g_lc.ws_len = tail;
  g_lc.handshake_len = 0;
  g_lc.handshake_rx[0] = '\0';
  flush_pending();
  if (!conn_open()) return;
  drain_ws_pending();
}

// Flushes, parses and receives while the WebSocket is open; false when the
// connection was lost.
bool conn_receive() {
  flush_pending();
  if (!conn_open()) return false;
  drain_ws_pending();
  if (!conn_open()) return false;
  for (int i = 0; i < kConnMaxReceivesPerPump; ++i) {
    const size_t room = PSX_LOBBY_WS_RX - static_cast<size_t>(g_lc.ws_len);
    if (room == 0) {
      psx_lobby_disconnect();
      return false;
    }
    const ssize_t r = recv(g_lc.fd, g_lc.ws_rx + g_lc.ws_len, room, 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      psx_lobby_disconnect();
      return false;
    }
    g_lc.ws_len += static_cast<uint64_t>(r);
    drain_ws_pending();
    if (!conn_open()) return false;
  }
  return true;
}

}  // namespace

// ---- frames and the queue ---------------------------------------------------

void drain_ws_pending() {
  size_t pos = 0;
  const uint8_t *rx = g_lc.ws_rx;
  while (g_lc.ws_len - pos >= 2) {
    const size_t avail = static_cast<size_t>(g_lc.ws_len) - pos;
    const uint8_t opcode = rx[pos] & 0x0F;
    const uint8_t len7 = rx[pos + 1] & 0x7F;
    if ((rx[pos + 1] & 0x80) || len7 == 127) {
      std::fprintf(stderr, "psx_lobby: WS frame refused (%s)\n",
                   (rx[pos + 1] & 0x80) ? "masked by the server" : "64-bit length");
      psx_lobby_disconnect();
      return;
    }
    size_t header = 2;
    size_t payload = len7;
    if (len7 == 126) {
      if (avail < 4) break;
      payload = (static_cast<size_t>(rx[pos + 2]) << 8) | rx[pos + 3];
      header = 4;
    }
    if (header + payload > PSX_LOBBY_WS_RX) {  // can never complete in the buffer
      psx_lobby_disconnect();
      return;
    }
    if (avail < header + payload) break;
    const uint8_t *body = rx + pos + header;
    pos += header + payload;
    if (opcode == 0x1 && payload <= PSX_LOBBY_MAX_MESSAGE) {
      std::memcpy(g_conn_frame_text, body, payload);
      g_conn_frame_text[payload] = '\0';
      if (g_conn_text_sink) g_conn_text_sink(g_conn_frame_text);
      else handle_server_json(g_conn_frame_text);
      if (!g_lc.ws_open || g_lc.fd < 0) return;  // the handler's work lost the connection
    } else if (opcode == 0x8) {
      psx_lobby_disconnect();
      return;
    }
  }
  if (pos) {
    std::memmove(g_lc.ws_rx, g_lc.ws_rx + pos, static_cast<size_t>(g_lc.ws_len) - pos);
    g_lc.ws_len -= pos;
  }
}

int queue_send(const char *text) {
  if (!text || g_lc.out_count < 0 || g_lc.out_count >= PSX_LOBBY_OUT_QUEUE) return -1;
  const size_t len = strnlen(text, PSX_LOBBY_MAX_MESSAGE + 1);
  if (len > PSX_LOBBY_MAX_MESSAGE) return -1;
  std::memcpy(g_lc.out_queue[g_lc.out_count], text, len + 1);
  ++g_lc.out_count;
  return 0;
}

void flush_pending() {
  if (!g_lc.ws_open || g_lc.fd < 0) return;
  for (int i = 0; i < g_lc.out_count; ++i) {
    if (tnet_ws_write_text(g_lc.fd, g_lc.out_queue[i], 1) != 0) {
      std::fprintf(stderr, "psx_lobby: WS write failed -- disconnecting\n");
      psx_lobby_disconnect();
      return;
    }
  }
  g_lc.out_count = 0;
}

int lobby_write_now(const char *text) {
  if (!g_lc.ws_open || g_lc.fd < 0) return -1;
  if (tnet_ws_write_text(g_lc.fd, text, 1) != 0) {
    std::fprintf(stderr, "psx_lobby: WS write failed -- disconnecting\n");
    psx_lobby_disconnect();
    return -1;
  }
  return 0;
}

int lobby_queue_and_flush(const char *text) {
  const bool was_open = conn_open();
  const int rc = queue_send(text);
  flush_pending();
  if (rc != 0 || (was_open && !conn_open())) return -1;
  return 0;
}

void lobby_sync_disc_fp() {
  const std::string fp = KelvantorV4::psx_lobby_disc_fp();
  lobby_copy(g_lc.disc_fp, fp.c_str());
}

// ---- connection ---------------------------------------------------------------

extern "C" {

const char *psx_lobby_default_url(void) {
  const char *env = env_value_nonempty("PSX_NET_LOBBY_URL");
  return env ? env : KELVANTOR_LOBBY_DEFAULT_URL;
}

int psx_lobby_connect(const char *url) {
  if (conn_open() || lobby_connect_worker_connecting()) return 0;
  lobby_connect_worker_retire();
  conn_stop_side_activities();
  conn_close_and_reset();
  const char *target = url ? url : psx_lobby_default_url();
  if (parse_ws_url(target, &g_lc.url_port, g_lc.url_path, sizeof g_lc.url_path) != 0) return -1;
  return lobby_connect_worker_start(g_lc.url_host, g_lc.url_port, g_lc.url_path) == 0 ? 0 : -3;
}

int psx_lobby_connected(void) { return conn_open() ? 1 : 0; }

int psx_lobby_connecting(void) { return lobby_connect_worker_busy() ? 1 : 0; }

void psx_lobby_disconnect(void) {
  lobby_host_relay_leave();
  lobby_ice_handover_discard(1);
  lobby_ice_hub_destroy();
  lobby_connect_worker_cancel();
  automatch_reset_disconnect();
  conn_stop_side_activities();
  conn_close_and_reset();
}

void psx_lobby_pump(void) {
  lobby_automatch_probe_pump();
  lobby_host_relay_pump();
  lobby_ice_hub_pump();
  conn_collect_worker();
  if (!conn_open()) return;
  if (!g_lc.ws_open) {
    conn_read_upgrade();
    return;
  }
  if (!conn_receive()) return;
  lobby_side_pump();
}

// ---- identity -----------------------------------------------------------------

void psx_lobby_set_display_name(const char *name) {
  if (!name) return;
  char previous[sizeof g_lc.display_name];
  std::memcpy(previous, g_lc.display_name, sizeof previous);
  lobby_copy(g_lc.display_name, name);
  if (std::strcmp(previous, g_lc.display_name) != 0 && conn_open()) queue_hello();
}

const char *psx_lobby_display_name(void) { return g_lc.display_name; }

const char *psx_lobby_player_id(void) { return g_lc.player_id; }

void psx_lobby_set_game_identity(const char *name, const char *version) {
  lobby_copy(g_lc.game_name, name);
  lobby_copy(g_lc.game_version, version && *version ? version : "0.1.0");
}

const char *psx_lobby_game_version(void) {
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  if (profile && profile->version && profile->version[0]) return profile->version;
  return g_lc.game_version[0] ? g_lc.game_version : "0.1.0";
}

const char *psx_lobby_disc_fp(void) {
  lobby_sync_disc_fp();
  return g_lc.disc_fp;
}

}  // extern "C"

extern "C" int psx_lobby_ws_open(void) { return conn_open() && g_lc.ws_open ? 1 : 0; }

void lobby_set_text_sink_for_test(void (*sink)(const char *text)) { g_conn_text_sink = sink; }

int lobby_conn_adopt_for_test(int fd, const char *key) {
  psx_lobby_disconnect();
  return conn_take_socket(fd, key) ? 0 : -1;
}
