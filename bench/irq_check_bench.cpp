// Cost of the two fast exits of the interrupt safe point, which compiled
// code calls once per block: nothing pending, and an interrupt pending while
// SR masks it. Prints nanoseconds per call (best of several runs).
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"

namespace {

double ns_per_call(CPUState *cpu, uint32_t pending, uint32_t sr) {
  constexpr int kCalls = 5000000;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    i_stat = pending;
    i_mask = 1;
    cpu->cop0[12] = sr;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) psx_check_interrupts_at(cpu, 0x80010000u + 4u * static_cast<uint32_t>(i & 1023));
    auto end = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(end - start).count() / kCalls;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  static CPUState cpu{};
  psx_irq_delivery_reset();
  double none = ns_per_call(&cpu, 0, 0x401);
  double masked = ns_per_call(&cpu, 1, 0x400);
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  std::printf("psx_check_interrupts fast exit, nothing pending: %.2f ns/call\n", none);
  std::printf("psx_check_interrupts fast exit, masked by SR:    %.2f ns/call\n", masked);
  std::printf("(fast exits counted: nothing %llu, SR %llu; deliveries %llu)\n",
              static_cast<unsigned long long>(path[2]), static_cast<unsigned long long>(path[1]),
              static_cast<unsigned long long>(path[5]));
  return path[5] == 0 ? 0 : 1;
}
