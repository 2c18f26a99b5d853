#include "render_gl/gl_hd_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/env.h"
#include "render_gl/gl_internal.h"

namespace glr {

namespace {

struct Entry {
  uint64_t a = 0, b = 0;
  uint64_t stamp = 0;
  uint32_t tex = 0;
  uint64_t bytes = 0;
  int w = 0, h = 0;
};

constexpr int kEntries = 4096;
constexpr int kHints = 8192;
std::vector<Entry> s_hd_gl_cache;    // allocated on first use
std::vector<uint16_t> s_hd_gl_hint;  // entry + 1, 0 = none
uint64_t s_hd_gl_cache_clock = 0;
uint64_t s_hd_gl_cache_bytes = 0;
uint64_t s_evictions = 0;
uint64_t s_budget = 0;
uint64_t s_test_budget = 0;

void ensure() {
  if (s_hd_gl_cache.empty()) {
    s_hd_gl_cache.resize(kEntries);
    s_hd_gl_hint.assign(kHints, 0);
  }
}

int find_index(uint64_t a, uint64_t b) {
  if (s_hd_gl_cache.empty()) return -1;
  const int slot = hd_gl_cache_hint_slot(a, b);
  const int n = s_hd_gl_hint[size_t(slot)];
  if (n > 0) {
    const Entry& e = s_hd_gl_cache[size_t(n - 1)];
    if (e.tex && e.a == a && e.b == b) return n - 1;
  }
  for (int i = 0; i < kEntries; ++i) {
    const Entry& e = s_hd_gl_cache[size_t(i)];
    if (e.tex && e.a == a && e.b == b) {
      s_hd_gl_hint[size_t(slot)] = uint16_t(i + 1);
      return i;
    }
  }
  return -1;
}

}  // namespace

uint64_t hd_gl_cache_budget() {
  if (s_test_budget) return s_test_budget;
  if (!s_budget) {
    long mib = env_long_prefix_or("PSX_HD_GL_CACHE_MIB", 2048);
    mib = std::clamp(mib, 64L, 16384L);
    s_budget = uint64_t(mib) << 20;
  }
  return s_budget;
}

void hd_gl_cache_set_budget_for_test(uint64_t bytes) { s_test_budget = bytes; }

int hd_gl_cache_hint_slot(uint64_t a, uint64_t b) {
  return int(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51);
}

uint32_t hd_gl_cache_find(uint64_t a, uint64_t b, bool touch) {
  const int i = find_index(a, b);
  if (i < 0) return 0;
  if (touch) s_hd_gl_cache[size_t(i)].stamp = ++s_hd_gl_cache_clock;
  return s_hd_gl_cache[size_t(i)].tex;
}

int hd_gl_cache_lookup(uint64_t a, uint64_t b, int* w, int* h) {
  const int i = find_index(a, b);
  if (i < 0) return 0;
  if (w) *w = s_hd_gl_cache[size_t(i)].w;
  if (h) *h = s_hd_gl_cache[size_t(i)].h;
  return 1;
}

uint32_t hd_gl_cache_insert(uint64_t a, uint64_t b, const uint8_t* pixels, int w, int h, int stride) {
  if (!s_raster_ok || !pixels || w <= 0 || h <= 0 || stride != w * 4) return 0;
  GLint max_tex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  if (max_tex > 0 && (w > max_tex || h > max_tex)) return 0;
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  const uint64_t budget = hd_gl_cache_budget();
  if (bytes > budget) return 0;
  ensure();
  if (const uint32_t hit = hd_gl_cache_find(a, b, true)) return hit;
  auto free_slot = [&]() {
    for (int i = 0; i < kEntries; ++i)
      if (!s_hd_gl_cache[size_t(i)].tex) return i;
    return -1;
  };
  int slot = free_slot();
  while (slot < 0 || s_hd_gl_cache_bytes + bytes > budget) {
    int oldest = -1;
    for (int i = 0; i < kEntries; ++i) {
      const Entry& e = s_hd_gl_cache[size_t(i)];
      if (e.tex && (oldest < 0 || e.stamp < s_hd_gl_cache[size_t(oldest)].stamp)) oldest = i;
    }
    if (oldest < 0) return 0;
    break_and_flush(85);
    Entry& e = s_hd_gl_cache[size_t(oldest)];
    glDeleteTextures(1, &e.tex);
    s_hd_gl_cache_bytes -= e.bytes;
    e = Entry{};
    ++s_evictions;
    if (slot < 0) slot = free_slot();
  }
  while (glGetError() != GL_NO_ERROR) {}
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &tex);
    return 0;
  }
  Entry& e = s_hd_gl_cache[size_t(slot)];
  e = Entry{a, b, ++s_hd_gl_cache_clock, tex, bytes, w, h};
  s_hd_gl_cache_bytes += bytes;
  s_hd_gl_hint[size_t(hd_gl_cache_hint_slot(a, b))] = uint16_t(slot + 1);
  return tex;
}

void hd_gl_cache_clear(bool delete_textures) {
  for (Entry& e : s_hd_gl_cache) {
    if (e.tex && delete_textures) glDeleteTextures(1, &e.tex);
    e = Entry{};
  }
  std::fill(s_hd_gl_hint.begin(), s_hd_gl_hint.end(), uint16_t(0));
  s_hd_gl_cache_bytes = 0;
}

uint64_t hd_gl_cache_bytes() { return s_hd_gl_cache_bytes; }
int hd_gl_cache_count() {
  int n = 0;
  for (const Entry& e : s_hd_gl_cache) n += e.tex ? 1 : 0;
  return n;
}
uint64_t hd_gl_cache_evictions() { return s_evictions; }

}  // namespace glr
