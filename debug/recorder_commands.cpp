// Debug commands of the host-time recorders: host spans, frame stamps, the
// host sampler and the latency ring.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "debug/host_span.h"
#include "debug/latency_ring.h"
#include "debug/server_commands.h"

namespace {

// Where a listing starts: the oldest record still held, or "from" raised to it.
uint64_t listing_start(int64_t from, uint64_t oldest) {
  return from < 0 ? oldest : std::max<uint64_t>(static_cast<uint64_t>(from), oldest);
}

}  // namespace

void handle_host_profile(const DebugRequest &req) {
  const int64_t since = json_arg_int(req, "since", -1);
  const int64_t frames = json_arg_int(req, "frames", -1);
  const int64_t frame_lo = json_arg_int(req, "frame_lo", -1);
  const int64_t frame_hi = json_arg_int(req, "frame_hi", -1);
  const int64_t pass = json_arg_int(req, "pass", -1);
  const int64_t top = std::clamp<int64_t>(json_arg_int(req, "top", 60), 1, 400);
  std::string out;
  if (!debug_reply_reserve(out, static_cast<size_t>(top) * 48 + 3328, req.id)) return;

  struct Bin {
    uint64_t rva;
    uint32_t count;
  };
  constexpr size_t kBins = 4096;
  const uint64_t seq = host_sampler_seq();
  const uint64_t oldest = seq > kHostSampleSlots ? seq - kHostSampleSlots : 0;
  uint64_t start = oldest;
  if (since >= 0) start = std::max<uint64_t>(start, static_cast<uint64_t>(since));
  std::vector<Bin> bins;
  uint64_t samples = 0, unbinned = 0;
  for (uint64_t s = start; s < seq; ++s) {
    HostSample h{};
    if (!host_sampler_get(s, &h)) continue;
    if (frames > 0 &&
        static_cast<int32_t>(static_cast<uint32_t>(frames) - static_cast<uint32_t>(s_frame_count) + h.frame) < 0)
      continue;
    if (frame_lo >= 0 && h.frame < static_cast<uint32_t>(frame_lo)) continue;
    if (frame_hi >= 0 && h.frame > static_cast<uint32_t>(frame_hi)) continue;
    if (pass >= 0 && h.pass != static_cast<uint32_t>(pass)) continue;
    ++samples;
    auto it = std::find_if(bins.begin(), bins.end(), [&](const Bin &b) { return b.rva == h.rva; });
    if (it != bins.end()) {
      ++it->count;
    } else if (bins.size() < kBins) {
      bins.push_back(Bin{h.rva, 1});
    } else {
      ++unbinned;
    }
  }
  debug_reply_appendf(out,
                      "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                      "\"unbinned\":%llu,\"top\":[",
                      req.id, host_sampler_supported(), static_cast<unsigned long long>(seq),
                      static_cast<unsigned long long>(host_sampler_image_base()),
                      static_cast<unsigned long long>(samples), static_cast<unsigned long long>(unbinned));
  for (int64_t i = 0; i < top; ++i) {
    Bin *best = nullptr;
    for (Bin &b : bins)
      if (b.count && (!best || b.count > best->count)) best = &b;
    if (!best) break;
    debug_reply_appendf(out, "%s[\"0x%llX\",%u]", i ? "," : "", static_cast<unsigned long long>(best->rva),
                        best->count);
    best->count = 0;
  }
  out += "],\"modules\":[]}";
  debug_server_send_text(out.data(), out.size());
}

void handle_host_span_ring(const DebugRequest &req) {
  const int64_t from = json_arg_int(req, "from", -1);
  const int64_t n = std::clamp<int64_t>(json_arg_int(req, "n", 4096), 1, kHostSpanSlots);
  const size_t cap = static_cast<size_t>(n) * 96 + 160;
  std::string out;
  if (!debug_reply_reserve(out, cap, req.id)) return;
  const uint64_t total = host_span_total();
  const uint64_t oldest = total > kHostSpanSlots ? total - kHostSpanSlots : 0;
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", req.id,
                      static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                      static_cast<unsigned long long>(host_clock_us()));
  int64_t listed = 0;
  for (uint64_t s = listing_start(from, oldest); s < total && listed < n && cap - out.size() > 128; ++s) {
    HostSpanInfo e{};
    if (!host_span_get(s, &e)) continue;
    debug_reply_appendf(out, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", static_cast<unsigned long long>(s),
                        host_span_kind_name(e.kind), static_cast<unsigned long long>(e.start_us), e.duration_us,
                        e.frame, e.on_emu_thread, e.arg);
    ++listed;
  }
  out += "]}";
  debug_server_send_text(out.data(), out.size());
}

void handle_frame_wall_ring(const DebugRequest &req) {
  const int64_t from = json_arg_int(req, "from", -1);
  const int64_t n = std::clamp<int64_t>(json_arg_int(req, "n", 20000), 1, kHostStampSlots);
  const size_t cap = static_cast<size_t>(n) * 64 + 192;
  std::string out;
  if (!debug_reply_reserve(out, cap, req.id)) return;
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = total > kHostStampSlots ? total - kHostStampSlots : 0;
  const uint64_t start = listing_start(from, oldest);
  debug_reply_appendf(
      out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
      req.id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
      static_cast<unsigned long long>(start), static_cast<unsigned long long>(host_clock_us()));
  int64_t listed = 0;
  for (uint64_t s = start; s < total && listed < n && cap - out.size() > 96; ++s) {
    uint32_t frame = 0, a = 0, b = 0, faults = 0, half = 0;
    uint64_t t = 0;
    if (!host_frame_stamp_get(s, &frame, &t, &a, &b, &faults, &half)) continue;
    debug_reply_appendf(out, "%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, static_cast<unsigned long long>(t), a,
                        b, faults, half);
    ++listed;
  }
  out += "]}";
  debug_server_send_text(out.data(), out.size());
}

void handle_latency(const DebugRequest &req) {
  static char summary[2048];
  static char frames[16384];
  const int64_t window = json_arg_int(req, "window", 240);
  const int64_t raw = json_arg_int(req, "raw", 0);
  const int64_t count = json_arg_int(req, "count", 120);
  latency_ring_summary_json(summary, sizeof summary, static_cast<int>(std::clamp<int64_t>(window, -1, INT32_MAX)));
  if (raw == 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", req.id, summary);
    return;
  }
  latency_ring_dump_json(frames, sizeof frames, static_cast<int>(std::clamp<int64_t>(count, -1, INT32_MAX)));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", req.id, summary, frames);
}
