#include "duck_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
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

HdTextureDrawQuery draw_query(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t depth,
                              uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t clut_x, uint16_t clut_y) {
  HdTextureDrawQuery q{};
  q.page_x = page_x;
  q.page_y = page_y;
  q.depth = depth;
  q.u_min = u0;
  q.u_max = u1;
  q.v_min = v0;
  q.v_max = v1;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = vram.data();
  q.vram_words = vram.size();
  return q;
}

std::string p4_upload_name(uint64_t texture_hash, const char* extension) {
  char name[160];
  std::snprintf(name, sizeof name, "texupload-P4-%016llX-00000000000000AA-64x256-0-0-256x256-P0-15%s",
                static_cast<unsigned long long>(texture_hash), extension);
  return name;
}

}  // namespace ducktest

namespace ducktest {

TrackingPack::TrackingPack(const std::string& root, uint32_t seed, bool writer) : vram(patterned_vram(seed)) {
  char error[256];
  if (!duck_texture_pack_create(root.c_str(), &pack, error, sizeof error)) std::abort();
  pack->worker.start_refused = !writer;
}

ducktex::Observation observation(const ducktex::Rect& rect, uint8_t format, const std::vector<uint16_t>& vram,
                                 uint16_t clut_x, uint16_t clut_y, bool semi_transparent) {
  ducktex::Observation o;
  o.rect = rect;
  o.format = format;
  o.clut_x = clut_x;
  o.clut_y = clut_y;
  o.semi_transparent = semi_transparent;
  if (format < 2) {
    o.palette_count = static_cast<uint16_t>(std::min<uint32_t>(format == 0 ? 16 : 256, 1024 - clut_x));
    for (uint32_t i = 0; i < o.palette_count; ++i) o.palette[i] = vram[size_t(clut_y) * 1024 + clut_x + i];
    o.palette_hash = duck_texture_hash_words_le(o.palette.data(), o.palette_count);
  }
  return o;
}

void observe(DuckTexturePack& pack, ducktex::Source& source, const ducktex::Observation& o) {
  source.observations.push_back(o);
  source.pending = true;
  ++pack.pending_observations;
}

DuckTextureKey dump_key(const ducktex::Dump& dump) {
  DuckTextureKey key{};
  if (!duck_texture_parse_name(dump.path.filename().c_str(), &key)) std::abort();
  return key;
}

}  // namespace ducktest
