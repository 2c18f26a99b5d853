// Setup host: the sidecar files that remember the player's disc and BIOS
// ("disc.cfg", "bios.cfg"), the copies toward a product that has none, the
// disc-set record through the generator's tool, the refused-disc mark and
// the search for the retail BIOS image the title's code was generated from.
// Sidecars are written under a temporary name and renamed into place, so a
// reader never sees a half-written one.
#include "app/setup_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/start_status.h"
#include "config/user_settings.h"
#include "core/hash.h"

namespace {

constexpr const char *kBiosSubfolders[6] = {"bios", "", "system", "firmware", "kelvantor/bios", "kelvantor-v4/bios"};
constexpr const char *kBiosFileNames[4] = {"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN", "scph-5552.bin"};

// realpath into out (up to 1100 bytes), else the path itself when it fits.
bool real_or_self(char *out, const char *path) {
  char real[PATH_MAX];
  if (::realpath(path, real) && setup_copy(out, 1100, real)) return true;
  return setup_copy(out, 1100, path);
}

bool product_dir(char *out, size_t size) { return g_exe_path[0] && setup_parent_dir(out, size, g_exe_path); }

// First line of a sidecar, trimmed, resolved to an existing file.
bool sidecar_names_file(const char *sidecar, char *out) {
  char line[1100];
  if (!setup_read_first_line(sidecar, line, sizeof line)) return false;
  setup_trim_right(line);
  return *line && absolutize_existing_file(out, line);
}

// Whether `path` is exactly the expected retail image.
bool is_expected_image(const char *path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kSetupRetailBiosSize))
    return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<unsigned char> bytes(kSetupRetailBiosSize);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return n == bytes.size() && crc32_compute(bytes.data(), bytes.size()) == kSetupExpectedBiosCrc32;
}

}  // namespace

void write_line_file(const char *path, const char *text) {
  if (!path || !*path) return;
  if (!text || !*text) {
    ::unlink(path);
    return;
  }
  KelvantorV4::publish_player_file(path, std::string(text) + "\n");
}

void write_sidecar_near_exe(const char *exe, const char *name, const char *text) {
  if (!exe || !*exe || !name || !*name) return;
  char dir[1100], path[1200];
  if (!setup_parent_dir(dir, sizeof dir, exe) || !join_path(path, sizeof path, dir, name)) return;
  write_line_file(path, text ? text : "");
}

void setup_write_sidecar_everywhere(const char *name, const char *text) {
  char path[1200];
  if (g_project_root[0] && join_path(path, sizeof path, g_project_root, name)) write_line_file(path, text);
  write_line_file(name, text);
  if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, name, text);
  char default_exe[1100];
  if (g_build_dir[0] && g_exe_basename[0] && join_path(default_exe, sizeof default_exe, g_build_dir, g_exe_basename))
    write_sidecar_near_exe(default_exe, name, text);
}

int absolutize_existing_file(char *out, const char *path) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !*path) return 0;
  char cand[1100];
  if (setup_is_regular(path)) return real_or_self(out, path) ? 1 : 0;
  if (path[0] != '/' && g_project_root[0] && join_path(cand, sizeof cand, g_project_root, path) &&
      setup_is_regular(cand))
    return real_or_self(out, cand) ? 1 : 0;
  char dir[1100];
  if (product_dir(dir, sizeof dir) && join_path(cand, sizeof cand, dir, path) && setup_is_regular(cand))
    return real_or_self(out, cand) ? 1 : 0;
  out[0] = '\0';
  return 0;
}

static void persist_bios(const char *bios) {
  if (!bios) return;
  g_wizard_bios_explicit = true;
  char abs[1100];
  if (*bios && absolutize_existing_file(abs, bios)) setup_copy(g_wizard_bios, sizeof g_wizard_bios, abs);
  else g_wizard_bios[0] = '\0';
  setup_write_sidecar_everywhere("bios.cfg", g_wizard_bios);
}

int host_persist_setup(void *context, const char *disc, const char *bios) {
  (void)context;
  persist_bios(bios);
  if (!disc || !*disc) return 0;
  setup_write_sidecar_everywhere("disc.cfg", disc);
  return 0;
}

int host_persist_setup_discs(void *context, const TarvicLauncherCDisc *discs, int count, const char *bios) {
  (void)context;
  persist_bios(bios);
  if (!discs || count <= 0) return 0;
  const int n = count < kSetupMaxDiscs ? count : kSetupMaxDiscs;
  g_wizard_disc_count = 0;
  for (int i = 0; i < n; ++i) {
    const char *p = discs[i].path ? discs[i].path : "";
    std::snprintf(g_wizard_discs[i], sizeof g_wizard_discs[i], "%s", p);
    if (*p) g_wizard_disc_count = i + 1;
  }
  for (int i = n; i < kSetupMaxDiscs; ++i) g_wizard_discs[i][0] = '\0';
  if (g_wizard_disc_count == 0) return 0;
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i) text += '\n';
    text += g_wizard_discs[i];
  }
  if (text.size() > 8238) return 0;
  setup_write_sidecar_everywhere("disc.cfg", text.c_str());
  return 0;
}

int host_disc_verify(const char *path, TarvicLauncherCDiscVerify *verify) {
  if (!g_inner_disc_verify) return 0;
  const int result = g_inner_disc_verify(path, verify);
  if (result == 0 || !path || !verify || !*path || !g_refused_disc[0]) return result;
  auto norm = [](char c) { return c == '\\' ? '/' : c; };
  size_t i = 0;
  while (path[i] && g_refused_disc[i] && norm(path[i]) == norm(g_refused_disc[i])) ++i;
  if (path[i] == '\0' && g_refused_disc[i] == '\0') {
    verify->verdict = 3;
    char note[320];
    std::snprintf(note, sizeof note,
                  "verdict=refused serial=%s expected=%s tracks=%d; setup refused the selected disc", verify->serial,
                  verify->expected_serials, static_cast<int>(verify->track_count));
    psx_start_note_launcher("disc", note);
  } else {
    g_refused_disc[0] = '\0';
  }
  return result;
}

void sync_project_disc_cfg_to_product(const char *product) {
  if (!product || !*product || !g_project_root[0]) return;
  char dir[1100], target[1200], source[1200];
  if (!setup_parent_dir(dir, sizeof dir, product) || !join_path(target, sizeof target, dir, "disc.cfg") ||
      !join_path(source, sizeof source, g_project_root, "disc.cfg"))
    return;
  if (host_paths_same_file(target, source)) return;
  if (FILE *t = std::fopen(target, "rb")) {
    const int c = std::fgetc(t);
    std::fclose(t);
    if (c != EOF && c != '\n' && c != '\r') return;
  }
  FILE *s = std::fopen(source, "rb");
  if (!s) return;
  char text[8240];
  const size_t n = std::fread(text, 1, 8239, s);
  std::fclose(s);
  text[n] = '\0';
  setup_trim_right(text);
  if (*text) write_line_file(target, text);
}

void sync_project_settings_to_product(const char *product) {
  if (!product || !*product || !g_project_root[0]) return;
  char dir[1100], target[1200], source[1200], tmp[1250];
  if (!setup_parent_dir(dir, sizeof dir, product) || !join_path(target, sizeof target, dir, "settings.toml") ||
      !join_path(source, sizeof source, g_project_root, "settings.toml"))
    return;
  if (host_paths_same_file(target, source)) return;
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  if (::access(target, F_OK) == 0) {
    ::close(in);
    return;
  }
  if (std::snprintf(tmp, sizeof tmp, "%s.setup.tmp", target) >= static_cast<int>(sizeof tmp)) {
    ::close(in);
    return;
  }
  const int out = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return;
  }
  bool failed = false;
  char buf[16384];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    ssize_t done = 0;
    while (done < r) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        break;
      }
      done += w;
    }
    if (failed) break;
  }
  if (::fsync(out) != 0) failed = true;
  if (::close(out) != 0) failed = true;
  ::close(in);
  // A hard link never replaces a file that appeared meanwhile.
  if (!failed) (void)::link(tmp, target);
  ::unlink(tmp);
}

void host_update_disc_set(TarvicLauncherProgressFn progress, void *user) {
  if (g_wizard_disc_count < 2 || !g_python[0] || !g_cli_path[0] || !g_game_toml[0]) return;
  char folder[1200], tool[1300];
  const char *slash = std::strrchr(g_cli_path, '/');
  if (!slash) return;
  const size_t n = static_cast<size_t>(slash - g_cli_path);
  if (n >= sizeof folder) return;
  std::memcpy(folder, g_cli_path, n);
  folder[n] = '\0';
  if (std::snprintf(tool, sizeof tool, "%s/tools/new_project_layout/update_disc_set.py", folder) >=
          static_cast<int>(sizeof tool) ||
      !setup_is_regular(tool))
    return;
  std::vector<const char *> argv{g_python, tool, "--game-toml", g_game_toml};
  size_t length = std::strlen(g_python) + std::strlen(tool) + 12 + std::strlen(g_game_toml) + 3;
  for (int i = 0; i < g_wizard_disc_count && i < kSetupMaxDiscs; ++i) {
    if (!g_wizard_discs[i][0]) return;
    argv.push_back(g_wizard_discs[i]);
    length += std::strlen(g_wizard_discs[i]) + 1;
  }
  if (length > 4095) return;
  argv.push_back(nullptr);
  if (progress) progress(user, "Recording the disc set…", 0.03f);
  const int status = setup_run_quiet(argv.data());
  if (progress && status != 0) progress(user, "Could not record every disc — continuing with the boot disc.", 0.03f);
}

int resolve_bios_arg(char *out) {
  out[0] = '\0';
  if (g_wizard_bios[0] && absolutize_existing_file(out, g_wizard_bios)) {
    setup_copy(g_wizard_bios, sizeof g_wizard_bios, out);
    return 1;
  }
  out[0] = '\0';
  char sidecars[3][1200];
  int count = 0;
  char dir[1100];
  if (g_project_root[0] && join_path(sidecars[count], sizeof sidecars[0], g_project_root, "bios.cfg")) ++count;
  if (product_dir(dir, sizeof dir) && join_path(sidecars[count], sizeof sidecars[0], dir, "bios.cfg")) ++count;
  setup_copy(sidecars[count++], sizeof sidecars[0], "bios.cfg");
  for (int i = 0; i < count; ++i)
    if (sidecar_names_file(sidecars[i], out)) return 1;
  out[0] = '\0';
  if (g_wizard_bios_explicit) return 0;
  for (int i = 0; i < count; ++i)
    if (setup_is_regular(sidecars[i])) return 0;

  const char *bases[2];
  int nbases = 0;
  if (g_project_root[0]) bases[nbases++] = g_project_root;
  if (product_dir(dir, sizeof dir)) bases[nbases++] = dir;
  for (int b = 0; b < nbases; ++b) {
    char d[1100], parent[1100];
    if (!setup_copy(d, sizeof d, bases[b])) continue;
    for (int level = 0; level < 6; ++level) {
      for (const char *sub : kBiosSubfolders) {
        char folder[1300];
        if (*sub ? !join_path(folder, sizeof folder, d, sub) : !setup_copy(folder, sizeof folder, d)) continue;
        for (const char *name : kBiosFileNames) {
          char cand[1300];
          if (!join_path(cand, sizeof cand, folder, name) || !is_expected_image(cand)) continue;
          real_or_self(out, cand);
          setup_copy(g_wizard_bios, sizeof g_wizard_bios, out);
          char path[1200];
          if (g_project_root[0] && join_path(path, sizeof path, g_project_root, "bios.cfg")) write_line_file(path, out);
          write_line_file("bios.cfg", out);
          if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, "bios.cfg", out);
          std::fprintf(stderr, "kelvantor-codegen: setup adopted retail BIOS %s\n", out);
          return 1;
        }
      }
      if (!setup_parent_dir(parent, sizeof parent, d) || !std::strcmp(parent, d)) break;
      std::memcpy(d, parent, sizeof d);
    }
  }
  out[0] = '\0';
  return 0;
}
