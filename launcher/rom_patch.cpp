#include "launcher/rom_patch.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "core/le_bytes.h"
#include "launcher/launcher_digests.h"

namespace {

uint64_t read_be(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// A result buffer for `size` bytes, released with free(). Large results are
// laid on 2-MiB boundaries and offered huge pages: filling tens of MiB one
// 4-KiB page fault at a time costs more than decoding the patch.
uint8_t *alloc_result(size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (size < 2 * kHuge) return static_cast<uint8_t *>(std::malloc(size ? size : 1));
  const size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
  void *p = std::aligned_alloc(kHuge, rounded);
  if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only; a refusal changes nothing
  return static_cast<uint8_t *>(p);
}

bool read_signed(const uint8_t *patch, size_t limit, size_t *pos, int64_t *out) {
  uint64_t v = 0;
  if (!bps_read_number(patch, limit, pos, &v)) return false;
  const int64_t magnitude = static_cast<int64_t>(v >> 1);
  *out = (v & 1) ? -magnitude : magnitude;
  return true;
}

}  // namespace

extern "C" {

size_t rom_patch_result_limit(size_t source_size) {
  const uint64_t gib = uint64_t{1} << 30, floor = uint64_t{16} << 20;
  const uint64_t scaled = source_size > gib ? gib : uint64_t{source_size} * 16;
  const uint64_t wanted = scaled > floor ? scaled : floor;
  return static_cast<size_t>(wanted < gib ? wanted : gib);
}

int ips_detect_format(const uint8_t *data, size_t size) {
  if (!data || size < 4) return 0;
  if (size >= 5 && std::memcmp(data, "PATCH", 5) == 0) return 1;
  if (size >= 5 && std::memcmp(data, "IPS32", 5) == 0) return 2;
  if (std::memcmp(data, "BPS1", 4) == 0) return 3;
  return 0;
}

int ips_grow(uint8_t **buffer, size_t *capacity, size_t needed) {
  if (!buffer || !capacity) return 0;
  if (*capacity >= needed) return 1;
  uint64_t cap = *capacity ? *capacity : 4096;
  while (cap < needed) {
    if (cap > static_cast<uint64_t>(INT64_MAX) / 2) {
      cap = needed;
      break;
    }
    cap *= 2;
  }
  uint8_t *grown = static_cast<uint8_t *>(std::realloc(*buffer, static_cast<size_t>(cap)));
  if (!grown) return 0;
  *buffer = grown;
  *capacity = static_cast<size_t>(cap);
  return 1;
}

int bps_read_number(const uint8_t *patch, size_t limit, size_t *position, uint64_t *value) {
  if (!patch || !position || !value) return 0;
  uint64_t v = 0, shift = 1;
  size_t pos = *position;
  for (int n = 0; n < 10; ++n) {
    if (pos >= limit) return 0;
    const uint8_t x = patch[pos++];
    if (n == 9 && x != 0x80) return 0;  // a tenth byte may only close the number
    const uint64_t part = static_cast<uint64_t>(x & 0x7F) * shift;
    if (part / shift != static_cast<uint64_t>(x & 0x7F) || v + part < v) return 0;
    v += part;
    if (x & 0x80) {
      *position = pos;
      *value = v;
      return 1;
    }
    if (shift > UINT64_MAX / 128) return 0;
    shift *= 128;
    if (v + shift < v) return 0;
    v += shift;
  }
  return 0;
}

int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **result,
              size_t *result_size) {
  if (!result || !result_size || (source_size && !source) || !patch || patch_size < 5) return 0;
  int w;
  const char *footer;
  if (std::memcmp(patch, "PATCH", 5) == 0) w = 3, footer = "EOF";
  else if (std::memcmp(patch, "IPS32", 5) == 0) w = 4, footer = "EEOF";
  else return 0;
  if (patch_size < 5u + static_cast<unsigned>(w)) return 0;
  const size_t limit = rom_patch_result_limit(source_size);
  if (source_size > limit) return 0;
  size_t cap = source_size ? source_size : 4096;
  uint8_t *buf = alloc_result(cap);
  if (!buf) return 0;
  if (source_size) std::memcpy(buf, source, source_size);
  size_t out = source_size, p = 5;
  auto fail = [&] {
    std::free(buf);
    return 0;
  };
  auto extend = [&](uint64_t end) {
    if (end > limit) return false;
    if (!ips_grow(&buf, &cap, static_cast<size_t>(end))) return false;
    if (end > out) {
      std::memset(buf + out, 0, static_cast<size_t>(end) - out);
      out = static_cast<size_t>(end);
    }
    return true;
  };
  for (;;) {
    if (p + w <= patch_size && std::memcmp(patch + p, footer, static_cast<size_t>(w)) == 0) break;
    if (p + w + 2 > patch_size) return fail();
    const uint64_t offset = read_be(patch + p, w);
    const size_t size = static_cast<size_t>(read_be(patch + p + w, 2));
    if (size) {
      if (p + w + 2 + size > patch_size) return fail();
      if (!extend(offset + size)) return fail();
      std::memcpy(buf + offset, patch + p + w + 2, size);
      p += w + 2 + size;
    } else {
      if (p + w + 5 > patch_size) return fail();
      const size_t run = static_cast<size_t>(read_be(patch + p + w + 2, 2));
      if (!extend(offset + run)) return fail();
      std::memset(buf + offset, patch[p + w + 4], run);
      p += w + 5;
    }
    if (p + w > patch_size) break;
  }
  *result = buf;
  *result_size = out;
  return 1;
}

int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **result,
              size_t *result_size) {
  if (!result || !result_size || (source_size && !source) || !patch || patch_size < 19) return 0;
  if (std::memcmp(patch, "BPS1", 4) != 0) return 0;
  const size_t limit = patch_size - 12;
  const uint32_t source_crc = le_bytes::get32(patch + limit), target_crc = le_bytes::get32(patch + limit + 4);
  const uint32_t patch_crc = le_bytes::get32(patch + limit + 8);
  if (tarvicui_crc32_compute(patch, patch_size - 4) != patch_crc) return 0;
  if (tarvicui_crc32_compute(source, source_size) != source_crc) return 0;
  size_t pos = 4;
  uint64_t ssize = 0, tsize = 0, msize = 0;
  if (!bps_read_number(patch, limit, &pos, &ssize) || !bps_read_number(patch, limit, &pos, &tsize) ||
      !bps_read_number(patch, limit, &pos, &msize))
    return 0;
  if (ssize != source_size || msize > limit - pos) return 0;
  pos += static_cast<size_t>(msize);
  if (tsize > rom_patch_result_limit(source_size)) return 0;
  const size_t target = static_cast<size_t>(tsize);
  uint8_t *buf = alloc_result(target);
  if (!buf) return 0;
  auto fail = [&] {
    std::free(buf);
    return 0;
  };
  size_t out = 0;
  int64_t src_cursor = 0, dst_cursor = 0;
  while (out < target) {
    uint64_t n = 0;
    if (!bps_read_number(patch, limit, &pos, &n)) return fail();
    const uint64_t length = (n >> 2) + 1;
    if (length > target - out) return fail();
    const size_t len = static_cast<size_t>(length);
    switch (n & 3) {
      case 0:
        if (out > source_size || len > source_size - out) return fail();
        std::memcpy(buf + out, source + out, len);
        out += len;
        break;
      case 1:
        if (len > limit - pos) return fail();
        std::memcpy(buf + out, patch + pos, len);
        pos += len;
        out += len;
        break;
      case 2:
      case 3: {
        int64_t d = 0;
        if (!read_signed(patch, limit, &pos, &d)) return fail();
        int64_t &cursor = (n & 3) == 2 ? src_cursor : dst_cursor;
        if (__builtin_add_overflow(cursor, d, &cursor)) return fail();
        for (size_t k = 0; k < len; ++k) {
          if ((n & 3) == 2) {
            if (cursor < 0 || static_cast<uint64_t>(cursor) >= source_size) return fail();
            buf[out++] = source[cursor++];
          } else {
            if (cursor < 0 || static_cast<uint64_t>(cursor) >= out) return fail();
            buf[out++] = buf[cursor++];
          }
        }
        break;
      }
    }
  }
  if (pos != limit || tarvicui_crc32_compute(buf, target) != target_crc) return fail();
  *result = buf;
  *result_size = target;
  return 1;
}

int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                    uint8_t **result, size_t *result_size) {
  if (patch && patch_size >= 4 && ips_detect_format(patch, patch_size) == 3 &&
      !(patch_size >= 5 && (std::memcmp(patch, "PATCH", 5) == 0 || std::memcmp(patch, "IPS32", 5) == 0)))
    return bps_apply(source, source_size, patch, patch_size, result, result_size);
  return ips_apply(source, source_size, patch, patch_size, result, result_size);
}

}  // extern "C"
