#include "config/game_toml_writeback.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "config/user_settings.h"
#include "core/text.h"

namespace KelvantorV4 {

namespace {

std::size_t first_non_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool starts_table(std::string_view line) {
  const std::size_t i = first_non_blank(line);
  return i < line.size() && line[i] == '[';
}

// The header of [controller]: the text between the first "[" and the first
// "]" is exactly the name ("[[controller]]" and "[ controller ]" are not).
bool is_controller_header(std::string_view line) {
  if (!starts_table(line)) return false;
  const std::size_t open = line.find('[');
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos || close <= open + 1) return false;
  return line.substr(open + 1, close - open - 1) == "controller";
}

bool sets_key(std::string_view line, std::string_view key) {
  const std::size_t i = first_non_blank(line);
  if (i < line.size() && line[i] == '#') return false;
  const std::string_view rest = line.substr(i);
  if (rest.substr(0, key.size()) != key) return false;
  const std::string_view after = rest.substr(key.size());
  return after.substr(0, 2) == " =" || after.substr(0, 1) == "=";
}

}  // namespace

std::string game_toml_with_controller_bool(const std::string& text, const char* key, bool value) {
  const std::string_view name(key);
  const std::string new_line = std::string(name) + " = " + (value ? "true" : "false");

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }

  std::size_t header = 0;
  while (header < lines.size() && !is_controller_header(lines[header])) ++header;
  if (header == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[controller]\n" + new_line + "\n";
  }

  std::size_t body_end = header + 1;
  while (body_end < lines.size() && !starts_table(lines[body_end])) ++body_end;
  bool replaced = false;
  for (std::size_t i = header + 1; i < body_end && !replaced; ++i) {
    if (sets_key(lines[i], name)) {
      lines[i] = new_line;
      replaced = true;
    }
  }
  if (!replaced) {
    std::size_t after = header;
    for (std::size_t i = header + 1; i < body_end; ++i) {
      if (!text_is_blank(lines[i], kTextBlanks)) after = i;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), new_line);
  }

  std::string out;
  out.reserve(text.size() + new_line.size() + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (!text.empty() && text.back() == '\n') out += '\n';
  return out;
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& file, const char* key, bool value) {
  if (key == nullptr || *key == '\0') return false;
  std::string text;
  // Only a file that does not exist counts as empty: one that exists but
  // cannot be read is never replaced by a file holding one table.
  if (read_player_file(file, &text) == PlayerFileRead::failed) return false;
  return publish_player_file(file, game_toml_with_controller_bool(text, key, value));
}

}  // namespace KelvantorV4
