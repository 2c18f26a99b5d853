// Instruction histogram at input boundaries: while a preloaded route runs,
// every instruction fetch between two port-1 samples of up to eight chosen
// frames is counted per PC, and each captured frame leaves its tables in the
// observer's folder. Fixed tables, no allocation on the fetch path; limits
// turn into drop counts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "core/process.h"
#include "core/text.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"
#include "state/input_route_observer.h"

namespace {

constexpr uint32_t kRows = 16384;
constexpr uint32_t kSiteRows = 8192;
constexpr uint64_t kMaxEvents = 1000000;
constexpr int kMaxSites = 16;

struct Row {
  uint32_t pc, count, used;
  uint64_t first_sequence, first_cycle, effective_cycle;
  uint32_t cache_tag, cache_active;
};
struct SiteRow {
  uint32_t pc;
  uint64_t sequence, cycle, effective_cycle;
  uint32_t cache_tag, cache_active;
};
struct ContextRow {
  uint32_t precise, in_exception, i_stat, i_mask, slice_block, slice_committed;
  uint64_t slices, takes;
};

uint8_t s_histogram_configured = 0;
uint32_t s_first = 0, s_last = 0;
uint32_t s_sites[kMaxSites];
int s_site_count = 0;
uint32_t s_frame = 0;
uint64_t s_events = 0, s_dropped = 0, s_cycle = 0;
uint8_t s_partial = 0;
uint8_t s_exit_registered = 0;
uint8_t s_in_exit = 0;
std::unique_ptr<Row[]> s_rows;
std::unique_ptr<SiteRow[]> s_site_rows;
std::unique_ptr<ContextRow[]> s_context_rows;
uint32_t s_site_retained = 0, s_site_dropped = 0;

uint64_t committed() { return psx_cycle_count; }
uint64_t effective() { return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u); }

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  if (s_in_exit) std::_Exit(status);
  psx_process_session_exit(status, status == 3 ? "input_route_observation_failed" : "instruction_histogram_failed");
}

std::FILE *open_table(const char *fmt) {
  char name[96];
  std::snprintf(name, sizeof name, fmt, s_partial ? "partial-" : "", s_frame);
  std::FILE *f = input_route_observer_output(name);
  if (!f) {
    // Without an observation folder there is nowhere to write the capture.
    std::fprintf(stderr, "input route observation failed: cannot create new output\n");
    end_process(3);
  }
  return f;
}

void close_table(std::FILE *f, const char *failure) {
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) {
    std::fputs(failure, stderr);
    end_process(4);
  }
}

// One fetch row: pc, sequence, cycle, effective cycle, cache tag and state.
void fetch_row(std::FILE *f, uint32_t pc, uint64_t sequence, uint64_t cycle, uint64_t effective_cycle, uint32_t tag,
               uint32_t active) {
  std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", pc, static_cast<unsigned long long>(sequence),
               static_cast<unsigned long long>(cycle), static_cast<unsigned long long>(effective_cycle), tag,
               static_cast<int>(active));
}

void write_capture() {
  using ull = unsigned long long;
  std::FILE *f = open_table("%sinstructions-%06u.tsv");
  std::fprintf(f, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n", ull(s_events),
               ull(s_dropped), ull(s_cycle), ull(committed()));
  for (uint32_t i = 0; i < kRows; ++i)
    if (s_rows[i].used) std::fprintf(f, "%08X\t%u\n", s_rows[i].pc, s_rows[i].count);
  close_table(f, "instruction histogram close failed\n");

  f = open_table("%sinstruction-first-%06u.tsv");
  std::fputs(
      "# first observed cache-fetch site per PC; not complete retired execution; effective clock includes "
      "unpublished charges\npc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\tcache_active\n",
      f);
  for (uint32_t i = 0; i < kRows; ++i) {
    const Row &r = s_rows[i];
    if (r.used) fetch_row(f, r.pc, r.first_sequence, r.first_cycle, r.effective_cycle, r.cache_tag, r.cache_active);
  }
  close_table(f, "histogram first-site close failed\n");

  if (s_site_count) {
    f = open_table("%sinstruction-sites-%06u.tsv");
    std::fprintf(f,
                 "# selected cache-fetch sites; retained=%u dropped=%u; cycles before fetch; effective clock includes "
                 "unpublished charges\npc\tsequence\tcycle\teffective_cycle\tcache_tag\tcache_active\n",
                 s_site_retained, s_site_dropped);
    for (uint32_t i = 0; i < s_site_retained; ++i) {
      const SiteRow &r = s_site_rows[i];
      fetch_row(f, r.pc, r.sequence, r.cycle, r.effective_cycle, r.cache_tag, r.cache_active);
    }
    close_table(f, "instruction sites close failed\n");
    f = open_table("%sinstruction-context-%06u.tsv");
    std::fputs(
        "# passive context at selected pre-fetch sites; same sequence as instruction-sites; no device service\n"
        "pc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\tslices\ttakes\n",
        f);
    for (uint32_t i = 0; i < s_site_retained; ++i) {
      const SiteRow &s = s_site_rows[i];
      const ContextRow &c = s_context_rows[i];
      std::fprintf(f, "%08X\t%llu\t%d\t%d\t%08X\t%08X\t%08X\t%08X\t%llu\t%llu\n", s.pc, ull(s.sequence),
                   static_cast<int>(c.precise), static_cast<int>(c.in_exception), c.i_stat, c.i_mask, c.slice_block,
                   c.slice_committed, ull(c.slices), ull(c.takes));
    }
    close_table(f, "instruction context close failed\n");
  }
  // The newest DMA trace records at the close of the capture.
  f = open_table("%sdma-at-%06u.json");
  debug_server_freeze_dump_dma_trace_json(f, 128);
  close_table(f, "histogram DMA context close failed\n");
  f = open_table("%ssio-at-%06u.json");
  std::fputs("[]", f);
  close_table(f, "histogram SIO context close failed\n");
}

// "first,last": two unsigned decimals, last - first below 8, last <= 60000.
bool parse_range(const char *text, uint32_t &first, uint32_t &last) {
  const char *p = text;
  unsigned long long v[2];
  for (int i = 0; i < 2; ++i) {
    if (i && *p++ != ',') return false;
    if (*p < '0' || *p > '9') return false;
    unsigned long long x = 0;
    while (*p >= '0' && *p <= '9') {
      x = x * 10 + static_cast<unsigned>(*p++ - '0');
      if (x > 0xFFFFFFFFull) return false;
    }
    v[i] = x;
  }
  if (*p || v[1] < v[0] || v[1] - v[0] >= 8 || v[1] > 60000) return false;
  first = static_cast<uint32_t>(v[0]);
  last = static_cast<uint32_t>(v[1]);
  return true;
}

// Up to 16 PCs of exactly 8 hexadecimal digits, multiples of 4, no repeats.
bool parse_sites(const char *text, uint32_t *out, int &count) {
  const char *p = text;
  count = 0;
  for (;;) {
    uint32_t pc = 0;
    for (int i = 0; i < 8; ++i) {
      const int d = text_hex_value(p[i]);
      if (d < 0) return false;
      pc = pc << 4 | static_cast<uint32_t>(d);
    }
    p += 8;
    if (pc & 3) return false;
    for (int i = 0; i < count; ++i)
      if (out[i] == pc) return false;
    if (count == kMaxSites) return false;
    out[count++] = pc;
    if (*p == '\0') return true;
    if (*p++ != ',') return false;
  }
}

bool capture_active() { return g_input_instruction_histogram_active != 0; }

}  // namespace

extern "C" {

int input_instruction_histogram_configure(void) {
  const char *range = std::getenv("PSX_INPUT_HISTOGRAM_RANGE");
  const char *sites = std::getenv("PSX_INPUT_HISTOGRAM_SITES");
  if (!range && !sites) return 1;
  if (!range) return 0;
  uint32_t first = 0, last = 0, list[kMaxSites];
  int count = 0;
  if (!parse_range(range, first, last)) return 0;
  if (sites && !parse_sites(sites, list, count)) return 0;
  if (!s_exit_registered) {
    if (std::atexit(input_instruction_histogram_exit) != 0) return 0;
    s_exit_registered = 1;
  }
  if (!s_rows) {
    s_rows.reset(new (std::nothrow) Row[kRows]);
    s_site_rows.reset(new (std::nothrow) SiteRow[kSiteRows]);
    s_context_rows.reset(new (std::nothrow) ContextRow[kSiteRows]);
    if (!s_rows || !s_site_rows || !s_context_rows) return 0;
  }
  s_first = first;
  s_last = last;
  std::memcpy(s_sites, list, sizeof list);
  s_site_count = count;
  s_histogram_configured = 1;
  g_input_instruction_histogram_callback = input_instruction_histogram_record;
  if (first == 0) input_instruction_histogram_boundary(0);
  return 1;
}

void input_instruction_histogram_record(uint32_t pc) {
  if (!capture_active() || g_ls_replay_active) return;
  if (s_events >= kMaxEvents) {
    ++s_dropped;
    return;
  }
  const uint32_t tag = g_psx_icache_tv[(pc >> 2) & 0x3FF];
  const uint32_t cache_active = static_cast<uint32_t>(g_psx_icache_active);
  for (int i = 0; i < s_site_count; ++i) {
    if (s_sites[i] != pc) continue;
    if (s_site_retained < kSiteRows) {
      const uint32_t n = s_site_retained++;
      s_site_rows[n] = SiteRow{pc, s_events, committed(), effective(), tag, cache_active};
      s_context_rows[n] = ContextRow{
          static_cast<uint32_t>(g_precise_mode),         in_exception,  i_stat,           i_mask, g_slice_last_block,
          static_cast<uint32_t>(g_slice_last_committed), g_slice_fired, g_slice_irq_taken};
    } else {
      ++s_site_dropped;
    }
    break;
  }
  uint32_t at = ((pc >> 2) * 0x39B1u) & (kRows - 1);
  for (uint32_t probe = 0;; ++probe, at = (at + 1) & (kRows - 1)) {
    if (probe == kRows) {
      ++s_dropped;
      return;
    }
    Row &r = s_rows[at];
    if (r.used && r.pc == pc) break;
    if (!r.used) {
      r.first_sequence = s_events;
      r.first_cycle = committed();
      r.effective_cycle = effective();
      r.cache_tag = tag;
      r.cache_active = cache_active;
      break;
    }
  }
  Row &r = s_rows[at];
  r.used = 1;
  r.pc = pc;
  ++r.count;
  ++s_events;
}

void input_instruction_histogram_boundary(int frame) {
  if (capture_active()) {
    write_capture();
    g_input_instruction_histogram_active = 0;
  }
  const uint32_t f = static_cast<uint32_t>(frame);
  if (s_histogram_configured && s_first <= f && f <= s_last) {
    std::memset(s_rows.get(), 0, sizeof(Row) * kRows);
    s_frame = f;
    s_events = s_dropped = 0;
    s_site_retained = s_site_dropped = 0;
    s_cycle = committed();
    g_input_instruction_histogram_active = 1;
  }
}

void input_instruction_histogram_exit(void) {
  if (!capture_active()) return;
  s_partial = 1;
  s_in_exit = 1;
  input_instruction_histogram_boundary(-1);
  s_in_exit = 0;
}

}  // extern "C"

void input_instruction_histogram_reset_for_tests() {
  g_input_instruction_histogram_active = 0;
  g_input_instruction_histogram_callback = nullptr;
  s_histogram_configured = 0;
  s_partial = 0;
  s_first = s_last = 0;
  s_site_count = 0;
  s_events = s_dropped = 0;
  s_site_retained = s_site_dropped = 0;
}
