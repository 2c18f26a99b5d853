// The selection file "state.toml": the player's selections, quick toggles
// and shared source bindings between runs. The file belongs to the player:
// it is written whole to "state.toml.tmp", synced and renamed into place, and
// a file that could not be read is never saved over. The reader goes through
// the shared bounded TOML reader, bounds the number of entries, and changes
// the maps only when the whole file was read.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_read.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"
#include "mods/mods_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

using mod_store::fail;

namespace {

// Entries of all kinds one file may hold (toggles, bindings, packages,
// features, values, resources); far above what a player gathers.
constexpr size_t kMaxStateEntries = 200000;

// Everything the writer puts in the file must read back as the same text.
struct StateText {
  std::string out;
  bool utf8 = true;
  bool ids = true;

  void line(const std::string &text) { out += text + "\n"; }
  std::string quoted(const std::string &text) {
    if (!config_read::utf8_valid(text)) utf8 = false;
    return quote_toml(text);
  }
  std::string id(const std::string &text) {
    if (!mod_id_valid(text)) ids = false;
    return quote_toml(text);
  }
  void pair(const std::string &key, const std::string &value) { line(quoted(key) + " = " + quoted(value)); }
};

std::string state_text(const ModPackageManager &m, StateText &t) {
  t.line("format_version = 2");
  if (!m.quick_mods.empty()) {
    t.line("");
    t.line("[quick_mods]");
    for (const auto &[key, on] : m.quick_mods) t.line(t.quoted(key) + (on ? " = true" : " = false"));
  }
  if (!m.sources.empty()) {
    t.line("");
    t.line("[sources]");
    for (const auto &[source, path] : m.sources) {
      t.id(source);
      t.pair(source, path.native());
    }
  }
  for (const auto &[id, selection] : m.selections) {
    t.line("");
    t.line("[[package]]");
    t.line("id = " + t.id(id));
    if (!selection.version.empty()) t.line("version = " + t.quoted(selection.version));
    const ModPackage *package = find_selected(m.packages, id, selection);
    if (package && legacy_only(*package)) {
      t.line(selection.enabled ? "enabled = true" : "enabled = false");
      if (!selection.values.empty()) {
        t.line("[package.values]");
        for (const auto &[option, value] : selection.values) t.pair(option, value);
      }
    }
  }
  for (const auto &[id, selection] : m.selections) {
    const ModPackage *package = find_selected(m.packages, id, selection);
    for (const auto &[feature_id, feature] : selection.features) {
      bool on = false;
      if (feature.enabled.has_value()) {
        on = *feature.enabled;
      } else if (package) {
        const ModFeature *declared = find_feature(*package, feature_id);
        on = declared && declared->default_enabled;
      }
      t.line("");
      t.line("[[feature]]");
      t.line("package_id = " + t.id(id));
      t.line("id = " + t.id(feature_id));
      t.line(on ? "enabled = true" : "enabled = false");
      if (!feature.values.empty()) {
        t.line("[feature.values]");
        for (const auto &[option, value] : feature.values) t.pair(option, value);
      }
      if (!feature.resources.empty()) {
        t.line("[feature.resources]");
        for (const auto &[resource, path] : feature.resources) {
          t.id(resource);
          t.pair(resource, path.native());
        }
      }
    }
  }
  return t.out;
}

bool write_text(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The TOML reader's and the bounds' refusals travel as exceptions inside
// load_state and end there as one line.
[[noreturn]] void refuse_state(const char *message) { throw std::runtime_error(message); }

void count_entry(size_t &entries) {
  if (++entries > kMaxStateEntries) refuse_state("state file has too many entries");
}

// A path from the file: a string, and without NUL bytes (which no file
// name can hold).
bool path_text(const toml::value &v) {
  return v.is_string() && v.as_string().find('\0') == std::string::npos;
}

std::map<std::string, std::string> read_values(const toml::value &element, const char *not_scalar,
                                               size_t &entries) {
  std::map<std::string, std::string> values;
  if (!element.contains("values")) return values;
  for (const auto &[option, v] : toml::find<toml::table>(element, "values")) {
    count_entry(entries);
    if (v.is_boolean())
      values[option] = v.as_boolean() ? "true" : "false";
    else if (v.is_integer())
      values[option] = std::to_string(v.as_integer());
    else if (v.is_string())
      values[option] = v.as_string();
    else
      refuse_state(not_scalar);
  }
  return values;
}

struct StateMaps {
  std::map<std::string, ModSelection> selections;
  std::map<std::string, bool> quick_mods;
  std::map<std::string, fs::path> sources;
};

void read_state(const fs::path &file, StateMaps &maps) {
  const toml::value doc = config_read::parse_file(file);
  const int64_t format = toml::find<int64_t>(doc, "format_version");
  if (format != 1 && format != 2) refuse_state("unsupported state format_version");
  size_t entries = 0;
  if (doc.contains("quick_mods"))
    for (const auto &[key, v] : toml::find<toml::table>(doc, "quick_mods")) {
      count_entry(entries);
      if (v.is_boolean()) maps.quick_mods[key] = v.as_boolean();
    }
  if (doc.contains("sources"))
    for (const auto &[source, v] : toml::find<toml::table>(doc, "sources")) {
      count_entry(entries);
      if (!mod_id_valid(source) || !path_text(v)) refuse_state("invalid shared source binding");
      maps.sources[source] = fs::path(v.as_string());
    }
  if (doc.contains("package"))
    for (const toml::value &e : toml::find<toml::array>(doc, "package")) {
      count_entry(entries);
      const std::string id = toml::find<std::string>(e, "id");
      if (!mod_id_valid(id)) refuse_state("invalid state package id");
      ModSelection selection;
      if (e.contains("enabled") && e.at("enabled").is_boolean()) selection.enabled = e.at("enabled").as_boolean();
      if (e.contains("version") && e.at("version").is_string()) selection.version = e.at("version").as_string();
      selection.values = read_values(e, "state option values must be scalar", entries);
      maps.selections[id] = std::move(selection);
    }
  if (format != 2 || !doc.contains("feature")) return;
  for (const toml::value &e : toml::find<toml::array>(doc, "feature")) {
    count_entry(entries);
    const std::string package_id = toml::find<std::string>(e, "package_id");
    const std::string id = toml::find<std::string>(e, "id");
    if (!mod_id_valid(package_id) || !mod_id_valid(id)) refuse_state("invalid state feature identity");
    ModFeatureSelection feature;
    feature.enabled = toml::find<bool>(e, "enabled");
    feature.values = read_values(e, "state feature option values must be scalar", entries);
    if (e.contains("resources"))
      for (const auto &[resource, v] : toml::find<toml::table>(e, "resources")) {
        count_entry(entries);
        if (!mod_id_valid(resource)) refuse_state("invalid state feature resource id");
        if (!path_text(v)) refuse_state("state feature resource paths must be strings");
        feature.resources[resource] = fs::path(v.as_string());
      }
    maps.selections[package_id].features[id] = std::move(feature);
  }
}

}  // namespace

std::string quote_toml(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

bool ModPackageManager::save_state(std::string *error) const {
  const fs::path file = root / "state.toml";
  if (state_unreadable) return fail(error, file.string() + ": cannot save over a selection file that could not be read");
  StateText t;
  const std::string text = state_text(*this, t);
  if (!t.ids) return fail(error, "cannot save state: a selection names an invalid id");
  if (!t.utf8) return fail(error, "cannot save state: a selection text is not valid UTF-8");

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());
  // Programs sharing this mods folder (a launcher and a game, or two games)
  // take turns: each holds the folder's lock from writing the one temporary
  // file to its rename, so no writer truncates or renames another's.
  struct FolderLock {
    int fd = -1;
    explicit FolderLock(const fs::path &dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
      if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
      }
    }
    ~FolderLock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } lock(root);
  const fs::path temp = root / "state.toml.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(error, "cannot write " + temp.string());
  const bool written = write_text(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return fail(error, "cannot finish " + temp.string());

  if (::rename(temp.c_str(), file.c_str()) != 0) {
    // Rename replaces a file in one step; it fails over an empty folder
    // standing in the way, which is removed before the second try. A regular
    // "state.toml" is never removed: that could lose it with nothing in its
    // place.
    std::error_code ignored;
    if (fs::symlink_status(file, ignored).type() == fs::file_type::directory) fs::remove(file, ignored);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(error, "cannot publish state: " + errno_text(errno));
  }
  // Make the rename itself durable.
  if (lock.fd >= 0) (void)::fsync(lock.fd);
  return true;
}

bool ModPackageManager::load_state(std::string *error) {
  selections.clear();
  quick_mods.clear();
  sources.clear();
  const fs::path file = root / "state.toml";
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  if (st.type() == fs::file_type::not_found) {
    state_unreadable = false;
    return true;
  }
  StateMaps maps;
  std::string why;
  if (ec) {
    why = ec.message();
  } else {
    try {
      read_state(file, maps);
    } catch (const std::exception &e) {
      why = mod_store::one_line(e.what());
      if (why.empty()) why = "unreadable selection file";
    }
  }
  if (!why.empty()) {
    state_unreadable = true;
    return fail(error, file.string() + ": " + why);
  }
  selections = std::move(maps.selections);
  quick_mods = std::move(maps.quick_mods);
  sources = std::move(maps.sources);
  state_unreadable = false;
  return true;
}

bool ModPackageManager::quick_visible(const std::string &id, const std::string &feature) const {
  const auto stored = quick_mods.find(id + "/" + feature);
  if (stored != quick_mods.end()) return stored->second;
  const ModFeature *f = selected_feature(id, feature);
  return f && f->quick;
}

bool ModPackageManager::set_quick_visible(const std::string &id, const std::string &feature, bool visible,
                                          std::string *error) {
  if (!selected_feature(id, feature)) return fail(error, "unknown feature: " + id + "/" + feature);
  std::map<std::string, bool> old = quick_mods;
  quick_mods[id + "/" + feature] = visible;
  if (save_state(error)) return true;
  quick_mods = std::move(old);
  return false;
}

const ModFeature *ModPackageManager::selected_feature(const std::string &id, const std::string &feature) const {
  const ModPackage *package = selected_package(id);
  return package ? find_feature(*package, feature) : nullptr;
}

}  // namespace KelvantorV4
