#include "debug/server_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/host_time.h"
#include "debug/machine_trace_hooks.h"

namespace {

constexpr int kDefaultPort = 4370;
constexpr size_t kMaxConnections = 64;
constexpr size_t kReplyLimit = 64u << 20;
constexpr size_t kSendChunk = 1u << 20;
constexpr uint64_t kSendTotalMs = 15000;
constexpr int kIoTickMs = 200;
constexpr size_t kFormatBuffer = 65536;

enum SlotState { kIdle = 0, kPending = 1, kReady = 2, kRunning = 3 };

int s_port = kDefaultPort;
std::atomic<int> s_listen{-1};
int s_listen_err = 0;
std::atomic<int> s_io_running{0};
std::thread s_io_thread;
int s_wake[2] = {-1, -1};

// The request slot. Every field below is guarded by s_io_mutex, except
// s_resp, which the emulation thread fills while it runs the slot's request
// (state kRunning) and the I/O thread takes only once it sees kReady with its
// own ticket.
std::mutex s_io_mutex;
std::condition_variable s_sent_cv;
int s_io_state = kIdle;
DebugRequest s_io_req;
uint64_t s_req_ticket = 0;   // ticket of the request in the slot
uint64_t s_done_ticket = 0;  // ticket whose reply is ready
uint64_t s_sent_ticket = 0;  // last ticket whose connection was answered
std::string s_resp;
std::string s_spare;  // a sent reply's buffer, handed back for reuse

// Emulation thread only.
bool s_in_command = false;
bool s_quit_pending = false;

std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint32_t> s_busy_ms{30000};
std::atomic<uint32_t> s_idle_ms{10000};

void default_quit() {
  debug_server_shutdown();
  std::exit(0);
}
DebugQuitAction s_quit_action = default_quit;

uint64_t now_ms() { return psx_host_mono_ms(); }

// Sends every byte, blocking, with at most 2 s per send without progress and
// 15 s in all; a reply cut short is dropped silently. A peer that vanished
// raises no signal.
void send_all_blocking(int fd, const char *data, size_t len) {
  const uint64_t start = now_ms();
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < len && now_ms() - start <= kSendTotalMs) {
    const size_t chunk = len - sent < kSendChunk ? len - sent : kSendChunk;
    const ssize_t n = ::send(fd, data + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  s_tcp_send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
}

void answer_and_close(int fd, const char *text) {
  send_all_blocking(fd, text, std::strlen(text));
  ::close(fd);
}

void wake_io_thread() {
  if (s_wake[1] < 0) return;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(s_wake[1], &b, 1);
}

void append_reply(const char *text, size_t len) {
  if (!s_in_command) return;
  if (s_resp.size() + len + 2 > kReplyLimit) return;
  try {
    // One allocation for the text and its newline, not a regrowth for the
    // newline after a large reply.
    if (s_resp.capacity() < s_resp.size() + len + 1) s_resp.reserve(s_resp.size() + len + 1);
    s_resp.append(text, len);
    s_resp.push_back('\n');
  } catch (const std::bad_alloc &) {}
}

struct Connection {
  int fd;
  std::string buf;
  uint64_t since;
  bool queued = false;
  DebugRequest req;
};

// The I/O thread: accepts connections on the loopback socket, reads each one's
// request line (many at once), answers the ping and refusals itself, and hands
// the requests one after another to the emulation thread.
void io_thread_main() {
  std::vector<Connection> conns;
  std::deque<int> queue;  // fds of complete requests, oldest first
  int inflight_fd = -1;
  uint64_t inflight_ticket = 0;
  uint64_t inflight_since = 0;
  uint64_t next_ticket = 0;
  std::vector<pollfd> pfds;
  auto find = [&](int fd) {
    for (size_t i = 0; i < conns.size(); ++i)
      if (conns[i].fd == fd) return i;
    return conns.size();
  };
  auto drop = [&](int fd, const char *reply) {
    const size_t i = find(fd);
    if (i < conns.size()) conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
    if (reply) answer_and_close(fd, reply);
    else ::close(fd);
  };

  while (s_io_running.load(std::memory_order_acquire)) {
    const int listen_fd = s_listen.load(std::memory_order_acquire);
    pfds.clear();
    pfds.push_back({s_wake[0], POLLIN, 0});
    pfds.push_back({listen_fd, POLLIN, 0});
    for (const Connection &c : conns)
      if (!c.queued) pfds.push_back({c.fd, POLLIN, 0});
    const int n = ::poll(pfds.data(), pfds.size(), inflight_fd >= 0 ? 20 : kIoTickMs);
    if (n < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (pfds[0].revents) {
      char sink[64];
      while (::read(s_wake[0], sink, sizeof sink) > 0) {}
    }
    if (!s_io_running.load(std::memory_order_acquire)) break;

    // New connections; beyond the limit they get the busy reply at once.
    if (pfds[1].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kMaxConnections) {
          ::send(fd, kDebugBusyReply, std::strlen(kDebugBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
          ::close(fd);
          continue;
        }
        conns.push_back(Connection{fd, std::string(), now_ms(), false, DebugRequest{}});
      }
    }

    // Request lines.
    for (size_t k = 2; k < pfds.size(); ++k) {
      if (!pfds[k].revents) continue;
      const int fd = pfds[k].fd;
      const size_t i = find(fd);
      if (i == conns.size()) continue;
      Connection &c = conns[i];
      char tmp[kDebugRequestMax + 2];
      const size_t room = sizeof tmp - (c.buf.size() < sizeof tmp ? c.buf.size() : sizeof tmp);
      const ssize_t got = room ? ::recv(fd, tmp, room, 0) : 0;
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        drop(fd, nullptr);  // closed or failed before a newline: nothing runs
        continue;
      }
      c.buf.append(tmp, static_cast<size_t>(got));
      const size_t nl = c.buf.find('\n');
      if (nl == std::string::npos) {
        if (c.buf.size() > kDebugRequestMax + 1) drop(fd, kDebugTooLongReply);
        continue;
      }
      DebugRequest req;
      switch (debug_request_parse(std::string_view(c.buf).substr(0, nl), req)) {
        case DebugRequestKind::Empty: drop(fd, nullptr); break;
        case DebugRequestKind::Ping: drop(fd, kDebugPongReply); break;
        case DebugRequestKind::NotObject: drop(fd, kDebugNotObjectReply); break;
        case DebugRequestKind::TooLong: drop(fd, kDebugTooLongReply); break;
        case DebugRequestKind::Command:
          c.queued = true;
          c.req = std::move(req);
          c.buf.clear();
          queue.push_back(fd);
          break;
      }
    }

    // Connections that never sent a whole line.
    const uint64_t now = now_ms();
    for (size_t i = 0; i < conns.size();) {
      if (!conns[i].queued && now - conns[i].since > s_idle_ms.load(std::memory_order_relaxed)) {
        ::close(conns[i].fd);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }

    // The request in flight: its reply, or the busy reply once it waited too
    // long. Replies are sent outside the lock the poll takes.
    if (inflight_fd >= 0) {
      std::string reply;
      bool ready = false;
      {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state == kReady && s_done_ticket == inflight_ticket) {
          reply.swap(s_resp);
          s_io_state = kIdle;
          ready = true;
        }
      }
      const bool busy = !ready && now_ms() - inflight_since > s_busy_ms.load(std::memory_order_relaxed);
      if (ready || busy) {
        const int fd = inflight_fd;
        inflight_fd = -1;
        const size_t i = find(fd);
        if (i < conns.size()) conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        if (ready) send_all_blocking(fd, reply.data(), reply.size());
        else send_all_blocking(fd, kDebugBusyReply, std::strlen(kDebugBusyReply));
        ::close(fd);
        {
          std::lock_guard<std::mutex> lock(s_io_mutex);
          s_sent_ticket = inflight_ticket;
          if (reply.capacity() > s_spare.capacity()) s_spare.swap(reply);
        }
        s_sent_cv.notify_all();
      }
    }
    if (inflight_fd < 0 && !queue.empty()) {
      inflight_fd = queue.front();
      queue.pop_front();
      const size_t i = find(inflight_fd);
      if (i == conns.size()) {
        inflight_fd = -1;
        continue;
      }
      inflight_ticket = ++next_ticket;
      inflight_since = now_ms();
      std::lock_guard<std::mutex> lock(s_io_mutex);
      s_io_req = std::move(conns[i].req);
      s_req_ticket = inflight_ticket;
      s_io_state = kPending;
    }
  }
  for (const Connection &c : conns) ::close(c.fd);
  std::lock_guard<std::mutex> lock(s_io_mutex);
  s_sent_ticket = s_req_ticket;
  s_sent_cv.notify_all();
}

}  // namespace

extern "C" {

void debug_server_init(int port) { debug_server_init_on(port > 0 ? port : s_port); }

void debug_server_serve_pending(void) {
  if (!s_io_running.load(std::memory_order_relaxed) || s_in_command) return;
  DebugRequest req;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (s_io_state != kPending) return;
    req = std::move(s_io_req);
    ticket = s_req_ticket;
    s_io_state = kRunning;
    if (s_spare.capacity() > s_resp.capacity()) s_resp.swap(s_spare);
  }
  s_resp.clear();
  s_in_command = true;
  debug_server_dispatch(req);
  s_in_command = false;
  bool handed = false;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    // A request that was given up and replaced meanwhile keeps the slot for
    // its successor; this reply is dropped.
    if (s_io_state == kRunning && s_req_ticket == ticket) {
      s_io_state = kReady;
      s_done_ticket = ticket;
      handed = true;
    }
  }
  if (handed) wake_io_thread();
  if (s_quit_pending) {
    s_quit_pending = false;
    if (handed) {
      std::unique_lock<std::mutex> lock(s_io_mutex);
      s_sent_cv.wait_for(lock, std::chrono::milliseconds(kSendTotalMs + 5000),
                         [&] { return s_sent_ticket >= ticket || !s_io_running.load(std::memory_order_relaxed); });
    }
    s_quit_action();
  }
}

void debug_server_send_fmt(const char *fmt, ...) {
  if (!s_in_command || !fmt) return;
  char buf[kFormatBuffer];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    append_reply(buf, static_cast<size_t>(n));
    return;
  }
  std::string big;
  try {
    big.resize(static_cast<size_t>(n) + 1);
  } catch (const std::bad_alloc &) {
    return;
  }
  va_start(ap, fmt);
  const int m = std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  if (m == n) append_reply(big.data(), static_cast<size_t>(n));
}

void debug_server_send_line(const char *text) {
  if (text) append_reply(text, std::strlen(text));
}

void debug_server_shutdown(void) {
  s_io_running.store(0, std::memory_order_release);
  if (s_io_thread.joinable()) {
    wake_io_thread();
    s_io_thread.join();
  }
  const int fd = s_listen.exchange(-1);
  if (fd >= 0) ::close(fd);
  s_sent_cv.notify_all();
}

void debug_server_get_status(int *listening, int *port, int *error) {
  if (listening) *listening = s_listen.load() >= 0 ? 1 : 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected(void) { return 0; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
uint64_t debug_server_get_tcp_drops(void) { return 0; }

}  // extern "C"

void debug_server_init_on(int port) {
  if (s_listen.load() >= 0) return;
  s_port = port;
  debug_server_start_env();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    s_listen_err = errno;
    std::printf("kelvantor: debug server socket() FAILED\n");
    std::fflush(stdout);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    s_listen_err = errno;
    std::printf("kelvantor: debug server bind(%d) FAILED\n", port);
    std::fflush(stdout);
    ::close(fd);
    return;
  }
  ::listen(fd, 16);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    s_listen_err = errno;
    ::close(fd);
    return;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) s_port = ntohs(addr.sin_port);
  s_listen_err = 0;
  s_listen.store(fd);
  std::printf("kelvantor: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);

  debug_server_start_rings();
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    s_io_state = kIdle;
  }
  // Without the wake pipe or the thread the port listens but nothing is
  // accepted. The pipe, like the slot, stays for the process.
  if (s_wake[0] < 0 && ::pipe2(s_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    s_wake[0] = s_wake[1] = -1;
    return;
  }
  s_io_running.store(1, std::memory_order_release);
  try {
    s_io_thread = std::thread(io_thread_main);
    pthread_setname_np(s_io_thread.native_handle(), "psx-dbg-io");
  } catch (const std::system_error &) {
    s_io_running.store(0, std::memory_order_release);
  }
}

void send_ok(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void send_error(int32_t id, const char *text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, json_escape(text ? text : "").c_str());
}

void debug_server_send_text(const char *text, size_t len) { append_reply(text, len); }

bool debug_server_in_command() { return s_in_command; }

std::string debug_server_run_request(const DebugRequest &req) {
  if (s_in_command) return {};
  std::string saved;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    saved.swap(s_resp);
  }
  s_in_command = true;
  debug_server_dispatch(req);
  s_in_command = false;
  std::string out;
  std::lock_guard<std::mutex> lock(s_io_mutex);
  out.swap(s_resp);
  s_resp.swap(saved);
  if (s_quit_pending) {
    s_quit_pending = false;
    s_quit_action();
  }
  return out;
}

void debug_server_quit_after_reply() { s_quit_pending = true; }

DebugQuitAction debug_server_set_quit_action(DebugQuitAction action) {
  const DebugQuitAction old = s_quit_action;
  s_quit_action = action ? action : default_quit;
  return old;
}

void debug_server_set_wait_limits_for_tests(uint32_t busy_ms, uint32_t idle_ms) {
  s_busy_ms.store(busy_ms);
  s_idle_ms.store(idle_ms);
}
