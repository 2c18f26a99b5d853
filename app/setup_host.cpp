// Setup host: state, the checks its parts share, the one-shot modes
// (--setup-selfcheck, --collect-diagnostics), the hand-over to a built
// product, the installation of the setup jobs into the launcher's record and
// the relaunch after a build.
#include "app/setup_host.h"
#include "core/env.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const CodegenHostConfig *g_cfg = nullptr;
bool g_ready = false;
char g_project_root[1024];
char g_display[128];
char g_cmake_target[256];
char g_exe_basename[256];
char g_build_dir[1100];
char g_exe_path[1100];
char g_cli_path[1100];
char g_game_toml[1100];
char g_python[512];
char g_cmake[512];
char g_toolchain_bin[1400];
char g_cli_toolchain_bin[1400];
char g_tc_repair_note[512];
char g_wizard_bios[1100];
bool g_wizard_bios_explicit = false;
char g_wizard_discs[kSetupMaxDiscs][1024];
int g_wizard_disc_count = 0;
char g_disc_paths[kSetupMaxDiscs][1024];
int g_num_discs = 0;
TarvicLauncherCDisc g_disc_roster[kSetupMaxDiscs];
char g_refused_disc[1024];
int g_cli_last_exit_code = 0;
bool g_cli_refused_given_disc = false;
char g_loop_breaker_note[1024];
int (*g_inner_disc_verify)(const char *path, TarvicLauncherCDiscVerify *verify) = nullptr;

namespace {

bool cfg_usable(const CodegenHostConfig *cfg) {
  return cfg && cfg->cmake_target && *cfg->cmake_target && cfg->exe_basename && *cfg->exe_basename;
}

void clear_paths() {
  g_ready = false;
  g_project_root[0] = g_cli_path[0] = g_game_toml[0] = g_python[0] = g_cmake[0] = '\0';
  g_build_dir[0] = g_exe_path[0] = g_toolchain_bin[0] = g_cli_toolchain_bin[0] = '\0';
}

bool game_dispatch_present() {
  char path[1100];
  const char *rel = setup_cfg_text(g_cfg ? g_cfg->game_dispatch : nullptr, "generated/SLUS_905.31_dispatch.c");
  return join_path(path, sizeof path, g_project_root, rel) && setup_is_regular(path);
}

bool forced_setup() {
  return env_flag_set_not_zero(setup_cfg_text(g_cfg ? g_cfg->force_setup_env : nullptr, "KELVANTOR_FORCE_SETUP"));
}

// Whether a file holds a line with `needle`, read in pieces of up to 4096
// bytes (a needle split across two pieces of one long line still counts).
bool file_has_text(const char *path, const char *needle) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::string carry;
  char buf[4096];
  bool found = false;
  const size_t nlen = std::strlen(needle);
  size_t n;
  while (!found && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    carry.append(buf, n);
    found = carry.find(needle) != std::string::npos;
    const size_t nl = carry.rfind('\n');
    if (nl != std::string::npos) carry.erase(0, nl + 1);
    if (carry.size() > nlen) carry.erase(0, carry.size() - nlen);
  }
  std::fclose(f);
  return found;
}

// "overlay_cache = true" by the last line that sets it (sections ignored).
bool overlay_cache_configured() {
  char path[1100];
  if (!join_path(path, sizeof path, g_project_root, "game.toml")) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  char line[512];
  bool any = false, value = false;
  bool at_line_start = true;
  while (std::fgets(line, sizeof line, f)) {
    any = true;
    const bool starts = at_line_start;
    at_line_start = std::strchr(line, '\n') != nullptr;
    if (!starts) continue;
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, "overlay_cache", 13)) continue;
    p += 13;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    value = !std::strncmp(p, "true", 4);
  }
  std::fclose(f);
  return any && value;
}

void print_bool_member(const char *name, bool v, bool last = false) {
  std::printf("  \"%s\": %s%s\n", name, v ? "true" : "false", last ? "" : ",");
}

void print_str_member(const char *name, const char *v, bool last = false) {
  std::printf("  \"%s\": ", name);
  host_json_str(v);
  std::printf("%s\n", last ? "" : ",");
}

// argv for the product: product path, the arguments minus "--diagnostic",
// then "--launcher" when the hand-over should open the launcher.
std::vector<char *> handover_argv(char *product, int argc, char **argv) {
  std::vector<char *> out;
  out.reserve(static_cast<size_t>(argc > 1 ? argc + 2 : 3));
  out.push_back(product);
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--diagnostic")) out.push_back(argv[i]);
  static char launcher_arg[] = "--launcher";
  if (handover_adds_launcher(argc, argv)) out.push_back(launcher_arg);
  out.push_back(nullptr);
  return out;
}

void change_to_root() {
  if (g_project_root[0] && ::chdir(g_project_root) != 0)
    std::fprintf(stderr, "kelvantor-codegen: chdir(%s) failed: %s\n", g_project_root, std::strerror(errno));
}

}  // namespace

const char *setup_cfg_text(const char *value, const char *fallback) { return value && *value ? value : fallback; }

void setup_host_reset_state() {
  g_cfg = nullptr;
  clear_paths();
  g_display[0] = g_cmake_target[0] = g_exe_basename[0] = g_tc_repair_note[0] = '\0';
  g_wizard_bios[0] = '\0';
  g_wizard_bios_explicit = false;
  std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
  g_wizard_disc_count = 0;
  std::memset(g_disc_paths, 0, sizeof g_disc_paths);
  g_num_discs = 0;
  std::memset(g_disc_roster, 0, sizeof g_disc_roster);
  g_refused_disc[0] = g_loop_breaker_note[0] = '\0';
  g_cli_last_exit_code = 0;
  g_cli_refused_given_disc = false;
  g_inner_disc_verify = nullptr;
}

void setup_host_adopt_config(const CodegenHostConfig *cfg) {
  g_cfg = cfg;
  setup_copy(g_display, sizeof g_display, setup_cfg_text(cfg ? cfg->display_name : nullptr, "Game"));
  setup_copy(g_cmake_target, sizeof g_cmake_target, cfg ? cfg->cmake_target : "");
  setup_copy(g_exe_basename, sizeof g_exe_basename, cfg ? cfg->exe_basename : "");
}

// ------------------------------------------------------------------ checks --

int bios_backends_missing() {
  char gen[1100];
  if (!join_path(gen, sizeof gen, g_project_root, "kelvantor/generated")) return 1;
  const std::string stems = kSetupExpectedBiosStems;
  size_t start = 0;
  while (start <= stems.size()) {
    size_t bar = stems.find('|', start);
    if (bar == std::string::npos) bar = stems.size();
    const std::string stem = stems.substr(start, bar - start);
    start = bar + 1;
    if (stem.empty() || stem.size() > 511) continue;
    char full[1700], dispatch[1700];
    if (!join_path(full, sizeof full, gen, (stem + "_full.c").c_str()) || !setup_is_regular(full)) continue;
    if (!join_path(dispatch, sizeof dispatch, gen, (stem + "_dispatch.c").c_str())) continue;
    if (file_has_text(dispatch, (stem + "_psx_bios_backend").c_str())) return 0;
  }
  return 1;
}

extern "C" int kelvantor_codegen_host_sources_missing(const CodegenHostConfig *cfg) {
  if (!cfg_usable(cfg)) return 0;
  const CodegenHostConfig *saved = g_cfg;
  g_cfg = cfg;
  int missing = 0;
  if (!g_project_root[0] && !discover_project_root()) missing = -1;
  else missing = !game_dispatch_present() ? 1 : bios_backends_missing();
  g_cfg = saved ? saved : cfg;
  return missing < 0 ? 0 : missing;
}

bool diagnostic_requested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && !std::strcmp(argv[i], "--diagnostic")) return true;
  if (env_flag_set_not_zero("KELVANTOR_DIAGNOSTIC")) return true;
  char marker[1100];
  return g_project_root[0] && join_path(marker, sizeof marker, g_project_root, kSetupDiagnosticMarker) &&
         setup_is_regular(marker);
}

bool resolve_diagnostic_exe_path(char *out) {
  out[0] = '\0';
  if (!g_project_root[0]) return false;
  char dir[1100], name[257], file_name[400], file[1100], line[257];
  if (!join_path(dir, sizeof dir, g_project_root, kSetupDiagnosticDir)) return false;
  setup_copy(name, sizeof name, g_exe_basename);
  std::snprintf(file_name, sizeof file_name, "kelvantor_exe_name-%s.txt", g_cmake_target);
  if (join_path(file, sizeof file, dir, file_name) && setup_read_first_line(file, line, sizeof line)) {
    setup_trim_right(line);
    if (*line) setup_copy(name, sizeof name, line);
  }
  return *name && join_path(out, 1100, dir, name);
}

bool diagnostic_build_present() {
  char path[1100];
  return resolve_diagnostic_exe_path(path) && setup_is_regular(path);
}

bool host_build_diagnostic_on_demand(char *out, char *err) {
  out[0] = err[0] = '\0';
  if (!resolve_cli_path(g_project_root, g_cli_path)) {
    std::snprintf(err, 512, "kelvantor_cli.py not found under %s", g_project_root);
    return false;
  }
  const char *config = setup_cfg_text(g_cfg ? g_cfg->game_config : nullptr, "game.toml");
  if (!join_path(g_game_toml, sizeof g_game_toml, g_project_root, config) || !setup_is_regular(g_game_toml)) {
    std::snprintf(err, 512, "game.toml not found under %s", g_project_root);
    return false;
  }
  g_ready = true;
  char built[1100];
  if (!host_rebuild_game_ex(nullptr, false, true, built, sizeof built, err, 512, nullptr, nullptr)) return false;
  char path[1100];
  if (resolve_diagnostic_exe_path(path) && setup_is_regular(path)) return setup_copy(out, 1100, path);
  std::snprintf(err, 512, "build finished but %s/ has no product", kSetupDiagnosticDir);
  return false;
}

bool handover_adds_launcher(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!a) continue;
    if (!std::strcmp(a, "--launcher") || !std::strcmp(a, "--no-launcher") || !std::strcmp(a, "--headless"))
      return false;
    if (!std::strcmp(a, "--replay") && i + 1 < argc) return false;
  }
  if (std::getenv("PSX_NO_LAUNCHER")) return false;
  if (env_flag_set_not_zero("PSX_HEADLESS")) return false;
  return true;
}

void host_json_str(const char *text) {
  std::putchar('"');
  for (const char *p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      std::putchar('\\');
      std::putchar(c);
    } else if (c < 0x20) {
      // A control byte would make the report invalid JSON.
      std::printf("\\u%04x", c);
    } else {
      std::putchar(c);
    }
  }
  std::putchar('"');
}

// -------------------------------------------------------- one-shot modes --

int setup_selfcheck_run(const CodegenHostConfig *cfg) {
  if (!cfg_usable(cfg)) {
    std::printf("{\"error\": \"no codegen host config linked\"}\n");
    std::fflush(stdout);
    return 1;
  }
  setup_host_adopt_config(cfg);
  clear_paths();
  const int missing = kelvantor_codegen_host_sources_missing(cfg);
  if (!g_project_root[0]) {
    std::printf("{\"error\": \"project root not found\"}\n");
    std::fflush(stdout);
    return 1;
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", kSetupExpectedBiosCrc32);
  const char *dispatch = setup_cfg_text(cfg->game_dispatch, "generated/SLUS_905.31_dispatch.c");
  std::printf("{\n");
  print_str_member("display_name", g_display);
  print_str_member("project_root", g_project_root);
  print_str_member("expected_bios_stem", kSetupExpectedBiosStems);
  print_str_member("expected_bios_id", kSetupExpectedBiosModel);
  print_str_member("expected_bios_crc32", crc);
  print_str_member("game_dispatch", dispatch);
  print_bool_member("game_dispatch_present", game_dispatch_present());
  print_bool_member("bios_backends_present", bios_backends_missing() == 0);
  print_bool_member("sources_missing", missing != 0);
  print_str_member("diagnostic_dir", kSetupDiagnosticDir);
  print_bool_member("diagnostic_build_present", diagnostic_build_present());
  print_str_member("diagnostic_marker", kSetupDiagnosticMarker);
  print_bool_member("diagnostic_mode_requested", diagnostic_requested(0, nullptr));
  print_bool_member("overlay_cache_configured", overlay_cache_configured());
  g_tc_repair_note[0] = '\0';
  g_toolchain_bin[0] = '\0';
  const bool ready = host_portable_cmake_ready() && host_system_compiler_ready();
  print_bool_member("toolchain_ready", ready);
  print_str_member("toolchain_note", g_tc_repair_note, true);
  std::printf("}\n");
  std::fflush(stdout);
  return missing ? 2 : 0;
}

int setup_collect_diagnostics_run(const CodegenHostConfig *cfg) {
  if (!cfg_usable(cfg)) {
    std::fprintf(stderr, "kelvantor-codegen: no codegen host config linked\n");
    return 1;
  }
  setup_host_adopt_config(cfg);
  clear_paths();
  if (!discover_project_root()) {
    std::fprintf(stderr, "kelvantor-codegen: project root not found\n");
    return 1;
  }
  if (!find_python(g_python, sizeof g_python)) {
    std::fprintf(stderr,
                 "kelvantor-codegen: no usable Python; install Python 3 or the portable toolchain, then rerun "
                 "--collect-diagnostics\n");
    return 1;
  }
  char script[1100];
  if (!join_path(script, sizeof script, g_project_root,
                 setup_cfg_text(cfg->cli_script, "kelvantor/kelvantor_cli.py"))) {
    std::fprintf(stderr, "kelvantor-codegen: CLI path too long\n");
    return 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const char *argv[] = {g_python, script, "diagnostics", "--project-root", g_project_root, nullptr};
  return setup_run_wait(argv) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- forward --

extern "C" void kelvantor_codegen_host_forward_if_built(const CodegenHostConfig *cfg, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && !std::strcmp(argv[i], "--setup-selfcheck")) std::exit(setup_selfcheck_run(cfg));
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && !std::strcmp(argv[i], "--collect-diagnostics")) {
      const int status = setup_collect_diagnostics_run(cfg);
      std::fflush(nullptr);
      std::exit(status);
    }
  }
  if (!cfg_usable(cfg) || env_flag_set_not_zero("KELVANTOR_NO_FORWARD")) return;
  setup_host_adopt_config(cfg);
  if (forced_setup()) return;
  clear_paths();
  if (kelvantor_codegen_host_sources_missing(cfg) || !g_project_root[0] || !resolve_build_paths()) return;

  char product[1100];
  setup_copy(product, sizeof product, g_exe_path);
  if (diagnostic_requested(argc, argv)) {
    if (!diagnostic_build_present()) {
      std::fprintf(stderr,
                   "kelvantor-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the "
                   "diagnostic product is built on first request, not at setup).\n",
                   kSetupDiagnosticDir);
      char built[1100], err[512];
      if (host_build_diagnostic_on_demand(built, err)) {
        setup_copy(product, sizeof product, built);
      } else {
        std::fprintf(stderr,
                     "kelvantor-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI "
                     "rebuild with --diagnostic-only --diagnostic-dir to create it by hand.\n",
                     err[0] ? err : "unknown error");
      }
    } else {
      resolve_diagnostic_exe_path(product);
      std::fprintf(stderr,
                   "kelvantor-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s\n",
                   kSetupDiagnosticMarker, "KELVANTOR_DIAGNOSTIC", kSetupDiagnosticDir);
    }
  }
  char self[1100];
  if (!setup_is_regular(product) || !host_self_exe_path(self) || host_paths_same_file(product, self)) return;

  std::fprintf(stderr, "kelvantor-codegen: setup host forwarding to product build:\n  %s\n", product);
  sync_project_disc_cfg_to_product(product);
  sync_project_settings_to_product(product);
  std::vector<char *> args = handover_argv(product, argc, argv);
  change_to_root();
  std::fflush(nullptr);
  ::execv(product, args.data());
  std::fprintf(stderr, "kelvantor-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

// ------------------------------------------------------------------ apply --

void setup_read_disc_list(const char *game_toml) {
  g_num_discs = 0;
  std::memset(g_disc_paths, 0, sizeof g_disc_paths);
  FILE *f = std::fopen(game_toml, "rb");
  if (!f) return;
  char line[1600];
  bool in_game = false, in_array = false;
  std::string current;
  bool in_string = false, done = false;
  auto keep = [&](const std::string &s) {
    if (g_num_discs >= kSetupMaxDiscs || s.size() >= 1024) return;
    const bool absolute =
        s[0] == '/' || s[0] == '\\' || (s.size() > 1 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':');
    char joined[1024];
    if (!absolute && join_path(joined, sizeof joined, g_project_root, s.c_str()))
      std::snprintf(g_disc_paths[g_num_discs], 1024, "%s", joined);
    else std::snprintf(g_disc_paths[g_num_discs], 1024, "%s", s.c_str());
    ++g_num_discs;
  };
  while (!done && std::fgets(line, sizeof line, f)) {
    // Text after '#' outside a string is a comment.
    const char *p = line;
    if (!in_array) {
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == '[') {
        in_game = !std::strncmp(p, "[game]", 6);
        continue;
      }
      if (!in_game || std::strncmp(p, "discs", 5)) continue;
      p += 5;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p != '=') continue;
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p != '[') continue;
      ++p;
      in_array = true;
    }
    for (; *p && !done; ++p) {
      if (in_string) {
        if (*p == '\\' && p[1]) current += *++p;
        else if (*p == '"') {
          in_string = false;
          if (!current.empty()) keep(current);
          current.clear();
        } else if (*p != '\n' && *p != '\r') current += *p;
      } else if (*p == '"') {
        in_string = true;
      } else if (*p == '#') {
        break;
      } else if (*p == ']') {
        done = true;
      }
    }
    in_string = false;
    current.clear();
  }
  std::fclose(f);
}

extern "C" void kelvantor_codegen_host_apply(TarvicLauncherCGameInfo *info, const CodegenHostConfig *cfg) {
  if (!info || !cfg_usable(cfg)) return;
  clear_paths();
  setup_host_adopt_config(cfg);
  const bool forced = forced_setup();
  auto require_setup = [&] { info->setup_required = info->setup_wizard_required = 1; };
  // Without a project there is no setup table to offer, unless setup is
  // forced: the launcher then shows its setup without generate steps.
  if (!discover_project_root()) {
    if (forced) {
      info->setup_host_present = 1;
      require_setup();
    }
    return;
  }
  info->setup_host_present = 1;
  if (!resolve_cli_path(g_project_root, g_cli_path)) {
    if (forced || kelvantor_codegen_host_sources_missing(cfg)) require_setup();
    return;
  }
  if (!join_path(g_game_toml, sizeof g_game_toml, g_project_root, setup_cfg_text(cfg->game_config, "game.toml")) ||
      !setup_is_regular(g_game_toml)) {
    g_game_toml[0] = '\0';
    return;
  }
  g_ready = true;
  g_toolchain_bin[0] = '\0';
  find_python(g_python, sizeof g_python);
  info->persist_setup = host_persist_setup;
  info->persist_setup_context = nullptr;

  setup_read_disc_list(g_game_toml);
  if (g_num_discs >= 2) {
    for (int i = 0; i < g_num_discs; ++i) g_disc_roster[i] = TarvicLauncherCDisc{i + 1, nullptr, g_disc_paths[i]};
    info->discs = g_disc_roster;
    info->disc_count = g_num_discs;
    info->persist_disc_set = host_persist_setup_discs;
  } else {
    info->disc_count = 0;
  }
  if (info->disc_verify && info->disc_verify != host_disc_verify) {
    g_inner_disc_verify = info->disc_verify;
    info->disc_verify = host_disc_verify;
  }
  info->generate = host_prepare_generate;
  info->generate_available = 1;
  info->generate_title = "Generate BIOS + game C & rebuild";
  info->generate_running_text = "Generating BIOS + game sources…";
  info->generate_done_text = "Sources ready — building…";
  const char *label, *description;
  if (resolve_build_paths()) {
    info->rebuild_running_text = "Building…";
    info->rebuild_done_text = "Build complete — restarting…";
    info->rebuild = host_rebuild_game;
    info->rebuild_enabled = 1;
    info->rebuild_after_generate = 1;
    info->toolchain_supported = 1;
    info->toolchain_ready = host_toolchain_is_ready;
    info->toolchain_ensure = host_ensure_toolchain_with_progress;
    info->toolchain_update_available = host_toolchain_update_available;
    info->toolchain_repair_note = host_toolchain_repair_note;
    info->fmv_optimize = host_pgo_optimize;
    info->fmv_running_text = "Optimizing FMV (instrument → train → rebuild)…";
    info->fmv_done_text = "FMV optimize complete — restarting…";
    label = "Generate & rebuild…";
    description = setup_cfg_text(cfg->note_rebuild,
                                 "Uses your disc with the local kelvantor SDK to regenerate generated/, then runs "
                                 "cmake --build and restarts.");
  } else {
    info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    label = "Generate sources…";
    description = setup_cfg_text(cfg->note_generate_only,
                                 "Regenerates generated/ with the local kelvantor SDK. Build dir could not be "
                                 "resolved — rebuild manually, then relaunch.");
  }
  info->action_label = label;
  info->description = description;
  info->persist_setup = host_persist_setup;
  info->persist_setup_context = nullptr;
  if (!forced && !kelvantor_codegen_host_sources_missing(cfg)) {
    host_clear_generate_stamp();
    return;
  }
  require_setup();
  if (!forced) {
    if (const char *note = host_loop_breaker_note()) info->description = note;
  }
}

// --------------------------------------------------------------- relaunch --

extern "C" void kelvantor_codegen_host_relaunch_or_exit(const char *disc) {
  char relaunch[512];
  if (!tarvic_launcher_relaunch_exe(relaunch, sizeof relaunch) || !relaunch[0]) {
    std::fprintf(stderr, "kelvantor-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  const char *target = g_exe_path[0] ? g_exe_path : relaunch;
  char cwd_file[1100], root_file[1100], default_exe[1100];
  const bool have_cwd = join_path(cwd_file, sizeof cwd_file, ".", "disc.cfg");
  const bool have_root = g_project_root[0] && join_path(root_file, sizeof root_file, g_project_root, "disc.cfg");
  if (disc) {
    write_sidecar_near_exe(target, "disc.cfg", disc);
    if (have_cwd) write_line_file("disc.cfg", disc);
    if (have_root) write_line_file(root_file, disc);
  } else {
    sync_project_disc_cfg_to_product(target);
  }
  sync_project_settings_to_product(target);

  char bios[1100] = "";
  if (g_wizard_bios[0] && absolutize_existing_file(bios, g_wizard_bios)) {
    // staged choice
  } else if (g_wizard_bios_explicit) {
    bios[0] = '\0';
    write_sidecar_near_exe(target, "bios.cfg", nullptr);
    write_line_file("bios.cfg", nullptr);
    if (g_project_root[0] && join_path(root_file, sizeof root_file, g_project_root, "bios.cfg"))
      write_line_file(root_file, nullptr);
    if (g_build_dir[0] && join_path(default_exe, sizeof default_exe, g_build_dir, g_exe_basename))
      write_sidecar_near_exe(default_exe, "bios.cfg", nullptr);
  } else {
    char line[1100];
    bool got = setup_read_first_line("bios.cfg", line, sizeof line);
    if (!got && g_project_root[0] && join_path(root_file, sizeof root_file, g_project_root, "bios.cfg"))
      got = setup_read_first_line(root_file, line, sizeof line);
    if (got) {
      setup_trim_right(line);
      if (!*line || !absolutize_existing_file(bios, line)) bios[0] = '\0';
    }
  }
  if (bios[0]) {
    setup_copy(g_wizard_bios, sizeof g_wizard_bios, bios);
    write_sidecar_near_exe(target, "bios.cfg", bios);
    write_line_file("bios.cfg", bios);
    if (g_project_root[0] && join_path(root_file, sizeof root_file, g_project_root, "bios.cfg"))
      write_line_file(root_file, bios);
  }
  change_to_root();
  std::fprintf(stderr, "kelvantor-codegen: relaunching %s\n", relaunch);
  std::fflush(nullptr);
  char launcher_arg[] = "--launcher";
  char *args[] = {relaunch, launcher_arg, nullptr};
  ::execv(relaunch, args);
  std::fprintf(stderr, "kelvantor-codegen: execv failed: %s\n", std::strerror(errno));
  std::exit(1);
}

extern "C" void app_fill_codegen_host_hooks(void) {
  CodegenHostHooks &t = g_codegen_host_hooks;
  t.forward_if_built = kelvantor_codegen_host_forward_if_built;
  t.apply = kelvantor_codegen_host_apply;
  t.relaunch_or_exit = kelvantor_codegen_host_relaunch_or_exit;
}
