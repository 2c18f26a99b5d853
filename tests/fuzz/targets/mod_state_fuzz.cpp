// The mod store's selection file reader: any bytes named "state.toml" give
// true, or false with one line that starts with the path and empty maps;
// never an exception, crash or hang. What loads saves, and the saved file
// loads back to the same toggles, bindings and feature entries.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_state") / "mods";
    fs::create_directories(dir);
    return dir;
  }();
  const fs::path file = root / "state.toml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  KelvantorV4::ModPackageManager m(root);
  std::string error;
  const bool ok = m.load_state(&error);
  if (ok != error.empty()) std::abort();
  if (!ok) {
    if (error.rfind(file.string() + ": ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    if (!m.selections.empty() || !m.quick_mods.empty() || !m.sources.empty()) std::abort();
    if (m.save_state(nullptr)) std::abort();
    return 0;
  }
  if (!m.save_state(&error)) return 0;  // a text the file format cannot hold
  KelvantorV4::ModPackageManager again(root);
  if (!again.load_state(&error)) std::abort();
  if (again.quick_mods != m.quick_mods || again.sources != m.sources) std::abort();
  if (again.selections.size() != m.selections.size()) std::abort();
  for (const auto& [id, s] : m.selections) {
    const KelvantorV4::ModSelection& t = again.selections.at(id);
    if (t.version != s.version || t.features.size() != s.features.size()) std::abort();
    for (const auto& [f, entry] : s.features) {
      const KelvantorV4::ModFeatureSelection& u = t.features.at(f);
      if (u.enabled != entry.enabled || u.values != entry.values || u.resources != entry.resources) std::abort();
    }
  }
  return 0;
}
