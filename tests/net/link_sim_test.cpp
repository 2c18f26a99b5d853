// The link simulator: its settings and their clamps (explicit and from the
// environment), the lines it prints, the hold queue (loss, delay, jitter,
// overflow, too-small buffers, delivery order) and a seeded property run
// against a reference model of the queue. Time is the library clock, which
// every test here replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/link_sim.h"
#include "net/os.h"
#include "tests/support/saved_env.h"

namespace {

using kelvantor::test::SavedEnv;

int64_t linksim_clock_read(void *user) { return *static_cast<int64_t *>(user); }

// The reference generator the simulator is seeded with (xorshift32).
struct LinkSimRefRng {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

// A datagram whose first four bytes number it.
std::vector<uint8_t> linksim_datagram(uint32_t id, size_t length = 20) {
  std::vector<uint8_t> d(length, static_cast<uint8_t>(id * 7));
  std::memcpy(d.data(), &id, sizeof id);
  return d;
}

uint32_t linksim_id(const uint8_t *d) {
  uint32_t id;
  std::memcpy(&id, d, sizeof id);
  return id;
}

class LinkSim : public ::testing::Test {
 protected:
  void SetUp() override { tnet_os_set_clock(linksim_clock_read, &now_); }
  void TearDown() override { tnet_os_set_clock(nullptr, nullptr); }

  int hold(tnet_link_sim *sim, uint32_t id, size_t length = 20) {
    auto d = linksim_datagram(id, length);
    return tnet_link_sim_hold(sim, d.data(), d.size(), nullptr);
  }
  // The id of the next due datagram, or -1 when none is due.
  int64_t take(tnet_link_sim *sim) {
    uint8_t buf[TNET_LINK_SIM_DATAGRAM_MAX];
    int n = tnet_link_sim_due(sim, buf, sizeof buf, nullptr, nullptr);
    return n > 0 ? static_cast<int64_t>(linksim_id(buf)) : -1;
  }
  // Made and released with their lines kept off the test output.
  static tnet_link_sim *quiet_create(uint32_t latency, uint32_t jitter, uint32_t loss, uint32_t seed) {
    testing::internal::CaptureStderr();
    tnet_link_sim *sim = tnet_link_sim_create(latency, jitter, loss, seed);
    testing::internal::GetCapturedStderr();
    return sim;
  }
  static void quiet_destroy(tnet_link_sim *sim) {
    testing::internal::CaptureStderr();
    tnet_link_sim_destroy(sim);
    testing::internal::GetCapturedStderr();
  }
  tnet_link_sim_stats stats(const tnet_link_sim *sim) {
    tnet_link_sim_stats s;
    EXPECT_EQ(tnet_link_sim_get_stats(sim, &s), 0);
    return s;
  }
  // Holds `count` datagrams at the current time, then steps the clock one
  // millisecond at a time until the queue is empty; the trace lists each
  // delivered id with its delivery time, the dropped ones not at all.
  std::vector<std::pair<uint32_t, int64_t>> trace(tnet_link_sim *sim, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) EXPECT_GT(hold(sim, i), 0);
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (int steps = 0; stats(sim).queue > 0 && steps < 5000; ++steps, ++now_) {
      for (int64_t id; (id = take(sim)) >= 0;) out.emplace_back(static_cast<uint32_t>(id), now_);
    }
    EXPECT_EQ(stats(sim).queue, 0u);
    return out;
  }

  int64_t now_ = 1000;
};

std::string linksim_banner(unsigned latency, unsigned jitter, unsigned loss, const char *counters) {
  return "tnet: *** LINK SIMULATOR ENGAGED *** +" + std::to_string(latency) + "ms recv delay, +/-" +
         std::to_string(jitter) + "ms jitter, " + std::to_string(loss) +
         "% loss (this side only; peer adds its own). " + counters + "\n";
}

TEST_F(LinkSim, CreateClampsAndRefusesWithItsLines) {
  struct Case {
    uint32_t latency, jitter, loss;
    bool created;
    uint32_t want_latency, want_jitter, want_loss;
    std::string line;  // printed before the banner (or alone when refused)
  };
  const Case cases[] = {
      {40, 20, 10, true, 40, 20, 10, ""},
      {0, 0, 0, true, 0, 0, 0, ""},
      {2000, 0, 0, true, 2000, 0, 0, ""},
      {40, 0, 90, true, 40, 0, 90, ""},
      {40, 0, 100, true, 40, 0, 90,
       "tnet: TNET_SIM_LOSS_PCT=100 clamped to 90 \xE2\x80\x94 above that the handshakes never complete and the run "
       "measures nothing\n"},
      {2500, 0, 0, false, 0, 0, 0,
       "tnet: TNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling \xE2\x80\x94 refusing to engage (a hold that long "
       "is indistinguishable from a hung link)\n"},
      {30, 50, 0, true, 30, 30, 0,
       "tnet: TNET_SIM_JITTER_MS=50 clamped to the 30 ms latency (a wider spread would need negative delay)\n"},
      {30, 30, 0, true, 30, 30, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.latency << "/" << c.jitter << "/" << c.loss);
    testing::internal::CaptureStderr();
    tnet_link_sim *sim = tnet_link_sim_create(c.latency, c.jitter, c.loss, 7);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sim != nullptr, c.created);
    if (!c.created) {
      EXPECT_EQ(err, c.line);
      continue;
    }
    EXPECT_EQ(err, c.line + linksim_banner(c.want_latency, c.want_jitter, c.want_loss,
                                           "held=0 dropped=0 overflow=0 queue=0/256"));
    tnet_link_sim_stats s = stats(sim);
    EXPECT_EQ(s.latency_ms, c.want_latency);
    EXPECT_EQ(s.jitter_ms, c.want_jitter);
    EXPECT_EQ(s.loss_pct, c.want_loss);
    testing::internal::CaptureStderr();
    tnet_link_sim_destroy(sim);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tnet: link simulator released \xE2\x80\x94 held=0 dropped=0 overflow=0 peak queue=0\n");
  }
}

TEST_F(LinkSim, EnvironmentReaderParsesStrictDecimals) {
  SavedEnv keep_latency("TNET_SIM_LATENCY_MS"), keep_loss("TNET_SIM_LOSS_PCT"), keep_jitter("TNET_SIM_JITTER_MS"),
      keep_seed("TNET_SIM_SEED");
  struct Case {
    const char *latency, *loss, *jitter;  // null: unset
    bool created;
    uint32_t want_latency, want_loss, want_jitter;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false, 0, 0, 0},
      {"", "", "", false, 0, 0, 0},
      {"0", "0", "20", false, 0, 0, 0},  // jitter alone engages nothing
      {"abc", nullptr, nullptr, false, 0, 0, 0},
      {"12x", nullptr, nullptr, false, 0, 0, 0},
      {" 40", nullptr, nullptr, false, 0, 0, 0},
      {"-1", nullptr, nullptr, false, 0, 0, 0},
      {"4294967296", nullptr, nullptr, false, 0, 0, 0},  // above 0xFFFFFFFF reads 0
      {"4294967295", nullptr, nullptr, false, 0, 0, 0},  // read, then refused by the ceiling
      {"2500", "10", nullptr, false, 0, 0, 0},
      {"40", nullptr, "20", true, 40, 0, 20},
      {nullptr, "10", nullptr, true, 0, 10, 0},
      {nullptr, "100", nullptr, true, 0, 90, 0},
      {"40", "5", "99", true, 40, 5, 40},
      {"40", "x", "y", true, 40, 0, 0},
  };
  auto put = [](const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.latency ? c.latency : "unset") << " " << (c.loss ? c.loss : "unset") << " "
                                    << (c.jitter ? c.jitter : "unset"));
    put("TNET_SIM_LATENCY_MS", c.latency);
    put("TNET_SIM_LOSS_PCT", c.loss);
    put("TNET_SIM_JITTER_MS", c.jitter);
    unsetenv("TNET_SIM_SEED");
    testing::internal::CaptureStderr();
    tnet_link_sim *sim = tnet_link_sim_create_from_env();
    ASSERT_EQ(sim != nullptr, c.created);
    tnet_link_sim_stats s = stats(sim);
    EXPECT_EQ(s.latency_ms, c.want_latency);
    EXPECT_EQ(s.loss_pct, c.want_loss);
    EXPECT_EQ(s.jitter_ms, c.want_jitter);
    tnet_link_sim_destroy(sim);
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(LinkSim, SeedFromEnvironmentFallsBackToTheDefault) {
  SavedEnv keep_latency("TNET_SIM_LATENCY_MS"), keep_loss("TNET_SIM_LOSS_PCT"), keep_jitter("TNET_SIM_JITTER_MS"),
      keep_seed("TNET_SIM_SEED");
  setenv("TNET_SIM_LATENCY_MS", "40", 1);
  setenv("TNET_SIM_LOSS_PCT", "30", 1);
  setenv("TNET_SIM_JITTER_MS", "20", 1);
  auto run = [&](tnet_link_sim *sim) {
    auto t = trace(sim, 200);
    quiet_destroy(sim);
    return t;
  };
  const auto with_default = run(quiet_create(40, 20, 30, TNET_LINK_SIM_DEFAULT_SEED));
  now_ = 1000;
  const auto with_seven = run(quiet_create(40, 20, 30, 7));
  struct Case {
    const char *seed;  // null: unset
    bool is_default;
  };
  for (const Case c : {Case{nullptr, true}, Case{"0", true}, Case{"", true}, Case{"seven", true},
                       Case{"4294967296", true}, Case{"7", false}}) {
    if (c.seed) setenv("TNET_SIM_SEED", c.seed, 1);
    else unsetenv("TNET_SIM_SEED");
    now_ = 1000;
    testing::internal::CaptureStderr();
    tnet_link_sim *sim = tnet_link_sim_create_from_env();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run(sim), c.is_default ? with_default : with_seven) << (c.seed ? c.seed : "unset");
  }
  EXPECT_NE(with_default, with_seven);
}

TEST_F(LinkSim, SameSeedSameLossAndJitterFollowingTheGenerator) {
  tnet_link_sim *a = quiet_create(40, 20, 10, 7);
  tnet_link_sim *b = quiet_create(40, 20, 10, 7);
  tnet_link_sim *c = quiet_create(40, 20, 10, 8);
  const int64_t start = now_;
  const auto ta = trace(a, 240);
  now_ = start;
  const auto tb = trace(b, 240);
  now_ = start;
  const auto tc = trace(c, 240);
  EXPECT_EQ(ta, tb);
  EXPECT_NE(ta, tc);

  // The reference: per datagram one step decides loss (x mod 100 < 10), and
  // a kept one takes a second step for its jitter (x mod 41 - 20).
  LinkSimRefRng rng{7};
  std::vector<std::pair<int64_t, uint32_t>> want;  // due time, id
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < 240; ++i) {
    if (rng.next() % 100 < 10) {
      ++dropped;
      continue;
    }
    want.emplace_back(start + 40 + static_cast<int64_t>(rng.next() % 41) - 20, i);
  }
  std::stable_sort(want.begin(), want.end());  // equal due times: lower slot = earlier hold first
  ASSERT_EQ(ta.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ta[i].first, want[i].second) << i;
    EXPECT_EQ(ta[i].second, want[i].first) << i;  // delivered at the first step its due time has passed
  }
  EXPECT_EQ(stats(a).dropped, dropped);
  EXPECT_EQ(stats(a).held, 240u - dropped);
  EXPECT_GT(dropped, 0u);
  for (tnet_link_sim *sim : {a, b, c}) quiet_destroy(sim);
}

TEST_F(LinkSim, EarliestDueFirstAndLowestSlotOnTies) {
  tnet_link_sim *sim = quiet_create(10, 0, 0, 1);
  EXPECT_EQ(hold(sim, 1), TNET_LINK_SIM_HELD);  // slot 0, due 1010
  now_ = 1005;
  EXPECT_EQ(take(sim), -1);  // nothing due before its time
  now_ = 1010;
  EXPECT_EQ(hold(sim, 2), TNET_LINK_SIM_HELD);  // slot 1, due 1020
  EXPECT_EQ(take(sim), 1);                      // frees slot 0
  EXPECT_EQ(hold(sim, 3), TNET_LINK_SIM_HELD);  // slot 0 again, due 1020: ties with 2
  EXPECT_EQ(hold(sim, 4), TNET_LINK_SIM_HELD);  // slot 2, due 1020
  now_ = 1019;
  EXPECT_EQ(take(sim), -1);
  now_ = 1030;
  EXPECT_EQ(hold(sim, 5), TNET_LINK_SIM_HELD);  // slot 3, due 1040
  EXPECT_EQ(take(sim), 3);
  EXPECT_EQ(take(sim), 2);
  EXPECT_EQ(take(sim), 4);
  EXPECT_EQ(take(sim), -1);
  now_ = 1040;
  EXPECT_EQ(take(sim), 5);
  tnet_link_sim_stats s = stats(sim);
  EXPECT_EQ(s.held, 5u);
  EXPECT_EQ(s.queue, 0u);
  EXPECT_EQ(s.peak_queue, 4u);  // 2, 3, 4 and 5 at 1030
  quiet_destroy(sim);
}

TEST_F(LinkSim, FullQueueDeliversUndelayedWithOneLinePerEpisode) {
  tnet_link_sim *sim = quiet_create(100, 0, 0, 1);
  for (uint32_t i = 0; i < TNET_LINK_SIM_SLOTS; ++i) ASSERT_EQ(hold(sim, i), TNET_LINK_SIM_HELD) << i;
  const std::string line =
      "tnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at 256, delivering undelayed (total 1). Timings in "
      "this run are NOT the configured ones.\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(hold(sim, 900), TNET_LINK_SIM_FULL);
  EXPECT_EQ(hold(sim, 901), TNET_LINK_SIM_FULL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  tnet_link_sim_stats s = stats(sim);
  EXPECT_EQ(s.overflow, 2u);
  EXPECT_EQ(s.held, 256u);
  EXPECT_EQ(s.queue, 256u);
  // A slot frees, the queue fills again, and the next overflow has its line.
  now_ += 100;
  EXPECT_EQ(take(sim), 0);
  EXPECT_EQ(hold(sim, 902), TNET_LINK_SIM_HELD);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hold(sim, 903), TNET_LINK_SIM_FULL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(total 3)"), std::string::npos);
  testing::internal::CaptureStderr();
  tnet_link_sim_destroy(sim);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tnet: link simulator released \xE2\x80\x94 held=257 dropped=0 overflow=3 peak queue=256\n");
}

TEST_F(LinkSim, TooSmallBufferDropsWithItsLine) {
  tnet_link_sim *sim = quiet_create(5, 0, 0, 1);
  struct sockaddr_in src {};
  src.sin_family = AF_INET;
  src.sin_port = htons(4242);
  auto big = linksim_datagram(1, 100);
  auto small = linksim_datagram(2, 50);
  ASSERT_EQ(tnet_link_sim_hold(sim, big.data(), big.size(), &src), TNET_LINK_SIM_HELD);
  ASSERT_EQ(tnet_link_sim_hold(sim, small.data(), small.size(), nullptr), TNET_LINK_SIM_HELD);
  now_ += 5;
  uint8_t buf[60];
  struct sockaddr_in from {};
  int known = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tnet_link_sim_due(sim, buf, sizeof buf, &from, &known), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tnet: link simulator dropping a 100-byte datagram into a 60-byte buffer \xE2\x80\x94 this is a caller "
            "bug, not simulated loss\n");
  EXPECT_EQ(known, 0);
  EXPECT_EQ(stats(sim).queue, 1u);
  // The next one fits; it was held without a source.
  EXPECT_EQ(tnet_link_sim_due(sim, buf, sizeof buf, &from, &known), 50);
  EXPECT_EQ(std::memcmp(buf, small.data(), small.size()), 0);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(stats(sim).queue, 0u);
  // A source given at hold comes back with the datagram.
  ASSERT_EQ(tnet_link_sim_hold(sim, small.data(), small.size(), &src), TNET_LINK_SIM_HELD);
  now_ += 5;
  EXPECT_EQ(tnet_link_sim_due(sim, buf, sizeof buf, &from, &known), 50);
  EXPECT_EQ(known, 1);
  EXPECT_EQ(from.sin_port, htons(4242));
  quiet_destroy(sim);
}

TEST_F(LinkSim, BadArgumentsChangeNothing) {
  tnet_link_sim *sim = quiet_create(5, 0, 50, 1);
  uint8_t d[TNET_LINK_SIM_DATAGRAM_MAX + 1] = {};
  EXPECT_EQ(tnet_link_sim_hold(nullptr, d, 20, nullptr), -1);
  EXPECT_EQ(tnet_link_sim_hold(sim, nullptr, 20, nullptr), -1);
  EXPECT_EQ(tnet_link_sim_hold(sim, d, 0, nullptr), -1);
  EXPECT_EQ(tnet_link_sim_hold(sim, d, sizeof d, nullptr), -1);
  EXPECT_EQ(tnet_link_sim_due(nullptr, d, sizeof d, nullptr, nullptr), -1);
  tnet_link_sim_stats s = stats(sim);
  EXPECT_EQ(s.held + s.dropped + s.overflow + s.queue, 0u);
  // The refusals took no generator step: the first real hold decides as the
  // reference generator's first step says.
  LinkSimRefRng rng{1};
  const int want = rng.next() % 100 < 50 ? TNET_LINK_SIM_DROPPED : TNET_LINK_SIM_HELD;
  EXPECT_EQ(tnet_link_sim_hold(sim, d, TNET_LINK_SIM_DATAGRAM_MAX, nullptr), want);
  tnet_link_sim_stats none;
  EXPECT_EQ(tnet_link_sim_get_stats(nullptr, &none), 0);
  EXPECT_EQ(none.held, 0u);
  EXPECT_EQ(tnet_link_sim_get_stats(sim, nullptr), -1);
  tnet_link_sim_report(nullptr);
  tnet_link_sim_destroy(nullptr);
  quiet_destroy(sim);
}

TEST_F(LinkSim, ReportRepeatsTheBannerEveryTenSeconds) {
  tnet_link_sim *sim = quiet_create(40, 0, 0, 1);  // at 1000: next report at 11000
  EXPECT_EQ(hold(sim, 1), TNET_LINK_SIM_HELD);
  EXPECT_EQ(hold(sim, 2), TNET_LINK_SIM_HELD);
  struct Step {
    int64_t at;
    bool printed;
  };
  for (const Step st : {Step{10999, false}, Step{11000, true}, Step{11001, false}, Step{20999, false},
                        Step{21000, true}, Step{40000, true}, Step{49999, false}, Step{50000, true}}) {
    now_ = st.at;
    testing::internal::CaptureStderr();
    tnet_link_sim_report(sim);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              st.printed ? linksim_banner(40, 0, 0, "held=2 dropped=0 overflow=0 queue=2/256") : "")
        << st.at;
  }
  quiet_destroy(sim);
}

// Random datagrams, sizes and clock steps against a model of the queue: each
// due() answers the model's earliest due datagram (lowest slot on ties) and
// only once it is due; at the end everything not dropped came out once.
TEST_F(LinkSim, SeededPropertyRunAgainstAModel) {
  struct Config {
    uint32_t latency, jitter, loss, seed;
    bool overflows;  // the hold outgrows the 256 slots
  };
  for (const Config cfg : {Config{40, 20, 10, 7, false}, Config{0, 0, 30, 99, false}, Config{300, 300, 0, 5, false},
                           Config{5, 2, 0, 12345, false}, Config{2000, 100, 0, 3, true}}) {
    SCOPED_TRACE(testing::Message() << cfg.latency << "/" << cfg.jitter << "/" << cfg.loss << "/" << cfg.seed);
    testing::internal::CaptureStderr();
    tnet_link_sim *sim = tnet_link_sim_create(cfg.latency, cfg.jitter, cfg.loss, cfg.seed);
    ASSERT_NE(sim, nullptr);
    struct ModelSlot {
      bool used = false;
      int64_t due = 0;
      uint32_t id = 0;
      size_t length = 0;
    };
    std::vector<ModelSlot> model(TNET_LINK_SIM_SLOTS);
    LinkSimRefRng rng{cfg.seed};
    std::mt19937 pick(cfg.seed);
    std::vector<int> delivered;  // count per id
    uint32_t next_id = 0, dropped = 0, overflowed = 0;
    uint8_t buf[TNET_LINK_SIM_DATAGRAM_MAX];
    for (int step = 0; step < 6000; ++step) {
      const uint32_t what = pick() % 10;
      if (what < 4) {  // a datagram arrives
        const uint32_t id = next_id++;
        delivered.push_back(0);
        const size_t length = 4 + pick() % (TNET_LINK_SIM_DATAGRAM_MAX - 3);
        auto d = linksim_datagram(id, length);
        int got = tnet_link_sim_hold(sim, d.data(), d.size(), nullptr);
        int want = TNET_LINK_SIM_HELD;
        uint32_t x = cfg.loss ? rng.next() : 0;
        auto free_slot = std::find_if(model.begin(), model.end(), [](const ModelSlot &m) { return !m.used; });
        if (cfg.loss && x % 100 < cfg.loss) {
          want = TNET_LINK_SIM_DROPPED;
          ++dropped;
        } else if (free_slot == model.end()) {
          want = TNET_LINK_SIM_FULL;
          ++overflowed;
          ++delivered[id];  // the caller delivers it at once
        } else {
          int64_t due = now_ + cfg.latency;
          if (cfg.jitter) due += static_cast<int64_t>(rng.next() % (2 * cfg.jitter + 1)) - cfg.jitter;
          *free_slot = ModelSlot{true, due, id, length};
        }
        ASSERT_EQ(got, want) << "step " << step;
      } else if (what < 8) {  // the caller asks for a due datagram
        ModelSlot *best = nullptr;
        for (auto &m : model) {
          if (m.used && m.due <= now_ && (!best || m.due < best->due)) best = &m;
        }
        const int n = tnet_link_sim_due(sim, buf, sizeof buf, nullptr, nullptr);
        if (!best) {
          ASSERT_EQ(n, 0) << "step " << step;
          continue;
        }
        ASSERT_EQ(static_cast<size_t>(n), best->length) << "step " << step;
        ASSERT_EQ(linksim_id(buf), best->id) << "step " << step;
        ASSERT_LE(best->due, now_);
        ++delivered[best->id];
        best->used = false;
      } else {  // time passes
        now_ += pick() % 25;
      }
    }
    // Drain: step the clock until the model is empty.
    for (int guard = 0; guard < 100000; ++guard) {
      const int n = tnet_link_sim_due(sim, buf, sizeof buf, nullptr, nullptr);
      if (n > 0) {
        auto m = std::find_if(model.begin(), model.end(),
                              [&](const ModelSlot &s) { return s.used && s.id == linksim_id(buf); });
        ASSERT_NE(m, model.end());
        ASSERT_LE(m->due, now_);
        m->used = false;
        ++delivered[linksim_id(buf)];
        continue;
      }
      if (std::none_of(model.begin(), model.end(), [](const ModelSlot &m) { return m.used; })) break;
      ++now_;
    }
    uint32_t once = 0;
    for (int count : delivered) {
      ASSERT_LE(count, 1);
      once += static_cast<uint32_t>(count);
    }
    EXPECT_EQ(once + dropped, next_id);
    EXPECT_EQ(overflowed > 0, cfg.overflows);
    EXPECT_EQ(dropped > 0, cfg.loss > 0);
    tnet_link_sim_stats s = stats(sim);
    EXPECT_EQ(s.dropped, dropped);
    EXPECT_EQ(s.overflow, overflowed);
    EXPECT_EQ(s.held + s.dropped + s.overflow, next_id);
    EXPECT_EQ(s.queue, 0u);
    tnet_link_sim_destroy(sim);
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
