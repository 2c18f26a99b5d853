// Archive installation: any bytes given as a package archive install into a
// temp mods folder or are refused with one message; after every input the
// staging folder is gone and nothing exists outside mods/ but the archive.
// An installed package is then found again by a scan of the store.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path dir = [] {
    const char *env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path d = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_archive") / "archive";
    fs::remove_all(d);
    fs::create_directories(d / "mods");
    return d;
  }();
  const fs::path archive = dir / "archive.zip";
  const fs::path mods = dir / "mods";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  KelvantorV4::ModPackageManager m(mods);
  std::string id, version, error;
  const bool ok = m.install_archive(archive, &id, &version, &error);
  if (ok != error.empty() || error.find('\n') != std::string::npos) std::abort();
  if (ok && (m.packages.size() != 1 || !fs::is_regular_file(mods / "installed" / id / version / "manifest.toml")))
    std::abort();
  if (ok) {
    KelvantorV4::ModPackageManager scanned(mods);
    std::string scan_error;
    if (!scanned.scan(&scan_error) || !scanned.scan_warnings.empty() || scanned.packages.size() != 1 ||
        !scanned.packages[id].count(version))
      std::abort();
  }
  std::error_code ec;
  if (fs::exists(mods / ".staging") && !fs::is_empty(mods / ".staging", ec)) std::abort();
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    if (e.path() != archive && e.path() != mods) std::abort();
  for (const fs::directory_entry &e : fs::directory_iterator(mods)) {
    const std::string name = e.path().filename().string();
    if (name != ".staging" && name != "installed") std::abort();
  }
  if (!ok && fs::exists(mods / "installed") && !fs::is_empty(mods / "installed", ec)) std::abort();
  fs::remove_all(mods / "installed");
  return 0;
}
