// The local mouse policy: a mod steers player 1's right stick with the host
// mouse. The state machine runs with an injected clock and recording host
// callbacks; the exported setters and the latch path run on the process's one
// instance.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/keybinds.h"
#include "host/local_mouse.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

constexpr uint64_t kMs = 1000000ull;

struct MouseRecorder {
  std::vector<bool> capture_calls;
  bool capture_result = true;
  std::vector<MouseControl> suppressed;
  std::vector<std::string> notices;
};

std::vector<PSXModMouseEvent> g_events;
int g_gate = 1;
uint32_t g_gate_buttons = 0;
PSXModMouseSample g_sample_answer{16, 1, 200, 50};

int gate(uint32_t buttons) {
  g_gate_buttons = buttons;
  return g_gate;
}
void on_event(const PSXModMouseEvent *e) { g_events.push_back(*e); }
void on_sample(uint64_t, PSXModMouseSample *s) {
  EXPECT_EQ(s->struct_size, 16u);
  EXPECT_EQ(s->valid, 0u);
  EXPECT_EQ(s->x, 128u);
  *s = g_sample_answer;
}

std::vector<uint32_t> kinds() {
  std::vector<uint32_t> out;
  for (const PSXModMouseEvent &e : g_events) out.push_back(e.kind);
  return out;
}

LocalMouseHost ready_host() {
  LocalMouseHost h;
  h.live = h.focused = h.local_pad = h.analog_pad = true;
  return h;
}

class MousePolicy : public ::testing::Test {
 protected:
  MouseRecorder rec;
  LocalMousePolicy policy{&rec,
                          [](void *u, bool on) {
                            static_cast<MouseRecorder *>(u)->capture_calls.push_back(on);
                            return on ? static_cast<MouseRecorder *>(u)->capture_result : true;
                          },
                          [](void *u, MouseControl c) { static_cast<MouseRecorder *>(u)->suppressed.push_back(c); },
                          [](void *u, const char *text) { static_cast<MouseRecorder *>(u)->notices.push_back(text); }};
  PSXModMousePolicy mod{32, 0, gate, on_event, on_sample};
  uint64_t now = 1000 * kMs;

  void SetUp() override {
    g_events.clear();
    g_gate = 1;
    g_sample_answer = {16, 1, 200, 50};
  }
  void install(uint32_t hold = 0) {
    mod.hold = hold;
    ASSERT_TRUE(policy.install(&mod));
    g_events.clear();
  }
  void tick(const LocalMouseHost &h = ready_host(), uint64_t step = 10 * kMs) {
    now += step;
    policy.update(now, h);
  }
  // A fresh left click: the previous press seen released, an update, then
  // the press at the update's time.
  bool click() {
    policy.sync_left(now, false);
    tick();
    return policy.control(now, now, MouseControl::Left, true, false);
  }
};

TEST_F(MousePolicy, InstallIsChecked) {
  EXPECT_FALSE(policy.install(nullptr));
  struct Case {
    const char *name;
    PSXModMousePolicy p;
  } bad[] = {
      {"size", {24, 0, gate, on_event, on_sample}},
      {"hold 3", {32, 3, gate, on_event, on_sample}},
      {"no gate", {32, 0, nullptr, on_event, on_sample}},
      {"no event", {32, 0, gate, nullptr, on_sample}},
      {"no sample", {32, 0, gate, on_event, nullptr}},
  };
  for (const Case &c : bad) EXPECT_FALSE(policy.install(&c.p)) << c.name;
  EXPECT_FALSE(policy.installed());
  EXPECT_FALSE(policy.persistent_capture(true));
  ASSERT_TRUE(policy.install(&mod));
  EXPECT_EQ(kinds(), std::vector<uint32_t>{0});  // the install's reset reaches the new policy
  EXPECT_FALSE(policy.install(&mod));
  EXPECT_EQ(policy.hold_control(), MouseControl::None);
}

TEST_F(MousePolicy, HoldControls) {
  EXPECT_EQ(psx::mouse_control_code(MouseControl::Left), 513u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::X2), 517u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::Escape), 41u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::LeftAlt), 226u);
  EXPECT_EQ(psx::mouse_control_code(MouseControl::None), 0u);
  install(2);
  EXPECT_EQ(policy.hold_control(), MouseControl::LeftAlt);
}

TEST_F(MousePolicy, CaptureMotionReleaseWithoutPersistence) {
  install();
  EXPECT_TRUE(click());
  EXPECT_TRUE(policy.captured());
  EXPECT_EQ(rec.capture_calls, std::vector<bool>{true});
  EXPECT_EQ(rec.suppressed, std::vector<MouseControl>{MouseControl::Left});
  ASSERT_EQ(kinds(), std::vector<uint32_t>{1});
  EXPECT_EQ(g_events[0].timestamp_ns, now);
  EXPECT_EQ(g_events[0].struct_size, 32u);
  // A second press while held does nothing.
  EXPECT_FALSE(policy.control(now, now, MouseControl::Left, true, true));
  policy.motion(now + 1 * kMs, now + 2 * kMs, 3.5, -4.0);
  policy.motion(now + 2 * kMs, now + 2 * kMs, 0, 0);  // dropped
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(g_events[1].x, 3.5);
  EXPECT_EQ(g_events[1].y, -4.0);
  uint8_t x = 0x80, y = 0x80;
  policy.sample(now + 3 * kMs, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 50);
  EXPECT_TRUE(policy.control(now + 4 * kMs, now + 4 * kMs, MouseControl::Left, false, false));
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(rec.capture_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(policy.epoch_ns(), now + 4 * kMs);  // a timely release moves the epoch
}

TEST_F(MousePolicy, PersistentCaptureKeptThenEscapeReleases) {
  install();
  ASSERT_TRUE(policy.persistent_capture(true));
  EXPECT_TRUE(click());
  EXPECT_TRUE(policy.control(now + kMs, now + kMs, MouseControl::Left, false, false));
  EXPECT_TRUE(policy.captured());
  EXPECT_FALSE(policy.control(now + kMs, now + kMs, MouseControl::Escape, false, false));
  EXPECT_TRUE(policy.control(now + 2 * kMs, now + 2 * kMs, MouseControl::Escape, true, false));
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(rec.suppressed, (std::vector<MouseControl>{MouseControl::Left, MouseControl::Escape}));
  // Escape without a capture is the player's.
  EXPECT_FALSE(policy.control(now + 3 * kMs, now + 3 * kMs, MouseControl::Escape, true, false));
}

TEST_F(MousePolicy, RealStickAndStartEndOrSuspendTheCapture) {
  struct Case {
    const char *name;
    bool switches;
    bool stick, start;
    bool captured_after, suspended_after;
  } cases[] = {
      {"stick", false, true, false, false, false},
      {"stick, both switches", true, true, false, false, false},
      {"start", false, false, true, false, false},
      {"start, both switches", true, false, true, true, true},
  };
  for (const Case &c : cases) {
    policy.clear();
    install();
    if (c.switches) {
      ASSERT_TRUE(policy.persistent_capture(true));
      ASSERT_TRUE(policy.capture_across_transitions(true));
    }
    ASSERT_TRUE(click()) << c.name;
    g_events.clear();
    LocalMouseHost h = ready_host();
    h.stick_moved = c.stick;
    h.start_held = c.start;
    if (c.start) h.pad_buttons = 0xFFF7;
    tick(h);
    EXPECT_EQ(policy.captured(), c.captured_after) << c.name;
    EXPECT_EQ(policy.suspended(), c.suspended_after) << c.name;
    EXPECT_EQ(kinds(), std::vector<uint32_t>{0}) << c.name;
    if (c.suspended_after) {
      tick(h);  // still suspended: no second reset event
      EXPECT_EQ(kinds(), std::vector<uint32_t>{0}) << c.name;
      tick();  // Start released: resumes
      EXPECT_FALSE(policy.suspended()) << c.name;
      EXPECT_TRUE(policy.captured()) << c.name;
      EXPECT_EQ(policy.epoch_ns(), now) << c.name;
    }
  }
}

TEST_F(MousePolicy, LateEventsAndStalledUpdates) {
  install();
  ASSERT_TRUE(click());
  // A motion 251 ms old at handling resets.
  tick();
  policy.motion(now - 251 * kMs, now, 1, 1);
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(kinds().back(), 0u);
  // An older event than the last accepted one resets too.
  ASSERT_TRUE(click());
  policy.motion(now - 5 * kMs, now, 1, 1);
  EXPECT_FALSE(policy.captured());
  // A gap over 250 ms between updates releases the capture...
  ASSERT_TRUE(click());
  tick(ready_host(), 251 * kMs);
  EXPECT_FALSE(policy.captured());
  // ...or suspends it with both switches, and the next timely update resumes.
  ASSERT_TRUE(policy.persistent_capture(true));
  ASSERT_TRUE(policy.capture_across_transitions(true));
  ASSERT_TRUE(click());
  tick(ready_host(), 251 * kMs);
  EXPECT_TRUE(policy.captured());
  EXPECT_TRUE(policy.suspended());
  tick();
  EXPECT_FALSE(policy.suspended());
  // A non-finite motion resets.
  policy.motion(now, now, std::numeric_limits<double>::quiet_NaN(), 0);
  EXPECT_FALSE(policy.captured());
}

TEST_F(MousePolicy, SampleRecordsAreChecked) {
  install();
  struct Case {
    PSXModMouseSample answer;
    uint8_t x, y;
    bool still_captured;
  } cases[] = {
      {{16, 1, 10, 250}, 10, 250, true},  {{16, 0, 10, 250}, 0x80, 0x80, true},
      {{16, 2, 10, 250}, 0x80, 0x80, false}, {{12, 1, 10, 250}, 0x80, 0x80, false},
      {{16, 1, 256, 0}, 0x80, 0x80, false},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(click());
    g_sample_answer = c.answer;
    uint8_t x = 0x80, y = 0x80;
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, c.x) << c.answer.valid;
    EXPECT_EQ(y, c.y) << c.answer.valid;
    EXPECT_EQ(policy.captured(), c.still_captured) << c.answer.valid;
  }
}

TEST_F(MousePolicy, WheelWhileCaptured) {
  install();
  EXPECT_FALSE(policy.wheel(now, now, 0, 1));  // not captured
  ASSERT_TRUE(click());
  EXPECT_TRUE(policy.wheel(now + kMs, now + kMs, -1.0, 2.0));
  EXPECT_EQ(kinds().back(), 5u);
  EXPECT_EQ(g_events.back().x, -1.0);
  EXPECT_EQ(g_events.back().y, 2.0);
  const size_t seen = g_events.size();
  EXPECT_FALSE(policy.wheel(now + kMs, now + kMs, 0, 0));
  EXPECT_FALSE(policy.wheel(now + kMs, now + kMs, 2e6, 0));
  EXPECT_FALSE(policy.wheel(now + kMs, now + kMs, INFINITY, 0));
  EXPECT_EQ(g_events.size(), seen);
  EXPECT_TRUE(policy.captured());  // dropped without a reset
}

TEST_F(MousePolicy, HoldBoundShowsTheNoticeOnceAndNeverHolds) {
  install(1);
  LocalMouseHost bound = ready_host();
  bound.hold_bound = true;
  tick(bound);
  tick(bound);
  EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
  ASSERT_TRUE(policy.control(now, now, MouseControl::Left, true, false));
  tick(bound);
  EXPECT_FALSE(policy.control(now, now, MouseControl::Right, true, false));
  for (uint32_t k : kinds()) EXPECT_NE(k, 3u);
  tick(ready_host());
  tick(bound);
  EXPECT_EQ(rec.notices.size(), 2u);  // shown again when the binding comes back
  // Unbound: a hold starts and ends.
  policy.control(now, now, MouseControl::Right, false, false);
  tick();
  EXPECT_FALSE(policy.control(now, now, MouseControl::Right, true, false));
  EXPECT_EQ(kinds().back(), 3u);
  policy.control(now + kMs, now + kMs, MouseControl::Right, false, false);
  EXPECT_EQ(kinds().back(), 4u);
}

TEST_F(MousePolicy, FocusLossResetsWithoutRecapture) {
  install();
  ASSERT_TRUE(policy.persistent_capture(true));
  ASSERT_TRUE(click());
  LocalMouseHost away = ready_host();
  away.focused = false;
  tick(away);
  EXPECT_FALSE(policy.captured());
  tick();
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(std::count(rec.capture_calls.begin(), rec.capture_calls.end(), true), 1);
}

TEST_F(MousePolicy, EveryUpdateResetsWhileNotAllowed) {
  install();
  g_gate = 0;
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_EQ(policy.epoch_ns(), now);
  }
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_FALSE(click());  // the gate refuses the capture
  EXPECT_FALSE(policy.captured());
}

TEST_F(MousePolicy, RefusedCaptureStillConsumesTheClickAndNoticesOnce) {
  install();
  rec.capture_result = false;
  EXPECT_TRUE(click());
  EXPECT_FALSE(policy.captured());
  policy.control(now, now, MouseControl::Left, false, false);
  EXPECT_TRUE(click());
  EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

// ---- The process's instance ----

TEST(LocalMouseExports, RejectionsAreLoggedAndSwitchesChecked) {
  psx_local_mouse_clear();
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0);  // no policy
  PSXModMousePolicy p{32, 0, gate, on_event, on_sample};
  ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
  EXPECT_TRUE(psx_local_mouse_installed());
  PSXModMousePolicy second{40, 0, gate, on_event, on_sample};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&second), 0);
  EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "kelvantor: local mouse policy rejected (null/invalid, struct_size 40 expected 32, or one is already "
            "registered)\n"
            "kelvantor: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
            "registered)\n");
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
  EXPECT_EQ(psx_mod_set_local_mouse_capture_across_transitions(2), 0);
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
  psx_local_mouse_clear();
  EXPECT_FALSE(psx_local_mouse_installed());
}

TEST(LocalMouseExports, LatchedControlsStayHiddenUntilSeenReleased) {
  psx_local_mouse_clear();
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = SDL_SCANCODE_ESCAPE;
  EXPECT_FALSE(psx_local_mouse_event(e));
  psx_keybinds_suppress_control(1, 41);
  EXPECT_TRUE(psx_local_mouse_event(e));
  e.type = SDL_EVENT_KEY_UP;
  EXPECT_TRUE(psx_local_mouse_event(e));  // the release is hidden and clears the latch
  e.type = SDL_EVENT_KEY_DOWN;
  EXPECT_FALSE(psx_local_mouse_event(e));
  SDL_Event b{};
  b.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  b.button.button = 1;
  psx_keybinds_suppress_control(1, 513);
  EXPECT_TRUE(psx_local_mouse_event(b));
  b.type = SDL_EVENT_MOUSE_BUTTON_UP;
  EXPECT_TRUE(psx_local_mouse_event(b));
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 0);
}

}  // namespace
