// Rollback episode bookkeeping: config correction, the episode's phase and
// ticks, sealing rows from the host's input rows, merging peers' sealed rows,
// the resolved-through tick, the light-tip rule and the event queue.
#include "net/rb_episode.h"

#include <cstdlib>
#include <cstring>

// The sealed-row conversion moves these frame bytes to and from the 9 bytes
// RB_SEAL_ROWS carries; both layouts are pinned here as the wire sees them.
static_assert(offsetof(tnet_pad_frame, buttons) == 4 && offsetof(tnet_pad_frame, stick_x) == 6 &&
                  offsetof(tnet_pad_frame, stick_y) == 7 && offsetof(tnet_pad_frame, invented) == 8 &&
                  offsetof(tnet_pad_frame, valid) == 9 && offsetof(tnet_pad_frame, pad_mode) == 10 &&
                  offsetof(tnet_pad_frame, extra_axis) == 11 && sizeof(tnet_pad_frame) == 16,
              "sealed rows carry pad frame bytes 4-12");
static_assert(offsetof(tnet_seal_row, buttons) == 0 && offsetof(tnet_seal_row, stick_x) == 2 &&
                  offsetof(tnet_seal_row, stick_y) == 3 && offsetof(tnet_seal_row, pad_mode) == 4 &&
                  offsetof(tnet_seal_row, invented) == 5 && offsetof(tnet_seal_row, valid) == 6 &&
                  offsetof(tnet_seal_row, extra_axis) == 7 && sizeof(tnet_seal_row::extra_axis) == 2 &&
                  TNET_PROTO_SEAL_ROW_BYTES == 9,
              "a sealed row is buttons, then frame bytes 6, 7, 10, 8, 9, 11, 12");

struct tnet_rb_session {
  tnet_rb_config config;
  tnet_rb_host host;
  int phase;
  tnet_rb_episode episode;
  tnet_pad_frame *rows;  // seal window x 8; row i of seat s at [i * 8 + s]
  uint32_t span;
  uint32_t seal_base;
  bool sealed;
  uint64_t received[TNET_RB_SEATS];
  uint32_t resolved_through;
  tnet_rb_event events[TNET_RB_EVENT_SLOTS];
  uint32_t event_head;
  uint32_t event_tail;
};

namespace {

tnet_rb_config corrected_config(const tnet_rb_config &in) {
  tnet_rb_config c = in;
  if (c.seal_window == 0 || c.seal_window > TNET_RB_WINDOW_MAX) c.seal_window = TNET_RB_WINDOW_MAX;
  if (c.seat_count == 0) c.seat_count = 2;
  if (c.seat_count > TNET_RB_SEATS) c.seat_count = TNET_RB_SEATS;
  if (c.tip_runway > TNET_RB_RUNWAY_MAX) c.tip_runway = TNET_RB_RUNWAY_MAX;
  // A negative slack asks for none; 0 asks for the default, which needs a runway.
  if (c.tip_seal_slack < 0)
    c.tip_seal_slack = 0;
  else if (c.tip_seal_slack == 0)
    c.tip_seal_slack = c.tip_runway ? 2 : 0;
  else if (c.tip_seal_slack > TNET_RB_SLACK_MAX)
    c.tip_seal_slack = TNET_RB_SLACK_MAX;
  if (c.light_tip_max_depth == 0) c.light_tip_max_depth = TNET_RB_LIGHT_TIP_DEPTH;
  if (c.light_tip_max_depth > TNET_RB_LIGHT_TIP_DEPTH_MAX) c.light_tip_max_depth = TNET_RB_LIGHT_TIP_DEPTH_MAX;
  return c;
}

bool seat_in_rows(int seat) { return seat >= 0 && seat < TNET_RB_SEATS; }

// An observer (local seat == seat count) has no local seat.
bool is_local(const tnet_rb_session *rb, int seat) {
  return seat >= 0 && static_cast<uint32_t>(seat) == rb->config.local_seat &&
         rb->config.local_seat < rb->config.seat_count;
}

tnet_pad_frame &row_at(tnet_rb_session *rb, uint32_t index, int seat) {
  return rb->rows[static_cast<size_t>(index) * TNET_RB_SEATS + static_cast<size_t>(seat)];
}

const tnet_pad_frame &row_at(const tnet_rb_session *rb, uint32_t index, int seat) {
  return rb->rows[static_cast<size_t>(index) * TNET_RB_SEATS + static_cast<size_t>(seat)];
}

void unseal(tnet_rb_session *rb) {
  rb->sealed = false;
  rb->span = 0;
  std::memset(rb->received, 0, sizeof rb->received);
}

void raise_resolved(tnet_rb_session *rb, uint32_t tick) {
  if (tick > rb->resolved_through) rb->resolved_through = tick;
}

bool valid_confirmed(const tnet_pad_frame &f) { return f.valid && !f.invented; }

// Seals row `index` (tick seal base + index) of every seat: cleared with its
// tick, then filled from the host. Seats past the seat count stay cleared.
void seal_row(tnet_rb_session *rb, uint32_t index) {
  const uint32_t tick = rb->seal_base + index;
  for (int seat = 0; seat < TNET_RB_SEATS; ++seat) {
    tnet_pad_frame &row = row_at(rb, index, seat);
    std::memset(&row, 0, sizeof row);
    row.tick = tick;
    if (static_cast<uint32_t>(seat) >= rb->config.seat_count) continue;
    tnet_pad_frame got{};
    got.tick = tick;
    if (!rb->host.get_input_row(rb->host.user, seat, tick, &got)) continue;
    if (is_local(rb, seat)) {
      row = got;
      row.tick = tick;
    } else if (valid_confirmed(got)) {
      row = got;
      row.tick = tick;
      rb->received[seat] |= uint64_t{1} << index;
    }
  }
}

// Tick lies in base .. base + window - 1 (no wrap past 0xFFFFFFFF).
bool within_window(const tnet_rb_session *rb, uint32_t tick) {
  return tick >= rb->seal_base && tick - rb->seal_base < rb->config.seal_window;
}

bool extendable_phase(int phase) { return phase >= TNET_RB_PHASE_SEAL && phase <= TNET_RB_PHASE_TIP_HOLD; }

uint64_t span_mask(uint32_t span) { return span >= 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1; }

// The fields a sealed row carries, between a pad frame and a wire row.
template <typename From, typename To>
void copy_carried_fields(const From &from, To &to) {
  to.buttons = from.buttons;
  to.stick_x = from.stick_x;
  to.stick_y = from.stick_y;
  to.pad_mode = from.pad_mode;
  to.invented = from.invented;
  to.valid = from.valid;
  to.extra_axis[0] = from.extra_axis[0];
  to.extra_axis[1] = from.extra_axis[1];
}

}  // namespace

extern "C" {

tnet_rb_session *tnet_rb_create(const tnet_rb_config *config, const tnet_rb_host *host) {
  if (!config || !host || !host->load_state || !host->advance_sim || !host->get_input_row) return nullptr;
  const tnet_rb_config c = corrected_config(*config);
  if (c.local_seat > c.seat_count) return nullptr;
  auto *rb = static_cast<tnet_rb_session *>(std::calloc(1, sizeof(tnet_rb_session)));
  if (!rb) return nullptr;
  rb->rows = static_cast<tnet_pad_frame *>(std::calloc(static_cast<size_t>(c.seal_window) * TNET_RB_SEATS,
                                                       sizeof(tnet_pad_frame)));
  if (!rb->rows) {
    std::free(rb);
    return nullptr;
  }
  rb->config = c;
  rb->host = *host;
  rb->episode.corrected_slot = -1;
  return rb;
}

void tnet_rb_destroy(tnet_rb_session *rb) {
  if (!rb) return;
  std::free(rb->rows);
  std::free(rb);
}

void tnet_rb_session_reset(tnet_rb_session *rb) {
  if (!rb) return;
  rb->phase = TNET_RB_PHASE_LIVE;
  rb->episode = tnet_rb_episode{};
  rb->episode.corrected_slot = -1;
  unseal(rb);
  rb->seal_base = 0;
  rb->event_head = rb->event_tail = 0;
}

void tnet_rb_begin_episode(tnet_rb_session *rb, const tnet_rb_episode *episode) {
  if (!rb || !episode) return;
  rb->episode = *episode;
  const tnet_rb_episode &e = rb->episode;
  if (!e.from_peer && tnet_rb_is_light_tip_candidate_ex(e.load_tick, e.target_tick, rb->resolved_through,
                                                        rb->config.light_tip_max_depth))
    rb->episode.corr_flags |= TNET_RB_CORR_LIGHT_TIP;
  unseal(rb);
  rb->phase = TNET_RB_PHASE_SEAL;
}

void tnet_rb_set_phase(tnet_rb_session *rb, int phase) {
  if (!rb || phase < TNET_RB_PHASE_LIVE || phase > TNET_RB_PHASE_ABORTED) return;
  rb->phase = phase;
  if (phase == TNET_RB_PHASE_POST_MATCH || phase == TNET_RB_PHASE_ABORTED) raise_resolved(rb, rb->episode.target_tick);
}

bool tnet_rb_enter_tip_hold(tnet_rb_session *rb) {
  if (!rb || rb->phase != TNET_RB_PHASE_VERIFY || !rb->sealed) return false;
  raise_resolved(rb, rb->episode.target_tick);
  rb->phase = TNET_RB_PHASE_TIP_HOLD;
  return true;
}

void tnet_rb_on_post_match(tnet_rb_session *rb) {
  if (!rb) return;
  raise_resolved(rb, rb->episode.target_tick);
  rb->phase = TNET_RB_PHASE_POST_MATCH;
}

void tnet_rb_on_post_diverge(tnet_rb_session *rb) {
  if (rb) rb->phase = TNET_RB_PHASE_VERIFY;
}

void tnet_rb_commit_promote_sealed(tnet_rb_session *rb) {
  if (rb) raise_resolved(rb, rb->episode.target_tick);
}

void tnet_rb_seal_inputs(tnet_rb_session *rb, uint32_t base_tick, uint32_t target_tick) {
  if (!rb) return;
  unseal(rb);
  if (target_tick < base_tick || target_tick - base_tick >= rb->config.seal_window) return;
  rb->seal_base = base_tick;
  const uint32_t span = target_tick - base_tick + 1;
  for (uint32_t i = 0; i < span; ++i) seal_row(rb, i);
  rb->span = span;
  rb->sealed = true;
  rb->episode.target_tick = target_tick;
}

bool tnet_rb_can_extend_target(const tnet_rb_session *rb, uint32_t tip) {
  if (!rb || !rb->sealed || !extendable_phase(rb->phase)) return false;
  return rb->episode.target_tick >= tip || within_window(rb, tip);
}

bool tnet_rb_extend_target(tnet_rb_session *rb, uint32_t tip) {
  if (!rb || !rb->sealed || !extendable_phase(rb->phase)) return false;
  if (tip > rb->episode.target_tick) {
    if (!within_window(rb, tip)) return false;
    const uint32_t span = tip - rb->seal_base + 1;
    for (uint32_t i = rb->span; i < span; ++i) seal_row(rb, i);
    rb->span = span;
    rb->episode.target_tick = tip;
  }
  if (rb->phase == TNET_RB_PHASE_VERIFY) rb->phase = TNET_RB_PHASE_REPLAY;
  return true;
}

bool tnet_rb_resign_slot_range(tnet_rb_session *rb, int seat, uint32_t from_tick, uint32_t to_tick) {
  if (!rb || !rb->sealed || from_tick > to_tick || !seat_in_rows(seat)) return false;
  const bool local = is_local(rb, seat);
  for (uint32_t i = 0; i < rb->span; ++i) {
    const uint32_t tick = rb->seal_base + i;
    if (tick < from_tick || tick > to_tick) continue;
    tnet_pad_frame got{};
    got.tick = tick;
    if (!rb->host.get_input_row(rb->host.user, seat, tick, &got)) continue;
    if (!local && !valid_confirmed(got)) continue;
    tnet_pad_frame &row = row_at(rb, i, seat);
    row = got;
    row.tick = tick;
    if (row.valid) rb->received[seat] |= uint64_t{1} << i;
  }
  return true;
}

bool tnet_rb_apply_peer_seal_rows(tnet_rb_session *rb, uint32_t epoch_id, uint32_t seal_base, uint32_t peer_target,
                                  int seat, uint32_t row_offset, const tnet_pad_frame *rows, uint32_t count) {
  if (!rb || !rows || !seat_in_rows(seat) || is_local(rb, seat) || !rb->sealed) return false;
  if (epoch_id != rb->episode.epoch_id || seal_base != rb->seal_base) return false;
  if (peer_target < rb->episode.target_tick) return false;
  if (peer_target > rb->episode.target_tick && !tnet_rb_extend_target(rb, peer_target)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t pos = uint64_t{row_offset} + i;
    if (pos >= rb->span) break;
    const tnet_pad_frame &in = rows[i];
    if (!in.valid) continue;
    const uint32_t index = static_cast<uint32_t>(pos);
    tnet_pad_frame &row = row_at(rb, index, seat);
    if (!(in.invented && valid_confirmed(row))) {
      row = in;
      row.tick = seal_base + index;
    }
    rb->received[seat] |= uint64_t{1} << index;
  }
  return true;
}

bool tnet_rb_export_seal_rows_chunk(const tnet_rb_session *rb, int seat, uint32_t row_offset, uint32_t most,
                                    tnet_pad_frame *out_rows, uint32_t *out_count) {
  if (!rb || !out_rows || !out_count || !seat_in_rows(seat) || !rb->sealed) return false;
  uint32_t n = row_offset < rb->span ? rb->span - row_offset : 0;
  if (n > most) n = most;
  for (uint32_t i = 0; i < n; ++i) out_rows[i] = row_at(rb, row_offset + i, seat);
  *out_count = n;
  return true;
}

uint8_t tnet_rb_get_sealed_frame(const tnet_rb_session *rb, int seat, uint32_t tick, tnet_pad_frame *out) {
  if (!seat_in_rows(seat) || !tnet_rb_tick_in_sealed_span(rb, tick)) return 0;
  const tnet_pad_frame &row = row_at(rb, tick - rb->seal_base, seat);
  if (out) *out = row;
  return row.valid;
}

bool tnet_rb_seat_row_authoritative(const tnet_rb_session *rb, int seat, uint32_t tick) {
  if (!seat_in_rows(seat) || !tnet_rb_tick_in_sealed_span(rb, tick)) return false;
  const uint32_t index = tick - rb->seal_base;
  const tnet_pad_frame &row = row_at(rb, index, seat);
  if (is_local(rb, seat)) return row.valid != 0;
  return ((rb->received[seat] >> index) & 1u) || valid_confirmed(row);
}

bool tnet_rb_peer_seal_rows_complete(const tnet_rb_session *rb, int seat) {
  if (!rb || !rb->sealed || !seat_in_rows(seat)) return false;
  const uint64_t want = span_mask(rb->span);
  return (rb->received[seat] & want) == want;
}

uint32_t tnet_rb_expected_peer_mask(const tnet_rb_session *rb) {
  if (!rb) return 0;
  const uint32_t count = rb->config.seat_count;
  const uint32_t seats = (count >= 1 && count <= TNET_RB_SEATS) ? count : uint32_t{TNET_RB_SEATS};
  uint32_t mask = rb->config.active_seat_mask ? rb->config.active_seat_mask : 0xFFu;
  mask &= (1u << seats) - 1;
  if (rb->config.local_seat < TNET_RB_SEATS) mask &= ~(1u << rb->config.local_seat);
  return mask;
}

bool tnet_rb_all_peer_seal_rows_complete(const tnet_rb_session *rb) {
  if (!rb || !rb->sealed) return false;
  const uint32_t expected = tnet_rb_expected_peer_mask(rb);
  for (int seat = 0; seat < TNET_RB_SEATS; ++seat)
    if (((expected >> seat) & 1u) && !tnet_rb_peer_seal_rows_complete(rb, seat)) return false;
  return true;
}

void tnet_rb_frame_to_seal_row(const tnet_pad_frame *frame, tnet_seal_row *out) {
  if (!frame || !out) return;
  *out = tnet_seal_row{};
  copy_carried_fields(*frame, *out);
}

void tnet_rb_seal_row_to_frame(const tnet_seal_row *row, uint32_t tick, tnet_pad_frame *out) {
  if (!row || !out) return;
  *out = tnet_pad_frame{};
  out->tick = tick;
  copy_carried_fields(*row, *out);
}

bool tnet_rb_is_light_tip_candidate_ex(uint32_t m, uint32_t s, uint32_t r, uint32_t d) {
  if (s < m || s - m > d) return false;
  return r != 0 ? m >= r : s - m < 3;
}

bool tnet_rb_is_light_tip_candidate(uint32_t m, uint32_t s, uint32_t r) {
  return tnet_rb_is_light_tip_candidate_ex(m, s, r, TNET_RB_LIGHT_TIP_DEPTH);
}

uint32_t tnet_rb_suggest_target(const tnet_rb_session *rb, uint32_t mismatch_tick, uint32_t sim_tick) {
  const uint32_t top = mismatch_tick > sim_tick ? mismatch_tick : sim_tick;
  const uint32_t slack = rb ? static_cast<uint32_t>(rb->config.tip_seal_slack) : 0;
  return slack > UINT32_MAX - top ? top : top + slack;
}

uint32_t tnet_rb_resolved_through(const tnet_rb_session *rb) { return rb ? rb->resolved_through : 0; }

void tnet_rb_set_peer_convergence(tnet_rb_session *rb, uint32_t tick) {
  if (rb) raise_resolved(rb, tick);
}

void tnet_rb_demote_resolved_through(tnet_rb_session *rb, uint32_t tick) {
  if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}

void tnet_rb_enqueue_event(tnet_rb_session *rb, const tnet_rb_event *event) {
  if (!rb || !event) return;
  const uint32_t next = (rb->event_tail + 1) % TNET_RB_EVENT_SLOTS;
  if (next == rb->event_head) return;
  rb->events[rb->event_tail] = *event;
  rb->event_tail = next;
}

bool tnet_rb_drain_next_event(tnet_rb_session *rb, tnet_rb_event *out) {
  if (!rb || !out || rb->event_head == rb->event_tail) return false;
  *out = rb->events[rb->event_head];
  rb->event_head = (rb->event_head + 1) % TNET_RB_EVENT_SLOTS;
  return true;
}

bool tnet_rb_has_pending_events(const tnet_rb_session *rb) { return rb && rb->event_head != rb->event_tail; }

int tnet_rb_get_phase(const tnet_rb_session *rb) { return rb ? rb->phase : 0; }
bool tnet_rb_is_active(const tnet_rb_session *rb) { return rb && rb->phase != TNET_RB_PHASE_LIVE; }
bool tnet_rb_is_resimulating(const tnet_rb_session *rb) {
  return rb && rb->phase >= TNET_RB_PHASE_BASELINE && rb->phase <= TNET_RB_PHASE_VERIFY;
}
bool tnet_rb_is_tip_holding(const tnet_rb_session *rb) { return rb && rb->phase == TNET_RB_PHASE_TIP_HOLD; }
uint32_t tnet_rb_get_tip_runway(const tnet_rb_session *rb) { return rb ? rb->config.tip_runway : 0; }
uint32_t tnet_rb_get_tip_seal_slack(const tnet_rb_session *rb) {
  return rb ? static_cast<uint32_t>(rb->config.tip_seal_slack) : 0;
}
uint32_t tnet_rb_get_light_tip_max_depth(const tnet_rb_session *rb) {
  return rb ? rb->config.light_tip_max_depth : uint32_t{TNET_RB_LIGHT_TIP_DEPTH};
}
uint32_t tnet_rb_get_seal_window(const tnet_rb_session *rb) { return rb ? rb->config.seal_window : 0; }
uint32_t tnet_rb_get_seat_count(const tnet_rb_session *rb) { return rb ? rb->config.seat_count : 0; }
uint32_t tnet_rb_get_epoch_id(const tnet_rb_session *rb) { return rb ? rb->episode.epoch_id : 0; }
uint32_t tnet_rb_get_mismatch_tick(const tnet_rb_session *rb) { return rb ? rb->episode.mismatch_tick : 0; }
uint32_t tnet_rb_get_load_tick(const tnet_rb_session *rb) { return rb ? rb->episode.load_tick : 0; }
uint32_t tnet_rb_get_target_tick(const tnet_rb_session *rb) { return rb ? rb->episode.target_tick : 0; }
bool tnet_rb_is_observer(const tnet_rb_session *rb) { return rb && rb->config.local_seat >= rb->config.seat_count; }
int32_t tnet_rb_get_corrected_slot(const tnet_rb_session *rb) { return rb ? rb->episode.corrected_slot : -1; }
bool tnet_rb_is_from_peer_notify(const tnet_rb_session *rb) { return rb && rb->episode.from_peer; }
uint8_t tnet_rb_get_corr_flags(const tnet_rb_session *rb) { return rb ? rb->episode.corr_flags : 0; }
bool tnet_rb_recommend_light_tip(const tnet_rb_session *rb) {
  return rb && (rb->episode.corr_flags & TNET_RB_CORR_LIGHT_TIP);
}
bool tnet_rb_inputs_sealed(const tnet_rb_session *rb) { return rb && rb->sealed; }
bool tnet_rb_tick_in_sealed_span(const tnet_rb_session *rb, uint32_t tick) {
  return rb && rb->sealed && tick >= rb->seal_base && tick - rb->seal_base < rb->span;
}
uint32_t tnet_rb_get_seal_span(const tnet_rb_session *rb) { return rb ? rb->span : 0; }
uint32_t tnet_rb_get_seal_base_tick(const tnet_rb_session *rb) { return rb ? rb->seal_base : 0; }

int tnet_rb_decide_stick_replace(const tnet_rb_session *rb, const tnet_input_contract_view *predicted,
                                 const tnet_input_contract_view *corrected, bool analog) {
  if (!rb) return TNET_DECIDE_REAL_CORRECTION;
  tnet_input_contract_params params;
  tnet_input_contract_params_init_defaults(&params);
  return tnet_input_contract_stick_replace_decide(predicted, corrected, analog, &params, &rb->host.contract);
}

}  // extern "C"
