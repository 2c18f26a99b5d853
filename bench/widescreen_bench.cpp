// Widescreen cost per primitive: one recorded frame of 4,000 mixed
// primitives (flat and shaded triangles, textured quads, sprites and lines;
// a fifth sprite-tagged) is decoded and drawn by the software renderer at
// scale 1, with widescreen off, in native wide 16:9 (with and without a
// view) and in stretch with automatic UI squashing (one prepass per frame).
// The difference is the work widescreen adds. Then one prepass of an
// ordering table of 8,192 nodes with 2,048 interface items.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/gpu_bench_setup.h"
#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "gpu/gp0_precise.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_config.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_view.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPackets = 0x80100000u;
constexpr int kPrimitives = 4000;

struct Packet {
  uint32_t node;
  std::vector<uint32_t> words;
};

uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

std::vector<Packet> record_frame() {
  std::vector<Packet> frame;
  uint32_t node = kPackets;
  for (int i = 0; i < kPrimitives; ++i) {
    const int x = (i * 37) % 360 - 20, y = (i * 53) % 220;
    Packet p{node, {}};
    switch (i % 5) {
      case 0: p.words = {0x20000000u | uint32_t(i & 0xFFFF), xy(x, y), xy(x + 24, y), xy(x, y + 18)}; break;
      case 1: p.words = {0x300000FFu, xy(x, y), 0x0000FF00u, xy(x + 20, y + 4), 0x00FF0000u, xy(x + 4, y + 16)}; break;
      case 2:
        p.words = {0x2C808080u,   xy(x, y), (480u << 6) << 16,  xy(x + 16, y), 8u << 16 | 16u,
                   xy(x, y + 16), 16u << 8, xy(x + 16, y + 16), 16u << 8 | 16u};
        break;
      case 3: p.words = {0x7C808080u, xy(x, y), (480u << 6) << 16}; break;
      default: p.words = {0x40FFFFFFu, xy(x, y), xy(x + 30, y + 7)}; break;
    }
    for (size_t k = 0; k < p.words.size(); ++k) psx_host_write_word(node + 4 + uint32_t(k) * 4, p.words[k]);
    psx_host_write_word(node, 0x00FFFFFFu);
    node += 64;
    frame.push_back(std::move(p));
  }
  return frame;
}

uint32_t read_half(uint32_t addr) {
  uint32_t w = 0;
  psx_peek_word(addr & ~3u, &w);
  return (addr & 2) ? w >> 16 : w & 0xFFFF;
}

// Links the recorded packets into one ordering table: an empty bucket node,
// the first 1,000 packets, a second empty node, then the other 3,000 in front.
uint32_t link_frame(const std::vector<Packet>& frame) {
  constexpr uint32_t kBuckets = 0x80170000u;
  std::vector<uint32_t> order = {kBuckets};
  for (size_t i = 0; i < frame.size(); ++i) {
    if (i == 1000) order.push_back(kBuckets + 4);
    order.push_back(frame[i].node);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t next = i + 1 < order.size() ? (order[i + 1] & 0xFFFFFFu) : 0xFFFFFFu;
    uint32_t n = 0;
    for (const Packet& p : frame)
      if (p.node == order[i]) n = uint32_t(p.words.size());
    psx_host_write_word(order[i], n << 24 | next);
  }
  return kBuckets;
}

uint32_t g_prepass_list = 0;  // walked once per frame when set

double run(const std::vector<Packet>& frame, const char* what) {
  CPUState cpu{};
  cpu.read_half = read_half;
  long frames = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    ++s_frame_count;
    if (g_prepass_list) gpu_ws_prepass_linked_list(g_prepass_list);
    for (size_t i = 0; i < frame.size(); i += 5) {
      cpu.gpr[4] = frame[i].node;
      psx_ws_sprite_tag(&cpu);
    }
    for (const Packet& p : frame) {
      gpu_set_gp0_source(p.node + 4);
      for (uint32_t w : p.words) gpu_write_gp0(w);
    }
    ++frames;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 1.0);
  const double ns = seconds * 1e9 / double(frames) / kPrimitives;
  std::printf("%-26s %8.1f ns per primitive, %6.2f ms per frame (%ld frames)\n", what, ns,
              seconds * 1e3 / double(frames), frames);
  return ns;
}

// prepare_precise_triangle alone with geometry correction on: a third of
// the vertices carry a tracked shadow, the rest fall back to the cache.
double precise_triangles() {
  gte_geometry_correction_set(1);
  constexpr uint32_t kTri = 0x80180000u;
  const uint32_t words[4] = {0x20000000u, xy(10, 10), xy(30, 10), xy(10, 30)};
  for (int k = 0; k < 4; ++k) psx_host_write_word(kTri + 4u * uint32_t(k), words[k]);
  if (PGXPValue* v = pgxp_ptr(kTri + 4)) {
    *v = PGXPValue{};
    v->x = 10 * 65536 + 32768;
    v->y = 10 * 65536;
    v->z = 300;
    v->flags = 7;
    v->value = words[1];
    v->generation = pgxp_test_generation();
  }
  gpu_set_gp0_source(kTri);
  for (uint32_t w : words) gpu_write_gp0(w);  // leaves the words in the command buffer
  const int32_t xs[3] = {10, 30, 10}, ys[3] = {10, 10, 30};
  long calls = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 4000; ++i) prepare_precise_triangle(1, 2, 3, xs, ys);
    calls += 4000;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 1.0);
  gte_geometry_correction_set(0);
  const double ns = seconds * 1e9 / double(calls);
  std::printf(
      "prepare_precise_triangle   %8.1f ns per triangle (target <= 125), %.2f %% of a 60 Hz frame for "
      "4000\n",
      ns, ns * 4000 / (1e9 / 60.0) * 100.0);
  return ns;
}

// One prepass over 8,192 nodes of which 2,048 carry a small rectangle in
// the front bucket.
void prepass_bench() {
  constexpr uint32_t kList = 0x80080000u, kItems = 0x80120000u;
  uint32_t items = 0;
  std::vector<uint32_t> order;
  for (int i = 0; i < 8192; ++i) {
    const bool item = i >= 8192 - 2048;
    order.push_back(item ? kItems + 16u * items++ : kList + 4u * uint32_t(i));
  }
  items = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t next = i + 1 < order.size() ? (order[i + 1] & 0xFFFFFFu) : 0xFFFFFFu;
    const bool item = order[i] >= kItems;
    psx_host_write_word(order[i], (item ? 3u << 24 : 0u) | next);
    if (item) {
      const int x = int(items % 16) * 20, y = int(items / 16 % 16) * 14;
      psx_host_write_word(order[i] + 4, 0x60808080u);
      psx_host_write_word(order[i] + 8, xy(x, y));
      psx_host_write_word(order[i] + 12, 8u << 16 | 12u);
      ++items;
    }
  }
  long walks = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    gpu_ws_prepass_linked_list(kList);
    ++walks;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 1.0);
  std::printf("prepass of 8192 nodes       %8.3f ms per walk (target < 1), %u items kept\n",
              seconds * 1e3 / double(walks), ws_ui.item_count);
}

}  // namespace

int main() {
  gpu_bench_setup();
  sw_renderer_set_scale(1);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x03000000u);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
  psx_host_write_word(0x80050000u, 160);
  const std::vector<Packet> frame = record_frame();
  gpu_ws_configure(4, 3, 0x80050000u, 0, 0);
  const double off = run(frame, "widescreen off");
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0x80050000u, 0, 2);
  const double wide = run(frame, "native wide 16:9");
  const double added = wide - off;
  std::printf("added %.1f ns per primitive (target <= 80), %.2f %% of a 60 Hz frame for %d primitives\n", added,
              added * kPrimitives / (1e9 / 60.0) * 100.0, kPrimitives);
  gpu_ws_set_manual_view_anchor(1, 10);
  const double view = run(frame, "native wide, tags, view");
  std::printf("added %.1f ns per primitive with the view (target <= 80)\n", view - off);
  gpu_ws_set_manual_view_anchor(0, 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
  g_prepass_list = link_frame(frame);
  const double stretch = run(frame, "stretch, automatic UI");
  std::printf("added %.1f ns per primitive in stretch with the prepass (target <= 80), %u items\n", stretch - off,
              ws_ui.item_count);
  g_prepass_list = 0;
  prepass_bench();
  gpu_ws_set_auto_ui_squash(0);
  gpu_ws_configure(4, 3, 0, 0, 0);
  precise_triangles();
  return 0;
}
