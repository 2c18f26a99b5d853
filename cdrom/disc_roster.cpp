// Roster judgement of multi-disc titles.
#include "cdrom/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cdrom/cdrom_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string stem_upper(const std::string &path) {
  try {
    return upper(fs::path(path).stem().string());
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string disc_roster_key(const std::string &path) {
  try {
    fs::path p(path);
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    if (!ec) p = abs;
    p = p.lexically_normal();
    p.replace_extension();
    return p.string();
  } catch (...) {
    return path;
  }
}

int disc_roster_index(const std::vector<std::string> &roster, const std::string &path) {
  if (path.empty()) return -1;
  const std::string key = disc_roster_key(path);
  for (size_t i = 0; i < roster.size(); ++i)
    if (disc_roster_key(roster[i]) == key) return static_cast<int>(i);
  const std::string stem = stem_upper(path);
  int found = -1;
  for (size_t i = 0; i < roster.size(); ++i) {
    if (stem_upper(roster[i]) != stem) continue;
    if (found >= 0) return -1;  // ambiguous
    found = static_cast<int>(i);
  }
  return found;
}

std::string disc_roster_expected_serial(const std::vector<std::string> &roster,
                                        const std::vector<std::string> &serials,
                                        const std::vector<int32_t> &program_discs, const std::string &path,
                                        const std::string &title_serial) {
  if (serials.empty()) return title_serial;
  const int p = disc_roster_index(roster, path);
  if (!program_discs.empty() && p >= 0 &&
      std::find(program_discs.begin(), program_discs.end(), p + 1) == program_discs.end())
    return title_serial;
  if (p >= 0 && static_cast<size_t>(p) < serials.size() && !serials[static_cast<size_t>(p)].empty())
    return serials[static_cast<size_t>(p)];
  return {};
}

std::string disc_roster_serial_key(const std::string &serial) {
  std::string n;
  for (char c : serial)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const size_t L = n.size() >= 5 && is_alpha(n[4]) ? 5 : 4;
  if (n.size() >= L + 5 && std::all_of(n.begin(), n.begin() + static_cast<long>(L), is_alpha) &&
      std::all_of(n.begin() + static_cast<long>(L), n.begin() + static_cast<long>(L + 5), is_digit))
    return n.substr(0, 4) + "-" + n.substr(L, 5);
  return upper(serial);
}

std::string disc_roster_serial_list(const std::vector<std::string> &serials) {
  std::string out;
  for (const std::string &s : serials) {
    if (s.empty()) continue;
    const std::string key = disc_roster_serial_key(s);
    if (!out.empty()) out += ", ";
    out += key.size() == 10 && key[4] == '-' ? key : s;
  }
  return out;
}

int disc_roster_judge_serial(const std::vector<std::string> &serials, size_t roster_size, const std::string &serial) {
  if (serials.empty() || serials.size() < roster_size) return 0;
  for (const std::string &s : serials)
    if (s.empty()) return 0;
  if (serial.empty()) return 2;
  const std::string key = disc_roster_serial_key(serial);
  for (const std::string &s : serials)
    if (disc_roster_serial_key(s) == key) return 1;
  return 2;
}

std::string disc_roster_wrong_disc_sentence(const std::string &found, const std::string &expected) {
  if (!found.empty() && !expected.empty()) return "This disc is " + found + ". This build needs " + expected + ".";
  if (!found.empty()) return "This disc is " + found + ". This build is made for another disc.";
  if (!expected.empty()) return "No serial was found on this disc. This build needs " + expected + ".";
  return {};
}

}  // namespace KelvantorV4
