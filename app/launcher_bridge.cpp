// The PS1 port's launcher callbacks and the game-information filler: what
// the launcher learns about the title, the disc check, the BIOS check, the
// memory-card inspection, the dump conversion and the BIOS preparation.
#include "app/launcher_bridge.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/discovery.h"
#include "app/regional.h"
#include "app/runtime_resolve.h"
#include "app/start_status.h"
#include "app/title_apply.h"
#include "cdrom/disc_launch.h"
#include "config/player_settings_launch.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/hash.h"
#include "core/text.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "host/window_icon.h"
#include "launcher/launcher_model.h"
#include "lobby/psx_lobby_bridge.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "modules/codegen_forward.h"

extern char **environ;

namespace fs = std::filesystem;

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_lnch_argv0;
std::string g_launcher_disc_path;
bool g_launcher_disc_iso = false;
LauncherTitleSwitches g_lnch_switches;
uint32_t g_lnch_expected_bios_crc = 0xD786F0B9u;
std::string g_tui_keybinds_path;
std::string g_tui_config_ini_path;
int32_t g_lnch_assist_pad_defaults[8];
int32_t g_lnch_assist_key_defaults[8];

namespace {

constexpr const char *kBiosName = "SCPH5552.BIN";
constexpr const char *kBiosModel = "SCPH-5552";
constexpr long long kBiosSize = 524288;
const char *const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char *const kPsxHostShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

std::string g_artwork_dir;
std::string g_window_icon;
int g_launcher_player_count = 1;
bool g_netplay_available = false;
TarvicLauncherCNetplayCallbacks g_netplay_table;
std::string g_lan_endpoint;
std::string g_netplay_disc_fp;
bool g_netplay_disc_ok = false;
TarvicLauncherCDisc g_roster_rows[8];
std::vector<std::string> g_roster_paths;

template <size_t N>
void copy_field(char (&dst)[N], const std::string &src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

const char *null_if_empty(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

std::string exe_dir() { return exe_dir_from_argv(g_lnch_argv0.c_str()).string(); }

// The conversion tool runs only when it and every folder from its own up to
// where it was found belong to this user or root and nobody else can write
// them (the rule compiled modules follow).
bool tool_is_trusted(const fs::path &tool, const fs::path &root) {
  const uid_t me = ::geteuid();
  auto fine = [&](const fs::path &p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != me && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (!fine(tool)) return false;
  for (fs::path dir = tool.parent_path();; dir = dir.parent_path()) {
    if (!fine(dir)) return false;
    if (dir == root || dir == dir.parent_path()) break;
  }
  return true;
}

// root/"tools"/"prepare_disc.py" found upward from the executable's folder and
// trusted; an empty path otherwise.
fs::path find_prepare_tool(fs::path *root_out) {
  const fs::path rel = fs::path("tools") / "prepare_disc.py";
  const fs::path root = find_upward(exe_dir(), rel);
  if (root.empty()) return {};
  const fs::path tool = root / rel;
  if (!tool_is_trusted(tool, root)) {
    std::fprintf(stderr,
                 "kelvantor: ignoring %s: it or a folder above it belongs to another user or is writable by others\n",
                 tool.c_str());
    return {};
  }
  if (root_out) *root_out = root;
  return tool;
}

// Runs argv (searched on PATH); the exit status, -1 when it could not start
// or ended by a signal.
int run_program(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The BIOS builder's progress, forwarded to the launcher's progress function.
struct ProgressForward {
  TarvicLauncherBiosProgressFn fn;
  void *ctx;
};

void forward_module_progress(void *context, float fraction, const char *text) {
  ae_bios_prepare_progress(context, fraction, text);
}

void bios_message(TarvicLauncherCBiosVerify *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void bios_message(TarvicLauncherCBiosVerify *out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(out->message, sizeof out->message, fmt, ap);
  va_end(ap);
}

void bios_verify_body(const char *path, TarvicLauncherCBiosVerify *out) {
  if (!path || !*path) {
    if (g_lnch_switches.allow_open_bios && psx_bios_bundled()) {
      out->ok = 1;
      bios_message(out, "Using bundled OpenBIOS.");
    } else if (g_lnch_switches.allow_open_bios && psx_bios_registry_count == 0) {
      out->ok = 1;
      bios_message(out,
                   "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                   "after rebuild.",
                   kBiosName);
    } else {
      bios_message(out, "PlayStation BIOS required (%s).", kBiosName);
    }
    return;
  }
  const std::string folder = exe_dir();
  const bool module_supported = psx_bios_module_supported(folder.c_str()) != 0;
  if (!g_lnch_switches.can_regenerate && !module_supported && psx_bios_registry_count > 0 &&
      !psx_bios_has_selectable()) {
    bios_message(out,
                 "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                 "to play.");
    return;
  }
  std::string file = resolve_bios_path(path, g_lnch_argv0.c_str()).string();
  if (file.empty()) file = path;
  struct stat st;
  std::FILE *f = (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? std::fopen(file.c_str(), "rb") : nullptr;
  if (!f) {
    bios_message(out, "BIOS file not found.");
    return;
  }
  // A file of the wrong size is refused unread.
  if (static_cast<long long>(st.st_size) != kBiosSize) {
    std::fclose(f);
    bios_message(out, "BIOS must be exactly %lld bytes (got %lld). Use %s.", kBiosSize,
                 static_cast<long long>(st.st_size), kBiosName);
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(kBiosSize));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != bytes.size()) {
    bios_message(out, "Failed to read BIOS file.");
    return;
  }
  const uint32_t crc = crc32_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (crc == g_lnch_expected_bios_crc) {
    bios_message(out, "%s (CRC OK).", kBiosName);
  } else {
    out->not_in_build = 1;
    bios_message(out, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, kBiosModel, g_lnch_expected_bios_crc);
  }
  uint32_t file_crc = 0;
  uint64_t file_size = 0;
  if (psx_bios_registry_count == 0 || bios_backend_for_file(file.c_str(), &file_crc, &file_size)) {
    out->ok = 1;
    return;
  }
  out->ok = 0;
  const PsxKnownBiosImage *known =
      module_supported ? psx_bios_module_known_id(crc, static_cast<uint32_t>(kBiosSize)) : nullptr;
  if (known) {
    out->not_in_build = 0;
    if (psx_bios_module_is_cached(file.c_str(), folder.c_str())) {
      out->ok = 1;
      out->must_compile = 0;
      bios_message(out, "%s (CRC OK, ready).", known->label);
    } else {
      out->must_compile = 1;
      bios_message(out, "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                   known->label);
    }
    return;
  }
  if (g_lnch_switches.can_regenerate) {
    out->must_compile = 1;
    bios_message(out,
                 "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                 "OpenBIOS).");
  } else {
    out->must_compile = 0;
    bios_message(out,
                 "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                 "accepts, or clear the field for OpenBIOS.");
  }
}

}  // namespace

// --- Device strings, region label ---

namespace KelvantorV4 {

std::string trim_launcher_device(const std::string &text) { return std::string(text_trim(text)); }

bool launcher_device_is_mouse(const std::string &text) { return text_to_lower(text_trim(text)) == "mouse"; }

bool launcher_device_is_guncon(const std::string &text) { return text_to_lower(text_trim(text)) == "guncon"; }

int launcher_source_from_device(const std::string &device, bool mouse_ok, bool guncon_ok) {
  const std::string d = text_to_lower(text_trim(device));
  if (d.empty() || d == "none") return 0;
  if (d == "keyboard") return 1;
  if (d == "mouse") return mouse_ok ? 3 : 0;
  if (d == "guncon") return guncon_ok ? 4 : 0;
  return 2;
}

std::string launcher_device_from_source(int source, const std::string &current, bool mouse_ok, bool guncon_ok) {
  if (source == 3 && mouse_ok) return "mouse";
  if (source == 4 && guncon_ok) return "guncon";
  if (source == 1) return "keyboard";
  if (source > 0 && source != 3 && source != 4) {
    const int kind = launcher_source_from_device(current, true, true);
    return kind == 2 ? std::string(text_trim(current)) : "gamepad";
  }
  if (launcher_device_is_mouse(current) && !mouse_ok) return "mouse";
  if (launcher_device_is_guncon(current) && !guncon_ok) return "guncon";
  return "none";
}

namespace {
NetplayDiscExpect g_netplay_disc_expect;
// Upper-cased roster disc stem and its netplay fingerprint.
std::vector<std::pair<std::string, std::string>> g_netplay_disc_fps;

std::string upper_stem(const std::string &path) { return text_to_upper(fs::path(path).stem().string()); }
}  // namespace

void netplay_disc_expect_configure(const NetplayDiscExpect &expect, const std::vector<std::string> &roster,
                                   const std::vector<std::string> &fps) {
  g_netplay_disc_expect = expect;
  g_netplay_disc_fps.clear();
  for (size_t i = 0; i < roster.size() && i < fps.size(); ++i)
    if (!fps[i].empty()) g_netplay_disc_fps.emplace_back(upper_stem(roster[i]), fps[i]);
}

NetplayDiscExpect netplay_expect_for_disc(const std::string &path) {
  NetplayDiscExpect expect = g_netplay_disc_expect;
  if (!g_netplay_disc_fps.empty()) {
    const std::string key = upper_stem(path);
    for (const auto &[stem, fp] : g_netplay_disc_fps)
      if (stem == key) {
        expect.required_toc_fingerprint = fp;
        break;
      }
  }
  return expect;
}

std::string serial_for_list_judgement(const std::string &path, const DiscIdentity &identity) {
  if (!identity.boot_serial.empty()) return identity.boot_serial;
  const int at = disc_roster_index(g_disc_metadata_roster, path);
  if (at >= 0 && static_cast<size_t>(at) < g_route_disc_serials.size() && !g_route_disc_serials[at].empty())
    return g_route_disc_serials[at];
  std::string stem = fs::path(path).stem().string();
  stem = text_to_upper(stem);
  for (const auto &[key, serial] : g_disc_serials)
    if (key == stem) return serial;
  return {};
}

}  // namespace KelvantorV4

std::string region_label_from_serial(const std::string &serial) {
  if (serial.size() < 3) return "";
  std::string s = serial;
  s = text_to_upper(s);
  const std::string four = s.substr(0, 4), three = s.substr(0, 3);
  if (four == "SCUS" || four == "SLUS" || three == "LSP") return "(USA)";
  if (four == "SCES" || four == "SLES") return "(Europe)";
  if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
  return "";
}

std::string launcher_netplay_disc_fp() { return g_netplay_disc_fp; }
bool launcher_netplay_disc_ok() { return g_netplay_disc_ok; }

extern "C" {

void ae_tui_set_sidecar_paths(const char *argv0) {
  const fs::path dir = exe_dir_from_argv(argv0);
  g_tui_keybinds_path = (dir / "keybinds.ini").string();
  g_tui_config_ini_path = (dir / "config.ini").string();
}

int ae_netplay_view_changed(int open) {
  KelvantorV4::mod_runtime_set_netplay_lobby_view(open != 0);
  return open != 0 ? 1 : 0;
}

void ae_fill_psx_launcher_game_info(TarvicLauncherCGameInfo *g, const char *title, const char *region_label,
                                    int players, int third_renderer, int lock_pad_modes, int player_tabs,
                                    int forced_pad_mode, const char *const *languages, int language_count,
                                    int into_lan) {
  if (!g) return;
  (void)player_tabs;
  // 1. The console and what it offers.
  g->console_id = "psx";
  g->console_name = "PLAYSTATION";
  g->media_noun = "Disc";
  g->offer_pad_modes = 1;
  g->offer_window_width = 1;
  g->offer_renderer = 1;
  g->offer_deadzone = 1;
  g->offer_vsync = 1;
  g->hide_linear_filter = 1;
  g->offer_record_replay = 1;
  g->offer_host_shortcuts = 1;
  g->offer_widescreen = g->offer_rewind = g->offer_fmv_filter = g->offer_scanlines = 0;
  g->offer_adaptive_view = g->offer_skip_fmv = 0;
  g->offer_internal_resolution = g->offer_antialiasing = g->offer_texture_filter = g->offer_screen_kind = 0;
  g->has_rom_crc32 = 0;
  g->rom_sha256_count = 0;
  g->offer_msu1 = 0;
  g->sram_path = nullptr;
  // 2. Artwork, disc lock, quick controls.
  namespace rg = KelvantorV4::regional;
  g_artwork_dir = rg::root.empty() ? std::string() : (rg::root / "artwork").string();
  g->artwork_dir = null_if_empty(g_artwork_dir);
  g->disc_selection_locked = rg::disc_selection_locked ? 1 : 0;
  g->quick_controls = g_lnch_switches.quick_controls ? 1 : 0;
  // 3. Texts and files.
  g->title = title && *title ? title : nullptr;
  g->region_label = region_label && *region_label ? region_label : nullptr;
  g->keybinds_path = null_if_empty(g_tui_keybinds_path);
  g->config_ini_path = null_if_empty(g_tui_config_ini_path);
  g->max_players = players;
  // 4, 5. BIOS, pads, aspects.
  g->offer_bios = psx_bios_has_selectable() ? 1 : 0;
  g->offer_pad_mode_choice = lock_pad_modes ? 0 : 1;
  g->forced_pad_mode = forced_pad_mode;
  g->hide_controller_panel = 0;
  g->aspect_mask = 7;
  g->offer_frame_interpolation = g_lnch_switches.offer_frame_interpolation ? 1 : 0;
  // 6. Lobby view changes reach the mod runtime only for a title with a
  // netplay profile.
  if (psx_mod_netplay_profile()) g->netplay_view_changed = ae_netplay_view_changed;
  // 7. Renderers and shortcuts.
  g->renderer_labels = kPsxRendererLabels;
  g->renderer_count = third_renderer ? 3 : 2;
  g->host_shortcut_labels = kPsxHostShortcutLabels;
  g->host_shortcut_count = 4;
  g->fast_forward_min = 10;
  g->fast_forward_max = 50;
  g->fast_forward_fixed = 10;
  // 8. Shortcut defaults.
  const int s = g_lnch_switches.direct_shortcut;
  const bool select = g_lnch_switches.select_shortcuts;
  std::memset(g_lnch_assist_pad_defaults, 0, sizeof g_lnch_assist_pad_defaults);
  std::memset(g_lnch_assist_key_defaults, 0, sizeof g_lnch_assist_key_defaults);
  if (!(s < 0 && select)) {
    const int32_t d = 1000 + static_cast<int32_t>(1u << (static_cast<unsigned>(g_lnch_switches.direct_button) % 32));
    if (select) {
      const int32_t base[4] = {1272, 2040, 1528, 0};
      for (int i = 0; i < 4; ++i) g_lnch_assist_pad_defaults[i] = base[i];
    }
    if (s >= 0 && s <= 3) g_lnch_assist_pad_defaults[s] = d;
    g->assist_pad_defaults = g_lnch_assist_pad_defaults;
    g->assist_key_defaults = g_lnch_assist_key_defaults;
    if (s >= 0) g->direct_shortcut = s + 1;
  }
  // 9. Render pipeline and languages.
  g->offer_render_pipeline = g_lnch_switches.offer_render_pipeline ? 1 : 0;
  if (language_count > 0 && languages) {
    g->language_labels = languages;
    g->language_count = language_count;
  } else {
    g->language_labels = nullptr;
    g->language_count = 0;
  }
  // 10. Callbacks.
  g->disc_verify = ae_disc_verify;
  g->memcard_inspect = ae_memcard_inspect;
  g->bios_verify = ae_bios_verify;
  // 11. The mod table, wrapped with the player settings pages when it
  // offers the five feature operations (else the runtime's table as it is).
  g->mod_provider = const_cast<TarvicLauncherCModProvider *>(
      KelvantorV4::player_settings_install_provider(KelvantorV4::mod_runtime_launcher_provider()));
  // 12. Window icon.
  const char *icon = psx_window_icon_path(g_lnch_argv0.c_str());
  g_window_icon = icon ? icon : "";
  g->window_icon_path = null_if_empty(g_window_icon);
  // 13. Netplay for two players.
  g_launcher_player_count = players;
  g_netplay_available = players == 2;
  g->offer_netplay = g_netplay_available ? 1 : 0;
  KelvantorV4::psx_lobby_fill_launcher_callbacks(&g_netplay_table, g_netplay_content_negotiation);
  g->netplay = g_netplay_available ? &g_netplay_table : nullptr;
  // 14. Straight into the LAN lobby.
  g->launch_into_lan = into_lan != 0 ? 1 : 0;
  if (into_lan) g->lan_endpoint = null_if_empty(g_lan_endpoint);
}

int ae_disc_verify(const char *path, TarvicLauncherCDiscVerify *out) {
  if (!path || !out || !*path) return 0;
  g_launcher_disc_path = path;
  g_launcher_disc_iso = false;
  std::memset(out, 0, sizeof *out);
  // A disc of another regional build is handed over, before the game runs.
  if (!fntrace_is_game_started()) {
    const int picked = KelvantorV4::regional::picked(path);
    if (picked > 0) {
      out->verdict = 1;
      out->regional_handoff = 1;
      return 1;
    }
    if (picked < 0) {
      out->verdict = 3;
      return 1;
    }
  }
  const std::string title_serial =
      g_lnch_expected_serial.empty() ? std::string() : KelvantorV4::disc_roster_serial_key(g_lnch_expected_serial);
  std::string expected = KelvantorV4::disc_roster_expected_serial(g_disc_metadata_roster, g_route_disc_serials,
                                                                  g_program_discs, path, title_serial);
  if (!expected.empty()) expected = KelvantorV4::disc_roster_serial_key(expected);
  const KelvantorV4::NetplayDiscExpect expect = KelvantorV4::netplay_expect_for_disc(path);
  const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(
      path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc, g_netplay_available ? &expect : nullptr);
  g_launcher_disc_iso = id.image_opened && id.iso_header_found;
  const bool found = !id.boot_serial.empty();
  copy_field(out->serial, found ? id.boot_serial : expected);
  copy_field(out->region, id.region);
  out->identified = found ? 1 : 0;
  // Serial judgement against the title's list, when the identity did not
  // compare the serial itself.
  int j = 0;
  std::string list_text;
  if (!id.expected_serial_given && id.image_opened && found &&
      KelvantorV4::disc_roster_index(g_disc_metadata_roster, path) < 0) {
    const std::string judged = KelvantorV4::serial_for_list_judgement(path, id);
    j = KelvantorV4::disc_roster_judge_serial(g_route_disc_serials, g_disc_metadata_roster.size(), judged);
    if (j == 1 && !found) copy_field(out->serial, judged);
  }
  std::string expected_text;
  if (id.expected_serial_given) {
    if (!id.expected_serial_found) copy_field(out->serial, id.boot_serial);
    if (id.image_opened && found) {
      out->serial_judgement = id.expected_serial_found ? 1 : 2;
      copy_field(out->expected_serials, expected);
    }
    expected_text = expected;
  } else if (j != 0) {
    out->serial_judgement = j;
    list_text = KelvantorV4::disc_roster_serial_list(g_route_disc_serials);
    copy_field(out->expected_serials, list_text);
    expected_text = list_text;
  }
  // Netplay facts.
  if (g_netplay_available) {
    out->track_count = static_cast<int32_t>(id.track_count);
    out->netplay_ok = id.netplay_accepted ? 1 : 0;
    copy_field(out->fingerprint, id.toc_fingerprint);
    copy_field(out->note, id.netplay_message);
    g_netplay_disc_fp = id.toc_fingerprint;
    g_netplay_disc_ok = id.netplay_accepted && !id.toc_fingerprint.empty();
    psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
  } else {
    out->netplay_ok = 1;
    g_netplay_disc_fp.clear();
    g_netplay_disc_ok = false;
  }
  // Verdict.
  const bool serial_check_ok = !id.expected_serial_given || id.expected_serial_found;
  if (!id.image_opened || !found || !serial_check_ok || j == 2) {
    out->verdict = 3;
  } else if ((g_lnch_has_crc && id.crc_computed && !id.crc_matches) || (g_netplay_available && !id.netplay_accepted)) {
    out->verdict = 2;
  } else {
    out->verdict = 1;
  }
  // Required content: a title that names its original layouts (or content
  // digests) plays only from an image that mounts and carries one.
  std::string content_error;
  const bool content_ok = KelvantorV4::required_disc_content_matches(path, KelvantorV4::required_disc_sha256(),
                                                                     &content_error, KelvantorV4::required_disc_fps());
  out->layout_strict =
      !KelvantorV4::required_disc_sha256().empty() || !KelvantorV4::required_disc_fps().empty() ? 1 : 0;
  out->layout_accepted = id.image_opened && content_ok ? 1 : 0;
  if (!content_ok) {
    out->verdict = 3;
    out->netplay_ok = 0;
    g_netplay_disc_ok = false;
    copy_field(out->note, content_error);
  }
  // The launcher's note in the start-status "disc" row.
  std::string reason;
  if (!content_ok) reason = content_error;
  else if (!id.message.empty()) reason = id.message;
  else if (!serial_check_ok || j == 2) reason = "the disc does not carry the expected serial";
  else reason = id.netplay_message;
  const char *word = out->verdict == 1 ? "ok" : out->verdict == 2 ? "warning" : "refused";
  char note[321];
  std::snprintf(note, sizeof note, "verdict=%s serial=%s expected=%s tracks=%d%s%s", word, id.boot_serial.c_str(),
                expected_text.c_str(), out->track_count, reason.empty() ? "" : "; ", reason.c_str());
  psx_start_note_launcher("disc", note);
  return 1;
}

int ae_bios_verify(const char *path, TarvicLauncherCBiosVerify *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  try {
    bios_verify_body(path, out);
  } catch (const std::exception &e) {
    out->ok = 0;
    if (e.what() && *e.what()) bios_message(out, "BIOS check failed: %s", e.what());
    else bios_message(out, "BIOS check failed.");
  } catch (...) {
    out->ok = 0;
    bios_message(out, "BIOS check failed.");
  }
  psx_start_note_launcher("bios", out->message);
  return 1;
}

int ae_memcard_inspect(const char *path, TarvicLauncherCMemcard *out) {
  if (!path || !*path || !out) return 0;
  MemcardSummary summary{};
  if (memcard_summary_path(path, &summary) != 0) return 0;
  out->formatted = summary.valid;
  out->blocks_used = summary.used_blocks;
  for (int i = 0; i < 15; ++i) out->block_used[i] = summary.block_used[i] ? 1 : 0;
  return 1;
}

int ae_prepare_disc(const char *source, char *out, size_t out_size, char *error, size_t error_size) {
  if (!source || !*source || !out || out_size == 0) return 0;
  out[0] = '\0';
  if (error && error_size) error[0] = '\0';
  auto fail = [&](const std::string &text) {
    if (error && error_size) std::snprintf(error, error_size, "%s", text.c_str());
    return 0;
  };
  std::error_code ec;
  if (!fs::exists(source, ec)) return fail("Source dump not found.");
  fs::path root;
  const fs::path tool = find_prepare_tool(&root);
  if (tool.empty()) return fail("tools/prepare_disc.py not found near the executable.");
  const fs::path out_dir = root / "yarv";
  fs::create_directories(out_dir, ec);
  const std::vector<std::string> args = {tool.string(), source, "--out-dir", out_dir.string()};
  int status = -1;
  for (const char *python : {"python3", "python"}) {
    std::vector<std::string> argv{python};
    argv.insert(argv.end(), args.begin(), args.end());
    status = run_program(argv);
    if (status == 0) break;
  }
  if (status != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
    return fail(text);
  }
  fs::path result = out_dir / "Kestrane (USA).cue";
  if (!fs::exists(result, ec)) result = out_dir / "Kestrane (USA).bin";
  if (!fs::exists(result, ec)) return fail("prepare_disc finished but no .cue/.bin was written.");
  const std::string launch = normalize_disc_path_for_launch(result.string());
  std::snprintf(out, out_size, "%s", launch.c_str());
  return 1;
}

void ae_bios_prepare_progress(void *handler, float fraction, const char *text) {
  const ProgressForward *fwd = static_cast<const ProgressForward *>(handler);
  if (fwd && fwd->fn) fwd->fn(fwd->ctx, fraction, text);
}

int ae_bios_prepare(const char *bios_path, char *error, size_t error_size, TarvicLauncherBiosProgressFn progress,
                    void *progress_ctx) {
  if (error && error_size) error[0] = '\0';
  if (!bios_path || !*bios_path) {
    if (error && error_size) std::snprintf(error, error_size, "%s", "No BIOS selected.");
    return 0;
  }
  std::string file = resolve_bios_path(bios_path, g_lnch_argv0.c_str()).string();
  if (file.empty()) file = bios_path;
  const std::string folder = exe_dir();
  ProgressForward fwd{progress, progress_ctx};
  char message[256] = {};
  psx_bios_module_set_progress(forward_module_progress, &fwd);
  const BiosBackend *backend = psx_bios_module_acquire(file.c_str(), folder.c_str(), 1, message, 256);
  psx_bios_module_set_progress(nullptr, nullptr);
  if (!backend) {
    if (error && error_size) std::snprintf(error, error_size, "%s", message);
    return 0;
  }
  if (progress) progress(progress_ctx, 1.0f, "BIOS ready.");
  return 1;
}

}  // extern "C"

void ae_complete_psx_launcher_game_info(TarvicLauncherCGameInfo *g, const char *argv0, bool setup_required) {
  if (!g) return;
  launcher_set_exe_dir(exe_dir_from_argv(argv0).c_str());
  // The disc roster, for a set of two or more.
  g_roster_paths.clear();
  for (size_t i = 0; i < g_disc_metadata_roster.size() && i < 8; ++i)
    g_roster_paths.push_back(g_disc_metadata_roster[i]);
  if (g_roster_paths.size() >= 2) {
    for (size_t i = 0; i < g_roster_paths.size(); ++i)
      g_roster_rows[i] = TarvicLauncherCDisc{{static_cast<int32_t>(i + 1)}, nullptr, g_roster_paths[i].c_str()};
    g->discs = g_roster_rows;
    g->disc_count = static_cast<int32_t>(g_roster_paths.size());
  }
  if (!find_prepare_tool(nullptr).empty()) {
    g->prepare_disc = ae_prepare_disc;
    g->prepare_disc_label = "Convert 2448-byte dump…";
    g->prepare_disc_hint =
        "If you have a 2448-byte/sector Yarv ISO dump, convert it to a MODE2/2352 .bin/.cue under yarv/ (same as "
        "tools/prepare_disc.py).";
  }
  if (setup_required) g->setup_required = 1;
  psx_game_codegen_setup_apply(g);
  const bool builder = psx_bios_module_supported(exe_dir_from_argv(argv0).c_str()) != 0;
  g->offer_bios = (psx_bios_has_selectable() || builder || g_lnch_switches.can_regenerate) ? 1 : 0;
  if (builder && !g->prepare_generate) {
    g->bios_prepare = ae_bios_prepare;
    g->bios_prepare_title = "Prepare this BIOS";
    g->bios_prepare_note =
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
        "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
    g->bios_prepare_button = "Prepare BIOS";
    g->bios_prepare_progress_label = "Compiling your BIOS for this build…";
    g->bios_prepare_done_label = "BIOS ready — continue to the launcher.";
  }
}
