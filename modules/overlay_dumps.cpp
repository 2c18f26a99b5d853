// JSON dumps of the loader's candidate table and of the indexed, not yet
// loaded manifests, for the debug server. Each writes into the caller's
// buffer without passing its end and answers the full length of the text.
#include <cstring>
#include <string>

#include "core/bounded_text.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_loader_internal.h"

using namespace ovl;

namespace {

constexpr int64_t kCandidateMargin = 160;
constexpr int64_t kCandidateAtMargin = 180;
constexpr int64_t kLazyMargin = 320;

// The current CRC of a candidate's ranges (0 when one lies outside RAM) and
// whether it equals the compiled one.
void live_crc(const uint32_t *starts, const uint32_t *lens, int count, uint32_t crc, uint32_t *live, int *match) {
  uint32_t phys[16];
  const int n = count < 0 ? 0 : count > 16 ? 16 : count;
  for (int i = 0; i < n; ++i) phys[i] = starts[i] & kPhysMask;
  *live = 0;
  ranges_match_ram(phys, lens, n, crc, live);
  *match = *live != 0 && *live == crc ? 1 : 0;
}

const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The candidate table, or (with `entry`) the candidates of that physical
// entry with their index, segment and forced flag.
int dump_candidates(const uint32_t *entry, char *buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  BoundedText t{buffer, size};
  t.put("[");
  if (const State *s = st_if_created()) {
    bool first = true;
    for (size_t i = 0; i < s->cands.size(); ++i) {
      const Candidate &c = s->cands[i];
      if (entry && c.entry != *entry) continue;
      if (t.left_total() < (entry ? kCandidateAtMargin : kCandidateMargin)) break;
      uint32_t live = 0;
      int match = 0;
      live_crc(c.range_start, c.range_len, c.range_count, c.crc, &live, &match);
      t.put("%s{", first ? "" : ",");
      if (entry) t.put("\"index\":%d,", int(i));
      t.put("\"addr\":\"0x%08X\",", c.entry);
      if (entry) t.put("\"seg\":\"0x%08X\",", c.segment);
      t.put("\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,"
            "\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
            c.state, c.range_count, c.crc, live, match, c.gensum,
            ranges_gensum(c.range_start, c.range_len, c.range_count), c.module, c.clean_passes);
      if (entry) t.put(",\"device_touch\":%d", c.forced ? 1 : 0);
      t.put("}");
      first = false;
    }
  }
  t.put("]");
  return t.full();
}

}  // namespace

extern "C" {

int overlay_loader_dump_candidates(char *buffer, int size) { return dump_candidates(nullptr, buffer, size); }

int overlay_loader_dump_candidates_at(uint32_t address, char *buffer, int size) {
  const uint32_t phys = address & kPhysMask;
  return dump_candidates(&phys, buffer, size);
}

int overlay_loader_dump_lazy_at(uint32_t address, char *buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  BoundedText t{buffer, size};
  const uint32_t phys = address & kPhysMask;
  t.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", lazy_region_base(phys));
  const State *s = st_if_created();
  if (s && !s->lazy_hash_head.empty()) {
    bool first = true;
    for (int32_t li = s->lazy_hash_head[entry_hash(phys)]; li >= 0; li = s->lazy[size_t(li)].next_hash) {
      const LazyManifest &lm = s->lazy[size_t(li)];
      if ((lm.rec.entry & kPhysMask) != phys) continue;
      if (t.left_total() < kLazyMargin) break;
      const CacheEntry &e = s->cache[size_t(lm.cache_idx)];
      uint32_t live = 0;
      int match = 0;
      live_crc(lm.rec.range_start, lm.rec.range_len, lm.rec.range_count, lm.rec.crc, &live, &match);
      t.put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":1}",
            first ? "" : ",", int(li), int(lm.cache_idx), e.region, lm.rec.entry, base_name(e.path), e.func_count,
            e.indexed, loaded_path(e.path) ? 1 : 0, lm.rec.crc, live, match);
      first = false;
    }
  }
  t.put("]}");
  return t.full();
}

}  // extern "C"
