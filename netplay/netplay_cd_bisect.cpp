#include "netplay/netplay_cd_bisect.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"

namespace {

constexpr uint32_t kDefaultArm = 48, kMaxArm = 4095;

// An unsigned decimal number of digits only, within 32 bits.
bool whole_number(const char *begin, const char *end, uint32_t *out) {
  if (begin == end) return false;
  uint64_t n = 0;
  for (const char *p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

bool np_cd_bisect_parse_window(const char *text, uint32_t *lo, uint32_t *hi) {
  if (!text) return false;
  const char *dash = text;
  while (*dash && *dash != '-') ++dash;
  if (!*dash) return false;
  const char *end = dash + 1;
  while (*end) ++end;
  uint32_t a = 0, b = 0;
  if (!whole_number(text, dash, &a) || !whole_number(dash + 1, end, &b) || b < a) return false;
  *lo = a;
  *hi = b;
  return true;
}

uint32_t np_cd_bisect_parse_arm(const char *text) {
  uint32_t n = 0;
  if (!text) return kDefaultArm;
  const char *end = text;
  while (*end) ++end;
  return whole_number(text, end, &n) && n >= 1 && n <= kMaxArm ? n : kDefaultArm;
}

NpCdWindow np_cd_bisect_window(const char *value, const char *arm) {
  NpCdWindow w;
  w.enabled = value && value[0] && value[0] != '0';
  if (!w.enabled) return w;
  np_cd_bisect_parse_window(value, &w.lo, &w.hi);
  w.arm_span = np_cd_bisect_parse_arm(arm);
  return w;
}

bool np_cd_bisect_covers(const NpCdWindow &w, uint32_t tick) {
  if (!w.enabled) return false;
  if (tick >= w.lo && tick <= w.hi) return true;
  return w.armed && tick >= w.armed_from && tick < w.armed_until;
}

void np_cd_bisect_arm_window(NpCdWindow &w, uint32_t tick, uint32_t span, std::string &out) {
  if (!w.enabled) return;
  if (span == 0) span = w.arm_span ? w.arm_span : kDefaultArm;
  w.armed = true;
  w.armed_from = tick;
  w.armed_until = tick + span < tick ? UINT32_MAX : tick + span;
  char line[128];
  std::snprintf(line, sizeof line, "kelvantor: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick,
                w.armed_until);
  out += line;
}

bool np_cd_bisect_take(NpCdWindow &w, uint32_t tick) {
  if (!np_cd_bisect_covers(w, tick) || w.last_logged == static_cast<int64_t>(tick)) return false;
  w.last_logged = tick;
  return true;
}

// ---- The match's window -------------------------------------------------------

namespace {

NpCdWindow &window() {
  static NpCdWindow w = [] {
    NpCdWindow read = np_cd_bisect_window(env_value("PSX_RB_CD_BISECT"), env_value("PSX_RB_CD_BISECT_ARM"));
    if (read.enabled)
      std::fprintf(stderr,
                   "kelvantor: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                   "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                   read.lo, read.hi, read.arm_span);
    return read;
  }();
  return w;
}

}  // namespace

void np_cd_bisect_tick(uint32_t tick, const CPUState *cpu) {
  if (!cpu || !np_cd_bisect_take(window(), tick)) return;
  uint32_t parts[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(cpu, parts);
  CdromDebugSnapshot cd;
  cdrom_debug_snapshot(&cd);
  MdecDebugState mdec{};
  mdec_debug_get_state(&mdec);
  const int64_t age = mdec_color_age_cycles();
  std::fprintf(stderr,
               "kelvantor: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
               "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
               "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
               "fmv_pend=%d\n",
               tick, static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(), cpu->pc,
               i_stat, parts[NETPLAY_CORE_CLK], netplay_cdrom_digest(), cd.read_delay, cd.reading, cd.irq_present_in,
               cd.pending_active, cd.pending_in, cd.pending_cmd, cd.speed_divisor, cd.last_lba, cd.read_m, cd.read_s,
               cd.read_f, cd.mode, cd.irq_flag, cd.irq_enable, cd.fifo_holding, cd.fifo_pos,
               static_cast<unsigned long long>(age < 0 ? 0 : age), mdec.busy, mdec.dma_words_in, mdec.out_position,
               mdec.out_length, gpu_display_is_depth24(), cdrom_xa_stream_active(), cdrom_fmv_stream_pending());
}

bool np_cd_bisect_active_now() {
  const NpCdWindow &w = window();
  return w.enabled && np_cd_bisect_covers(w, psx_netplay_sim_tick());
}

void np_cd_bisect_reset() {
  NpCdWindow &w = window();
  w.armed = false;
  w.armed_from = w.armed_until = 0;
  w.last_logged = -1;
}

extern "C" void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
  std::string line;
  np_cd_bisect_arm_window(window(), tick, span, line);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}
