#include "support/guest_symbols.h"

#include <cstring>
#include <vector>

#include "support/mailbox.h"

namespace kelvantor::test {

std::map<std::string, uint32_t> guest_elf_symbols(const std::string& path) {
  std::map<std::string, uint32_t> out;
  const std::vector<uint8_t> f = read_file(path);
  auto u16 = [&](size_t o) { return o + 2 <= f.size() ? uint32_t(f[o] | f[o + 1] << 8) : 0u; };
  auto u32 = [&](size_t o) { return o + 4 <= f.size() ? u16(o) | u16(o + 2) << 16 : 0u; };
  if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF", 4) != 0) return out;
  const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + size_t(i) * shentsize;
    if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint32_t off = u32(sh + 16), size = u32(sh + 20), link = u32(sh + 24), entsize = u32(sh + 36);
    const uint32_t stroff = u32(shoff + size_t(link) * shentsize + 16);
    for (uint32_t s = 0; entsize && s + entsize <= size; s += entsize) {
      const uint32_t name = u32(off + s), value = u32(off + s + 4);
      const size_t at = size_t(stroff) + name;
      if (name == 0 || at >= f.size()) continue;
      const char* text = reinterpret_cast<const char*>(f.data() + at);
      out[std::string(text, strnlen(text, f.size() - at))] = value;
    }
  }
  return out;
}

}  // namespace kelvantor::test
