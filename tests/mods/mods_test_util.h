// Small helpers several mod tests share: whole files read and written, and
// the build folder and time limit of the tests that run the real program.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvantor::modtest {

inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path &p, const std::string &bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the real program and its test discs were built, and how long one of
// its sessions may take.
inline const std::filesystem::path kBuild = KELVANTOR_BINARY_DIR;
inline constexpr auto kLimit = std::chrono::seconds(240);

}  // namespace kelvantor::modtest
