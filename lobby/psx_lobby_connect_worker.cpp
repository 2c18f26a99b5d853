// The lobby's connect worker and its hand-off to the owner thread.
#include "lobby/psx_lobby_connect_worker.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kConnectLimitMs = 3000;

// Shared with the worker; the done flag is stored last (release) and read
// first (acquire).
std::atomic<int> g_lc_tcp_connecting{0};
std::atomic<int> g_connect_cancel{0};
std::atomic<int> g_connect_worker_done{0};
std::atomic<int> g_connect_worker_rc{-1};
std::atomic<int> g_connect_worker_fd{-1};
std::atomic<unsigned> g_connect_gen{0};
std::atomic<unsigned> g_connect_worker_gen{0};
char g_connect_worker_key[LOBBY_WS_KEY_TEXT];  // written before the done flag
// Owner thread only.
pthread_t g_connect_thread;
int g_connect_thread_valid = 0;

struct ConnectJob {
  char host[128];
  int port;
  char path[128];
  unsigned gen;
};
ConnectJob g_connect_job;  // written before the thread starts, read by it only

bool cw_superseded(unsigned gen) {
  return g_connect_cancel.load(std::memory_order_acquire) != 0 ||
         g_connect_gen.load(std::memory_order_acquire) != gen;
}

void cw_base64_16(const unsigned char in[16], char out[LOBBY_WS_KEY_TEXT]) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int o = 0;
  for (int i = 0; i < 15; i += 3) {
    const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const unsigned v = unsigned(in[15]) << 16;
  out[o++] = kAlphabet[v >> 18];
  out[o++] = kAlphabet[(v >> 12) & 63];
  out[o++] = '=';
  out[o++] = '=';
  out[o] = '\0';
}

bool cw_random(unsigned char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// A connected socket within the time limit, else -1 (closed).
int cw_connect_one(const addrinfo *ai) {
  const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    return -1;
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, kConnectLimitMs);
    } while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (r <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs the job; the socket (or -1) through `fd_out`, the key into `key`.
int cw_run(const ConnectJob &job, int *fd_out, char key[LOBBY_WS_KEY_TEXT]) {
  *fd_out = -1;
  char service[16];
  std::snprintf(service, sizeof service, "%d", job.port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(job.host, service, &hints, &list) != 0 || !list) return -2;
  int fd = -1;
  for (const addrinfo *ai = list; ai && !g_connect_cancel.load(std::memory_order_acquire); ai = ai->ai_next) {
    fd = cw_connect_one(ai);
    if (fd >= 0) break;
  }
  freeaddrinfo(list);
  if (fd < 0) return -3;
  if (cw_superseded(job.gen)) {
    close(fd);
    return -1;
  }
  unsigned char raw[16];
  if (!cw_random(raw, sizeof raw)) {
    close(fd);
    return -4;
  }
  cw_base64_16(raw, key);
  char request[512];
  const int n = std::snprintf(request, sizeof request,
                              "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                              job.path[0] ? job.path : "/", job.host, job.port, key);
  bool sent = n > 0 && static_cast<size_t>(n) < sizeof request;
  if (sent) {
    ssize_t w;
    do {
      w = send(fd, request, static_cast<size_t>(n), MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    sent = w == n;
  }
  if (cw_superseded(job.gen)) {
    close(fd);
    return -1;
  }
  if (!sent) {
    close(fd);
    return -4;
  }
  *fd_out = fd;
  return 0;
}

void *lobby_connect_worker(void *arg) {
  const ConnectJob job = *static_cast<const ConnectJob *>(arg);
  char key[LOBBY_WS_KEY_TEXT] = {};
  int fd = -1;
  int rc = cw_run(job, &fd, key);
  if (rc != 0 && cw_superseded(job.gen)) rc = -1;
  std::memcpy(g_connect_worker_key, key, sizeof key);
  g_connect_worker_fd.store(fd, std::memory_order_relaxed);
  g_connect_worker_rc.store(rc, std::memory_order_relaxed);
  g_connect_worker_gen.store(job.gen, std::memory_order_relaxed);
  g_connect_worker_done.store(1, std::memory_order_release);
  return nullptr;
}

// Joins a finished worker and takes its posted values. False while it runs.
bool cw_take(LobbyConnectResult *out, unsigned *gen) {
  if (!g_connect_worker_done.load(std::memory_order_acquire)) return false;
  if (g_connect_thread_valid) {
    pthread_join(g_connect_thread, nullptr);
    g_connect_thread_valid = 0;
  }
  out->fd = g_connect_worker_fd.load(std::memory_order_relaxed);
  out->rc = g_connect_worker_rc.load(std::memory_order_relaxed);
  std::memcpy(out->key, g_connect_worker_key, sizeof out->key);
  out->key[LOBBY_WS_KEY_TEXT - 1] = '\0';
  *gen = g_connect_worker_gen.load(std::memory_order_relaxed);
  g_connect_worker_done.store(0, std::memory_order_relaxed);
  g_connect_worker_fd.store(-1, std::memory_order_relaxed);
  g_lc_tcp_connecting.store(0, std::memory_order_relaxed);
  return true;
}

}  // namespace

int lobby_connect_worker_start(const char *host, int port, const char *path) {
  lobby_connect_worker_retire();  // the job record below is the old worker's until it is joined
  g_connect_cancel.store(0, std::memory_order_release);
  g_connect_worker_done.store(0, std::memory_order_relaxed);
  g_connect_worker_rc.store(-1, std::memory_order_relaxed);
  g_connect_worker_fd.store(-1, std::memory_order_relaxed);
  unsigned gen = g_connect_gen.load(std::memory_order_relaxed) + 1;
  if (gen == 0) gen = 1;
  g_connect_gen.store(gen, std::memory_order_release);
  std::snprintf(g_connect_job.host, sizeof g_connect_job.host, "%s", host ? host : "");
  std::snprintf(g_connect_job.path, sizeof g_connect_job.path, "%s", path ? path : "");
  g_connect_job.port = port;
  g_connect_job.gen = gen;
  g_lc_tcp_connecting.store(1, std::memory_order_relaxed);
  if (pthread_create(&g_connect_thread, nullptr, lobby_connect_worker, &g_connect_job) != 0) {
    g_lc_tcp_connecting.store(0, std::memory_order_relaxed);
    return -3;
  }
  g_connect_thread_valid = 1;
  return 0;
}

int lobby_finish_connect_worker(LobbyConnectResult *out) {
  LobbyConnectResult r{};
  unsigned gen = 0;
  if (!cw_take(&r, &gen)) return 0;
  if (r.fd >= 0 && r.rc == 0 && gen == g_connect_gen.load(std::memory_order_relaxed) &&
      !g_connect_cancel.load(std::memory_order_relaxed)) {
    if (out) *out = r;
    else close(r.fd);
    return out ? 1 : 0;
  }
  if (r.fd >= 0) close(r.fd);
  return 0;
}

int lobby_connect_worker_connecting() { return g_lc_tcp_connecting.load(std::memory_order_relaxed); }

int lobby_connect_worker_busy() {
  return g_lc_tcp_connecting.load(std::memory_order_relaxed) || g_connect_thread_valid ||
         g_connect_worker_done.load(std::memory_order_acquire);
}

void lobby_connect_worker_cancel() {
  g_connect_cancel.store(1, std::memory_order_release);
  unsigned gen = g_connect_gen.load(std::memory_order_relaxed) + 1;
  if (gen == 0) gen = 1;
  g_connect_gen.store(gen, std::memory_order_release);
  g_lc_tcp_connecting.store(0, std::memory_order_relaxed);
  lobby_finish_connect_worker(nullptr);
}

void lobby_connect_worker_retire() {
  if (!g_connect_thread_valid && !g_connect_worker_done.load(std::memory_order_acquire)) return;
  g_connect_cancel.store(1, std::memory_order_release);
  if (g_connect_thread_valid && !g_connect_worker_done.load(std::memory_order_acquire)) {
    pthread_join(g_connect_thread, nullptr);
    g_connect_thread_valid = 0;
  }
  LobbyConnectResult r{};
  unsigned gen = 0;
  if (cw_take(&r, &gen) && r.fd >= 0) close(r.fd);
}

unsigned lobby_connect_worker_generation() { return g_connect_gen.load(std::memory_order_relaxed); }
