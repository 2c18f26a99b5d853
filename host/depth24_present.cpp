#include "host/depth24_present.h"

#include <cstddef>

#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "host/live_settings.h"

int32_t s_d24_cutover_blank = 0;
bool s_d24_saw_gap = false;
bool s_d24_prev_mdec = false;
int32_t g_video_depth24_trailing_margin = 8;
int32_t g_video_depth24_trailing_margin_set = 0;

namespace {
constexpr uint32_t kDepth24OpaqueBlack = 0xFF000000u;
constexpr int32_t kCutoverBlankFrames = 2;
}  // namespace

void depth24_cutover_tick(bool depth24) {
  if (!depth24) {
    s_d24_cutover_blank = 0;
    s_d24_prev_mdec = false;
    s_d24_saw_gap = true;
    return;
  }
  const bool recent = mdec_recently_active(3) != 0;
  const bool idle30 = mdec_recently_active(30) == 0;
  if (idle30) s_d24_saw_gap = true;
  if (recent && !s_d24_prev_mdec && (s_d24_saw_gap || idle30)) {
    s_d24_cutover_blank = kCutoverBlankFrames;
    s_d24_saw_gap = false;
  }
  s_d24_prev_mdec = recent;
}

int depth24_stage_scanout(const GpuDisplayInfo *d, uint32_t *dst, int width) {
  if (!d || !dst || width == 0) return 0;
  const int margin = (g_video_fmv_crop && !g_video_depth24_trailing_margin_set) ? 0 : g_video_depth24_trailing_margin;
  const int rows = gpu_depth24_stage_scanout(d, dst, width, margin);
  if (rows > 0 && s_d24_cutover_blank > 0 && width >= 8) {
    --s_d24_cutover_blank;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(d->screen_height > 0 ? d->screen_height : 0);
    for (size_t i = 0; i < n; ++i) dst[i] = kDepth24OpaqueBlack;
  }
  return rows;
}

void depth24_present_after_load(bool depth24_now) {
  gpu_depth24_on_savestate_loaded();
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = false;
  s_d24_prev_mdec = depth24_now;
}

void depth24_present_resume_reset() {
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = false;
  s_d24_prev_mdec = false;
}
