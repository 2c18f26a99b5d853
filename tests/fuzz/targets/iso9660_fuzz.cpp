// ISO 9660 lookups made before a launch: the volume descriptor, the root
// folder and its folders, SYSTEM.CNF, the boot serial it names, any file,
// identification (with its CRC) and the TOC fingerprint.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cdrom/disc_launch.h"
#include "cdrom/iso_reader.h"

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
  for (const char* name : {"DATA/A.BIN", "\\SYSTEM.CNF", "DATA\\A.BIN", "DATA"}) {
    out.clear();
    if (read_disc_root_file(image.string(), name, 4096, &out) && out.size() > 4096) std::abort();
  }
  PS1::ISOReader reader;
  if (reader.Open(image.string())) {
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
      if (e.directory) reader.ListFiles(e.name);
      PS1::ISOFileEntry found;
      // Every listed name without a separator is found again.
      if (e.name.find_first_of("/\\") == std::string::npos && !reader.FindFile(e.name, &found)) std::abort();
    }
    uint8_t small[100];
    if (reader.ReadFile("SYSTEM.CNF", small, sizeof small) > sizeof small) std::abort();
    KelvantorV4::disc_toc_fingerprint(reader);
  }
  const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(image.string(), "slus-00001", 0, true, true);
  if (id.toc_opened && id.toc_fingerprint.size() != 64) std::abort();
  return 0;
}
