// The triangle log: one text line per batched triangle (kind, depth flag,
// semi mode, precise depths present, the three vertices, the draw area),
// written while the log's switch file "<name>.on" exists. The switch file
// is looked at once per host frame, not per triangle.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/frame_counter.h"
#include "render_gl/gl_internal.h"

namespace glr {

namespace {

int s_tri_log_state = -1;  // -1 name not read yet, 0 no log, 1 named
std::string s_tri_log_name;
FILE* s_tri_log = nullptr;
uint64_t s_tri_log_frame = 0;
bool s_tri_log_checked = false;

bool switch_file_exists() {
  struct stat st {};
  return ::stat((s_tri_log_name + ".on").c_str(), &st) == 0;
}

}  // namespace

FILE* pgxp_tri_log() {
  if (s_tri_log_state < 0) {
    const char* v = std::getenv("PSX_PGXP_TRI_LOG");
    s_tri_log_name = v ? std::string(v).substr(0, 399) : std::string();
    s_tri_log_state = s_tri_log_name.empty() ? 0 : 1;
  }
  if (s_tri_log_state == 0) return nullptr;
  if (!s_tri_log_checked || s_tri_log_frame != s_frame_count) {
    s_tri_log_checked = true;
    s_tri_log_frame = s_frame_count;
    if (switch_file_exists()) {
      if (!s_tri_log) s_tri_log = std::fopen(s_tri_log_name.c_str(), "a");
    } else if (s_tri_log) {
      std::fclose(s_tri_log);
      s_tri_log = nullptr;
    }
  }
  return s_tri_log;
}

void pgxp_tri_log_tri(char kind, int depth_flag, int semi, const float* vertices, int stride) {
  FILE* f = pgxp_tri_log();
  if (!f) return;
  const bool depths = s_pc_valid && s_pz_valid;
  std::fprintf(f, "%c %d %d %d", kind, depth_flag, semi, depths ? 1 : 0);
  for (int i = 0; i < 3; ++i) {
    const float* v = vertices + size_t(i) * size_t(stride);
    std::fprintf(f, " %.3f %.3f %.1f", double(v[0]), double(v[1]), depths ? double(s_pz[i]) : 0.0);
  }
  std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

void pgxp_tri_log_reset_for_test() {
  if (s_tri_log) std::fclose(s_tri_log);
  s_tri_log = nullptr;
  s_tri_log_state = -1;
  s_tri_log_checked = false;
}

}  // namespace glr
