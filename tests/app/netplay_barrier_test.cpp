// The admission barrier holding the guest over a real session against the
// scripted match peer, on a clock the test moves: it ends when the tick is
// admitted, and otherwise with the soft exit of the first limit reached (the
// link that never came up, the admit stall, the state barrier, a peer's
// BYE); a lobby match asks for the return instead of ending the process.
// Also the barrier's local sample, the admit-stall limit's parsing, and the
// listen and peer addresses of a start.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/session_netplay.h"
#include "app/session_shutdown.h"
#include "app/title_apply.h"
#include "app_fixture.h"
#include "core/scheduler.h"
#include "framegen/frame_clock.h"
#include "host/frame_diag.h"
#include "host/host_hud.h"
#include "host/mod_presentation.h"
#include "host/netplay_present.h"
#include "host/pad_ext.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_policy.h"
#include "netplay/netplay_upcalls.h"
#include "rb_script.h"
#include "session_harness.h"
#include "support/saved_env.h"

// A file compiled before this one in a batch may leave Xlib's None macro
// defined; the player record names a source that has no device with it.
#pragma push_macro("None")
#undef None
#include "host/player_devices.h"
#pragma pop_macro("None")

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kBarrierSession = 0x1234;
constexpr int64_t kPassMs = 50;

const std::string kHandshake = R"(
expect hello seat=0 count=2 version=2
send hello seat=1 count=2 delay=4
send ready seat=1
expect start tick=0 within=20
)";

// Our session (seat 0 of two, dialling the script) and the barrier's view
// of it.
class BarrierMatch : public rb_script::Host {
 public:
  BarrierMatch() {
    ok_ = runner_.ok() && seat_.create(2, 0, 4, 3, kBarrierSession, &clock_);
    if (ok_) {
      const std::string peer = "127.0.0.1:" + std::to_string(runner_.port());
      ok_ = tnet_session_start_lan(seat_.session, "127.0.0.1:0", peer.c_str()) == 0;
    }
    s_match = this;
  }
  ~BarrierMatch() override { s_match = nullptr; }

  ::testing::AssertionResult run(const std::string &script) {
    if (!runner_.load(script)) return ::testing::AssertionFailure() << runner_.error();
    if (!runner_.run(*this)) return ::testing::AssertionFailure() << runner_.error();
    return ::testing::AssertionSuccess();
  }
  void poll(int) override {
    tnet_session_pump(seat_.session);
    clock_.advance(5);
  }
  bool call(const std::vector<std::string> &words, std::string *why) override {
    if (words[0] != "barrier") {
      *why = "unknown call";
      return false;
    }
    const NetplayBarrierOps *old = netplay_barrier_set_ops(&ops_);
    passes_ = 0;
    start_ms_ = clock_.now();
    result_ = netplay_barrier_admit(-1);
    end_ms_ = clock_.now();
    netplay_barrier_set_ops(old);
    return true;
  }
  int64_t now_ms() const { return clock_.now(); }

  bool ok_ = false;
  bool state_barrier_ = false;
  bool content_differs_ = false;
  bool load_failed_ = false;  // a coordinated load failed (taken once)
  bool real_soft_exit_ = false;
  // The soft exit asks for the return to the lobby, which ends the barrier.
  bool lobby_return_ = false;
  bool windowed_ = false;
  // Admission waits this many passes after the input is there.
  int hold_passes_ = 0;
  // Pushed to SDL's queue by the wait of this pass (0: never).
  int push_at_pass_ = 0;
  SDL_Event push_{};
  int passes_ = 0;
  int result_ = -1;
  int64_t start_ms_ = 0, end_ms_ = 0;
  std::vector<std::string> exits_;
  int64_t exit_ms_ = -1;

 private:
  static BarrierMatch *s_match;
  static tnet_session *s() { return s_match->seat_.session; }

  static int active() { return 1; }
  static uint64_t now() { return static_cast<uint64_t>(tnet_os_monotonic_ms()); }
  static int running() { return tnet_session_is_running(s()); }
  static int state_barrier() { return s_match->state_barrier_ ? 1 : 0; }
  static void wait_info(char *text, size_t size, uint32_t *tick, int32_t *lead) {
    tnet_session_stats st;
    tnet_session_get_stats(s(), &st);
    std::snprintf(text, size, "%s", tnet_admit_stall_name(st.admit_code));
    *tick = st.sim_tick;
    *lead = st.remote_lead;
  }
  static void pump() { tnet_session_pump(s()); }
  static void touch() { tnet_session_touch_peer_liveness(s()); }
  // The silence limit is 0 below tick 48.
  static int32_t liveness() { return 0; }
  static bool disconnected(uint64_t limit) { return tnet_session_peer_disconnected(s(), limit) != 0; }
  static int none() { return 0; }
  static int none_at(uint64_t) { return 0; }
  static bool desync(uint32_t *t, uint32_t *l, uint32_t *r) { return tnet_session_input_desync(s(), t, l, r) != 0; }
  static void stage(const PsxNetPad *) {}
  // Admitted once the session runs and the peer's input of the tick is held.
  static int admit() {
    tnet_input_frame f{};
    if (s_match->passes_ < s_match->hold_passes_) return 0;
    return running() && tnet_session_peek_remote_input(s(), 1, tnet_session_sim_tick(s()), &f) && f.valid ? 1 : 0;
  }
  static int64_t wait(int32_t) {
    s_match->clock_.advance(kPassMs);
    if (++s_match->passes_ == s_match->push_at_pass_) SDL_PushEvent(&s_match->push_);
    return tnet_session_wait_recv(s(), 0);
  }
  static void soft_exit(const char *reason) {
    s_match->exits_.push_back(reason);
    s_match->exit_ms_ = s_match->clock_.now();
    if (s_match->real_soft_exit_) netplay_soft_exit(reason);
    if (s_match->lobby_return_) psx_request_return_to_lobby();
  }
  static int windowed() { return s_match->windowed_ ? 1 : 0; }
  static void link_diag(char *text, size_t size) {
    tnet_session_stats st;
    tnet_session_get_stats(s(), &st);
    netplay_link_diag_text(st, text, size);
  }

  // A content mismatch the test sets, held for 1,000 ms from the barrier's
  // start.
  static int mismatch() { return s_match->content_differs_ ? 1 : 0; }
  static int mismatch_expired(uint64_t now_ms) {
    return s_match->content_differs_ && now_ms >= static_cast<uint64_t>(s_match->start_ms_) + 1000 ? 1 : 0;
  }

  static int load_failed() {
    const bool failed = s_match->load_failed_;
    s_match->load_failed_ = false;
    return failed ? 1 : 0;
  }

  const NetplayBarrierOps ops_ = {active,   now,          running,     state_barrier,    wait_info, pump,   touch,
                                  liveness, disconnected, load_failed, mismatch_expired, mismatch,  desync, none,
                                  stage,    admit,        wait,    soft_exit,        windowed,  link_diag};
  TestClock clock_;
  LockstepSeat seat_;
  rb_script::Runner runner_;
};

BarrierMatch *BarrierMatch::s_match = nullptr;

TEST(NetplayBarrier, EndsOnAdmissionOrWithTheFirstLimitReached) {
  struct Row {
    const char *what;
    std::string script;
    bool state_barrier;
    int result;
    const char *exit;      // nullptr: none
    int64_t after_ms;      // the soft exit's time after the barrier began, at least
    bool content_differs = false;
    bool load_failed = false;
  };
  const std::vector<Row> rows = {
      {"admitted once the peer's input arrives",
       kHandshake + "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n", false, 1, nullptr, 0},
      {"a link that never comes up", "call barrier\n", false, 0, "netplay_link_stall", 90000},
      {"a running match that is never admitted", kHandshake + "call barrier\n", false, 0, "netplay_admit_stall",
       20000},
      {"a state transfer that never ends", kHandshake + "call barrier\n", true, 0, "netplay_load_stall", 90000},
      {"a peer that said BYE", kHandshake + "send bye seat=1\nwait 2\ncall barrier\n", false, 0,
       "netplay_peer_disconnect", 0},
      // Its last ticks still run: the frame finish of such a tick is where a
      // divergence the peer left over shows here.
      {"a peer that said BYE after sending the tick's input",
       kHandshake + "send input seat=1 from=0 to=8 ack=0\nsend bye seat=1\nwait 2\ncall barrier\n", false, 1,
       nullptr, 0},
      // Content that differs never agrees: the match ends once that has held
      // 1,000 ms, long before an admit stall would blame the link.
      {"content that differs", kHandshake + "call barrier\n", false, 0, "netplay_content_mismatch", 1000, true},
      // The peer that gave up first leaves; the difference stays the cause.
      {"a peer that said BYE while content differs", kHandshake + "send bye seat=1\nwait 2\ncall barrier\n", false,
       0, "netplay_content_mismatch", 0, true},
      // A failed coordinated load ends the match at once, even with the
      // peer's input there to admit.
      {"a coordinated load that failed",
       kHandshake + "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n", false, 0, "netplay_load_failed",
       0, false, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    BarrierMatch m;
    ASSERT_TRUE(m.ok_);
    m.state_barrier_ = r.state_barrier;
    m.content_differs_ = r.content_differs;
    m.load_failed_ = r.load_failed;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(m.run(r.script));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.result_, r.result);
    if (!r.exit) {
      EXPECT_TRUE(m.exits_.empty());
      EXPECT_LT(m.end_ms_ - m.start_ms_, 2000);
      continue;
    }
    ASSERT_EQ(m.exits_.size(), 1u) << err;
    EXPECT_EQ(m.exits_[0], r.exit);
    const int64_t took = m.exit_ms_ - m.start_ms_;
    EXPECT_GE(took, r.after_ms);
    EXPECT_LT(took, r.after_ms + 500) << "the limit ends the barrier when reached";
    if (r.after_ms >= 20000) {
      const std::string timeout = std::string(r.exit) == "netplay_link_stall" ? "link stall"
                                  : std::string(r.exit) == "netplay_load_stall" ? "state barrier"
                                                                                : "admit stall";
      EXPECT_NE(err.find("kelvantor: netplay " + timeout + " timeout sim=0 stall="), std::string::npos) << err;
      // One waiting line every two seconds until then.
      size_t lines = 0;
      for (size_t at = out.find("kelvantor: netplay admit waiting sim=0"); at != std::string::npos;
           at = out.find("kelvantor: netplay admit waiting sim=0", at + 1))
        ++lines;
      EXPECT_GE(lines, static_cast<size_t>(r.after_ms / 2000 - 2));
      EXPECT_LE(lines, static_cast<size_t>(r.after_ms / 2000));
      // While linking, each waiting line says why the link is not up; a
      // running match prints none.
      const std::string linking = ", linking)\nkelvantor: netplay link not up: ice=idle path=lan local=- remote=- "
                                  "rx=0 recv_drops=0 rx_age_ms=";
      size_t diag_lines = 0, linking_lines = 0;
      for (size_t at = out.find("link not up: "); at != std::string::npos; at = out.find("link not up: ", at + 1))
        ++diag_lines;
      for (size_t at = out.find(linking); at != std::string::npos; at = out.find(linking, at + 1)) ++linking_lines;
      const bool link_down = std::string(r.exit) == "netplay_link_stall";
      EXPECT_EQ(diag_lines, link_down ? lines : 0u) << out;
      EXPECT_EQ(linking_lines, link_down ? lines : 0u) << out;
    }
  }
}

// From the lobby the soft exit ends the match and asks for the return; the
// barrier then ends without exiting the process.
TEST(NetplayBarrier, ALobbyMatchReturnsToTheLobbyInsteadOfExiting) {
  BarrierMatch m;
  ASSERT_TRUE(m.ok_);
  m.real_soft_exit_ = true;
  g_netplay_from_lobby = true;
  psx_clear_return_to_lobby();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(m.run("call barrier\n"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  g_netplay_from_lobby = false;
  EXPECT_EQ(m.result_, 0);
  ASSERT_EQ(m.exits_.size(), 1u);
  EXPECT_EQ(m.exits_[0], "netplay_link_stall");
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  EXPECT_EQ(g_netplay_exit_reason_text, netplay_exit_reason_text("netplay_link_stall"));
  EXPECT_NE(out.find("kelvantor: netplay ended (netplay_link_stall) — returning to lobby\n"), std::string::npos)
      << out;
  psx_clear_return_to_lobby();
  g_netplay_exit_reason_text.clear();
}

// The frame clock of the barrier statistics and the FPS readout counts the
// test clock's milliseconds.
class MatchFrameClock {
 public:
  MatchFrameClock() {
    static const FrameClock clock = {counter, frequency, wait_until, micros, nullptr};
    frame_clock_install(&clock);
  }
  ~MatchFrameClock() { frame_clock_install(nullptr); }

 private:
  static uint64_t counter(void *) { return static_cast<uint64_t>(tnet_os_monotonic_ms()); }
  static uint64_t frequency(void *) { return 1000; }
  static uint64_t wait_until(void *, uint64_t, uint64_t, uint64_t) { return 0; }
  static uint64_t micros(void *) { return static_cast<uint64_t>(tnet_os_monotonic_ms()) * 1000; }
};

// Two barriers each held for four passes of 50 ms, 40 polls of 5 ms apart,
// then a second of polls.
const std::string kAdmittedTwice = kHandshake +
                                   "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n"
                                   "wait 40\ncall barrier\nwait 200\n";

// PSX_NETPLAY_TIMING: the barriers count the guest time between them and the
// time spent inside, and the FPS readout prints them per timing frame and
// takes them.
TEST(NetplayBarrierTiming, StatisticsAndTheirLineOnlyWhenOn) {
  struct Row {
    const char *value;  // nullptr: unset
    bool on;
  };
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x1", false}, {"1", true}, {"yes", true}};
  kelvantor::test::SavedEnv saved_timing("PSX_NETPLAY_TIMING"), saved_fps("PSX_FPS_TELEMETRY");
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    if (r.value)
      setenv("PSX_NETPLAY_TIMING", r.value, 1);
    else
      unsetenv("PSX_NETPLAY_TIMING");
    netplay_present_reset_for_tests();
    frame_diag_reset_for_tests();
    BarrierMatch m;
    ASSERT_TRUE(m.ok_);
    MatchFrameClock clock;
    m.hold_passes_ = 4;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    fps_telemetry_tick(0, true, false);  // opens the readout's window
    ASSERT_TRUE(m.run(kAdmittedTwice));
    EXPECT_EQ(m.result_, 1);
    fps_telemetry_tick(60, true, false);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const size_t line = err.find("[FPS] game: ");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string fps = err.substr(line, err.find('\n', line) - line);
    if (r.on) {
      // One timing frame: 200 ms of guest time, 400 ms inside the two
      // barriers; no rollback replays, no presents.
      EXPECT_NE(fps.find("| frames: 60 | guest=200.00 ms/f admit=400.00 ms/f replay=0% present_gap_p95=0 ms max=0 "
                         "ms (n=1)"),
                std::string::npos)
          << fps;
    } else {
      EXPECT_EQ(fps.find("guest="), std::string::npos) << fps;
      EXPECT_NE(fps.find("| frames: 60"), std::string::npos) << fps;
    }
    const NetplayTimingTotals left = netplay_timing_take();
    EXPECT_EQ(left.frames, 0u) << "the readout took the totals; off, none were kept";
    EXPECT_EQ(left.guest_ticks, 0u);
    EXPECT_EQ(left.admit_ticks, 0u);
  }
  netplay_present_reset_for_tests();
  frame_diag_reset_for_tests();
}

int s_lobby_pumps = 0;
void count_lobby_pump() { ++s_lobby_pumps; }

// Every pass that does not end the match pumps the lobby client through the
// session layer's hook table.
TEST(NetplayBarrier, EachPassPumpsTheLobby) {
  const NpUpcalls saved = netplay_upcalls;
  netplay_upcalls.lobby_pump = count_lobby_pump;
  struct Row {
    const char *what;
    std::string script;
    int hold;
    int pumps;
  };
  const Row rows[] = {
      {"admitted at once", kHandshake + "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n", 0, 1},
      {"admitted on the sixth pass", kHandshake + "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n", 5,
       6},
      // The pass that soft-exits ends before the pump.
      {"a peer that said BYE", kHandshake + "send bye seat=1\nwait 2\ncall barrier\n", 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    BarrierMatch m;
    ASSERT_TRUE(m.ok_);
    m.hold_passes_ = r.hold;
    s_lobby_pumps = 0;
    ASSERT_TRUE(m.run(r.script));
    EXPECT_EQ(s_lobby_pumps, r.pumps);
  }
  netplay_upcalls = saved;
}

int consume_escape(const SDL_Event *e, void *) {
  return e->type == SDL_EVENT_KEY_DOWN && e->key.key == SDLK_ESCAPE ? 1 : 0;
}

// With a window, the barrier reads the window's events between passes: a
// quit or the Escape key ends the match at once, unless the host's input
// sink took the event first. A quit already pending when the barrier began
// is dropped; without a window nothing is read.
TEST(NetplayBarrierWindow, QuitAndEscapeEndTheMatch) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  SDL_Event escape{};
  escape.type = SDL_EVENT_KEY_DOWN;
  escape.key.key = SDLK_ESCAPE;
  escape.key.down = true;
  SDL_Event escape_repeat = escape;
  escape_repeat.key.repeat = true;
  SDL_Event other_key = escape;
  other_key.key.key = SDLK_A;
  struct Row {
    const char *what;
    const SDL_Event *event;
    bool pending_before;  // pushed before the barrier instead of during it
    bool windowed;
    bool sink;
    const char *exit;  // nullptr: admitted after the hold
  };
  const Row rows[] = {
      {"a quit", &quit, false, true, false, "sdl_window_close"},
      {"the Escape key", &escape, false, true, false, "netplay_barrier_escape"},
      {"a repeated Escape", &escape_repeat, false, true, false, nullptr},
      {"another key", &other_key, false, true, false, nullptr},
      {"an Escape the input sink takes", &escape, false, true, true, nullptr},
      {"a quit the input sink does not take", &quit, false, true, true, "sdl_window_close"},
      {"a quit pending before the barrier", &quit, true, true, false, nullptr},
      {"a quit without a window", &quit, false, false, false, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    psx_clear_return_to_lobby();
    BarrierMatch m;
    ASSERT_TRUE(m.ok_);
    m.windowed_ = r.windowed;
    m.lobby_return_ = true;
    m.hold_passes_ = 8;
    m.push_ = *r.event;
    if (r.pending_before)
      ASSERT_TRUE(SDL_PushEvent(&m.push_));
    else
      m.push_at_pass_ = 2;
    if (r.sink) psx_host_set_input_sink(consume_escape, nullptr);
    ASSERT_TRUE(m.run(kHandshake + "send input seat=1 from=0 to=8 ack=0\nwait 2\ncall barrier\n"));
    psx_host_set_input_sink(nullptr, nullptr);
    if (!r.exit) {
      EXPECT_TRUE(m.exits_.empty()) << m.exits_[0];
      EXPECT_EQ(m.result_, 1);
      EXPECT_EQ(m.passes_, 8);
      continue;
    }
    ASSERT_EQ(m.exits_.size(), 1u);
    EXPECT_EQ(m.exits_[0], r.exit);
    EXPECT_EQ(m.result_, 0);
    EXPECT_EQ(m.passes_, 2) << "the pass after the push ends the barrier";
  }
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  psx_clear_return_to_lobby();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(NetplayLinkDiag, OneLineFromTheSessionStatistics) {
  struct Row {
    uint32_t state;
    const char *path, *local, *remote;
    uint32_t rx;
    int32_t drops;
    uint64_t age;
    const char *text;
  };
  const Row rows[] = {
      {0, "", "", "", 0, 0, 0, "ice=idle path=- local=- remote=- rx=0 recv_drops=0 rx_age_ms=0"},
      {0, "lan", "", "", 3, 0, 1500, "ice=idle path=lan local=- remote=- rx=3 recv_drops=0 rx_age_ms=1500"},
      {2, "relay", "10.0.0.1:5000", "192.0.2.7:6001", 12, 2, 90004,
       "ice=connecting path=relay local=10.0.0.1:5000 remote=192.0.2.7:6001 rx=12 recv_drops=2 rx_age_ms=90004"},
      {5, "failed", "", "", 0, 0, 0, "ice=failed path=failed local=- remote=- rx=0 recv_drops=0 rx_age_ms=0"},
      {6, "", "", "", 0, 0, 0, "ice=? path=- local=- remote=- rx=0 recv_drops=0 rx_age_ms=0"},
  };
  for (const Row &r : rows) {
    tnet_session_stats st{};
    st.ice_state = r.state;
    std::snprintf(st.ice_path, sizeof st.ice_path, "%s", r.path);
    std::snprintf(st.ice_local, sizeof st.ice_local, "%s", r.local);
    std::snprintf(st.ice_remote, sizeof st.ice_remote, "%s", r.remote);
    st.rx_count = r.rx;
    st.ice_recv_drops = r.drops;
    st.since_rx_ms = r.age;
    char text[320];
    netplay_link_diag_text(st, text, sizeof text);
    EXPECT_STREQ(text, r.text);
  }
  // A path field without its terminator is read to its end only; a short
  // buffer gets the line's start.
  tnet_session_stats st{};
  std::memset(st.ice_path, 'p', sizeof st.ice_path);
  char text[320];
  netplay_link_diag_text(st, text, sizeof text);
  EXPECT_STREQ(text, ("ice=idle path=" + std::string(sizeof st.ice_path, 'p') +
                      " local=- remote=- rx=0 recv_drops=0 rx_age_ms=0")
                         .c_str());
  char small[9];
  std::memset(small, 'x', sizeof small);
  netplay_link_diag_text(tnet_session_stats{}, small, sizeof small);
  EXPECT_STREQ(small, "ice=idle");
  // Without a session.
  ASSERT_EQ(psx_netplay_active(), 0);
  char none[32] = "x";
  EXPECT_EQ(psx_netplay_link_diag(none, sizeof none), 0);
  EXPECT_STREQ(none, "inactive");
}

int mark_port(const PSXModPadFrame *frame, PSXModPadOutput *out) {
  out->buttons = 0xFFFF & ~(0x1000u << frame->port);  // triangle on port 0, circle on port 1
  out->type = 1;
  out->lx = 0x10 + frame->port;
  return 1;
}

// A mod whose netplay input is active rewrites the local sample of a playing
// seat on port 1 or 2 through that port's pad transform; a spectator, a third
// seat and a match without mod input send the sample as sampled, and the
// first 64 ticks rest whatever the transform says.
TEST(NetplayBarrier, LocalSampleThroughTheModPadTransform) {
  const PSXModPadTransformDesc desc{24, 0x3, 1, 0, mark_port};
  ASSERT_EQ(psx_mod_set_pad_transform(0, &desc), 1);
  ASSERT_EQ(psx_mod_set_pad_transform(1, &desc), 1);
  constexpr uint16_t kWord = 0xFFFF & ~0x0040;  // down
  struct Row {
    bool active, spectator;
    int slot;
    uint32_t tick;
    int port;  // the transform's port, -1 none
  };
  const Row rows[] = {
      {true, false, 0, 100, 0}, {true, false, 1, 100, 1},  {true, false, 2, 100, -1}, {true, false, -1, 100, -1},
      {false, false, 0, 100, -1}, {true, true, 0, 100, -1}, {true, true, 1, 100, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "active=" << r.active << " spectator=" << r.spectator << " slot=" << r.slot);
    NetplaySampleSeat seat;
    seat.mod_input_active = r.active;
    seat.spectator = r.spectator;
    seat.local_slot = r.slot;
    const PsxNetPad pad = netplay_barrier_sample(kWord, r.tick, seat);
    if (r.port < 0) {
      EXPECT_EQ(pad.buttons, kWord);
      EXPECT_NE(pad.sticks[0], 0x10);
      EXPECT_NE(pad.sticks[0], 0x11);
      continue;
    }
    EXPECT_EQ(pad.buttons, 0xFFFF & ~(0x1000u << r.port));
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.sticks[0], 0x10 + r.port);
    EXPECT_EQ(pad.connected, 1);
  }
  // The first 64 ticks rest after the transform.
  NetplaySampleSeat seat;
  seat.mod_input_active = true;
  seat.local_slot = 0;
  const PsxNetPad early = netplay_barrier_sample(kWord, 63, seat);
  EXPECT_EQ(early.buttons, 0xFFFF);
  for (uint8_t b : early.sticks) EXPECT_EQ(b, 0x80);
  // Removing the transforms leaves one neutral release frame on each port.
  ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
  ASSERT_EQ(psx_mod_set_pad_transform(1, nullptr), 1);
  for (int port = 0; port < 2; ++port) {
    PsxNetPad p{};
    p.buttons = kWord;
    EXPECT_EQ(mod_pad_transform_netpad(port, &p, false), 1);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(mod_pad_transform_netpad(port, &p, false), 0) << "then the port is local again";
  }
}

TEST(NetplayBarrier, AdmitStallLimit) {
  struct Row {
    const char *text;
    uint32_t limit;
  };
  const Row rows[] = {{nullptr, 20000}, {"", 20000},      {"1999", 20000},   {"2000", 2000},  {"600000", 600000},
                      {"600001", 20000}, {"30000x", 20000}, {"-5000", 20000}, {"99999999999999999999", 20000}};
  for (const Row &r : rows) EXPECT_EQ(netplay_admit_stall_limit_parse(r.text), r.limit) << (r.text ? r.text : "null");
}

TEST(NetplayBarrier, ScriptedTestPadFollowsItsSeed) {
  // Before the first tick everything is released; hold presses one button.
  EXPECT_EQ(netplay_test_input_pad(7, 100, false, 99).buttons, 0xFFFF);
  EXPECT_EQ(netplay_test_input_pad(7, 100, true, 100).buttons, 0xBFFF);
  uint32_t pressed = 0, released = 0, differs = 0;
  for (uint32_t tick = 0; tick < 8 * 256; ++tick) {
    const PsxNetPad p = netplay_test_input_pad(7, 0, false, tick);
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.connected, 1);
    for (uint8_t b : p.sticks) EXPECT_EQ(b, 0x80);
    // Constant for 8 ticks.
    EXPECT_EQ(p.buttons, netplay_test_input_pad(7, 0, false, tick & ~7u).buttons);
    if (p.buttons == 0xFFFF) {
      ++released;
    } else {
      ++pressed;
      const uint16_t down = static_cast<uint16_t>(~p.buttons);
      EXPECT_EQ(__builtin_popcount(down & 0x00F0), 1) << tick;
      EXPECT_EQ(__builtin_popcount(down & 0xF000), 1) << tick;
      EXPECT_EQ(down & 0x0F0F, 0) << tick;
    }
    if (netplay_test_input_pad(8, 0, false, tick).buttons != p.buttons) ++differs;
  }
  EXPECT_GT(pressed, 8u * 32);
  EXPECT_GT(released, 8u * 32);
  EXPECT_GT(differs, 8u * 32) << "another seed plays another pattern";
}

TEST(NetplayBarrier, LocalSampleOfAGivenPadWord) {
  struct Row {
    uint32_t mode;
    bool wheel;
    uint16_t word;
    uint8_t lx, ly, type;
  };
  const Row rows[] = {
      {1, false, 0xFFFF & ~0x20, 0xFF, 0x80, 1},           // right
      {1, false, 0xFFFF & ~(0x80 | 0x10), 0x00, 0x00, 1},  // left and up
      {1, false, 0xFFFF & ~0x40, 0x80, 0xFF, 1},           // down
      {1, false, 0xFFFF & ~(0x20 | 0x80), 0xFF, 0x80, 1},  // right wins over left
      {2, false, 0xFFFF & ~0x20, 0x80, 0x80, 0},           // digital: sticks rest
      {1, true, 0xFFFF & ~0x20, 0xFF, 0x80, 2},            // a wheel
  };
  for (const Row &r : rows) {
    const PsxNetPad p = netplay_pad_word_sample(r.word, r.mode, r.wheel);
    EXPECT_EQ(p.buttons, r.word);
    EXPECT_EQ(p.sticks[0], r.lx) << r.word;
    EXPECT_EQ(p.sticks[1], r.ly) << r.word;
    EXPECT_EQ(p.sticks[2], 0x80);
    EXPECT_EQ(p.sticks[3], 0x80);
    EXPECT_EQ(p.type, r.type);
    EXPECT_EQ(p.connected, 1);
  }
  // The first 64 ticks rest whatever the word (this process scripts no pad).
  EXPECT_EQ(netplay_barrier_sample(0xFFFF & ~0x20, 63).buttons, 0xFFFF);
  EXPECT_EQ(netplay_barrier_sample(0xFFFF & ~0x20, 64).buttons, 0xFFFF & ~0x20);
}

int s_policy_answer = 0;
int s_policy_calls = 0;
int answer_policy(PSXModControllerPolicyState *) {
  ++s_policy_calls;
  return s_policy_answer;
}

// A given word (and a headless match with content negotiation, which sends
// the pad released) takes player 1's pad mode, which a mod's controller
// policy may choose; an answer that is no mode is refused with a line and the
// configured mode stays. Without negotiation a headless match sends the
// analog pad at rest. Player 1 has no device here; its configured mode still
// counts.
TEST(NetplayBarrier, LocalSampleModeFromTheControllerPolicy) {
  ASSERT_EQ(g_players[0].source, 0u) << "player 1 has no device";
  const uint32_t saved_mode = g_players[0].pad_mode;
  const PsxModControllerPolicy saved = g_mod_controller_policy[0];
  const bool saved_negotiation = g_netplay_content_negotiation;
  constexpr uint16_t kRight = 0xFFFF & ~0x20;
  struct Row {
    const char *what;
    uint32_t pad_mode;  // player 1's configured mode
    int32_t word;
    bool negotiation;
    bool policy;
    int answer;
    uint16_t buttons;
    uint8_t type, lx;
    bool refused;
  };
  const Row rows[] = {
      {"no policy, configured digital", 2, kRight, false, false, 0, kRight, 0, 0x80, false},
      {"no policy, configured analog", 1, kRight, false, false, 0, kRight, 1, 0xFF, false},
      {"the policy chooses analog", 2, kRight, false, true, 1, kRight, 1, 0xFF, false},
      {"the policy chooses digital", 1, kRight, false, true, 2, kRight, 0, 0x80, false},
      {"an answer that is no mode", 2, kRight, false, true, 7, kRight, 0, 0x80, true},
      {"headless with negotiation", 2, -1, true, true, 1, 0xFFFF, 1, 0x80, false},
      {"headless with negotiation, no policy", 2, -1, true, false, 0, 0xFFFF, 0, 0x80, false},
      {"headless without negotiation", 2, -1, false, true, 2, 0xFFFF, 1, 0x80, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_players[0].pad_mode = r.pad_mode;
    g_mod_controller_policy[0] = {r.policy ? reinterpret_cast<const void *>(&answer_policy) : nullptr, 1, 0};
    g_netplay_content_negotiation = r.negotiation;
    s_policy_answer = r.answer;
    s_policy_calls = 0;
    ::testing::internal::CaptureStderr();
    const PsxNetPad pad = netplay_barrier_sample(r.word, 100, NetplaySampleSeat{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pad.buttons, r.buttons);
    EXPECT_EQ(pad.type, r.type);
    EXPECT_EQ(pad.sticks[0], r.lx);
    EXPECT_EQ(pad.connected, 1);
    EXPECT_EQ(err.find("kelvantor: mod controller policy returned invalid mode 7 (player 1)\n") != std::string::npos,
              r.refused)
        << err;
    // The policy is asked only where player 1's mode shapes the word.
    EXPECT_EQ(s_policy_calls, r.policy && (r.word >= 0 || r.negotiation) ? 1 : 0);
  }
  g_mod_controller_policy[0] = saved;
  g_netplay_content_negotiation = saved_negotiation;
  g_players[0].pad_mode = saved_mode;
}

TEST(NetplayAddress, HostAndPortSplitAtTheLastColon) {
  struct Row {
    const char *text;
    int result;
    uint32_t address;  // host order
    uint16_t port;
  };
  const Row rows[] = {
      {"0.0.0.0:7777", 0, INADDR_ANY, 7777},
      {":7777", 0, INADDR_ANY, 7777},
      {"127.0.0.1:0", 0, INADDR_LOOPBACK, 0},
      {"10.1.2.3:65535", 0, 0x0A010203u, 65535},
      {"localhost:80", 0, INADDR_LOOPBACK, 80},
      {"127.0.0.1:", -1, 0, 0},
      {"127.0.0.1:70000", -1, 0, 0},
      {"127.0.0.1:77x", -1, 0, 0},
      {"127.0.0.1:-1", -1, 0, 0},
      {"7777", -1, 0, 0},
      {"", -1, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    sockaddr_in a{};
    a.sin_port = 0xBEEF;
    ASSERT_EQ(netplay_hostport_addr(r.text, &a), r.result);
    if (r.result != 0) {
      EXPECT_EQ(a.sin_port, 0xBEEF) << "a refusal writes nothing";
      continue;
    }
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), r.address);
    EXPECT_EQ(ntohs(a.sin_port), r.port);
  }
  const std::string long_host(128, 'a');
  sockaddr_in a{};
  EXPECT_EQ(netplay_hostport_addr((long_host + ":1").c_str(), &a), -1);
}

TEST(NetplayAddress, TheProbeOfAFailedStartNamesWhatFailed) {
  const int held = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const std::string held_bind = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  struct Row {
    std::string bind;
    const char *peer;
    int result;
    bool system_error;
  };
  const Row rows[] = {
      {held_bind, "127.0.0.1:9", 1, true},   // another socket holds the port
      {"127.0.0.1:x", "127.0.0.1:9", 2, false},
      {"127.0.0.1:0", "127.0.0.1:0", 4, false},  // a peer without a port
      {"127.0.0.1:0", "nowhere", 4, false},
      {"127.0.0.1:0", "127.0.0.1:9", 0, false},
      {"127.0.0.1:0", "", 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.bind + " -> " + r.peer);
    const NetplayStartProbe p = netplay_probe_listen(r.bind.c_str(), r.peer);
    EXPECT_EQ(p.result, r.result);
    EXPECT_EQ(p.error != 0, r.system_error);
    EXPECT_EQ(p.message[0] != 0, r.system_error);
    if (r.result != 2) EXPECT_STREQ(p.canonical, r.bind.c_str());
  }
  ::close(held);
}

// From the lobby a seat without a pad does not refuse the start: the match
// starts and ends at once, and the lobby gets the sentence.
TEST(NetplayLobbyGates, AMouseSeatStartsAndEndsTheMatchAtOnce) {
  PsxNetplayConfig cfg{};
  psx_netplay_config_defaults(&cfg);
  cfg.enabled = 1;
  std::strcpy(cfg.bind, "127.0.0.1:0");
  NetplayGateInputs in;
  in.disc = kelvantor::apptest::slus_disc().string();
  in.players = 2;
  in.device[0] = "mouse";
  in.device[1] = "none";
  in.from_lobby = true;
  psx_clear_return_to_lobby();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = session_netplay_gates(cfg, in);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  EXPECT_EQ(psx_netplay_active(), 0) << "the match ended";
  EXPECT_NE(out.find("kelvantor: netplay ended (netplay_seat_not_pad) — returning to lobby\n"), std::string::npos)
      << out;
  EXPECT_EQ(g_netplay_exit_reason_text.rfind("Netplay needs a pad or the keyboard: port 1 is set to a PS1 Mouse.", 0),
            0u)
      << g_netplay_exit_reason_text;
  g_netplay_from_lobby = false;
  g_netplay_exit_reason_text.clear();
  psx_clear_return_to_lobby();
}

}  // namespace
