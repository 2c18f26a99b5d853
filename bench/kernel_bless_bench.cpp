// Figures for the kernel-body verdicts and the kernel-call shortcuts: a
// blessed body's dispatch question, stores inside and outside the kernel
// window (with the revocation they cause), re-verification after a store,
// and a B0 test-event call answered natively.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/kernel_bless.h"
#include "core/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_per(Clock::time_point t0, uint64_t n) {
  return std::chrono::duration<double>(Clock::now() - t0).count() * 1e9 / double(n);
}

volatile uint64_t g_sink;

constexpr uint32_t kLo = 0x80002000u;
constexpr uint32_t kBodies = 4096;
constexpr uint32_t kBodyBytes = 12;

}  // namespace

int main() {
  // 4096 bodies of 12 bytes in a window whose RAM equals the ROM (both zero).
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < kBodies; ++i) rows.insert(rows.end(), {kLo + i * kBodyBytes, kLo + i * kBodyBytes, kLo + (i + 1) * kBodyBytes});
  static const BiosImageInfo image = {kLo, kLo + kBodies * kBodyBytes, 0x1000, 0, 0x80001000u, 524288, 0, 0, "", "bench", 0};
  static BiosBackend backend = {&image, nullptr, nullptr, nullptr, kBodies, nullptr, 0, nullptr};
  backend.kernel_bodies = rows.data();
  psx_bios_activate(&backend);

  constexpr uint32_t kQueries = 20'000'000;
  uint64_t hits = 0;
  for (uint32_t i = 0; i < kBodies; ++i) hits += psx_kernel_bless_dispatchable(kLo + i * kBodyBytes);
  auto t0 = Clock::now();
  for (uint32_t i = 0; i < kQueries; ++i) hits += psx_kernel_bless_dispatchable(kLo + ((i * 2654435761u) % kBodies) * kBodyBytes);
  const double query_ns = ns_per(t0, kQueries);

  constexpr uint32_t kStores = 20'000'000;
  t0 = Clock::now();
  for (uint32_t i = 0; i < kStores; ++i) psx_write_word(0x80100000u + ((i * 4) & 0xFFFCu), 0);
  const double plain_store_ns = ns_per(t0, kStores);
  t0 = Clock::now();
  for (uint32_t i = 0; i < kStores; ++i) psx_write_word(kLo + ((i * 4) % (kBodies * kBodyBytes)), 0);
  const double window_store_ns = ns_per(t0, kStores);

  constexpr uint32_t kReverify = 2'000'000;
  t0 = Clock::now();
  for (uint32_t i = 0; i < kReverify; ++i) {
    const uint32_t body = kLo + (i % kBodies) * kBodyBytes;
    psx_write_word(body, 0);
    hits += psx_kernel_bless_dispatchable(body);
  }
  const double reverify_ns = ns_per(t0, kReverify);
  g_sink = hits;

  // B0 test event on a 16-block event table.
  CPUState cpu{};
  psx_write_word(0x80000120u, 0x80010000u);
  psx_write_word(0x80000124u, 16 * 28);
  psx_bios_hle_configure(1, 0);
  constexpr uint32_t kCalls = 2'000'000;
  t0 = Clock::now();
  for (uint32_t i = 0; i < kCalls; ++i) {
    cpu.gpr[9] = 11;
    cpu.gpr[4] = 0xF1000000u | (i & 15);
    bios_hle_dispatch(&cpu, 0xB0);
  }
  const double b0_ns = ns_per(t0, kCalls);

  std::printf("kernel body dispatch question (blessed, %u bodies): %.2f ns\n", kBodies, query_ns);
  std::printf("RAM store outside the kernel window:               %.2f ns\n", plain_store_ns);
  std::printf("RAM store inside the kernel window (revoking):     %.2f ns\n", window_store_ns);
  std::printf("store into a body, then its re-verification:       %.2f ns\n", reverify_ns);
  std::printf("B0 test event answered natively:                   %.2f ns/call\n", b0_ns);
  return 0;
}
