// Freeze dumps, wedge classification, dump rationing and the freeze check.
// The fatal dump builds its text in static buffers and writes with write(2):
// it runs from the fatal halt and from the crash signal handler.
#include "debug/freeze_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/precise_slice.h"
#include "core/traps.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "debug/server_transport.h"
#include "devices/sio.h"
#include "host/present_cadence.h"

extern "C" int32_t g_psx_bail_flattened;

namespace {

char s_dump_backend[32] = "psx-runtime";
int s_paused = 0;
uint32_t s_dump_sequence = 0;
std::atomic<int> s_dump_in_progress{0};
std::atomic<int> s_fatal_dumped{0};
char s_last_path[128];

// The dump file: a 64 KiB buffer in front of write(2). Any failed write marks
// the dump failed.
struct DumpFile {
  int fd = -1;
  bool failed = false;
  size_t used = 0;
  static char buf[64 * 1024];

  void flush() {
    size_t done = 0;
    while (done < used) {
      const ssize_t w = ::write(fd, buf + done, used - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        break;
      }
      done += static_cast<size_t>(w);
    }
    used = 0;
  }
  void put(const char *text, size_t n) {
    while (n) {
      if (used == sizeof buf) flush();
      const size_t take = n < sizeof buf - used ? n : sizeof buf - used;
      std::memcpy(buf + used, text, take);
      used += take;
      text += take;
      n -= take;
    }
  }
  void puts(const char *text) { put(text, std::strlen(text)); }
  void f(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) put(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  }
};
char DumpFile::buf[64 * 1024];

// The interrupt and SIO freeze-diagnostic counters, sampled together.
struct FreezeDiag {
  uint64_t total_checks = 0, cooldown = 0, entries = 0, reentry = 0;
  uint32_t dispatch_count = 0, in_exc = 0;
  int32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  static FreezeDiag sample() {
    FreezeDiag g;
    psx_get_freeze_diag(&g.total_checks, &g.dispatch_count, &g.in_exc, &g.cooldown, &g.entries, &g.reentry);
    sio_get_freeze_diag(&g.sio_pending, &g.sio_countdown, &g.sio_stat, &g.sio_ctrl, &g.card_active);
    return g;
  }
};

void sink_to_dump(const char *text, size_t len, void *ctx) { static_cast<DumpFile *>(ctx)->put(text, len); }

// The CPU and RAM tail, built in its own 6 KiB buffer; pieces that no longer
// fit are left out.
size_t build_tail(char *out, size_t size) {
  size_t len = 0;
  auto piece = [&](const char *text, size_t n) {
    if (len + n + 1 > size) return;
    std::memcpy(out + len, text, n);
    len += n;
    out[len] = '\0';
  };
  char line[1024];  // header and 32 registers of at most 13 characters
  static const CPUState kZero = {};
  const CPUState *cpu = debug_cpu_ptr ? debug_cpu_ptr : &kZero;
  const uint32_t sr = cpu->cop0[12];
  int n = std::snprintf(line, sizeof line,
                        "\"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                        "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                        cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[13], cpu->cop0[14], sr & 1u, (sr >> 10) & 1u);
  size_t m = static_cast<size_t>(n);
  for (int i = 0; i < 32; ++i)
    m += static_cast<size_t>(std::snprintf(line + m, sizeof line - m, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]));
  m += static_cast<size_t>(std::snprintf(line + m, sizeof line - m, "]},"));
  piece(line, m);
  static char hex[2 * 1024 + 1];
  const size_t h = psx_crash_scratchpad_hex(hex, sizeof hex);
  if (len + h + 20 < size) {
    piece("\n\"scratchpad\":\"", 15);
    piece(hex, h);
    piece("\"", 1);
  }
  static char peeks[1024];
  const size_t p = psx_crash_ram_peeks(peeks, sizeof peeks, debug_cpu_ptr);
  if (p && len + p + 20 < size) {
    piece(",\n\"ram_peeks\":{", 15);
    piece(peeks, p);
    piece("}", 1);
  }
  piece("\n}\n", 3);
  return len;
}

}  // namespace

extern "C" {

void freeze_heartbeat_start(const char *backend) {
  if (!backend || !backend[0]) return;
  size_t i = 0;
  for (; backend[i] && i < sizeof s_dump_backend - 1; ++i) s_dump_backend[i] = backend[i];
  s_dump_backend[i] = '\0';
}

const char *freeze_heartbeat_backend(void) { return s_dump_backend; }
void freeze_heartbeat_set_paused(int paused) { s_paused = paused != 0; }
int freeze_heartbeat_paused(void) { return s_paused; }

int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long epoch, uint32_t sequence) {
  if (!buf || !size || !backend) return 0;
  const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, sequence);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

int freeze_dump_policy_observe(FreezeDumpPolicy *p, uint32_t type, int suppress) {
  if (!p || suppress) return 0;
  if (type == 0) {
    if (p->ticks_since_event < 600) ++p->ticks_since_event;
    if (p->ticks_since_event == 600) {
      if (p->done_other && !p->rearmed_other) {
        p->done_other = 0;
        p->failures_other = 0;
        p->rearmed_other = 1;
      }
      if (p->done_type1 && !p->rearmed_type1) {
        p->done_type1 = 0;
        p->failures_type1 = 0;
        p->rearmed_type1 = 1;
      }
    }
    if (p->episode_active && ++p->quiet_ticks >= 20) {
      p->quiet_ticks = 0;
      p->episode_type = 0;
      p->episode_active = 0;
    }
    return 0;
  }
  if (type != 1 && type != 2 && type != 3 && type != 5) return 0;
  p->quiet_ticks = 0;
  p->ticks_since_event = 0;
  uint32_t check = type;
  if (p->episode_active) {
    if (type != 1 || p->episode_type == 1) return 0;
    p->episode_type = 1;
    check = 1;
  } else {
    p->episode_active = 1;
    p->episode_type = type;
  }
  const uint32_t done = check == 1 ? p->done_type1 : p->done_other;
  if (done) {
    ++p->dumps_suppressed;
    return 0;
  }
  p->pending_class = check;
  return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok) {
  if (!p || !p->pending_class) return;
  const bool type1 = p->pending_class == 1;
  if (ok) {
    (type1 ? p->done_type1 : p->done_other) = 1;
    ++p->dumps_written;
  } else {
    ++p->dump_failures;
    uint32_t &failures = type1 ? p->failures_type1 : p->failures_other;
    if (++failures >= 3) (type1 ? p->done_type1 : p->done_other) = 1;
    p->episode_active = 0;
    p->episode_type = 0;
    p->quiet_ticks = 0;
  }
  p->pending_class = 0;
}

int freeze_distinct_add(FreezeDistinctSet *set, uint32_t value) {
  if (!set) return 0;
  if (set->count > 8) return 1;
  for (uint32_t i = 0; i < set->count; ++i)
    if (set->values[i] == value) return 0;
  set->values[set->count++] = value;
  return set->count >= 9 ? 1 : 0;
}

int freeze_window_fn_diversity(uint64_t lo, uint64_t end, uint64_t start, FreezeRingGet get) {
  if (!get) return -1;
  FreezeDistinctSet set = {};
  bool usable = false;
  for (uint64_t i = lo > start ? lo : start; i < end; ++i) {
    uint32_t fn = 0, skip = 0;
    if (!get(i, &fn, &skip) || skip) continue;
    usable = true;
    if (freeze_distinct_add(&set, fn)) return 9;
  }
  return usable ? static_cast<int>(set.count) : -1;
}

int freeze_wedge_classify(const FreezeSample *s, uint32_t n, int diversity, FreezeStillBusy still_busy) {
  if (!s || n < 2) return FREEZE_NOT_WEDGED;
  const FreezeSample &first = s[0], &last = s[n - 1];
  if (last.time <= first.time) return FREEZE_TIME_STALLED;
  const uint64_t dt = last.time - first.time;
  const uint64_t dp = last.progress > first.progress ? last.progress - first.progress : 0;
  if (dp / dt > 20000) return FREEZE_PROGRESS_TOO_FAST;
  if (dt < 10) return FREEZE_WINDOW_TOO_SHORT;
  for (uint32_t i = 1; i < n; ++i)
    if (s[i].state != first.state || s[i].tag_a != first.tag_a || s[i].tag_b != first.tag_b) return FREEZE_NOT_WEDGED;
  if (diversity < -1 || diversity > 8) return FREEZE_NOT_WEDGED;
  if (still_busy) {
    const uint64_t w = dt < 4294967294ull ? dt : 4294967294ull;
    if (still_busy(static_cast<uint32_t>(w + 1))) return FREEZE_NOT_WEDGED;
  }
  return FREEZE_WEDGED;
}

void freeze_heartbeat_fatal_dump(const char *) {
  if (s_fatal_dumped.exchange(1)) return;
  const FreezeDiag g = FreezeDiag::sample();
  const long long epoch = static_cast<long long>(std::time(nullptr));
  const uint64_t frame = s_frame_count;
  const uint64_t cycles = psx_get_cycle_count();
  const uint32_t func = g_debug_current_func_addr, store_pc = g_debug_last_store_pc;
  const uint32_t istat = i_stat, imask = i_mask;
  const uint32_t mc_max = sio_get_mc_max_state(), tx = sio_get_tx_writes();

  if (s_dump_in_progress.exchange(1)) return;
  char name[128];
  const bool named = freeze_dump_format_path(name, sizeof name, s_dump_backend, epoch, s_dump_sequence++) != 0;
  const int fd = named ? ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (fd >= 0) {
    DumpFile d;
    d.fd = fd;
    d.f("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  "
        "\"psx_cycle_count\":%llu,\n",
        s_dump_backend, epoch, ull(frame), ull(cycles));
    d.f("  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%u,\n  \"exception_entries\":%llu,\n"
        "  \"exception_reentry_blocks\":%llu,\n",
        func, store_pc, ull(g.total_checks), g.dispatch_count, g.in_exc, ull(g.entries), ull(g.reentry));
    d.f("  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n"
        "  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n",
        g.sio_stat, g.sio_ctrl, g.card_active, istat, imask, mc_max, tx);
    d.f("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%llu,\n",
        ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_pump_max_gap_insns),
        ull(g_dirty_pump_count), ull(debug_server_get_tcp_stall_ms()), ull(debug_server_get_tcp_drops()));
    d.f("  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%d,\n  \"bail_anomaly\":%llu,\n"
        "  \"present_slow_count\":%d,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%d,\n"
        "  \"wedge_kind_name\":\"fatal\",\n",
        ull(g_psx_bail_first), ull(g_psx_bail_resolved), g_psx_bail_flattened, ull(g_psx_bail_anomaly),
        g_present_slow_count, g_present_vsync_disabled, FREEZE_FATAL);
    d.puts(
        "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
        "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    d.puts("  \"heartbeat_ring\":[\n  ],\n");
    // Write traces, the SIO PC trace and the thread, restore and
    // function-entry traces have no recorder here: empty arrays.
    d.puts("  \"wtrace_all\":[],\n  \"wtrace\":[],\n  \"frame_history\":");
    debug_server_freeze_dump_frame_history_emit(sink_to_dump, &d, 3600);
    d.puts(",\n  \"sio_pc_trace\":[],\n  \"thread_trace\":");
    debug_server_freeze_dump_thread_trace_emit(sink_to_dump, &d, 65536);
    d.puts(",\n  \"restore_trace\":");
    debug_server_freeze_dump_restore_trace_emit(sink_to_dump, &d, 65536);
    d.puts(",\n  \"fn_entry\":[],\n  \"dirty_block\":");
    debug_server_freeze_dump_dirty_block_emit(sink_to_dump, &d, 262144);
    d.puts(",\n  \"main_stack\":[]\n,\n");
    static char tail[6144];
    const size_t t = build_tail(tail, sizeof tail);
    d.put(tail, t);
    d.flush();
    if (::close(fd) != 0) d.failed = true;
    if (d.failed) {
      ::unlink(name);
    } else {
      std::memcpy(s_last_path, name, sizeof s_last_path);
    }
  }
  s_dump_in_progress.store(0);
}

const char *freeze_dump_last_path(void) { return s_last_path; }

void freeze_dump_reset_for_tests(void) {
  s_fatal_dumped.store(0);
  s_dump_sequence = 0;
  s_last_path[0] = '\0';
  std::strcpy(s_dump_backend, "psx-runtime");
}

}  // extern "C"

void handle_freeze_check(const DebugRequest &req) {
  int64_t window = json_arg_int(req, "window", 256);
  if (window < 1) window = 1;
  if (window > 65536) window = 65536;
  const FreezeDiag g = FreezeDiag::sample();
  const uint32_t sio_irq_total = sio_get_irq_ring(nullptr, nullptr);
  static char line[8192];
  const PsxPcZeroLatch &z = g_pczero_latched;
  const int n = std::snprintf(
      line, sizeof line,
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
      "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
      "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
      "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
      "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
      "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
      "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%llu,\"fn_entry_total\":0,"
      "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,"
      "\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
      "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\","
      "\"recent_total\":0,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
      "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
      "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
      req.id, g_debug_current_func_addr, g_debug_last_store_pc, ull(g.total_checks), g.dispatch_count, g.in_exc,
      ull(g.cooldown), ull(g.entries), ull(g.reentry), g.sio_pending, g.sio_countdown, g.sio_stat, g.sio_ctrl,
      g.card_active, i_stat, i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, ull(g_async_rfe_set_count),
      ull(g_async_rfe_fire_count), ull(g_sentinel_reach_dirty), ull(g_sentinel_reach_traps), g_sentinel_reach_async,
      ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields),
      ull(g_slice_fired), ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
      static_cast<uint32_t>(g_slice_last_committed), g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
      ull(g_slice_entry_deliverable), sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
      sio_get_mc_read_done(), sio_get_tx_writes(), ull(psx_get_cycle_count()), ull(s_frame_count),
      static_cast<int>(window), ull(g_pczero_count), z.pc, z.ra, z.in_exception, z.async_rfe_pc, z.safe_resume_pc,
      ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
  if (n > 0 && static_cast<size_t>(n) < sizeof line) debug_server_send_line(line);
  else send_error(req.id, "reply too long");
}
