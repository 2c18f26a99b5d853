// Input routes: reading a 4,000,000-frame PSXRTI3 route (target 1 s), one
// marker check (SHA-256 of 2 MiB and 512 page hashes; target 10 ms), and the
// disc digest of a 700 MB sparse image through the digest cache: the full
// hash once, then a cache hit (target 2 ms), printed side by side.
//
// Usage: kelvantor_bench_routes [image MB (default 700)]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/disc_digest.h"
#include "state/input_route.h"

namespace {

namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void put32(std::FILE *f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

// 4,000,000 frames whose word changes every 40 frames (100,000 runs).
bool write_route(const fs::path &path) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite("PSXRTI3", 1, 8, f);
  put32(f, 3);
  put32(f, 8);
  put32(f, INPUT_ROUTE_MAX_FRAMES_V3);
  put32(f, 0);
  put32(f, 16);
  const uint8_t cap[8] = {1, 0, 0, 0, 0x00, 0x09, 0x3D, 0x00};
  input_route_v3_put_entry(f, INPUT_ROUTE_TAG_CAPACITY, cap, 8);
  std::vector<uint8_t> rec(8 * 4096);
  for (uint32_t f0 = 1; f0 <= INPUT_ROUTE_MAX_FRAMES_V3; f0 += 4096) {
    size_t n = 0;
    for (uint32_t i = 0; i < 4096 && f0 + i <= INPUT_ROUTE_MAX_FRAMES_V3; ++i, ++n) {
      const uint32_t frame = f0 + i;
      const uint16_t word = (frame / 40) % 2 ? 0xFFBF : 0xFFFF;
      uint8_t *r = &rec[n * 8];
      r[0] = uint8_t(frame), r[1] = uint8_t(frame >> 8), r[2] = uint8_t(frame >> 16), r[3] = uint8_t(frame >> 24);
      r[4] = uint8_t(word), r[5] = uint8_t(word >> 8), r[6] = r[7] = 0;
    }
    std::fwrite(rec.data(), 1, n * 8, f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_routes_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const fs::path route = dir / "long.route";
  if (!write_route(route)) return 1;
  auto runs = std::make_unique<InputRouteRun[]>(INPUT_ROUTE_STEP_CAPACITY_ADMITTED);
  auto checkpoints = std::make_unique<InputRouteCheckpoint[]>(INPUT_ROUTE_MAX_CHECKPOINTS);
  auto info = std::make_unique<InputRouteInfo>();
  std::FILE *f = std::fopen(route.c_str(), "rb");
  auto t0 = std::chrono::steady_clock::now();
  const char *error = input_route_v3_read_impl_capacity(f, info.get(), runs.get(), nullptr, nullptr, checkpoints.get());
  const double read_ms = ms_since(t0);
  std::fclose(f);
  std::printf("route read: 4,000,000 frames, %u runs, %.1f ms (target 1000 ms)%s%s\n", info->step_count, read_ms,
              error ? " error: " : "", error ? error : "");

  std::vector<uint8_t> ram(INPUT_ROUTE_RAM_BYTES);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 31 + (i >> 12));
  InputRouteCheckpoint c{};
  const int reps = 20;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) input_route_checkpoint_compute(ram.data(), &c);
  std::printf("marker check: %.2f ms each (target 10 ms)\n", ms_since(t0) / reps);

  const fs::path image = dir / "disc.bin";
  {
    std::FILE *img = std::fopen(image.c_str(), "wb");
    if (img) std::fclose(img);
  }
  fs::resize_file(image, mb << 20);
  disc_digest_cache_set_path((dir / "disc_digests.tsv").c_str());
  uint8_t digest[32];
  t0 = std::chrono::steady_clock::now();
  const int full_ok = disc_digest_cache_sha256(image.c_str(), digest);
  const double full_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  const int hit_ok = disc_digest_cache_sha256(image.c_str(), digest);
  const double hit_ms = ms_since(t0);
  std::printf("disc digest of %llu MB: full hash %.1f ms, cache hit %.3f ms (target 2 ms)%s\n",
              static_cast<unsigned long long>(mb), full_ms, hit_ms, full_ok && hit_ok ? "" : " FAILED");
  fs::remove_all(dir);
  return error || !full_ok || !hit_ok ? 1 : 0;
}
