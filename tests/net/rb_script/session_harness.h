// What the session tests share: the library clock they drive by hand, and a
// seat of a lockstep match that samples the table of lockstep_rows.h and
// checks every row it is handed.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "lockstep_rows.h"
#include "net/os.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"

namespace rb_script {

// The library clock, replaced for the object's lifetime: it reads `now`,
// which only advance() moves. Sessions made meanwhile read it both through
// the library clock and through their host's now_ms.
class TestClock {
 public:
  explicit TestClock(int64_t start = 1000000) : now_(start) { tnet_os_set_clock(&TestClock::read, this); }
  ~TestClock() { tnet_os_set_clock(nullptr, nullptr); }
  TestClock(const TestClock &) = delete;
  TestClock &operator=(const TestClock &) = delete;

  int64_t now() const { return now_.load(); }
  void advance(int64_t ms) { now_.fetch_add(ms); }
  static uint64_t host_now(void *user) { return static_cast<uint64_t>(static_cast<TestClock *>(user)->now()); }

 private:
  static int64_t read(void *user) { return static_cast<TestClock *>(user)->now(); }
  std::atomic<int64_t> now_;
};

// One seat of a lockstep match: its session and what it published.
struct LockstepSeat {
  uint32_t seat = 0;
  uint32_t delay = 4;
  uint32_t published = 0;       // rows handed over, in order
  uint32_t mismatches = 0;      // rows out of order or not the table's
  uint32_t first_bad = 0xFFFFFFFFu;
  uint32_t row_digest = 0x811C9DC5u;  // FNV-1a over the published rows below digest_limit
  uint32_t digest_limit = 0xFFFFFFFFu;
  tnet_session *session = nullptr;
  // Optional, set before create: where the session's ICE signals go.
  void (*on_signal)(const tnet_ice_signal *sig) = nullptr;

  ~LockstepSeat() { tnet_session_destroy(session); }

  static void sample(uint32_t tick, tnet_input_frame *out, void *user) {
    const auto *p = static_cast<const LockstepSeat *>(user);
    lockstep_frame(p->seat, tick + p->delay, out);
  }
  static void publish(uint32_t tick, const tnet_input_frame *row, uint32_t seat_count, void *user) {
    auto *p = static_cast<LockstepSeat *>(user);
    if (tick != p->published || !lockstep_row_matches(tick, row, seat_count, p->delay)) {
      ++p->mismatches;
      if (p->first_bad == 0xFFFFFFFFu) p->first_bad = tick;
    }
    for (uint32_t s = 0; s < seat_count && tick < p->digest_limit; ++s) {
      const uint32_t h = tnet_proto_checksum(row[s].payload, row[s].length);
      p->row_digest = (p->row_digest ^ h ^ tick) * 0x01000193u;
    }
    ++p->published;
  }

  // Makes the session (seat `local_seat` of `seats`, delay d, redundancy r).
  // `clock` may be null: the library clock alone.
  bool create(uint32_t seats, uint32_t local_seat, uint32_t d, uint32_t r, uint32_t session_id, TestClock *clock,
              uint32_t active_mask = 0, uint8_t wire_slot = 0) {
    seat = local_seat;
    delay = d;
    tnet_session_config cfg{};
    cfg.seat_count = static_cast<uint8_t>(seats);
    cfg.local_seat = static_cast<uint8_t>(local_seat);
    cfg.input_delay = static_cast<uint8_t>(d);
    cfg.input_redundancy = static_cast<uint8_t>(r);
    cfg.session_id = session_id;
    cfg.magic = TNET_PROTO_MAGIC;
    cfg.active_mask = active_mask;
    cfg.wire_slot = wire_slot;
    tnet_session_host host{};
    host.sample_local = &LockstepSeat::sample;
    host.publish = &LockstepSeat::publish;
    host.user = this;
    // now_ms gets the same user pointer as the other callbacks: it goes
    // through this seat to the clock.
    host_clock_ = clock;
    if (clock) host.now_ms = &LockstepSeat::now;
    if (on_signal) host.emit_signal = &LockstepSeat::emit;
    session = tnet_session_create(&cfg, &host);
    return session != nullptr;
  }

  // One step of lockstep play: pump, then admit the current tick when it can
  // be. True when a tick was admitted.
  bool step(uint32_t last_tick) {
    tnet_session_pump(session);
    const uint32_t sim = tnet_session_sim_tick(session);
    if (sim >= last_tick) return false;
    if (!tnet_session_try_admit(session, sim)) return false;
    tnet_session_advance(session);
    return true;
  }

 private:
  static uint64_t now(void *user) {
    const auto *p = static_cast<const LockstepSeat *>(user);
    return TestClock::host_now(p->host_clock_);
  }
  static void emit(const tnet_ice_signal *sig, void *user) { static_cast<LockstepSeat *>(user)->on_signal(sig); }
  TestClock *host_clock_ = nullptr;
};

// The port a socket is bound to (0 when unknown).
inline uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// "127.0.0.1:<port>" of a session's UDP socket.
inline std::string loopback_endpoint(const tnet_session *s) {
  return "127.0.0.1:" + std::to_string(bound_port(s->transport.socket));
}

// Starts `host` listening on loopback and `guest` dialling it (both made).
inline bool start_loopback_pair(LockstepSeat &host, LockstepSeat &guest) {
  if (tnet_session_start_lan(host.session, "127.0.0.1:0", nullptr) != 0) return false;
  return tnet_session_start_lan(guest.session, "127.0.0.1:0", loopback_endpoint(host.session).c_str()) == 0;
}

// Makes seat 0 and seat 1 of two and starts them as above.
inline bool loopback_pair(LockstepSeat &host, LockstepSeat &guest, uint32_t delay, uint32_t redundancy,
                          uint32_t session_id, TestClock *clock) {
  return host.create(2, 0, delay, redundancy, session_id, clock) &&
         guest.create(2, 1, delay, redundancy, session_id, clock) && start_loopback_pair(host, guest);
}

}  // namespace rb_script
