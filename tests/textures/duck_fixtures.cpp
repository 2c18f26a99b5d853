#include "duck_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace ducktest {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kv_duckpack_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void Opened::open(const fs::path& root) {
  duck_texture_pack_destroy(pack);
  pack = nullptr;
  char buffer[512] = "stale";
  result = duck_texture_pack_create(root.c_str(), &pack, buffer, sizeof buffer);
  error = result ? "" : buffer;
  refresh();
}

void Opened::refresh() {
  duck_texture_pack_get_info(pack, &info);
  message = info.message != nullptr ? info.message : "";
}

std::vector<uint16_t> patterned_vram(uint32_t seed) {
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>((i * 2654435761u >> 7) ^ (seed * 40503u));
  return vram;
}

std::string p4_upload_name(uint64_t texture_hash, const char* extension) {
  char name[160];
  std::snprintf(name, sizeof name, "texupload-P4-%016llX-00000000000000AA-64x256-0-0-256x256-P0-15%s",
                static_cast<unsigned long long>(texture_hash), extension);
  return name;
}

}  // namespace ducktest
