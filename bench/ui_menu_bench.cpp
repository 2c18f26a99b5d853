// In-game menu and overlay costs: a 640x480 software-renderer frame, a page
// of 200 items (every row walks the whole item list), fetching an unchanged
// OSD text image, and rebuilding it after a change.  Targets: 2 ms, 5 ms,
// 100 ns and 50 us.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui_ingame/host_osd.h"
#include "ui_ingame/runtime_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
void measure(const char* what, double target_s, Body&& body) {
  long calls = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 16; ++i) body(calls++);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5);
  const double each = seconds / double(calls);
  const char* unit = each < 1e-6 ? "ns" : each < 1e-3 ? "us" : "ms";
  const double scale = each < 1e-6 ? 1e9 : each < 1e-3 ? 1e6 : 1e3;
  std::printf("%-40s %9.2f %s each (target %.0f %s) %s\n", what, each * scale, unit, target_s * scale, unit,
              each <= target_s ? "met" : "NOT met");
}

int get_value(void*, const TarvicRuntimeUiItem*, int* out) {
  *out = 3;
  return 1;
}

uint32_t fixed_clock() { return 1000; }

}  // namespace

int main() {
  std::vector<std::string> titles(200);
  std::vector<TarvicRuntimeUiItem> items(200);
  for (int i = 0; i < 200; ++i) {
    titles[i] = "Setting " + std::to_string(i);
    items[i] = {"bench.item", "Bench", titles[i].c_str(), "Help text", TARVIC_UI_KIND_INT, 0, 10, 1, nullptr, 0,
                nullptr};
  }
  TarvicRuntimeUiDesc d{};
  d.title = "Benchmark";
  d.subtitle = "Frame cost";
  d.items = items.data();
  d.item_count = 8;
  d.get = get_value;
  d.platform = "psx";
  std::vector<uint32_t> px(640 * 480, 0xFF336699u);

  TarvicRuntimeUi* small = tarvic_runtime_ui_create(&d);
  tarvic_runtime_ui_open_section(small, "Bench");
  measure("640x480 frame, 8 rows", 2e-3,
          [&](long) { tarvic_runtime_ui_render_argb8888(small, px.data(), 640, 480, 640 * 4); });
  tarvic_runtime_ui_destroy(small);

  d.item_count = 200;
  TarvicRuntimeUi* big = tarvic_runtime_ui_create(&d);
  tarvic_runtime_ui_open_section(big, "Bench");
  measure("page of 200 items (all rows)", 5e-3, [&](long) {
    TarvicRuntimeUiRow row;
    size_t n = tarvic_runtime_ui_view_row_count(big);
    for (size_t i = 0; i < n; ++i) tarvic_runtime_ui_view_row(big, i, &row);
  });
  measure("640x480 frame, 200-item page", 2e-3,
          [&](long) { tarvic_runtime_ui_render_argb8888(big, px.data(), 640, 480, 640 * 4); });
  tarvic_runtime_ui_destroy(big);

  KelvantorV4::host_osd::set_clock(fixed_clock);
  host_osd_set_status("Benchmark: an overlay line long enough to wrap onto a second line");
  const uint32_t* img;
  int32_t w, h;
  host_osd_image(&img, &w, &h);
  measure("unchanged OSD image fetch", 100e-9, [&](long) { host_osd_image(&img, &w, &h); });
  measure("OSD text image rebuild", 50e-6, [&](long i) {
    host_osd_set_status((i & 1) ? "Benchmark: an overlay line long enough to wrap onto a second line"
                                : "Benchmark: another overlay line that is long enough to wrap twice");
    host_osd_image(&img, &w, &h);
  });
  KelvantorV4::host_osd::set_clock(nullptr);
  return 0;
}
