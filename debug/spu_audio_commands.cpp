// SPU and audio commands of the debug server: the SPU's registers, counters
// and voices, sound RAM, the SPU event ring, the audio trace's taps and
// events, the host output and the turbo audio sink. Only the event-ring reset
// and the sink switch change anything. Allocation failures answer with the
// member "err" (not "error") as these commands always have.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_util.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "host/audio_pump.h"
#include "host/audio_update.h"

namespace {

constexpr uint32_t kSpuRamBytes = 512 * 1024;
constexpr uint32_t kSpuEventCapacity = 1u << 20;

void send_alloc(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", req.id); }

uint32_t mask24(const uint8_t m[3]) { return uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16; }

const char *spu_event_name(uint8_t kind) {
  switch (kind) {
    case 1: return "KEYON";
    case 2: return "KEYOFF";
    case 3: return "END_STOP";
    case 4: return "END_LOOP";
    case 5: return "IRQ";
    default: return "?";
  }
}

const char *audio_event_name(uint16_t kind) {
  static const char *const names[] = {"?",    "REG",    "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                      "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

}  // namespace

void handle_spu_status(const DebugRequest &req) {
  SpuDebugInfo d{};
  spu_debug_info(&d);
  SpuGlobalState g{};
  spu_get_global_state(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
      "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
      "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      req.id, d.ctrl & 0xFFFFu, mask24(d.active_mask), d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
      ull(d.render_frames), ull(d.nonzero_frames), int(d.last_peak), int(d.peak), d.cd_frames, ull(d.cd_push_frames),
      ull(d.cd_overflow_frames), ull(d.cd_underflow_frames), g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu,
      g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, unsigned(g.irq_flag), g.irq_addr & 0xFFFFFu, unsigned(g.reverb_on),
      g.reverb_mbase & 0xFFFFFu, g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, unsigned(g.noise_lfsr),
      g.sweep_l_mask & 0xFFFFFFu, g.sweep_r_mask & 0xFFFFFFu, g.sweep_main);
}

void handle_spu_voices(const DebugRequest &req) {
  SpuGlobalState g{};
  spu_get_global_state(&g);
  ReplyBuffer out(16 * 1024);
  if (!out.buf) return send_alloc(req);
  out.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          req.id, unsigned(g.ctrl), unsigned(g.main_l), unsigned(g.main_r), g.kon & 0xFFFFFFu, g.koff & 0xFFFFFFu,
          g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.active_mask & 0xFFFFFFu);
  for (int v = 0; v < 24; ++v) {
    SpuVoiceState s{};
    spu_get_voice_state(v, &s);
    out.add("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
            "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
            "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
            "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
            v ? "," : "", v, int(s.active), unsigned(s.vol_l), unsigned(s.vol_r), unsigned(s.pitch),
            unsigned(s.start) * 8u, unsigned(s.repeat) * 8u, unsigned(s.adsr_lo), unsigned(s.adsr_hi),
            s.cur_addr & 0xFFFFFu, s.loop_addr & 0xFFFFFu, unsigned(s.flags), int(s.sample_idx), unsigned(s.phase),
            unsigned(s.env), int(s.env_phase), int(s.vol_cur_l), int(s.vol_cur_r));
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_spu_ram(const DebugRequest &req) {
  const int64_t asked = json_arg_int(req, "addr", 0);
  const uint32_t addr = uint32_t(asked);
  const uint32_t len = uint32_t(std::clamp<int64_t>(json_arg_int(req, "len", 16), 1, 4096));
  uint8_t bytes[4096];
  size_t copied = 0;
  if (asked >= 0 && addr < kSpuRamBytes) copied = spu_ram_peek(addr, bytes, std::min<uint32_t>(len, kSpuRamBytes - addr));
  std::string text;
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", req.id, addr,
                unsigned(copied));
  text = head;
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < copied; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  text += "\"}";
  debug_server_send_line(text.c_str());
}

void handle_spu_events(const DebugRequest &req) {
  const uint64_t total = spu_event_total();
  const uint32_t want = uint32_t(std::clamp<int64_t>(json_arg_int(req, "count", 256), 1, 4096));
  std::unique_ptr<SpuEvent[]> events(new (std::nothrow) SpuEvent[want]);
  ReplyBuffer out(size_t(want) * 256 + 256);
  if (!events || !out.buf) return send_alloc(req);
  const uint32_t n = spu_event_get(events.get(), uint32_t(std::min<uint64_t>({want, total, kSpuEventCapacity})));
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", req.id, ull(total), n);
  for (uint32_t i = 0; i < n; ++i) {
    const SpuEvent &e = events[i];
    out.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
            "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
            i ? "," : "", ull(e.seq), e.frame, spu_event_name(e.kind), int(e.v), unsigned(e.pitch), e.addr & 0xFFFFFu,
            unsigned(e.adsr_lo), unsigned(e.adsr_hi), unsigned(e.vol_l), unsigned(e.vol_r));
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_spu_events_reset(const DebugRequest &req) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", req.id);
}

void handle_audio_stats(const DebugRequest &req) {
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  double fill_ms = 0, target_ms = 0, correction = 0;
  uint64_t underruns = 0, drops = 0;
  int legacy = 1, host_rate = 44100;
  const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate);
  static const char *const tap_names[3] = {"spu_out", "cd_in", "host"};
  std::string text = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true,\"taps\":[";
  char piece[512];
  for (int t = 0; t < 3; ++t) {
    std::snprintf(piece, sizeof piece, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,"
                  "\"peak\":%d,\"rate\":%u}", t ? "," : "", tap_names[t], ull(st.total[t]), ull(st.nonsilent[t]),
                  ull(st.audible[t]), int(st.peak[t]), audio_trace_tap_rate(t));
    text += piece;
  }
  std::snprintf(piece, sizeof piece,
                "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
                ull(st.pump_calls), ull(st.pump_skips), ull(st.underruns), st.queue_hiwater, st.queue_lowater,
                ull(st.mute_events), ull(st.unmute_events), ull(st.events_total));
  text += piece;
  std::snprintf(piece, sizeof piece,
                "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,"
                "\"drops\":%llu}}",
                active, legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, ull(underruns),
                ull(drops), correction, spu_output_available(), ull(spu_output_overflow_drops()));
  text += piece;
  debug_server_send_line(text.c_str());
}

void handle_audio_wav(const DebugRequest &req) {
  std::string path;
  if (!json_get_str(req, "path", path, 512)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", req.id);
    return;
  }
  const int tap = int(json_arg_int(req, "tap", 0));
  (void)json_arg_int(req, "start", 0);
  (void)json_arg_int(req, "count", 0);
  // The audio trace keeps no samples per tap, so the dump always fails and
  // no file is created at the path.
  if (audio_trace_dump_wav(tap) <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", req.id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id);
}

void handle_audio_events(const DebugRequest &req) {
  const uint64_t total = audio_trace_events_total();
  const uint32_t want = uint32_t(std::clamp<int64_t>(json_arg_int(req, "count", 256), 1, 8192));
  std::unique_ptr<AudioTraceEvent[]> events(new (std::nothrow) AudioTraceEvent[want]);
  ReplyBuffer out(size_t(want) * 192 + 256);
  if (!events || !out.buf) return send_alloc(req);
  const uint32_t n = audio_trace_events_get(
      events.get(), uint32_t(std::min<uint64_t>({want, total, uint64_t(AUDIO_TRACE_EVENT_CAPACITY)})));
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", req.id, ull(total), n);
  for (uint32_t i = 0; i < n; ++i) {
    const AudioTraceEvent &e = events[i];
    out.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
            ull(e.seq), ull(e.tap0_total), e.frame, audio_event_name(e.type), e.value, e.level);
  }
  out.add("]}");
  debug_server_send_line(out.buf);
}

void handle_turbo_audio_sink(const DebugRequest &req) {
  const int64_t n = json_arg_int(req, "n", -1);
  if (n == 0 || n == 1) g_turbo_audio_sink_enabled = int32_t(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", req.id,
                        int(g_turbo_audio_sink_enabled), int(g_turbo_audio_sink_active),
                        ull(g_turbo_audio_sink_frames));
}
