// The frame trace recorder and its three exports. Recording is a few stores
// into the one open record; the commit copies it into the ring, which is
// allocated on the first open. Exports format straight into the caller's
// buffer and never write past it.
#include "debug/recorders/frame_trace.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "debug/lazy_ring.h"

namespace {

constexpr uint32_t kDefaultCap = 2048;

int s_enabled = 0;
bool s_configured = false;
uint32_t s_cap = kDefaultCap;
uint64_t (*s_clock)(void) = nullptr;
FrameTraceRecord s_pending{};
bool s_have_open = false;
uint64_t s_opened = 0, s_committed = 0, s_missing = 0, s_mono_high = 0;
bool s_have_publish = false;
uint64_t s_last_publish_ms = 0;
char s_runtime[128] = "";
uint32_t s_target_period_us = 0;
std::atomic<FrameTraceRecord *> s_ring{nullptr};

const char *const kStageNames[kFrameTraceStages] = {
    "guest_sim",     "pair_total",    "eye_begin_l",  "eye_guest_l",   "eye_end_l",     "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",    "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",      "xr_release",    "xr_end_frame",  "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback", "game_env",      "game_world",    "game_text",
    "game_traverse", "game_icon",     "game_submit",  "game_laser",    "game_select"};
const char *const kFlagNames[] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                  "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

void ensure_configured() {
  if (!s_configured) psx_frame_trace_configure_from_env();
}

void copy_text(char *dst, size_t field, const char *src) {
  size_t n = 0;
  while (n + 1 < field && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

uint32_t sat_add(uint32_t a, uint64_t b) {
  const uint64_t s = uint64_t(a) + b;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// Formats at `off` while it lies inside the buffer, never touching the last
// byte (kept for the terminator), and always advances by the full length.
struct Out {
  char *buf;
  size_t size;
  size_t off = 0;
  void put(const char *s, size_t n) {
    if (buf && off + 1 < size) std::memcpy(buf + off, s, std::min(n, size - 1 - off));
    off += n;
  }
  void str(const char *s) { put(s, std::strlen(s)); }
  template <class T>
  void num(T v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    put(tmp, size_t(r.ptr - tmp));
  }
  int finish() {
    if (buf && size > 0) buf[std::min(off, size - 1)] = 0;
    return off > size_t(0x7FFFFFFF) ? 0x7FFFFFFF : int(off);
  }
};

// JSON-escapes `src` into at most `limit` characters; an escape that no
// longer fits ends the text.
void escape_into(char *dst, size_t limit, const char *src) {
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; ++p) {
    char esc[8];
    size_t k;
    if (*p == '\n') {
      esc[0] = '\\', esc[1] = 'n', k = 2;
    } else if (*p == '"' || *p == '\\') {
      esc[0] = '\\', esc[1] = char(*p), k = 2;
    } else if (*p < 0x20) {
      static const char hex[] = "0123456789abcdef";
      esc[0] = '\\', esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = hex[*p >> 4], esc[5] = hex[*p & 15];
      k = 6;
    } else {
      esc[0] = char(*p), k = 1;
    }
    if (n + k > limit) break;
    std::memcpy(dst + n, esc, k);
    n += k;
  }
  dst[n] = 0;
}

// The records an export prints: the newest `max` (all when max is 0 or
// above what is held), as a range of sequence numbers.
struct Selection {
  uint64_t first, last;  // inclusive; first > last when empty
};
Selection select(int max) {
  const uint64_t available = std::min<uint64_t>(s_committed, s_cap);
  const uint64_t n = (max > 0 && uint64_t(max) <= available) ? uint64_t(max) : available;
  return {s_committed - n + 1, s_committed};
}

// The record of sequence `seq`, or null when its slot holds another.
const FrameTraceRecord *record_at(uint64_t seq) {
  const FrameTraceRecord *ring = s_ring.load(std::memory_order_acquire);
  if (!ring || seq == 0) return nullptr;
  const FrameTraceRecord &r = ring[(seq - 1) & (s_cap - 1)];
  return r.seq == seq ? &r : nullptr;
}

// Calls fn with each selected record still in the ring, oldest first.
template <class Fn>
void for_each_selected(int max, Fn fn) {
  const Selection sel = select(max);
  for (uint64_t seq = sel.first; seq <= sel.last; ++seq)
    if (const FrameTraceRecord *r = record_at(seq)) fn(*r);
}

bool check_size(const char *buffer, int size) { return !(size < 0 || (buffer && size == 0)); }

}  // namespace

extern "C" {

void psx_frame_trace_configure_from_env(void) {
  s_configured = true;
  s_enabled = env_flag_set_not_zero("PSX_FRAME_TRACE") ? 1 : 0;
  const char *cap = std::getenv("PSX_FRAME_TRACE_CAP");
  if (cap && cap[0]) {
    const long long v = std::strtoll(cap, nullptr, 0);
    if (v >= 64) {
      const uint32_t want = uint32_t(std::min<long long>(v, kFrameTraceRingMax));
      uint32_t c = 64;
      while (c < want) c <<= 1;
      s_cap = c;
    }
  }
}

int psx_frame_trace_enabled(void) {
  ensure_configured();
  return s_enabled;
}

int psx_frame_trace_set_enabled(int on) {
  ensure_configured();
  s_enabled = on != 0;
  return s_enabled;
}

void psx_frame_trace_set_clock(uint64_t (*clock)(void)) { s_clock = clock; }

void psx_frame_trace_reset(void) {
  if (FrameTraceRecord *ring = s_ring.load(std::memory_order_acquire))
    std::memset(ring, 0, sizeof(FrameTraceRecord) * kFrameTraceRingMax);
  s_pending = FrameTraceRecord{};
  s_mono_high = s_missing = s_committed = s_opened = 0;
  s_have_open = s_have_publish = false;
  s_last_publish_ms = 0;
  s_runtime[0] = 0;
  s_target_period_us = 0;
}

void psx_frame_trace_session(const char *runtime, uint32_t target_period_us) {
  if (!s_enabled) return;
  s_target_period_us = target_period_us;
  if (runtime && runtime != s_runtime && std::strncmp(runtime, s_runtime, sizeof s_runtime - 1) != 0)
    copy_text(s_runtime, sizeof s_runtime, runtime);
}

int psx_frame_trace_open(void) {
  ensure_configured();
  if (!s_enabled || s_have_open) return 0;
  if (!kelvantor::debug::lazy_ring(s_ring, kFrameTraceRingMax)) return 0;
  s_pending = FrameTraceRecord{};
  s_pending.seq = s_opened + 1;
  s_pending.eye_failed = -1;
  s_pending.open_ms = std::max(s_clock ? s_clock() : 0, s_mono_high);
  s_mono_high = s_pending.open_ms;
  ++s_opened;
  s_have_open = true;
  return 1;
}

void psx_frame_trace_add(int stage, uint32_t us) {
  if (!s_have_open || stage < 0 || stage >= int(kFrameTraceStages)) return;
  s_pending.stages_us[stage] = sat_add(s_pending.stages_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
  if (!s_have_open) return;
  s_pending.guest_frame = guest_frame;
  s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, int32_t shed, int32_t shed_ms) {
  if (!s_have_open) return;
  s_pending.attempt = attempt;
  s_pending.shed = shed;
  s_pending.shed_ms = shed_ms;
  if (shed != 0) s_pending.flags |= kFrameTraceShed;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char *failure) {
  if (!s_have_open) return;
  s_pending.pair_id = pair_id;
  s_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
  if (published) {
    s_pending.flags |= kFrameTracePublished;
    s_pending.source = 1;
    return;
  }
  s_pending.flags |= kFrameTraceStale;
  if (failure && failure[0]) {
    s_pending.flags |= kFrameTraceFailed;
    copy_text(s_pending.failure, sizeof s_pending.failure, failure);
  }
}

void psx_frame_trace_source(uint32_t code) {
  if (s_have_open && s_pending.source == 0) s_pending.source = uint8_t(code);
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye == 0 ? s_pending.prims_l : s_pending.prims_r) = prims;
  (eye == 0 ? s_pending.tex_prims_l : s_pending.tex_prims_r) = tex_prims;
  s_pending.prims = prims;
  s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye == 0 ? s_pending.cycles_l : s_pending.cycles_r) = cycles;
}

void psx_frame_trace_gpu(uint64_t bytes, uint32_t count) {
  if (!s_have_open) return;
  s_pending.tex_bytes += bytes;
  s_pending.vram_leaks = sat_add(s_pending.vram_leaks, count);
}

void psx_frame_trace_xr_cadence(int32_t display_delta_us, int fresh) {
  if (!s_have_open) return;
  s_pending.xr_display_delta_us = display_delta_us;
  s_pending.xr_submit_fresh = fresh != 0;
  if (!fresh) s_pending.flags |= kFrameTraceXrRepeat;
}

void psx_frame_trace_flag(uint32_t bits) {
  if (s_have_open) s_pending.flags |= bits;
}

void psx_frame_trace_note(const char *text) {
  if (s_have_open && text) copy_text(s_pending.note, sizeof s_pending.note, text);
}

void psx_frame_trace_io(const char *text) {
  if (!s_have_open) return;
  s_pending.flags |= kFrameTraceIo;
  if (text) copy_text(s_pending.note, sizeof s_pending.note, text);
}

void psx_frame_trace_commit(void) {
  if (!s_have_open) return;
  FrameTraceRecord &r = s_pending;
  if (!(r.flags & kFrameTraceShed)) {
    uint32_t any = 0;
    for (uint32_t s : r.stages_us) any |= s;
    if (!any) {
      r.flags |= kFrameTraceNoTelemetry;
      ++s_missing;
    }
  }
  if (r.flags & kFrameTracePublished) {
    s_have_publish = true;
    s_last_publish_ms = r.open_ms;
    r.pair_age_ms = 0;
  } else if (s_have_publish) {
    r.pair_age_ms = r.open_ms - s_last_publish_ms;
  }
  s_ring.load(std::memory_order_relaxed)[(r.seq - 1) & (s_cap - 1)] = r;
  ++s_committed;
  s_have_open = false;
}

uint32_t psx_frame_trace_capacity(void) { return s_cap; }
uint64_t psx_frame_trace_committed(void) { return s_committed; }
uint64_t psx_frame_trace_dropped(void) { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing(void) { return s_missing; }

uint32_t psx_frame_trace_read(FrameTraceRecord *out, uint32_t n) {
  if (!out || n == 0) return 0;
  uint32_t k = 0;
  for_each_selected(int(std::min<uint32_t>(n, kFrameTraceRingMax)), [&](const FrameTraceRecord &r) { out[k++] = r; });
  return k;
}

const char *psx_frame_trace_stage_name(int index) {
  return index >= 0 && index < int(kFrameTraceStages) ? kStageNames[index] : "?";
}

const char *psx_frame_trace_flag_names(uint32_t flags, char *buffer, int size) {
  if (!buffer || size <= 0) return "";
  Out o{buffer, size_t(size)};
  bool first = true;
  for (uint32_t bit = 0; bit < sizeof kFlagNames / sizeof *kFlagNames; ++bit) {
    if (!(flags & (1u << bit))) continue;
    if (!first) o.put("|", 1);
    o.str(kFlagNames[bit]);
    first = false;
  }
  o.finish();
  return buffer;
}

int psx_frame_trace_to_json(char *buffer, int size, int max) {
  if (!check_size(buffer, size)) return 0;
  Out o{buffer, size_t(size)};
  char text[256];
  o.str("{\"enabled\":");
  o.num(s_enabled);
  o.str(",\"capacity\":");
  o.num(s_cap);
  o.str(",\"count\":");
  o.num(s_committed);
  o.str(",\"dropped\":");
  o.num(psx_frame_trace_dropped());
  o.str(",\"missing\":");
  o.num(s_missing);
  escape_into(text, 255, s_runtime);
  o.str(",\"runtime\":\"");
  o.str(text);
  o.str("\",\"target_period_us\":");
  o.num(s_target_period_us);
  o.str(",\"records\":[");
  bool first = true;
  for_each_selected(max, [&](const FrameTraceRecord &rec) {
    const FrameTraceRecord *r = &rec;
    o.str(first ? "{\"seq\":" : ",{\"seq\":");
    first = false;
    o.num(r->seq);
    o.str(",\"open_ms\":");
    o.num(r->open_ms);
    o.str(",\"guest_frame\":");
    o.num(r->guest_frame);
    o.str(",\"guest_cycle\":");
    o.num(r->guest_cycle);
    o.str(",\"attempt\":");
    o.num(r->attempt);
    o.str(",\"pair_id\":");
    o.num(r->pair_id);
    o.str(",\"pair_age_ms\":");
    o.num(r->pair_age_ms);
    o.str(",\"source\":");
    o.num(unsigned(r->source));
    o.str(",\"eye_failed\":");
    o.num(r->eye_failed);
    o.str(",\"shed\":");
    o.num(r->shed);
    o.str(",\"shed_ms\":");
    o.num(r->shed_ms);
    o.str(",\"prims\":");
    o.num(r->prims);
    o.str(",\"tex_prims\":");
    o.num(r->tex_prims);
    o.str(",\"prims_l\":");
    o.num(r->prims_l);
    o.str(",\"prims_r\":");
    o.num(r->prims_r);
    o.str(",\"tex_prims_l\":");
    o.num(r->tex_prims_l);
    o.str(",\"tex_prims_r\":");
    o.num(r->tex_prims_r);
    o.str(",\"cycles_l\":");
    o.num(r->cycles_l);
    o.str(",\"cycles_r\":");
    o.num(r->cycles_r);
    o.str(",\"vram_leaks\":");
    o.num(r->vram_leaks);
    o.str(",\"tex_bytes\":");
    o.num(r->tex_bytes);
    o.str(",\"flags\":");
    o.num(r->flags);
    o.str(",\"xr_display_delta_us\":");
    o.num(r->xr_display_delta_us);
    o.str(",\"xr_submit_fresh\":");
    o.num(unsigned(r->xr_submit_fresh));
    escape_into(text, 55, r->failure);
    o.str(",\"failure\":\"");
    o.str(text);
    escape_into(text, 55, r->note);
    o.str("\",\"note\":\"");
    o.str(text);
    o.str("\",\"stages_us\":{");
    for (uint32_t s = 0; s < kFrameTraceStages; ++s) {
      o.str(s ? ",\"" : "\"");
      o.str(kStageNames[s]);
      o.str("\":");
      o.num(r->stages_us[s]);
    }
    o.str("}}");
  });
  o.str("]}");
  return o.finish();
}

int psx_frame_trace_to_csv(char *buffer, int size, int max) {
  if (!check_size(buffer, size)) return 0;
  Out o{buffer, size_t(size)};
  o.str(
      "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
      "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
      "xr_display_delta_us,xr_submit_fresh");
  for (const char *name : kStageNames) {
    o.put(",", 1);
    o.str(name);
  }
  o.str(",failure,note\n");
  char flags[128];
  for_each_selected(max, [&](const FrameTraceRecord &rec) {
    const FrameTraceRecord *r = &rec;
    const uint64_t head[] = {r->seq,     r->open_ms, r->guest_frame, r->guest_cycle,
                             r->attempt, r->pair_id, r->pair_age_ms};
    for (uint64_t v : head) {
      o.num(v);
      o.put(",", 1);
    }
    o.num(unsigned(r->source));
    o.put(",", 1);
    o.num(r->eye_failed);
    o.str(",\"");
    o.str(psx_frame_trace_flag_names(r->flags, flags, sizeof flags));
    o.str("\"");
    const int64_t mid[] = {r->shed,        r->shed_ms,     r->prims,    r->tex_prims, r->prims_l,   r->prims_r,
                           r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r,  r->vram_leaks};
    for (int64_t v : mid) {
      o.put(",", 1);
      o.num(v);
    }
    o.put(",", 1);
    o.num(r->tex_bytes);
    o.put(",", 1);
    o.num(r->xr_display_delta_us);
    o.put(",", 1);
    o.num(unsigned(r->xr_submit_fresh));
    for (uint32_t s : r->stages_us) {
      o.put(",", 1);
      o.num(s);
    }
    o.str(",\"");
    o.str(r->failure);
    o.str("\",\"");
    o.str(r->note);
    o.str("\"\n");
  });
  return o.finish();
}

int psx_frame_trace_to_chrome_json(char *buffer, int size, int max) {
  if (!check_size(buffer, size)) return 0;
  Out o{buffer, size_t(size)};
  o.str("{\"traceEvents\":[");
  char flags[128];
  bool first = true;
  for_each_selected(max, [&](const FrameTraceRecord &rec) {
    const FrameTraceRecord *r = &rec;
    psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
    uint64_t ts = r->open_ms * 1000;
    for (uint32_t s = 0; s < kFrameTraceStages; ++s) {
      const uint32_t dur = r->stages_us[s];
      if (!dur) continue;
      o.str(first ? "{\"name\":\"" : ",{\"name\":\"");
      first = false;
      o.str(kStageNames[s]);
      o.str("\",\"ph\":\"X\",\"ts\":");
      o.num(ts);
      o.str(",\"dur\":");
      o.num(dur);
      o.str(",\"pid\":1,\"tid\":1,\"args\":{\"seq\":");
      o.num(r->seq);
      o.str(",\"attempt\":");
      o.num(r->attempt);
      o.str(",\"pair_id\":");
      o.num(r->pair_id);
      o.str(",\"flags\":\"");
      o.str(flags);
      o.str("\"}}");
      ts += dur;
    }
  });
  o.str("]}");
  return o.finish();
}

}  // extern "C"
