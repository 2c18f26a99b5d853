// Module discovery and loading: the cache index, the ABI sweep, lazy manifest
// indexing, loading single modules with their export checks, publication of
// new modules, and the tier holds of replays and netplay.
#include "modules/overlay_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "modules/data_shards.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader_internal.h"
#include "modules/overlay_shadow.h"

namespace ovl {

namespace {

State *s_state = nullptr;
std::unordered_set<std::string> s_loaded_set;

struct PairRecord {
  uint64_t pair_id;
  std::vector<OverlayManifestEntry> records;
  int32_t count;
  int32_t tier;
  int32_t provenance;
};
std::vector<PairRecord> s_pairs;

// Tier holds.
OverlayTierWitness s_tw{};
bool s_tw_prev_native = true;

void sat_inc(uint64_t &v) {
  if (v == UINT64_MAX) {
    s_tw.overflow = 1;
    return;
  }
  ++v;
}

std::string dir_of(const std::string &p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

std::string base_of(const std::string &p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string tag_name() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "cg%d_%08x_gc%08x_f%u", int(PSX_OVERLAY_CODEGEN_VER),
                unsigned(PSX_OVERLAY_CODEGEN_HASH), unsigned(st().config_hash), 0u);
  return buf;
}

std::string tier_dir(const char *tier) {
  return st().cache_root + "/" + st().game_id + "/" + tier + "/" + PSX_OVERLAY_ARCH_ABI;
}

bool is_regular(const std::string &p, int64_t *mtime) {
  struct stat sb;
  if (::stat(p.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  if (mtime) *mtime = int64_t(sb.st_mtime);
  return true;
}

std::vector<std::string> module_files(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = ::readdir(d)) {
    if (!overlay_module_name_parse(e->d_name, nullptr, nullptr)) continue;
    if (is_regular(dir + "/" + e->d_name, nullptr)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int find_cache(const std::string &path) {
  auto &c = st().cache;
  for (size_t i = 0; i < c.size(); ++i)
    if (path == c[i].path) return int(i);
  return -1;
}

// False when the index is full (the rest of the directory is not listed).
bool index_file(const std::string &path, uint8_t tier) {
  State &s = st();
  if (int(s.cache.size()) >= kCacheCap) {
    set_last_msg(
        "*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their "
        "regions will run interpreted. Raise CACHE_IDX_CAP.",
        kCacheCap, path.c_str());
    return false;
  }
  if (path.size() >= sizeof(CacheEntry::path) || find_cache(path) >= 0) return true;
  CacheEntry e{};
  int64_t mtime = 0;
  if (!is_regular(path, &mtime)) return true;
  overlay_module_name_parse(base_of(path).c_str(), &e.region, &e.second);
  e.segment = overlay_path_segment(path.c_str());
  e.mtime = mtime;
  e.tier = tier;
  e.loaded_stamp = -1;
  e.resident = overlay_path_bios_resident(path.c_str());
  std::snprintf(e.path, sizeof e.path, "%s", path.c_str());
  s.cache.push_back(e);
  return true;
}

uint32_t module_abi(void *handle) {
  using AbiFn = uint32_t (*)(void);
  auto fn = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(handle, "overlay_abi"));
  return fn ? fn() : 0u;
}

void abi_sweep(const std::string &dir) {
  char marker[1100];
  std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), unsigned(PSX_OVERLAY_ABI_TAG));
  if (::access(marker, F_OK) == 0) return;
  State &s = st();
  int rejected = 0;
  for (size_t i = 0; i < s.cache.size();) {
    const std::string path = s.cache[i].path;
    if (dir_of(path) != dir) {
      ++i;
      continue;
    }
    char err[512] = {};
    void *h = psx_overlay_posix_library_open(path.c_str(), err, sizeof err);
    bool keep = false;
    if (!h) {
      set_last_msg("ABI preflight rejecting unloadable %s: %s", path.c_str(), err);
    } else {
      const uint32_t tag = module_abi(h);
      psx_overlay_posix_library_close(h);
      if (tag == PSX_OVERLAY_ABI_TAG) {
        keep = true;
      } else {
        ++s.abi_rejected;
        set_last_msg(
            "ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname "
            "deletion: %s",
            unsigned(PSX_OVERLAY_ABI_TAG), unsigned(tag), unsigned(PSX_OVERLAY_ABI_TAG), path.c_str());
        note_stale_msg();
      }
    }
    if (keep) {
      ++i;
      continue;
    }
    s.cache[i] = s.cache.back();
    s.cache.pop_back();
    ++rejected;
  }
  if (rejected) {
    int kept = 0;
    for (const CacheEntry &e : s.cache)
      if (dir_of(e.path) == dir) ++kept;
    set_last_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    return;
  }
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void watch_range(uint32_t start, uint32_t len) {
  const uint32_t phys = start & kPhysMask;
  if (phys >= kRamWindow) return;
  const uint32_t ram = phys & g_psx_ram_mask;
  if (uint64_t(ram) + len <= g_psx_ram_size) overlay_watch_set_range(ram, len);
}

void rebuild_lazy_tables() {
  State &s = st();
  std::fill(s.exact_bits.begin(), s.exact_bits.end(), 0u);
  s.lazy.clear();
  s.lazy_overflow = false;
  std::fill(s.lazy_hash_head.begin(), s.lazy_hash_head.end(), -1);
  std::fill(s.lazy_module_head.begin(), s.lazy_module_head.end(), -1);
  s.lazy_pages.reset(kLazyLinks);
  for (size_t ci = 0; ci < s.cache.size() && !s.lazy_overflow; ++ci) {
    CacheEntry &e = s.cache[ci];
    e.func_count = 0;
    e.indexed = 0;
    e.usable = 0;
    OverlayManifest m;
    if (!overlay_manifest_parse(overlay_manifest_path_of(e.path).c_str(), &m)) continue;
    if (m.segment != e.segment) {
      set_last_msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                   overlay_manifest_path_of(e.path).c_str(), unsigned(m.segment), unsigned(e.segment));
      continue;
    }
    e.usable = 1;
    e.func_count = int32_t(m.records.size());
    for (const OverlayManifestEntry &rec : m.records) {
      exact_bit_set(rec.entry & kPhysMask);
      if (int(s.lazy.size()) >= kLazyCap) {
        s.lazy_overflow = true;
        break;
      }
      const int32_t li = int32_t(s.lazy.size());
      LazyManifest lm{};
      lm.cache_idx = int32_t(ci);
      lm.rec = rec;
      lm.stale = 255;
      const uint32_t h = entry_hash(rec.entry & kPhysMask);
      lm.next_hash = s.lazy_hash_head[h];
      lm.next_module = s.lazy_module_head[ci];
      s.lazy.push_back(lm);
      s.lazy_hash_head[h] = li;
      s.lazy_module_head[ci] = li;
      ++e.indexed;
      for (int r = 0; r < rec.range_count && !s.lazy_overflow; ++r) {
        const uint32_t phys = rec.range_start[r] & kPhysMask;
        if (phys >= kRamWindow) continue;
        watch_range(rec.range_start[r], rec.range_len[r]);
        const uint32_t first = phys >> 12;
        const uint32_t last = std::min<uint32_t>((phys + rec.range_len[r] - 1) >> 12, kPages - 1);
        for (uint32_t p = first; p <= last; ++p) {
          if (s.lazy_pages.tail_is(p, li)) continue;
          if (!s.lazy_pages.add(p, li)) {
            s.lazy_overflow = true;
            break;
          }
        }
      }
    }
  }
  for (const Candidate &c : s.cands) exact_bit_set(c.entry);
}

void check_tag_mismatch() {
  const std::string expected = tag_name();
  for (const char *tier : {"gcc", "tcc"}) {
    const std::string dir = tier_dir(tier);
    DIR *d = ::opendir(dir.c_str());
    if (!d) continue;
    std::vector<std::string> subs;
    while (dirent *e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.compare(0, 2, "cg") == 0 && n != expected) subs.push_back(n);
    }
    ::closedir(d);
    std::sort(subs.begin(), subs.end());
    for (const std::string &n : subs) {
      if (module_files(dir + "/" + n).empty()) continue;
      set_last_msg(
          "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
          "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
          "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
          "to match THIS build's framework.",
          tier, expected.c_str(), tier, n.c_str());
      note_stale_msg();
      return;
    }
  }
}

void scan_cache() {
  State &s = st();
  static const struct {
    const char *name;
    uint8_t rank;
  } kTiers[] = {{"gcc", 2}, {"tcc", 1}};
  for (const auto &t : kTiers) {
    const std::string tag = tier_dir(t.name) + "/" + tag_name();
    for (const std::string &dir : {tag, tag + "/seg-kuseg", tag + "/seg-kseg1"}) {
      for (const std::string &n : module_files(dir))
        if (!index_file(dir + "/" + n, t.rank)) break;
      abi_sweep(dir);
    }
  }
  for (CacheEntry &e : s.cache) e.resident = overlay_path_bios_resident(e.path);
  rebuild_lazy_tables();
  if (s.cache.empty()) check_tag_mismatch();
  if (env_flag_set_not_zero("PSX_OVERLAY_CACHE_INVENTORY")) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(s.cache.size()),
                 PSX_OVERLAY_ARCH_ABI);
    for (size_t i = 0; i < s.cache.size(); ++i)
      std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i), base_of(s.cache[i].path).c_str(),
                   unsigned(s.cache[i].region), int(s.cache[i].func_count),
                   s.cache[i].resident ? ", BIOS-resident" : "");
  }
}

void preload_resident() {
  State &s = st();
  int loaded = 0, cands = 0;
  for (size_t i = 0; i < s.cache.size(); ++i) {
    const CacheEntry &e = s.cache[i];
    if (!e.resident || e.func_count <= 0 || e.func_count != e.indexed || e.suppressed) continue;
    if (s_loaded_set.count(e.path)) continue;
    const std::string path = e.path;
    const int r = load_module(path.c_str(), nullptr);
    if (r > 0) {
      ++loaded;
      cands += r;
    }
  }
  if (loaded) set_last_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, cands);
}

uint8_t tier_of_path(const std::string &path) {
  uint8_t rank = 0;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string comp = path.substr(pos, end - pos);
    if (strcasecmp(comp.c_str(), "gcc") == 0) return 2;
    if (strcasecmp(comp.c_str(), "tcc") == 0) rank = 1;
    pos = end + 1;
  }
  return rank;
}

bool same_records(const std::vector<OverlayManifestEntry> &a, const std::vector<OverlayManifestEntry> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const OverlayManifestEntry &x = a[i], &y = b[i];
    if (x.entry != y.entry || x.crc != y.crc || x.present != y.present || x.range_count != y.range_count) return false;
    for (int r = 0; r < x.range_count; ++r)
      if ((x.range_start[r] & kPhysMask) != (y.range_start[r] & kPhysMask) || x.range_len[r] != y.range_len[r])
        return false;
  }
  return true;
}

const PairRecord *find_pair(const OverlayManifest &m, uint8_t tier) {
  if (!m.paired || m.provenance == -1) return nullptr;
  for (const PairRecord &p : s_pairs)
    if (p.tier == tier && p.provenance == m.provenance && p.pair_id == m.pair_id && same_records(p.records, m.records))
      return &p;
  return nullptr;
}

void suppress_entry(CacheEntry &e, int count) {
  e.suppressed = 1;
  st().dropped += uint64_t(count);
  set_last_msg(
      "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
      "native coverage is falling back to the interpreter",
      kCandCap, e.path, count, kCandCap - int(st().cands.size()));
}

// Refuses a module: closes the library when one is open; no file is touched.
int refuse(void *handle) {
  if (handle) psx_overlay_posix_library_close(handle);
  return 0;
}

void mark_loaded(const std::string &path) {
  State &s = st();
  std::string p = path.substr(0, 767);
  s.loaded_paths.push_back(p);
  s_loaded_set.insert(path);
}

}  // namespace

State &st() {
  if (!s_state) s_state = new State();
  return *s_state;
}

const State *st_if_created() { return s_state; }

void PageIndex::reset(int32_t capacity) {
  head.assign(kPages, -1);
  tail.assign(kPages, -1);
  item.assign(size_t(capacity), -1);
  next.assign(size_t(capacity), -1);
  cap = capacity;
  count = 0;
  overflow = false;
}

// The links of one item are added one after the other, so an item already
// linked to a page is that page's last link.
bool PageIndex::tail_is(uint32_t page, int32_t value) const {
  return page < uint32_t(kPages) && tail[page] >= 0 && item[size_t(tail[page])] == value;
}

bool PageIndex::add(uint32_t page, int32_t value) {
  if (page >= uint32_t(kPages)) return true;
  if (count >= cap) {
    overflow = true;
    return false;
  }
  const int32_t k = count++;
  item[size_t(k)] = value;
  next[size_t(k)] = -1;
  if (tail[page] >= 0) next[size_t(tail[page])] = k;
  else head[page] = k;
  tail[page] = k;
  return true;
}

void ensure_tables() {
  State &s = st();
  if (!s.entry_key.empty()) return;
  s.entry_key.assign(kEntrySlots, 0);
  s.entry_first.assign(kEntrySlots, -1);
  s.cand_pages.reset(kCandLinks);
  s.lazy_hash_head.assign(kEntrySlots, -1);
  s.lazy_module_head.assign(kCacheCap, -1);
  s.lazy_pages.reset(kLazyLinks);
  s.exact_bits.assign((kRamWindow / 4) / 32, 0);
  s.cands.reserve(1024);
}

void set_last_msg(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  st().last_msg = buf;
}

void note_stale_msg() {
  if (st().stale_msg.empty()) st().stale_msg = st().last_msg;
}

uint32_t entry_hash(uint32_t entry) { return (entry * 31153u) & 0xFFFFu; }

void exact_bit_set(uint32_t phys) {
  if (phys >= kRamWindow || (phys & 3u)) return;
  State &s = st();
  if (s.exact_bits.empty()) return;
  const uint32_t w = phys >> 2;
  s.exact_bits[w >> 5] |= 1u << (w & 31);
}

void advance_lazy_gen() {
  State &s = st();
  if (++s.lazy_gen == 0) s.lazy_gen = 1;
}

bool tier_held() { return s_tw.holders[0] || s_tw.holders[1]; }

void tier_update_violations(uint32_t address) {
  if (!tier_held()) return;
  State &s = st();
  uint32_t bits = 0;
  if (s.native_exec) bits |= 1;
  if (uint32_t(s.cands.size()) != s_tw.begin_candidates) bits |= 2;
  if (uint32_t(s.modules) != s_tw.begin_modules) bits |= 4;
  if (s.native_entries != s_tw.begin_native_entries) bits |= 8;
  if (bits && !s_tw.violations) {
    s_tw.first_violation_frame = s_frame_count;
    s_tw.first_violation_cycle = psx_get_cycle_count();
    s_tw.first_violation_address = address;
  }
  s_tw.violations |= bits;
}

void tier_count_blocked_dispatch() {
  sat_inc(s_tw.dispatch_checks);
  sat_inc(s_tw.blocked_dispatches);
}

int load_module(const char *path_c, void *handle) {
  State &s = st();
  const uint64_t span = host_span_begin();
  auto done = [&](int r) {
    host_span_end(5, span, uint32_t(r));
    return r;
  };
  if (!path_c || !*path_c) return done(refuse(handle));
  const std::string path = path_c;
  if (tier_held()) {
    tier_update_violations(0);
    sat_inc(s_tw.admission_checks);
    sat_inc(s_tw.blocked_admissions);
    return done(refuse(handle));
  }
  if (int(s.loaded_paths.size()) >= kLoadedCap) {
    set_last_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                 kLoadedCap, path.c_str());
    return done(refuse(handle));
  }
  ensure_tables();
  uint8_t tier = tier_of_path(path);
  const int ci = find_cache(path);
  if (ci >= 0) tier = s.cache[size_t(ci)].tier;
  const std::string mpath = overlay_manifest_path_of(path);
  OverlayManifest m;
  if (!overlay_manifest_parse(mpath.c_str(), &m) || m.records.empty()) {
    set_last_msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", mpath.c_str());
    return done(refuse(handle));
  }
  const uint32_t dir_seg = overlay_path_segment(path.c_str());
  if (m.segment != dir_seg) {
    set_last_msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                 mpath.c_str(), unsigned(m.segment), unsigned(dir_seg));
    return done(refuse(handle));
  }
  const PairRecord *pair = find_pair(m, tier);
  const int nrec = int(m.records.size());
  if (ci >= 0 && !pair) {
    CacheEntry &e = s.cache[size_t(ci)];
    if (e.suppressed) return done(refuse(handle));
    const int free_slots = kCandCap - int(s.cands.size());
    if (free_slots <= 0) {
      suppress_entry(e, std::max(1, e.indexed ? e.indexed : e.func_count));
      return done(refuse(handle));
    }
    if (free_slots < nrec) {
      suppress_entry(e, nrec);
      return done(refuse(handle));
    }
  }
  if (!handle) {
    char err[512] = {};
    handle = psx_overlay_posix_library_open(path.c_str(), err, sizeof err);
    if (!handle) {
      set_last_msg("dlopen(%s) failed: %s", path.c_str(), err);
      return done(0);
    }
  }
  const uint32_t tag = module_abi(handle);
  if (tag != PSX_OVERLAY_ABI_TAG) {
    ++s.abi_rejected;
    set_last_msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s",
                 unsigned(tag), unsigned(PSX_OVERLAY_ABI_TAG), path.c_str());
    note_stale_msg();
    return done(refuse(handle));
  }
  using PairFn = uint64_t (*)(void);
  auto pair_fn = reinterpret_cast<PairFn>(psx_overlay_posix_library_symbol(handle, "overlay_pair_id"));
  if (bool(pair_fn) != bool(m.paired) || (pair_fn && pair_fn() != m.pair_id)) {
    set_last_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                 path.c_str());
    return done(refuse(handle));
  }
  using InitFn = void (*)(const PSXOverlayCallbacks *);
  auto init_fn = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(handle, "overlay_init"));
  if (!init_fn) {
    set_last_msg("no overlay_init in %s", path.c_str());
    return done(refuse(handle));
  }
  std::vector<CompiledFn> fns(size_t(nrec), nullptr);
  for (int i = 0; i < nrec; ++i) {
    fns[size_t(i)] = reinterpret_cast<CompiledFn>(psx_overlay_posix_library_entry(handle, m.records[size_t(i)].entry));
    if (!fns[size_t(i)]) {
      set_last_msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                   unsigned(m.records[size_t(i)].entry));
      return done(refuse(handle));
    }
  }
  auto flush_fn = reinterpret_cast<FlushFn>(psx_overlay_posix_library_symbol(handle, "overlay_flush_cycles"));
  if (!flush_fn) {
    set_last_msg("no ABI-v11 cycle flush export in %s", path.c_str());
    return done(refuse(handle));
  }
  if (pair_fn && pair) {
    ++s.pair_aliases;
    set_last_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
    psx_overlay_posix_library_close(handle);
    advance_lazy_gen();
    mark_loaded(path);
    return done(-1);
  }
  if (s.modules >= kModuleCap) {
    set_last_msg("overlay DLL owner table full for %s", path.c_str());
    return done(refuse(handle));
  }
  if (kCandCap - int(s.cands.size()) < nrec) {
    s.dropped += uint64_t(nrec);
    set_last_msg(
        "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
        "coverage is falling back to the interpreter",
        kCandCap, path.c_str(), nrec);
    return done(refuse(handle));
  }
  init_fn(overlay_loader_callbacks());
  const int32_t module = s.modules;
  if (int(s.module_flush.size()) <= module) {
    s.module_flush.resize(size_t(module) + 1, nullptr);
    s.module_handles.resize(size_t(module) + 1, nullptr);
  }
  s.module_flush[size_t(module)] = flush_fn;
  int registered = 0;
  uint64_t dropped = 0;
  for (int i = 0; i < nrec; ++i) {
    const OverlayManifestEntry &rec = m.records[size_t(i)];
    if (!rec.entry || rec.range_count < 1) continue;
    if (tier_held()) {
      tier_update_violations(rec.entry & kPhysMask);
      continue;
    }
    if (int(s.cands.size()) >= kCandCap) {
      ++dropped;
      continue;
    }
    if (!overlay_manifest_entry_valid(&rec)) continue;
    if (register_candidate(rec, fns[size_t(i)], module, tier)) ++registered;
  }
  s.dropped += dropped;
  if (pair_fn && registered == nrec && !find_pair(m, tier) && m.provenance != -1 && nrec > 0 &&
      int(s_pairs.size()) < kPairCap)
    s_pairs.push_back(PairRecord{m.pair_id, m.records, nrec, tier, m.provenance});
  if (dropped)
    set_last_msg(
        "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
        "falling back to the interpreter. Raise CAND_CAP.",
        kCandCap, path.c_str(), registered, static_cast<unsigned long long>(dropped));
  else set_last_msg("loaded %s -> %d manifest candidates", path.c_str(), registered);
  if (!registered) {
    s.module_flush[size_t(module)] = nullptr;
    psx_overlay_posix_library_close(handle);
    return done(0);
  }
  s.module_handles[size_t(module)] = handle;
  advance_lazy_gen();
  mark_loaded(path);
  ++s.modules;
  return done(registered);
}

bool loaded_path(const std::string &p) { return s_loaded_set.count(p) != 0; }

}  // namespace ovl

using namespace ovl;

struct OverlayPublished {
  std::string path;
  void *handle;
};

namespace {

// Canonical cache root; empty when it does not canonicalise.
bool canonical_root(std::string *out) {
  State &s = st();
  if (s.canonical_root.empty()) {
    char buf[PATH_MAX];
    if (!::realpath(s.cache_root.c_str(), buf)) {
      set_last_msg("publication rejected: cache root %s does not canonicalize", s.cache_root.c_str());
      return false;
    }
    std::string r = buf;
    while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
    s.canonical_root = r;
  }
  *out = s.canonical_root;
  return true;
}

bool path_acceptable(const char *path) {
  State &s = st();
  if (!s.active || !path || !*path) return false;
  std::string root;
  if (!canonical_root(&root)) return false;
  char buf[PATH_MAX];
  if (!::realpath(path, buf)) return false;
  const std::string p = buf;
  if (p.size() > 767) return false;
  if (p.size() <= root.size() + 1 || p.compare(0, root.size(), root) != 0) return false;
  if (p[root.size()] != '/' && p[root.size()] != '\\') return false;
  const size_t slash = p.find_last_of("/\\");
  return overlay_module_name_parse(p.c_str() + slash + 1, nullptr, nullptr) != 0;
}

uint32_t env_number(const char *v) { return uint32_t(std::strtoul(v, nullptr, 0)); }

}  // namespace

extern "C" {

int32_t g_overlay_loader_native_offer = 0;

void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash) {
  State &s = st();
  s.hot_sampling = env_flag_set_not_zero("PSX_RUNTIME_PERF_DIAG");
  ensure_tables();
  s.cand_pages.reset(kCandLinks);
  if (++s.range_gen == 0) s.range_gen = 1;  // forgets every cached range lookup
  s.cache_root = std::string(cache_root ? cache_root : "").substr(0, 511);
  s.game_id = std::string(game_id ? game_id : "").substr(0, 63);
  s.config_hash = config_hash;
  s.canonical_root.clear();
  ds_init(s.cache_root.c_str(), s.game_id.c_str());
  overlay_loader_callbacks();
  scan_cache();
  preload_resident();

  if (const char *v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
    std::string text = v;
    int seeded = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find_first_of(" \t,", pos);
      const std::string tok = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      if (tok.empty()) continue;
      const uint32_t a = env_number(tok.c_str()) & kPhysMask;
      if (!a) continue;
      const int before = overlay_loader_native_block_list(nullptr, 0);
      if (overlay_loader_native_block_add(a) > before) ++seeded;
    }
    set_last_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", seeded, seeded == 1 ? "y" : "ies", v);
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_NATIVE_OFF")) {
    s.native_exec = false;
    set_last_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    set_last_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char *v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
    uint32_t n = env_number(v);
    if (n < 1) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    set_last_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char *v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
    const uint32_t n = env_number(v);
    overlay_loader_set_irq_budget(n);
    set_last_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_IRQ_NO_CDROM")) {
    overlay_loader_set_irq_cdrom(1, -1);
    set_last_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    overlay_loader_set_irq_cdrom(-1, 1);
    set_last_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_IRQ_POST_PUMP")) {
    overlay_loader_set_post_pump(1);
    set_last_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  if (env_flag_set_not_zero("PSX_OVERLAY_DIFF")) {
    overlay_loader_set_diff_mode(1);
    set_last_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
    const uint32_t a = env_number(v);
    overlay_loader_set_diff_address(a);
    set_last_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", unsigned(a));
  }
  s.active = true;
  g_overlay_loader_native_offer = 1;
}

int overlay_loader_active(void) { return st().active ? 1 : 0; }

void overlay_loader_rescan(void) {
  State &s = st();
  if (!s.active || !overlay_loads_allowed()) return;
  const uint64_t span = host_span_begin();
  scan_cache();
  preload_resident();
  forget_searched_regions();
  advance_lazy_gen();
  host_span_end(4, span, uint32_t(s.cache.size()));
}

int overlay_loader_load_module(const char *path, void *opened_library) { return load_module(path, opened_library); }

OverlayPublished *overlay_loader_prepare_published(const char *path) {
  if (!path_acceptable(path)) return nullptr;
  char err[512] = {};
  void *h = psx_overlay_posix_library_open(path, err, sizeof err);
  if (!h) {
    set_last_msg("dlopen(%s) failed: %s", path, err);
    return nullptr;
  }
  return new OverlayPublished{path, h};
}

int overlay_loader_commit_published(OverlayPublished *handle) {
  if (!handle) return 0;
  const uint64_t span = host_span_begin();
  int r = 0;
  if (overlay_loads_allowed() && path_acceptable(handle->path.c_str()) && !loaded_path(handle->path)) {
    r = load_module(handle->path.c_str(), handle->handle);
  } else {
    psx_overlay_posix_library_close(handle->handle);
  }
  delete handle;
  host_span_end(3, span, uint32_t(r));
  return r;
}

void overlay_loader_discard_prepared(OverlayPublished *handle) {
  if (!handle) return;
  psx_overlay_posix_library_close(handle->handle);
  delete handle;
}

int overlay_loads_allowed(void) {
  if (tier_held()) {
    sat_inc(s_tw.admission_checks);
    sat_inc(s_tw.blocked_admissions);
    tier_update_violations(0);
    return 0;
  }
  if (st().load_freeze) return 0;
  return psx_svc_netplay_is_resimulating() ? 0 : 1;
}

int overlay_loader_set_load_freeze(int flag) {
  if (!flag && tier_held()) sat_inc(s_tw.blocked_flag_changes);
  st().load_freeze = flag != 0;
  return st().load_freeze ? 1 : 0;
}

int overlay_loader_load_frozen(void) { return (st().load_freeze || tier_held()) ? 1 : 0; }

int overlay_loader_set_native_exec(int on) {
  State &s = st();
  if (tier_held()) {
    if (on) sat_inc(s_tw.blocked_flag_changes);
    return s.native_exec ? 1 : 0;
  }
  s.native_exec = on != 0;
  return s.native_exec ? 1 : 0;
}

int overlay_loader_get_native_exec(void) { return st().native_exec ? 1 : 0; }

int overlay_loader_tier_hold(int holder) {
  if (holder != 0 && holder != 1) return 0;
  State &s = st();
  if (s_tw.holders[holder] == UINT32_MAX) {
    s_tw.overflow = 1;
    return 0;
  }
  if (!tier_held()) {
    s_tw_prev_native = s.native_exec;
    s_tw.begin_frame = s_frame_count;
    s_tw.begin_cycle = psx_get_cycle_count();
    s_tw.begin_candidates = uint32_t(s.cands.size());
    s_tw.begin_modules = uint32_t(s.modules);
    s_tw.begin_native_entries = s.native_entries;
    sat_inc(s_tw.intervals);
    s.native_exec = false;
  }
  ++s_tw.holders[holder];
  tier_update_violations(0);
  return 1;
}

void overlay_loader_tier_release(int holder) {
  if ((holder != 0 && holder != 1) || s_tw.holders[holder] == 0) return;
  State &s = st();
  tier_update_violations(0);
  --s_tw.holders[holder];
  if (tier_held()) return;
  s_tw.end_frame = s_frame_count;
  s_tw.end_cycle = psx_get_cycle_count();
  s_tw.end_candidates = uint32_t(s.cands.size());
  s_tw.end_modules = uint32_t(s.modules);
  s_tw.end_native_entries = s.native_entries;
  s.native_exec = s_tw_prev_native;
}

void overlay_loader_tier_witness(OverlayTierWitness *out) {
  if (!out) return;
  State &s = st();
  *out = s_tw;
  out->native_exec = s.native_exec ? 1 : 0;
  out->load_frozen = uint32_t(overlay_loader_load_frozen());
  out->candidates = uint32_t(s.cands.size());
  out->modules = uint32_t(s.modules);
  out->native_entries = s.native_entries;
  if (tier_held()) {
    out->end_frame = s_frame_count;
    out->end_cycle = psx_get_cycle_count();
    out->end_candidates = out->candidates;
    out->end_modules = out->modules;
    out->end_native_entries = out->native_entries;
  }
}

int overlay_loader_tier_witness_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  OverlayTierWitness w;
  overlay_loader_tier_witness(&w);
  std::string id;
  if (const char *v = std::getenv("PSX_TIER_WITNESS_ID"); v && std::strlen(v) <= 96) {
    id = v;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '_')) {
        id.clear();
        break;
      }
  }
  using ull = unsigned long long;
  const int n = std::snprintf(
      buffer, size_t(size),
      "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"%s\","
      "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,"
      "\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,"
      "\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,"
      "\"blocked_flag_changes\":%llu,"
      "\"begin\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},"
      "\"end\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},"
      "\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
      id.c_str(), w.holders[0], w.holders[1], w.native_exec, w.load_frozen, w.candidates, w.modules,
      ull(w.native_entries), ull(w.intervals), ull(w.admission_checks), ull(w.blocked_admissions),
      ull(w.dispatch_checks), ull(w.blocked_dispatches), ull(w.blocked_flag_changes), ull(w.begin_frame),
      ull(w.begin_cycle), w.begin_candidates, w.begin_modules, ull(w.begin_native_entries), ull(w.end_frame),
      ull(w.end_cycle), w.end_candidates, w.end_modules, ull(w.end_native_entries), w.violations,
      ull(w.first_violation_frame), ull(w.first_violation_cycle), w.first_violation_address, w.overflow);
  if (n < 0 || n >= size) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

const char *overlay_loader_last_msg(void) { return st().last_msg.c_str(); }
const char *overlay_loader_stale_cache_msg(void) { return st().stale_msg.c_str(); }
uint64_t overlay_loader_abi_rejected(void) { return st().abi_rejected; }
int overlay_loader_registered_count(void) { return st().valid_cands; }
int overlay_loader_candidate_count(void) { return int(st().cands.size()); }
int overlay_loader_module_count(void) { return st().modules; }
int overlay_loader_cache_entry_count(void) { return int(st().cache.size()); }
void overlay_loader_check_cache(void) {}

void *psx_overlay_posix_library_open(const char *path, char *message, size_t size) {
  auto fail = [&](const char *text) -> void * {
    if (message && size) std::snprintf(message, size, "%s", text);
    return nullptr;
  };
  if (!path) return fail("no path");
  // Loading a library runs its code: refuse one that other users could have
  // put or changed there.
  // The folders from the library's own up to the cache root count too: a
  // writable one lets others swap what lies below it.
  struct stat sb;
  const char *why = nullptr;
  const std::string &root = st().cache_root;
  std::string dir = dir_of(path);
  while (!why) {
    if (::stat(dir.c_str(), &sb) == 0 && (sb.st_mode & S_IWOTH))
      why = "its folder is writable by other users (loading a library runs its code)";
    const bool under_root =
        !root.empty() && dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/';
    if (!under_root) break;
    dir = dir_of(dir);
  }
  if (!why && ::stat(path, &sb) == 0 && (sb.st_mode & S_IWOTH))
    why = "the file is writable by other users (loading a library runs its code)";
  if (why) {
    std::fprintf(stderr, "kelvantor: refusing to load %s: %s\n", path, why);
    return fail(why);
  }
  void *h = ::dlopen(path, RTLD_LOCAL | RTLD_NOW);
  if (!h) {
    const char *e = ::dlerror();
    return fail(e ? e : "unknown dlopen error");
  }
  return h;
}

void *psx_overlay_posix_library_symbol(void *handle, const char *name) {
  if (!handle || !name) return nullptr;
  return ::dlsym(handle, name);
}

void *psx_overlay_posix_library_entry(void *handle, uint32_t address) {
  char name[32];
  std::snprintf(name, sizeof name, "func_%08X", unsigned(address));
  return psx_overlay_posix_library_symbol(handle, name);
}

int psx_overlay_posix_library_close(void *handle) {
  if (!handle) return 0;
  return ::dlclose(handle);
}

void overlay_loader_reset_for_tests(void) {
  g_overlay_loader_native_offer = 0;
  delete s_state;
  s_state = nullptr;
  s_loaded_set.clear();
  s_pairs.clear();
  s_tw = OverlayTierWitness{};
  s_tw_prev_native = true;
  overlay_dispatch_reset_for_tests();
  overlay_shadow_reset_for_tests();
}

void modules_fill_machine_hooks(void) {
  PsxModuleHooks &h = g_psx_module_hooks;
  h.callbacks = overlay_loader_callbacks;
  h.is_candidate = overlay_loader_is_candidate;
  h.dispatch = overlay_loader_dispatch;
  h.call_native = overlay_loader_call_native;
  h.miss_counts = overlay_loader_miss_counts;
  h.resident_crc_at = psx_overlay_resident_crc_at;
  h.note_code_write = overlay_loader_note_code_write;
  h.active_write_check = overlay_loader_active_write_check;
  h.resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
  h.shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
  h.shadow_diff_active = psx_overlay_shadow_diff_active;
  h.shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
  h.shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
  h.fp_enabled = overlay_fp_enabled;
  h.regs_snap = overlay_regs_snap;
  h.fp_log = overlay_fp_log;
  h.ds_note_read = ds_note_read;
  h.ds_note_write = ds_note_write;
  h.ds_note_dma_write = ds_note_dma_write;
  h.ds_note_thread_switch = ds_note_thread_switch;
}

}  // extern "C"
