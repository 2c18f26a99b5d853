// The pad traces of a match and the CD bisect window: pad-edge lines, the
// verdicts drawn from scripted Start sequences through staging, the tip and
// the SIO, the Start-consumer and start-bisect lines, the device line, and
// the window's forms, coverage, arming and once-per-tick lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/netplay_cd_bisect.h"
#include "netplay/netplay_trace.h"

namespace {

constexpr uint16_t kUp = 0xFFFF;                     // nothing held
constexpr uint16_t kStart = 0xFFFF & ~kNpStartBit;    // Start held
constexpr uint16_t kCross = 0xFFFF & ~0x4000;         // Cross held
constexpr uint16_t kStartCross = kStart & kCross;

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NetplayPadTrace, EdgeLinesNameThePressAndRelease) {
  struct Row {
    uint16_t before, after;
    const char *line;
  };
  const Row rows[] = {
      {kUp, kStart, "kelvantor: rb pad-edge stage slot=1 sim=9 buttons=ffff→fff7 press=0008 release=0000 START↓\n"},
      {kStart, kUp, "kelvantor: rb pad-edge stage slot=1 sim=9 buttons=fff7→ffff press=0000 release=0008 START↑\n"},
      {kStart, kCross, "kelvantor: rb pad-edge stage slot=1 sim=9 buttons=fff7→bfff press=4000 release=0008 START↑\n"},
      {kUp, kCross, "kelvantor: rb pad-edge stage slot=1 sim=9 buttons=ffff→bfff press=4000 release=0000\n"},
  };
  for (const Row &r : rows) {
    std::string out;
    np_trace_edge_line("stage", 1, 9, r.before, r.after, out);
    EXPECT_EQ(out, r.line);
  }
}

// One step of a scripted sequence.
struct Step {
  enum Kind { stage, sio, tip } kind;
  uint32_t sim;
  uint16_t buttons;
  int port = 0;           // sio
  bool local = true;      // sio: the local seat's port
  bool staged = true;     // tip: the staged pad holds Start
};

struct VerdictRow {
  const char *name;
  int delay;
  std::vector<Step> steps;
  std::vector<std::string> verdicts;  // each expected once, in this order
};

std::string run(const VerdictRow &r, bool verdicts = true) {
  NpPadTracer t;
  t.set_verdicts(verdicts);
  NpTraceCtx c;
  c.delay = r.delay;
  c.tip_hold = 1;
  c.episode = 1;
  std::string out;
  for (const Step &s : r.steps) {
    switch (s.kind) {
      case Step::stage: t.stage("stage", s.sim, s.buttons, c, out); break;
      case Step::sio: t.sio(s.port, s.sim, s.buttons, s.local, c, out); break;
      case Step::tip: t.tip(s.sim, s.buttons, s.staged, c, out); break;
    }
  }
  return out;
}

TEST(NetplayPadTrace, VerdictsFromScriptedStartSequences) {
  const std::string ctx = " tip_hold=1 resim=0 episode=1 D=2\n";
  const std::vector<VerdictRow> rows = {
      {"press two ticks after a release is a pulse", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 12, kStart}},
       {"VERDICT pulse src=stage sim=12 gap_after_up=2 (bounce/debounce hole ≤2)" + ctx}},
      {"the same tick is a pulse too", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 10, kStart}},
       {"VERDICT pulse src=stage sim=10 gap_after_up=0"}},
      {"three ticks after is a multipress", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 13, kStart}},
       {"VERDICT multipress src=stage sim=13 gap_after_up=3 (capture saw multiple Start periods)" + ctx}},
      {"sixty ticks after is still a multipress", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 70, kStart}},
       {"VERDICT multipress src=stage sim=70 gap_after_up=60"}},
      {"sixty-one ticks after is a new press", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 71, kStart}},
       {}},
      {"a first press has no release before it", 2, {{Step::stage, 5, kStart}}, {}},
      {"another button moving keeps Start's gesture", 2,
       {{Step::stage, 8, kStart}, {Step::stage, 10, kUp}, {Step::stage, 11, kCross}, {Step::stage, 12, kStartCross}},
       {"VERDICT pulse src=stage sim=12 gap_after_up=2"}},
      {"the SIO press D ticks after staging is the real delay", 2,
       {{Step::stage, 20, kStart}, {Step::sio, 22, kStart}},
       {"VERDICT sample_vs_apply stage_sim=20 sio_sim=22 delta=2 D=2 (real-delay pair — not a double press)" + ctx}},
      {"the SIO press in the staged tick", 2,
       {{Step::stage, 20, kStart}, {Step::sio, 20, kStart}},
       {"VERDICT sample_vs_apply stage_sim=20 sio_sim=20 delta=0 D=2"}},
      {"a SIO press one tick off the delay is no pair", 2, {{Step::stage, 20, kStart}, {Step::sio, 21, kStart}}, {}},
      {"another seat's port is no pair", 2,
       {{Step::stage, 20, kStart}, {Step::sio, 22, kStart, 1, false}},
       {}},
      {"Start applied again in the same tick", 2,
       {{Step::sio, 30, kUp, 1, false}, {Step::sio, 31, kStart, 1, false}, {Step::sio, 31, kStart, 1, false}},
       {"VERDICT dup_sio slot=1 sim=31 apply_n=3 (same sim Start↓ re-applied — §63 class)" + ctx}},
      {"Start held into the next tick is no duplicate", 2,
       {{Step::sio, 31, kStart, 1, false}, {Step::sio, 32, kStart, 1, false}},
       {}},
      {"a produced Start without a staged one", 2,
       {{Step::tip, 40, kUp, 0, true, false}, {Step::tip, 41, kStart, 0, true, false}},
       {"VERDICT tip_without_stage sim=41 (produce Start↓ with no staged Start — §58-class bypass)" + ctx}},
      {"a produced Start that was staged", 2, {{Step::tip, 41, kStart, 0, true, true}}, {}},
  };
  for (const VerdictRow &r : rows) {
    const std::string out = run(r);
    EXPECT_EQ(count(out, "VERDICT"), r.verdicts.size()) << r.name << ":\n" << out;
    size_t at = 0;
    for (const std::string &v : r.verdicts) {
      const size_t found = out.find("kelvantor: rb pad-trace " + v, at);
      EXPECT_NE(found, std::string::npos) << r.name << ": " << v << "\n" << out;
      if (found != std::string::npos) at = found + 1;
    }
    // The edge log alone draws no verdicts but keeps every edge.
    const std::string edges = run(r, false);
    EXPECT_EQ(count(edges, "VERDICT"), 0u) << r.name;
    EXPECT_EQ(count(edges, "rb pad-edge"), count(out, "rb pad-edge")) << r.name;
  }
}

TEST(NetplayPadTrace, StageTagsAndApplyCounts) {
  NpPadTracer t;
  NpTraceCtx c;
  std::string out;
  t.live(5, kCross, out);
  t.live(6, kCross, out);
  t.tip(5, kStart, true, c, out);
  t.sio(0, 5, kUp, true, c, out);
  t.sio(1, 5, kCross, false, c, out);
  t.sio(1, 6, kCross, false, c, out);
  t.sio(2, 6, kCross, false, c, out);
  EXPECT_EQ(out,
            "kelvantor: rb pad-edge live-only slot=0 sim=5 buttons=ffff→bfff press=4000 release=0000\n"
            "kelvantor: rb pad-edge tip-produce slot=0 sim=5 buttons=ffff→fff7 press=0008 release=0000 START↓\n"
            "kelvantor: rb pad-edge sio slot=1 sim=5 buttons=ffff→bfff press=4000 release=0000\n");
  EXPECT_EQ(t.applies(0), 1u);
  EXPECT_EQ(t.applies(1), 2u);
  EXPECT_EQ(t.applies(2), 0u) << "no third port";
  t.reset();
  EXPECT_EQ(t.applies(1), 0u);
}

TEST(NetplayPadTrace, DeviceLineOnChangeWithItsStartBit) {
  NpPadTracer t;
  NpTraceCtx c;
  c.delay = 3;
  std::string out;
  t.device(7, 1000, 1, 1, 1, kStart, c, out);
  t.device(8, 1016, 1, 1, 1, kStart, c, out);
  t.device(9, 1033, 0, 0, 0, kUp, c, out);
  EXPECT_EQ(out,
            "kelvantor: rb pad-trace dev sim=7 ms=1000 card=1 fallback=1 sdl_start=1 start_bit=1 buttons=ffff→fff7 "
            "START↓ tip_hold=0 resim=0 episode=0 D=3\n"
            "kelvantor: rb pad-trace dev sim=9 ms=1033 card=0 fallback=0 sdl_start=0 start_bit=0 buttons=fff7→ffff "
            "START↑ tip_hold=0 resim=0 episode=0 D=3\n");
}

TEST(NetplayPadTrace, StartConsumerLogsEachTicksBitOnce) {
  NpPadTracer t;
  std::string out;
  t.consumer(0, 10, kUp, true, 500, 0, out);
  t.consumer(0, 10, kUp, true, 501, 0, out);        // same tick and bit: not again
  t.consumer(0, 11, kStart, true, 517, 0, out);     // press
  t.consumer(0, 11, kStartCross, true, 518, 0, out);  // same bit
  t.consumer(1, 11, kStart, true, 518, 1, out);     // the other port's first
  t.consumer(0, 11, kUp, true, 519, 1, out);        // same tick, other bit: a re-simulated release
  t.consumer(0, 12, kUp, false, 533, 0, out);       // next tick, same bit
  t.consumer(5, 12, kUp, false, 533, 0, out);       // no such port
  EXPECT_EQ(out,
            "kelvantor: start-consumer n=1 mode=online sim=10 slot=0 start=0 edge=- buttons=ffff wall_ms=500 resim=0\n"
            "kelvantor: start-consumer n=2 mode=online sim=11 slot=0 start=1 edge=↓ buttons=fff7 wall_ms=517 resim=0\n"
            "kelvantor: start-consumer n=3 mode=online sim=11 slot=1 start=1 edge=- buttons=fff7 wall_ms=518 resim=1\n"
            "kelvantor: start-consumer n=4 mode=online sim=11 slot=0 start=0 edge=↑ buttons=ffff wall_ms=519 resim=1\n"
            "kelvantor: start-consumer n=5 mode=offline sim=12 slot=0 start=0 edge=- buttons=ffff wall_ms=533 "
            "resim=0\n");
}

TEST(NetplayPadTrace, StartBisectLineMarksMissingValues) {
  NpStartBisectSample s;
  s.online = true;
  s.path = "stage";
  s.wall_ms = 1234;
  s.sim = 56;
  s.cap = 1;
  s.sio = 0;
  s.latch = 1;
  std::string out;
  np_start_bisect_line(3, s, out);
  EXPECT_EQ(out, "kelvantor: start-bisect n=3 mode=online path=stage wall_ms=1234 sim=56 sdl=na cap=1 deb=na sio=0 "
                 "latch=1 tip_hold=0 resim=0\n");
  out.clear();
  np_start_bisect_line(4, NpStartBisectSample{}, out);
  EXPECT_EQ(out, "kelvantor: start-bisect n=4 mode=offline path=na wall_ms=0 sim=0 sdl=na cap=na deb=na sio=na "
                 "latch=0 tip_hold=0 resim=0\n");
}

// ---- CD bisect window ------------------------------------------------------------

TEST(NetplayCdBisect, WindowForms) {
  struct Row {
    const char *text;
    bool ok;
    uint32_t lo, hi;
  };
  const Row rows[] = {
      {"150-250", true, 150, 250},  {"0-0", true, 0, 0},          {"7-7", true, 7, 7},
      {"0-4294967295", true, 0, 4294967295u},
      {"250-150", false, 0, 0},     {"150-", false, 0, 0},        {"-250", false, 0, 0},
      {"150", false, 0, 0},         {"a-b", false, 0, 0},         {" 150-250", false, 0, 0},
      {"150-250 ", false, 0, 0},    {"150--250", false, 0, 0},    {"150-250-300", false, 0, 0},
      {"+1-5", false, 0, 0},        {"4294967296-4294967297", false, 0, 0},
      {"", false, 0, 0},            {nullptr, false, 0, 0},
  };
  for (const Row &r : rows) {
    uint32_t lo = 11, hi = 22;
    EXPECT_EQ(np_cd_bisect_parse_window(r.text, &lo, &hi), r.ok) << (r.text ? r.text : "(null)");
    EXPECT_EQ(lo, r.ok ? r.lo : 11u) << (r.text ? r.text : "(null)");
    EXPECT_EQ(hi, r.ok ? r.hi : 22u) << (r.text ? r.text : "(null)");
  }
}

TEST(NetplayCdBisect, SwitchArmSpanAndDefaults) {
  struct Row {
    const char *value, *arm;
    bool enabled;
    uint32_t lo, hi, span;
  };
  const Row rows[] = {
      {nullptr, nullptr, false, 150, 250, 48}, {"", "5", false, 150, 250, 48},  {"0", nullptr, false, 150, 250, 48},
      {"0-10", nullptr, false, 150, 250, 48},  {"1", nullptr, true, 150, 250, 48}, {"300-400", "1", true, 300, 400, 1},
      {"400-300", "4095", true, 150, 250, 4095}, {"x", "4096", true, 150, 250, 48}, {"10-20", "0", true, 10, 20, 48},
      {"10-20", "12x", true, 10, 20, 48},
  };
  for (const Row &r : rows) {
    const NpCdWindow w = np_cd_bisect_window(r.value, r.arm);
    const std::string what = std::string(r.value ? r.value : "(null)") + " / " + (r.arm ? r.arm : "(null)");
    EXPECT_EQ(w.enabled, r.enabled) << what;
    EXPECT_EQ(w.lo, r.lo) << what;
    EXPECT_EQ(w.hi, r.hi) << what;
    EXPECT_EQ(w.arm_span, r.span) << what;
  }
}

TEST(NetplayCdBisect, CoverageArmingAndOneLinePerTick) {
  NpCdWindow w = np_cd_bisect_window("150-250", "10");
  for (const auto &[tick, in] : std::vector<std::pair<uint32_t, bool>>{
           {0, false}, {149, false}, {150, true}, {200, true}, {250, true}, {251, false}, {500, false}})
    EXPECT_EQ(np_cd_bisect_covers(w, tick), in) << tick;
  // A media resume at 500 arms the configured span.
  std::string out;
  np_cd_bisect_arm_window(w, 500, 0, out);
  EXPECT_EQ(out, "kelvantor: rb CD bisect arm sim=500..510 (media flush_resume)\n");
  for (const auto &[tick, in] : std::vector<std::pair<uint32_t, bool>>{
           {499, false}, {500, true}, {509, true}, {510, false}, {200, true}})
    EXPECT_EQ(np_cd_bisect_covers(w, tick), in) << tick;
  // An explicit span wins; the span of an unset switch is 48.
  out.clear();
  np_cd_bisect_arm_window(w, 1000, 3, out);
  EXPECT_EQ(out, "kelvantor: rb CD bisect arm sim=1000..1003 (media flush_resume)\n");
  EXPECT_FALSE(np_cd_bisect_covers(w, 505)) << "a new arm replaces the old span";
  NpCdWindow z = np_cd_bisect_window("1", nullptr);
  z.arm_span = 0;
  out.clear();
  np_cd_bisect_arm_window(z, 7, 0, out);
  EXPECT_EQ(out, "kelvantor: rb CD bisect arm sim=7..55 (media flush_resume)\n");
  // Near the end of the tick range the span stops at the last tick.
  out.clear();
  np_cd_bisect_arm_window(z, 4294967290u, 20, out);
  EXPECT_TRUE(np_cd_bisect_covers(z, 4294967294u));

  // Lines: once per covered tick, however often the frame finish asks.
  int lines = 0;
  for (uint32_t tick = 140; tick < 260; ++tick)
    for (int again = 0; again < 3; ++again) lines += np_cd_bisect_take(w, tick) ? 1 : 0;
  EXPECT_EQ(lines, 101);

  // Off: no coverage, no arming, no line.
  NpCdWindow off = np_cd_bisect_window("0", "10");
  out.clear();
  np_cd_bisect_arm_window(off, 200, 5, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(np_cd_bisect_covers(off, 200));
  EXPECT_FALSE(np_cd_bisect_take(off, 200));
}

}  // namespace
