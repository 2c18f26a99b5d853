// The mod store's manifest reader: any bytes named "manifest.toml", next to
// the package files the base manifests name, give true or false with one
// line that starts with the path; never an exception, crash or hang.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/manifest_cases.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_mods") / "package";
    for (const kelvantor::modtest::PackageFile& f : kelvantor::modtest::package_files()) {
      fs::create_directories((dir / f.name).parent_path());
      std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
    }
    return dir / "manifest.toml";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  KelvantorV4::ModPackage package;
  std::string error;
  const bool ok = KelvantorV4::ModPackageManager::read_manifest(file, package, &error);
  if (ok != error.empty() || (!ok && (error.rfind(file.string() + ": ", 0) != 0 || error.find('\n') != std::string::npos)))
    std::abort();
  return 0;
}
