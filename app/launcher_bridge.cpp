// The PS1 port's launcher callbacks: the disc check the launcher calls
// through the game information, and what it checks against.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/regional.h"
#include "app/start_status.h"
#include "cdrom/disc_launch.h"
#include "launcher/launcher.h"

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_lnch_argv0;
std::string g_launcher_disc_path;
bool g_launcher_disc_iso = false;

namespace {

template <size_t N>
void copy_field(char (&dst)[N], const std::string &src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

}  // namespace

extern "C" int ae_disc_verify(const char *path, TarvicLauncherCDiscVerify *out) {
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
