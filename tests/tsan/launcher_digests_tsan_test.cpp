// Eight threads released together make the program's first CRC-32 calls
// (directly and through BPS patch checks) while others hash with SHA-1 and
// SHA-256: the table is built once and every thread gets the published
// values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_digests.h"
#include "launcher/rom_patch.h"

namespace {

// A BPS patch that reads the whole source back: CRCs of the source, the
// target and the patch itself are all checked.
std::string copy_patch(const std::string &source, uint32_t source_crc) {
  std::string p = "BPS1";
  p += static_cast<char>(0x80 | source.size());  // sizes below 128: one byte
  p += static_cast<char>(0x80 | source.size());
  p += static_cast<char>(0x80);
  p += static_cast<char>(0x80 | ((source.size() - 1) << 2));  // source read of everything
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i) p += static_cast<char>(source_crc >> (8 * i));
  return p;  // the patch CRC is appended by the caller
}

}  // namespace

TEST(LauncherDigestsThreads, CrcTableBuiltOnceUnderRacingFirstCalls) {
  constexpr int kThreads = 8;
  const std::string source = "0123456789abcdef0123456789ABCDEF";
  // The published check value, so nothing touches the table before the race.
  const uint32_t check = 0xCBF43926u;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<uint32_t> crcs(kThreads);
  std::vector<int> patched(kThreads, -1);
  std::vector<std::string> sha(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      if (t % 2 == 0) {
        crcs[t] = tarvicui_crc32_compute("123456789", 9);
        // The same value through the BPS checks.
        const uint32_t scrc = tarvicui_crc32_compute(source.data(), source.size());
        std::string p = copy_patch(source, scrc);
        const uint32_t pcrc = tarvicui_crc32_compute(p.data(), p.size());
        for (int i = 0; i < 4; ++i) p += static_cast<char>(pcrc >> (8 * i));
        uint8_t *out = nullptr;
        size_t n = 0;
        patched[t] = rom_patch_apply(reinterpret_cast<const uint8_t *>(source.data()), source.size(),
                                     reinterpret_cast<const uint8_t *>(p.data()), p.size(), &out, &n);
        if (patched[t] && (n != source.size() || std::memcmp(out, source.data(), n) != 0)) patched[t] = 2;
        std::free(out);
      } else {
        crcs[t] = tarvicui_crc32_compute("123456789", 9);
        uint8_t d[20];
        char text[41];
        tarvicui_sha1_compute("abc", 3, d);
        tarvicui_sha1_hex(d, text);
        uint8_t d256[32];
        tarvicui_sha256_compute("abc", 3, d256);
        sha[t] = std::string(text) + (d256[0] == 0xba && d256[31] == 0xad ? "+256" : "-256");
        patched[t] = 1;
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(crcs[t], check);
    EXPECT_EQ(patched[t], 1);
    if (t % 2) {
      EXPECT_EQ(sha[t], "a9993e364706816aba3e25717850c26c9cd0d89d+256");
    }
  }
}
