// Phase profile commands and the sampler's view of the emulation thread.
#include <cstdio>

#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "debug/phase_sampler.h"
#include "debug/server_commands.h"
#include "debug/server_transport.h"
#include "modules/overlay_loader.h"

namespace {

int sample_phase() { return __atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED); }
int sample_in_exception() { return psx_get_in_exception(); }
uint32_t sample_native_fn() { return overlay_loader_native_inprogress(); }
uint32_t sample_static_fn() { return __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED); }

double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

}  // namespace

void phase_sampler_start_runtime() {
  phase_sampler_start(PhaseSource{sample_phase, sample_in_exception, sample_native_fn, sample_static_fn});
}

void handle_phase_profile(const DebugRequest &req) {
  int64_t window = json_arg_int(req, "window", 10);
  if (window < 1) window = 1;
  if (window > 62) window = 62;
  PhaseProfile p{};
  phase_profile_sum(phase_clock_now_ms(), int(window), &p);
  const uint32_t other = p.samples - p.interp - p.native - p.stat - p.gpu;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
      "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
      "\"samples_total\":%llu,\"interp_total\":%llu}",
      req.id, int(window), p.samples, p.interp, share(p.interp, p.samples), p.native, share(p.native, p.samples),
      p.stat, share(p.stat, p.samples), p.gpu, share(p.gpu, p.samples), other, share(other, p.samples), p.exc,
      share(p.exc, p.samples), static_cast<unsigned long long>(p.samples_total),
      static_cast<unsigned long long>(p.interp_total));
}

void handle_phase_hot(const DebugRequest &req) {
  int64_t top = json_arg_int(req, "top", 20);
  if (top < 1) top = 1;
  if (top > 64) top = 64;
  std::string set;
  if (!json_get_str(req, "set", set, 15)) set = "native";
  const bool is_static = !set.empty() && set[0] == 's';
  PhaseHotEntry entries[64];
  uint64_t total = 0, drops = 0;
  const int n = phase_hot_top(is_static, int(top), entries, &total, &drops);
  char buf[4096];
  int used = std::snprintf(buf, sizeof buf,
                           "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,"
                           "\"top\":[",
                           req.id, is_static ? "static" : "native", static_cast<unsigned long long>(total),
                           static_cast<unsigned long long>(drops));
  for (int i = 0; i < n && used < 4000; ++i) {
    const int w = std::snprintf(buf + used, sizeof buf - size_t(used), "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                                i ? "," : "", unsigned(entries[i].address),
                                static_cast<unsigned long long>(entries[i].samples), share(entries[i].samples, total));
    if (w < 0 || used + w >= int(sizeof buf) - 3) break;
    used += w;
  }
  std::snprintf(buf + used, sizeof buf - size_t(used), "]}");
  debug_server_send_line(buf);
}
