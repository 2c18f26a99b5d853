// Command line scan and the environment switches read right after it.
#include "app/command_line.h"

#include "core/env.h"
#include "core/host_time.h"
#include "kelvantor_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

std::string g_replay_cli_path;
std::string g_replay_cli_verdict;
bool g_replay_cli_fast = false;
bool g_headless = false;
bool g_headless_opengl = false;
bool g_hidden_window = false;
bool s_start_interactive = false;
bool g_fullscreen = false;

namespace {

bool starts_with_dashes(const char *s) { return s[0] == '-' && s[1] == '-'; }

bool path_exists(const std::string &p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// The path-argument rule: joins argv[i + 1] with the following arguments that
// do not begin with "--" and keeps the longest joined text that exists; when
// none exists, argv[i + 1] alone. Returns the index of the last argument
// consumed.
int take_path(int argc, char **argv, int i, std::string &out) {
  std::string joined = argv[i + 1];
  int best = path_exists(joined) ? i + 1 : -1;
  std::string best_text = joined;
  for (int j = i + 2; j < argc && !starts_with_dashes(argv[j]); ++j) {
    joined += ' ';
    joined += argv[j];
    if (path_exists(joined)) {
      best = j;
      best_text = joined;
    }
  }
  if (best < 0) {
    out = argv[i + 1];
    return i + 1;
  }
  out = best_text;
  return best;
}

// Every option the program takes, in the order --help lists them: the name,
// the value it takes (null for none) and what it does. The scan below and the
// regional, set-up and audit readers act on them; this table only answers
// --help and tells a mistyped option from a real one.
struct OptionRow {
  const char *name;
  const char *value;
  const char *what;
};

const OptionRow kOptionRows[] = {
    {"--help", nullptr, "print these options and exit"},
    {"--version", nullptr, "print the program's version and exit"},
    {"--bios", "PATH", "BIOS image to start with"},
    {"--disc", "PATH", "disc image to play"},
    {"--game", "PATH", "per-title configuration file instead of game.toml"},
    {"--memcard-dir", "PATH", "folder of the memory cards (created when missing)"},
    {"--renderer", "NAME", "software, opengl or vulkan (wins over the launcher and settings.toml)"},
    {"--window-title", "TEXT", "title of the game window"},
    {"--launcher", nullptr, "open the launcher first, whatever the settings say"},
    {"--no-launcher", nullptr, "start the game without the launcher"},
    {"--game-mode", nullptr, "force game mode (fullscreen, no launcher once a disc is set up)"},
    {"--no-game-mode", nullptr, "never use game mode"},
    {"--headless", nullptr, "run without a window or sound"},
    {"--headless-opengl", nullptr, "run without a visible window on a hidden OpenGL context"},
    {"--hidden-window", nullptr, "run with the game window hidden, without the launcher"},
    {"--replay", "FILE", "play back a recorded replay"},
    {"--replay-verdict", "FILE", "write the replay's verdict to FILE"},
    {"--replay-fast", nullptr, "play the replay back as fast as possible"},
    {"--debug-port", "PORT", "open the debug server on PORT (0: any free port)"},
    {"--netplay", nullptr, "start a netplay session"},
    {"--net-slot", "N", "netplay: local seat"},
    {"--net-input-player", "N", "netplay: the player whose input this seat sends"},
    {"--net-bind", "ADDRESS", "netplay: address to bind"},
    {"--net-peer", "ADDRESS", "netplay: address of the peer"},
    {"--net-delay", "FRAMES", "netplay: input delay in frames"},
    {"--net-session-id", "N", "netplay: session id"},
    {"--netplay-query", "FILE", "answer a netplay hand-off query and exit"},
    {"--launcher-disc-check", nullptr, "check the disc as the launcher would and exit"},
    {"--audit-mod-plugins", "DIR...", "audit the registered mod plugins against the manifests and exit"},
    {"--setup-selfcheck", nullptr, "check the build set-up and exit"},
    {"--collect-diagnostics", nullptr, "collect set-up diagnostics and exit"},
    {"--diagnostic", nullptr, "run the diagnostic build of the program"},
    {"--regional-probe", nullptr, "name the regional profile of the disc and exit"},
    {"--regional-select-only", nullptr, "remember the regional profile of the disc and exit"},
    {"--regional-exec-probe", nullptr, "report the regional profile this program serves and exit"},
    {"--regional-ui-route-probe", nullptr, "as --regional-exec-probe, routing through the launcher's pick"},
};

const OptionRow *find_option(const char *arg) {
  for (const OptionRow &row : kOptionRows)
    if (std::strcmp(row.name, arg) == 0) return &row;
  return nullptr;
}

// Edit distance of two short texts (insertions, deletions, substitutions).
size_t option_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known option a mistyped one most likely meant: the nearest by edit
// distance (at most 2), or the name before "=" of a name=value form.
const char *nearest_option(const char *arg) {
  const std::string_view text(arg);
  if (const size_t eq = text.find('='); eq != std::string_view::npos) {
    const std::string name(text.substr(0, eq));
    if (const OptionRow *row = find_option(name.c_str())) return row->name;
  }
  const char *best = nullptr;
  size_t best_distance = 3;
  for (const OptionRow &row : kOptionRows) {
    const size_t d = option_distance(text, row.name);
    if (d < best_distance) {
      best_distance = d;
      best = row.name;
    }
  }
  return best;
}

void print_help(std::FILE *out, const char *program) {
  std::fprintf(out, "Usage: %s [options] [BIOS]\n", program);
  std::fprintf(out, "Without options the launcher opens first; PLAY starts the game.\n");
  for (const OptionRow &row : kOptionRows) {
    std::string left = row.name;
    if (row.value) left += std::string(" ") + row.value;
    std::fprintf(out, "  %-28s %s\n", left.c_str(), row.what);
  }
}

}  // namespace

int startup_answer_command_line(int argc, char **argv, std::FILE *out, std::FILE *err) {
  const char *program = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "kelvantor";
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-') continue;  // a BIOS path, a manifest or an option's value
    const OptionRow *row = find_option(arg);
    if (!row) {
      std::fprintf(err, "kelvantor: unknown option '%s'", arg);
      if (const char *meant = nearest_option(arg)) std::fprintf(err, " (did you mean %s?)", meant);
      std::fprintf(err, "; %s --help lists the options\n", program);
      return 2;
    }
    if (std::strcmp(arg, "--help") == 0) {
      print_help(out, program);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::fprintf(out, "%s %s\n", KELVANTOR_NAME, KELVANTOR_VERSION);
      return 0;
    }
    // The manifests of the audit run up to the next option; any other value
    // is one argument, whatever it begins with.
    if (row->value && std::strcmp(arg, "--audit-mod-plugins") != 0 && i + 1 < argc) ++i;
  }
  return -1;
}

void startup_scan_args(int argc, char **argv, StartupArgs &a) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto is = [arg](const char *name) { return std::strcmp(arg, name) == 0; };

    // Options without a value.
    if (is("--replay-fast")) {
      g_replay_cli_fast = true;
    } else if (is("--launcher-disc-check")) {
      a.disc_check = true;
    } else if (is("--launcher")) {
      a.explicit_launcher = true;
      setenv("TARVIC_LAUNCHER_PREGAME", "1", 1);
    } else if (is("--no-launcher")) {
      a.launcher_override = true;
    } else if (is("--game-mode")) {
      a.game_mode = 1;
    } else if (is("--no-game-mode")) {
      a.game_mode = 0;
    } else if (is("--headless-opengl")) {
      g_headless = g_headless_opengl = true;
      a.launcher_override = true;
    } else if (is("--headless")) {
      g_headless = true;
      a.launcher_override = true;
    } else if (is("--hidden-window")) {
      g_hidden_window = true;
      a.launcher_override = true;
    } else if (is("--netplay")) {
      a.netplay.enabled = 1;
    }
    // Options with a path value (path-argument rule).
    else if (is("--bios") || is("--game") || is("--disc") || is("--memcard-dir")) {
      if (!has_value) continue;
      std::string value;
      i = take_path(argc, argv, i, value);
      if (is("--bios")) {
        a.bios_path = value;
        a.bios_selected = true;
      } else if (is("--game")) {
        a.game_path = value;
      } else if (is("--disc")) {
        a.disc_path = value;
      } else {
        a.memcard_dir = value;
      }
    }
    // Options with one plain value.
    else if (is("--replay") || is("--replay-verdict") || is("--debug-port") || is("--renderer") ||
             is("--window-title") || is("--netplay-query") || is("--net-slot") || is("--net-input-player") ||
             is("--net-bind") || is("--net-peer") || is("--net-delay") || is("--net-session-id")) {
      if (!has_value) continue;
      const char *v = argv[++i];
      if (is("--replay")) {
        g_replay_cli_path = v;
      } else if (is("--replay-verdict")) {
        g_replay_cli_verdict = v;
      } else if (is("--renderer")) {
        if (std::strcmp(v, "software") == 0) a.renderer = 0;
        else if (std::strcmp(v, "opengl") == 0) a.renderer = 1;
        else if (std::strcmp(v, "vulkan") == 0) a.renderer = 2;
      } else if (is("--window-title")) {
        a.window_title = v;
      } else if (is("--netplay-query")) {
        a.netplay_query = v;
        a.explicit_launcher = true;
      } else if (is("--net-slot")) {
        a.netplay.enabled = 1;
        a.netplay.local_slot = std::atoi(v);
      } else if (is("--net-input-player")) {
        a.netplay.enabled = 1;
        a.netplay.input_player = std::atoi(v);
      } else if (is("--net-bind")) {
        a.netplay.enabled = 1;
        psx_netplay_config_set_address(&a.netplay, PSX_NETPLAY_ADDR_BIND, v);
      } else if (is("--net-peer")) {
        a.netplay.enabled = 1;
        psx_netplay_config_set_address(&a.netplay, PSX_NETPLAY_ADDR_PEER, v);
      } else if (is("--net-delay")) {
        a.netplay.enabled = 1;
        a.netplay.delay = std::atoi(v);
      } else if (is("--net-session-id")) {
        a.netplay.enabled = 1;
        a.netplay.session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      } else if (is("--debug-port")) {
        char *end = nullptr;
        errno = 0;
        const long port = std::strtol(v, &end, 10);
        if (*v >= '0' && *v <= '9' && end && *end == '\0' && errno == 0 && port <= 65535)
          a.debug_port = static_cast<int>(port);
        else std::fprintf(stderr, "kelvantor: ignoring invalid --debug-port '%s' (expected 0..65535)\n", v);
      }
    } else if (arg[0] == '-') {
      // Options the scan does not act on: read by other parts, or refused
      // before the scan (startup_answer_command_line).
    } else if (!a.bios_selected) {
      a.bios_path = arg;
      a.bios_selected = true;
    } else {
      std::fprintf(stderr, "kelvantor: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
    }
  }
}

void startup_apply_env(StartupArgs &a) {
  if (env_flag_set_not_zero("PSX_HEADLESS")) {
    g_headless = true;
    a.launcher_override = true;
  }
  if (env_flag_set_not_zero("PSX_HIDDEN_WINDOW")) g_hidden_window = true;
  a.no_launcher_env = std::getenv("PSX_NO_LAUNCHER") != nullptr;
}

bool startup_interactive(const StartupArgs &a, bool skip_launcher) {
  if (g_headless) return false;
  if (a.explicit_launcher || a.launcher_override || g_hidden_window) return a.explicit_launcher && !g_hidden_window;
  return !a.no_launcher_env && !skip_launcher;
}

bool startup_launcher_runs(const StartupArgs &a, bool skip_launcher) {
  if (a.explicit_launcher) return true;
  return !(a.no_launcher_env || a.launcher_override || skip_launcher);
}

std::optional<std::vector<std::string>> startup_audit_manifests(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
    std::vector<std::string> manifests;
    for (int j = i + 1; j < argc && !starts_with_dashes(argv[j]); ++j) manifests.push_back(argv[j]);
    return manifests;
  }
  return std::nullopt;
}

void command_line_reset_for_tests() {
  g_replay_cli_path.clear();
  g_replay_cli_verdict.clear();
  g_replay_cli_fast = false;
  g_headless = g_headless_opengl = g_hidden_window = g_fullscreen = false;
  s_start_interactive = false;
}

void startup_apply_game_mode(StartupArgs &a, const std::string &disc) {
  const char *reason = "";
  PsxGameModeEnv env{};
  env.override_choice = a.game_mode;
  env.psx_game_mode = std::getenv("PSX_GAME_MODE");
  env.xdg_current_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  env.gamescope_wayland_display = std::getenv("GAMESCOPE_WAYLAND_DISPLAY");
  env.steam_gamepad_ui = std::getenv("SteamGamepadUI");
  if (!psx_game_mode_detect(&env, &reason)) return;
  if (g_headless || g_hidden_window) return;
  const bool disc_set_up = a.disc_path || (!disc.empty() && path_exists(disc));
  const bool launcher_first = !disc_set_up;
  if (disc_set_up && !a.explicit_launcher) {
    a.launcher_override = true;
    g_fullscreen = true;
  }
  std::fprintf(stderr, "kelvantor: game mode (%s): fullscreen, %s\n", reason,
               launcher_first ? "launcher first (no disc set up yet)" : "no launcher");
}
