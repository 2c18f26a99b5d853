// Two threads released together make the program's first chat filter calls
// (so both race the one load of the word list beside the program) and then
// filter the same lines many times: every thread gets the results one
// thread gets alone, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/chat_filter.h"

namespace {

const char *const kTsanChatLines[] = {
    "a badword here", "BÀDWÖRD!", "b.a.d w-o_r'd", "abcxyzdef XYZ", "это ПЛОХОЙ", "bo boooo cat",
    "nothing to see", "\xFF badword", "CREME brulee", "badwordddd",
};

std::vector<std::string> tsan_filter_all(std::vector<int> *counts) {
  std::vector<std::string> out;
  for (const char *line : kTsanChatLines) {
    char buf[256];
    const int n = tnet_chat_filter_copy(line, buf, sizeof buf);
    if (counts) counts->push_back(n);
    out.emplace_back(buf);
  }
  return out;
}

TEST(ChatFilterThreads, TwoThreadsGetTheOneThreadResults) {
  constexpr int kThreads = 2;
  constexpr int kRounds = 200;
  std::atomic<int> ready{0};
  std::vector<std::vector<std::string>> first(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<int> enabled(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      enabled[t] = tnet_chat_filter_enabled();
      first[t] = tsan_filter_all(nullptr);
      for (int r = 0; r < kRounds; ++r)
        if (tsan_filter_all(nullptr) != first[t]) ++mismatches[t];
    });
  }
  for (std::thread &th : threads) th.join();

  std::vector<int> counts;
  const std::vector<std::string> alone = tsan_filter_all(&counts);
  EXPECT_EQ(tnet_chat_filter_word_count(), 6);
  EXPECT_EQ(alone[0], "a ******* here");
  EXPECT_EQ(alone[3], "abc***def ***");
  EXPECT_EQ(counts[3], 2);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(enabled[t], 1);
    EXPECT_EQ(first[t], alone);
    EXPECT_EQ(mismatches[t], 0);
  }
}

}  // namespace
