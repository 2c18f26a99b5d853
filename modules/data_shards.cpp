// Data shards: record once, replay while the inputs hold. Emulation thread
// only. The flag arrays are allocated on the first recording and cleared page
// by page afterwards; shards are never freed.
#include "modules/data_shards.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bounded_text.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/file_io.h"
#include "core/hash.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kIndexSpace = 0x800400u;
constexpr uint32_t kScratchIndex = 0x800000u;
constexpr uint32_t kPageCount = 2049;
constexpr uint32_t kByteBudget = 0x400000u;
constexpr uint32_t kMagic = 0x31534450u;  // "PDS1"
constexpr uint32_t kCycleStep = 2048;

struct Range {
  uint32_t index, length;
};

struct Shard {
  uint32_t key;
  uint32_t args[4];
  uint32_t crc;
  std::vector<Range> reads;
  std::vector<uint8_t> read_data;
  std::vector<Range> writes;
  std::vector<uint8_t> write_data;
  uint32_t outputs[19];
  uint64_t cycles;
  uint64_t replays;
  Shard *next;
};

enum PoisonCause { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale };

struct Recorder {
  std::vector<uint8_t> read_flag, write_flag, first_value;
  bool page_touched[kPageCount] = {};
  std::vector<uint32_t> pages;
  uint32_t bytes = 0;
  bool poisoned = false;
  bool over_budget = false;  // shard data reached its limit when armed
  CPUState *cpu = nullptr;
  uint32_t key = 0, sp = 0, ra = 0;
  uint32_t args[4] = {};
  uint64_t cycle = 0;
};

bool s_shards_enabled = false;
Recorder *s_rec = nullptr;
Shard *s_buckets[64] = {};
uint64_t s_data_bytes = 0;
DsStats s_stats = {};
std::string s_folder;

uint8_t *byte_at(uint32_t index) {
  return index < kScratchIndex ? memory_get_ram_ptr() + index : memory_get_scratchpad_ptr() + (index - kScratchIndex);
}

void poison(PoisonCause cause) {
  if (!g_ds_recording || !s_rec || s_rec->poisoned) return;
  s_rec->poisoned = true;
  ++s_stats.captures_poisoned;
  s_stats.last_poison_key = s_rec->key;
  switch (cause) {
    case kPoisonMmio: ++s_stats.poison_mmio; break;
    case kPoisonDma: ++s_stats.poison_dma; break;
    case kPoisonThread: ++s_stats.poison_thread; break;
    case kPoisonBudget: ++s_stats.poison_budget; break;
    case kPoisonStale: ++s_stats.poison_stale; break;
  }
}

// -1 ignored (BIOS and above), -2 I/O or unmapped, else the byte index.
int64_t index_of(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys <= 0x7FFFFFu) return phys & g_psx_ram_mask;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return int64_t(phys) - 0x1F000000;
  if (phys <= 0x1FBFFFFFu) return -2;
  return -1;
}

void touch_page(Recorder &r, uint32_t index) {
  const uint32_t page = index >> 12;
  if (!r.page_touched[page]) {
    r.page_touched[page] = true;
    r.pages.push_back(page);
  }
}

// One byte of an access: true to go on with the next byte.
bool note_byte(uint32_t address, bool write) {
  Recorder &r = *s_rec;
  if (r.over_budget) {
    poison(kPoisonBudget);
    return false;
  }
  const int64_t at = index_of(address);
  if (at == -1) return true;
  if (at == -2) {
    poison(kPoisonMmio);
    return false;
  }
  const uint32_t i = uint32_t(at);
  if (r.read_flag[i] || r.write_flag[i]) {
    if (write && !r.write_flag[i]) r.write_flag[i] = 1;
    return true;
  }
  if (r.bytes >= kByteBudget) {
    poison(kPoisonBudget);
    return false;
  }
  ++r.bytes;
  touch_page(r, i);
  if (write) {
    r.write_flag[i] = 1;
  } else {
    r.read_flag[i] = 1;
    r.first_value[i] = *byte_at(i);
  }
  return true;
}

void note(uint32_t address, uint32_t size, bool write) {
  if (!s_rec || s_rec->poisoned) return;
  for (uint32_t k = 0; k < size; ++k)
    if (!note_byte(address + k, write)) return;
}

void clear_recording(Recorder &r) {
  for (uint32_t page : r.pages) {
    const uint32_t first = page << 12;
    const uint32_t len = std::min<uint32_t>(4096, kIndexSpace - first);
    std::memset(r.read_flag.data() + first, 0, len);
    std::memset(r.write_flag.data() + first, 0, len);
    r.page_touched[page] = false;
  }
  r.pages.clear();
  r.bytes = 0;
  r.poisoned = false;
  r.over_budget = false;
}

// Maximal runs of flagged bytes over the touched pages in ascending order.
void collect(const Recorder &r, const std::vector<uint8_t> &flags, std::vector<Range> *ranges,
             std::vector<uint8_t> *data, bool first_values) {
  std::vector<uint32_t> pages = r.pages;
  std::sort(pages.begin(), pages.end());
  bool open = false;
  uint32_t expected_next = 0;
  for (uint32_t page : pages) {
    const uint32_t first = page << 12;
    const uint32_t end = std::min<uint32_t>(first + 4096, kIndexSpace);
    for (uint32_t i = first; i < end; ++i) {
      if (!flags[i]) {
        open = false;
        continue;
      }
      if (open && i == expected_next) ++ranges->back().length;
      else ranges->push_back(Range{i, 1});
      open = true;
      expected_next = i + 1;
      data->push_back(first_values ? r.first_value[i] : *byte_at(i));
    }
  }
}

void write_file(const Shard &s) {
  if (s_folder.empty()) return;
  std::vector<uint8_t> out(124 + 8 * (s.reads.size() + s.writes.size()) + s.read_data.size() + s.write_data.size());
  uint8_t *p = out.data();
  le_bytes::put32(p + 0, kMagic);
  le_bytes::put32(p + 4, s.key);
  le_bytes::put64(p + 8, s.cycles);
  le_bytes::put32(p + 16, uint32_t(s.reads.size()));
  le_bytes::put32(p + 20, uint32_t(s.writes.size()));
  le_bytes::put32(p + 24, uint32_t(s.read_data.size()));
  le_bytes::put32(p + 28, uint32_t(s.write_data.size()));
  for (int i = 0; i < 4; ++i) le_bytes::put32(p + 32 + 4 * i, s.args[i]);
  for (int i = 0; i < 19; ++i) le_bytes::put32(p + 48 + 4 * i, s.outputs[i]);
  size_t o = 124;
  for (const Range &r : s.reads) {
    le_bytes::put32(p + o, r.index);
    le_bytes::put32(p + o + 4, r.length);
    o += 8;
  }
  if (!s.read_data.empty()) std::memcpy(p + o, s.read_data.data(), s.read_data.size());
  o += s.read_data.size();
  for (const Range &r : s.writes) {
    le_bytes::put32(p + o, r.index);
    le_bytes::put32(p + o + 4, r.length);
    o += 8;
  }
  if (!s.write_data.empty()) std::memcpy(p + o, s.write_data.data(), s.write_data.size());
  char name[32];
  std::snprintf(name, sizeof name, "/%08X_%08X.dss", unsigned(s.key), unsigned(s.crc));
  const std::string path = s_folder + name;
  file_replace(path, std::string_view(reinterpret_cast<const char *>(out.data()), out.size()), nullptr,
               {.temp_suffix = ".tmp", .sync = true});
}

bool inputs_hold(const Shard &s) {
  size_t o = 0;
  for (const Range &r : s.reads) {
    if (std::memcmp(byte_at(r.index), s.read_data.data() + o, r.length) != 0) return false;
    o += r.length;
  }
  return true;
}

void apply(CPUState *cpu, Shard &s) {
  size_t o = 0;
  for (const Range &r : s.writes) {
    for (uint32_t k = 0; k < r.length; ++k) {
      const uint32_t i = r.index + k;
      psx_write_byte(i < kScratchIndex ? 0x80000000u + i : i + 0x1F000000u, s.write_data[o + k]);
    }
    if (r.index < kScratchIndex) dirty_ram_mark_executable_range(r.index, r.length);
    o += r.length;
  }
  for (int i = 0; i < 15; ++i) cpu->gpr[1 + i] = s.outputs[i];
  cpu->gpr[24] = s.outputs[15];
  cpu->gpr[25] = s.outputs[16];
  cpu->hi = s.outputs[17];
  cpu->lo = s.outputs[18];
  s_stats.bytes_replayed += s.write_data.size();
  for (uint64_t left = s.cycles; left > 0;) {
    const uint32_t step = uint32_t(std::min<uint64_t>(left, kCycleStep));
    psx_advance_cycles(step);
    psx_check_interrupts_at(cpu, cpu->gpr[31]);
    left -= step;
  }
  s_stats.cyc_credited += s.cycles;
}

}  // namespace

extern "C" {

uint64_t g_ds_data_limit = 256ull << 20;

void ds_note_read(uint32_t address, uint32_t size) { note(address, size, false); }
void ds_note_write(uint32_t address, uint32_t size) { note(address, size, true); }
void ds_note_dma_write(void) { poison(kPoisonDma); }
void ds_note_thread_switch(void) { poison(kPoisonThread); }
void ds_note_mmio(void) { poison(kPoisonMmio); }

void ds_init(const char *cache_root, const char *game_id) {
  s_folder.clear();
  if (cache_root && *cache_root) s_folder = std::string(cache_root) + "/" + (game_id ? game_id : "") + "/datashards";
}

int32_t g_ds_enabled = 0;

void ds_set_enabled(int on) {
  s_shards_enabled = on != 0;
  g_ds_enabled = s_shards_enabled ? 1 : 0;
}
int ds_enabled(void) { return s_shards_enabled ? 1 : 0; }

int psx_datashard_enter(CPUState *cpu, uint32_t key) {
  if (!s_shards_enabled || !cpu) return 0;
  ++s_stats.enters;
  s_stats.last_key = key;
  if (g_ds_recording) {
    if (cpu == s_rec->cpu && key != s_rec->key) return 0;
    poison(kPoisonStale);
    return 0;
  }
  for (Shard *s = s_buckets[(key >> 2) & 63]; s; s = s->next) {
    if (s->key != key || std::memcmp(s->args, cpu->gpr + 4, sizeof s->args) != 0) continue;
    if (!inputs_hold(*s)) {
      ++s_stats.verify_fail;
      continue;
    }
    ++s_stats.replays;
    ++s->replays;
    apply(cpu, *s);
    cpu->pc = cpu->gpr[31];
    return 1;
  }
  if (!s_rec) {
    Recorder *r = new (std::nothrow) Recorder();
    if (!r) return 0;
    try {
      r->read_flag.assign(kIndexSpace, 0);
      r->write_flag.assign(kIndexSpace, 0);
      r->first_value.assign(kIndexSpace, 0);
    } catch (...) {
      delete r;
      return 0;
    }
    s_rec = r;
  }
  Recorder &r = *s_rec;
  clear_recording(r);
  r.cpu = cpu;
  r.key = key;
  r.sp = cpu->gpr[29];
  r.ra = cpu->gpr[31];
  std::memcpy(r.args, cpu->gpr + 4, sizeof r.args);
  r.cycle = psx_get_cycle_count();
  r.over_budget = s_data_bytes >= g_ds_data_limit;
  g_ds_recording = 1;
  ++s_stats.captures_armed;
  return 0;
}

void psx_datashard_ret(CPUState *cpu) {
  if (!g_ds_recording || !s_rec) return;
  Recorder &r = *s_rec;
  if (cpu != r.cpu || cpu->gpr[29] != r.sp || cpu->gpr[31] != r.ra) return;
  g_ds_recording = 0;
  if (!r.poisoned) {
    Shard *s = new (std::nothrow) Shard();
    if (s) {
      s->key = r.key;
      std::memcpy(s->args, r.args, sizeof s->args);
      collect(r, r.read_flag, &s->reads, &s->read_data, true);
      collect(r, r.write_flag, &s->writes, &s->write_data, false);
      s->crc = crc32_compute(s->read_data.data(), s->read_data.size());
      for (int i = 0; i < 15; ++i) s->outputs[i] = cpu->gpr[1 + i];
      s->outputs[15] = cpu->gpr[24];
      s->outputs[16] = cpu->gpr[25];
      s->outputs[17] = cpu->hi;
      s->outputs[18] = cpu->lo;
      s->cycles = psx_get_cycle_count() - r.cycle;
      s->replays = 0;
      Shard *&head = s_buckets[(s->key >> 2) & 63];
      s->next = head;
      head = s;
      s_data_bytes += s->read_data.size() + s->write_data.size();
      ++s_stats.captures_ok;
      ++s_stats.shards;
      write_file(*s);
    }
  }
  clear_recording(r);
}

int ds_stats_json(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  const DsStats &s = s_stats;
  t.put(
      "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
      "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_shards_enabled ? 1 : 0, static_cast<unsigned long long>(s.enters), static_cast<unsigned long long>(s.replays),
      static_cast<unsigned long long>(s.captures_armed), static_cast<unsigned long long>(s.captures_ok),
      static_cast<unsigned long long>(s.captures_poisoned), static_cast<unsigned long long>(s.verify_fail),
      unsigned(s.shards), static_cast<unsigned long long>(s.bytes_replayed),
      static_cast<unsigned long long>(s.cyc_credited), g_ds_recording ? 1 : 0, unsigned(s.last_key),
      unsigned(s.last_poison_key), unsigned(s.poison_mmio), unsigned(s.poison_dma), unsigned(s.poison_thread),
      unsigned(s.poison_budget), unsigned(s.poison_stale));
  return t.full();
}

void ds_get_stats(DsStats *out) {
  if (out) *out = s_stats;
}

void ds_reset_for_tests(void) {
  s_shards_enabled = false;
  g_ds_enabled = 0;
  if (s_rec) clear_recording(*s_rec);
  g_ds_recording = 0;
  for (Shard *&b : s_buckets) {
    while (b) {
      Shard *next = b->next;
      delete b;
      b = next;
    }
  }
  s_data_bytes = 0;
  s_stats = {};
  g_ds_data_limit = 256ull << 20;
}

}  // extern "C"
