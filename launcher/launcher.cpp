// The launcher library's entry: boot-timing marks and the window entry.
#include "launcher/launcher.h"
#include "launcher/launcher_records.h"
#include "launcher/launcher_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool s_preserve_sdl = false;

double ms_of(const timespec &t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1000000.0; }

}  // namespace

extern "C" {

void launcher_boot_timing_mark(const char *label) {
  static int s_state = -1;  // -1 undecided, 0 off, 1 on
  static timespec s_first, s_prev;
  bool first_mark = false;
  if (s_state < 0) {
    const char *v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = std::getenv("RIR_BOOT_TIMING");
    s_state = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    if (s_state && clock_gettime(CLOCK_MONOTONIC, &s_first) != 0) s_state = 0;
    s_prev = s_first;
    first_mark = true;
  }
  if (!s_state) return;
  // The first mark is the origin: it reads 0.0 however long the set-up took.
  timespec now = s_first;
  if (!first_mark && clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  const double since_prev = ms_of(now) - ms_of(s_prev);
  const double total = ms_of(now) - ms_of(s_first);
  s_prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, total,
               label && *label ? label : "?");
  std::fflush(stderr);
}

void tarvic_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve != 0; }

int tarvic_launcher_run_window(const char *window_title, void *settings, void *game_info, const char *exe_dir,
                               const char *disc_path, char *disc_out, size_t disc_out_size) {
  // A preparation job still writing its output is waited for: the program
  // never exits or relaunches under a running build.
  launcher_model_job_join();
  if (disc_out && disc_out_size) std::snprintf(disc_out, disc_out_size, "%s", disc_path ? disc_path : "");
  return 0;
}

int tarvic_launcher_relaunch_exe(char *buffer, size_t size) {
  (void)buffer;
  (void)size;
  return 0;
}

}  // extern "C"

void launcher_copy_text(char *field, size_t size, const char *text) {
  if (!field || size == 0) return;
  std::snprintf(field, size, "%s", text ? text : "");
}
