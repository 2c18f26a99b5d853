// The input ring and the per-seat input history: slot keys, the look-back of
// inventing, promotion over an invented frame, and refusals that change
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/input_hist.h"

namespace {

tnet_input_frame ring_record(uint32_t tick, uint8_t fill, uint16_t length = 4) {
  tnet_input_frame r{};
  r.tick = tick;
  r.length = length;
  std::memset(r.payload, fill, sizeof r.payload);
  r.valid = 1;
  return r;
}

tnet_pad_frame pad(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0) {
  tnet_pad_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.stick_x = x;
  f.stick_y = y;
  f.valid = 1;
  return f;
}

bool same_bytes(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The history is 16 KiB: keep it off the stack.
std::unique_ptr<tnet_ih> fresh_history(int seats) {
  auto ih = std::make_unique<tnet_ih>();
  std::memset(ih.get(), 0xA5, sizeof *ih);  // reset must clear everything
  tnet_ih_reset(ih.get(), seats);
  return ih;
}

TEST(InputRing, SlotAnswersOnlyForItsOwnTick) {
  tnet_ring ring;
  std::memset(&ring, 0x5A, sizeof ring);
  tnet_ring_clear(&ring);
  EXPECT_EQ(tnet_ring_highest_valid(&ring), 0u);

  tnet_input_frame out{};
  tnet_ring_store(&ring, nullptr);
  const tnet_input_frame r72 = ring_record(72, 0x11);
  tnet_ring_store(&ring, &r72);
  ASSERT_EQ(tnet_ring_get(&ring, 72, &out), 1);
  EXPECT_TRUE(same_bytes(&out, &r72, sizeof out));
  EXPECT_EQ(tnet_ring_get(&ring, 200, &out), 0);  // slot 72, other tick
  EXPECT_EQ(tnet_ring_get(&ring, 73, &out), 0);   // empty slot
  EXPECT_EQ(tnet_ring_get(&ring, 72, nullptr), 0);
  EXPECT_EQ(tnet_ring_get(nullptr, 72, &out), 0);

  tnet_input_frame invalid = ring_record(200, 0x22);
  invalid.valid = 0;
  tnet_ring_store(&ring, &invalid);  // refused: slot 72 still holds tick 72
  ASSERT_EQ(tnet_ring_get(&ring, 72, &out), 1);
  EXPECT_EQ(out.payload[0], 0x11);

  // A slot whose valid byte is clear holds nothing, whatever its tick says.
  tnet_input_frame stale = ring_record(5000, 0x44);
  stale.valid = 0;
  ring.slot[5000 & 0x7F] = stale;
  EXPECT_EQ(tnet_ring_get(&ring, 5000, &out), 0);
  EXPECT_EQ(tnet_ring_highest_valid(&ring), 72u);

  const tnet_input_frame r200 = ring_record(200, 0x33, 32);
  tnet_ring_store(&ring, &r200);  // replaces tick 72
  EXPECT_EQ(tnet_ring_get(&ring, 72, &out), 0);
  ASSERT_EQ(tnet_ring_get(&ring, 200, &out), 1);
  EXPECT_EQ(out.length, 32);
  EXPECT_EQ(out.payload[31], 0x33);
}

TEST(InputRing, HighestValidScansEverySlot) {
  struct Case {
    const char *name;
    std::vector<uint32_t> stored;
    uint32_t highest;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one", {9}, 9},
      {"highest in the last slot", {3, 127}, 127},
      {"unordered", {300, 5, 130}, 300},
      {"a replaced slot forgets its tick", {300, 172}, 172},  // both slot 44
      {"unsigned", {0xFFFFFFF0u, 1}, 0xFFFFFFF0u},
  };
  for (const Case &c : cases) {
    tnet_ring ring;
    tnet_ring_clear(&ring);
    for (uint32_t t : c.stored) {
      const tnet_input_frame r = ring_record(t, 1);
      tnet_ring_store(&ring, &r);
    }
    EXPECT_EQ(tnet_ring_highest_valid(&ring), c.highest) << c.name;
  }
  EXPECT_EQ(tnet_ring_highest_valid(nullptr), 0u);
  tnet_ring_clear(nullptr);
}

TEST(InputHistory, ResetClampsSeatsAndClearsEverything) {
  struct Case {
    int asked;
    uint32_t seats;
  };
  for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{7, 7}, Case{8, 8}, Case{12, 8}}) {
    auto ih = fresh_history(c.asked);
    EXPECT_EQ(ih->seat_count, c.seats) << c.asked;
    EXPECT_EQ(ih->invented_count, 0u);
    EXPECT_EQ(ih->promoted_count, 0u);
    tnet_pad_frame neutral{};
    neutral.buttons = 0xFFFF;
    for (const tnet_pad_frame &n : ih->neutral) EXPECT_TRUE(same_bytes(&n, &neutral, sizeof n)) << c.asked;
    const std::vector<uint8_t> zero(sizeof ih->frames, 0);
    EXPECT_TRUE(same_bytes(ih->frames, zero.data(), zero.size())) << c.asked;
  }
  tnet_ih_reset(nullptr, 2);
}

TEST(InputHistory, PutAndGetKeepTheWholeFrame) {
  auto ih = fresh_history(2);
  tnet_pad_frame f = pad(130, 0xFFEF, -40, 17);
  f.invented = 1;
  f.valid = 7;  // any nonzero valid byte is stored as 1
  f.pad_mode = 1;
  f.extra_axis[0] = 0x80;
  f.extra_axis[1] = 0x7F;
  f.reserved[0] = 1;
  f.reserved[2] = 3;
  ASSERT_EQ(tnet_ih_put(ih.get(), 1, &f), 1);
  tnet_pad_frame out{};
  ASSERT_EQ(tnet_ih_get(ih.get(), 1, 130, &out), 1);
  f.valid = 1;
  EXPECT_TRUE(same_bytes(&out, &f, sizeof out));
  EXPECT_EQ(tnet_ih_get(ih.get(), 1, 2, &out), 0);    // same slot, other tick
  EXPECT_EQ(tnet_ih_get(ih.get(), 0, 130, &out), 0);  // other seat
}

TEST(InputHistory, RefusalsChangeNothing) {
  auto ih = fresh_history(2);
  const tnet_pad_frame held = pad(10, 0xFFFE, 20, 0);
  ASSERT_EQ(tnet_ih_put(ih.get(), 0, &held), 1);
  ih->frames[2][10] = held;  // beyond the seat count: never answered
  tnet_pad_frame invalid = pad(10, 0x0000);
  invalid.valid = 0;
  const tnet_pad_frame other = pad(10, 0x1234);
  const auto before = std::make_unique<tnet_ih>(*ih);
  tnet_pad_frame out = pad(99, 0x9999);
  const tnet_pad_frame out_before = out;

  struct Case {
    const char *name;
    int result;
  };
  const Case cases[] = {
      {"put: null history", tnet_ih_put(nullptr, 0, &other)},
      {"put: null frame", tnet_ih_put(ih.get(), 0, nullptr)},
      {"put: invalid frame", tnet_ih_put(ih.get(), 0, &invalid)},
      {"put: negative seat", tnet_ih_put(ih.get(), -1, &other)},
      {"put: seat at the seat count", tnet_ih_put(ih.get(), 2, &other)},
      {"put: seat 8", tnet_ih_put(ih.get(), 8, &other)},
      {"get: seat at the seat count", tnet_ih_get(ih.get(), 2, 10, &out)},
      {"get: null out", tnet_ih_get(ih.get(), 0, 10, nullptr)},
      {"hold: null history", tnet_ih_invent_hold_last(nullptr, 0, 10, &out)},
      {"hold: seat at the seat count", tnet_ih_invent_hold_last(ih.get(), 2, 10, &out)},
      {"idle: negative seat", tnet_ih_invent_idle(ih.get(), -1, 10, &out)},
      {"promote: null frame", tnet_ih_promote(ih.get(), 0, nullptr)},
      {"promote: invalid frame", tnet_ih_promote(ih.get(), 0, &invalid)},
      {"promote: seat at the seat count", tnet_ih_promote(ih.get(), 2, &other)},
      {"promote: null history", tnet_ih_promote(nullptr, 0, &other)},
      {"neutral: seat 8", tnet_ih_set_neutral(ih.get(), 8, &other) ? 1 : 0},
      {"neutral: negative seat", tnet_ih_set_neutral(ih.get(), -1, &other) ? 1 : 0},
      {"neutral: null frame", tnet_ih_set_neutral(ih.get(), 0, nullptr) ? 1 : 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, 0) << c.name;
  EXPECT_TRUE(same_bytes(ih.get(), before.get(), sizeof *ih));
  EXPECT_TRUE(same_bytes(&out, &out_before, sizeof out));
}

TEST(InputHistory, NeutralFrameIsPerSeatAndNotLimitedBySeatCount) {
  auto ih = fresh_history(2);
  std::memset(&ih->neutral[7], 0xEE, sizeof ih->neutral[7]);  // replaced whole
  tnet_pad_frame src = pad(77, 0xFFF0, 5, -6);
  src.invented = 1;
  src.pad_mode = 3;
  src.extra_axis[0] = 9;
  src.extra_axis[1] = 10;
  src.reserved[1] = 0xEE;
  ASSERT_TRUE(tnet_ih_set_neutral(ih.get(), 7, &src));
  tnet_pad_frame want{};
  want.buttons = 0xFFF0;
  want.stick_x = 5;
  want.stick_y = -6;
  want.pad_mode = 3;
  want.extra_axis[0] = 9;
  want.extra_axis[1] = 10;
  EXPECT_TRUE(same_bytes(&ih->neutral[7], &want, sizeof want));
  EXPECT_EQ(ih->neutral[0].buttons, 0xFFFF);

  // An invention for a seat with nothing known takes that seat's neutral frame.
  ASSERT_TRUE(tnet_ih_set_neutral(ih.get(), 1, &src));
  tnet_pad_frame out{};
  ASSERT_EQ(tnet_ih_invent_hold_last(ih.get(), 1, 50, &out), 1);
  want.tick = 50;
  want.invented = 1;
  want.valid = 1;
  EXPECT_TRUE(same_bytes(&out, &want, sizeof want));
}

// Which frame an invention at `tick` repeats: the look-back reaches
// min(tick, 127) ticks and takes only slots that hold exactly their tick.
TEST(InputHistory, InventLooksBackAtMost127Ticks) {
  struct Known {
    int seat;
    uint32_t tick;
    uint16_t buttons;
    bool invent;  // put there by an earlier invention instead
  };
  struct Case {
    const char *name;
    std::vector<Known> known;
    uint32_t tick;
    uint16_t buttons;  // of the invented frame; 0xFFFF = the neutral frame
  };
  const Case cases[] = {
      {"tick 0 has no look-back", {{0, 0xFFFFFFFFu, 0x0001, false}}, 0, 0xFFFF},
      {"tick 300 ignores tick 172", {{0, 172, 0x0172, false}}, 300, 0xFFFF},
      {"tick 300 uses tick 173", {{0, 172, 0x0172, false}, {0, 173, 0x0173, false}}, 300, 0x0173},
      {"the newest known frame wins", {{0, 250, 0x0250, false}, {0, 290, 0x0290, false}}, 300, 0x0290},
      {"a slot holding an older tick is skipped", {{0, 171, 0x0171, false}, {0, 260, 0x0260, false}}, 300, 0x0260},
      {"tick 5 reaches back to tick 0", {{0, 0, 0x0000, false}}, 5, 0x0000},
      {"another seat's frame is not used", {{1, 299, 0x0299, false}}, 300, 0xFFFF},
      {"an invented frame counts as known", {{0, 200, 0x0200, false}, {0, 250, 0, true}}, 300, 0x0200},
      {"a frame at the tick itself is not its own source", {{0, 300, 0x0300, false}}, 300, 0xFFFF},
  };
  for (const Case &c : cases) {
    auto ih = fresh_history(2);
    for (const Known &k : c.known) {
      if (k.invent) {
        ASSERT_EQ(tnet_ih_invent_hold_last(ih.get(), k.seat, k.tick, nullptr), 1) << c.name;
      } else {
        const tnet_pad_frame f = pad(k.tick, k.buttons);
        ASSERT_EQ(tnet_ih_put(ih.get(), k.seat, &f), 1) << c.name;
      }
    }
    const uint32_t invented_before = ih->invented_count;
    tnet_pad_frame out{};
    ASSERT_EQ(tnet_ih_invent_hold_last(ih.get(), 0, c.tick, &out), 1) << c.name;
    EXPECT_EQ(out.buttons, c.buttons) << c.name;
    EXPECT_EQ(out.tick, c.tick) << c.name;
    EXPECT_EQ(ih->invented_count, invented_before + 1) << c.name;
    tnet_pad_frame stored{};
    ASSERT_EQ(tnet_ih_get(ih.get(), 0, c.tick, &stored), 1) << c.name;
    EXPECT_TRUE(same_bytes(&stored, &out, sizeof out)) << c.name;
  }
}

TEST(InputHistory, HoldLastCopiesTheSourceAndIdleKeepsOnlyItsPadMode) {
  auto ih = fresh_history(3);
  tnet_pad_frame neutral = pad(0, 0xFFFD, 1, -1);
  neutral.pad_mode = 0;
  neutral.extra_axis[0] = 0x40;
  neutral.extra_axis[1] = 0x41;
  ASSERT_TRUE(tnet_ih_set_neutral(ih.get(), 2, &neutral));
  tnet_pad_frame src = pad(99, 0xFF00, -90, 33);
  src.pad_mode = 2;
  src.extra_axis[0] = 0x10;
  src.extra_axis[1] = 0x20;
  src.reserved[0] = 7;
  src.reserved[1] = 8;
  src.reserved[2] = 9;
  ASSERT_EQ(tnet_ih_put(ih.get(), 2, &src), 1);

  tnet_pad_frame held{};
  ASSERT_EQ(tnet_ih_invent_hold_last(ih.get(), 2, 101, &held), 1);
  tnet_pad_frame want = src;
  want.tick = 101;
  want.invented = 1;
  want.reserved[0] = want.reserved[1] = want.reserved[2] = 0;
  EXPECT_TRUE(same_bytes(&held, &want, sizeof want));

  tnet_pad_frame idle{};
  ASSERT_EQ(tnet_ih_invent_idle(ih.get(), 2, 102, &idle), 1);  // its source is now tick 101
  want = neutral;
  want.tick = 102;
  want.invented = 1;
  want.valid = 1;
  want.pad_mode = 2;
  EXPECT_TRUE(same_bytes(&idle, &want, sizeof want));
  EXPECT_EQ(ih->invented_count, 2u);

  // `out` is optional.
  ASSERT_EQ(tnet_ih_invent_idle(ih.get(), 2, 103, nullptr), 1);
  EXPECT_EQ(ih->invented_count, 3u);
  tnet_pad_frame stored{};
  ASSERT_EQ(tnet_ih_get(ih.get(), 2, 103, &stored), 1);
  EXPECT_EQ(stored.invented, 1);
  EXPECT_EQ(stored.pad_mode, 2);
}

TEST(InputHistory, InventingReplacesAConfirmedFrameUntilItIsPromoted) {
  auto ih = fresh_history(2);
  const tnet_pad_frame before = pad(39, 0xFFF7, 50, 0);
  tnet_pad_frame confirmed = pad(40, 0xFFFB, -20, 64);
  confirmed.pad_mode = 1;
  confirmed.extra_axis[1] = 0x33;
  confirmed.reserved[0] = 0xAA;
  confirmed.reserved[2] = 0xCC;
  ASSERT_EQ(tnet_ih_put(ih.get(), 1, &before), 1);
  ASSERT_EQ(tnet_ih_put(ih.get(), 1, &confirmed), 1);

  tnet_pad_frame invented{};
  ASSERT_EQ(tnet_ih_invent_hold_last(ih.get(), 1, 40, &invented), 1);
  tnet_pad_frame got{};
  ASSERT_EQ(tnet_ih_get(ih.get(), 1, 40, &got), 1);
  EXPECT_EQ(got.invented, 1);
  EXPECT_EQ(got.buttons, 0xFFF7);  // repeated from tick 39
  EXPECT_EQ(got.stick_x, 50);
  EXPECT_EQ(got.reserved[0], 0);
  EXPECT_EQ(ih->invented_count, 1u);
  EXPECT_EQ(ih->promoted_count, 0u);

  tnet_pad_frame arriving = confirmed;
  arriving.invented = 1;  // promotion clears it whatever the caller passes
  arriving.valid = 2;
  ASSERT_EQ(tnet_ih_promote(ih.get(), 1, &arriving), 1);
  ASSERT_EQ(tnet_ih_get(ih.get(), 1, 40, &got), 1);
  tnet_pad_frame want = confirmed;
  want.invented = 0;
  want.valid = 1;
  EXPECT_TRUE(same_bytes(&got, &want, sizeof want));
  EXPECT_EQ(ih->invented_count, 1u);
  EXPECT_EQ(ih->promoted_count, 1u);

  // Promotion writes the slot of the frame's own tick, whatever was there.
  const tnet_pad_frame later = pad(168, 0xFFFF, 0, 0);  // slot 40 again
  ASSERT_EQ(tnet_ih_promote(ih.get(), 1, &later), 1);
  EXPECT_EQ(tnet_ih_get(ih.get(), 1, 40, &got), 0);
  EXPECT_EQ(tnet_ih_get(ih.get(), 1, 168, &got), 1);
  EXPECT_EQ(ih->promoted_count, 2u);
}

TEST(InputHistory, ContractViewTakesTheComparedFields) {
  tnet_pad_frame f = pad(12345, 0xABCD, -128, 127);
  f.invented = 5;
  f.pad_mode = 3;
  tnet_input_contract_view v;
  std::memset(&v, 0xFF, sizeof v);
  tnet_ih_frame_to_contract(&f, &v);
  EXPECT_EQ(v.tick, 12345u);
  EXPECT_EQ(v.buttons, 0xABCD);
  EXPECT_EQ(v.stick_x, -128);
  EXPECT_EQ(v.stick_y, 127);
  EXPECT_EQ(v.invented, 1);
  tnet_ih_frame_to_contract(nullptr, &v);
  EXPECT_EQ(v.tick, 0u);
  EXPECT_EQ(v.buttons, 0);
  EXPECT_EQ(v.stick_x, 0);
  EXPECT_EQ(v.stick_y, 0);
  EXPECT_EQ(v.invented, 0);
  tnet_ih_frame_to_contract(&f, nullptr);
}

}  // namespace
