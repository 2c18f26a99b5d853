// Figures for the guest machine core's hot paths: bus accesses to RAM with
// every hook off, the batched cycle charge and CRC-32 throughput.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/cycles.h"
#include "core/hash.h"
#include "core/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

volatile uint32_t g_sink;

}  // namespace

int main() {
  constexpr uint32_t kAccesses = 50'000'000;
  // Walk 64 KiB of RAM above the kernel area so the stores stay on the plain path.
  auto t0 = Clock::now();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kAccesses; ++i) sum += psx_read_word(0x80100000u + ((i * 4) & 0xFFFCu));
  double read_s = seconds_since(t0);
  g_sink = sum;

  t0 = Clock::now();
  for (uint32_t i = 0; i < kAccesses; ++i) psx_write_word(0x80100000u + ((i * 4) & 0xFFFCu), i);
  double write_s = seconds_since(t0);

  t0 = Clock::now();
  for (uint32_t i = 0; i < kAccesses; ++i) psx_cyc_charge(1);
  psx_cyc_batch_flush();
  double charge_s = seconds_since(t0);

  std::vector<uint8_t> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);
  constexpr int kCrcRounds = 500;
  uint32_t crc = 0;
  t0 = Clock::now();
  for (int r = 0; r < kCrcRounds; ++r) crc ^= crc32_compute(buf.data(), buf.size());
  double crc_s = seconds_since(t0);
  g_sink = crc;

  std::printf("psx_read_word (RAM, hooks off):  %.2f ns/access\n", read_s * 1e9 / kAccesses);
  std::printf("psx_write_word (RAM, hooks off): %.2f ns/access\n", write_s * 1e9 / kAccesses);
  std::printf("psx_cyc_charge(1):               %.2f ns/charge (%llu cycles)\n",
              charge_s * 1e9 / kAccesses, static_cast<unsigned long long>(psx_get_cycle_count()));
  std::printf("crc32_compute (1 MiB buffer):    %.2f GB/s\n",
              double(buf.size()) * kCrcRounds / crc_s / 1e9);
  return 0;
}
