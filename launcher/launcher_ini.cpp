#include "launcher/launcher_ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/user_settings.h"
#include "core/text.h"
#include "host/frame_diag.h"
#include "launcher/launcher_util.h"

namespace fs = std::filesystem;

LauncherFileRead launcher_read_file(const char *path, std::string *text) {
  text->clear();
  if (!path || !*path) return LauncherFileRead::failed;
  switch (KelvantorV4::read_player_file(fs::path(path), text)) {
    case KelvantorV4::PlayerFileRead::ok: return LauncherFileRead::ok;
    case KelvantorV4::PlayerFileRead::missing: text->clear(); return LauncherFileRead::missing;
    default: text->clear(); return LauncherFileRead::failed;
  }
}

bool launcher_write_file(const char *path, const std::string &text) {
  if (!path || !*path) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  std::string why;
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    why = "not a regular file";
  } else if (psx::atomic_write_file(path, text, &why)) {
    return true;
  }
  std::fprintf(stderr, "launcher: cannot write %s: %s\n", path, why.c_str());
  return false;
}

std::string launcher_clean_value(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string launcher_lower(std::string_view text) { return text_to_lower(text); }

std::string_view launcher_trim(std::string_view text) { return text_trim(text); }

bool launcher_ci_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

size_t skip_blanks(const std::string &line, size_t at = 0) {
  while (at < line.size() && blank(line[at])) ++at;
  return at;
}

bool ci_equal(std::string_view a, std::string_view b) { return launcher_ci_equal(a, b); }

// The name of a section header line, or false when the line is no header.
bool header_name(const std::string &line, std::string_view *name) {
  const size_t at = skip_blanks(line);
  if (at >= line.size() || line[at] != '[') return false;
  const size_t close = line.find(']', at + 1);
  *name = std::string_view(line).substr(at + 1, (close == std::string::npos ? line.size() : close) - at - 1);
  return true;
}

// Whether the line (from `at`) holds `key` followed by blanks and "=".
bool key_line_at(const std::string &line, size_t at, std::string_view key) {
  if (line.size() - at < key.size() || !ci_equal(std::string_view(line).substr(at, key.size()), key)) return false;
  at = skip_blanks(line, at + key.size());
  return at < line.size() && line[at] == '=';
}

}  // namespace

bool launcher_ini_kv_set(const char *path, const char *section, const char *key, const char *value) {
  if (!path || !*path || !section || !key) return false;
  std::string text;
  const LauncherFileRead read = launcher_read_file(path, &text);
  if (read == LauncherFileRead::failed) {
    // Something exists there that could not be read: never replace it.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
      std::fprintf(stderr, "launcher: cannot write %s: the file could not be read\n", path);
      return false;
    }
    text.clear();
  }
  std::vector<std::string> lines = text_split_lines(text);
  const std::string clean_key = launcher_clean_value(key);
  const std::string clean_section = launcher_clean_value(section).substr(0, 95);
  std::string entry = clean_key + " = " + launcher_clean_value(value);
  if (entry.size() > 767) entry.resize(767);

  size_t begin = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!header_name(lines[i], &name)) continue;
    if (begin == lines.size()) {
      if (ci_equal(name, clean_section)) begin = i;
    } else {
      end = i;
      break;
    }
  }
  if (begin < lines.size()) {
    bool done = false;
    for (size_t i = begin + 1; i < end && !done; ++i) {
      const size_t at = skip_blanks(lines[i]);
      if (at < lines[i].size() && lines[i][at] == '#') continue;
      if (key_line_at(lines[i], at, clean_key)) {
        lines[i] = entry;
        done = true;
      }
    }
    for (size_t i = begin + 1; i < end && !done; ++i) {
      size_t at = skip_blanks(lines[i]);
      if (at >= lines[i].size() || lines[i][at] != '#') continue;
      at = skip_blanks(lines[i], at + 1);
      if (key_line_at(lines[i], at, clean_key)) {
        lines[i] = entry;
        done = true;
      }
    }
    if (!done) {
      size_t last = begin;
      for (size_t i = begin + 1; i < end; ++i)
        if (skip_blanks(lines[i]) < lines[i].size()) last = i;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), entry);
    }
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + clean_section + "]");
    lines.push_back(entry);
  }
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return launcher_write_file(path, out);
}

extern "C" void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
  (void)launcher_ini_kv_set(path, section, key, value);
}

extern "C" char *read_whole(const char *path, size_t *size_out) {
  if (size_out) *size_out = 0;
  std::string text;
  if (launcher_read_file(path, &text) != LauncherFileRead::ok) return nullptr;
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (size_out) *size_out = text.size();
  return buffer;
}

extern "C" int token_eq(const char *a, const char *b) { return ci_equal(a ? a : "", b ? b : "") ? 1 : 0; }
