// Scratch files of the fuzz targets that read from disk: a folder of the
// target's own under the driver's --work folder (KELVANTOR_FUZZ_WORK), else
// under the system's temporary folder, and the input written whole to a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kelvantor_fuzz {

inline std::filesystem::path work_folder(const char *fallback, const char *name) {
  const char *env = std::getenv("KELVANTOR_FUZZ_WORK");
  const std::filesystem::path dir =
      (env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / fallback) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_input(const std::filesystem::path &file, const uint8_t *data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

}  // namespace kelvantor_fuzz
