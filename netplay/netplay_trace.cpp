#include "netplay/netplay_trace.h"

#include <cstdarg>
#include <cstdio>

#include "core/env.h"
#include "net/os.h"
#include "netplay/netplay.h"
#include "netplay/netplay_internal.h"

namespace {

// Verdict windows: a Start press this close after a release is a bounce of
// the capture; up to 60 ticks it is a second press the capture saw.
constexpr uint32_t kPulseGap = 2, kMultiGap = 60;

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

void ctx_text(const NpTraceCtx &c, std::string &out) {
  appendf(out, "tip_hold=%d resim=%d episode=%d D=%d\n", c.tip_hold, c.resim, c.episode, c.delay);
}

bool start_pressed(uint16_t before, uint16_t after) { return (before & kNpStartBit) && !(after & kNpStartBit); }
bool start_released(uint16_t before, uint16_t after) { return !(before & kNpStartBit) && (after & kNpStartBit); }
const char *start_marks(uint16_t before, uint16_t after) {
  return start_pressed(before, after) ? " START↓" : start_released(before, after) ? " START↑" : "";
}

const char *na_or(int v, char (&buf)[12]) {
  if (v < 0) return "na";
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

}  // namespace

void np_trace_edge_line(const char *tag, int slot, uint32_t sim, uint16_t before, uint16_t after, std::string &out) {
  const uint16_t press = static_cast<uint16_t>(before & ~after);
  const uint16_t release = static_cast<uint16_t>(after & ~before);
  appendf(out, "kelvantor: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n", tag, slot,
          sim, before, after, press, release, (press & kNpStartBit) ? " START↓" : "",
          (release & kNpStartBit) ? " START↑" : "");
}

void np_start_bisect_line(uint32_t n, const NpStartBisectSample &s, std::string &out) {
  char a[12], b[12], c[12], d[12];
  appendf(out,
          "kelvantor: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
          "tip_hold=%d resim=%d\n",
          n, s.online ? "online" : "offline", s.path && s.path[0] ? s.path : "na", s.wall_ms, s.sim, na_or(s.sdl, a),
          na_or(s.cap, b), na_or(s.deb, c), na_or(s.sio, d), s.latch, s.tip_hold, s.resim);
}

uint16_t NpPadTracer::swap(NpTraceStage stage, int port, uint16_t buttons) {
  Prev &p = prev_[static_cast<int>(stage)][port & 1];
  const uint16_t before = p.valid ? p.buttons : 0xFFFF;
  p.buttons = buttons;
  p.valid = true;
  return before;
}

void NpPadTracer::device(uint32_t sim, uint32_t wall_ms, int card, int fallback, int sdl_start, uint16_t buttons,
                         const NpTraceCtx &c, std::string &out) {
  const bool first = !prev_[static_cast<int>(NpTraceStage::device)][0].valid;
  const uint16_t before = swap(NpTraceStage::device, 0, buttons);
  if (!first && before == buttons) return;
  appendf(out,
          "kelvantor: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d buttons=%04x→%04x%s "
          "",
          sim, wall_ms, card, fallback != 0, sdl_start != 0, (buttons & kNpStartBit) ? 0 : 1, before, buttons,
          start_marks(before, buttons));
  ctx_text(c, out);
}

void NpPadTracer::stage(const char *src, uint32_t sim, uint16_t buttons, const NpTraceCtx &c, std::string &out) {
  const uint16_t before = swap(NpTraceStage::stage, 0, buttons);
  if (before == buttons) return;
  np_trace_edge_line("stage", 0, sim, before, buttons, out);
  if (start_released(before, buttons)) {
    start_release_tick_ = sim;
    start_release_valid_ = true;
  }
  if (!start_pressed(before, buttons)) return;
  staged_press_tick_ = sim;
  staged_press_valid_ = true;
  if (!start_release_valid_ || sim < start_release_tick_) return;
  const uint32_t gap = sim - start_release_tick_;
  if (!verdicts_) return;
  if (gap <= kPulseGap) {
    appendf(out, "kelvantor: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole ≤2) ",
            src, sim, gap);
    ctx_text(c, out);
  } else if (gap <= kMultiGap) {
    appendf(out,
            "kelvantor: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw multiple Start "
            "periods) ",
            src, sim, gap);
    ctx_text(c, out);
  }
}

void NpPadTracer::live(uint32_t sim, uint16_t buttons, std::string &out) {
  const uint16_t before = swap(NpTraceStage::live, 0, buttons);
  if (before != buttons) np_trace_edge_line("live-only", 0, sim, before, buttons, out);
}

void NpPadTracer::tip(uint32_t sim, uint16_t buttons, bool staged_start, const NpTraceCtx &c, std::string &out) {
  const uint16_t before = swap(NpTraceStage::tip, 0, buttons);
  if (before == buttons) return;
  np_trace_edge_line("tip-produce", 0, sim, before, buttons, out);
  if (verdicts_ && start_pressed(before, buttons) && !staged_start) {
    appendf(out,
            "kelvantor: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start↓ with no staged Start — "
            "§58-class bypass) ",
            sim);
    ctx_text(c, out);
  }
}

void NpPadTracer::sio(int port, uint32_t sim, uint16_t buttons, bool local_port, const NpTraceCtx &c,
                      std::string &out) {
  if (port != 0 && port != 1) return;
  const uint32_t n = ++apply_count_[port];
  const uint16_t before = swap(NpTraceStage::sio, port, buttons);
  if (before != buttons) np_trace_edge_line("sio", port, sim, before, buttons, out);
  if (start_pressed(before, buttons)) {
    sio_press_tick_[port] = sim;
    sio_press_valid_[port] = true;
    if (verdicts_ && local_port && staged_press_valid_ && sim >= staged_press_tick_) {
      const uint32_t delta = sim - staged_press_tick_;
      if (delta == 0 || (c.delay > 0 && delta == static_cast<uint32_t>(c.delay))) {
        appendf(out,
                "kelvantor: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d (real-delay "
                "pair — not a double press) ",
                staged_press_tick_, sim, delta, c.delay);
        ctx_text(c, out);
      }
    }
    return;
  }
  // Start still held by an apply in the tick whose earlier apply pressed it.
  if (verdicts_ && !(buttons & kNpStartBit) && sio_press_valid_[port] && sio_press_tick_[port] == sim) {
    appendf(out,
            "kelvantor: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start↓ re-applied — §63 "
            "class) ",
            port, sim, n);
    ctx_text(c, out);
  }
}

void NpPadTracer::consumer(int port, uint32_t sim, uint16_t buttons, bool online, uint32_t wall_ms, int resim,
                           std::string &out) {
  if (port != 0 && port != 1) return;
  const int start = (buttons & kNpStartBit) ? 0 : 1;
  const int last = consumer_bit_[port];
  if (last >= 0 && consumer_tick_[port] == sim && last == start) return;
  const char *edge = last < 0 || last == start ? "-" : start ? "↓" : "↑";
  consumer_tick_[port] = sim;
  consumer_bit_[port] = start;
  appendf(out,
          "kelvantor: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
          "resim=%d\n",
          ++consumer_n_, online ? "online" : "offline", sim, port, start, edge, buttons, wall_ms, resim);
}

// ---- The match's tracer -------------------------------------------------------

namespace {

NpPadTracer s_tracer;
uint32_t s_bisect_n = 0;

bool announced(const char *name, bool on, const char *what) {
  if (on) std::fprintf(stderr, "kelvantor: %s on (%s=1)\n", what, name);
  return on;
}
bool pad_trace_on() {
  static const bool on = announced("PSX_RB_PAD_TRACE", env_flag_exactly_one("PSX_RB_PAD_TRACE"), "rb pad trace");
  return on;
}
bool pad_log_on() {
  static const bool on =
      pad_trace_on() || announced("PSX_RB_PAD_LOG", env_flag_exactly_one("PSX_RB_PAD_LOG"), "rb pad-edge log");
  return on;
}
bool consumer_on() {
  static const bool on =
      announced("PSX_START_CONSUMER", env_flag_exactly_one("PSX_START_CONSUMER"), "start-consumer log");
  return on;
}
bool bisect_on() {
  static const bool on = announced("PSX_START_BISECT", env_flag_exactly_one("PSX_START_BISECT"), "start-bisect");
  return on;
}

NpTraceCtx ctx() {
  NpTraceCtx c;
  c.tip_hold = psx_netplay_rb_tip_holding();
  c.resim = psx_netplay_is_resimulating();
  c.episode = psx_netplay_rb_episode_target() != 0 ? 1 : 0;
  c.delay = g_np_delay;
  return c;
}
uint32_t wall_ms() { return static_cast<uint32_t>(tnet_os_monotonic_ms()); }

void emit(const std::string &lines) {
  if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

// One Start sample of the bisection at a stage.
void bisect(const char *path, uint32_t sim, int cap, int sio) {
  if (!bisect_on()) return;
  NpStartBisectSample s;
  s.online = psx_netplay_active() != 0;
  s.path = path;
  s.wall_ms = wall_ms();
  s.sim = sim;
  s.cap = cap;
  s.sio = sio;
  s.tip_hold = psx_netplay_rb_tip_holding();
  s.resim = psx_netplay_is_resimulating();
  std::string line;
  np_start_bisect_line(++s_bisect_n, s, line);
  emit(line);
}

// The edge log alone prints edges; the trace its verdicts too.
NpPadTracer &tracer() {
  s_tracer.set_verdicts(pad_trace_on());
  return s_tracer;
}

int start_of(uint16_t buttons) { return (buttons & kNpStartBit) ? 0 : 1; }

}  // namespace

bool np_trace_pad_log_on() { return pad_log_on(); }

void np_trace_reset() {
  s_tracer.reset();
  s_bisect_n = 0;
}

void np_trace_device(int card, int fallback, int sdl_start, uint16_t buttons) {
  bisect("dev", psx_netplay_sim_tick(), start_of(buttons), -1);
  if (!pad_trace_on()) return;
  std::string lines;
  tracer().device(psx_netplay_sim_tick(), wall_ms(), card, fallback, sdl_start, buttons, ctx(), lines);
  emit(lines);
}

void np_trace_stage(uint32_t sim, uint16_t buttons) {
  bisect("stage", sim, start_of(buttons), -1);
  if (!pad_log_on()) return;
  std::string lines;
  tracer().stage("stage", sim, buttons, ctx(), lines);
  emit(lines);
}

void np_trace_live(uint32_t sim, uint16_t buttons) {
  if (!pad_trace_on()) return;
  std::string lines;
  tracer().live(sim, buttons, lines);
  emit(lines);
}

void np_trace_tip(uint32_t sim, uint16_t buttons, bool staged_start) {
  if (!pad_trace_on()) return;
  std::string lines;
  tracer().tip(sim, buttons, staged_start, ctx(), lines);
  emit(lines);
}

void np_trace_sio(int port, uint32_t sim, uint16_t buttons, bool local_port) {
  bisect("sio", sim, -1, start_of(buttons));
  if (consumer_on()) {
    std::string line;
    tracer().consumer(port, sim, buttons, psx_netplay_active() != 0, wall_ms(), psx_netplay_is_resimulating(), line);
    emit(line);
  }
  if (!pad_log_on()) return;
  std::string lines;
  tracer().sio(port, sim, buttons, local_port, ctx(), lines);
  emit(lines);
}
