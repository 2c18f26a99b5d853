// Netplay input handling building blocks, all plain records worked on by free
// functions without hidden state (one owner thread, nothing allocates):
//  - the input ring: 128 wire input records of one seat, keyed by tick;
//  - the input history: per seat 128 pad frames plus a neutral frame, the
//    two ways of inventing a predicted frame and the promotion of a
//    confirmed one;
//  - the input contract: whether a corrected remote pad frame differs
//    meaningfully from the frame predicted for it, so that a small analog
//    wobble does not force a rewind.
// Null records, seats out of range and invalid frames change nothing and
// give 0 / false.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_INPUT_PAYLOAD_MAX = 32,  // bytes of opaque host input per record
  TNET_RING_SLOTS = 128,        // the record of tick t lives in slot t & 0x7F
  TNET_IH_SEATS = 8,
  TNET_IH_FRAMES = 128,  // per seat; tick t lives at [seat][t & 0x7F]
};

// One ring slot and one INPUT row on the wire: the session host's opaque
// input record for a tick. Only the first `length` payload bytes matter.
struct tnet_input_frame {
  uint32_t tick;
  uint16_t length;  // 0..32
  uint8_t payload[TNET_INPUT_PAYLOAD_MAX];
  uint8_t valid;   // nonzero: the slot holds a record
  uint8_t unused;  // explicit tail padding, zero
};
static_assert(sizeof(tnet_input_frame) == 40, "input record size");
static_assert(offsetof(tnet_input_frame, tick) == 0, "input record tick");
static_assert(offsetof(tnet_input_frame, length) == 4, "input record length");
static_assert(offsetof(tnet_input_frame, payload) == 6, "input record payload");
static_assert(offsetof(tnet_input_frame, valid) == 38, "input record valid");

// One pad frame, exchanged with the emulator by value and carried in sealed
// rows, so every byte position is fixed.
struct tnet_pad_frame {
  uint32_t tick;          // 0
  uint16_t buttons;       // 4: active low, 0xFFFF = nothing pressed
  int8_t stick_x;         // 6: raw 0..255 axis minus 128, 0 = centre
  int8_t stick_y;         // 7
  uint8_t invented;       // 8: 1 = predicted by this side, 0 = confirmed
  uint8_t valid;          // 9: 1 = the frame holds data
  uint8_t pad_mode;       // 10: 0..3 as the emulator's pad reports it
  uint8_t extra_axis[2];  // 11, 12: further axis bytes, raw
  uint8_t reserved[3];    // 13..15: zero when invented, kept by promotion
};
static_assert(sizeof(tnet_pad_frame) == 16, "pad frame size");
static_assert(offsetof(tnet_pad_frame, tick) == 0, "pad frame tick");
static_assert(offsetof(tnet_pad_frame, buttons) == 4, "pad frame buttons");
static_assert(offsetof(tnet_pad_frame, stick_x) == 6, "pad frame stick x");
static_assert(offsetof(tnet_pad_frame, stick_y) == 7, "pad frame stick y");
static_assert(offsetof(tnet_pad_frame, invented) == 8, "pad frame invented");
static_assert(offsetof(tnet_pad_frame, valid) == 9, "pad frame valid");
static_assert(offsetof(tnet_pad_frame, pad_mode) == 10, "pad frame mode");
static_assert(offsetof(tnet_pad_frame, extra_axis) == 11, "pad frame axes");
static_assert(offsetof(tnet_pad_frame, reserved) == 13, "pad frame reserved");

// ---- Input ring -----------------------------------------------------------

struct tnet_ring {
  tnet_input_frame slot[TNET_RING_SLOTS];
};

// Zeroes all slots.
void tnet_ring_clear(tnet_ring *ring);
// Copies a valid record into slot tick & 0x7F, replacing what was there;
// an invalid record or a null argument changes nothing.
void tnet_ring_store(tnet_ring *ring, const tnet_input_frame *record);
// 1 with the record copied when the slot is valid and holds exactly `tick`.
int tnet_ring_get(const tnet_ring *ring, uint32_t tick, tnet_input_frame *out);
// Largest tick among valid slots; 0 when none.
uint32_t tnet_ring_highest_valid(const tnet_ring *ring);

// ---- Input history ----------------------------------------------------------

struct tnet_ih {
  tnet_pad_frame frames[TNET_IH_SEATS][TNET_IH_FRAMES];
  uint32_t seat_count;      // 1..8
  uint32_t invented_count;  // raised by each invention
  uint32_t promoted_count;  // raised by each promotion
  tnet_pad_frame neutral[TNET_IH_SEATS];
};

// Clears everything; seat count = seats clamped to 1..8; every neutral frame
// has buttons 0xFFFF and nothing else.
void tnet_ih_reset(tnet_ih *ih, int seats);
// Seat 0..7 (not limited by the seat count): the neutral frame takes the
// buttons, stick and bytes 10-12 of `frame`, everything else zero.
bool tnet_ih_set_neutral(tnet_ih *ih, int seat, const tnet_pad_frame *frame);
// Stores a valid frame whole at [seat][tick & 0x7F]. 0 for a null argument,
// a seat outside the seat count or a frame whose valid byte is 0.
int tnet_ih_put(tnet_ih *ih, int seat, const tnet_pad_frame *frame);
// 1 with the frame copied when the slot is valid and holds exactly `tick`.
int tnet_ih_get(const tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out);
// Invents the frame of `tick` by repeating the newest known frame among the
// previous min(tick, 127) ticks (the neutral frame when none), marked
// invented. Inventing REPLACES whatever the slot held, a confirmed frame
// included: the rollback core reads tnet_ih_get first and invents only when
// that fails. `out` is optional. 0 for a null history or a seat outside the
// seat count.
int tnet_ih_invent_hold_last(tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out);
// As hold-last, but only the pad mode comes from the newest known frame;
// buttons, stick and bytes 11-12 are the neutral frame's.
int tnet_ih_invent_idle(tnet_ih *ih, int seat, uint32_t tick, tnet_pad_frame *out);
// Replaces the slot of frame->tick by the confirmed frame (invented 0,
// valid 1, bytes 10-15 kept) and counts a promotion. 0 for a null argument,
// an invalid frame or a seat outside the seat count.
int tnet_ih_promote(tnet_ih *ih, int seat, const tnet_pad_frame *frame);

// ---- Input contract ---------------------------------------------------------

// What the contract reads of a pad frame.
struct tnet_input_contract_view {
  uint32_t tick;
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t invented;  // 0 or 1
};

// Clears `out`; with a frame copies tick, buttons, stick and invented (0/1).
void tnet_ih_frame_to_contract(const tnet_pad_frame *frame, tnet_input_contract_view *out);

// Eleven 32-bit tunables, in this order (defaults in brackets).
struct tnet_input_contract_params {
  int32_t release_dead_zone;    // [12] both axes at or below: at rest
  int32_t press_dead_zone;      // [14] leaving it from rest is a press
  int32_t tiny_delta;           // [3]  per-axis difference: same input
  int32_t small_delta;          // [12] larger accepted difference
  int32_t analog_threshold;     // [12] an axis above it looks analog
  int32_t direction_threshold;  // [8]  axes at or above it must agree in sign
  int32_t reserved;             // [14] read by nothing
  int32_t opposite_threshold;   // [4]  X axes beyond it with opposite signs
  int32_t max_axis_delta;       // [40] largest tolerated per-axis difference
  int32_t dash_gate_x;          // [56] X magnitude that starts a dash
  int32_t digital_axis_value;   // [85] +-value is a digital direction; 0 = off
};
static_assert(sizeof(tnet_input_contract_params) == 44, "contract params");

// Optional hooks of the replace decision; any slot may be null. `user` is the
// first argument of every hook.
struct tnet_input_contract_hooks;
typedef bool (*tnet_input_contract_frame_hook)(void *user, const tnet_input_contract_view *corrected, bool analog,
                                               const tnet_input_contract_params *params,
                                               const tnet_input_contract_hooks *hooks, uint16_t buttons);
typedef bool (*tnet_input_contract_delta_hook)(void *user, int32_t dx, int32_t dy, int32_t tiny_delta,
                                               uint8_t predicted_invented);
typedef bool (*tnet_input_contract_pred_hook)(void *user, const tnet_input_contract_view *predicted,
                                              const tnet_input_contract_hooks *hooks);
struct tnet_input_contract_hooks {
  void *user;
  tnet_input_contract_frame_hook identical_frame;  // yes -> decision 1
  tnet_input_contract_frame_hook same_buttons;     // yes -> decision 3
  tnet_input_contract_delta_hook analog_delta;     // yes -> decision 4 (dx, dy absolute)
  tnet_input_contract_pred_hook veto;              // yes -> decision 0
  tnet_input_contract_pred_hook invented_frame;    // yes -> decision 7
  tnet_input_contract_frame_hook digital_mode;     // yes -> decision 8
};

// Decisions of tnet_input_contract_stick_replace_decide.
enum {
  TNET_DECIDE_REAL_CORRECTION = 0,  // resimulate
  TNET_DECIDE_IDENTICAL_HOOK = 1,   // identical, invented, accepted by hook
  TNET_DECIDE_IDENTICAL = 2,
  TNET_DECIDE_SAME_BUTTONS_HOOK = 3,
  TNET_DECIDE_ANALOG_DELTA_HOOK = 4,
  TNET_DECIDE_TINY_DELTA = 5,  // confirmed prediction, same intent
  TNET_DECIDE_SMALL_DELTA = 6,
  TNET_DECIDE_INVENTED_HOOK = 7,  // invented, within small delta, accepted
  TNET_DECIDE_DIGITAL_HOOK = 8,
  TNET_DECIDE_NOT_SIGNIFICANT = 9,  // digital mode, difference too small
};

// Classes of tnet_input_contract_classify_correction.
enum {
  TNET_CLASS_BUTTONS = 0,
  TNET_CLASS_RELEASE = 1,
  TNET_CLASS_PRESS = 2,
  TNET_CLASS_TINY = 3,
  TNET_CLASS_SMALL = 4,
  TNET_CLASS_OTHER = 5,
};

void tnet_input_contract_params_init_defaults(tnet_input_contract_params *params);
bool tnet_input_contract_stick_looks_analog(int32_t x, int32_t y, const tnet_input_contract_params *params);
bool tnet_input_contract_stick_same_analog_intent(int32_t predicted_x, int32_t predicted_y, int32_t corrected_x,
                                                  int32_t corrected_y, const tnet_input_contract_params *params);
bool tnet_input_contract_stick_dash_gate_disagree_x(int32_t predicted_x, int32_t corrected_x,
                                                    const tnet_input_contract_params *params);
// Release: the prediction was off rest within *threshold and the correction
// is at rest or clearly smaller. False for a null argument.
bool tnet_input_contract_stick_replace_is_release(const tnet_input_contract_view *predicted,
                                                  const tnet_input_contract_view *corrected, const int32_t *threshold);
// A missing frame counts as significant.
bool tnet_input_contract_correction_is_significant(const tnet_input_contract_view *predicted,
                                                   const tnet_input_contract_view *corrected, bool analog,
                                                   const tnet_input_contract_params *params);
// Class 0..5 (TNET_CLASS_*); 0 for a null argument.
int tnet_input_contract_classify_correction(const tnet_input_contract_view *predicted,
                                            const tnet_input_contract_view *corrected,
                                            const tnet_input_contract_params *params);
// Decision 0..9 (TNET_DECIDE_*); hooks may be null. 0 for a null frame or
// parameters.
int tnet_input_contract_stick_replace_decide(const tnet_input_contract_view *predicted,
                                             const tnet_input_contract_view *corrected, bool analog,
                                             const tnet_input_contract_params *params,
                                             const tnet_input_contract_hooks *hooks);

}  // extern "C"
