// The input contract: whether a corrected remote pad frame forces a rewind,
// the class of a correction, the stick predicates it is built from, and the
// order in which the replace decision consults its hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/input_hist.h"

namespace {

using Params = tnet_input_contract_params;
using Field = int32_t Params::*;

constexpr uint16_t kNoButtons = 0xFFFF;

tnet_input_contract_view stick(int8_t x, int8_t y, uint8_t invented = 0, uint16_t buttons = kNoButtons,
                               uint32_t tick = 100) {
  tnet_input_contract_view v{};
  v.tick = tick;
  v.buttons = buttons;
  v.stick_x = x;
  v.stick_y = y;
  v.invented = invented;
  return v;
}

Params defaults(Field field = nullptr, int32_t value = 0) {
  Params p;
  tnet_input_contract_params_init_defaults(&p);
  if (field) p.*field = value;
  return p;
}

// One row of a contract table: the frames, one parameter changed from its
// default (none when `field` is null) and the expected answer.
struct ContractCase {
  const char *name;
  bool analog;
  tnet_input_contract_view pred, corr;
  Field field;
  int32_t value;
  int want;
};

TEST(InputContract, DefaultsInOrder) {
  Params p;
  std::memset(&p, 0x7F, sizeof p);
  tnet_input_contract_params_init_defaults(&p);
  const int32_t want[11] = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
  int32_t got[11];
  std::memcpy(got, &p, sizeof got);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], want[i]) << "parameter " << i;
  EXPECT_EQ(p.release_dead_zone, 12);
  EXPECT_EQ(p.digital_axis_value, 85);
  tnet_input_contract_params_init_defaults(nullptr);
}

// The decisions worked out by hand for the default parameters, without hooks.
TEST(InputContract, HandCheckedDecisions) {
  struct Case {
    const char *name;
    bool analog;
    tnet_input_contract_view pred, corr;
    int decision;
  };
  const Case cases[] = {
      {"analog 60/62: within the tiny delta", true, stick(60, 0), stick(62, 1), TNET_DECIDE_TINY_DELTA},
      {"analog 60/70: within the small delta", true, stick(60, 0), stick(70, 0), TNET_DECIDE_SMALL_DELTA},
      {"analog 60/8: a release", true, stick(60, 0), stick(8, 0), TNET_DECIDE_REAL_CORRECTION},
      {"analog 85/60: outside the analog rules", true, stick(85, 0), stick(60, 0), TNET_DECIDE_REAL_CORRECTION},
      {"digital 30/35: not significant", false, stick(30, 0), stick(35, 0), TNET_DECIDE_NOT_SIGNIFICANT},
      {"digital 30/50: beyond the dead zone", false, stick(30, 0), stick(50, 0), TNET_DECIDE_REAL_CORRECTION},
      {"digital 30/-30: opposite direction", false, stick(30, 0), stick(-30, 0), TNET_DECIDE_REAL_CORRECTION},
  };
  const Params p = defaults();
  for (const Case &c : cases)
    EXPECT_EQ(tnet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.analog, &p, nullptr), c.decision) << c.name;
}

TEST(InputContract, DecisionEdges) {
  const ContractCase cases[] = {
      {"identical frames", true, stick(60, 0), stick(60, 0), nullptr, 0, TNET_DECIDE_IDENTICAL},
      {"identical invented frames without a hook", false, stick(0, 0, 1), stick(0, 0), nullptr, 0,
       TNET_DECIDE_IDENTICAL},
      {"same stick, other tick, digital", false, stick(30, 0, 0, kNoButtons, 1), stick(30, 0), nullptr, 0,
       TNET_DECIDE_NOT_SIGNIFICANT},
      {"same stick, other buttons", true, stick(60, 0), stick(60, 0, 0, 0xFFFE), nullptr, 0,
       TNET_DECIDE_REAL_CORRECTION},
      {"digital, other buttons", false, stick(30, 0), stick(30, 0, 0, 0xFFFE), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"analog, intents differ on Y", true, stick(60, 20), stick(60, -20), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"analog, one side of the dash gate", true, stick(50, 0), stick(58, 0), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"analog, dash gate off", true, stick(50, 0), stick(58, 0), &Params::dash_gate_x, 0, TNET_DECIDE_SMALL_DELTA},
      {"analog, 85 as an analog value when D is off", true, stick(85, 0), stick(83, 0), &Params::digital_axis_value, 0,
       TNET_DECIDE_TINY_DELTA},
      {"analog, tiny delta off", true, stick(60, 0), stick(62, 1), &Params::tiny_delta, 0, TNET_DECIDE_SMALL_DELTA},
      {"analog, tiny delta off, the same stick at another tick", true, stick(60, 0, 0, kNoButtons, 99), stick(60, 0),
       &Params::tiny_delta, 0, TNET_DECIDE_SMALL_DELTA},
      {"analog, small not above tiny", true, stick(60, 0), stick(70, 0), &Params::small_delta, 3,
       TNET_DECIDE_REAL_CORRECTION},
      {"analog, beyond the small delta", true, stick(60, 0), stick(75, 0), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"analog, invented prediction without a hook", true, stick(60, 0, 1), stick(62, 0), nullptr, 0,
       TNET_DECIDE_REAL_CORRECTION},
      {"analog, press from rest", true, stick(0, 0), stick(40, 0), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"digital, release", false, stick(60, 0), stick(8, 0), nullptr, 0, TNET_DECIDE_REAL_CORRECTION},
      {"digital, both at rest", false, stick(5, 5), stick(-10, 10), nullptr, 0, TNET_DECIDE_NOT_SIGNIFICANT},
  };
  for (const ContractCase &c : cases) {
    const Params p = defaults(c.field, c.value);
    EXPECT_EQ(tnet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.analog, &p, nullptr), c.want) << c.name;
  }
  // Both deltas off: not even the same stick at another tick is absorbed.
  Params off = defaults(&Params::tiny_delta, 0);
  off.small_delta = 0;
  const tnet_input_contract_view earlier = stick(60, 0, 0, kNoButtons, 99), now = stick(60, 0);
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(&earlier, &now, true, &off, nullptr), TNET_DECIDE_REAL_CORRECTION);
  EXPECT_EQ(tnet_input_contract_classify_correction(&earlier, &now, &off), TNET_CLASS_OTHER);

  const tnet_input_contract_view v = stick(60, 0);
  const Params p = defaults();
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(nullptr, &v, true, &p, nullptr), TNET_DECIDE_REAL_CORRECTION);
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(&v, nullptr, true, &p, nullptr), TNET_DECIDE_REAL_CORRECTION);
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(&v, &v, true, nullptr, nullptr), TNET_DECIDE_REAL_CORRECTION);
}

TEST(InputContract, Classification) {
  struct Case {
    const char *name;
    tnet_input_contract_view pred, corr;
    Field field;
    int32_t value;
    int cls;
  };
  const Case cases[] = {
      {"buttons differ", stick(60, 0), stick(60, 0, 0, 0xFFBF), nullptr, 0, TNET_CLASS_BUTTONS},
      {"release to rest", stick(60, 0), stick(8, 0), nullptr, 0, TNET_CLASS_RELEASE},
      {"release to a much smaller stick", stick(90, 0), stick(0, 70), nullptr, 0, TNET_CLASS_RELEASE},
      {"press from rest", stick(0, 0), stick(30, 0), nullptr, 0, TNET_CLASS_PRESS},
      {"press from the edge of the press dead zone", stick(14, 0), stick(15, 0), nullptr, 0, TNET_CLASS_PRESS},
      {"tiny", stick(60, 0), stick(62, 1), nullptr, 0, TNET_CLASS_TINY},
      {"small", stick(60, 0), stick(70, 0), nullptr, 0, TNET_CLASS_SMALL},
      {"tiny delta off", stick(60, 0), stick(62, 1), &Params::tiny_delta, 0, TNET_CLASS_SMALL},
      {"tiny delta off, the same stick", stick(60, 0), stick(60, 0), &Params::tiny_delta, 0, TNET_CLASS_SMALL},
      {"small not above tiny", stick(60, 0), stick(70, 0), &Params::small_delta, 3, TNET_CLASS_OTHER},
      {"too far apart", stick(60, 0), stick(100, 0), nullptr, 0, TNET_CLASS_OTHER},
      {"digital axis in the prediction", stick(85, 0), stick(80, 0), nullptr, 0, TNET_CLASS_OTHER},
      {"digital axis in the correction", stick(80, 0), stick(80, -85), nullptr, 0, TNET_CLASS_OTHER},
      {"85 is analog with D off", stick(85, 0), stick(80, 0), &Params::digital_axis_value, 0, TNET_CLASS_SMALL},
      {"intents differ", stick(60, 20), stick(60, -20), nullptr, 0, TNET_CLASS_OTHER},
      {"prediction at rest within the analog threshold", stick(12, 0), stick(13, 0), &Params::press_dead_zone, 0,
       TNET_CLASS_OTHER},
  };
  for (const Case &c : cases) {
    const Params p = defaults(c.field, c.value);
    EXPECT_EQ(tnet_input_contract_classify_correction(&c.pred, &c.corr, &p), c.cls) << c.name;
  }
  const tnet_input_contract_view v = stick(60, 0);
  const Params p = defaults();
  EXPECT_EQ(tnet_input_contract_classify_correction(nullptr, &v, &p), TNET_CLASS_BUTTONS);
  EXPECT_EQ(tnet_input_contract_classify_correction(&v, &v, nullptr), TNET_CLASS_BUTTONS);
}

TEST(InputContract, Significance) {
  const ContractCase cases[] = {
      {"buttons differ", false, stick(30, 0), stick(30, 0, 0, 0x7FFF), nullptr, 0, true},
      {"digital Y answered by a small stick", true, stick(0, 85), stick(5, 20), nullptr, 0, false},
      {"digital Y answered by a larger Y", true, stick(0, 85), stick(5, 26), nullptr, 0, true},
      {"digital X answered by a small stick", true, stick(-85, 3), stick(25, -14), nullptr, 0, false},
      {"digital X answered with too much Y", true, stick(-85, 3), stick(15, -15), nullptr, 0, true},
      {"digital Y exception needs the analog flag", false, stick(0, 85), stick(5, 20), nullptr, 0, true},
      {"digital Y exception off with D off", true, stick(0, 85), stick(5, 20), &Params::digital_axis_value, 0, true},
      {"both at rest", false, stick(5, 5), stick(10, -10), nullptr, 0, false},
      {"from rest to out of rest", false, stick(5, 5), stick(13, 0), nullptr, 0, true},
      {"the analog flag widens rest to the press dead zone", true, stick(13, 0), stick(0, 0), nullptr, 0, false},
      {"without it 13 is out of rest", false, stick(13, 0), stick(0, 0), nullptr, 0, true},
      {"at rest only up to 25", false, stick(0, 0), stick(26, 0), &Params::release_dead_zone, 30, true},
      {"opposite X beyond the threshold", false, stick(6, 30), stick(-5, 30), nullptr, 0, true},
      {"a difference above the largest tolerated", false, stick(60, 0), stick(110, 0), &Params::release_dead_zone, 50,
       true},
      {"a difference within the largest tolerated", false, stick(60, 0), stick(95, 0), &Params::release_dead_zone, 50,
       false},
      {"within the dead zone", false, stick(30, 20), stick(42, 8), nullptr, 0, false},
      {"beyond the dead zone on Y", false, stick(30, 20), stick(30, 33), nullptr, 0, true},
      {"zero dead zone: any difference", false, stick(20, 0), stick(21, 0), &Params::release_dead_zone, 0, true},
      {"zero dead zone: the same stick", false, stick(20, 0), stick(20, 0), &Params::release_dead_zone, 0, false},
  };
  for (const ContractCase &c : cases) {
    const Params p = defaults(c.field, c.value);
    EXPECT_EQ(tnet_input_contract_correction_is_significant(&c.pred, &c.corr, c.analog, &p), c.want != 0) << c.name;
  }
  const tnet_input_contract_view v = stick(30, 0);
  const Params p = defaults();
  EXPECT_TRUE(tnet_input_contract_correction_is_significant(nullptr, &v, false, &p));
  EXPECT_TRUE(tnet_input_contract_correction_is_significant(&v, nullptr, false, &p));
}

TEST(InputContract, StickPredicates) {
  const Params p = defaults();
  struct Analog {
    int32_t x, y;
    bool analog;
  };
  for (const Analog c : {Analog{12, 12, false}, Analog{13, 0, true}, Analog{0, -13, true}, Analog{85, 0, false},
                         Analog{40, -85, false}, Analog{84, 86, true}, Analog{-128, 0, true}}) {
    EXPECT_EQ(tnet_input_contract_stick_looks_analog(c.x, c.y, &p), c.analog) << c.x << "," << c.y;
  }
  const Params no_d = defaults(&Params::digital_axis_value, 0);
  EXPECT_TRUE(tnet_input_contract_stick_looks_analog(85, 0, &no_d));
  EXPECT_FALSE(tnet_input_contract_stick_looks_analog(60, 0, nullptr));

  struct Intent {
    int32_t px, py, cx, cy;
    bool same;
  };
  for (const Intent c : {Intent{60, 0, 62, 0, true}, Intent{60, 7, 60, -7, true}, Intent{60, 8, 60, -8, false},
                         Intent{60, 0, -60, 0, false}, Intent{60, 0, 5, 5, false}, Intent{5, 5, 60, 0, false},
                         Intent{8, 30, -7, 30, true}}) {
    EXPECT_EQ(tnet_input_contract_stick_same_analog_intent(c.px, c.py, c.cx, c.cy, &p), c.same)
        << c.px << "," << c.py << " / " << c.cx << "," << c.cy;
  }

  struct Dash {
    int32_t px, cx, gate;
    bool disagree;
  };
  for (const Dash c :
       {Dash{55, 56, 56, true}, Dash{56, 55, 56, true}, Dash{56, 127, 56, false}, Dash{-56, 56, 56, true},
        Dash{-60, -70, 56, false}, Dash{10, 20, 56, false}, Dash{-60, 60, 0, false}, Dash{-60, 60, -1, false}}) {
    const Params g = defaults(&Params::dash_gate_x, c.gate);
    EXPECT_EQ(tnet_input_contract_stick_dash_gate_disagree_x(c.px, c.cx, &g), c.disagree)
        << c.px << " / " << c.cx << " gate " << c.gate;
  }

  struct Release {
    tnet_input_contract_view pred, corr;
    int32_t z;
    bool release;
  };
  for (const Release &c :
       {Release{stick(12, -12), stick(0, 0), 12, false}, Release{stick(13, 0), stick(12, 5), 12, true},
        Release{stick(60, 0), stick(0, 47), 12, true}, Release{stick(60, 0), stick(0, 48), 12, false},
        Release{stick(-128, 0), stick(0, 100), 27, true}, Release{stick(60, 0), stick(0, 48), 0, true}}) {
    EXPECT_EQ(tnet_input_contract_stick_replace_is_release(&c.pred, &c.corr, &c.z), c.release)
        << int{c.pred.stick_x} << "," << int{c.pred.stick_y} << " / " << int{c.corr.stick_x} << ","
        << int{c.corr.stick_y} << " z " << c.z;
  }
  const tnet_input_contract_view a = stick(60, 0), b = stick(0, 0);
  EXPECT_FALSE(tnet_input_contract_stick_replace_is_release(&a, &b, nullptr));
}

// Counting fake hooks: each records its slot number in call order and answers
// as told.
struct HookLog {
  std::string calls;
  bool yes[7] = {};
  const tnet_input_contract_view *frame_seen = nullptr;
  uint16_t buttons_seen = 0;
  int32_t dx = -1, dy = -1, tiny = -1;
  int invented_seen = -1;
};

HookLog *log_of(void *user) { return static_cast<HookLog *>(user); }
bool frame_hook(int slot, void *user, const tnet_input_contract_view *frame, uint16_t buttons) {
  HookLog *log = log_of(user);
  log->calls += static_cast<char>('0' + slot);
  log->frame_seen = frame;
  log->buttons_seen = buttons;
  return log->yes[slot];
}
bool identical_hook(void *u, const tnet_input_contract_view *f, bool, const Params *, const tnet_input_contract_hooks *,
                    uint16_t b) {
  return frame_hook(1, u, f, b);
}
bool same_buttons_hook(void *u, const tnet_input_contract_view *f, bool, const Params *,
                       const tnet_input_contract_hooks *, uint16_t b) {
  return frame_hook(2, u, f, b);
}
bool analog_delta_hook(void *u, int32_t dx, int32_t dy, int32_t tiny, uint8_t invented) {
  HookLog *log = log_of(u);
  log->calls += '3';
  log->dx = dx;
  log->dy = dy;
  log->tiny = tiny;
  log->invented_seen = invented;
  return log->yes[3];
}
bool veto_hook(void *u, const tnet_input_contract_view *f, const tnet_input_contract_hooks *) {
  return frame_hook(4, u, f, 0);
}
bool invented_hook(void *u, const tnet_input_contract_view *f, const tnet_input_contract_hooks *) {
  return frame_hook(5, u, f, 0);
}
bool digital_hook(void *u, const tnet_input_contract_view *f, bool, const Params *, const tnet_input_contract_hooks *,
                  uint16_t b) {
  return frame_hook(6, u, f, b);
}

TEST(InputContract, HooksAreConsultedInSlotOrder) {
  struct Case {
    const char *name;
    bool analog;
    tnet_input_contract_view pred, corr;
    const char *yes;  // slots that answer yes
    const char *calls;
    int decision;
  };
  const Case cases[] = {
      {"identical invented frame", true, stick(60, 0, 1), stick(60, 0), "123456", "1", TNET_DECIDE_IDENTICAL_HOOK},
      {"identical invented frame, hook says no", true, stick(60, 0, 1), stick(60, 0), "23456", "1",
       TNET_DECIDE_IDENTICAL},
      {"identical confirmed frame", true, stick(60, 0), stick(60, 0), "123456", "", TNET_DECIDE_IDENTICAL},
      {"same buttons first", true, stick(60, 0), stick(62, 1), "123456", "2", TNET_DECIDE_SAME_BUTTONS_HOOK},
      {"buttons differ: no hook", true, stick(60, 0), stick(62, 1, 0, 0xFFFE), "123456", "",
       TNET_DECIDE_REAL_CORRECTION},
      {"analog delta", true, stick(60, 0), stick(62, 1), "3456", "23", TNET_DECIDE_ANALOG_DELTA_HOOK},
      {"veto", true, stick(60, 0), stick(62, 1), "456", "234", TNET_DECIDE_REAL_CORRECTION},
      {"confirmed: the invented-frame hook is not asked", true, stick(60, 0), stick(62, 1), "56", "234",
       TNET_DECIDE_TINY_DELTA},
      {"invented within the small delta", true, stick(60, 0, 1), stick(70, 0), "56", "2345", TNET_DECIDE_INVENTED_HOOK},
      {"invented, hook says no", true, stick(60, 0, 1), stick(70, 0), "6", "2345", TNET_DECIDE_REAL_CORRECTION},
      {"invented beyond the small delta", true, stick(60, 0, 1), stick(75, 0), "56", "234",
       TNET_DECIDE_REAL_CORRECTION},
      {"analog release: no stick hooks", true, stick(60, 0), stick(8, 0), "3456", "2", TNET_DECIDE_REAL_CORRECTION},
      {"digital mode", false, stick(30, 0), stick(50, 0), "3456", "26", TNET_DECIDE_DIGITAL_HOOK},
      {"digital mode, hook says no", false, stick(30, 0), stick(35, 0), "345", "26", TNET_DECIDE_NOT_SIGNIFICANT},
      {"digital release before the hook", false, stick(60, 0), stick(8, 0), "3456", "2", TNET_DECIDE_REAL_CORRECTION},
  };
  const Params p = defaults();
  for (const Case &c : cases) {
    HookLog log;
    for (const char *s = c.yes; *s; ++s) log.yes[*s - '0'] = true;
    const tnet_input_contract_hooks hooks{&log,      identical_hook, same_buttons_hook, analog_delta_hook,
                                          veto_hook, invented_hook,  digital_hook};
    EXPECT_EQ(tnet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.analog, &p, &hooks), c.decision) << c.name;
    EXPECT_EQ(log.calls, c.calls) << c.name;
    // The same case with an empty table decides as if every hook said no.
    const tnet_input_contract_hooks none{};
    HookLog no;
    const tnet_input_contract_hooks no_hooks{&no,       identical_hook, same_buttons_hook, analog_delta_hook,
                                             veto_hook, invented_hook,  digital_hook};
    EXPECT_EQ(tnet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.analog, &p, &none),
              tnet_input_contract_stick_replace_decide(&c.pred, &c.corr, c.analog, &p, &no_hooks))
        << c.name;
  }
}

TEST(InputContract, HooksSeeTheirArguments) {
  const Params p = defaults();
  HookLog log;
  const tnet_input_contract_hooks hooks{&log, nullptr, nullptr, analog_delta_hook, nullptr, invented_hook, nullptr};
  const tnet_input_contract_view pred = stick(60, -20, 1), corr = stick(68, -30, 0, kNoButtons, 101);
  log.yes[5] = true;
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(&pred, &corr, true, &p, &hooks), TNET_DECIDE_INVENTED_HOOK);
  EXPECT_EQ(log.calls, "35");
  EXPECT_EQ(log.dx, 8);
  EXPECT_EQ(log.dy, 10);
  EXPECT_EQ(log.tiny, 3);
  EXPECT_EQ(log.invented_seen, 1);
  EXPECT_EQ(log.frame_seen, &pred);  // the invented-frame hook judges the prediction

  HookLog frames;
  frames.yes[2] = true;
  const tnet_input_contract_hooks same{&frames, nullptr, same_buttons_hook, nullptr, nullptr, nullptr, nullptr};
  const tnet_input_contract_view pressed = stick(60, 0, 0, 0xFFDF), pressed_too = stick(62, 0, 0, 0xFFDF);
  EXPECT_EQ(tnet_input_contract_stick_replace_decide(&pressed, &pressed_too, false, &p, &same),
            TNET_DECIDE_SAME_BUTTONS_HOOK);
  EXPECT_EQ(frames.frame_seen, &pressed_too);  // the frame hooks judge the correction
  EXPECT_EQ(frames.buttons_seen, 0xFFDF);
}

}  // namespace
