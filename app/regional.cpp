// Regional disc profiles and the start-up decision between backends.
#include "app/regional.h"

#include <toml.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "cdrom/disc_identity.h"
#include "config/toml_read.h"
#include "core/hash.h"

namespace KelvantorV4::regional {

namespace fs = std::filesystem;

fs::path root;
fs::path self;
std::vector<Profile> profiles;
std::string selected_disc;
bool disc_selection_locked = false;
const Profile *pending = nullptr;
std::string pending_disc;
std::vector<std::string> launch_flags;

namespace {

constexpr const char *kCatalogue = "regional-launch.toml";
constexpr const char *kSelection = "europe-selection.toml";

bool same_file(const fs::path &a, const fs::path &b) {
  if (a == b) return true;
  std::error_code ec;
  const bool eq = fs::equivalent(a, b, ec);
  return !ec && eq;
}

fs::path absolute_normal(const std::string &path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = fs::path(path);
  return p.lexically_normal();
}

bool is_backend_self(const Profile &p) { return same_file(p.backend, self); }

std::string file_sha256_hex(const std::string &path) {
  uint8_t digest[32];
  if (psx_sha256_file(path.c_str(), digest) != 0) return {};
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 64);
}

}  // namespace

void reset_for_tests() {
  root.clear();
  self.clear();
  profiles.clear();
  selected_disc.clear();
  disc_selection_locked = false;
  pending = nullptr;
  pending_disc.clear();
  launch_flags.clear();
}

fs::path inside(const fs::path &relative) {
  if (relative.empty() || relative.is_absolute()) throw std::runtime_error("Profile backend must be relative");
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(root / relative, ec);
  const fs::path rel = (ec ? (root / relative).lexically_normal() : full).lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("Profile backend escapes package");
  return ec ? (root / relative).lexically_normal() : full;
}

void load(const char *argv0) {
  profiles.clear();
  pending = nullptr;
  root.clear();
  disc_selection_locked = false;
  std::error_code ec;
  self = fs::weakly_canonical(absolute_normal(argv0 ? argv0 : ""), ec);
  if (ec) self = absolute_normal(argv0 ? argv0 : "");
  fs::path dir = self.parent_path();
  fs::path found;
  for (int i = 0; i < 4 && !dir.empty(); ++i) {
    if (fs::is_regular_file(dir / kCatalogue, ec)) {
      found = dir;
      break;
    }
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  if (found.empty()) return;
  root = fs::weakly_canonical(found, ec);
  if (ec) root = found;
  const toml::value doc = config_read::parse_file(root / kCatalogue);
  if (doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
    disc_selection_locked = doc.at("disc_selection_locked").as_boolean();
  std::vector<Profile> read;
  for (const toml::value &t : toml::find<toml::array>(doc, "profile")) {
    Profile p;
    p.id = toml::find<std::string>(t, "id");
    p.sha256 = toml::find<std::string>(t, "sha256");
    p.size = toml::find<int64_t>(t, "size");
    p.backend = inside(toml::find<std::string>(t, "backend"));
    if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) throw std::runtime_error("Invalid regional identity");
    for (const Profile &q : read)
      if (q.id == p.id || same_file(q.backend, p.backend)) throw std::runtime_error("Duplicate regional profile");
    read.push_back(std::move(p));
  }
  bool declared = false;
  for (const Profile &p : read) declared = declared || is_backend_self(p);
  if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
  profiles = std::move(read);
}

const Profile *identify(const std::string &disc, bool require_backend) {
  const DiscPathResolution where = resolve_disc_path(disc);
  if (where.mount_path.empty() || where.data_file.empty()) return nullptr;
  const DiscIdentity id = identify_disc(disc);
  if (!id.image_opened || id.boot_serial.empty()) return nullptr;
  std::error_code ec;
  const uintmax_t size = fs::file_size(where.data_file, ec);
  if (ec) return nullptr;
  std::string digest;  // computed once, for the first profile that needs it
  for (const Profile &p : profiles) {
    if (p.id != id.boot_serial || static_cast<uintmax_t>(p.size) != size) continue;
    if (digest.empty()) digest = file_sha256_hex(where.data_file);
    if (digest.empty() || digest != p.sha256) continue;
    if (require_backend && !fs::is_regular_file(p.backend, ec)) continue;
    return &p;
  }
  return nullptr;
}

void remember(const Profile &profile, const std::string &disc) {
  toml::value table(toml::table{{"profile", profile.id}, {"disc", disc}});
  // A temporary file of this process only, renamed over the record: two
  // starts never write into one temporary file.
  const fs::path tmp = root / ("europe-selection-" + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << toml::format(table);
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      throw std::runtime_error("Cannot save regional selection");
    }
  }
  std::error_code ec;
  fs::rename(tmp, root / kSelection, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("Cannot save regional selection");
  }
}

int picked(const std::string &disc) {
  if (profiles.empty()) return 0;
  try {
    const std::string path = absolute_normal(disc).string();
    const Profile *p = identify(path, true);
    if (!p) return -1;
    if (is_backend_self(*p)) {
      remember(*p, path);
      return 0;
    }
    pending = p;
    pending_disc = path;
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "regional selection: %s\n", e.what());
    return -1;
  }
}

int startup(int argc, char **argv) {
  try {
    load(argc > 0 ? argv[0] : nullptr);
    if (profiles.empty()) return -1;
    std::string disc;
    bool cli_disc = false, probe = false, select_only = false, exec_probe = false, ui_route = false;
    launch_flags.clear();
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--disc" && i + 1 < argc) {
        disc = argv[++i];
        cli_disc = true;
      } else if (a == "--game" && i + 1 < argc) {
        ++i;
      } else if (a == "--regional-probe") {
        probe = true;
      } else if (a == "--regional-select-only") {
        select_only = true;
      } else if (a == "--regional-exec-probe") {
        exec_probe = true;
        launch_flags.push_back(a);
      } else if (a == "--regional-ui-route-probe") {
        exec_probe = ui_route = true;
        launch_flags.push_back("--regional-exec-probe");
      } else {
        launch_flags.push_back(a);
      }
    }
    if (disc.empty()) {
      std::error_code ec;
      if (fs::exists(root / kSelection, ec)) {
        try {
          const toml::value rec = config_read::parse_file(root / kSelection);
          disc = toml::find<std::string>(rec, "disc");
        } catch (const std::exception &) {
          std::fprintf(stderr, "Ignoring unreadable European selection record\n");
          disc.clear();
        }
      }
    }
    if (disc.empty()) return (probe || select_only) ? 1 : -1;
    disc = absolute_normal(disc).string();
    const Profile *p = identify(disc, true);
    if (!p) {
      std::fprintf(stderr, "Unsupported European disc or missing backend\n");
      if (cli_disc || probe) return 1;
      return select_only ? 1 : -1;
    }
    if (probe || select_only) {
      if (select_only) remember(*p, disc);
      std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
      std::fflush(stdout);
      return 0;
    }
    if (is_backend_self(*p)) {
      if (exec_probe) {
        std::printf("regional entered=%s\n", p->id.c_str());
        std::fflush(stdout);
        return 0;
      }
      selected_disc = disc;
      remember(*p, disc);
      return -1;
    }
    if (ui_route) picked(disc);
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "regional launcher: %s\n", e.what());
    return 1;
  }
}

}  // namespace KelvantorV4::regional
