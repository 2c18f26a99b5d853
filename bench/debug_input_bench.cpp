// Debug-server input: port-1 accessor reads per second with a held scripted
// word, records per second of a 1,000,000-frame PSXRTI1 preload (a file
// whose word changes every 16 frames, 62,500 steps), and fetches per second of the
// instruction histogram's counting hook over 4,096 distinct PCs. Prints
// figures; ends by itself. Targets: 50 M reads/s, 5 M records/s, 30 M
// fetches/s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/frame_counter.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

int main() {
  unsetenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  unsetenv("PSX_INPUT_UPDATE_CLOCK");
  unsetenv("PSX_INPUT_HISTOGRAM_SITES");

  // Accessor reads.
  debug_server_run_line(R"({"cmd":"set_input","id":1,"buttons":"0xFFBF"})");
  constexpr uint64_t kReads = 200'000'000ull;
  uint64_t sum = 0;
  auto t0 = clock_type::now();
  for (uint64_t i = 0; i < kReads; ++i) sum += static_cast<uint32_t>(debug_server_get_input_override());
  const double read_rate = static_cast<double>(kReads) / seconds_since(t0);
  std::printf("accessor reads: %.1f M/s (target 50 M/s) [%llu]\n", read_rate / 1e6,
              static_cast<unsigned long long>(sum & 0xFF));

  // Route preload.
  constexpr uint32_t kFrames = 1'000'000;
  std::string file("PSXRTI1\0", 8);
  put32(file, 1);
  put32(file, 8);
  put32(file, kFrames);
  put32(file, 0);
  file.reserve(24 + 8ull * kFrames);
  for (uint32_t f = 1; f <= kFrames; ++f) {
    put32(file, f);
    const uint16_t w = (f / 16) & 1 ? 0xFFBF : 0xFFFF;
    file.push_back(static_cast<char>(w));
    file.push_back(static_cast<char>(w >> 8));
    file.append(2, '\0');
  }
  const std::string path = "/tmp/kv_bench_debug_input_" + std::to_string(::getpid()) + ".rti";
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  debug_pad_reset_for_tests();
  debug_routes_reset_for_tests();
  s_frame_count = 0;
  t0 = clock_type::now();
  const int ok = debug_server_preload_input_route(path.c_str());
  const double preload_s = seconds_since(t0);
  std::remove(path.c_str());
  std::printf("PSXRTI1 preload of %u frames: %s, %.1f M records/s (target 5 M/s)\n", kFrames, ok ? "loaded" : "REFUSED",
              kFrames / preload_s / 1e6);
  debug_routes_reset_for_tests();

  // Histogram hook: captures of 1,000,000 fetches (its event limit) over
  // 4,096 PCs, re-opened between rounds.
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "0,0", 1);
  constexpr int kRounds = 20;
  constexpr uint32_t kFetches = 1'000'000;
  double hook_s = 0;
  for (int r = 0; r < kRounds; ++r) {
    input_instruction_histogram_reset_for_tests();
    if (!input_instruction_histogram_configure()) {
      std::printf("histogram: configuration refused\n");
      return 1;
    }
    t0 = clock_type::now();
    for (uint32_t i = 0; i < kFetches; ++i) input_instruction_histogram_record(0x80010000u + 4 * (i & 4095));
    hook_s += seconds_since(t0);
  }
  input_instruction_histogram_reset_for_tests();
  std::printf("histogram hook: %.1f M fetches/s over 4096 PCs (target 30 M/s)\n",
              static_cast<double>(kRounds) * kFetches / hook_s / 1e6);
  return 0;
}
