// The translation table loader on one file of the translations folder, in a
// translating language and in an identity language: every input is either
// loaded within its bounds or refused with an exception, never a crash.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "ui_ingame/text_xlate_tables.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path d = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_xlate") / "translations";
    fs::create_directories(d);
    return d;
  }();
  {
    std::ofstream out(dir / "t.toml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  for (const char* lang : {"en", "off"}) {
    text_xlate::Tables t;
    try {
      text_xlate::load_folder(dir, lang, t);
    } catch (const std::exception&) {
      continue;  // a refused file
    }
    for (const text_xlate::VramPatch& p : t.vram_patches) {
      const size_t n = size_t(p.w) * size_t(p.h);
      if (p.x < 0 || p.y < 0 || p.x + p.w > 1024 || p.y + p.h > 512 || p.src.size() != n || p.dst.size() != n)
        std::abort();
    }
    for (const text_xlate::GlyphLabel& l : t.glyph_labels)
      if (l.src.empty() || l.src.size() > l.width || l.addr == 0) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text_xlate::hex_to_bytes(text).size() > size / 2) std::abort();
  return 0;
}
