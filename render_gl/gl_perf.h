// Frame-performance aggregates of the OpenGL renderer.
#pragma once

extern "C" {
// Fills the 18 values of the aggregate over the presented frames (`filter`
// -1 all, 1 presented 16:9, 0 presented 4:3) and answers the number of
// samples: frames, total_ms_avg, total_ms_max, emu_cpu_ms_avg,
// present_wall_ms_avg, scene_gpu_ms_avg, scene_gpu_ms_max,
// present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg,
// mirror_gpu_ms_max, mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg,
// batches_avg, wide_sets_avg, fbo_creates_avg. The renderer keeps no
// per-frame timer samples, so the record is zeroed and the answer is 0.
int gl_renderer_perf_aggregate(int filter, double record[18]);
// Share of textured primitives among the scene's primitives (0 without
// samples).
double gl_renderer_perf_tex_frac(void);
}
