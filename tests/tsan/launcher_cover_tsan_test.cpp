// Cover jobs started and polled from the launcher thread while their worker
// fetches (a fake fetcher writing a picture) and publishes the result.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cover_fixtures.h"
#include "launcher/launcher_cover.h"

namespace {

std::atomic<int> g_fetches{0};
std::atomic<bool> g_release{false};

// Holds the worker until the test releases it, then writes the picture.
int fetch(void *ctx, const char *, const char *part) {
  g_fetches++;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::ofstream(part, std::ios::binary) << *static_cast<const std::string *>(ctx);
  return 0;
}

TEST(CoverJobThreads, StartAndPollWhileTheWorkerRuns) {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kv_cover_tsan_" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  const auto &dir = folder.path;
  ASSERT_EQ(launcher_cover_set_url_template("https://covers.test/%s.jpg"), 1);
  static const std::string body = cover_test::jpeg(128, 128);
  const std::string target = (dir / "cover.jpg").string();
  const char *serials[] = {"SLUS-01234", "SCUS-94455"};
  int finished = 0;
  for (int round = 0; round < 20; ++round) {
    g_release = false;
    ASSERT_EQ(launcher_cover_job_start(serials, 2, target.c_str(), fetch, const_cast<std::string *>(&body)), 1);
    char result[16];
    // Refused while the worker is held, and polled meanwhile.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(launcher_cover_job_start(serials, 2, target.c_str(), fetch, nullptr), 0);
      ASSERT_EQ(launcher_cover_job_poll(result), LAUNCHER_COVER_RUNNING);
    }
    g_release = true;
    int state = LAUNCHER_COVER_RUNNING;
    while (state == LAUNCHER_COVER_RUNNING) state = launcher_cover_job_poll(result);
    EXPECT_EQ(state, LAUNCHER_COVER_SAVED);
    EXPECT_STREQ(result, "SLUS-01234");
    finished += launcher_cover_job_take_finished();
  }
  EXPECT_EQ(finished, 20);
  EXPECT_EQ(g_fetches.load(), 20);
}

}  // namespace
