// The start-up overlay preparation worker.
#include "modules/overlay_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/env.h"
#include "core/process.h"
#include "core/text.h"
#include "modules/autocompile.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_manifest.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

OverlaySetupOutcome s_outcome;

std::string env_text(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Reads one environment file; true when it set either key.
bool read_env_file(const fs::path &file, OverlayCaptureSettings &out) {
  std::ifstream in(file);
  if (!in) return false;
  bool set = false;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = std::string(text_trim(raw, kTextLineSpaces));
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = std::string(text_trim(line.substr(0, eq), kTextLineSpaces));
    std::string value = std::string(text_trim(line.substr(eq + 1), kTextLineSpaces));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (key != "PSX_OVERLAY_CAPTURE_ROOT" && key != "PSX_OVERLAY_CAPTURES") continue;
    const std::string resolved =
        value.empty() ? value : resolve_overlay_capture_path(file.parent_path(), value).string();
    if (key == "PSX_OVERLAY_CAPTURE_ROOT") out.root = resolved;
    else out.captures = resolved;
    set = true;
  }
  return set;
}

bool is_lower_hex64_line(const std::string &text) {
  if (text.size() != 65 || text[64] != '\n') return false;
  for (size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string first_line_of(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

// One path component for the capture root: the game id as it is when it is a
// plain name, else its cleaned form (no separators, no "..").
std::string game_folder_name(const std::string &id) {
  if (!id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos) return id;
  return overlay_capture_clean_game_id(id.c_str());
}

}  // namespace

std::string shell_single_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

fs::path resolve_overlay_capture_path(const fs::path &base, const std::string &value) {
  const fs::path p(value);
  if (p.has_root_directory()) return p;
  return base / p;
}

OverlayCaptureSettings overlay_capture_settings(const fs::path &project_root, const fs::path &exe_dir) {
  OverlayCaptureSettings out;
  const std::string captures = env_text("PSX_OVERLAY_CAPTURES");
  const std::string root = env_text("PSX_OVERLAY_CAPTURE_ROOT");
  if (!captures.empty()) out.captures = resolve_overlay_capture_path(project_root, captures).string();
  if (!root.empty()) out.root = resolve_overlay_capture_path(project_root, root).string();
  if (!captures.empty() || !root.empty()) return out;
  std::vector<fs::path> files;
  if (!project_root.empty()) {
    files.push_back(project_root / ".kelvantor.env");
    files.push_back(project_root / ".env");
  }
  files.push_back(exe_dir / ".kelvantor.env");
  fs::path dir = exe_dir;
  for (int i = 0; i < 8; ++i) {
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    files.push_back(parent / ".kelvantor.env");
    dir = parent;
  }
  for (const fs::path &f : files)
    if (read_env_file(f, out)) break;
  return out;
}

std::string resolve_overlay_compiler_path(const fs::path &toolchain) {
  const std::string text = first_line_of(toolchain / "compiler.txt");
  std::error_code ec;
  const fs::path store = toolchain / "compiler-store.sha256";
  if (fs::exists(store, ec)) {
    std::string content;
    {
      std::ifstream in(store, std::ios::binary);
      char buf[128];
      in.read(buf, sizeof buf);
      content.assign(buf, static_cast<size_t>(in.gcount()));
    }
    fs::path named;
    if (!is_lower_hex64_line(content)) {
      named = store;
    } else {
      const fs::path c(text);
      if (!c.is_absolute() || c.filename() != "clang.exe" || c.parent_path().filename() != "bin")
        named = toolchain / "compiler.txt";
      else named = c.parent_path().parent_path();
    }
    throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + named.string() +
                             ". Re-run the setup tool with --repair-shared-toolchain, or rebuild the game as "
                             "portable.");
  }
  if (text.empty()) return std::string();
  const fs::path given(text);
  const fs::path full = (given.is_absolute() ? given : toolchain / given);
  const fs::path normal = fs::absolute(full, ec).lexically_normal();
  if (!ec && fs::is_regular_file(normal, ec)) return normal.string();
  if (!given.is_absolute())
    throw std::runtime_error("bundled overlay compiler is missing: " + (toolchain / given).string());
  return std::string();
}

std::string build_overlay_compile_command(const fs::path &toolchain, const fs::path &exe_dir,
                                          const std::string &capture_path, const std::string &config_path,
                                          const std::string &tier, const std::string &compiler) {
  std::string cmd = shell_single_quote((toolchain / "python/bin/python3").string());
  cmd += ' ';
  cmd += shell_single_quote((toolchain / "compile_overlays.py").string());
  cmd += " --captures " + shell_single_quote(capture_path);
  cmd += " --game-toml " + shell_single_quote(config_path.empty() ? std::string("game.toml") : config_path);
  cmd += " --recompiler " + shell_single_quote((toolchain / "kelvantor-game").string());
  cmd += " --runtime-include " + shell_single_quote((toolchain / "include").string());
  cmd += " --project-root " + shell_single_quote(toolchain.string());
  cmd += " --out-dir " + shell_single_quote((exe_dir / "cache").string());
  if (g_psx_cps_mode) cmd += " --cps";
  cmd += " --compiler " + tier;
  if (tier == "gcc" && !compiler.empty()) cmd += " --gcc " + shell_single_quote(compiler);
  if (tier == "tcc") cmd += " --tcc " + shell_single_quote((toolchain / "tcc" / "tcc").string());
  return cmd;
}

const OverlaySetupOutcome &overlay_setup_last_outcome() { return s_outcome; }

void overlay_setup_worker(const OverlaySetupInputs &in) {
  LaunchTimingMark stage(HostLaunchStage::overlay_worker, "overlay_worker");
  s_outcome = OverlaySetupOutcome{};
  std::error_code ec;
  const fs::path exe = in.exe_dir;
  const fs::path cache = exe / "cache";
  const fs::path root(in.project_root);

  // Capture path.
  const OverlayCaptureSettings settings = overlay_capture_settings(root, exe);
  const fs::path fallback = exe / "overlay_captures.json";
  fs::path capture;
  if (!settings.captures.empty()) capture = settings.captures;
  else if (!settings.root.empty())
    capture = fs::path(settings.root) / game_folder_name(in.game_id) / "overlay_captures.json";
  else capture = fallback;
  const fs::path folder = capture.parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "kelvantor: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                 ec.message().c_str());
    capture = fallback;
  } else {
    capture = capture.lexically_normal();
  }
  if (!overlay_capture_set_path(capture.string().c_str())) {
    capture = fallback;
    if (!overlay_capture_set_path(capture.string().c_str()))
      throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  s_outcome.capture_path = capture.string();
  overlay_capture_set_enabled(1);
  std::printf("kelvantor: additive overlay capture store = %s (+ .d history)\n", capture.string().c_str());

  // History.
  std::string persist;
  if (in.capture_history && !in.capture_persist_dir.empty()) {
    const fs::path dir = resolve_overlay_capture_path(root, in.capture_persist_dir);
    std::error_code hec;
    fs::create_directories(dir, hec);
    if (hec)
      std::fprintf(stderr, "kelvantor: cannot create overlay capture history %s: %s\n", dir.string().c_str(),
                   hec.message().c_str());
    else persist = dir.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    in.game_id.c_str());

  // Loader.
  overlay_loader_init(cache.string().c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t pc : in.native_block) overlay_loader_native_block_add(pc);
  if (!in.native_block.empty())
    std::printf("kelvantor: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  overlay_autocapture_set_enabled(0);

  // Toolchain and compiler.
  const fs::path tc = exe / "overlay_toolchain";
  const bool usable =
      fs::exists(tc / "python/bin/python3", ec) &&
      (env_flag_set_not_zero("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
       autocompile_check_toolchain_hash((tc / "include").string().c_str(), overlay_loader_codegen_hash()) == 1);
  s_outcome.toolchain_usable = usable;
  const std::string compiler = resolve_overlay_compiler_path(tc);
  s_outcome.compiler = compiler;
  const bool available = (usable || in.has_autocompile_cmd) && (autocompile_toolchain_available() || !compiler.empty());
  const char *backend = in.backend.empty() ? nullptr : in.backend.c_str();
  const int tier = overlay_backend_resolve(backend, available ? 1 : 0);
  s_outcome.tier = tier;

  bool have = false;
  std::string command;
  if (tier == 3) {
    if (in.has_autocompile_cmd_tcc) {
      have = true;
      command = in.autocompile_cmd_tcc;
    } else if (usable) {
      have = true;
      command = build_overlay_compile_command(tc, exe, capture.string(), in.config_path, "tcc", compiler);
      std::printf("kelvantor: tcc tier using bundled toolchain (%s)\n", tc.string().c_str());
    } else {
      std::printf("kelvantor: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  tc.string().c_str());
    }
  } else {
    if (in.has_autocompile_cmd) {
      have = true;
      command = in.autocompile_cmd;
    } else if (usable) {
      have = true;
      command = build_overlay_compile_command(tc, exe, capture.string(), in.config_path, "gcc", compiler);
      std::printf("kelvantor: gcc tier using bundled toolchain (%s) with %s\n", tc.string().c_str(),
                  compiler.empty() ? "gcc from PATH" : compiler.c_str());
    }
  }
  const std::string override_cmd = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD");
  if (!override_cmd.empty()) {
    have = true;
    command = override_cmd;
    std::printf("kelvantor: overlay autocompile command overridden by environment\n");
  }
  s_outcome.have_command = have;
  s_outcome.command = command;

  if (env_flag_set_not_zero("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
    std::printf("kelvantor: overlay autocompile disabled by environment\n");
  } else if (have) {
    autocompile_set_cache_paths(cache.string().c_str(), capture.string().c_str());
    std::string cwd = in.project_root;
    const std::string env_cwd = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
    if (!env_cwd.empty()) cwd = env_cwd;
    autocompile_configure(command.c_str(), cwd.c_str());
    overlay_autocapture_set_enabled(1);
    s_outcome.autocompile_enabled = true;
    std::printf("kelvantor: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                cache.string().c_str(), capture.string().c_str());
  }
  std::fflush(stdout);
  code_provider_init(backend, available ? 1 : 0);
}

}  // namespace KelvantorV4
