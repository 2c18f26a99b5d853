#include "app/disc_relocation.h"
#include "core/outside_file.h"
#include "core/text.h"
#include "state/disc_digest.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace psx_tas_disc_relocation {

namespace {

constexpr size_t kMaxFileBytes = 67200;
constexpr size_t kMaxPathChars = 4096;

std::string normal(const std::string &path) { return std::filesystem::path(path).lexically_normal().string(); }

bool path_field_ok(const std::string &field) {
  return !field.empty() && field.size() < kMaxPathChars && field.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

bool asset_digest(const std::string &path, std::string *digest, int *kind) {
  if (!digest || !kind) return false;
  uint32_t k = 0;
  uint8_t bytes[32];
  if (!input_route_session_asset_digest(path.c_str(), &k, bytes)) return false;
  char hex[65];
  digest_hex(bytes, sizeof bytes, hex);
  digest->assign(hex, 64);
  *kind = static_cast<int>(k);
  return true;
}

bool hex64(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool load(const std::string &path, const std::string &state_digest, const std::string &route_digest,
          const std::vector<std::string> &roster, const std::string &mounted_disc, const DigestFn &digest,
          std::vector<std::string> *relocated) {
  if (!relocated || !digest) return false;
  if (roster.empty() || roster.size() > 8 || !hex64(state_digest) || !hex64(route_digest) || mounted_disc.empty())
    return false;
  std::string text;
  if (!KelvantorV4::read_outside_file(path, kMaxFileBytes, text, nullptr)) return false;

  const std::vector<std::string> lines = text_split_lines(text, {.strip_cr = false});
  const size_t n = roster.size();
  if (lines.size() != 4 + n) return false;  // nothing may follow the last disc line
  if (lines[0] != "PSX-ROSTER-RELOCATION-1" || lines[1] != state_digest || lines[2] != route_digest ||
      lines[3] != std::to_string(n))
    return false;

  std::vector<std::string> out;
  std::set<std::string> seen_roster, seen_relocated;
  for (size_t i = 0; i < n; ++i) {
    const std::string &line = lines[4 + i];
    if (line.find('\0') != std::string::npos) return false;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 4) return false;
    const std::string &position = fields[0], &image_digest = fields[1], &before = fields[2], &after = fields[3];
    if (position != std::to_string(i + 1) || !hex64(image_digest)) return false;
    if (!path_field_ok(before) || normal(before) != normal(roster[i])) return false;
    if (!path_field_ok(after) || !std::filesystem::path(after).is_absolute()) return false;
    std::string actual;
    int kind = 0;
    if (!digest(after, &actual, &kind) || kind != 1 || actual != image_digest) return false;
    if (!seen_roster.insert(normal(before)).second || !seen_relocated.insert(normal(after)).second) return false;
    out.push_back(after);
  }
  if (normal(out.front()) != normal(mounted_disc)) return false;
  *relocated = std::move(out);
  return true;
}

}  // namespace psx_tas_disc_relocation
