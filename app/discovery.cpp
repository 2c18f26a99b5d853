// BIOS and disc discovery and sidecar files. Every file the program finds by
// itself is looked up from the executable folder, never the working folder
// alone; file-system errors are absorbed into empty answers.
#include "app/discovery.h"

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cdrom/disc_launch.h"
#include "core/bios_backend.h"
#include "core/outside_file.h"
#include "core/text.h"
#include "host/host_resolve.h"

const char *const kBiosFolders[6] = {"bios", "", "system", "firmware", "kelvantor/bios", "kelvantor-v4/bios"};
const char *const kRetailBiosNames[4] = {"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN", "scph-5552.bin"};

namespace {

fs::path s_bios_module_folder;

bool exists_any(const fs::path &p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_regular(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path canonical_or_absolute(const fs::path &p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec || r.empty()) r = host_absolute(p, ec);
  return r;
}

// The parent of p, or empty when it has none or is its own parent.
fs::path parent_of(const fs::path &p) {
  fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return {};
  return parent;
}

std::string upper_stem(const std::string &path) {
  std::string s = fs::path(path).stem().string();
  s = text_to_upper(s);
  return s;
}

// Whether `file` qualifies as a retail BIOS image this build can run.
bool retail_bios_qualifies(const fs::path &file) {
  if (!is_regular(file)) return false;
  uint32_t crc = 0;
  uint64_t size = 0;
  const BiosBackend *b = bios_backend_for_file(file.c_str(), &crc, &size);
  if (psx_bios_registry_count == 0) {
    const PsxKnownBiosImage *k = size == 524288u ? psx_bios_module_known_id(crc, 524288u) : nullptr;
    return k && std::string(k->id) == "SCPH5552";
  }
  if (b) return !b->image->builtin;
  return !s_bios_module_folder.empty() && psx_bios_module_supported(s_bios_module_folder.c_str()) &&
         size <= 0xFFFFFFFFu && psx_bios_module_known_id(crc, static_cast<uint32_t>(size)) != nullptr;
}

}  // namespace

fs::path host_absolute(const fs::path &path, std::error_code &ec) {
  ec.clear();
  if (path.is_absolute()) return path;
  return fs::absolute(path, ec);
}

fs::path exe_dir_from_argv(const char *argv0) {
  std::error_code ec;
  fs::path result;
  const char *appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) {
    const fs::path abs = host_absolute(appimage, ec);
    if (!ec) result = abs.parent_path();
  } else if (argv0 && *argv0) {
    const fs::path abs = host_absolute(argv0, ec);
    if (!ec) result = abs.parent_path();
  }
  return result.empty() ? fs::path(".") : result;
}

fs::path exe_file_from_argv(const char *argv0) {
  if (!argv0 || !*argv0) return {};
  std::error_code ec;
  const fs::path abs = host_absolute(argv0, ec);
  return ec ? fs::path(argv0) : abs;
}

fs::path find_upward(const fs::path &start, const fs::path &rel) {
  std::error_code ec;
  fs::path dir = host_absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (; !dir.empty(); dir = parent_of(dir)) {
    if (exists_any(dir / rel)) return dir;
  }
  return {};
}

fs::path resolve_existing_runtime_path(const std::string &name, const char *argv0) {
  if (name.empty()) return {};
  const fs::path p(name);
  if (p.is_absolute()) return exists_any(p) ? p : fs::path();
  const fs::path dir = exe_dir_from_argv(argv0);
  std::error_code ec;
  if (exists_any(dir / p)) return host_absolute(dir / p, ec);
  const fs::path found = find_upward(dir, p);
  if (!found.empty()) return host_absolute(found / p, ec);
  return {};
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &path) {
  if (path.empty()) return {};
  return KelvantorV4::host_resolve(exe_dir_from_argv(argv0), path);
}

fs::path anchor_card_path(const char *argv0, const fs::path &path) {
  if (path.empty() || path.is_absolute()) return path;
  return anchor_on_exe_dir(argv0, path).lexically_normal();
}

fs::path path_relative_to_folder(const fs::path &path, const fs::path &folder) {
  std::error_code ec;
  const fs::path abs = host_absolute(path, ec).lexically_normal();
  const fs::path base = host_absolute(folder, ec).lexically_normal();
  const fs::path rel = abs.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return abs;
  return rel;
}

fs::path sidecar_cfg_path(const char *argv0, const char *file_name) { return exe_dir_from_argv(argv0) / file_name; }

fs::path read_cached_path(const char *argv0, const char *file_name) {
  // A sidecar holds one path; anything larger or not a regular file is ignored.
  std::string line;
  if (!KelvantorV4::read_outside_file(sidecar_cfg_path(argv0, file_name).string(), 65536, line, nullptr)) return {};
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  return KelvantorV4::host_resolve(exe_dir_from_argv(argv0), line);
}

void write_cached_path(const char *argv0, const char *file_name, const fs::path &path) {
  const fs::path dir = exe_dir_from_argv(argv0);
  const fs::path target = dir / file_name;
  const fs::path tmp = dir / (std::string(".") + file_name + ".tmp" + std::to_string(::getpid()));
  const std::string line = path.empty() ? std::string() : path_relative_to_folder(path, dir).string();
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << line << "\n";
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) fs::remove(tmp, ec);
}

fs::path resolve_bios_path(const std::string &name, const char *argv0) {
  if (name.empty()) return {};
  std::error_code ec;
  const fs::path p(name);
  // A folder is searched for a file of its model.
  if (exists_any(p) && !fs::is_directory(p, ec)) return host_absolute(p, ec);
  const std::string rom = KelvantorV4::resolve_bios_rom(name);
  if (rom != name) return host_absolute(rom, ec);
  if (p.is_absolute()) return p;
  const fs::path dir = exe_dir_from_argv(argv0);
  const fs::path found = find_upward(dir, p);
  if (!found.empty()) return found / p;
  for (fs::path d = host_absolute(dir, ec); !d.empty(); d = parent_of(d)) {
    const fs::path candidate = d / p;
    const std::string answer = KelvantorV4::resolve_bios_rom(candidate.string());
    if (answer != candidate.string() && exists_any(answer)) return answer;
  }
  const fs::path v4 = find_upward(dir, fs::path("kelvantor-v4") / p);
  if (!v4.empty()) return v4 / "kelvantor-v4" / p;
  return p;
}

void discovery_set_bios_folder(const fs::path &folder) { s_bios_module_folder = folder; }

fs::path discover_retail_bios_near(const char *argv0) {
  std::error_code ec;
  for (fs::path d = host_absolute(exe_dir_from_argv(argv0), ec); !d.empty(); d = parent_of(d)) {
    for (const char *folder : kBiosFolders) {
      const fs::path base = *folder ? d / folder : d;
      for (const char *name : kRetailBiosNames) {
        const fs::path file = base / name;
        if (retail_bios_qualifies(file)) return canonical_or_absolute(file);
      }
    }
  }
  return {};
}

std::string normalize_disc_path_for_launch(const std::string &path) {
  if (path.empty()) return path;
  const KelvantorV4::DiscPathResolution r = KelvantorV4::resolve_disc_path(path);
  return r.mount_path.empty() ? path : r.mount_path;
}

std::string resolve_selected_disc(const std::vector<std::string> &roster, int index, const std::string &disc) {
  if (roster.size() < 2 || index < 1 || static_cast<size_t>(index) > roster.size()) return disc;
  const std::string &entry = roster[static_cast<size_t>(index - 1)];
  if (disc.empty()) return entry;
  return upper_stem(disc) == upper_stem(entry) ? disc : entry;
}

int roster_index_for_disc(const std::vector<std::string> &roster, const std::string &disc) {
  if (disc.empty()) return -1;
  const std::string key = upper_stem(disc);
  for (size_t i = 0; i < roster.size(); ++i)
    if (upper_stem(roster[i]) == key) return static_cast<int>(i);
  return -1;
}

std::string launcher_preselect_bios(const std::string &player_bios, const char *argv0) {
  const bool selectable = psx_bios_has_selectable() || psx_bios_registry_seeded_count() == 0 ||
                          psx_bios_module_supported(exe_dir_from_argv(argv0).c_str());
  if (!selectable) return {};
  const std::string candidate = !player_bios.empty() ? player_bios : read_cached_path(argv0, "bios.cfg").string();
  if (!candidate.empty()) {
    const fs::path resolved = resolve_bios_path(candidate, argv0);
    if (!resolved.empty() && exists_any(resolved)) return canonical_or_absolute(resolved).string();
  }
  if (exists_any(sidecar_cfg_path(argv0, "bios.cfg"))) return {};
  const fs::path found = discover_retail_bios_near(argv0);
  if (found.empty()) return {};
  write_cached_path(argv0, "bios.cfg", found);
  std::fprintf(stderr, "kelvantor: setup adopted retail BIOS %s\n", found.c_str());
  return found.string();
}
