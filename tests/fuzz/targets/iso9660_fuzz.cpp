// ISO 9660 lookups made before a launch: the volume descriptor, the root
// folder walk for SYSTEM.CNF, the boot serial it names, and any root file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdrom/disc_launch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path image = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_iso") / "iso";
    fs::create_directories(dir);
    return dir / "disc.iso";
  }();
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  KelvantorV4::scan_boot_serial(text);
  validate_disc_image(image.string(), "SLUS-00001");
  std::string out;
  for (const char* name : {"SYSTEM.CNF", "SLUS_000.01", "DATA", "A.BIN"}) {
    out.clear();
    if (read_disc_root_file(image.string(), name, 4096, &out) && out.size() > 4096) std::abort();
  }
  return 0;
}
