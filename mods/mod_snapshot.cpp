// The mod snapshot registry: named providers, guards and loaded observers
// that plugins register, the "MSNP" section built from the active providers
// and the layout cookie the machine snapshot folds into its header.
//
// Section: "MSNP", version 1, record count (1..64), reserved 0, then per
// record tag, name length (1..96), data size, the name bytes and the data;
// names strictly ascending; 16 bytes to 16 MiB in all. Little-endian.
#include "mods/mod_snapshot.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/pst_cursor.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"

namespace {

constexpr int kMaxEntries = 64;
constexpr int kMaxLegacyGuards = 8;
constexpr int kMaxObservers = 64;
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kRecordHeadBytes = 12;
constexpr uint32_t kMaxSectionBytes = 16u * 1024u * 1024u;
constexpr size_t kMaxNameBytes = 96;

using SizeFn = uint32_t (*)(void);
using WriteFn = int (*)(uint8_t *, uint32_t);
using ValidateFn = int (*)(const uint8_t *, uint32_t);
using ReadFn = void (*)(const uint8_t *, uint32_t);
using ReadyFn = int (*)(void);
using ObserverFn = void (*)(const uint8_t *, uint32_t);

struct Entry {
  std::string name;
  uint32_t tag = 0;
  SizeFn size = nullptr;
  WriteFn write = nullptr;
  ValidateFn validate = nullptr;
  ReadFn read = nullptr;
  ReadyFn ready = nullptr;
  bool guard = false;
};

struct Observer {
  std::string name;
  ObserverFn callback = nullptr;
};

Entry s_registry[kMaxEntries];
int s_registry_count = 0;
int s_legacy_guards = 0;
Observer s_observers[kMaxObservers];
int s_observer_count = 0;

bool name_valid(const char *name) {
  return name && std::strlen(name) <= kMaxNameBytes && KelvantorV4::mod_plugin_id_valid(name);
}

bool entry_active(const Entry &e) { return mod_runtime_snapshot_package_active(e.name.c_str()) != 0; }
bool active_provider(const Entry &e) { return !e.guard && entry_active(e); }

int find_entry(const char *name, size_t length) {
  const std::string key(name, length);
  for (int i = 0; i < s_registry_count; ++i)
    if (s_registry[i].name == key) return i;
  return -1;
}

// Inserts at the sorted position; the caller checked room and uniqueness.
void insert_sorted(Entry entry) {
  int at = s_registry_count;
  while (at > 0 && std::strcmp(s_registry[at - 1].name.c_str(), entry.name.c_str()) > 0) {
    s_registry[at] = s_registry[at - 1];
    --at;
  }
  s_registry[at] = std::move(entry);
  ++s_registry_count;
}

bool all_ready() {
  for (int i = 0; i < s_registry_count; ++i) {
    const Entry &e = s_registry[i];
    if (e.ready && entry_active(e) && !e.ready()) return false;
  }
  return true;
}

// FNV-1a-32 over the contributing entries' names (with their NUL) and tags.
// `legacy_mask` selects legacy guards (bit i: the i-th legacy guard in
// registry order) that contribute as if they were active providers.
uint32_t cookie_with(uint32_t legacy_mask) {
  uint32_t h = 0x811C9DC5u;
  bool any = false;
  int legacy_index = 0;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x01000193u; };
  for (int i = 0; i < s_registry_count; ++i) {
    const Entry &e = s_registry[i];
    bool contributes = false;
    if (e.guard) {
      if (e.tag == 0) continue;
      contributes = (legacy_mask >> legacy_index) & 1u;
      ++legacy_index;
    } else {
      contributes = entry_active(e);
    }
    if (!contributes) continue;
    any = true;
    for (char c : e.name) mix(uint8_t(c));
    mix(0);
    for (int b = 0; b < 4; ++b) mix(uint8_t(e.tag >> (8 * b)));
  }
  if (!any) return 0;
  return h == 0 ? 1 : h;
}

// The section header and each record's head, written and read through the
// same routines; the name and the provider's bytes follow each head.
template <class IO>
void mod_visit_header(IO &io, uint32_t &records) {
  io.mark_u32(kMagic);
  io.mark_u32(1);
  io.u32(records);
  io.mark_u32(0);
}

struct RecordHead {
  uint32_t tag = 0, name_length = 0, data_size = 0;
};

template <class IO>
void mod_visit_record_head(IO &io, RecordHead &h) {
  io.u32(h.tag);
  io.u32(h.name_length);
  io.u32(h.data_size);
}

struct ParsedRecord {
  int entry;
  const uint8_t *data;
  uint32_t size;
};

// Checks the whole section against the registry; on success fills `out`
// (at most 64 records) and `count`. Reads nothing outside [data, data+size).
bool parse(const uint8_t *data, size_t size, ParsedRecord *out, int *count) {
  if (!data || size < kHeaderBytes || size > kMaxSectionBytes) return false;
  PstReadVisitor io{pst_read_cursor(data, size)};
  uint32_t records = 0;
  mod_visit_header(io, records);
  if (!io.ok) return false;
  if (records < 1 || records > uint32_t(kMaxEntries)) return false;
  int providers_active = 0;
  for (int i = 0; i < s_registry_count; ++i)
    if (active_provider(s_registry[i])) ++providers_active;
  if (records < uint32_t(providers_active)) return false;

  int provider_records = 0;
  const uint8_t *previous_name = nullptr;
  size_t previous_length = 0;
  for (uint32_t r = 0; r < records; ++r) {
    RecordHead h;
    mod_visit_record_head(io, h);
    if (!io.ok || h.name_length < 1 || h.name_length > kMaxNameBytes) return false;
    const uint8_t *name = io.span(h.name_length);
    if (!name) return false;
    const int entry = find_entry(reinterpret_cast<const char *>(name), h.name_length);
    if (entry < 0) return false;
    const Entry &e = s_registry[entry];
    if (e.tag == 0 || e.tag != h.tag) return false;
    if (previous_name) {
      const int c = std::memcmp(previous_name, name, previous_length < h.name_length ? previous_length : h.name_length);
      if (c > 0 || (c == 0 && previous_length >= h.name_length)) return false;
    }
    if (!e.guard) {
      if (!entry_active(e)) return false;
      ++provider_records;
    }
    const uint8_t *bytes = io.span(h.data_size);
    if (!bytes) return false;
    out[r] = {entry, bytes, h.data_size};
    previous_name = name;
    previous_length = h.name_length;
  }
  if (!io.at_end() || provider_records != providers_active) return false;
  *count = int(records);
  return true;
}

bool section_valid(const uint8_t *data, size_t size) {
  ParsedRecord records[kMaxEntries];
  int count = 0;
  if (!parse(data, size, records, &count)) return false;
  for (int i = 0; i < count; ++i) {
    const Entry &e = s_registry[records[i].entry];
    if (!e.validate || !e.validate(records[i].data, records[i].size)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t psx_mod_register_snapshot_provider(const char *name, const PSXModSnapshotProvider *provider) {
  if (!name_valid(name) || !provider || provider->tag == 0 || !provider->size || !provider->write ||
      !provider->validate || !provider->read)
    return 0;
  if (s_registry_count >= kMaxEntries || find_entry(name, std::strlen(name)) >= 0) return 0;
  Entry e;
  e.name = name;
  e.tag = provider->tag;
  e.size = provider->size;
  e.write = provider->write;
  e.validate = provider->validate;
  e.read = provider->read;
  e.ready = provider->ready;
  insert_sorted(std::move(e));
  return 1;
}

int32_t psx_mod_register_snapshot_guard(const char *name, int (*ready)(void), uint32_t legacy_tag,
                                        int (*legacy_validate)(const uint8_t *data, uint32_t size)) {
  if (!name_valid(name) || s_registry_count >= kMaxEntries) return 0;
  if ((legacy_tag == 0) != (legacy_validate == nullptr)) return 0;
  if (legacy_tag && s_legacy_guards >= kMaxLegacyGuards) return 0;
  if (find_entry(name, std::strlen(name)) >= 0) return 0;
  Entry e;
  e.name = name;
  e.tag = legacy_tag;
  e.validate = legacy_validate;
  e.ready = ready;
  e.guard = true;
  insert_sorted(std::move(e));
  if (legacy_tag) ++s_legacy_guards;
  return 1;
}

int32_t psx_mod_register_snapshot_loaded_observer(const char *name,
                                                  void (*callback)(const uint8_t *snapshot, uint32_t size)) {
  if (!name_valid(name) || !callback || s_observer_count >= kMaxObservers) return 0;
  for (int i = 0; i < s_observer_count; ++i)
    if (s_observers[i].name == name) return 0;
  s_observers[s_observer_count++] = {name, callback};
  return 1;
}

int psx_mod_snapshot_ready(void) { return all_ready() ? 1 : 0; }

uint32_t psx_mod_snapshot_layout_cookie(void) { return cookie_with(0); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  if (s_registry_count == 0) return cookie == 0 ? 1 : 0;
  const uint32_t subsets = 1u << s_legacy_guards;
  for (uint32_t mask = 0; mask < subsets; ++mask)
    if (cookie_with(mask) == cookie) return 1;
  return 0;
}

int psx_mod_snapshot_capture(uint8_t **data, size_t *size) {
  if (!data || !size) return 0;
  *data = nullptr;
  *size = 0;
  if (s_registry_count == 0) return 1;
  if (!all_ready()) return 0;
  int providers[kMaxEntries];
  uint32_t sizes[kMaxEntries];
  int count = 0;
  for (int i = 0; i < s_registry_count; ++i)
    if (active_provider(s_registry[i])) providers[count++] = i;
  if (count == 0) return 1;

  uint64_t total = kHeaderBytes;
  for (int k = 0; k < count; ++k) {
    const Entry &e = s_registry[providers[k]];
    sizes[k] = e.size();
    total += kRecordHeadBytes + e.name.size() + uint64_t(sizes[k]);
    if (total > kMaxSectionBytes) return 0;
  }
  auto *buffer = static_cast<uint8_t *>(std::malloc(size_t(total)));
  if (!buffer) return 0;
  auto fail = [buffer]() {
    std::free(buffer);
    return 0;
  };
  PstWriteVisitor io{PstCursor{buffer, buffer + total, 0}};
  uint32_t records = uint32_t(count);
  mod_visit_header(io, records);
  for (int k = 0; io.ok && k < count; ++k) {
    const Entry &e = s_registry[providers[k]];
    if (e.size() != sizes[k]) return fail();
    RecordHead h{e.tag, uint32_t(e.name.size()), sizes[k]};
    mod_visit_record_head(io, h);
    io.bytes(e.name.data(), e.name.size());
    if (!io.ok || size_t(io.c.end - io.c.position) < sizes[k]) return fail();
    if (!e.write(io.c.position, sizes[k])) return fail();
    io.bytes(nullptr, sizes[k]);
  }
  if (!io.ok || io.c.total != total || io.c.position != buffer + total) return fail();
  // The set of active providers, readiness and sizes must not have moved
  // while the providers wrote.
  int again = 0;
  for (int i = 0; i < s_registry_count; ++i) {
    if (!active_provider(s_registry[i])) continue;
    if (again >= count || providers[again] != i) return fail();
    ++again;
  }
  if (again != count || !all_ready()) return fail();
  for (int k = 0; k < count; ++k)
    if (s_registry[providers[k]].size() != sizes[k]) return fail();
  if (!section_valid(buffer, size_t(total))) return fail();
  *data = buffer;
  *size = size_t(total);
  return 1;
}

int psx_mod_snapshot_validate(const uint8_t *data, size_t size) { return section_valid(data, size) ? 1 : 0; }

int psx_mod_snapshot_read(const uint8_t *data, size_t size) {
  ParsedRecord records[kMaxEntries];
  int count = 0;
  if (!parse(data, size, records, &count)) return 0;
  for (int i = 0; i < count; ++i) {
    const Entry &e = s_registry[records[i].entry];
    if (!e.guard) e.read(records[i].data, records[i].size);
  }
  return 1;
}

void psx_mod_snapshot_notify_loaded(const uint8_t *data, size_t size) {
  if (!data || size == 0 || size > 0xFFFFFFFFu) return;
  ObserverFn called[kMaxObservers];
  int called_count = 0;
  for (int i = 0; i < s_observer_count; ++i) {
    const Observer &o = s_observers[i];
    if (!mod_runtime_snapshot_package_active(o.name.c_str())) continue;
    bool seen = false;
    for (int k = 0; k < called_count; ++k)
      if (called[k] == o.callback) seen = true;
    if (seen) continue;
    called[called_count++] = o.callback;
    o.callback(data, uint32_t(size));
  }
}

void psx_mod_snapshot_clear_for_tests(void) {
  for (int i = 0; i < s_registry_count; ++i) s_registry[i] = Entry{};
  s_registry_count = 0;
  s_legacy_guards = 0;
  for (int i = 0; i < s_observer_count; ++i) s_observers[i] = Observer{};
  s_observer_count = 0;
}

}  // extern "C"
