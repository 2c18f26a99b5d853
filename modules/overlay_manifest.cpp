#include "modules/overlay_manifest.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text.h"

namespace {

constexpr uint32_t kManifestSegMask = 0xE0000000u;
constexpr uint32_t kManifestPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kManifestRamWindow = 0x00800000u;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_segment(uint32_t seg) { return seg == 0 || seg == 0x80000000u || seg == 0xA0000000u; }

// Splits the rest of a record line into blank-separated hex fields of one to
// max_digits digits each. False on any other character or a field too long.
bool hex_fields(const std::string &s, size_t pos, const int *max_digits, size_t want, uint64_t *values) {
  size_t got = 0;
  while (true) {
    while (pos < s.size() && text_is_space(s[pos], kTextSpacesNoNewline)) ++pos;
    if (pos >= s.size()) break;
    if (got == want) return false;  // an extra field
    size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && !text_is_space(s[pos], kTextSpacesNoNewline)) {
      if (!is_hex(s[pos])) return false;
      v = (v << 4) | uint32_t(text_hex_value(s[pos]));
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || digits > size_t(max_digits[got])) return false;
    values[got++] = v;
  }
  return got == want;
}

// 0 not a provenance header, else its kind (1, 2 or -1).
int provenance_kind(const std::string &line) {
  static const char kPrefix[] = "# kelvantor overlay provenance ";
  std::string l = line;
  if (!l.empty() && l.back() == '\r') l.pop_back();
  if (l.size() <= 30 || l.compare(0, 31, kPrefix) != 0) return 0;
  const std::string rest = l.substr(31);
  if (rest == "hosted-v1") return 1;
  if (rest == "orphan-v1") return 2;
  return -1;
}

bool address_ranges_overlap(uint32_t a, uint32_t al, uint32_t b, uint32_t bl) {
  return uint64_t(a) < uint64_t(b) + bl && uint64_t(b) < uint64_t(a) + al;
}

bool phys_entry_inside(const OverlayManifestEntry &e) {
  const uint32_t p = e.entry & kManifestPhysMask;
  for (int i = 0; i < e.range_count; ++i) {
    const uint32_t s = e.range_start[i] & kManifestPhysMask;
    if (p >= s && uint64_t(p) < uint64_t(s) + e.range_len[i]) return true;
  }
  return false;
}

std::string s_backend_env;
int s_backend_env_read = 0;
int s_backend_active = 0;

}  // namespace

extern "C" {

int overlay_manifest_entry_valid(const OverlayManifestEntry *e) {
  if (!e || !e->present || e->range_count < 1 || e->range_count > 16) return 0;
  if (!valid_segment(e->entry & kManifestSegMask)) return 0;
  if ((e->entry & kManifestPhysMask) >= kManifestRamWindow || (e->entry & 3u)) return 0;
  for (int i = 0; i < e->range_count; ++i) {
    const uint32_t s = e->range_start[i];
    const uint32_t l = e->range_len[i];
    if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u)) return 0;
    if (l < 4 || (l & 3u)) return 0;
    if (uint64_t(s) + l > 0x80800000ull) return 0;
    for (int j = 0; j < i; ++j)
      if (address_ranges_overlap(s, l, e->range_start[j], e->range_len[j])) return 0;
  }
  // The entry (in KSEG0 terms) lies at a word inside one of the ranges.
  const uint32_t k0 = (e->entry & kManifestPhysMask) | 0x80000000u;
  for (int i = 0; i < e->range_count; ++i) {
    const uint32_t s = e->range_start[i];
    if (k0 >= s && uint64_t(k0) + 4 <= uint64_t(s) + e->range_len[i]) return 1;
  }
  return 0;
}

int overlay_module_name_parse(const char *name, uint32_t *region, uint32_t *second) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  if (n != 20 && n != 29) return 0;
  if (std::strcmp(name + n - 3, ".so") != 0) return 0;
  const size_t groups = n == 20 ? 2 : 3;
  uint32_t v[3] = {};
  for (size_t g = 0; g < groups; ++g) {
    const char *p = name + g * 9;
    for (int i = 0; i < 8; ++i) {
      if (!is_hex(p[i])) return 0;
      v[g] = (v[g] << 4) | uint32_t(text_hex_value(p[i]));
    }
    if (g + 1 < groups && p[8] != '_') return 0;
  }
  if (region) *region = v[0];
  if (second) *second = v[1];
  return 1;
}

uint32_t overlay_path_segment(const char *path) {
  if (!path) return 0x80000000u;
  std::string p(path);
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return 0x80000000u;
  p.resize(slash);
  const size_t prev = p.find_last_of('/');
  const std::string dir = prev == std::string::npos ? p : p.substr(prev + 1);
  if (strcasecmp(dir.c_str(), "seg-kuseg") == 0) return 0x00000000u;
  if (strcasecmp(dir.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
  return 0x80000000u;
}

int overlay_path_bios_resident(const char *path) {
  if (!path) return 0;
  std::string p(path);
  if (p.size() < 3 || p.compare(p.size() - 3, 3, ".so") != 0) return 0;
  p.replace(p.size() - 3, 3, ".resident");
  FILE *f = std::fopen(p.c_str(), "rb");
  if (!f) return 0;
  char buf[256];
  const size_t got = std::fread(buf, 1, 255, f);
  std::fclose(f);
  static const char kMarker[] = "kelvantor bios resident shard v1";
  const size_t m = sizeof(kMarker) - 1;
  for (size_t i = 0; i + m <= got; ++i)
    if (std::memcmp(buf + i, kMarker, m) == 0) return 1;
  return 0;
}

const char *overlay_backend_name(int code) {
  switch (code) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_resolve(const char *requested, int toolchain_available) {
  if (!s_backend_env_read) {
    const char *v = std::getenv("PSX_OVERLAY_BACKEND");
    s_backend_env = v ? v : "";
    s_backend_env_read = 1;
  }
  int want = 2;
  const std::string req = requested ? requested : "";
  if (req == "gcc") want = 1;
  else if (req == "tcc") want = 3;
  else if (req == "auto-no-gcc") want = 4;
  if (s_backend_env == "gcc") want = 1;
  else if (s_backend_env == "tcc" || s_backend_env == "auto-no-gcc") want = 3;
  else if (s_backend_env == "auto") want = 2;
  int effective = want;
  if (want == 2) effective = toolchain_available ? 1 : 3;
  else if (want == 4) effective = 3;
  s_backend_active = effective;
  return effective;
}

int overlay_backend_active(void) { return s_backend_active; }

void overlay_backend_reset_for_tests(void) {
  s_backend_env_read = 0;
  s_backend_active = 0;
}

}  // extern "C"

std::string overlay_manifest_path_of(const std::string &module_path) {
  std::string p = module_path;
  if (p.size() >= 3 && p.compare(p.size() - 3, 3, ".so") == 0) p.resize(p.size() - 3);
  return p + ".ranges";
}

bool overlay_manifest_parse_text(const std::string &text, OverlayManifest *out) {
  OverlayManifest m;
  bool bad = false;
  bool seen_s = false, seen_f = false, seen_p = false;
  int headers = 0;
  uint32_t segment = 0x80000000u;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > 159) {
      line.resize(159);
      bad = true;
    }
    size_t before_cr = line.find('\r');
    if (before_cr == std::string::npos) before_cr = line.size();
    if (before_cr > 128) bad = true;
    for (unsigned char c : line)
      if (c == 0 || c >= 0x80) bad = true;
    if (const int kind = provenance_kind(line)) {
      m.provenance = ++headers == 1 ? kind : -1;
      continue;
    }
    size_t i = 0;
    while (i < line.size() && text_is_space(line[i], kTextSpacesNoNewline)) ++i;
    if (i >= line.size()) continue;
    const char kind = line[i];
    if (kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') continue;
    if (i + 1 < line.size() && !text_is_space(line[i + 1], kTextSpacesNoNewline)) continue;
    uint64_t v[2] = {};
    static const int k8[2] = {8, 8};
    static const int k16[1] = {16};
    switch (kind) {
      case 'S':
        if (!hex_fields(line, i + 1, k8, 1, v) || seen_s || seen_f || !valid_segment(uint32_t(v[0]))) {
          bad = true;
          break;
        }
        seen_s = true;
        segment = uint32_t(v[0]);
        break;
      case 'P':
        if (!hex_fields(line, i + 1, k16, 1, v) || seen_p) {
          bad = true;
          break;
        }
        seen_p = true;
        m.pair_id = v[0];
        m.paired = 1;
        break;
      case 'F': {
        if (!hex_fields(line, i + 1, k8, 2, v) || (uint32_t(v[0]) & kManifestSegMask) != segment) {
          bad = true;
          break;
        }
        OverlayManifestEntry e{};
        e.entry = uint32_t(v[0]);
        e.crc = uint32_t(v[1]);
        e.present = 1;
        m.records.push_back(e);
        seen_f = true;
        break;
      }
      case 'R': {
        if (!hex_fields(line, i + 1, k8, 2, v)) {
          bad = true;
          break;
        }
        if (!seen_f) break;  // a range before any function is ignored
        OverlayManifestEntry &e = m.records.back();
        if (v[1] == 0 || e.range_count >= 16) {
          bad = true;
          break;
        }
        e.range_start[e.range_count] = uint32_t(v[0]);
        e.range_len[e.range_count] = uint32_t(v[1]);
        ++e.range_count;
        break;
      }
    }
  }
  if (bad || m.records.empty()) return false;
  if (!overlay_manifest_entry_valid(&m.records.back())) return false;
  for (size_t r = 0; r < m.records.size(); ++r) {
    const OverlayManifestEntry &e = m.records[r];
    if (e.range_count == 0) return false;
    for (int k = 0; k < e.range_count; ++k) {
      const uint32_t s = e.range_start[k] & kManifestPhysMask;
      if (s >= kManifestRamWindow || uint64_t(s) + e.range_len[k] > kManifestRamWindow) return false;
    }
    if (!phys_entry_inside(e)) return false;
    for (size_t q = 0; q < r; ++q)
      if ((m.records[q].entry & kManifestPhysMask) == (e.entry & kManifestPhysMask)) return false;
  }
  m.segment = segment;
  if (out) *out = std::move(m);
  return true;
}

bool overlay_manifest_parse(const char *path, OverlayManifest *out) {
  if (!path) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return false;
  return overlay_manifest_parse_text(ss.str(), out);
}
