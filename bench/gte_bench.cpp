// GTE throughput: RTPT and NCDT executions per second on a typical setup
// (rotation, translation, lighting and a screen offset), without latency
// charging so the figure is the command engine alone.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/gte.h"

namespace {

uint32_t pair16(int32_t lo, int32_t hi) { return (static_cast<uint32_t>(lo) & 0xFFFF) | (static_cast<uint32_t>(hi) << 16); }

void setup(CPUState& cpu) {
  std::memset(&cpu, 0, sizeof cpu);
  const int32_t rot[9] = {0xF00, 0x100, -0x80, -0x100, 0xF00, 0x40, 0x80, -0x40, 0xF00};
  for (int base : {0, 8, 16}) {
    gte_write_ctrl(&cpu, base, pair16(rot[0], rot[1]));
    gte_write_ctrl(&cpu, base + 1, pair16(rot[2], rot[3]));
    gte_write_ctrl(&cpu, base + 2, pair16(rot[4], rot[5]));
    gte_write_ctrl(&cpu, base + 3, pair16(rot[6], rot[7]));
    gte_write_ctrl(&cpu, base + 4, static_cast<uint32_t>(rot[8]));
  }
  gte_write_ctrl(&cpu, 5, 10);
  gte_write_ctrl(&cpu, 6, static_cast<uint32_t>(-20));
  gte_write_ctrl(&cpu, 7, 2000);
  gte_write_ctrl(&cpu, 13, 0x200);
  gte_write_ctrl(&cpu, 21, 0x800);
  gte_write_ctrl(&cpu, 24, 160u << 16);
  gte_write_ctrl(&cpu, 25, 120u << 16);
  gte_write_ctrl(&cpu, 26, 300);
  gte_write_ctrl(&cpu, 27, static_cast<uint32_t>(-0x100));
  gte_write_ctrl(&cpu, 28, 0x1400000);
  gte_write_data(&cpu, 6, 0x30808080);
  gte_write_data(&cpu, 8, 0x400);
}

void bench(const char* name, uint32_t command) {
  CPUState cpu;
  setup(cpu);
  const int kRuns = 2000000;
  const auto start = std::chrono::steady_clock::now();
  uint32_t sink = 0;
  for (int i = 0; i < kRuns; ++i) {
    // Fresh vertices every time so nothing is constant-folded.
    cpu.cp2_data[0] = pair16(i & 0x3FF, -(i & 0x1FF));
    cpu.cp2_data[1] = static_cast<uint32_t>(i & 0x7FF);
    cpu.cp2_data[2] = pair16(-(i & 0xFF), i & 0x3FF);
    cpu.cp2_data[3] = static_cast<uint32_t>(0x100 + (i & 0x3FF));
    cpu.cp2_data[4] = pair16(i & 0x7F, i & 0x1FF);
    cpu.cp2_data[5] = static_cast<uint32_t>(0x200 + (i & 0xFF));
    psx_hle_gte_execute(&cpu, command);
    sink ^= cpu.cp2_data[14] ^ cpu.cp2_data[22];
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.2f million executions per second (%d in %.3f s, check %08X)\n", name, kRuns / secs / 1e6,
              kRuns, secs, sink);
}

}  // namespace

int main() {
  bench("RTPT", 0x4A080030u);
  bench("NCDT", 0x4A080416u);
  return 0;
}
