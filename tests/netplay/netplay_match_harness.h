// The session layer's match at seat 0 against a raw network session at seat
// 1 on loopback UDP, both on the library clock driven by hand: the raw seat
// plays a scripted pad, sends the content parts and answers the host's
// memory-card probe as holding the same cards unless told otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_session_pads.h"
#include "session_harness.h"
#include "support/saved_env.h"

namespace np_match {
using rb_script::TestClock;

inline constexpr uint32_t kPmd1 = 0x504D4431u;

// The scripted pad of the raw seat for wire tick t: one button held, moving
// with the tick, and the left stick off centre.
inline uint16_t peer_buttons(uint32_t t) { return static_cast<uint16_t>(0xFFFFu ^ (1u << (t % 16))); }

// The raw seat (1, or 0 when it hosts): samples the scripted pads and, as
// seat 1, checks that every row it is handed carries the session layer's
// seat 0 as the neutral pad it sends while nothing is staged.
struct PadPeer {
  uint32_t seat = 1;
  uint32_t delay = 2;
  uint32_t published = 0;
  uint32_t bad_rows = 0;
  bool answer_cards = true;  // answers the memory-card probe
  bool cards_same = true;    // as holding the host's cards
  tnet_session *session = nullptr;
  TestClock *clock = nullptr;

  ~PadPeer() { tnet_session_destroy(session); }
  static void sample(uint32_t tick, tnet_input_frame *out, void *user) {
    const auto *p = static_cast<const PadPeer *>(user);
    const uint32_t wire = tick + p->delay;
    std::memset(out, 0, sizeof *out);
    out->tick = wire;
    out->length = 8;
    const uint16_t b = peer_buttons(wire);
    const uint8_t bytes[8] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), 0x20, 0xE0, 0x80, 0x80, 1, 1};
    std::memcpy(out->payload, bytes, 8);
    out->valid = 1;
  }
  static void publish(uint32_t tick, const tnet_input_frame *row, uint32_t count, void *user) {
    auto *p = static_cast<PadPeer *>(user);
    static const uint8_t neutral[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    if (p->seat == 1 && tick >= p->delay &&
        (count < 2 || row[0].length != 8 || std::memcmp(row[0].payload, neutral, 8) != 0))
      ++p->bad_rows;
    ++p->published;
  }
  static uint64_t now(void *user) { return TestClock::host_now(static_cast<PadPeer *>(user)->clock); }
  bool create(uint32_t d, uint32_t session_id, TestClock *c) {
    delay = d;
    clock = c;
    tnet_session_config cfg{};
    cfg.seat_count = 2;
    cfg.local_seat = seat;
    cfg.input_delay = static_cast<uint8_t>(d);
    cfg.input_redundancy = 3;
    cfg.session_id = session_id;
    cfg.magic = TNET_PROTO_MAGIC;
    tnet_session_host host{};
    host.sample_local = &PadPeer::sample;
    host.publish = &PadPeer::publish;
    host.now_ms = &PadPeer::now;
    host.user = this;
    session = tnet_session_create(&cfg, &host);
    return session != nullptr;
  }
  bool step() {
    tnet_session_pump(session);
    // The host asks about the memory cards before tick 1.
    uint8_t mode = 0;
    if (answer_cards && tnet_session_state_probe_pending(session, &mode, nullptr, nullptr, nullptr) && mode == 2)
      tnet_session_state_probe_reply(session, cards_same ? 1 : 0);
    const uint32_t sim = tnet_session_sim_tick(session);
    if (!tnet_session_try_admit(session, sim)) return false;
    tnet_session_advance(session);
    return true;
  }
};

// One variable set for a scope.
class ScopedVar {
 public:
  ScopedVar(const char *name, const char *value) : saved_(name) { setenv(name, value, 1); }

 private:
  kelvantor::test::SavedEnv saved_;
};

// Seat 0 is the session layer's match, seat 1 a raw session that dials it;
// with `local_guest` the raw session hosts seat 0 and the match dials it.
struct Match {
  bool local_guest = false;
  bool guest_memcard = false; // the guest's own card becomes the host's slot 2
  TestClock clock;
  PadPeer peer;
  bool peer_plays = true;     // the raw side admits ticks
  bool peer_agrees = true;    // it sends the local content words
  uint32_t peer_word_xor = 0; // else these bits differ in part 2
  uint8_t peer_flag = 0;      // 0x80: it saw a mismatch
  uint64_t last_parts = 0;
  uint32_t admitted = 0;

  bool start(uint32_t delay = 2) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.delay = static_cast<int32_t>(delay);
    c.session_id = 77;
    c.guest_memcard = guest_memcard ? 1 : 0;
    psx_netplay_config_set_address(&c, PSX_NETPLAY_ADDR_BIND, "127.0.0.1:0");
    if (local_guest) {
      peer.seat = 0;
      if (!peer.create(delay, 77, &clock) || tnet_session_start_lan(peer.session, "127.0.0.1:0", nullptr) != 0)
        return false;
      c.local_slot = 1;
      psx_netplay_config_set_address(&c, PSX_NETPLAY_ADDR_PEER, rb_script::loopback_endpoint(peer.session).c_str());
    }
    testing::internal::CaptureStderr();
    const int code = psx_netplay_start(&c);
    testing::internal::GetCapturedStderr();
    if (code != 0) return false;
    if (local_guest) return true;
    if (!peer.create(delay, 77, &clock)) return false;
    return tnet_session_start_lan(peer.session, "127.0.0.1:0", rb_script::loopback_endpoint(g_np).c_str()) == 0;
  }
  void peer_parts() {
    if (!tnet_session_is_running(peer.session)) return;
    if (last_parts && static_cast<uint64_t>(clock.now()) - last_parts < 100) return;
    last_parts = static_cast<uint64_t>(clock.now());
    for (uint32_t p = 0; p < 4; ++p) {
      uint32_t a = s_content.words[2 * p], b = s_content.words[2 * p + 1];
      if (p == 2) a ^= peer_word_xor;
      tnet_session_send_rb_sync(peer.session, kPmd1, a, b, 0x3, static_cast<uint8_t>(p | peer_flag), 4, 4);
    }
  }
  // One round: the peer, then one poll of admission; an admitted tick is
  // closed as the frame finish would close it.
  void round() {
    if (peer_plays) {
      while (peer.step()) {
      }
    } else {
      tnet_session_pump(peer.session);
    }
    if (peer_agrees) peer_parts();
    if (psx_netplay_poll_admit()) {
      check_applied();
      g_np_admitted = 0;
      tnet_session_advance(g_np);
      ++admitted;
    }
    clock.advance(1);
  }
  // The agreed pads of the admitted tick: the raw seat's is its script.
  uint32_t applied_checked = 0, applied_bad = 0;
  void check_applied() {
    const uint32_t t = psx_netplay_sim_tick();
    const int theirs = static_cast<int>(peer.seat);
    PsxNetPad pad;
    if (t < peer.delay) return;
    ++applied_checked;
    if (!psx_netplay_sim_pad(theirs, &pad) || pad.buttons != peer_buttons(t) || pad.sticks[0] != 0x20 ||
        pad.sticks[1] != 0xE0 || !psx_netplay_sim_pad(1 - theirs, &pad) || pad.buttons != 0xFFFF)
      ++applied_bad;
  }
  void run_to_tick(uint32_t tick, uint32_t rounds = 20000) {
    for (uint32_t i = 0; i < rounds && psx_netplay_sim_tick() < tick; ++i) round();
  }
  // The raw host sends `bytes` as a transfer of `kind`; rounds until the
  // guest took it (the outgoing transfer is handed back) and releases it.
  bool host_sends(uint8_t kind, uint8_t aux, const std::vector<uint8_t> &bytes) {
    if (tnet_session_state_begin(peer.session, kind, aux, bytes.data(), bytes.size()) != 0) return false;
    for (int i = 0; i < 600; ++i) {
      round();
      uint8_t got = 0xFF;
      if (tnet_session_state_take_ready(peer.session, &got, nullptr, nullptr, nullptr)) {
        tnet_session_state_finish(peer.session, 0);
        return got == kind;
      }
    }
    return false;
  }
  // The match as the raw host's guest, its cards settled by a blob that
  // holds none, played to tick 40.
  bool start_guest() {
    local_guest = true;
    if (!start()) return false;
    for (int i = 0; i < 400 && !psx_netplay_is_running(); ++i) round();
    if (!psx_netplay_is_running() || psx_netplay_is_host()) return false;
    if (!host_sends(2, 0, std::vector<uint8_t>(262148, 0))) return false;
    run_to_tick(40);
    return psx_netplay_sim_tick() == 40;
  }
};


}  // namespace np_match
