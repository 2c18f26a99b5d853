// Widescreen and geometry-precision commands: census CSV rows written per
// second (a full census ring dumped to a temporary file), pgxp_tri_ring
// replies per second listing 16,384 triangles, and full ws_ui_groups replies
// per second. Prints figures; ends by itself. Targets: 1 M rows/s, 20
// triangle replies/s, 200 UI-group replies/s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/pgxp.h"
#include "debug/client_files.h"
#include "debug/server_commands.h"
#include "gpu/gpu_diag.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main() {
  // Census: 2,000,000 records over 1,000 frames, dumped whole.
  gpu_ws_census_set(1);
  constexpr uint32_t kRecords = 2'000'000;
  for (uint32_t i = 0; i < kRecords; ++i) {
    WsCensusRecord r{i / 2000, 0x80100000u + 16 * (i % 4096), -12, 34, static_cast<int16_t>(i % 640), 100, -5, 320,
                     0, static_cast<uint8_t>(0x20 + (i % 0x60)), static_cast<uint8_t>(i & 1)};
    gpu_ws_census_append(&r);
  }
  gpu_ws_census_set(0);
  // Written under the screenshot folder, where debug clients name files.
  const std::string name = "kelvantor_bench_census_" + std::to_string(getpid()) + ".csv";
  const std::string path = client_file_root() + "/" + name;
  const std::string dump = "{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":1000000,\"out\":\"" + name + "\"}";
  auto t0 = clock_type::now();
  const std::string reply = debug_server_run_line(dump);
  const double census_rate = static_cast<double>(kRecords) / seconds_since(t0);
  std::remove(path.c_str());
  if (reply.find("\"rows\":2000000") == std::string::npos) {
    std::fprintf(stderr, "census dump failed: %s", reply.c_str());
    return 1;
  }
  std::printf("census CSV: %.2f M rows/s (target 1 M rows/s)\n", census_rate / 1e6);

  // Triangle ring: 65,536 recorded, 16,384 listed per reply.
  for (uint32_t i = 0; i < 65536; ++i) {
    PgxpTriangleRecord r{};
    r.frame = i / 512;
    r.packet = 0x80100000u + 32 * (i % 4096);
    r.command = 0x24;
    for (int v = 0; v < 3; ++v) {
      r.v[v].x = static_cast<int16_t>((i + 7 * v) % 640 - 320);
      r.v[v].y = static_cast<int16_t>((i + 5 * v) % 480 - 240);
      r.v[v].word = (static_cast<uint32_t>(r.v[v].y) << 16) | (static_cast<uint16_t>(r.v[v].x));
      r.v[v].x16 = r.v[v].x * 65536 + 0x4000;
      r.v[v].y16 = r.v[v].y * 65536 - 0x2000;
      r.v[v].depth = static_cast<uint16_t>(1000 + v);
      r.v[v].word_index = static_cast<uint8_t>(1 + 2 * v);
      r.v[v].found = 2;
    }
    pgxp_note_triangle_detail(&r);
  }
  constexpr int kTriReplies = 60;
  size_t bytes = 0;
  t0 = clock_type::now();
  for (int i = 0; i < kTriReplies; ++i)
    bytes += debug_server_run_line("{\"cmd\":\"pgxp_tri_ring\",\"id\":2,\"count\":16384}").size();
  const double tri_rate = kTriReplies / seconds_since(t0);
  std::printf("pgxp_tri_ring (16,384 triangles): %.1f replies/s, %zu bytes each (target 20/s)\n", tri_rate,
              bytes / kTriReplies);

  constexpr int kUiReplies = 2000;
  bytes = 0;
  t0 = clock_type::now();
  for (int i = 0; i < kUiReplies; ++i) bytes += debug_server_run_line("{\"cmd\":\"ws_ui_groups\",\"id\":3}").size();
  const double ui_rate = kUiReplies / seconds_since(t0);
  std::printf("ws_ui_groups: %.0f replies/s, %zu bytes each (target 200/s)\n", ui_rate, bytes / kUiReplies);
  return 0;
}
