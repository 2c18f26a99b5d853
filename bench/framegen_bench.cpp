// Frame-generation figures on the render thread's CPU side: the camera fit
// of 3,000 sourced vertices (target 2 ms), their placement (target 1 ms)
// and the recording of executed commands (target 150 ns each, the least of
// several runs: the machine may be shared). Then a generated picture of a
// heavy turning scene (2,000 textured triangles) by replay (method 0) and
// by reprojection (method 1) at scales 1 and 2, stated as work: the
// fragment-shader invocations and primitives the GPU counts for it
// (GL_ARB_pipeline_statistics_query; targets: reprojection at most 0.6x
// replay's fragments at 2x and at most 0.35x at 1x), which do not depend on
// whether a GPU or a software rasterizer draws. The wall-clock times follow
// beside them, labelled with the renderer (on a software rasterizer a
// full-screen fill costs what it costs). The scene is a wall, alone, with
// 100 boxes in front of it whose edges the warp has to take cell by cell,
// or with a HUD (flat pictures the resolve takes from the real picture).
// The class pass runs once per flip and is shown apart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <SDL3/SDL_video.h>

#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"
#include "framegen/fg_record.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_fg_replay.h"
#include "render_gl/gl_fg_reproject.h"
#include "render_gl/gl_internal.h"
#include "bench_gl.h"
#include "support/fg_list_builder.h"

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

// A wall of textured triangles across the display, its depth growing from
// 300 on the left to 900 on the right, every vertex sourced and following
// the camera; and the fit of a 2 degree turn onto it. With boxes, 100
// boxes of 16 x 12 pixels at depth 150 stand in front of a wall of 1,800
// triangles (2,000 triangles either way). With a HUD, 12 unsourced
// pictures follow the wall: ten 8 x 10 pixel digits along the top and a
// 120 x 6 pixel bar near the bottom.
enum class Scene { kWall, kBoxes, kHud };
void heavy_scene(kelvantor::test::FgListBuilder* b, std::vector<FgVertFit>* verts, FgCamFit* fit, Scene scene) {
  const bool boxes = scene == Scene::kBoxes;
  const int kCols = 50, kRowsN = boxes ? 18 : 20;
  constexpr float kH = 200, kCx = 160, kCy = 120;
  uint32_t key = 1;
  float box_z = 0;
  auto vertex = [&](FgPrim* p, int v, float x, float y) {
    const float Z = box_z > 0 ? box_z : 300 + 600 * x / 320;
    p->x[v] = x, p->y[v] = y, p->src_key[v] = key++;
    p->src_pos[3 * v] = (x - kCx) * Z / kH, p->src_pos[3 * v + 1] = (y - kCy) * Z / kH;
    p->src_pos[3 * v + 2] = Z, p->src_scale[v] = kH, p->z[v] = Z;
  };
  auto quad = [&](float x0, float y0, float x1, float y1) {
    const float xs[2][3] = {{x0, x1, x0}, {x1, x1, x0}}, ys[2][3] = {{y0, y0, y1}, {y0, y1, y1}};
    for (int t = 0; t < 2; ++t) {
      FgPrim p{};
      p.view_key = 1;
      for (int v = 0; v < 3; ++v) vertex(&p, v, xs[t][v], ys[t][v]);
      b->triangle(p, 11);
      for (int v = 0; v < 3; ++v) verts->push_back(FgVertFit{1, 0, 1, {}});
    }
  };
  for (int r = 0; r < kRowsN; ++r)
    for (int c = 0; c < kCols; ++c) {
      const float x0 = 320.0f * c / kCols, x1 = 320.0f * (c + 1) / kCols;
      const float y0 = 240.0f * r / kRowsN, y1 = 240.0f * (r + 1) / kRowsN;
      quad(x0, y0, x1, y1);
    }
  box_z = 150;
  for (int i = 0; boxes && i < 100; ++i) {
    const float x0 = 8.0f + 30.0f * float(i % 10), y0 = 6.0f + 23.0f * float(i / 10);
    quad(x0, y0, x0 + 16, y0 + 12);
  }
  auto flat_quad = [&](float x0, float y0, float x1, float y1) {
    const float xs[2][3] = {{x0, x1, x0}, {x1, x1, x0}}, ys[2][3] = {{y0, y0, y1}, {y0, y1, y1}};
    for (int t = 0; t < 2; ++t) {
      FgPrim p{};
      p.key = 900, p.view_key = 0x900;
      for (int v = 0; v < 3; ++v) p.x[v] = xs[t][v], p.y[v] = ys[t][v];
      b->triangle(p, 11);
      for (int v = 0; v < 3; ++v) verts->push_back(FgVertFit{0, -1, 0, {}});
    }
  };
  for (int i = 0; scene == Scene::kHud && i < 10; ++i)
    flat_quad(12.0f + 10.0f * float(i), 8, 20.0f + 10.0f * float(i), 18);
  if (scene == Scene::kHud) flat_quad(100, 220, 220, 226);
  *fit = FgCamFit{};
  fit->ok = 1, fit->view_count = 1;
  FgCamView& v = fit->views[0];
  v.key = 1, v.ok = 1;
  v.rect[2] = 320, v.rect[3] = 240;
  const double a = 2.0 * M_PI / 180.0;
  v.q[0] = std::cos(a / 2), v.q[2] = std::sin(a / 2);
}

// Milliseconds of `draw` until the GPU finished, the least of `runs`: on
// a shared machine a run only ever gets slower.
template <class F>
double gl_ms(int runs, F draw) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    glFinish();
    const auto t0 = Clock::now();
    draw(i);
    glFinish();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

// GL_ARB_pipeline_statistics_query's counters read here.
constexpr GLenum kFragmentInvocations = 0x82F4;  // GL_FRAGMENT_SHADER_INVOCATIONS_ARB
constexpr GLenum kClippingInput = 0x82F6;        // GL_CLIPPING_INPUT_PRIMITIVES_ARB

// The work the GPU counted for one call of `draw`.
struct Work {
  uint64_t fragments = 0, primitives = 0;
};

bool have_statistics() {
  return SDL_GL_ExtensionSupported("GL_ARB_pipeline_statistics_query") && glGenQueries && glBeginQuery && glEndQuery &&
         glGetQueryObjectui64v && glDeleteQueries;
}

template <class F>
Work work_of(F draw) {
  GLuint q[2] = {};
  glGenQueries(2, q);
  glBeginQuery(kFragmentInvocations, q[0]);
  glBeginQuery(kClippingInput, q[1]);
  draw();
  glEndQuery(kClippingInput);
  glEndQuery(kFragmentInvocations);
  GLuint64 v[2] = {};
  glGetQueryObjectui64v(q[0], GL_QUERY_RESULT, &v[0]);
  glGetQueryObjectui64v(q[1], GL_QUERY_RESULT, &v[1]);
  glDeleteQueries(2, q);
  return Work{uint64_t(v[0]), uint64_t(v[1])};
}

int generated_pictures() {
  kelvantor::bench::GlBenchWindow bench;
  if (!bench.open("kelvantor_bench_framegen")) return 1;
  std::vector<uint16_t> vram(1024 * 512, 0);
  bool stats = false;
  std::string renderer = "?";
  for (Scene what : {Scene::kWall, Scene::kBoxes, Scene::kHud}) {
  kelvantor::test::FgListBuilder b;
  std::vector<FgVertFit> verts;
  FgCamFit fit{};
  heavy_scene(&b, &verts, &fit, what);
  // The frame's state at its start: drawing into the whole display, colours
  // unmodulated (a replay restores it; a draw area of nothing would leave
  // every triangle out).
  int32_t* snap = b.l.snapshot;
  snap[8] = snap[9] = snap[10] = 128;
  snap[12] = 0, snap[13] = 0, snap[14] = 319, snap[15] = 239;
  const FgFrameList& list = b.done(0, 0, 320, 240);
  std::vector<float> px(size_t(list.prims.count) * 3), py(px.size());
  double replay2 = 0, reproject2 = 0;
  double ratio[3] = {};  // fragments, reprojection / replay, by scale
  const char* scene = what == Scene::kBoxes ? "wall and 100 boxes" : (what == Scene::kHud ? "wall and a HUD" : "wall");
  for (int scale : {1, 2}) {
    GL_BACKEND.set_scale(scale);
    GL_BACKEND.init(vram.data());
    if (!gl_renderer_init_context(bench.window())) {
      std::fprintf(stderr, "kelvantor_bench_framegen: no OpenGL pipeline at %dx\n", scale);
      return 1;
    }
    kelvantor::bench::gl_bench_draw_state(GL_BACKEND);
    stats = have_statistics();
    if (const GLubyte* r = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(r);
    auto replay_picture = [&]() {
      fg_cam_place(&list.prims, &fit, verts.data(), px.data(), py.data(), nullptr, 0.5);
      glr::fg_replay_list(list, px.data(), py.data());
      glr::break_and_flush(126);
    };
    const double real = gl_ms(16, [&](int) { glr::fg_replay_list(list, nullptr, nullptr); });
    const double replay = gl_ms(16, [&](int) { replay_picture(); });
    const Work replay_work = stats ? work_of(replay_picture) : Work{};
    if (!glr::rp_resources()) {
      std::fprintf(stderr, "kelvantor_bench_framegen: no reprojection programs\n");
      return 1;
    }
    glr::rp_capture_last_scene(list, 1);
    glr::RpFrameIn in{};
    in.base = &list, in.base_index = 1, in.fit = &fit, in.verts = verts.data();
    // A warm-up flip (the programs are compiled at their first draw), then
    // one flip's class pass and the pictures of that flip.
    in.phase = 0.5, in.flips = 0;
    glr::fg_reproject(in, glr::s_hr_fbo, 0, 0, 320, 240, scale);
    const uint64_t passes0 = glr::rp_counters().class_passes;
    const double first = gl_ms(1, [&](int) {
      in.phase = 0.5, in.flips = 1;
      glr::fg_reproject(in, glr::s_hr_fbo, 0, 0, 320, 240, scale);
    });
    const double class_cpu = glr::rp_counters().t_z_ms;
    const double reproject = gl_ms(16, [&](int i) {
      in.phase = 0.1 + 0.1 * (i % 8);
      glr::fg_reproject(in, glr::s_hr_fbo, 0, 0, 320, 240, scale);
    });
    const Work reproject_work = stats ? work_of([&]() {
      in.phase = 0.5;
      glr::fg_reproject(in, glr::s_hr_fbo, 0, 0, 320, 240, scale);
    })
                                      : Work{};
    // The class pass of a new flip alone.
    const Work class_work = stats ? work_of([&]() {
      in.phase = 0.5, in.flips = 2;
      glr::fg_reproject(in, glr::s_hr_fbo, 0, 0, 320, 240, scale);
    })
                                  : Work{};
    const glr::RpCounters c = glr::rp_counters();
    if (stats) {
      ratio[scale] = double(reproject_work.fragments) / double(std::max<uint64_t>(replay_work.fragments, 1));
      std::printf(
          "%s, scale %dx, %u triangles, work of one picture: replay %llu fragments, %llu primitives; "
          "reprojection %llu fragments (%.2fx replay), %llu primitives; its class pass once a flip %llu "
          "fragments, %llu primitives\n",
          scene, scale, list.prims.count, static_cast<unsigned long long>(replay_work.fragments),
          static_cast<unsigned long long>(replay_work.primitives),
          static_cast<unsigned long long>(reproject_work.fragments), ratio[scale],
          static_cast<unsigned long long>(reproject_work.primitives),
          static_cast<unsigned long long>(
              class_work.fragments > reproject_work.fragments ? class_work.fragments - reproject_work.fragments : 0),
          static_cast<unsigned long long>(class_work.primitives > reproject_work.primitives
                                              ? class_work.primitives - reproject_work.primitives
                                              : 0));
    }
    std::printf(
        "  wall clock on %s (least of 16 runs): real frame %.3f ms; replay %.3f ms (%.2f of real, %.1f %% of a "
        "33.3 ms flip); reprojection %.3f ms (%.2f of real, %.1f %% of a flip, %.2fx replay; class pass %.3f ms "
        "(%.3f ms CPU), %llu for a flip of 17 pictures, %llu fallbacks)\n",
        renderer.c_str(), real, replay, replay / real, 100 * replay / 33.3, reproject, reproject / real,
        100 * reproject / 33.3, reproject / replay, std::max(first - reproject, 0.0), class_cpu,
        static_cast<unsigned long long>(c.class_passes - passes0), static_cast<unsigned long long>(c.fallback));
    if (scale == 2) replay2 = replay, reproject2 = reproject;
    glr::rp_free();
    gl_renderer_shutdown();
  }
  if (stats) {
    std::printf(
        "  %s: reprojection's fragments against replay's: %.2fx at 1x (target <= 0.35x), %.2fx at 2x "
        "(target <= 0.6x)\n",
        scene, ratio[1], ratio[2]);
  } else {
    std::printf("  %s: no GL_ARB_pipeline_statistics_query on %s: the work is not counted, wall clock only\n", scene,
                renderer.c_str());
  }
  std::printf("  %s: wall clock on %s, reprojection against replay at 2x: %.2fx\n", scene, renderer.c_str(),
              reproject2 / replay2);
  }
  return 0;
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
  const int kPerFrame = 200000, kFrames = 10, kRuns = 5;
  uint64_t commands = 0;
  double c0 = 0, best_ns = 1e30;
  // The first two frames grow the reused storage and are not counted; then
  // runs of kFrames frames, the least taken.
  for (int f = -2; f < kFrames * kRuns; ++f) {
    if (f >= 0 && f % kFrames == 0) c0 = cpu_ms(), commands = 0;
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
    if (f >= 0 && f % kFrames == kFrames - 1) best_ns = std::min(best_ns, (cpu_ms() - c0) * 1e6 / double(commands));
  }
  std::printf("recording: %.1f ns CPU per executed command, the least of %d runs of %llu commands (target <= 150 ns)\n",
              best_ns, kRuns, static_cast<unsigned long long>(commands));
  fg_recorder_free(&rec);
  return generated_pictures();
}
