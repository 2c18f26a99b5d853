// The local seat's own view of a split-screen game, its shedding while this
// machine lags, and the catch-up budget of presentation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/title_handoff.h"
#include "gpu/gpu.h"
#include "gpu/ws_local_viewport.h"
#include "host/netplay_present.h"

#include "netplay/netplay.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_diag.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_view.h"
#include "netplay_match_harness.h"

extern "C" {
// tests/netplay/local_view_c.c: game code's declaration of its half and the
// presenter's query, both from C.
int64_t local_view_c_declare_half(int right);
int local_view_c_query(int display_w, int display_h, unsigned rect[4]);
}

namespace {

TEST(NetplayViewText, CatchUpCapAndBudget) {
  const struct {
    const char *text;
    int cap;
  } caps[] = {{nullptr, 0}, {"", 0}, {"65", 0}, {"64", 64}, {"3", 3}, {"3x", 0}, {"-1", 0}, {"0", 0}};
  for (const auto &r : caps) EXPECT_EQ(np_view_catchup_cap(r.text), r.cap) << (r.text ? r.text : "unset");
  const struct {
    int burst;
    int32_t lead, delay;
    int cap, want;
  } budgets[] = {
      {5, 9, 2, 0, 0},   // no cap: never a frame, even after a burst
      {5, 2, 2, 3, 3},   // the cap bounds the burst
      {1, 6, 2, 8, 4},   // the lead over the delay when larger
      {0, -3, 2, 8, 0},  // behind the others: nothing
  };
  for (const auto &r : budgets)
    EXPECT_EQ(np_view_catchup(r.burst, r.lead, r.delay, r.cap), r.want) << r.burst << " " << r.lead << " " << r.cap;
}

TEST(NetplayViewText, OwnViewIsShedWhileLaggingAndHeldSixtyTicks) {
  // D = 2 throughout; each step is (tick, lead) and the answer wanted.
  const struct {
    uint32_t tick;
    int32_t lead;
    bool shed;
  } steps[] = {
      {100, 5, false},  // 3 beyond the delay: not yet
      {101, 6, true},   // 4 beyond: shed, held until 161
      {120, 3, true},   // caught up, but the hold runs
      {160, 2, true},
      {161, 4, true},   // hold over, still 2 beyond: kept, hold moves to 221
      {170, 3, true},
      {221, 3, false},  // 1 beyond once the hold passed: restored
      {222, 9, true},
  };
  bool shedding = false;
  uint32_t hold = 0;
  for (const auto &s : steps) {
    const NpShedStep r = np_view_shed_step(shedding, hold, s.tick, s.lead, 2);
    EXPECT_EQ(r.shedding, s.shed) << "tick " << s.tick;
    shedding = r.shedding;
    hold = r.hold_end;
  }
  // A hold end far ahead (a replay moved the tick back) is brought near.
  const NpShedStep far = np_view_shed_step(true, 500, 100, 4, 2);
  EXPECT_TRUE(far.shedding);
  EXPECT_EQ(far.hold_end, 160u);
}

TEST(NetplayViewText, DebugSummaryOfTheMatchConfiguration) {
  const struct {
    int relay_via_ice, force_input_relay, seats, player_count;
    const char *architecture;
    int players;
  } rows[] = {
      {1, 1, 4, 0, "ice_host_relay", 4}, {0, 1, 2, 0, "server_relay", 2}, {0, 0, 3, 2, "host_relay", 2},
      {0, 0, 2, 0, "p2p", 2},            {0, 0, 2, -1, "p2p", 2},
  };
  for (const auto &r : rows) {
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.relay_via_ice = r.relay_via_ice;
    cfg.force_input_relay = r.force_input_relay;
    cfg.player_count = r.player_count;
    np_diag_capture(cfg, r.seats);
    char text[8] = "?";
    int max_players = 0, players = 0;
    ASSERT_EQ(psx_netplay_diag_snapshot(text, sizeof text, &max_players, &players), 1);
    EXPECT_EQ(std::string(text), std::string(r.architecture).substr(0, 7)) << "cut to the buffer";
    EXPECT_EQ(max_players, r.seats);
    EXPECT_EQ(players, r.players) << r.architecture;
  }
}

class NetplayView : public testing::Test {
 protected:
  void TearDown() override { psx_netplay_shutdown(); }
};

TEST_F(NetplayView, DeclaredViewIsAnsweredOnlyWhenItFits) {
  EXPECT_EQ(psx_netplay_present_local_view(0, 0, 160, 240), 1) << "no netplay at all";
  np_match::Match m;
  ASSERT_TRUE(m.start());
  m.run_to_tick(70);
  unsigned x = 7, y = 7, w = 7, h = 7;
  EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), 0) << "nothing declared";
  struct Row {
    const char *what;
    uint32_t x, y, w, h;
    int display_w, display_h;
    bool shown;
  };
  const Row rows[] = {
      {"the left half", 0, 0, 160, 240, 320, 240, true},
      {"the right half", 160, 0, 160, 240, 320, 240, true},
      {"x 1000 with width 30 leaves VRAM", 1000, 0, 30, 10, 1024, 512, false},
      {"y 512", 0, 512, 10, 10, 1024, 512, false},
      {"no width", 0, 0, 0, 240, 320, 240, false},
      {"wider than the display", 0, 0, 400, 240, 320, 240, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    psx_netplay_local_view_clear();
    EXPECT_EQ(psx_netplay_present_local_view(r.x, r.y, r.w, r.h), static_cast<int64_t>(psx_netplay_sim_tick()));
    x = y = w = h = 7;
    ASSERT_EQ(psx_netplay_local_view(r.display_w, r.display_h, &x, &y, &w, &h), r.shown ? 1 : 0);
    if (r.shown) {
      EXPECT_EQ(x, r.x);
      EXPECT_EQ(y, r.y);
      EXPECT_EQ(w, r.w);
      EXPECT_EQ(h, r.h);
    } else {
      EXPECT_EQ(x + y + w + h, 28u) << "a refusal writes nothing";
    }
  }
  // A view declared 9 ticks ago is stale.
  psx_netplay_local_view_clear();
  psx_netplay_present_local_view(0, 0, 160, 240);
  EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), 1);
  m.run_to_tick(psx_netplay_sim_tick() + 9);
  EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), 0);
}

// Each seat's game code declares its own half from C; the presenter's query
// hands it back, and the split-screen crop keeps the same half.
TEST_F(NetplayView, EachSeatsDeclaredHalfIsWhatItsPresenterShows) {
  struct Row {
    const char *what;
    bool guest;
    unsigned x;
  };
  const Row rows[] = {{"the host plays port 1's left half", false, 0}, {"the guest plays port 2's right half", true, 160}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    np_match::Match m;
    ASSERT_TRUE(r.guest ? m.start_guest() : m.start());
    m.run_to_tick(50);
    ASSERT_EQ(psx_netplay_sim_tick(), 50u);
    const int port = psx_netplay_local_port();
    ASSERT_EQ(port, r.guest ? 1 : 0);
    EXPECT_EQ(local_view_c_declare_half(port), 50);
    unsigned rect[4] = {};
    ASSERT_EQ(local_view_c_query(320, 240, rect), 1);
    EXPECT_EQ(rect[0], r.x);
    EXPECT_EQ(rect[2], 160u);
    GpuDisplayInfo d{};
    d.width = 320, d.height = 240;
    unsigned x = 9, y = 9, w = 9, h = 9;
    ASSERT_TRUE(netplay_game_local_view(d, &x, &y, &w, &h));
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 240u);
    // A two-row picture whose pixels are their column: the crop keeps the
    // columns of the declared half.
    const int32_t viewport = g_netplay_local_viewport;
    g_netplay_local_viewport = 1;
    ws_split_trace_reset();
    split_trace.left_age = split_trace.right_age = 0;
    std::vector<uint32_t> px(2 * 320);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint32_t>(i % 320);
    int width = 320;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 2), 1);
    g_netplay_local_viewport = viewport;
    ws_split_trace_reset();
    ASSERT_EQ(width, 160);
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < 160; c += 53) EXPECT_EQ(px[static_cast<size_t>(row * 160 + c)], r.x + c) << row << "," << c;
    psx_netplay_shutdown();
  }
}

}  // namespace
