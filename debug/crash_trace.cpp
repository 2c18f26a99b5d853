// Last-run report, crash and soft-exit signal handlers and the exit handler.
//
// The report is built in one static 8 MiB buffer from static fragment
// buffers and written with open/write/rename: the crash handler runs the same
// code in signal context, so nothing here allocates, locks or uses a stdio
// stream. Pieces that do not fit whole are dropped, so the text always stops
// at the last piece that fitted.
#include "debug/crash_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/process.h"
#include "core/scheduler.h"
#include "core/site_tables.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/freeze_dump.h"
#include "debug/interp_report.h"
#include "debug/machine_trace_hooks.h"
#include "debug/server_commands.h"
#include "modules/autocompile.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_loader.h"
#include "netplay/netplay.h"

std::string kelvantor_build_identity();

extern "C" {
const char *g_psx_fatal_reason = nullptr;
uint32_t g_psx_recent_fn[64] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
}

namespace {

constexpr size_t kReportSize = 8u << 20;
constexpr char kReportName[] = "psx_last_run_report.json";
constexpr char kSettingsNotice[] =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are ignored and "
    "the game's own values are used. To choose a value yourself, save the settings once in the launcher and add "
    "the line again.";

char s_report[kReportSize];
size_t s_len = 0;

// Fragment buffers, one per embedded piece, sized to the piece's limit.
char s_frag_refusal[7072];
char s_frag_launcher[3904];
char s_frag_interp[16384];
char s_frag_ce[49152];

char s_exit_origin[64] = "unknown";
char s_build[160];
int s_settings_file_format = 0;
int s_settings_current_format = 0;
int s_settings_boot_keys_ignored = 0;
char s_signal_reason[64];
bool s_installed = false;

// Soft exit: origin recorded by the handler, acted on by the main thread.
volatile sig_atomic_t s_soft_pending = 0;
const char *volatile s_soft_origin = nullptr;

void add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char *fmt, ...) {
  if (s_len + 1 >= kReportSize) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(s_report + s_len, kReportSize - s_len, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < kReportSize - s_len) s_len += static_cast<size_t>(n);
  else s_report[s_len] = '\0';
}

void add_raw(const char *text, size_t n) {
  if (n + 1 > kReportSize - s_len) return;
  std::memcpy(s_report + s_len, text, n);
  s_len += n;
  s_report[s_len] = '\0';
}

void add_text(const char *text) { add_raw(text, std::strlen(text)); }

// Copies text into a field of `size` bytes: quotes and backslashes escaped,
// control bytes dropped (or made blanks), stopping before the field would
// overflow.
void escape_field(char *field, size_t size, const char *text, bool controls_as_blanks) {
  size_t n = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    char c = *p;
    if (static_cast<unsigned char>(c) < 0x20) {
      if (!controls_as_blanks) continue;
      c = ' ';
    }
    const bool quoted = c == '"' || c == '\\';
    if (n + (quoted ? 2 : 1) + 1 > size) break;
    if (quoted) field[n++] = '\\';
    field[n++] = c;
  }
  field[n] = '\0';
}

// UTC civil time from seconds since the epoch, without the time-zone code
// (which locks).
void utc_stamp(char *out, size_t size) {
  const time_t now = std::time(nullptr);
  if (now == static_cast<time_t>(-1) || size < 21) {
    if (size) out[0] = '\0';
    return;
  }
  const long long t = static_cast<long long>(now);
  long long days = t / 86400;
  long long rem = t % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Howard Hinnant's days-to-civil.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  std::snprintf(out, size, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

// Maps a guest address for a peek: the host bytes and how many of up to
// `want` are available (0 when the address maps to nothing allocated).
size_t peek_map(uint32_t address, size_t want, const uint8_t **bytes) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F800000u && phys < 0x1F800400u) {
    const uint8_t *sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    const uint32_t off = phys - 0x1F800000u;
    *bytes = sp + off;
    return want < 0x400u - off ? want : 0x400u - off;
  }
  if (phys < 0x800000u) {
    const uint8_t *ram = memory_get_ram_ptr();
    if (!ram || !g_psx_ram_size) return 0;
    const uint32_t off = phys & g_psx_ram_mask;
    if (off >= g_psx_ram_size) return 0;
    *bytes = ram + off;
    return want < g_psx_ram_size - off ? want : g_psx_ram_size - off;
  }
  return 0;
}

const char kHex[] = "0123456789abcdef";

size_t put_hex(char *out, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return 2 * n;
}

// One peek `"key":{"addr":"0x…","len":n,"hex":"…"}` into out.
size_t format_peek(char *out, size_t size, const char *key, uint32_t address, size_t want) {
  const uint8_t *bytes = nullptr;
  const size_t n = peek_map(address, want, &bytes);
  const int head = std::snprintf(out, size, "\"%s\":{\"addr\":\"0x%08X\",\"len\":%zu,\"hex\":\"", key, address, n);
  if (head < 0 || static_cast<size_t>(head) + 2 * n + 3 > size) return 0;
  size_t len = static_cast<size_t>(head) + put_hex(out + head, bytes, n);
  out[len++] = '"';
  out[len++] = '}';
  out[len] = '\0';
  return len;
}

// The word at a guest address when all four bytes map, else false.
bool peek_word(uint32_t address, uint32_t *word) {
  const uint8_t *bytes = nullptr;
  if (peek_map(address, 4, &bytes) != 4) return false;
  std::memcpy(word, bytes, 4);
  return true;
}

void add_fragment(const char *key, char *buf, size_t size, size_t (*writer)(char *, size_t), const char *empty) {
  size_t n = writer(buf, size);
  if (n >= size) n = 0;
  add("  \"%s\": ", key);
  if (n) add_raw(buf, n);
  else add_text(empty);
}

void add_cpu(const CPUState *cpu) {
  if (!cpu) {
    add_text("  \"cpu\": null,\n");
    return;
  }
  const uint32_t sr = cpu->cop0[12];
  add("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
      "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n"
      "    \"im2\": %u,\n    \"gpr\": [",
      cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[13], cpu->cop0[14], sr & 1u, (sr >> 10) & 1u);
  char regs[32 * 16];  // each register is at most 14 characters
  size_t n = 0;
  for (int i = 0; i < 32; ++i)
    n += static_cast<size_t>(std::snprintf(regs + n, sizeof regs - n, "%s\"0x%08X\"", i ? ", " : "", cpu->gpr[i]));
  add_raw(regs, n);
  add_text("]\n  },\n");
}

void add_ram_peeks(const CPUState *cpu) {
  static char peeks[1024];
  static char scratch[2 * 1024 + 1];
  const size_t n = psx_crash_ram_peeks(peeks, sizeof peeks, cpu);
  const size_t s = psx_crash_scratchpad_hex(scratch, sizeof scratch);
  add_text("  \"ram_peeks\": {");
  if (n) {
    add_raw(peeks, n);
    add_text(",");
  }
  add("\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":%zu,\"hex\":\"", s / 2);
  add_raw(scratch, s);
  add_text("\"}},\n");
}

void add_low_ram() {
  uint8_t b[16];
  if (!memory_low_ram_at_entry(b)) {
    add_text("  \"low_ram_at_entry\": null,\n");
    return;
  }
  char hex[40];
  size_t n = 0;
  for (int g = 0; g < 4; ++g) {
    if (g) hex[n++] = ' ';
    n += put_hex(hex + n, b + 4 * g, 4);
  }
  hex[n] = '\0';
  add("  \"low_ram_at_entry\": \"%s\",\n", hex);
}

void add_overlay_loader() {
  OverlayLoaderReport r;
  overlay_loader_report_snapshot(&r);
  InterpPreloadSummary pre;
  dirty_ram_pc_table_preload(&pre);
  uint64_t preload_interp = 0;
  for (uint64_t v : pre.miss) preload_interp += v;
  const int frozen = overlay_loader_load_frozen();
  const int resim = psx_netplay_is_resimulating();
  add("  \"overlay_loader\": {\"inprogress\": \"0x%08X\", \"load_freeze\": %d, \"resimulating\": %d, "
      "\"loads_allowed\": %d, \"active\": %u, \"valid_count\": %u, \"registered\": %u, \"regions_checked\": %u, "
      "\"last_crc\": \"0x%08X\", \"last_file_found\": %u, \"loads\": %u, \"invalidations\": %llu, "
      "\"revalidations\": %llu, \"stale_blocked\": %llu, \"disp_native\": %llu, \"disp_interp\": %llu, "
      "\"disp_interp_preload\": %llu, \"disp_interp_after_game_entry\": %llu, \"disp_native_kernel\": %llu, "
      "\"disp_interp_kernel\": %llu, \"disp_native_overlay\": %llu, \"disp_interp_overlay\": %llu},\n",
      overlay_loader_native_inprogress(), frozen ? 1 : 0, resim ? 1 : 0, !frozen && !resim ? 1 : 0, r.active,
      r.registered, r.registered, r.regions_checked, r.last_crc, r.last_file_found, r.modules, ull(r.invalidations),
      ull(r.revalidations), ull(r.stale_blocked), ull(r.disp_native), ull(r.disp_interp),
      ull(pre.closed ? preload_interp : r.disp_interp),
      ull(psx_interp_after_entry(r.disp_interp, preload_interp, pre.closed)), ull(r.native_kernel),
      ull(r.interp_kernel), ull(r.disp_native - r.native_kernel), ull(r.disp_interp - r.interp_kernel));
}

void add_recent_fn() {
  add("  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);
  const uint32_t total = g_psx_recent_fn_i;
  const uint32_t count = total < 64 ? total : 64;
  add("  \"recent_fn\": {\"total\": %u, \"count\": %u, \"addrs\": [", total, count);
  for (uint32_t k = 0; k < count; ++k) add("%s\"0x%08X\"", k ? ", " : "", g_psx_recent_fn[(total - count + k) % 64]);
  add_text("]\n  },\n");
}

void add_unknown_tail() {
  const uint64_t total = crash_trace_unknown_seq_get();
  const uint64_t count = total < 50 ? total : 50;
  add("  \"unknown_dispatch_tail\": {\"total\": %llu, \"count\": %llu, \"entries\": [", ull(total), ull(count));
  bool first = true;
  for (uint64_t s = total - count; s < total; ++s) {
    uint32_t rec[6];
    if (!crash_trace_unknown_get(s, rec)) continue;
    add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"frame\":%u}",
        first ? "" : ", ", ull(s), rec[0], rec[1], rec[2], rec[3], rec[4], rec[5]);
    first = false;
  }
  add_text("]\n  },\n");
}

void add_segment_misses() {
  uint32_t pcs[50], homes[50], kinds[50];
  uint64_t counts[50];
  const int rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
  add("  \"segment_misses\": {\"total\": %llu, \"unique\": %d, \"top\": [", ull(psx_segment_miss_total()),
      psx_segment_miss_unique());
  for (int i = 0; i < rows && i < 50; ++i)
    add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? ", " : "", pcs[i], homes[i],
        ull(counts[i]), psx_segment_miss_kind_name(static_cast<int>(kinds[i])));
  add_text("]\n  },\n");
}

void add_dirty_block_tail() {
  const uint64_t total = g_dirty_ram_block_log_seq;
  add("  \"dirty_block_tail\": {\"total\": %llu, \"count\": %d, \"entries\": [", ull(total), total ? 1 : 0);
  if (total) {
    const PsxDirtyBlockLog &b = g_dirty_ram_block_log;
    add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
        ull(b.seq), b.target, b.ra, b.a0, b.a1, b.frame);
  }
  add_text("]\n  }\n");
}

void build(const char *reason) {
  s_len = 0;
  s_report[0] = '\0';
  static char reason_field[384];
  static char degraded_field[640];
  static char unsupported_field[384];
  escape_field(reason_field, sizeof reason_field, reason, false);
  if (!reason_field[0]) std::strcpy(reason_field, "(unknown)");
  const char *degraded = autocompile_degraded_reason();
  escape_field(degraded_field, sizeof degraded_field, degraded, true);
  char stamp[32];
  utc_stamp(stamp, sizeof stamp);
  escape_field(unsupported_field, sizeof unsupported_field,
               g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", false);

  add("{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
      "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
      "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
      "  \"last_store_pc\": \"0x%08X\",\n",
      reason_field, s_exit_origin, degraded ? 1 : 0, degraded_field, s_build, stamp, ull(s_frame_count),
      g_psx_dispatch_depth, g_debug_current_func_addr, g_debug_last_store_pc);
  add("  \"interp_unsupported\": {\"midblock_count\": %llu, \"pc\": \"0x%08X\", \"insn\": \"0x%08X\", "
      "\"reason\": \"%s\", \"block_entry\": \"0x%08X\", \"entry_ra\": \"0x%08X\", \"entry_sp\": \"0x%08X\", "
      "\"insns_into_block\": %u},\n",
      ull(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn,
      unsupported_field, g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
      g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);

  add_fragment("start_refused", s_frag_refusal, sizeof s_frag_refusal, psx_process_start_refusal_json, "null");
  add_text(",\n");
  add_fragment("launcher_status", s_frag_launcher, sizeof s_frag_launcher, psx_process_launcher_status_json, "null");
  // No disc warning is kept in this system.
  add_text(",\n  \"disc_warning\": null,\n");

  uint32_t ct[6];
  psx_changethread_in_handler_stats(ct);
  add("  \"changethread_in_handler\": {\"switches\": %u, \"same_thread\": %u, \"not_taken\": %u, "
      "\"first_epc\": \"0x%08X\", \"first_frame\": %u, \"first_target\": \"0x%08X\"},\n",
      ct[0], ct[1], ct[2], ct[3], ct[5], ct[4]);

  static InterpReportInput in;
  psx_interp_report_input_live(&in);
  const int n = psx_interp_report_json(s_frag_interp, sizeof s_frag_interp, &in);
  add_text("  \"interp_detail\": ");
  if (n > 0) add_raw(s_frag_interp, static_cast<size_t>(n));
  else add_text("{}");
  char queue[512];
  add_text(",\n  \"overlay_capture_queue\": ");
  if (overlay_capture_queue_report_json(queue, sizeof queue) > 0) add_text(queue);
  else add_text("{}");
  add_text(",\n");
  add("  \"settings\": {\"file_format\": %d, \"current_format\": %d, \"boot_keys_ignored\": %d, \"notice\": \"%s\"},\n",
      s_settings_file_format, s_settings_current_format, s_settings_boot_keys_ignored,
      s_settings_boot_keys_ignored ? kSettingsNotice : "");

  uint32_t rows = 0, capacity = 0;
  const int fits = psx_kernel_bless_table_fits(&rows, &capacity);
  uint64_t kb[8] = {}, kp[5] = {};
  psx_kernel_bless_stats(kb);
  psx_kernel_bless_paranoid_stats(kp);
  static char off_field[384];
  escape_field(off_field, sizeof off_field, psx_kernel_bless_off_reason(), false);
  add("  \"kbless\": {\"table_entries\": %u, \"capacity\": %u, \"disabled_by_overflow\": %d, \"state\": %d, "
      "\"off_reason\": \"%s\", \"clean\": %llu, \"mismatch\": %llu, \"native_hits\": %llu, \"verifies\": %llu, "
      "\"invalidations\": %llu, \"paranoid\": %llu, \"paranoid_checks\": %llu, \"paranoid_bytes\": %llu, "
      "\"paranoid_stale_clean\": %llu, \"paranoid_stale_mismatch\": %llu},\n",
      rows, capacity ? capacity : 16384u, fits ? 0 : 1, psx_kernel_bless_state(), off_field, ull(kb[1]), ull(kb[2]),
      ull(kb[3]), ull(kb[4]), ull(kb[5]), ull(kp[0]), ull(kp[1]), ull(kp[2]), ull(kp[3]), ull(kp[4]));

  uint32_t bv[3];
  psx_break_guest_vector_stats(bv);
  add("  \"break_guest_vector\": {\"count\": %u, \"first_pc\": \"0x%08X\", \"first_code\": \"0x%05X\"},\n", bv[0],
      bv[1], bv[2]);

  const CPUState *cpu = debug_cpu_ptr;
  add_cpu(cpu);
  add_ram_peeks(cpu);
  add_low_ram();
  // CD-ROM silent-read statistics are not kept in this system.
  add("  \"cdrom\": {\"read_starts\": %u, \"silent_reads\": %u, \"silent_run_max\": %u},\n", 0u, 0u, 0u);
  add_overlay_loader();
  add_recent_fn();
  // Dispatch-site counters, stack profile and crossing probe have no
  // recorder here: their keys are left out.
  const int ce = ce_profile_json(s_frag_ce, sizeof s_frag_ce);
  if (ce > 0 && static_cast<size_t>(ce) < sizeof s_frag_ce) {
    add_text("  \"ce_profile\": ");
    add_raw(s_frag_ce, static_cast<size_t>(ce));
    add_text(",\n");
  }
  const uint64_t dtotal = crash_trace_dispatch_seq_get();
  uint64_t dcount = dtotal < 256 ? dtotal : 256;
  add("  \"dispatch_tail\": {\"total\": %llu, \"count\": %llu, \"addrs\": [", ull(dtotal), ull(dcount));
  for (uint64_t k = 0; k < dcount; ++k)
    add("%s\"0x%08X\"", k ? ", " : "",
        crash_trace_dispatch_ring_get(static_cast<uint32_t>((dtotal - dcount + k) % 65536)));
  add_text("]\n  },\n");
  add_unknown_tail();
  add_segment_misses();
  add_dirty_block_tail();
  add_text("}\n");
}

// Writes `len` bytes of `data` to `name` through "<name>.tmp<pid>" and a
// rename; false (temporary file removed) on any failure.
bool write_file_atomically(const char *name, const char *data, size_t len) {
  char tmp[160];
  const int pid = static_cast<int>(::getpid());
  if (std::snprintf(tmp, sizeof tmp, "%s.tmp%d", name, pid) >= static_cast<int>(sizeof tmp)) return false;
  const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < len) {
    const ssize_t w = ::write(fd, data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp, name) != 0) ok = false;
  if (!ok) ::unlink(tmp);
  return ok;
}

void write_stderr(const char *text) {
  size_t n = std::strlen(text);
  while (n) {
    const ssize_t w = ::write(2, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void atexit_handler() {
  if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}

// Formats "signal_<n>" without stdio.
void signal_reason(int sig) {
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(sig);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 11);
  std::memcpy(s_signal_reason, "signal_", 7);
  int k = 7;
  while (n) s_signal_reason[k++] = digits[--n];
  s_signal_reason[k] = '\0';
}

void crash_handler(int sig) {
  signal_reason(sig);
  psx_crash_trace_dump(s_signal_reason);
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  freeze_heartbeat_fatal_dump(s_signal_reason);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Records the origin and sets the flag; the main thread ends the run. The
// handler is installed with SA_RESETHAND, so a second soft signal while the
// first waits ends the process at once by its default action.
void soft_exit_handler(int sig) {
  s_soft_origin = sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft";
  psx_crash_trace_set_exit_origin(s_soft_origin);
  s_soft_pending = 1;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

extern "C" {

void psx_crash_trace_set_exit_origin(const char *origin) {
  if (!origin) return;
  size_t i = 0;
  for (; origin[i] && i + 1 < sizeof s_exit_origin; ++i) s_exit_origin[i] = origin[i];
  s_exit_origin[i] = '\0';
}

const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored) {
  s_settings_file_format = file_format;
  s_settings_current_format = current_format;
  s_settings_boot_keys_ignored = boot_keys_ignored ? 1 : 0;
}

void psx_crash_trace_prepare(void) {
  if (s_build[0]) return;
  const std::string id = kelvantor_build_identity();
  escape_field(s_build, sizeof s_build, id.c_str(), false);
}

int psx_crash_trace_install_handlers(void) {
  if (s_installed) return 0;
  s_installed = true;
  psx_crash_trace_prepare();
  // SA_RESETHAND: a second fault inside the crash path ends the process by
  // its signal; a second soft signal while the first waits kills at once.
  install(SIGSEGV, crash_handler, SA_RESETHAND);
  install(SIGINT, soft_exit_handler, SA_RESETHAND);
  install(SIGTERM, soft_exit_handler, SA_RESETHAND);
  install(SIGUSR1, soft_exit_handler, SA_RESETHAND);
  install(SIGABRT, crash_handler, SA_RESETHAND);
  return std::atexit(atexit_handler);
}

const char *psx_crash_trace_build(const char *reason, size_t *len) {
  build(reason);
  if (len) *len = s_len;
  return s_report;
}

void debug_crash_trace_dump(const char *reason) {
  build(reason);
  if (!write_file_atomically(kReportName, s_report, s_len))
    write_stderr("kelvantor: could not write psx_last_run_report.json\n");
}

const char *psx_crash_trace_soft_exit_pending(void) { return s_soft_pending ? s_soft_origin : nullptr; }

void psx_crash_trace_service_soft_exit(int status) {
  if (!s_soft_pending) return;
  const char *origin = s_soft_origin;
  psx_process_session_exit(status, origin ? origin : "signal_soft");
}

int ce_profile_json(char *buf, int size) {
  return std::snprintf(buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
                       "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                       "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                       4294967295u, 0u, 0u, 0u, 0u, 0ULL, 0ULL, 0ULL);
}

size_t psx_crash_ram_peeks(char *out, size_t size, const CPUState *cpu) {
  if (!out || !size) return 0;
  const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0;
  const uint32_t s0 = cpu ? cpu->gpr[16] & ~3u : 0;
  size_t len = 0;
  auto piece = [&](const char *key, uint32_t address, size_t want) {
    if (len) {
      if (len + 2 > size) return false;
      out[len++] = ',';
    }
    const size_t n = format_peek(out + len, size - len, key, address, want);
    len += n;
    return n != 0;
  };
  bool ok = piece("ra", ra >= 32 ? ra - 32 : ra, 64) && piece("s0", s0 >= 16 ? s0 - 16 : s0, 48);
  uint32_t word = 0;
  const uint32_t call = ra - 8;
  if (ok && ra >= 8 && peek_word(call, &word) && ((word >> 26) == 2 || (word >> 26) == 3)) {
    ok = piece("jal_target", (call & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2), 64);
  } else if (ok) {
    static const char kEmpty[] = "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}";
    if (len + 1 + sizeof kEmpty > size) return 0;
    out[len++] = ',';
    std::memcpy(out + len, kEmpty, sizeof kEmpty);
    len += sizeof kEmpty - 1;
  }
  ok = ok && piece("overlay_80165000", 0x80165000u, 64);
  if (!ok) {
    out[0] = '\0';
    return 0;
  }
  return len;
}

size_t psx_crash_scratchpad_hex(char *out, size_t size) {
  if (!out || !size) return 0;
  const uint8_t *sp = memory_get_scratchpad_ptr();
  if (!sp || size < 2 * 1024 + 1) {
    out[0] = '\0';
    return 0;
  }
  const size_t n = put_hex(out, sp, 1024);
  out[n] = '\0';
  return n;
}

void psx_crash_trace_reset_for_tests(void) {
  g_psx_fatal_reason = nullptr;
  std::strcpy(s_exit_origin, "unknown");
  s_settings_file_format = s_settings_current_format = s_settings_boot_keys_ignored = 0;
  s_soft_pending = 0;
  s_soft_origin = nullptr;
}

}  // extern "C"
