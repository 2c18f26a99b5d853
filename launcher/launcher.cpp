// Launcher callbacks of the PS1 port and the launcher library's entry.
#include "launcher/launcher.h"
#include "launcher/launcher_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/regional.h"
#include "app/start_status.h"
#include "cdrom/disc_launch.h"

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_lnch_argv0;
std::string g_launcher_disc_path;
bool g_launcher_disc_iso = false;

namespace {

bool s_preserve_sdl = false;

template <size_t N>
void copy_field(char (&dst)[N], const std::string &src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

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

int ae_disc_verify(const char *path, TarvicLauncherCDiscVerify *out) {
  if (!path || !out || !*path) return 0;
  g_launcher_disc_path = path;
  g_launcher_disc_iso = false;
  std::memset(out, 0, sizeof *out);
  const std::string expected =
      g_lnch_expected_serial.empty() ? std::string() : KelvantorV4::disc_roster_serial_key(g_lnch_expected_serial);
  const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(path, expected);
  std::string content_error;
  const bool content_ok = KelvantorV4::required_disc_content_matches(
      path, KelvantorV4::required_disc_sha256(), &content_error, KelvantorV4::required_disc_fps());
  const bool serial_ok = expected.empty() || id.expected_serial_found;
  g_launcher_disc_iso = id.image_opened && id.iso_header_found;
  copy_field(out->serial, id.boot_serial.empty() ? expected : id.boot_serial);
  copy_field(out->region, id.region);
  copy_field(out->fingerprint, id.toc_fingerprint);
  out->identified = id.boot_serial.empty() ? 0 : 1;
  out->track_count = static_cast<int32_t>(id.track_count);
  out->netplay_ok = id.netplay_accepted ? 1 : 0;
  if (!expected.empty() && id.image_opened && !id.boot_serial.empty()) {
    out->serial_judgement = serial_ok ? 1 : 2;
    copy_field(out->expected_serials, expected);
  }
  out->verdict = (id.image_opened && !id.boot_serial.empty() && serial_ok && content_ok) ? 1 : 3;
  // A disc that another regional backend serves is handed off, not played.
  out->regional_handoff = KelvantorV4::regional::picked(path) == 1 ? 1 : 0;
  const std::string reason = !id.image_opened ? id.message
                             : !content_ok    ? content_error
                             : !serial_ok     ? "the disc does not carry the expected serial"
                                              : "";
  const char *word = out->verdict == 1 ? "ok" : out->verdict == 2 ? "warning" : "refused";
  char note[321];
  std::snprintf(note, sizeof note, "verdict=%s serial=%s expected=%s tracks=%d%s%s", word, id.boot_serial.c_str(),
                expected.c_str(), out->track_count, reason.empty() ? "" : "; ", reason.c_str());
  psx_start_note_launcher("disc", note);
  return 1;
}

void tarvic_launcher_set_preserve_sdl(bool preserve) { s_preserve_sdl = preserve; }

int tarvic_launcher_run_window(const char *window_title, void *settings, void *game_info, const char *exe_dir,
                               const char *disc_path, char *disc_out, size_t disc_out_size) {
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
