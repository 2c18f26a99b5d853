// Boot-time arming of geometry correction, perspective texturing, CPU mode
// and precise culling from the player's settings, the environment and a
// plugin's request.
#include <cstdlib>

#include "core/env.h"
#include "core/gte_gpu_hooks.h"
#include "core/gte_projection.h"
#include "core/pgxp.h"

namespace {}  // namespace

extern "C" {

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

PgxpArmResult psx_pgxp_session_arm(const PgxpArmSettings* settings, PgxpArmReport* report) {
  PgxpArmSettings s{};
  s.tolerance = 0.5f;
  s.position_fallback = 1;
  if (settings) s = *settings;
  const int env_geom = env_flag_set_not_zero_or("PSX_GEOMETRY_CORRECTION", -1);
  const int env_tex = env_flag_set_not_zero_or("PSX_PERSPECTIVE_TEXTURING", -1);
  const int env_cpu = env_flag_set_not_zero_or("PSX_PGXP_CPU_MODE", -1);
  const int env_cull = env_flag_set_not_zero_or("PSX_PGXP_CULLING", -1);
  int req_cpu = 0, req_cull = 0;
  const int req = pgxp_mod_request_take(&req_cpu, &req_cull);
  const bool mod_only = s.mod_only != 0;

  PgxpArmResult out{};
  if (env_geom >= 0) out.geometry_correction = env_geom;
  else if (s.geometry_chosen) out.geometry_correction = s.geometry_correction ? 1 : 0;
  else out.geometry_correction = ((s.geometry_correction && !mod_only) || req) ? 1 : 0;

  if (env_tex >= 0) out.perspective_texturing = env_tex;
  else if (s.texturing_chosen) out.perspective_texturing = s.perspective_texturing ? 1 : 0;
  else if (mod_only) out.perspective_texturing = req ? 1 : 0;
  else out.perspective_texturing = (s.perspective_texturing || req) ? 1 : 0;

  if (env_cpu >= 0) out.cpu_mode = env_cpu;
  else out.cpu_mode = ((req && req_cpu) || (s.cpu_mode && !mod_only)) ? 1 : 0;

  if (s.netplay || !out.geometry_correction) out.culling = 0;
  else if (env_cull >= 0) out.culling = env_cull;
  else out.culling = req ? (req_cull ? 1 : 0) : 0;

  pgxp_set_tolerance(s.tolerance_given ? s.tolerance : 0.5f);
  pgxp_set_position_fallback(s.position_fallback_given ? s.position_fallback : 1);
  pgxp_set_preserve_projection(s.preserve_projection);
  pgxp_set_culling(out.culling);
  gte_geometry_correction_set(out.geometry_correction);
  g_gte_gpu_hooks.texture_correction_set(out.perspective_texturing);
  pgxp_set_cpu_mode(out.cpu_mode);

  // Geometry correction needs its cache and the shadow table; without them
  // it is off.
  if (out.geometry_correction && (!gte_geometry_correction_enabled() || !pgxp_enabled())) {
    out.geometry_correction = 0;
    out.culling = 0;
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
  }

  if (report) {
    *report = PgxpArmReport{};
    report->geometry_correction = s.geometry_correction ? 1 : 0;
    report->perspective_texturing = s.perspective_texturing ? 1 : 0;
    report->cpu_mode = s.cpu_mode ? 1 : 0;
    report->env_geometry_correction = env_geom;
    report->env_perspective_texturing = env_tex;
    report->env_cpu_mode = env_cpu;
    report->env_culling = env_cull;
    report->mod_request = req;
    report->mod_request_cpu = req_cpu;
    report->mod_request_cull = req_cull;
    report->mod_only = mod_only ? 1 : 0;
    report->netplay = s.netplay ? 1 : 0;
    report->geometry_chosen = s.geometry_chosen;
    report->texturing_chosen = s.texturing_chosen;
  }
  return out;
}

}  // extern "C"
