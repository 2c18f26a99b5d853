// Preparations of resident disc packs from several threads at once, with the
// main thread reading the status report meanwhile.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cdrom/resident_pack.h"
#include "fake_mod_services.h"
#include "tools/disc_fixture.h"

namespace {

TEST(ResidentPrepareThreads, PreparationsAreSerialisedWhileTheStatusIsRead) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_resident_tsan_" + std::to_string(getpid()));
  fs::remove_all(dir);
  setenv("PSX_RESIDENT_CACHE", dir.c_str(), 1);
  fake_mods::reset();
  fake_mods::set_fingerprint("plan:tsan");
  fake_mods::set_image(kelvantor::test::disc_image("res_a"));

  const char *titles[] = {"One", "Two", "One", "Three"};
  std::atomic<int> prepared{0};
  std::atomic<int> finished{0};
  // The preparations start once the main thread has read the status, so
  // that at least one read falls among them however the threads are run.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      PSXResidentFileSpec files[2] = {{"A.BIN", 0, nullptr}, {"C.DAT", 0, nullptr}};
      PSXResidentSpec req{};
      req.record_size = sizeof req;
      req.title = titles[t];
      req.format = "fmt";
      req.files = files;
      req.file_count = 2;
      for (int round = 0; round < 3; ++round) {
        PSXResidentPack *pack = psx_resident_prepare(&req);
        if (pack && t != 0 && t != 2) prepared += psx_resident_file_count(pack) == 2 ? 1 : 0;
      }
      ++finished;
    });
  }
  std::vector<char> buf(1 << 16);
  size_t reads = 0;
  do {
    const bool read_ok = psx_resident_status_json(buf.data(), buf.size()) == 1 && nlohmann::json::accept(buf.data());
    go = true;
    if (!read_ok) {
      for (auto &th : threads) th.join();
      FAIL() << "the status report could not be read as JSON";
    }
    ++reads;
  } while (finished.load() < 4);
  for (auto &th : threads) th.join();
  EXPECT_EQ(prepared.load(), 6);
  ASSERT_EQ(psx_resident_status_json(buf.data(), buf.size()), 1);
  const nlohmann::json all = nlohmann::json::parse(buf.data());
  EXPECT_EQ(all.size(), 3u) << "one record per title and format";
  for (const auto &r : all) EXPECT_TRUE(r["state"] == "prepared" || r["state"] == "verified") << r.dump();
  EXPECT_EQ(fake_mods::counter("resident.prepared") + fake_mods::counter("resident.verified"), 12);
  EXPECT_GT(reads, 0u);
  fs::remove_all(dir);
}

}  // namespace
