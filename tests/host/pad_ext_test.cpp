// Mod input on the pad ports: controller sources, the controller policy, pad
// transforms and pad_ext_resolve over a table of recording host callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sio.h"
#include "host/mod_presentation.h"
#include "host/pad_ext.h"
#include "host/player_devices.h"

namespace {

constexpr uint16_t kCross = 0x4000, kCircle = 0x2000, kStart = 0x0008;

int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A source answer the tests set per case.
PSXModControllerState g_answer{};
int g_answer_result = 1;
int g_source_calls = 0;
int answering_source(PSXModControllerState *s) {
  ++g_source_calls;
  if (g_answer_result) *s = g_answer;
  return g_answer_result;
}

// Clears sources and transforms, including their one release frame.
void clear_mod_input() {
  mod_controller_source_reset();
  mod_pad_transform_reset();
  for (int port = 0; port < 2; ++port) {
    mod_controller_source_begin_frame();
    PSXModControllerState s{};
    int released = 0;
    mod_controller_source_sample(port, &s, &released);
    PSXModPadFrame f{44, static_cast<uint32_t>(port), 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 0, 0, 0};
    PSXModPadOutput o{};
    mod_pad_transform_run(port, &f, nullptr, &o);
  }
  mod_controller_source_begin_frame();
  g_mod_controller_policy[0] = g_mod_controller_policy[1] = {nullptr, 1, 0};
  g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
  g_source_calls = 0;
  g_answer_result = 1;
}

class ModSource : public ::testing::Test {
 protected:
  void SetUp() override { clear_mod_input(); }
  void TearDown() override { clear_mod_input(); }
};

PSXModControllerState sample_once(int port, int *released = nullptr) {
  mod_controller_source_begin_frame();
  PSXModControllerState s{};
  int r = 0;
  EXPECT_EQ(mod_controller_source_sample(port, &s, &r), 1);
  if (released) *released = r;
  return s;
}

TEST_F(ModSource, StatesAreCheckedAndNeutralised) {
  struct Case {
    const char *name;
    int result;
    PSXModControllerState answer;
    PSXModControllerState want;
  } cases[] = {
      {"zero return", 0, {28, 0x0000, 1, 2, 3, 4, 0}, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
      {"analog passes", 1, {28, 0xBFFF, 1, 2, 3, 4, 1}, {28, 0xBFFF, 1, 2, 3, 4, 1}},
      {"digital centres", 1, {28, 0xBFFF, 0, 255, 0, 255, 0}, {28, 0xBFFF, 0x80, 0x80, 0x80, 0x80, 0}},
      {"short record", 1, {24, 0x0000, 0, 0, 0, 0, 1}, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
      {"wide buttons", 1, {28, 0x10000, 0, 0, 0, 0, 1}, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
      {"stick 256", 1, {28, 0, 0, 0, 0, 256, 1}, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
      {"analog 2", 1, {28, 0, 0, 0, 0, 0, 2}, {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}},
  };
  ASSERT_EQ(psx_mod_set_controller_source(0, answering_source), 1);
  for (const Case &c : cases) {
    g_answer = c.answer;
    g_answer_result = c.result;
    ::testing::internal::CaptureStderr();
    const PSXModControllerState s = sample_once(0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.struct_size, c.want.struct_size) << c.name;
    EXPECT_EQ(s.buttons, c.want.buttons) << c.name;
    EXPECT_EQ(s.lx, c.want.lx) << c.name;
    EXPECT_EQ(s.ly, c.want.ly) << c.name;
    EXPECT_EQ(s.rx, c.want.rx) << c.name;
    EXPECT_EQ(s.ry, c.want.ry) << c.name;
    EXPECT_EQ(s.analog, c.want.analog) << c.name;
  }
}

TEST_F(ModSource, InvalidStateLoggedFirstAndEvery600th) {
  g_answer = {24, 0x0000, 0, 0, 0, 0, 1};
  ASSERT_EQ(psx_mod_set_controller_source(1, answering_source), 1);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 1300; ++i) sample_once(1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "kelvantor: mod controller source (player 1) returned an invalid state (struct_size 24, "
                          "expected 28;"),
            3)
      << err;
  EXPECT_EQ(count_of(err, "delivering neutral (1 so far)"), 1);
  EXPECT_EQ(count_of(err, "delivering neutral (601 so far)"), 1);
  EXPECT_EQ(count_of(err, "delivering neutral (1201 so far)"), 1);
}

TEST_F(ModSource, RunsOncePerFrameAndReleasesOnce) {
  g_answer = {28, static_cast<uint32_t>(0xFFFF & ~kCross), 0x80, 0x80, 0x80, 0x80, 1};
  EXPECT_EQ(psx_mod_set_controller_source(2, answering_source), 0);
  ASSERT_EQ(psx_mod_set_controller_source(0, answering_source), 1);
  mod_controller_source_begin_frame();
  for (int i = 0; i < 3; ++i) {
    PSXModControllerState s{};
    int released = 7;
    ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
    EXPECT_EQ(s.buttons, 0xFFFFu & ~kCross);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(g_source_calls, 1);
  sample_once(0);
  EXPECT_EQ(g_source_calls, 2);

  // Removal: one released neutral frame (cached for the frame), then nothing.
  ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
  int released = 0;
  PSXModControllerState s = sample_once(0, &released);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(s.buttons, 0xFFFFu);
  PSXModControllerState again{};
  int released_again = 0;
  EXPECT_EQ(mod_controller_source_sample(0, &again, &released_again), 1);
  EXPECT_EQ(released_again, 1);
  mod_controller_source_begin_frame();
  EXPECT_EQ(mod_controller_source_sample(0, &again, &released_again), 0);
  EXPECT_EQ(g_source_calls, 2);
  // Removing when none is set gives no release frame.
  ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
  mod_controller_source_begin_frame();
  EXPECT_EQ(mod_controller_source_sample(0, &again, &released_again), 0);
}

TEST_F(ModSource, ConnectedFlagNeedsASource) {
  EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 0);
  ASSERT_EQ(psx_mod_set_controller_source(0, answering_source), 1);
  EXPECT_EQ(mod_controller_source_connected(0), 1);
  EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
  EXPECT_EQ(psx_mod_set_controller_source_connected(2, 0), 0);
  EXPECT_EQ(mod_controller_source_connected(0), 1);
  EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
  EXPECT_EQ(mod_controller_source_connected(0), 0);
  EXPECT_EQ(mod_controller_source_present(0), 1);
  mod_controller_source_reset();
  EXPECT_EQ(mod_controller_source_present(0), 0);
}

// ---- Controller policy ----

PSXModControllerPolicyState g_policy_seen{};
int g_policy_answer = 1;
int recording_policy(PSXModControllerPolicyState *q) {
  g_policy_seen = *q;
  return g_policy_answer;
}

TEST_F(ModSource, PolicyAnswersAndInvalidModeKeepsTheIncoming) {
  PlayerInput player;
  const uint8_t sticks[4] = {1, 2, 3, 4};
  EXPECT_EQ(controller_policy_resolve_mode(1, 2, 2, PadSources{}, player, 0xFFF7, sticks), 2);  // none registered
  g_mod_controller_policy[1] = {reinterpret_cast<const void *>(&recording_policy), 1, 1};
  struct Case {
    int answer, incoming, want;
    bool logged;
  } cases[] = {{1, 2, 1, false}, {2, 1, 2, false}, {3, 1, 1, true}, {0, 2, 2, true}, {-1, 1, 1, true}};
  for (const Case &c : cases) {
    g_policy_answer = c.answer;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(controller_policy_resolve_mode(1, 2, c.incoming, PadSources{}, player, 0xFFF7, sticks), c.want)
        << c.answer;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "kelvantor: mod controller policy returned invalid mode " + std::to_string(static_cast<unsigned>(c.answer)) +
        " (player 2)\n";
    EXPECT_EQ(err == line, c.logged) << err;
    EXPECT_EQ(g_policy_seen.struct_size, 48u);
    EXPECT_EQ(g_policy_seen.player, 2u);
    EXPECT_EQ(g_policy_seen.port, 1u);
    EXPECT_EQ(g_policy_seen.configured_mode, static_cast<uint32_t>(c.incoming));
    EXPECT_EQ(g_policy_seen.current_mode, static_cast<uint32_t>(c.incoming));
    EXPECT_EQ(g_policy_seen.buttons, 0xFFF7u);
    EXPECT_EQ(g_policy_seen.ry, 4u);
    EXPECT_EQ(g_policy_seen.stick_active, 0u);
  }
}

// ---- Pad transforms ----

PSXModPadFrame g_frame_seen{};
PSXModPadOutput g_transform_answer{};
int g_transform_result = 1;
int g_transform_calls = 0;
int recording_transform(const PSXModPadFrame *f, PSXModPadOutput *o) {
  ++g_transform_calls;
  g_frame_seen = *f;
  if (g_transform_result) *o = g_transform_answer;
  return g_transform_result;
}
int swap_cross_circle(const PSXModPadFrame *f, PSXModPadOutput *o) {
  const uint32_t b = f->buttons;
  uint32_t out = b | kCross | kCircle;
  if (!(b & kCross)) out &= ~static_cast<uint32_t>(kCircle);
  if (!(b & kCircle)) out &= ~static_cast<uint32_t>(kCross);
  o->buttons = out;
  return 1;
}

PSXModPadTransformDesc desc_of(uint32_t allowed, uint32_t initial, PSXModPadTransformFn fn = recording_transform) {
  return PSXModPadTransformDesc{24, allowed, initial, 0, fn};
}

TEST_F(ModSource, TransformDescriptorsAreChecked) {
  const PSXModPadTransformDesc good = desc_of(0x3, 1);
  ASSERT_EQ(psx_mod_set_pad_transform(0, &good), 1);
  struct Case {
    PSXModPadTransformDesc desc;
    const char *line;
  } cases[] = {
      {desc_of(0x2, 0),
       "kelvantor: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, allowed_types "
       "0x2, initial_type 0\n"},
      {{20, 0x1, 0, 0, recording_transform},
       "kelvantor: mod pad transform (player 0) rejected: struct_size 20 (expected 24), callback set, allowed_types "
       "0x1, initial_type 0\n"},
      {desc_of(0x1, 0, nullptr),
       "kelvantor: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, allowed_types "
       "0x1, initial_type 0\n"},
      {desc_of(0x0, 0), nullptr},
      {desc_of(0x10, 0), nullptr},
      {desc_of(0xF, 4), nullptr},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(0, &c.desc), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line) EXPECT_EQ(err, c.line);
    else EXPECT_NE(err.find("kelvantor: mod pad transform (player 0) rejected"), std::string::npos) << err;
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);  // the previous one stays
  }
  EXPECT_TRUE(mod_pad_transform_wanted(0));
  EXPECT_FALSE(mod_pad_transform_wanted(1));
  EXPECT_EQ(psx_mod_set_pad_transform(2, &good), 0);
  EXPECT_EQ(mod_pad_transform_initial_type(1), -1);
}

TEST_F(ModSource, TransformOutputsAreChecked) {
  const PSXModPadTransformDesc only_negcon = desc_of(0x8, 3);
  ASSERT_EQ(psx_mod_set_pad_transform(1, &only_negcon), 1);
  const PSXModPadFrame frame{44, 1, 0xBFFF, 1, 2, 3, 4, 1, 0, 0, 0};
  struct Case {
    const char *name;
    PSXModPadOutput answer;
    bool valid;
  } cases[] = {
      {"negcon", {40, 0xFFFE, 3, 10, 20, 30, 40, 5, 6, 7}, true},
      {"type not allowed", {40, 0xFFFE, 1, 10, 20, 30, 40, 0, 0, 0}, false},
      {"type 4", {40, 0xFFFE, 4, 10, 20, 30, 40, 0, 0, 0}, false},
      {"size 36", {36, 0xFFFE, 3, 10, 20, 30, 40, 0, 0, 0}, false},
      {"buttons", {40, 0x10000, 3, 10, 20, 30, 40, 0, 0, 0}, false},
      {"stick", {40, 0xFFFE, 3, 10, 20, 30, 256, 0, 0, 0}, false},
      {"negcon byte", {40, 0xFFFE, 3, 10, 20, 30, 40, 0, 256, 0}, false},
  };
  for (const Case &c : cases) {
    g_transform_answer = c.answer;
    PSXModPadOutput out{};
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(mod_pad_transform_run(1, &frame, nullptr, &out), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.valid) {
      EXPECT_EQ(out.type, 3u) << c.name;
      EXPECT_EQ(out.negcon_l, 7u) << c.name;
      EXPECT_TRUE(err.empty()) << c.name;
    } else {
      EXPECT_EQ(out.struct_size, 40u) << c.name;
      EXPECT_EQ(out.buttons, 0xFFFFu) << c.name;
      EXPECT_EQ(out.type, 1u) << c.name;  // the frame's type
      EXPECT_EQ(out.lx, 0x80u) << c.name;
      EXPECT_EQ(out.ry, 0x80u) << c.name;
      EXPECT_EQ(out.negcon_ii, 0u) << c.name;
    }
  }
  // A zero return hands back the working output as it was.
  g_transform_result = 0;
  PSXModPadOutput out{};
  ASSERT_EQ(mod_pad_transform_run(1, &frame, nullptr, &out), 1);
  EXPECT_EQ(out.buttons, 0xBFFFu);
  EXPECT_EQ(out.rx, 3u);
  g_transform_result = 1;
  // Removal: exactly one neutral frame.
  ASSERT_EQ(psx_mod_set_pad_transform(1, nullptr), 1);
  ASSERT_EQ(mod_pad_transform_run(1, &frame, nullptr, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFFu);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(mod_pad_transform_run(1, &frame, nullptr, &out), 0);
  EXPECT_FALSE(mod_pad_transform_wanted(1));
}

// ---- pad_ext_resolve over recording host callbacks ----

struct PadExtRecorder {
  int guard = 0;
  int local_ok = 1;
  PsxNetPad local;
  int host_pad_ok = 1;
  uint8_t host_sticks[4] = {11, 22, 33, 44};
  uint32_t extras_flags = 0x7, lt = 200, rt = 100;
  std::vector<std::string> calls;
  int mouse_folds = 0, mouse_resets = 0, releases = 0;
};

PadExtRecorder *rec(void *u) { return static_cast<PadExtRecorder *>(u); }

PadExtOps recording_ops(PadExtRecorder &r, bool with_transform) {
  PadExtOps ops{};
  ops.user_data = &r;
  ops.guard_active = [](void *u) { return rec(u)->guard; };
  ops.capture_local = [](void *u, int, PsxNetPad *out, int blank) {
    rec(u)->calls.push_back(blank ? "capture blank" : "capture");
    if (!rec(u)->local_ok) return 0;
    *out = rec(u)->local;
    return 1;
  };
  ops.source_sample = [](void *, int port, PSXModControllerState *s, int *released) {
    return mod_controller_source_sample(port, s, released);
  };
  ops.source_release = [](void *u, int, PsxNetPad *out) {
    ++rec(u)->releases;
    *out = PsxNetPad{};
    out->type = 1;
    out->connected = 1;
    return 1;
  };
  ops.source_resolve = [](void *u, int, const PSXModControllerState *s, int guard, PsxNetPad *out) {
    rec(u)->calls.push_back("resolve");
    out->sticks[0] = static_cast<uint8_t>(s->lx);
    out->sticks[1] = static_cast<uint8_t>(s->ly);
    out->sticks[2] = static_cast<uint8_t>(s->rx);
    out->sticks[3] = static_cast<uint8_t>(s->ry);
    out->type = s->analog ? 1 : 0;
    out->connected = 1;
    if (guard) out->buttons = 0xFFFF;
  };
  ops.mouse_reset = [](void *u) { ++rec(u)->mouse_resets; };
  ops.mouse_fold = [](void *u, int, int, uint16_t, uint8_t *rx, uint8_t *ry) {
    ++rec(u)->mouse_folds;
    *rx = 0xEE;
    *ry = 0xDD;
  };
  ops.host_extras = [](void *u, int, uint32_t *flags, uint32_t *lt, uint32_t *rt) {
    *flags = rec(u)->extras_flags;
    *lt = rec(u)->lt;
    *rt = rec(u)->rt;
  };
  if (with_transform)
    ops.pad_transform = [](void *, int port, const PSXModPadFrame *f, const PSXModPadOutput *base,
                           PSXModPadOutput *out) { return mod_pad_transform_run(port, f, base, out); };
  ops.host_pad = [](void *u, int, uint16_t *buttons, uint8_t sticks[4]) {
    if (!rec(u)->host_pad_ok) return 0;
    *buttons = 0xFFFE;
    for (int i = 0; i < 4; ++i) sticks[i] = rec(u)->host_sticks[i];
    return 1;
  };
  return ops;
}

class PadExtResolve : public ModSource {};

TEST_F(PadExtResolve, LocalCaptureAloneAndMouseFold) {
  PadExtRecorder r;
  r.local.buttons = 0xFFF7;
  r.local.type = 1;
  r.local.connected = 1;
  const PadExtOps ops = recording_ops(r, true);
  PsxNetPad out;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFF7);
  EXPECT_EQ(out.sticks[2], 0xEE);  // the mouse policy's right stick on port 0
  EXPECT_EQ(r.mouse_folds, 1);
  ASSERT_EQ(pad_ext_resolve(&ops, 1, &out), 1);
  EXPECT_EQ(out.sticks[2], 0x80);
  EXPECT_EQ(r.mouse_folds, 1);
  // A NeGcon never takes the mouse; the guard resets it instead.
  r.local.type = 3;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(r.mouse_folds, 1);
  EXPECT_EQ(r.mouse_resets, 1);
  // No local device: nothing, and port 0 resets the mouse.
  r.local_ok = 0;
  EXPECT_EQ(pad_ext_resolve(&ops, 0, &out), 0);
  EXPECT_EQ(r.mouse_resets, 2);
}

TEST_F(PadExtResolve, SourceAndGamepadButtonsAreAnded) {
  PadExtRecorder r;
  r.local.buttons = static_cast<uint16_t>(0xFFFF & ~kCircle);
  r.local.type = 1;
  r.local.connected = 1;
  g_answer = {28, static_cast<uint32_t>(0xFFFF & ~kCross), 10, 20, 30, 40, 1};
  ASSERT_EQ(psx_mod_set_controller_source(0, answering_source), 1);
  const PadExtOps ops = recording_ops(r, false);
  PsxNetPad out;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kCross & ~kCircle));
  EXPECT_EQ(out.sticks[0], 10);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"capture", "resolve"}));
  // Resolving again in the same frame does not run the source again.
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(g_source_calls, 1);

  // Removal: one released frame with the profile reasserted, then local input.
  ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
  mod_controller_source_begin_frame();
  r.calls.clear();
  const int resets = r.mouse_resets;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(r.releases, 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(r.mouse_resets, resets + 1);
  EXPECT_TRUE(r.calls.empty());
  mod_controller_source_begin_frame();
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kCircle));
  EXPECT_EQ(r.releases, 1);
}

TEST_F(PadExtResolve, TransformSwapsButtonsAndSeesDigitalSticks) {
  PadExtRecorder r;
  r.local.buttons = static_cast<uint16_t>(0xFFFF & ~kCross);
  r.local.type = 0;
  r.local.connected = 1;
  r.host_pad_ok = 0;
  const PSXModPadTransformDesc swap = desc_of(0x3, 0, swap_cross_circle);
  ASSERT_EQ(psx_mod_set_pad_transform(1, &swap), 1);
  const PadExtOps ops = recording_ops(r, true);
  PsxNetPad out;
  ASSERT_EQ(pad_ext_resolve(&ops, 1, &out), 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kCircle));
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.sticks[0], 0x80);

  // A digital pad's transform sees the physical sticks and the host extras.
  r.host_pad_ok = 1;
  const PSXModPadTransformDesc record = desc_of(0x3, 0);
  ASSERT_EQ(psx_mod_set_pad_transform(1, &record), 1);
  g_transform_answer = {40, 0xFFFF & ~static_cast<uint32_t>(kStart), 1, 1, 2, 3, 4, 0, 0, 0};
  ASSERT_EQ(pad_ext_resolve(&ops, 1, &out), 1);
  EXPECT_EQ(g_frame_seen.struct_size, 44u);
  EXPECT_EQ(g_frame_seen.port, 1u);
  EXPECT_EQ(g_frame_seen.buttons, 0xFFFEu);
  EXPECT_EQ(g_frame_seen.lx, 11u);
  EXPECT_EQ(g_frame_seen.ry, 44u);
  EXPECT_EQ(g_frame_seen.host_flags, 0x7u);
  EXPECT_EQ(g_frame_seen.left_trigger, 200u);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kStart));
  EXPECT_EQ(out.sticks[3], 4);
  // An analog pad's frame keeps its own sticks.
  r.local.type = 1;
  r.local.sticks[0] = 0x70;
  ASSERT_EQ(pad_ext_resolve(&ops, 1, &out), 1);
  EXPECT_EQ(g_frame_seen.lx, 0x70u);
}

TEST_F(PadExtResolve, NegconOutputAndNeutralForADisallowedType) {
  PadExtRecorder r;
  r.local.type = 3;
  r.local.connected = 1;
  const PSXModPadTransformDesc negcon = desc_of(0x8, 3);
  ASSERT_EQ(psx_mod_set_pad_transform(0, &negcon), 1);
  const PadExtOps ops = recording_ops(r, true);
  g_transform_answer = {40, 0xFFFF, 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  PsxNetPad out;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  const uint8_t want[4] = {0x11, 0x77, 0x55, 0x66};  // lx, l, i, ii
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out.sticks[i], want[i]) << i;
  g_transform_answer.type = 1;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.type, 3);  // neutral output with the frame's type
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.sticks[0], 0x80);
}

TEST_F(PadExtResolve, SaveStateGuardForcesReleasedAndZeroTriggers) {
  PadExtRecorder r;
  r.guard = 1;
  r.local.type = 1;
  r.local.connected = 1;
  const PSXModPadTransformDesc record = desc_of(0x3, 1);
  ASSERT_EQ(psx_mod_set_pad_transform(0, &record), 1);
  g_transform_answer = {40, 0x0000, 1, 0, 0, 255, 255, 0, 0, 0};
  const PadExtOps ops = recording_ops(r, true);
  PsxNetPad out;
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"capture blank"}));
  EXPECT_EQ(g_frame_seen.left_trigger, 0u);
  EXPECT_EQ(g_frame_seen.right_trigger, 0u);
  EXPECT_EQ(out.buttons, 0xFFFF);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out.sticks[i], 0x80) << i;
  EXPECT_EQ(r.mouse_folds, 0);
  EXPECT_GE(r.mouse_resets, 1);
  // A mod-driven port is flagged to the transform.
  r.guard = 0;
  g_answer = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
  ASSERT_EQ(psx_mod_set_controller_source(0, answering_source), 1);
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
  EXPECT_EQ(g_frame_seen.host_flags & 0x8u, 0x8u);
}

TEST_F(PadExtResolve, HostResolveOfASourceNotConnectedDisconnectsTheSioPort) {
  g_answer = {28, static_cast<uint32_t>(0xFFFF & ~kCross), 1, 2, 3, 4, 1};
  ASSERT_EQ(psx_mod_set_controller_source(1, answering_source), 1);
  ASSERT_EQ(psx_mod_set_controller_source_connected(1, 0), 1);
  const PlayerInput saved = g_players[1];
  g_players[1].source = PlayerInput::None;
  PSXModControllerState s = sample_once(1);
  PsxNetPad out;
  out.buttons = static_cast<uint16_t>(s.buttons);
  sio_set_pad_connected(1, 1);
  pad_ext_host_ops().source_resolve(nullptr, 1, &s, 0, &out);
  EXPECT_EQ(out.connected, 0);
  EXPECT_EQ(out.buttons, static_cast<uint16_t>(0xFFFF & ~kCross));
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.sticks[3], 4);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  // Connected again: the SIO port comes back, a digital answer centres.
  ASSERT_EQ(psx_mod_set_controller_source_connected(1, 1), 1);
  s.analog = 0;
  pad_ext_host_ops().source_resolve(nullptr, 1, &s, 0, &out);
  EXPECT_EQ(out.connected, 1);
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.sticks[0], 0x80);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_config_capable(1), 0);  // requested digital, no policy
  // The guard releases everything.
  s.analog = 1;
  pad_ext_host_ops().source_resolve(nullptr, 1, &s, 1, &out);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.sticks[0], 0x80);
  g_players[1] = saved;
}

// What the local mouse policy is told about player 1's local pad: analog
// when the pad presents analog. A live DualShock is in the mode its game put
// it in; a mod's override or presentation policy takes the mode over.
int g_fold_calls = 0, g_fold_connected = -1, g_fold_analog = -1;
void recording_fold(void *, int connected, int analog, uint16_t, uint8_t *, uint8_t *) {
  ++g_fold_calls;
  g_fold_connected = connected;
  g_fold_analog = analog;
}
int answer_analog(PSXModControllerPolicyState *) { return 1; }
int answer_digital(PSXModControllerPolicyState *) { return 2; }

TEST_F(PadExtResolve, LocalMouseSeesTheModeTheModsGiveALocalDualShock) {
  const PlayerInput saved = g_players[0];
  g_players[0].source = PlayerInput::Keyboard;
  g_players[0].is_wheel = 0;
  struct Case {
    const char *what;
    uint32_t pad_mode;
    int32_t override_mode;
    int (*policy)(PSXModControllerPolicyState *);
    bool live;
    int analog;
  } cases[] = {
      {"a live DualShock the game left digital", 1, -1, nullptr, true, 0},
      {"override analog", 1, 1, nullptr, false, 1},
      {"override digital on an analog player", 1, 2, nullptr, false, 0},
      {"override analog on a digital player", 2, 1, nullptr, false, 1},
      {"digital player, no mod", 2, -1, nullptr, true, 0},
      {"policy answering analog for a digital player", 2, -1, answer_analog, false, 1},
      {"policy answering digital over an analog override", 1, 1, answer_digital, false, 0},
  };
  PadExtOps ops = pad_ext_host_ops();
  ops.guard_active = nullptr;
  ops.mouse_fold = recording_fold;
  ops.pad_transform = nullptr;
  for (const Case &c : cases) {
    g_players[0].pad_mode = c.pad_mode;
    g_mod_controller_mode_override[0] = c.override_mode;
    g_mod_controller_policy[0] = {reinterpret_cast<const void *>(c.policy), 1, 1};
    sio_reset_dualshock(0);
    ASSERT_EQ(sio_get_pad_analog(0), 0) << c.what;
    EXPECT_EQ(live_pad_mode(0), c.live) << c.what;
    g_fold_calls = 0;
    PsxNetPad out;
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1) << c.what;
    EXPECT_EQ(g_fold_calls, 1) << c.what;
    EXPECT_EQ(g_fold_connected, 1) << c.what;
    EXPECT_EQ(g_fold_analog, c.analog) << c.what;
    EXPECT_EQ(out.type, c.analog) << c.what;
  }
  // The pad profile follows: a policy's initial mode and flag, else the
  // override, decide what the port starts in.
  g_mod_controller_policy[0] = {nullptr, 1, 0};
  g_players[0].pad_mode = 2;
  g_mod_controller_mode_override[0] = 1;
  EXPECT_EQ(assert_sio_pad_profile(0, false), 1);
  g_mod_controller_policy[0] = {reinterpret_cast<const void *>(&answer_analog), 2, 0};
  EXPECT_EQ(assert_sio_pad_profile(0, false), 2);
  EXPECT_EQ(sio_get_pad_config_capable(0), 0);
  g_players[0] = saved;
}

TEST(PadExtLive, AnyConditionStopsLiveInput) {
  PadExtConditions c{};
  EXPECT_EQ(pad_ext_live(&c), 1);
  EXPECT_EQ(pad_ext_live(nullptr), 0);
  for (int i = 0; i < 11; ++i) {
    PadExtConditions one{};
    reinterpret_cast<uint32_t *>(&one)[i] = 1;
    EXPECT_EQ(pad_ext_live(&one), 0) << i;
  }
}

}  // namespace
