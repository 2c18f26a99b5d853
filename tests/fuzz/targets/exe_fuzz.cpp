// The PS-X EXE reader: the header checks, the program bounds, the guard
// marker and the text-size bound, from a buffer and from a file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ps1_exe.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_exe") / "exe";
    fs::create_directories(dir);
    return dir / "MAIN.EXE";
  }();
  const std::vector<uint8_t> bytes(data, data + size);
  std::string error;
  auto exe = Kelvantor::PS1ExeParser::parse_buffer(bytes, error);
  if (exe) {
    // The configured text size comes from the input's own tail.
    const uint32_t text = size >= 4 ? uint32_t(data[size - 1]) << 12 | uint32_t(data[size - 2]) << 4 : 0;
    std::string why;
    Kelvantor::apply_static_analysis_bound(*exe, text, why);
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto from_file = Kelvantor::PS1ExeParser::parse_file(file, error);
  if (bool(from_file) != bool(Kelvantor::PS1ExeParser::parse_buffer(bytes, error))) std::abort();
  return 0;
}
