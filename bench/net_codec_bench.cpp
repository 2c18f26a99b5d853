// Figures for the match datagram layer's hot paths, one core: decoding a
// full INPUT datagram with the ack extension, encoding and decoding one
// datagram of every kind, sealing a full rollback window for eight seats, and
// noting local and peer state digests. Each figure runs for a fixed time
// slice and is printed beside the rate the emulator's netplay core needs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_slice_rate.h"
#include "net/hash_confirm.h"
#include "net/input_hist.h"
#include "net/proto.h"
#include "net/rb_episode.h"

namespace {

constexpr uint32_t kMagic = TNET_PROTO_MAGIC;
constexpr uint32_t kSession = 0x5EED1234u;
constexpr double kSliceSeconds = 0.4;

volatile uint32_t g_sink;

// Operations per second of `batch` (which does `per_batch` operations).
template <typename Batch>
double rate(uint64_t per_batch, Batch &&batch) {
  return bench_slice_rate(per_batch, batch, kSliceSeconds);
}

// A target of 0 marks a figure printed for reference only.
void report(const char *what, double per_second, double target) {
  if (target > 0) std::printf("%-56s %12.0f /s   (target >= %.0f /s)\n", what, per_second, target);
  else std::printf("%-56s %12.0f /s   (reference)\n", what, per_second);
}

bool check(bool ok, const char *what) {
  if (!ok) std::fprintf(stderr, "net_codec_bench: %s failed\n", what);
  return ok;
}

tnet_input_frame make_row(uint32_t tick, uint16_t length) {
  tnet_input_frame r{};
  r.tick = tick;
  r.length = length;
  for (uint16_t i = 0; i < length; ++i) r.payload[i] = static_cast<uint8_t>(tick * 7 + i);
  r.valid = 1;
  return r;
}

struct Datagram {
  uint8_t bytes[TNET_PROTO_MAX_DATAGRAM];
  int length;
};

// Encodes one datagram of every kind into `out` (22 entries); false when an
// encoder refuses. Kinds 20..25 are tagged with a wire epoch as they are sent.
bool encode_every_kind(Datagram *out, const tnet_input_frame *rows, const tnet_seal_row *seal_rows,
                       const uint8_t *chunk, uint32_t salt) {
  const size_t cap = TNET_PROTO_MAX_DATAGRAM;
  int i = 0;
  auto b = [&] { return out[i].bytes; };
  auto put = [&](int length) {
    out[i++].length = length;
    return length > 0;
  };
  bool ok = true;
  ok &= put(tnet_proto_encode_hello(b(), cap, kMagic, kSession, 1, 2, 3));
  ok &= put(tnet_proto_encode_ready(b(), cap, kMagic, kSession, 1));
  ok &= put(tnet_proto_encode_start(b(), cap, kMagic, kSession, 100 + salt));
  ok &= put(tnet_proto_encode_input(b(), cap, kMagic, kSession, 1, 3, salt, rows, 4));
  ok &= put(tnet_proto_encode_delay_sync(b(), cap, kMagic, kSession, 4, 200 + salt));
  ok &= put(tnet_proto_encode_input_confirm(b(), cap, kMagic, kSession, 1, 3, salt, 0xABCD));
  ok &= put(tnet_proto_encode_bye(b(), cap, kMagic, kSession, 1));
  ok &= put(tnet_proto_encode_state_begin(b(), cap, kMagic, kSession, 1, 1, 2, 9, 65536, salt));
  ok &= put(tnet_proto_encode_state_chunk(b(), cap, kMagic, kSession, 1, 9, salt * 256, chunk, 256));
  ok &= put(tnet_proto_encode_state_ack(b(), cap, kMagic, kSession, 1, 9, 4096));
  ok &= put(tnet_proto_encode_state_probe_ex(b(), cap, kMagic, kSession, 1, 1, 2, 65536, salt, 0x6));
  ok &= put(tnet_proto_encode_state_probe_reply(b(), cap, kMagic, kSession, 1, 1, 2, 1, 65536, salt));
  ok &= put(tnet_proto_encode_sio_multi_xfer(b(), cap, kMagic, kSession, 1, 2, salt, 4, 5));
  ok &= put(tnet_proto_encode_state_probe_done(b(), cap, kMagic, kSession, 1, 1, 2, 65536, salt));
  const int first_rb = i;
  ok &= put(tnet_proto_encode_rb_sync(b(), cap, kMagic, kSession, 1, 7, salt, salt - 8, salt + 4, 2, 1, 0));
  ok &= put(tnet_proto_encode_rb_seal_rows(b(), cap, kMagic, kSession, 1, 7, salt - 8, salt + 4, 2, 0, seal_rows,
                                           TNET_PROTO_SEAL_ROWS_MAX));
  ok &= put(tnet_proto_encode_rb_baseline(b(), cap, kMagic, kSession, 1, 7, salt - 8, 0x11, 1, 0x22, 0x33));
  ok &= put(tnet_proto_encode_rb_post(b(), cap, kMagic, kSession, 1, 7, salt + 4, 0x44, 0x55, 1));
  ok &= put(tnet_proto_encode_rb_frame_commit(b(), cap, kMagic, kSession, 1, salt, 0x66));
  ok &= put(tnet_proto_encode_rb_resolved(b(), cap, kMagic, kSession, 1, salt));
  ok &= put(tnet_proto_encode_modset(b(), cap, kMagic, kSession, 1, "widescreen=1;fps=60"));
  ok &= put(tnet_proto_encode_modset_ack(b(), cap, kMagic, kSession, 1, 0, "ok"));
  for (int k = first_rb; ok && k < first_rb + 6; ++k) {
    out[k].length = tnet_proto_tag_rb_epoch(out[k].bytes, size_t(out[k].length), cap, 5);
    ok &= out[k].length > 0;
  }
  return ok;
}

constexpr int kKinds = 22;

// The sealing host: every seat's confirmed frames come from a real input
// history.
struct SealHost {
  tnet_ih ih;
};

bool seal_get_row(void *user, int seat, uint32_t tick, tnet_pad_frame *out) {
  return tnet_ih_get(&static_cast<SealHost *>(user)->ih, seat, tick, out) == 1;
}
bool seal_load(void *, uint32_t) { return true; }
bool seal_advance(void *, uint32_t) { return true; }

}  // namespace

int main() {
  bool ok = true;

  // 1. A full INPUT datagram: 21 rows and acks for eight seats, with the
  // pad frame as each row's payload (16 bytes) and with the largest payload
  // (32 bytes). The checksum walks every byte one after another, so the
  // datagram's length bounds the rate.
  const uint32_t acks[TNET_PROTO_ACKS_MAX] = {990, 991, 992, 993, 994, 995, 996, 997};
  auto msg = std::make_unique<tnet_msg>();
  double input_rate[2] = {0, 0};
  int input_len[2] = {0, 0};
  const uint16_t payload_len[2] = {sizeof(tnet_pad_frame), TNET_INPUT_PAYLOAD_MAX};
  tnet_input_frame rows[TNET_PROTO_INPUT_ROWS_MAX];
  for (int v = 0; v < 2; ++v) {
    for (int r = 0; r < TNET_PROTO_INPUT_ROWS_MAX; ++r) rows[r] = make_row(1000 + uint32_t(r), payload_len[v]);
    uint8_t dgram[TNET_PROTO_MAX_DATAGRAM];
    const int len = tnet_proto_encode_input_acks(dgram, sizeof dgram, kMagic, kSession, 1, 3, 999, rows,
                                                 TNET_PROTO_INPUT_ROWS_MAX, acks, TNET_PROTO_ACKS_MAX);
    input_len[v] = len;
    ok &= check(len > 0, "encoding the INPUT datagram");
    ok &= check(len > 0 && tnet_proto_decode(dgram, size_t(len), kMagic, msg.get()) == 0 &&
                    msg->row_count == TNET_PROTO_INPUT_ROWS_MAX && msg->ack_count == TNET_PROTO_ACKS_MAX,
                "decoding the INPUT datagram");
    if (len <= 0) continue;
    constexpr uint64_t kInputBatch = 256;
    input_rate[v] = rate(kInputBatch, [&] {
      uint32_t sum = 0;
      for (uint64_t n = 0; n < kInputBatch; ++n) {
        sum += uint32_t(tnet_proto_decode(dgram, size_t(len), kMagic, msg.get()));
        sum += msg->rows[20].tick;
      }
      g_sink = sum;
    });
  }

  // 2. Every kind, encoded (and tagged) and decoded again.
  tnet_seal_row seal_rows[TNET_PROTO_SEAL_ROWS_MAX];
  for (int r = 0; r < TNET_PROTO_SEAL_ROWS_MAX; ++r) {
    seal_rows[r] = tnet_seal_row{};
    seal_rows[r].buttons = uint16_t(0xFFFF ^ r);
    seal_rows[r].valid = 1;
  }
  uint8_t chunk[256];
  for (int n = 0; n < 256; ++n) chunk[n] = uint8_t(n * 13);
  auto every = std::make_unique<Datagram[]>(kKinds);
  ok &= check(encode_every_kind(every.get(), rows, seal_rows, chunk, 500), "encoding every kind");
  for (int k = 0; ok && k < kKinds; ++k)
    ok &= check(tnet_proto_decode(every[k].bytes, size_t(every[k].length), kMagic, msg.get()) == 0,
                "decoding every kind");
  uint32_t salt = 500;
  const double kinds_rate = rate(kKinds, [&] {
    ++salt;
    encode_every_kind(every.get(), rows, seal_rows, chunk, salt);
    uint32_t sum = 0;
    for (int k = 0; k < kKinds; ++k)
      sum += uint32_t(tnet_proto_decode(every[k].bytes, size_t(every[k].length), kMagic, msg.get()));
    g_sink = sum + msg->kind;
  });

  // 3. Sealing a 64-tick window for eight seats from a filled input history.
  auto host_state = std::make_unique<SealHost>();
  tnet_ih_reset(&host_state->ih, 8);
  constexpr uint32_t kBase = 4000;
  for (int seat = 0; seat < 8; ++seat) {
    for (uint32_t t = kBase; t < kBase + TNET_RB_WINDOW_MAX; ++t) {
      tnet_pad_frame f{};
      f.tick = t;
      f.buttons = uint16_t(0xFFFF ^ (t * 3 + uint32_t(seat)));
      f.stick_x = int8_t(t & 0x3F);
      f.valid = 1;
      ok &= check(tnet_ih_put(&host_state->ih, seat, &f) == 1, "filling the input history");
    }
  }
  tnet_rb_config config{};
  config.local_seat = 0;
  config.seal_window = TNET_RB_WINDOW_MAX;
  config.seat_count = 8;
  tnet_rb_host host{};
  host.user = host_state.get();
  host.load_state = seal_load;
  host.advance_sim = seal_advance;
  host.get_input_row = seal_get_row;
  tnet_rb_session *rb = tnet_rb_create(&config, &host);
  ok &= check(rb != nullptr, "creating the rollback session");
  const uint32_t kTarget = kBase + TNET_RB_WINDOW_MAX - 1;
  tnet_rb_episode episode{1, kBase, kBase, kTarget, -1, 1, 0, 0, 0};
  tnet_rb_begin_episode(rb, &episode);
  tnet_rb_seal_inputs(rb, kBase, kTarget);
  ok &= check(tnet_rb_inputs_sealed(rb) && tnet_rb_get_seal_span(rb) == TNET_RB_WINDOW_MAX &&
                  tnet_rb_all_peer_seal_rows_complete(rb),
              "sealing 64 rows for 8 seats");
  constexpr uint64_t kSealBatch = 16;
  const double seal_rate = rate(kSealBatch, [&] {
    for (uint64_t n = 0; n < kSealBatch; ++n) tnet_rb_seal_inputs(rb, kBase, kTarget);
    g_sink = tnet_rb_get_seal_span(rb);
  });
  tnet_rb_destroy(rb);

  // 4. A local and a peer digest per tick, the tracker confirming as it goes.
  auto hc = std::make_unique<tnet_hc>();
  tnet_hc_reset(hc.get());
  uint32_t tick = 0;
  constexpr uint64_t kDigestBatch = 4096;
  const double digest_rate = rate(kDigestBatch, [&] {
    for (uint64_t n = 0; n < kDigestBatch; ++n, ++tick) {
      const uint32_t d = tick * 0x9E3779B1u;
      tnet_hc_note_local(hc.get(), tick, d);
      tnet_hc_note_peer(hc.get(), tick, d);
    }
    g_sink = tnet_hc_resolved_through(hc.get());
  });
  ok &= check(tnet_hc_resolved_through(hc.get()) == tick - 1, "confirming every noted tick");

  char label[96];
  for (int v = 0; v < 2; ++v) {
    std::snprintf(label, sizeof label, "decode INPUT, 21 rows x %u bytes + 8 acks (%d B)", unsigned(payload_len[v]),
                  input_len[v]);
    report(label, input_rate[v], v == 0 ? 1e6 : 0);
  }
  report("encode + decode, one datagram of each of 22 kinds", kinds_rate, 2e6);
  report("seal 64 rows x 8 seats", seal_rate, 5e4);
  report("note a local and a peer digest", digest_rate, 1e7);
  return ok ? 0 : 1;
}
