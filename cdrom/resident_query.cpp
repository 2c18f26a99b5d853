// Resident disc packs: queries a plugin makes while serving CD reads, the
// ring of served-read events and its JSON report.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_mod_hooks.h"
#include "cdrom/resident_pack.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/hash.h"

using namespace KelvantorV4::resident;

namespace {

constexpr uint32_t kEventCapacity = 8192;

struct Event {
  uint64_t seq;
  uint64_t frame;
  uint64_t cycle;
  const char *op;
  int32_t file;
  uint32_t lba;
  uint32_t bytes;
  uint32_t served;
};

// Allocated on first use; called on the main thread only.
Event *g_events = nullptr;
uint64_t g_event_total = 0;

}  // namespace

namespace KelvantorV4::resident {

int copy_json_out(const std::string &text, char *buffer, size_t size) {
  if (!buffer || text.size() >= size) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void reset_events_for_tests() { g_event_total = 0; }

}  // namespace KelvantorV4::resident

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack *pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *size, uint32_t *data_length) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const auto &f = pack->files[index];
  if (size) *size = f.size;
  if (data_length) *data_length = f.data_length;
  return blob_bytes(*pack, f.blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified_files : 0; }

const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t count, uint32_t *file) {
  if (!pack || pack->files.empty() || pack->lba_index.size() != pack->files.size()) return nullptr;
  const auto &index = pack->lba_index;
  auto it =
      std::upper_bound(index.begin(), index.end(), lba, [&](uint32_t l, uint32_t i) { return l < pack->files[i].lba; });
  if (it == index.begin()) return nullptr;
  const uint32_t fi = *(it - 1);
  const auto &f = pack->files[fi];
  const uint64_t offset = uint64_t(lba - f.lba) * 2048;
  if (offset > f.data_length || f.data_length - offset < count) return nullptr;
  const uint8_t *bytes = blob_bytes(*pack, f.blob);
  if (!bytes) return nullptr;
  if (file) *file = fi;
  return bytes + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack *pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file, uint32_t *kind,
                                    uint8_t key[16], uint32_t *size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const auto &d = pack->derived[index];
  if (d.blob >= pack->blobs.size()) return nullptr;
  if (file) *file = d.file;
  if (kind) *kind = d.kind;
  if (key) std::memcpy(key, d.key, 16);
  if (size) *size = pack->blobs[d.blob].size;
  return blob_bytes(*pack, d.blob);
}

int psx_resident_guest_ranges_match(const PSXResidentGuestRange *ranges, uint32_t count, const char *expected) {
  if (count == 0 || !ranges || !expected) return 0;
  for (uint32_t r = 0; r < count; ++r)
    if (ranges[r].end < ranges[r].begin) return 0;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  uint8_t chunk[256];
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t at = ranges[r].begin;
    while (at < ranges[r].end) {
      const uint32_t n = std::min<uint32_t>(256, ranges[r].end - at);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = uint8_t(cdrom_mod_read_byte(at + i));
      psx_sha256_update(&ctx, chunk, n);
      at += n;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::strcmp(hex, expected) == 0 ? 1 : 0;
}

int psx_resident_record(const char *op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
  if (!g_events) g_events = new Event[kEventCapacity]();
  const uint64_t seq = g_event_total++;
  Event &e = g_events[seq % kEventCapacity];
  e = {seq, s_frame_count, psx_get_cycle_count(), (op && *op) ? op : "?", file, lba, bytes, served ? 1u : 0u};
  return served ? 1 : 0;
}

int psx_resident_events_json(char *buffer, size_t size, uint64_t lo, uint64_t hi, uint32_t max) {
  if (!buffer) return 0;
  std::vector<const Event *> picked;
  const uint64_t held = g_events ? std::min<uint64_t>(g_event_total, kEventCapacity) : 0;
  for (uint64_t k = 0; k < held && picked.size() < max; ++k) {
    const Event &e = g_events[(g_event_total - 1 - k) % kEventCapacity];
    if (e.frame < lo || e.frame > hi) continue;
    picked.push_back(&e);
  }
  char line[160];
  std::snprintf(line, sizeof line, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", g_event_total,
                kEventCapacity);
  std::string text = line;
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
    const Event &e = **it;
    std::snprintf(line, sizeof line, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":", e.seq,
                  e.frame, e.cycle);
    text += line;
    text += json_string(e.op);
    std::snprintf(line, sizeof line, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes,
                  e.served);
    text += line;
    if (it + 1 != picked.rend()) text += ',';
  }
  text += "]}";
  return copy_json_out(text, buffer, size);
}

}  // extern "C"
