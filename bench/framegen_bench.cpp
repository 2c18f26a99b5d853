// Frame-generation figures on the render thread's CPU side: the camera fit
// of 3,000 sourced vertices (target 2 ms), their placement (target 1 ms)
// and the recording of executed commands (target 150 ns each). The GPU side
// (a generated frame's cost against a real one) needs the generation tick,
// which this build does not have yet.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"
#include "framegen/fg_record.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of this thread, ms: the machine may be shared while it runs.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// 1,000 triangles of one view seen before and after a 0.05 rad yaw with a
// small step forward.
void make_views(std::vector<FgPrim>* first, std::vector<FgPrim>* second) {
  const double ang = 0.05, c = std::cos(ang), s = std::sin(ang);
  uint32_t seed = 2024;
  auto rnd = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * double(seed >> 8) / double(1u << 24);
  };
  for (int i = 0; i < 1000; ++i) {
    FgPrim a{}, b{};
    a.view_key = b.view_key = 1;
    for (int v = 0; v < 3; ++v) {
      const double X = rnd(-300, 300), Y = rnd(-200, 200), Z = rnd(200, 1200);
      const double bx = c * X + s * Z, by = Y, bz = -s * X + c * Z - 8;
      a.src_key[v] = b.src_key[v] = uint32_t(3 * i + v + 1);
      a.src_pos[3 * v] = float(X), a.src_pos[3 * v + 1] = float(Y), a.src_pos[3 * v + 2] = float(Z);
      b.src_pos[3 * v] = float(bx), b.src_pos[3 * v + 1] = float(by), b.src_pos[3 * v + 2] = float(bz);
      a.src_scale[v] = b.src_scale[v] = 256;
      a.x[v] = float(160 + 256 * X / Z), a.y[v] = float(120 + 256 * Y / Z);
      b.x[v] = float(160 + 256 * bx / bz), b.y[v] = float(120 + 256 * by / bz);
    }
    first->push_back(a);
    second->push_back(b);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<FgPrim> a, b;
  make_views(&a, &b);
  FgPrimList la{a.data(), uint32_t(a.size()), uint32_t(a.size())};
  FgPrimList lb{b.data(), uint32_t(b.size()), uint32_t(b.size())};
  FgCamParams params;
  fg_cam_defaults(&params);
  FgCamFit fit{};
  std::vector<FgVertFit> verts(lb.count * 3);
  std::vector<double> fit_ms, place_ms, fit_cpu, place_cpu;
  for (int run = 0; run < 50; ++run) {
    const auto t0 = Clock::now();
    const double c0 = cpu_ms();
    fg_cam_fit(&la, &lb, &params, &fit, verts.data());
    fit_cpu.push_back(cpu_ms() - c0);
    fit_ms.push_back(ms_since(t0));
  }
  std::vector<float> px(lb.count * 3), py(lb.count * 3);
  float margins[4][4];
  for (int run = 0; run < 50; ++run) {
    const auto t0 = Clock::now();
    const double c0 = cpu_ms();
    fg_cam_place(&lb, &fit, verts.data(), px.data(), py.data(), margins, 0.5);
    place_cpu.push_back(cpu_ms() - c0);
    place_ms.push_back(ms_since(t0));
  }
  std::printf(
      "camera fit, 3000 sourced vertices: %.3f ms median, %.3f ms CPU (target <= 2 ms; fit ok %d, %d inliers)\n",
      median(fit_ms), median(fit_cpu), fit.ok, fit.views[0].inliers);
  std::printf("placement, 3000 vertices: %.3f ms median, %.3f ms CPU (target <= 1 ms)\n", median(place_ms),
              median(place_cpu));

  // Recording: a frame of state changes, sources and triangles, 200,000
  // commands per frame.
  FgRecorder rec;
  FgLive live{};
  live.snapshot[14] = 319, live.snapshot[15] = 239;
  live.scale = 1;
  rec.buf[0][2] = 320, rec.buf[0][3] = 240;
  rec.nbuf = 1;
  FgSourceRecord src{};
  for (int k = 0; k < 3; ++k) src.keys[k] = k + 1, src.view[3 * k + 2] = 500, src.h[k] = 256;
  const int32_t tri[15] = {10, 10, 0, 0, 50, 10, 8, 0, 30, 40, 0, 8, 0x7C00, 0x0123, 0x808080};
  const int32_t colour[4] = {128, 128, 128, 0};
  // Frames alternate between two display buffers, so each present closes
  // the list drawn before it.
  rec.buf[1][1] = 240, rec.buf[1][2] = 320, rec.buf[1][3] = 240;
  rec.nbuf = 2;
  const int kPerFrame = 200000, kFrames = 10;
  uint64_t commands = 0;
  double c0 = 0;
  // The first two frames grow the reused storage and are not counted.
  for (int f = -2; f < kFrames; ++f) {
    if (f == 0) c0 = cpu_ms(), commands = 0;
    const int32_t y = (f & 1) * 240;
    live.snapshot[13] = y, live.snapshot[15] = y + 239;
    const int32_t present[6] = {0, y, 320, 240, 0, 0};
    for (int i = 0; i < kPerFrame / 3; ++i) {
      fg_record(&rec, live, 4, 0, colour, sizeof colour);
      fg_record(&rec, live, 38, 0, &src, sizeof src);
      fg_record(&rec, live, 11, 0, tri, sizeof tri);
      commands += 3;
    }
    fg_track_present(&rec, live, 31, present);
  }
  const double ns = (cpu_ms() - c0) * 1e6 / double(commands);
  std::printf("recording: %.1f ns CPU per executed command over %llu commands (target <= 150 ns)\n", ns,
              static_cast<unsigned long long>(commands));
  fg_recorder_free(&rec);
  return 0;
}
