// Peer data reaching the session layer of a two-seat match whose session is
// made but never started (no socket): a stream of records, each a tag byte
// and its fields, that are content-gate parts (any kind, seat, count, part
// and mask), published input rows (any count, validity, length, bytes) and
// frame-commit digests of any seat and tick. After each record: the gate's
// masks stay inside the required seats and never drop a seat, a mismatch
// stays, every applied pad is a valid normalised pad, and the admission and
// wait queries answer within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_session_pads.h"
#include "netplay/netplay_start_internal.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
};

void fake_match() {
  static tnet_session *session = [] {
    tnet_session_config c{};
    c.seat_count = 2;
    c.local_seat = 0;
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_id = 1;
    c.magic = 0x544E4554;
    tnet_session_host h{};
    h.sample_local = np_host_sample_local;
    h.publish = np_host_publish;
    return tnet_session_create(&c, &h);
  }();
  if (!session) std::abort();
  g_np = session;
  g_np_enabled = 1;
  g_np_seat_count = 2;
  g_np_local_slot = 0;
  g_np_pad_session = NpPadSession{};
  g_np_pad_session.enabled = 1;
  g_np_pad_session.seat_count = 2;
  g_np_pad_session.history = &g_np_ih;
  np_pads_bind_session(&g_np_pad_session);
  s_content = NpContentGate{};
  for (int i = 0; i < 8; ++i) s_content.words[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
  s_content.required = 0x3;
  s_content.seen = 0x1;
  s_content.active = 1;
  s_content.local_seat = 0;
  tnet_hc_reset(&g_np_hc);
}

void check_pad(int seat) {
  PsxNetPad pad;
  if (!psx_netplay_sim_pad(seat, &pad)) return;
  if (pad.type > 3 || pad.connected != 1) std::abort();
  if (pad.type == 0)
    for (uint8_t b : pad.sticks)
      if (b != 0x80) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fake_match();
  Reader r{data, size};
  uint32_t seen = s_content.seen;
  int mismatch = 0;
  while (r.n) {
    switch (r.u8() % 4) {
      case 0: {  // a content part: the local words of its part, or any
        const uint8_t how = r.u8();
        const uint32_t kind = how & 1 ? 0x504D4431u : r.u32();
        const uint32_t part = r.u8();
        const uint32_t a = how & 2 ? s_content.words[2 * (part & 3)] : r.u32();
        const uint32_t b = how & 2 ? s_content.words[2 * (part & 3) + 1] : r.u32();
        const uint32_t mask = how & 4 ? 0x3u : r.u32();
        const int from = static_cast<int8_t>(r.u8());
        const uint32_t count = how & 8 ? 4u : r.u8() % 6;
        psx_netplay_content_note(kind, a, b, mask, from, count, part);
        break;
      }
      case 1: {  // an input row
        tnet_input_frame rows[9] = {};
        const uint32_t count = r.u8() % 10;
        for (uint32_t s = 0; s < count; ++s) {
          rows[s].valid = r.u8();
          rows[s].length = static_cast<uint16_t>(r.u8() % 40);
          for (int i = 0; i < 8; ++i) rows[s].payload[i] = r.u8();
        }
        const uint32_t tick = r.u32();
        np_host_publish(tick, rows, count, nullptr);
        for (int seat = 0; seat < 3; ++seat) check_pad(seat);
        break;
      }
      case 2: {  // a frame commit of a peer
        const int seat = static_cast<int8_t>(r.u8());
        const uint32_t tick = r.u8(), digest = r.u32();
        tnet_hc_note_peer_from(&g_np_hc, seat, tick, digest);
        if (r.u8() & 1) tnet_hc_note_local(&g_np_hc, tick, digest ^ (r.u8() & 1));
        break;
      }
      default: {  // the queries
        tnet_input_frame f;
        np_host_sample_local(r.u32(), &f, nullptr);
        if (f.length != 8 || !f.valid) std::abort();
        char text[8];
        std::memset(text, '#', sizeof text);
        psx_netplay_admit_wait_info(text, 5, nullptr, nullptr);
        if (text[5] != '#' || strnlen(text, 5) >= 5) std::abort();
        psx_netplay_poll_admit();
        break;
      }
    }
    const NpContentGate &g = s_content;
    if ((g.seen & ~g.required) || (g.confirmed & ~g.required) || (g.seen & seen) != seen) std::abort();
    if (mismatch && !g.mismatch) std::abort();
    for (uint8_t p : g.parts)
      if (p > 0xF) std::abort();
    seen = g.seen;
    mismatch = g.mismatch;
  }
  return 0;
}
