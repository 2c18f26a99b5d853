// Backdrop hooks: the x remap of halfwords stored at configured backdrop
// store sites, the widening of scroll and bound values the interpreter's
// backdrop recognition finds, and the ring of the last 512 widening events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/bounded_text.h"
#include "core/frame_counter.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_local_viewport.h"

extern "C" {
int32_t g_ws_bd_margin = 0;
int32_t g_ws_bd_from_interp = 0;
}

namespace {

uint32_t s_sites[WS_BACKDROP_SITES];
int32_t s_site_n = 0;

struct RingEntry {
  uint32_t frame, pc;
  int32_t value_in, value_out;
  uint32_t base, dl_word;
  int32_t kind, weight, extent, camera, count;
};
RingEntry s_ring[WS_BACKDROP_RING];
uint32_t s_ring_seq = 0;

// c + (d * num +- den / 2) / den, the rounding term taking d's sign.
int32_t scale_about(int32_t c, int32_t d, int64_t num, int64_t den) {
  const int64_t p = int64_t(d) * num;
  const int64_t r = p >= 0 ? (p + den / 2) / den : (p - den / 2) / den;
  return static_cast<int32_t>(c + r);
}

}  // namespace

void ws_backdrop_filter_add(void (*add)(uint32_t pc)) {
  for (int32_t i = 0; i < s_site_n; ++i) add(s_sites[i]);
}

extern "C" {

void psx_ws_set_backdrop_sites(const uint32_t* pcs, int32_t n) {
  s_site_n = pcs ? std::clamp(n, 0, int32_t(WS_BACKDROP_SITES)) : 0;
  for (int32_t i = 0; i < s_site_n; ++i) s_sites[i] = pcs[i] & 0x1FFFFFFFu;
  ws_site_filter_rebuild();
}

int psx_ws_is_backdrop_site(uint32_t pc) {
  pc &= 0x1FFFFFFFu;
  for (int32_t i = 0; i < s_site_n; ++i)
    if (s_sites[i] == pc) return 1;
  return 0;
}

int32_t psx_ws_backdrop_x(int32_t v) {
  const int32_t x = static_cast<int16_t>(v & 0xFFFF);
  const int32_t base = ws_disp_x();
  const int32_t w = ws_disp_w();
  const int32_t c = base + w / 2;
  const int32_t d = x - c;
  const bool native43 = gpu_ws_present_native_43() != 0;
  if (ws_mode == 2 && !native43) return scale_about(c, d, int64_t(w) + 2 * ws_nw_configured_offset(), w);
  if (ws_xnum == ws_xden || native43) return x;
  return scale_about(c, d, ws_xnum, ws_xden);
}

int psx_ws_backdrop_preload(void) {
  return ws_auto_backdrop_on_cfg && ws_mode == 2 && !gpu_ws_present_native_43() ? 1 : 0;
}

int32_t gpu_ws_set_adaptive_backdrop_preload(int32_t flag) {
  g_ws_bd_margin = flag ? -2 : 0;
  return g_ws_bd_margin;
}

int32_t psx_ws_backdrop_value(int32_t value, int32_t right, int32_t weight) {
  if (!psx_ws_backdrop_preload()) return value;
  const int32_t mode = g_ws_bd_margin;
  int32_t result = value;
  if (mode == -2) {
    const int32_t m = psx_ws_x_margin();
    const int32_t w = ws_disp_w();
    const int64_t aw = std::llabs(int64_t(weight));
    int64_t k = 0;
    if (weight != 0 && m >= 1 && w >= 1) k = std::min<int64_t>((int64_t(m) * aw + w - 1) / w, 0x3FFF);
    const int64_t r = right ? int64_t(value) + k : int64_t(value) - k;
    result = static_cast<int32_t>(std::clamp<int64_t>(r, 0, 0x7FFF));
  } else if (mode < 0) {
    result = right ? 0x7FFF : 0;
  } else if (mode > 0) {
    result = right ? value + mode : value - mode;
  }
  const bool from_interp = g_ws_bd_from_interp != 0;
  g_ws_bd_from_interp = 0;
  if (!from_interp)
    psx_ws_backdrop_ring_note(0, right ? 2 : 1, static_cast<int32_t>(std::llabs(int64_t(weight))), value, result, 0, 0,
                              0, 0, 0);
  return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t weight, int32_t value_in, int32_t value_out,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t dl_word) {
  RingEntry& e = s_ring[s_ring_seq % WS_BACKDROP_RING];
  e = RingEntry{static_cast<uint32_t>(s_frame_count),
                pc,
                value_in,
                value_out,
                base,
                dl_word,
                kind,
                weight,
                extent,
                camera,
                count};
  ++s_ring_seq;
}

int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size) {
  BoundedText w{buf, size};
  const uint32_t total = s_ring_seq;
  const uint32_t n = std::min<uint32_t>(total, WS_BACKDROP_RING);
  w.put("\"seq\":%u,\"n\":%d,\"ents\":[", total, static_cast<int>(n));
  bool first = true;
  for (uint32_t i = total - n; i != total; ++i) {
    if (w.used >= size - 200) break;
    const RingEntry& e = s_ring[i % WS_BACKDROP_RING];
    w.put(
        "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
        "\"base\":\"%08x\",\"dl\":\"%08x\"}",
        first ? "" : ",", e.frame, e.pc, e.kind, e.weight, static_cast<int16_t>(e.value_in & 0xFFFF),
        static_cast<int16_t>(e.value_out & 0xFFFF), e.extent, e.camera, e.count, e.base, e.dl_word);
    first = false;
  }
  w.put("]");
  return w.used;
}

uint32_t ws_backdrop_ring_seq(void) { return s_ring_seq; }

}  // extern "C"
