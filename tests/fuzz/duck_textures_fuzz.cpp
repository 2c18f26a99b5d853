// DuckStation-layout pack inputs on arbitrary bytes: replacement names (a
// name that parses formats to a name that parses to the same key), the
// "config.yaml" reader (options, budgets and aliases stay within their
// bounds), and a tracking sequence driven by the bytes (every tracked
// rectangle stays inside its capture and the byte count matches the sources).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void fuzz_name(std::string_view text) {
  const std::string name(text.substr(0, text.find('\0')));
  DuckTextureKey key{};
  if (!duck_texture_parse_name(name.c_str(), &key)) return;
  char buffer[192];
  check(duck_texture_format_name(&key, buffer, sizeof buffer) == 1);
  DuckTextureKey again{};
  check(duck_texture_parse_name(buffer, &again) == 1);
  check(std::memcmp(&key, &again, sizeof key) == 0);
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    fs::path p = env != nullptr ? fs::path(env) : fs::temp_directory_path() / "kv_duck_fuzz";
    fs::create_directories(p / "replacements" / "sub");
    std::ofstream(p / "replacements" / "sub" / "a.png") << "x";
    return p;
  }();
  return dir;
}

void fuzz_config(std::string_view text) {
  DuckTexturePack pack;
  pack.root = work_dir().string();
  pack.replacements_dir = work_dir() / "replacements";
  ducktex::read_config_text(pack, text);
  check(pack.source_budget <= 67108864 && pack.worker.decode_budget <= 67108864);
  check(pack.rect_hash_limit <= 4096);
  check(pack.entries.size() == pack.entry_by_name.size());
  const fs::path base = fs::canonical(pack.replacements_dir);
  for (const auto& entry : pack.entries) {
    const fs::path real = fs::canonical(entry.path);
    check(real.string().rfind(base.string() + "/", 0) == 0);
  }
  if (pack.notes_count == 0) check(pack.notes.empty());
  check(pack.notes.size() < 2048 + 4200);
}

void fuzz_tracking(const uint8_t* data, size_t size) {
  static std::vector<uint16_t> vram = [] {
    std::vector<uint16_t> v(1024 * 512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i * 2654435761u >> 9);
    return v;
  }();
  DuckTexturePack pack;
  pack.source_budget = 262144;
  if (size > 0) {
    pack.config.MaxVRAMWriteSplits = data[0] & 3;
    pack.config.MaxVRAMWriteCoalesceHeight = (data[0] >> 2) & 15;
    pack.config.MaxVRAMWriteCoalesceWidth = (data[0] >> 4) & 15;
    pack.config.ConvertCopiesToWrites = data[0] >> 7;
  }
  for (size_t i = 1; i + 9 <= size; i += 9) {
    const uint8_t* op = data + i;
    const auto word = [op](int k) { return static_cast<uint16_t>(op[1 + 2 * k] | (op[2 + 2 * k] << 8)); };
    const uint16_t x = word(0) & 0x7FF, y = word(1) & 0x3FF, w = word(2) & 0x1FF, h = word(3) & 0x1FF;
    switch (op[0] % 5) {
      case 0: duck_texture_pack_track_upload(&pack, x, y, w, h, vram.data(), vram.size()); break;
      case 1: duck_texture_pack_invalidate(&pack, x, y, w, h); break;
      case 2:
        if (duck_texture_pack_begin_copy(&pack, y, x & 0x1FF, x, y, w, h, vram.data(), vram.size()))
          duck_texture_pack_end_copy(&pack, vram.data(), vram.size());
        break;
      case 3:
        if (!pack.uploads.empty()) pack.uploads.back().source->drawn = true;
        break;
      default: duck_texture_pack_reset_tracking(&pack); break;
    }
    uint64_t bytes = 0;
    for (const auto& s : pack.sources) bytes += s->pixels.size() * 2;
    check(bytes == pack.source_bytes && bytes <= pack.source_budget);
    check(pack.uploads.size() <= 8192 && pack.sources.size() <= 8192);
    for (const auto& u : pack.uploads) {
      const auto& r = u.rect;
      const auto& s = u.source->rect;
      check(r.width != 0 && r.height != 0 && r.x >= s.x && r.y >= s.y && r.x + r.width <= s.x + s.width &&
            r.y + r.height <= s.y + s.height && s.x + s.width <= 1024 && s.y + s.height <= 512);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz_name(text);
  fuzz_config(text);
  fuzz_tracking(data, size);
  return 0;
}
