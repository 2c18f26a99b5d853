// Runtime disc and BIOS resolution.
#include "app/runtime_resolve.h"

#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/discovery.h"
#include "app/start_status.h"
#include "cdrom/disc_launch.h"
#include "cdrom/mounted_disc.h"
#include "core/bios_backend.h"
#include "core/outside_file.h"
#include "host/host_resolve.h"
#include "mods/mod_plan.h"

std::string s_picker_game_name = "the game";
bool s_openbios_allowed = true;
std::string s_bundled_bios_rel = "bios/openbios.bin";
std::string s_bios_exe_dir;
std::vector<std::string> g_disc_metadata_roster;
std::vector<std::string> g_route_disc_serials;
std::vector<int32_t> g_program_discs;

namespace {

bool file_exists(const std::string &p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// No file picker is opened here: the player is told how to supply the file.
void prompt_on_command_line(const std::string &title, const char *option) {
  if (g_headless || g_hidden_window) {
    std::fprintf(stderr,
                 "kelvantor: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
                 "(or set it in game.toml).\n",
                 title.c_str(), option);
  } else {
    std::fprintf(stderr,
                 "kelvantor: no graphical file picker on this platform — '%s'\n  must be supplied on the command "
                 "line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
                 "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From "
                 "Source\".\n",
                 title.c_str(), option);
  }
}

// The launch check of a disc candidate on the disc mounted for it, handed
// out (when asked) once it passes.
bool disc_passes(const std::string &path, const std::string &expected, std::shared_ptr<PS1::MountedDisc> *mounted) {
  const std::shared_ptr<PS1::MountedDisc> disc = KelvantorV4::mount_disc(path);
  if (!validate_disc_for_launch(*disc, expected)) return false;
  if (mounted) *mounted = disc;
  return true;
}

// A disc candidate that exists and passes the launch check.
bool disc_usable(const std::string &path, const std::string &expected, std::shared_ptr<PS1::MountedDisc> *mounted) {
  return file_exists(path) && disc_passes(path, expected, mounted);
}

// Whether the build carries its own BIOS: a compiled backend marked as the
// build's own image, or, with no compiled BIOS at all, the open BIOS image
// the interpreter runs.
bool own_bios_available() {
  return s_openbios_allowed && (psx_bios_bundled() != nullptr || psx_bios_registry_seeded_count() == 0);
}

std::string own_bios(const char *argv0) {
  const fs::path path = resolve_bios_path(s_bundled_bios_rel, argv0);
  const BiosBackend *own = psx_bios_bundled();
  if (file_exists(path.string())) {
    uint64_t size = 0;
    const BiosBackend *b = bios_backend_for_file(path.c_str(), nullptr, &size);
    if (own && b == own && psx_bios_activate(own)) return path.string();
    if (!own && size == 524288u) {
      bios_set_own_image_path(path.string());
      return path.string();
    }
  }
  const char *name = own && own->image && own->image->image_id ? own->image->image_id : "OpenBIOS";
  launcher_warning("Bundled BIOS Missing",
                   std::string("This build ships its own BIOS (") + name +
                       "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
                       (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                       "\n\nReinstall or rebuild.");
  return {};
}

}  // namespace

std::string resolve_disc_for_runtime(const std::string &configured_disc, const std::string &cli_disc,
                                     const std::string &expected_serial, const char *argv0,
                                     std::shared_ptr<PS1::MountedDisc> *mounted) {
  if (!cli_disc.empty()) {
    const std::string path = normalize_disc_path_for_launch(cli_disc);
    return disc_passes(path, expected_serial, mounted) ? path : std::string();
  }
  if (!configured_disc.empty()) {
    std::string path = configured_disc;
    if (!fs::path(path).is_absolute()) {
      const fs::path found = resolve_existing_runtime_path(path, argv0);
      if (!found.empty()) path = found.string();
    }
    path = normalize_disc_path_for_launch(path);
    if (disc_usable(path, expected_serial, mounted)) return path;
  }
  const fs::path cached = read_cached_path(argv0, "disc.cfg");
  if (!cached.empty()) {
    const std::string path =
        normalize_disc_path_for_launch(KelvantorV4::host_resolve(exe_dir_from_argv(argv0), cached).string());
    if (disc_usable(path, expected_serial, mounted)) return path;
  }
  prompt_on_command_line("Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                         "--disc");
  return {};
}

std::string resolve_bios_for_runtime(const std::string &cli_bios, const char *argv0, bool cli_bios_given) {
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  s_bios_exe_dir = exe_dir.string();
  discovery_set_bios_folder(exe_dir);
  // A BIOS image with no compiled code is run by the interpreter, so without
  // compiled backends the player may choose any image this build accepts.
  const bool choice_possible = psx_bios_has_selectable() || psx_bios_module_supported(s_bios_exe_dir.c_str()) ||
                               psx_bios_registry_seeded_count() == 0;
  const bool own = own_bios_available();

  std::string candidate;
  if (!own || choice_possible) {
    if (cli_bios_given && !cli_bios.empty()) {
      candidate = resolve_bios_path(cli_bios, argv0).string();
    } else if (file_exists(sidecar_cfg_path(argv0, "bios.cfg").string())) {
      candidate = read_cached_path(argv0, "bios.cfg").string();
    }
  }
  // The build's own image named explicitly is the bundled BIOS, not a
  // mismatching dump.
  if (own && !psx_bios_bundled()) {
    const fs::path bundled = resolve_bios_path(s_bundled_bios_rel, argv0);
    if (file_exists(bundled.string())) bios_set_own_image_path(bundled.string());
  }
  // A BIOS the player named is used or refused, never silently replaced by
  // the bundled one.
  if (cli_bios_given && !cli_bios.empty() && !candidate.empty()) {
    KelvantorV4::OutsideFile probe;
    std::string why;
    if (!probe.open(candidate, 0, &why)) {
      std::fprintf(stderr, "kelvantor: --bios %s refused: %s; name a BIOS image file (512 KB)\n", candidate.c_str(),
                   why.c_str());
      return {};
    }
  }
  if (file_exists(candidate)) {
    if (validate_bios_for_launch(candidate)) return candidate;
    return own ? own_bios(argv0) : std::string();
  }
  if (own) return own_bios(argv0);

  const std::string accepted = bios_accepted_images();
  const std::string title = s_picker_game_name + " — PlayStation BIOS needed";
  const std::string text =
      s_picker_game_name +
      " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
      "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
      accepted +
      ". Usually named SCPH5552.BIN and exactly 512 KB. Dump from your own console or otherwise legally obtain "
      "it.\n\n(This is NOT the game disc — that is asked for next.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  start_message_box(!g_headless && !g_hidden_window, title, text, true);
  prompt_on_command_line(s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios");
  return {};
}

std::string session_disc_path(const std::string &configured_disc) {
  const std::string derived = KelvantorV4::mod_runtime_effective_disc_path();
  if (!derived.empty()) {
    std::fprintf(stderr, "kelvantor: stock disc remains %s; mounting private mod cache %s\n", configured_disc.c_str(),
                 derived.c_str());
    return derived;
  }
  return configured_disc;
}

bool resolve_match_session_bios_path(const char *token, uint32_t required_crc, const std::string &preferred,
                                     const std::string &explicit_text, const char *argv0, std::string *found,
                                     std::string *label) {
  if (label) label->clear();
  if (!found || !token) return false;
  if (std::strcmp(token, "openbios") == 0) {
    found->clear();
    return true;
  }
  if (std::strcmp(token, "scph1001") != 0) return false;
  const BiosBackend *own = psx_bios_bundled();
  const std::string candidates[] = {
      preferred,
      explicit_text.empty() ? std::string() : resolve_bios_path(explicit_text, argv0).string(),
      read_cached_path(argv0, "bios.cfg").string(),
      discover_retail_bios_near(argv0).string(),
  };
  found->clear();
  for (const std::string &c : candidates) {
    if (!file_exists(c)) continue;
    const BiosBackend *b = bios_backend_for_file(c.c_str(), nullptr, nullptr);
    if (!b || b == own || (required_crc != 0 && b->image->crc32 != required_crc)) continue;
    *found = c;
    if (label) *label = b->image->image_id ? b->image->image_id : "";
    break;
  }
  return true;
}
