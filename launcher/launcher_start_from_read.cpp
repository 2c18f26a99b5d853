// The START FROM catalogue's readers of one file each.
#include "launcher/launcher_start_from_read.h"
#include "core/le_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using KelvantorV4::OutsideFile;

constexpr uint32_t kThumbMaxSide = 512;
constexpr uint32_t kReplayMaxFrames = 1000000;
constexpr uint32_t kReplayMaxArea = 0x1000000;

// A hex number after an optional "0x": its low 32 bits; false without a digit.
bool parse_hex32(const char *p, uint32_t *out) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | uint32_t(d);
  }
  if (!digits) return false;
  *out = v;
  return true;
}

// The "codegen=" line of a replay's text block: only the first occurrence
// counts, and it must start the block or a line.
bool codegen_of_text(const std::string &text, uint32_t *hash) {
  const size_t at = text.find("codegen=");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return false;
  return parse_hex32(text.c_str() + at + 8, hash);
}

}  // namespace

namespace KelvantorV4::start_from {

// Opens a non-empty regular file and notes its modification time.
bool open_nonempty(const std::string &path, OutsideFile &f, int64_t *mtime) {
  if (!f.open(path) || f.size() == 0) return false;
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return false;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool read_state_header(const std::string &path, uint32_t *codegen, int64_t *mtime) {
  OutsideFile f;
  if (!open_nonempty(path, f, mtime)) return false;
  uint8_t h[36];
  if (f.read_at(0, h, sizeof h) != sizeof h || le_bytes::get32(h) != 0x50535842u) return false;
  if (codegen) *codegen = le_bytes::get32(h + 16);
  return true;
}

bool read_state_thumb(const std::string &path, int32_t *width, int32_t *height) {
  OutsideFile f;
  if (!f.open(path)) return false;
  uint8_t h[12];
  if (f.read_at(0, h, sizeof h) != sizeof h || le_bytes::get32(h) != 0x48545350u) return false;
  const uint32_t w = le_bytes::get32(h + 4), hh = le_bytes::get32(h + 8);
  if (w < 1 || w > kThumbMaxSide || hh < 1 || hh > kThumbMaxSide) return false;
  if (f.size() < uint64_t(w) * hh * 4 + 12) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(hh);
  return true;
}

bool read_replay(const std::string &path, ReplayFacts *out) {
  *out = ReplayFacts{};
  OutsideFile f;
  if (!open_nonempty(path, f, &out->time)) return false;
  uint8_t h[28];
  if (f.read_at(0, h, sizeof h) != sizeof h) return false;
  if (std::memcmp(h, "PSXRTI3\0", 8) != 0 || le_bytes::get32(h + 8) != 3) return false;
  const uint32_t frames = le_bytes::get32(h + 16), area = le_bytes::get32(h + 24);
  if (frames < 1 || frames > kReplayMaxFrames) return false;
  if (area > kReplayMaxArea || (area & 3u)) return false;
  ReplayFacts r;
  r.time = out->time;
  r.frames = frames;
  const uint64_t end = 28 + uint64_t(area);
  bool seen_text = false;
  if (area >= 8) {
    for (uint64_t pos = 28; pos + 8 <= end;) {
      uint8_t head[8];
      if (f.read_at(pos, head, sizeof head) != sizeof head) return false;
      const uint32_t tag = le_bytes::get32(head), len = le_bytes::get32(head + 4);
      const uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
      // Past the declared area, or past the file's own end (data that could
      // never be read): the whole file is skipped.
      if (len > uint64_t(area) + 28 || pos + 8 + padded > end || pos + 8 + len > f.size()) return false;
      const uint64_t body = pos + 8;
      if (tag == 0x306u) {
        r.from_power_on = true;
      } else if (tag == 0x80000305u || tag == 0x80000308u) {
        const size_t want = std::min<uint32_t>(len, 1023);
        std::string text(want, '\0');
        if (want && f.read_at(body, text.data(), want) != want) return false;
        text.resize(std::strlen(text.c_str()));
        if (tag == 0x80000305u) {
          r.name = text;
        } else if (!seen_text) {
          seen_text = true;
          r.has_codegen = codegen_of_text(text, &r.codegen);
        }
      } else if (tag == 0x80000304u && len >= 4) {
        uint8_t wh[4];
        if (f.read_at(body, wh, sizeof wh) != sizeof wh) return false;
        const uint32_t w = le_bytes::get16(wh), hh = le_bytes::get16(wh + 2);
        if (w >= 1 && w <= kThumbMaxSide && hh >= 1 && hh <= kThumbMaxSide &&
            uint64_t(len) >= uint64_t(w) * hh * 4 + 4) {
          r.thumb_width = static_cast<int32_t>(w);
          r.thumb_height = static_cast<int32_t>(hh);
          r.thumb_offset = static_cast<uint32_t>(pos + 12);
        }
      }
      pos = body + padded;
    }
  }
  *out = r;
  return true;
}

}  // namespace KelvantorV4::start_from
