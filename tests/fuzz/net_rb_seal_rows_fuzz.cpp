// Peers' sealed rows: every input becomes an RB_SEAL_ROWS datagram (magic,
// kind and checksum are rewritten so that mutations reach the fields, not
// just the checksum check), is decoded, and its rows are merged into a sealed
// episode whose shape (local seat, span, phase, epoch) comes from the
// datagram's session id. The merge must keep the episode's invariants: a
// refused chunk changes nothing, the local seat's rows never change, the span
// stays within the window and ends at the target, and an invented row never
// replaces a confirmed one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/le_bytes.h"
#include "net/input_hist.h"
#include "net/proto.h"
#include "net/rb_episode.h"

namespace {

constexpr uint32_t kSeats = 4;
constexpr uint32_t kWindow = 64;

tnet_ih g_history;

bool history_row(void *user, int seat, uint32_t tick, tnet_pad_frame *out) {
  return tnet_ih_get(static_cast<const tnet_ih *>(user), seat, tick, out) == 1;
}
bool accept_tick(void *, uint32_t) { return true; }

void require(bool ok) {
  if (!ok) std::abort();
}

struct Rows {
  tnet_pad_frame frame[TNET_RB_SEATS][kWindow];
  bool authoritative[TNET_RB_SEATS][kWindow];
  uint32_t span, target;
  int phase;
};

void capture(const tnet_rb_session *rb, Rows &out) {
  std::memset(&out, 0, sizeof out);
  out.span = tnet_rb_get_seal_span(rb);
  out.target = tnet_rb_get_target_tick(rb);
  out.phase = tnet_rb_get_phase(rb);
  const uint32_t base = tnet_rb_get_seal_base_tick(rb);
  for (int s = 0; s < TNET_RB_SEATS; ++s)
    for (uint32_t i = 0; i < out.span && i < kWindow; ++i) {
      tnet_rb_get_sealed_frame(rb, s, base + i, &out.frame[s][i]);
      out.authoritative[s][i] = tnet_rb_seat_row_authoritative(rb, s, base + i);
    }
}

bool same_rows(const Rows &a, const Rows &b, int seat, uint32_t n) {
  for (uint32_t i = 0; i < n && i < kWindow; ++i)
    if (std::memcmp(&a.frame[seat][i], &b.frame[seat][i], sizeof(tnet_pad_frame)) != 0 ||
        a.authoritative[seat][i] != b.authoritative[seat][i])
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 14 || size > TNET_PROTO_MAX_DATAGRAM) return 0;
  std::vector<uint8_t> d(data, data + size);
  le_bytes::put32(d.data(), TNET_PROTO_MAGIC);
  le_bytes::put16(d.data() + 4, TNET_MSG_RB_SEAL_ROWS);
  le_bytes::put32(d.data() + size - 4, tnet_proto_checksum(d.data(), size - 4));
  static tnet_msg msg;
  if (tnet_proto_decode(d.data(), size, TNET_PROTO_MAGIC, &msg) != 0) return 0;
  require(msg.kind == TNET_MSG_RB_SEAL_ROWS && msg.seal_row_count <= TNET_PROTO_SEAL_ROWS_MAX);

  // The receiving episode: its shape comes from the session id.
  const uint32_t sid = msg.session_id;
  const uint32_t local = sid % (kSeats + 1);  // kSeats: an observer
  const uint32_t base = msg.seal_base;
  uint32_t span = 1 + (sid >> 4) % kWindow;
  if (span - 1 > UINT32_MAX - base) span = UINT32_MAX - base + 1;
  const int phase = 1 + static_cast<int>((sid >> 12) % 7);
  const uint32_t epoch = msg.rb_epoch_id ^ ((sid >> 20) & 1u);

  // The history: seat s's frame of tick t is confirmed unless (t + s) % 3 == 0.
  tnet_ih_reset(&g_history, kSeats);
  for (uint32_t i = 0; i < kWindow; ++i)
    for (int s = 0; s < static_cast<int>(kSeats); ++s) {
      tnet_pad_frame f{};
      f.tick = base + i;
      f.buttons = static_cast<uint16_t>(0x100 * s + i);
      f.invented = (f.tick + static_cast<uint32_t>(s)) % 3 == 0;
      f.valid = 1;
      tnet_ih_put(&g_history, s, &f);
    }
  const tnet_rb_config config{local, 3, kWindow, kSeats, 24, 0, 24, 0};
  tnet_rb_host host{};
  host.user = &g_history;
  host.load_state = accept_tick;
  host.advance_sim = accept_tick;
  host.get_input_row = history_row;
  tnet_rb_session *rb = tnet_rb_create(&config, &host);
  require(rb != nullptr);
  tnet_rb_episode e{};
  e.epoch_id = epoch;
  e.load_tick = base;
  e.target_tick = base + span - 1;
  tnet_rb_begin_episode(rb, &e);
  tnet_rb_seal_inputs(rb, base, base + span - 1);
  require(tnet_rb_inputs_sealed(rb) && tnet_rb_get_seal_span(rb) == span);
  tnet_rb_set_phase(rb, phase);

  tnet_pad_frame rows[TNET_PROTO_SEAL_ROWS_MAX];
  for (uint32_t i = 0; i < msg.seal_row_count; ++i)
    tnet_rb_seal_row_to_frame(&msg.seal_rows[i], base + msg.row_offset + i, &rows[i]);
  static Rows before, after;
  capture(rb, before);
  const int seat = msg.rb_slot;
  const bool merged = tnet_rb_apply_peer_seal_rows(rb, msg.rb_epoch_id, msg.seal_base, msg.target_tick, seat,
                                                   msg.row_offset, rows, msg.seal_row_count);
  capture(rb, after);

  if (seat >= TNET_RB_SEATS || static_cast<uint32_t>(seat) == local || epoch != msg.rb_epoch_id ||
      msg.target_tick < before.target)
    require(!merged);
  for (int s = 0; s < TNET_RB_SEATS; ++s)
    if (!merged || s != seat) require(same_rows(before, after, s, before.span));
  if (merged) {
    require(after.span <= kWindow && after.target == base + after.span - 1);
    require(after.target == (msg.target_tick > before.target ? msg.target_tick : before.target));
    for (uint32_t i = 0; i < msg.seal_row_count; ++i) {
      const uint64_t pos = uint64_t{msg.row_offset} + i;
      if (pos >= after.span || !rows[i].valid) continue;
      require(after.authoritative[seat][pos]);
      // What the row held just before the merge: rows the merge's extension
      // added were sealed from the history (a peer's confirmed frames only).
      tnet_pad_frame was = before.frame[seat][pos];
      if (pos >= before.span) {
        was = tnet_pad_frame{};
        tnet_pad_frame h{};
        if (static_cast<uint32_t>(seat) < kSeats && tnet_ih_get(&g_history, seat, base + uint32_t(pos), &h) &&
            h.valid && !h.invented)
          was = h;
      }
      const bool kept = rows[i].invented && was.valid && !was.invented;
      tnet_pad_frame want = kept ? was : rows[i];
      want.tick = base + static_cast<uint32_t>(pos);
      require(std::memcmp(&after.frame[seat][pos], &want, sizeof want) == 0);
    }
    uint32_t n = 0;
    require(tnet_rb_export_seal_rows_chunk(rb, seat, 0, TNET_PROTO_SEAL_ROWS_MAX, rows, &n));
    require(n == (after.span < TNET_PROTO_SEAL_ROWS_MAX ? after.span : uint32_t{TNET_PROTO_SEAL_ROWS_MAX}));
  } else {
    require(after.span == before.span && after.target == before.target && after.phase == before.phase);
  }
  // Nothing reached past the span: rows sealed later come from the history
  // alone, with no received mark left over.
  if (base <= UINT32_MAX - (kWindow - 1) && tnet_rb_extend_target(rb, base + kWindow - 1))
    for (uint32_t pos = after.span; pos < kWindow; ++pos)
      for (int s = 0; s < TNET_RB_SEATS; ++s) {
        const uint32_t tick = base + pos;
        const bool own = static_cast<uint32_t>(s) == local;
        tnet_pad_frame want{}, got{};
        want.tick = tick;
        tnet_pad_frame h{};
        if (static_cast<uint32_t>(s) < kSeats && tnet_ih_get(&g_history, s, tick, &h) == 1 && (own || !h.invented))
          want = h;
        tnet_rb_get_sealed_frame(rb, s, tick, &got);
        require(std::memcmp(&want, &got, sizeof want) == 0);
        require(tnet_rb_seat_row_authoritative(rb, s, tick) == (want.valid != 0));
      }
  tnet_rb_destroy(rb);
  return 0;
}
