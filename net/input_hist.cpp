// The input ring, the per-seat input history with its two ways of inventing a
// predicted frame, and the input contract that tells a real correction of a
// remote pad frame from analog wobble.
#include "net/input_hist.h"

#include <cstring>

namespace {

constexpr uint32_t kIhSlotMask = TNET_RING_SLOTS - 1;
static_assert(TNET_RING_SLOTS == TNET_IH_FRAMES, "ring and history share the slot mask");
constexpr uint32_t kIhLookBack = TNET_IH_FRAMES - 1;
// Fixed bounds of the digital-axis exception of the significance test.
constexpr int64_t kIcDigitalOtherAxisMax = 14;
constexpr int64_t kIcDigitalCorrectedAxisMax = 25;
// A correction at rest only counts as at rest when both axes are this small.
constexpr int64_t kIcRestAxisMax = 25;

bool ih_seat_ok(const tnet_ih *ih, int seat) {
  const uint32_t count = ih->seat_count < uint32_t{TNET_IH_SEATS} ? ih->seat_count : uint32_t{TNET_IH_SEATS};
  return seat >= 0 && static_cast<uint32_t>(seat) < count;
}

// The controls a frame hands on: buttons, stick and bytes 10-12.
void ih_take_controls(tnet_pad_frame &to, const tnet_pad_frame &from) {
  to.buttons = from.buttons;
  to.stick_x = from.stick_x;
  to.stick_y = from.stick_y;
  to.pad_mode = from.pad_mode;
  to.extra_axis[0] = from.extra_axis[0];
  to.extra_axis[1] = from.extra_axis[1];
}

// Fills the slot of `tick` with an invented frame; `whole` repeats the newest
// known frame, otherwise only its pad mode is kept.
int ih_invent(tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out, bool whole) {
  if (!ih || !ih_seat_ok(ih, seat)) return 0;
  tnet_pad_frame f{};
  ih_take_controls(f, ih->neutral[seat]);
  const uint32_t depth = tick < kIhLookBack ? tick : kIhLookBack;
  for (uint32_t back = 1; back <= depth; ++back) {
    const uint32_t t = tick - back;
    const tnet_pad_frame &known = ih->frames[seat][t & kIhSlotMask];
    if (!known.valid || known.tick != t) continue;
    if (whole) ih_take_controls(f, known);
    else f.pad_mode = known.pad_mode;
    break;
  }
  f.tick = tick;
  f.invented = 1;
  f.valid = 1;
  ih->frames[seat][tick & kIhSlotMask] = f;
  ++ih->invented_count;
  if (out) *out = f;
  return 1;
}

int64_t ic_mag(int64_t v) { return v < 0 ? -v : v; }
int ic_sign(int64_t v) { return (v > 0) - (v < 0); }
int64_t ic_max_mag(const tnet_input_contract_view &f) {
  const int64_t x = ic_mag(f.stick_x), y = ic_mag(f.stick_y);
  return x > y ? x : y;
}
bool ic_at_rest(const tnet_input_contract_view &f, int64_t z) {
  return ic_mag(f.stick_x) <= z && ic_mag(f.stick_y) <= z;
}
bool ic_is_digital(int64_t v, int64_t d) { return d != 0 && (v == d || v == -d); }
bool ic_has_digital_axis(const tnet_input_contract_view &f, int64_t d) {
  return ic_is_digital(f.stick_x, d) || ic_is_digital(f.stick_y, d);
}
bool ic_released(const tnet_input_contract_view &pred, const tnet_input_contract_view &corr, int64_t z) {
  if (ic_at_rest(pred, z)) return false;
  return ic_at_rest(corr, z) || z + ic_max_mag(corr) < ic_max_mag(pred);
}
bool ic_within(int64_t dx, int64_t dy, int64_t limit) { return dx <= limit && dy <= limit; }

}  // namespace

extern "C" {

// ---- Input ring -----------------------------------------------------------

void tnet_ring_clear(tnet_ring *ring) {
  if (ring) std::memset(ring, 0, sizeof *ring);
}

void tnet_ring_store(tnet_ring *ring, const tnet_input_frame *record) {
  if (!ring || !record || !record->valid) return;
  ring->slot[record->tick & kIhSlotMask] = *record;
}

int tnet_ring_get(const tnet_ring *ring, uint32_t tick, tnet_input_frame *out) {
  if (!ring || !out) return 0;
  const tnet_input_frame &r = ring->slot[tick & kIhSlotMask];
  if (!r.valid || r.tick != tick) return 0;
  *out = r;
  return 1;
}

uint32_t tnet_ring_highest_valid(const tnet_ring *ring) {
  if (!ring) return 0;
  uint32_t best = 0;
  for (const tnet_input_frame &r : ring->slot)
    if (r.valid && r.tick > best) best = r.tick;
  return best;
}

// ---- Input history ----------------------------------------------------------

void tnet_ih_reset(tnet_ih *ih, int seats) {
  if (!ih) return;
  std::memset(ih, 0, sizeof *ih);
  ih->seat_count = seats < 2 ? 1u : seats > TNET_IH_SEATS ? uint32_t{TNET_IH_SEATS} : static_cast<uint32_t>(seats);
  for (tnet_pad_frame &n : ih->neutral) n.buttons = 0xFFFF;
}

bool tnet_ih_set_neutral(tnet_ih *ih, int seat, const tnet_pad_frame *frame) {
  if (!ih || !frame || seat < 0 || seat >= TNET_IH_SEATS) return false;
  tnet_pad_frame n{};
  ih_take_controls(n, *frame);
  ih->neutral[seat] = n;
  return true;
}

void tnet_ih_frame_to_contract(const tnet_pad_frame *frame, tnet_input_contract_view *out) {
  if (!out) return;
  *out = tnet_input_contract_view{};
  if (!frame) return;
  out->tick = frame->tick;
  out->buttons = frame->buttons;
  out->stick_x = frame->stick_x;
  out->stick_y = frame->stick_y;
  out->invented = frame->invented ? 1 : 0;
}

int tnet_ih_put(tnet_ih *ih, int seat, const tnet_pad_frame *frame) {
  if (!ih || !frame || !frame->valid || !ih_seat_ok(ih, seat)) return 0;
  tnet_pad_frame &slot = ih->frames[seat][frame->tick & kIhSlotMask];
  slot = *frame;
  slot.valid = 1;
  return 1;
}

int tnet_ih_get(const tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out) {
  if (!ih || !out || !ih_seat_ok(ih, seat)) return 0;
  const tnet_pad_frame &f = ih->frames[seat][tick & kIhSlotMask];
  if (!f.valid || f.tick != tick) return 0;
  *out = f;
  return 1;
}

int tnet_ih_invent_hold_last(tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out) {
  return ih_invent(ih, seat, tick, out, true);
}

int tnet_ih_invent_idle(tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out) {
  return ih_invent(ih, seat, tick, out, false);
}

int tnet_ih_promote(tnet_ih *ih, int seat, const tnet_pad_frame *frame) {
  if (!ih || !frame || !frame->valid || !ih_seat_ok(ih, seat)) return 0;
  tnet_pad_frame &slot = ih->frames[seat][frame->tick & kIhSlotMask];
  slot = *frame;
  slot.invented = 0;
  slot.valid = 1;
  ++ih->promoted_count;
  return 1;
}

// ---- Input contract ---------------------------------------------------------

void tnet_input_contract_params_init_defaults(tnet_input_contract_params *p) {
  if (!p) return;
  *p = tnet_input_contract_params{12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
}

bool tnet_input_contract_stick_looks_analog(int32_t x, int32_t y, const tnet_input_contract_params *p) {
  if (!p) return false;
  if (ic_mag(x) <= p->analog_threshold && ic_mag(y) <= p->analog_threshold) return false;
  return !ic_is_digital(x, p->digital_axis_value) && !ic_is_digital(y, p->digital_axis_value);
}

bool tnet_input_contract_stick_same_analog_intent(int32_t px, int32_t py, int32_t cx, int32_t cy,
                                                  const tnet_input_contract_params *p) {
  if (!tnet_input_contract_stick_looks_analog(px, py, p) || !tnet_input_contract_stick_looks_analog(cx, cy, p))
    return false;
  const int64_t t = p->direction_threshold;
  if (ic_mag(px) >= t && ic_mag(cx) >= t && ic_sign(px) != ic_sign(cx)) return false;
  if (ic_mag(py) >= t && ic_mag(cy) >= t && ic_sign(py) != ic_sign(cy)) return false;
  return true;
}

bool tnet_input_contract_stick_dash_gate_disagree_x(int32_t px, int32_t cx, const tnet_input_contract_params *p) {
  if (!p || p->dash_gate_x <= 0) return false;
  const bool pd = ic_mag(px) >= p->dash_gate_x, cd = ic_mag(cx) >= p->dash_gate_x;
  if (pd != cd) return true;
  return pd && ic_sign(px) != 0 && ic_sign(cx) != 0 && ic_sign(px) != ic_sign(cx);
}

bool tnet_input_contract_stick_replace_is_release(const tnet_input_contract_view *pred,
                                                  const tnet_input_contract_view *corr, const int32_t *threshold) {
  if (!pred || !corr || !threshold) return false;
  return ic_released(*pred, *corr, *threshold);
}

bool tnet_input_contract_correction_is_significant(const tnet_input_contract_view *pred,
                                                   const tnet_input_contract_view *corr, bool analog,
                                                   const tnet_input_contract_params *p) {
  if (!pred || !corr || !p) return true;
  if (pred->buttons != corr->buttons) return true;
  const int64_t d = p->digital_axis_value;
  if (analog && d != 0) {
    // A digital direction on one axis answered by a small analog stick.
    if (ic_is_digital(pred->stick_y, d) && !ic_is_digital(corr->stick_y, d) &&
        ic_mag(pred->stick_x) <= kIcDigitalOtherAxisMax && ic_mag(corr->stick_y) <= kIcDigitalCorrectedAxisMax &&
        ic_mag(corr->stick_x) <= kIcDigitalOtherAxisMax)
      return false;
    if (ic_is_digital(pred->stick_x, d) && !ic_is_digital(corr->stick_x, d) &&
        ic_mag(pred->stick_y) <= kIcDigitalOtherAxisMax && ic_mag(corr->stick_x) <= kIcDigitalCorrectedAxisMax &&
        ic_mag(corr->stick_y) <= kIcDigitalOtherAxisMax)
      return false;
  }
  const int64_t z = analog ? p->press_dead_zone : p->release_dead_zone;
  if (ic_at_rest(*pred, z))
    return !(ic_at_rest(*corr, z) && ic_mag(corr->stick_x) <= kIcRestAxisMax &&
             ic_mag(corr->stick_y) <= kIcRestAxisMax);
  const int64_t opp = p->opposite_threshold;
  if (ic_mag(pred->stick_x) > opp && ic_mag(corr->stick_x) > opp && ic_sign(pred->stick_x) != ic_sign(corr->stick_x))
    return true;
  const int64_t dx = ic_mag(int64_t{pred->stick_x} - corr->stick_x),
                dy = ic_mag(int64_t{pred->stick_y} - corr->stick_y);
  if (dx > p->max_axis_delta || dy > p->max_axis_delta) return true;
  if (z == 0) return dx != 0 || dy != 0;
  return dx > z || dy > z;
}

int tnet_input_contract_classify_correction(const tnet_input_contract_view *pred, const tnet_input_contract_view *corr,
                                            const tnet_input_contract_params *p) {
  if (!pred || !corr || !p) return TNET_CLASS_BUTTONS;
  if (pred->buttons != corr->buttons) return TNET_CLASS_BUTTONS;
  if (ic_released(*pred, *corr, p->release_dead_zone)) return TNET_CLASS_RELEASE;
  if (ic_at_rest(*pred, p->press_dead_zone) && !ic_at_rest(*corr, p->press_dead_zone)) return TNET_CLASS_PRESS;
  const int64_t d = p->digital_axis_value;
  if (ic_at_rest(*pred, p->analog_threshold) || ic_has_digital_axis(*pred, d) ||
      ic_at_rest(*corr, p->analog_threshold) || ic_has_digital_axis(*corr, d) ||
      !tnet_input_contract_stick_same_analog_intent(pred->stick_x, pred->stick_y, corr->stick_x, corr->stick_y, p))
    return TNET_CLASS_OTHER;
  const int64_t dx = ic_mag(int64_t{pred->stick_x} - corr->stick_x),
                dy = ic_mag(int64_t{pred->stick_y} - corr->stick_y);
  if (p->tiny_delta != 0 && ic_within(dx, dy, p->tiny_delta)) return TNET_CLASS_TINY;
  if (p->tiny_delta < p->small_delta && ic_within(dx, dy, p->small_delta)) return TNET_CLASS_SMALL;
  return TNET_CLASS_OTHER;
}

int tnet_input_contract_stick_replace_decide(const tnet_input_contract_view *pred, const tnet_input_contract_view *corr,
                                             bool analog, const tnet_input_contract_params *p,
                                             const tnet_input_contract_hooks *hooks) {
  if (!pred || !corr || !p) return TNET_DECIDE_REAL_CORRECTION;
  void *user = hooks ? hooks->user : nullptr;
  const bool same_buttons = pred->buttons == corr->buttons;
  if (pred->tick == corr->tick && same_buttons && pred->stick_x == corr->stick_x && pred->stick_y == corr->stick_y) {
    if (pred->invented && hooks && hooks->identical_frame &&
        hooks->identical_frame(user, corr, analog, p, hooks, corr->buttons))
      return TNET_DECIDE_IDENTICAL_HOOK;
    return TNET_DECIDE_IDENTICAL;
  }
  if (same_buttons && hooks && hooks->same_buttons && hooks->same_buttons(user, corr, analog, p, hooks, corr->buttons))
    return TNET_DECIDE_SAME_BUTTONS_HOOK;
  if (!analog) {
    if (ic_released(*pred, *corr, p->release_dead_zone)) return TNET_DECIDE_REAL_CORRECTION;
    if (hooks && hooks->digital_mode && hooks->digital_mode(user, corr, analog, p, hooks, corr->buttons))
      return TNET_DECIDE_DIGITAL_HOOK;
    return tnet_input_contract_correction_is_significant(pred, corr, false, p) ? TNET_DECIDE_REAL_CORRECTION
                                                                               : TNET_DECIDE_NOT_SIGNIFICANT;
  }
  if (!same_buttons || ic_released(*pred, *corr, p->release_dead_zone)) return TNET_DECIDE_REAL_CORRECTION;
  if (!tnet_input_contract_stick_looks_analog(pred->stick_x, pred->stick_y, p) ||
      !tnet_input_contract_stick_looks_analog(corr->stick_x, corr->stick_y, p) ||
      !tnet_input_contract_stick_same_analog_intent(pred->stick_x, pred->stick_y, corr->stick_x, corr->stick_y, p) ||
      tnet_input_contract_stick_dash_gate_disagree_x(pred->stick_x, corr->stick_x, p))
    return TNET_DECIDE_REAL_CORRECTION;
  const int64_t dx = ic_mag(int64_t{pred->stick_x} - corr->stick_x),
                dy = ic_mag(int64_t{pred->stick_y} - corr->stick_y);
  if (hooks && hooks->analog_delta &&
      hooks->analog_delta(user, static_cast<int32_t>(dx), static_cast<int32_t>(dy), p->tiny_delta, pred->invented))
    return TNET_DECIDE_ANALOG_DELTA_HOOK;
  if (hooks && hooks->veto && hooks->veto(user, pred, hooks)) return TNET_DECIDE_REAL_CORRECTION;
  if (!pred->invented) {
    if (p->tiny_delta != 0 && ic_within(dx, dy, p->tiny_delta)) return TNET_DECIDE_TINY_DELTA;
    if (p->tiny_delta < p->small_delta && ic_within(dx, dy, p->small_delta)) return TNET_DECIDE_SMALL_DELTA;
  } else if (ic_within(dx, dy, p->small_delta) && hooks && hooks->invented_frame &&
             hooks->invented_frame(user, pred, hooks)) {
    return TNET_DECIDE_INVENTED_HOOK;
  }
  return TNET_DECIDE_REAL_CORRECTION;
}

}  // extern "C"
