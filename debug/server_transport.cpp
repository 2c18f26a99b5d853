#include "debug/server_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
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
// Open connections the I/O thread keeps at most. A new connection beyond the
// bound takes the place of the connection that has waited longest without a
// whole request line or without taking reply bytes; when every connection
// has a request waiting or running, the new one gets the busy reply.
constexpr size_t kMaxConnections = 64;
constexpr size_t kReplyLimit = 64u << 20;
constexpr size_t kSendChunk = 1u << 20;
// Reply bytes all connections may hold unsent together; a reply that does not
// fit drops the senders that made the least progress first.
constexpr size_t kOutboxLimit = 3 * kReplyLimit;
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
uint64_t s_req_ticket = 0;      // ticket of the request in the slot
uint64_t s_done_ticket = 0;     // ticket whose reply is ready
uint64_t s_awaited_ticket = 0;  // ticket whose delivery the quit waits for
bool s_awaited_done = false;    // that reply was sent or given up
std::string s_resp;
std::string s_spare;  // a sent reply's buffer, handed back for reuse

// Emulation thread only.
bool s_in_command = false;
bool s_quit_pending = false;

std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint64_t> s_tcp_drops{0};
std::atomic<uint32_t> s_busy_ms{30000};
std::atomic<uint32_t> s_idle_ms{10000};

void default_quit() {
  debug_server_shutdown();
  std::exit(0);
}
DebugQuitAction s_quit_action = default_quit;

uint64_t now_ms() { return psx_host_mono_ms(); }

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

// One client connection. It reads one request line, waits for its turn and
// the emulation thread, and then sends its reply without ever blocking: the
// reply waits in `out` while the client does not read, and the connection is
// dropped when the client makes no progress within the idle limit.
struct Connection {
  enum Phase { kReading, kQueued, kInFlight, kSending };
  int fd = -1;
  Phase phase = kReading;
  std::string in;
  uint64_t since = 0;  // accepted, or the last bytes sent
  uint64_t replied = 0;  // the reply's start
  DebugRequest req;
  uint64_t ticket = 0;  // 0 for replies the I/O thread makes itself
  std::string out;
  size_t sent = 0;
};

// Marks a ticket's reply delivered or given up for a waiting quit.
void reply_finished(uint64_t ticket) {
  if (ticket == 0) return;
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    if (ticket != s_awaited_ticket) return;
    s_awaited_done = true;
  }
  s_sent_cv.notify_all();
}

// Sends what the socket takes now. True when the reply is sent whole or the
// peer is gone (the connection is finished either way).
bool send_some(Connection &c, bool &failed) {
  const uint64_t start = now_ms();
  failed = false;
  while (c.sent < c.out.size()) {
    const size_t left = c.out.size() - c.sent;
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, left < kSendChunk ? left : kSendChunk,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      c.since = now_ms();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    failed = true;
    break;
  }
  s_tcp_send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
  return failed || c.sent >= c.out.size();
}

// The I/O thread: accepts connections on the loopback socket, reads each one's
// request line (many at once), answers the ping and refusals itself, hands
// the requests one after another to the emulation thread and sends every
// reply as fast as its client reads it.
void io_thread_main() {
  std::vector<Connection> conns;
  std::deque<int> queue;  // fds of complete requests, oldest first
  int inflight_fd = -1;
  uint64_t inflight_ticket = 0;
  uint64_t inflight_since = 0;
  uint64_t next_ticket = 0;
  size_t outbox_bytes = 0;
  std::vector<pollfd> pfds;
  auto find = [&](int fd) {
    for (size_t i = 0; i < conns.size(); ++i)
      if (conns[i].fd == fd) return i;
    return conns.size();
  };
  // Closes connection i; `dropped` counts a client cut off before its
  // exchange was finished.
  auto close_at = [&](size_t i, bool dropped) {
    Connection &c = conns[i];
    if (c.phase == Connection::kSending) outbox_bytes -= c.out.size();
    if (dropped) s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
    ::close(c.fd);
    const uint64_t ticket = c.ticket;
    const bool sending = c.phase == Connection::kSending;
    if (sending && ticket != 0) {
      // A command's reply buffer goes back to the emulation thread to build
      // the next reply in.
      std::lock_guard<std::mutex> lock(s_io_mutex);
      if (c.out.capacity() > s_spare.capacity()) s_spare.swap(c.out);
    }
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
    if (sending) reply_finished(ticket);
  };
  // Starts sending `reply` on connection i; it is closed once sent.
  auto start_reply = [&](size_t i, std::string reply, uint64_t ticket) {
    // Room in the outbox first: the senders with the least progress go.
    while (outbox_bytes + reply.size() > kOutboxLimit) {
      size_t worst = conns.size();
      for (size_t k = 0; k < conns.size(); ++k)
        if (k != i && conns[k].phase == Connection::kSending &&
            (worst == conns.size() || conns[k].since < conns[worst].since))
          worst = k;
      if (worst == conns.size()) break;
      close_at(worst, true);
      if (worst < i) --i;
    }
    Connection &c = conns[i];
    c.phase = Connection::kSending;
    c.out = std::move(reply);
    c.sent = 0;
    c.ticket = ticket;
    c.since = c.replied = now_ms();
    outbox_bytes += c.out.size();
    bool failed = false;
    if (send_some(c, failed)) close_at(i, failed);
  };

  while (s_io_running.load(std::memory_order_acquire)) {
    const int listen_fd = s_listen.load(std::memory_order_acquire);
    pfds.clear();
    pfds.push_back({s_wake[0], POLLIN, 0});
    pfds.push_back({listen_fd, POLLIN, 0});
    for (const Connection &c : conns) {
      if (c.phase == Connection::kReading) pfds.push_back({c.fd, POLLIN, 0});
      if (c.phase == Connection::kSending) pfds.push_back({c.fd, POLLOUT, 0});
    }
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

    // Request lines and replies in progress.
    for (size_t k = 2; k < pfds.size(); ++k) {
      if (!pfds[k].revents) continue;
      const size_t i = find(pfds[k].fd);
      if (i == conns.size()) continue;
      Connection &c = conns[i];
      if (c.phase == Connection::kSending) {
        bool failed = false;
        if (send_some(c, failed)) close_at(i, failed);
        continue;
      }
      if (c.phase != Connection::kReading) continue;
      char tmp[kDebugRequestMax + 2];
      const size_t room = sizeof tmp - (c.in.size() < sizeof tmp ? c.in.size() : sizeof tmp);
      const ssize_t got = room ? ::recv(c.fd, tmp, room, 0) : 0;
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        close_at(i, false);  // closed or failed before a newline: nothing runs
        continue;
      }
      c.in.append(tmp, static_cast<size_t>(got));
      const size_t nl = c.in.find('\n');
      if (nl == std::string::npos) {
        if (c.in.size() > kDebugRequestMax + 1) start_reply(i, kDebugTooLongReply, 0);
        continue;
      }
      DebugRequest req;
      switch (debug_request_parse(std::string_view(c.in).substr(0, nl), req)) {
        case DebugRequestKind::Empty: close_at(i, false); break;
        case DebugRequestKind::Ping: start_reply(i, kDebugPongReply, 0); break;
        case DebugRequestKind::NotObject: start_reply(i, kDebugNotObjectReply, 0); break;
        case DebugRequestKind::TooLong: start_reply(i, kDebugTooLongReply, 0); break;
        case DebugRequestKind::Command:
          c.phase = Connection::kQueued;
          c.req = std::move(req);
          c.in.clear();
          queue.push_back(c.fd);
          break;
      }
    }

    // New connections. At the bound a new one replaces the connection that
    // has waited longest for its request line; when none is waiting for one,
    // the new connection gets the busy reply at once.
    if (pfds[1].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kMaxConnections) {
          size_t oldest = conns.size();
          for (size_t k = 0; k < conns.size(); ++k) {
            const Connection &c = conns[k];
            if ((c.phase == Connection::kReading || c.phase == Connection::kSending) &&
                (oldest == conns.size() || c.since < conns[oldest].since))
              oldest = k;
          }
          if (oldest == conns.size()) {
            ::send(fd, kDebugBusyReply, std::strlen(kDebugBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          ::send(conns[oldest].fd, kDebugBusyReply, std::strlen(kDebugBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
          close_at(oldest, true);
        }
        Connection c;
        c.fd = fd;
        c.since = now_ms();
        conns.push_back(std::move(c));
      }
    }

    // Connections that never sent a whole line, clients that stopped
    // reading their reply, and replies still not taken whole after the send
    // limit.
    const uint64_t now = now_ms();
    const uint64_t idle = s_idle_ms.load(std::memory_order_relaxed);
    for (size_t i = 0; i < conns.size();) {
      const Connection &c = conns[i];
      const bool waiting = c.phase == Connection::kReading || c.phase == Connection::kSending;
      if ((waiting && now > c.since && now - c.since > idle) ||
          (c.phase == Connection::kSending && now > c.replied && now - c.replied > kSendTotalMs))
        close_at(i, true);
      else
        ++i;
    }

    // The request in flight: its reply, or the busy reply once it waited too
    // long.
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
        if (i < conns.size())
          start_reply(i, ready ? std::move(reply) : std::string(kDebugBusyReply), inflight_ticket);
        else
          reply_finished(inflight_ticket);
      }
    }
    if (inflight_fd < 0) {
      while (!queue.empty()) {
        const int fd = queue.front();
        queue.pop_front();
        const size_t i = find(fd);
        if (i == conns.size() || conns[i].phase != Connection::kQueued) continue;
        inflight_fd = fd;
        conns[i].phase = Connection::kInFlight;
        inflight_ticket = ++next_ticket;
        inflight_since = now_ms();
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_io_req = std::move(conns[i].req);
        s_req_ticket = inflight_ticket;
        s_io_state = kPending;
        break;
      }
    }
  }
  for (const Connection &c : conns) ::close(c.fd);
  {
    std::lock_guard<std::mutex> lock(s_io_mutex);
    s_awaited_done = true;
  }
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
      if (s_quit_pending) {
        s_awaited_ticket = ticket;
        s_awaited_done = false;
      }
    }
  }
  if (handed) wake_io_thread();
  if (s_quit_pending) {
    s_quit_pending = false;
    if (handed) {
      // The reply goes out before the process ends, unless its client stops
      // reading (the idle limit) or the whole send takes too long.
      std::unique_lock<std::mutex> lock(s_io_mutex);
      s_sent_cv.wait_for(lock, std::chrono::milliseconds(kSendTotalMs + 5000),
                         [] { return s_awaited_done || !s_io_running.load(std::memory_order_relaxed); });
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
uint64_t debug_server_get_tcp_drops(void) { return s_tcp_drops.load(std::memory_order_relaxed); }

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
  ::listen(fd, static_cast<int>(kMaxConnections));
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
