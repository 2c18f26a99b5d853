// The ICE agent under ThreadSanitizer: a second thread plays the adapter's
// loop thread (datagrams, candidate lines, gathering done, state changes)
// while this thread polls, receives and reads the drop counter and state.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/ice_agent.h"
#include "scripted_adapter.h"

namespace {

struct TsanIceSink {
  uint32_t candidates = 0;
  uint32_t done = 0;
};

void tsan_ice_emit(const tnet_ice_signal *sig, void *user) {
  auto *sink = static_cast<TsanIceSink *>(user);
  if (sig->type == TNET_ICE_SIG_LOCAL_CAND) ++sink->candidates;
  if (sig->type == TNET_ICE_SIG_GATHER_DONE) ++sink->done;
}

TEST(IceAgentTsan, CallbacksOnASecondThreadMeetTheOwnersCalls) {
  scripted_reset();
  TsanIceSink sink;
  TNetIceConfig cfg{};
  cfg.controlling = 1;
  tnet_ice_agent *a = tnet_ice_agent_create(&cfg, tsan_ice_emit, &sink);
  ASSERT_NE(a, nullptr);
  scripted_adapter *ad = scripted_last();
  constexpr uint32_t kDatagrams = 20000;
  constexpr uint32_t kLines = 200;
  std::atomic<bool> finished{false};
  std::thread loop([&] {
    scripted_state(ad, TNET_ICE_ADAPTER_GATHERING);
    for (uint32_t i = 0; i < kDatagrams; ++i) {
      const std::string d = std::to_string(i);
      scripted_recv(ad, d.data(), d.size());
      if (i % (kDatagrams / kLines) == 0) scripted_candidate(ad, "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host");
      if (i == kDatagrams / 2) scripted_state(ad, TNET_ICE_ADAPTER_CONNECTED);
    }
    scripted_gathering_done(ad);
    scripted_state(ad, TNET_ICE_ADAPTER_COMPLETED);
    finished.store(true);
  });
  uint32_t received = 0;
  uint32_t last = 0;
  bool ordered = true;
  char buf[16];
  size_t len = 0;
  auto drain = [&] {
    while (tnet_ice_agent_recv(a, buf, sizeof buf, &len) == 0) {
      const uint32_t v = static_cast<uint32_t>(std::stoul(std::string(buf, len)));
      if (received && v <= last) ordered = false;
      last = v;
      ++received;
    }
  };
  while (!finished.load()) {
    tnet_ice_agent_poll(a);
    drain();
    (void)tnet_ice_agent_recv_drops(a);
    (void)tnet_ice_agent_state(a);
  }
  loop.join();
  tnet_ice_agent_poll(a);
  drain();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received + tnet_ice_agent_recv_drops(a), kDatagrams);
  EXPECT_EQ(last, kDatagrams - 1);
  EXPECT_GE(sink.candidates, 1u);
  EXPECT_LE(sink.candidates, kLines);
  EXPECT_EQ(sink.done, 1u);
  EXPECT_EQ(tnet_ice_agent_state(a), uint32_t{TNET_ICE_COMPLETED});
  tnet_ice_agent_destroy(a);
  scripted_reset();
}

}  // namespace
