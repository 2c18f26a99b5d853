#include "fake_mod_runtime.h"

#include <cstring>

#include "cdrom/cdrom_mod_hooks.h"
#include "debug/host_span.h"
#include "mods/mod_runtime.h"

namespace fake {
namespace {
ModPlan g_plan;
std::vector<PatchCall> g_patch_calls;
std::vector<Span> g_spans;
uint64_t g_clock = 0;
int g_extent_reads = 0;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }
}  // namespace

ModPlan& plan() { return g_plan; }
void reset() {
  g_plan = ModPlan{};
  g_patch_calls.clear();
  g_spans.clear();
  g_extent_reads = 0;
}
const std::vector<PatchCall>& patch_calls() { return g_patch_calls; }
const std::vector<Span>& spans() { return g_spans; }
int extent_reads() { return g_extent_reads; }

}  // namespace fake

using fake::g_plan;

uint32_t mod_runtime_disc_extent_start() { return g_plan.extent.empty() ? 0 : g_plan.extent_start; }

uint32_t mod_runtime_disc_sector_count(uint32_t n) {
  if (mod_runtime_disc_extent_start() == 0) return n;
  const uint32_t end = g_plan.extent_start + uint32_t(g_plan.extent.size());
  return n > end ? n : end;
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* dst, size_t size) {
  const uint32_t start = mod_runtime_disc_extent_start();
  if (start == 0 || lba < start || lba - start >= g_plan.extent.size()) return 0;
  if (size < (raw ? 2352u : 2048u)) return 0;
  const auto& stored = g_plan.extent[lba - start];
  ++fake::g_extent_reads;
  if (!raw) {
    std::memcpy(dst, stored.data() + 8, 2048);
    return 1;
  }
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dst, sync, 12);
  const uint32_t t = lba + 150;
  dst[12] = fake::bcd(t / 4500);
  dst[13] = fake::bcd(t / 75 % 60);
  dst[14] = fake::bcd(t % 75);
  dst[15] = 2;
  std::memcpy(dst + 16, stored.data(), stored.size());
  return 1;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* sector, size_t length) {
  fake::g_patch_calls.push_back({lba, raw, length});
  for (const auto& p : g_plan.patches)
    if (p.lba == lba) sector[(raw ? 24 : 0) + p.user_offset] = p.value;
}

int mod_runtime_cdda_track_count() { return g_plan.cdda.empty() ? 0 : int(g_plan.cdda.size()) + 1; }

uint32_t mod_runtime_cdda_track_start(int i) {
  if (g_plan.cdda.empty()) return 0;
  if (i == 0) return g_plan.cdda.back().start + g_plan.cdda.back().length;
  if (i >= 2 && size_t(i - 2) < g_plan.cdda.size()) return g_plan.cdda[size_t(i - 2)].start;
  return 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, size_t size, uint32_t* source_lba) {
  if (g_plan.cdda.empty() || size < 2352) return 0;
  for (const auto& e : g_plan.cdda) {
    if (lba < e.start || lba - e.start >= e.length) continue;
    if (e.in_memory) {
      std::memcpy(dst, e.pcm.data() + size_t(lba - e.start) * 2352, 2352);
      return 1;
    }
    *source_lba = e.stock_lba + (lba - e.start);
    return 2;
  }
  return 0;
}

extern "C" uint64_t host_span_begin(void) { return ++fake::g_clock; }

extern "C" void host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg) {
  fake::g_spans.push_back({kind, start_us, arg});
}

// The disc reaches the fake through its mod table, as it reaches the mod
// runtime in the product; filled before any test runs.
namespace {
const bool g_fake_disc_view_filled = [] {
  CdromModHooks& t = g_cdrom_mod_hooks;
  t.disc_extent_start = mod_runtime_disc_extent_start;
  t.disc_sector_count = mod_runtime_disc_sector_count;
  t.read_disc_extent = mod_runtime_read_disc_extent;
  t.patch_disc_sector = mod_runtime_patch_disc_sector;
  t.cdda_track_count = mod_runtime_cdda_track_count;
  t.cdda_track_start = mod_runtime_cdda_track_start;
  t.read_cdda_sector = mod_runtime_read_cdda_sector;
  return true;
}();
}  // namespace
