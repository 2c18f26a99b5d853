// Reading the text files a run leaves behind: a whole file, its lines, the
// tab-separated fields of one line, and how often a text occurs.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvantor::test {

// The whole file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// Every field, empty ones included: "a\t\tb" gives "a", "", "b".
inline std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    out.push_back(line.substr(from, tab - from));
  out.push_back(line.substr(from));
  return out;
}

// How many times `what` (not empty) occurs in `text`, overlaps counted.
inline size_t occurrences_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  if (what.empty()) return 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace kelvantor::test
