// The game.toml loader end to end: the bounded TOML reader, every table it
// reads, the EXE it names and the configuration hash.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "config/config_hash.h"
#include "config/game_config.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_toml") / "game";
    fs::create_directories(dir / "bin");
    std::ofstream(dir / ".gitignore") << "build/\n";
    std::ofstream(dir / "bin" / "MAIN.EXE", std::ios::binary) << std::string(2100, '\0');
    return dir / "game.toml";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(file);
    (void)KelvantorV4::overlay_codegen_config_hash(cfg);
  } catch (const std::exception&) {
    // A refusal is the expected answer to most inputs.
  }
  return 0;
}
