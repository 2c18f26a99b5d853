// Test-side writer of input route files: a PSXRTI3 header, extension entries
// through input_route_v3_put_entry (or raw bytes), then the records; and the
// older PSXRTI1 / PSXRTI2 forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state/input_route.h"

namespace kelvantor::test::route {

inline void put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put64(std::vector<uint8_t> &b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}

struct Entry {
  uint32_t tag;
  std::vector<uint8_t> data;
};

inline Entry text(uint32_t tag, const std::string &s) { return {tag, std::vector<uint8_t>(s.begin(), s.end())}; }
inline Entry marker(uint32_t frame, uint8_t kind = 2) {
  Entry e{INPUT_ROUTE_TAG_MARKER, {}};
  put32(e.data, frame);
  e.data.push_back(kind);
  e.data.insert(e.data.end(), 3, 0);
  return e;
}
inline Entry ports(uint8_t count, uint8_t d1, uint8_t d2 = 0) {
  Entry e{INPUT_ROUTE_TAG_PORT_LAYOUT, {count, 0, 0, 0, d1}};
  if (count == 2) e.data.push_back(d2);
  return e;
}
struct Event {
  uint32_t frame;
  uint8_t kind, disc;
};
inline Entry events(const std::vector<Event> &list) {
  Entry e{INPUT_ROUTE_TAG_CONSOLE_EVENTS, {}};
  put32(e.data, uint32_t(list.size()));
  for (const Event &v : list) {
    put32(e.data, v.frame);
    e.data.push_back(v.kind);
    e.data.push_back(v.disc);
    e.data.insert(e.data.end(), 2, 0);
  }
  return e;
}
inline Entry discs(const std::vector<InputRouteDiscEntry> &list) {
  Entry e{INPUT_ROUTE_TAG_DISC_SET, {}};
  put32(e.data, uint32_t(list.size()));
  for (const InputRouteDiscEntry &d : list) {
    e.data.push_back(d.kind);
    e.data.insert(e.data.end(), 3, 0);
    e.data.insert(e.data.end(), d.digest, d.digest + 32);
  }
  return e;
}
inline Entry capacity() {
  Entry e{INPUT_ROUTE_TAG_CAPACITY, {}};
  put32(e.data, 1);
  put32(e.data, 4000000);
  return e;
}
inline Entry checkpoint(const InputRouteCheckpoint &c) {
  Entry e{INPUT_ROUTE_TAG_CHECKPOINT, {}};
  put32(e.data, c.frame);
  put32(e.data, c.reserved);
  put64(e.data, c.cycle);
  e.data.insert(e.data.end(), c.ram_sha256, c.ram_sha256 + 32);
  for (uint64_t h : c.page_hash) put64(e.data, h);
  return e;
}
inline std::vector<Entry> identity(const std::string &pin = std::string(40, '0'), const std::string &mode = "lle") {
  Entry digest{INPUT_ROUTE_TAG_DISC_DIGEST, {2, 0, 0, 0}};
  digest.data.insert(digest.data.end(), 32, 0xAB);
  return {text(INPUT_ROUTE_TAG_BUILD_PIN, pin), text(INPUT_ROUTE_TAG_DISC_SERIAL, "SLUS_000.01"), digest,
          text(INPUT_ROUTE_TAG_BIOS_NAME, "openbios"), text(INPUT_ROUTE_TAG_BOOT_MODE, mode)};
}

// Records: digital words, DualShock records or two-port pairs.
struct Ds {
  uint16_t buttons;
  uint8_t sticks[4];
  uint8_t press;
};

struct V3 {
  uint32_t record_size = 8;
  uint32_t frames = 0;  // 0: the number of records
  uint32_t flags = 0;
  int64_t ext_size = -1;  // -1: computed
  std::vector<Entry> entries;
  std::vector<uint8_t> raw_ext;  // appended after the entries
  std::vector<uint16_t> words;
  std::vector<Ds> ds;
  std::vector<std::pair<uint16_t, uint16_t>> two;
  std::vector<uint8_t> tail;  // bytes after the records

  // Writes the file; false when a write failed.
  bool write(const std::string &path) const {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint64_t ext = raw_ext.size();
    for (const Entry &e : entries) ext += 8 + ((e.data.size() + 3) & ~size_t(3));
    const uint32_t count =
        frames ? frames : uint32_t(!words.empty() ? words.size() : !ds.empty() ? ds.size() : two.size());
    std::vector<uint8_t> h(std::begin("PSXRTI3"), std::end("PSXRTI3"));
    put32(h, 3);
    put32(h, record_size);
    put32(h, count);
    put32(h, flags);
    put32(h, ext_size >= 0 ? uint32_t(ext_size) : uint32_t(ext));
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    for (const Entry &e : entries)
      ok = ok && input_route_v3_put_entry(f, e.tag, e.data.data(), uint32_t(e.data.size()));
    if (!raw_ext.empty()) ok = ok && std::fwrite(raw_ext.data(), 1, raw_ext.size(), f) == raw_ext.size();
    ok = ok && write_records(f);
    if (!tail.empty()) ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    return std::fclose(f) == 0 && ok;
  }

  bool write_records(std::FILE *f) const {
    std::vector<uint8_t> r;
    r.reserve(1 << 20);
    auto flush = [&] {
      const bool ok = std::fwrite(r.data(), 1, r.size(), f) == r.size();
      r.clear();
      return ok;
    };
    bool ok = true;
    for (size_t i = 0; i < words.size(); ++i) {
      put32(r, uint32_t(i + 1));
      put16(r, words[i]);
      put16(r, 0);
      if (r.size() >= (1u << 20)) ok = ok && flush();
    }
    for (size_t i = 0; i < ds.size(); ++i) {
      put32(r, uint32_t(i + 1));
      put16(r, ds[i].buttons);
      r.insert(r.end(), ds[i].sticks, ds[i].sticks + 4);
      r.push_back(ds[i].press);
      r.push_back(0);
    }
    for (size_t i = 0; i < two.size(); ++i) {
      put32(r, uint32_t(i + 1));
      put16(r, two[i].first);
      put16(r, 0);
      put16(r, two[i].second);
      put16(r, 0);
    }
    return ok && flush();
  }
};

inline bool write_bytes(const std::string &path, const std::vector<uint8_t> &b) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// PSXRTI1 (digital words) or PSXRTI2 (DualShock records).
inline bool write_v1(const std::string &path, const std::vector<uint16_t> &words, uint32_t frames_override = 0,
                     const std::vector<uint8_t> &tail = {}) {
  std::vector<uint8_t> b(std::begin("PSXRTI1"), std::end("PSXRTI1"));
  put32(b, 1);
  put32(b, 8);
  put32(b, frames_override ? frames_override : uint32_t(words.size()));
  put32(b, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    put32(b, uint32_t(i + 1));
    put16(b, words[i]);
    put16(b, 0);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return write_bytes(path, b);
}

inline bool write_v2(const std::string &path, const std::vector<Ds> &records, uint32_t frames_override = ~0u) {
  std::vector<uint8_t> b(std::begin("PSXRTI2"), std::end("PSXRTI2"));
  put32(b, 2);
  put32(b, 12);
  put32(b, frames_override != ~0u ? frames_override : uint32_t(records.size()));
  put32(b, 0);
  for (size_t i = 0; i < records.size(); ++i) {
    put32(b, uint32_t(i + 1));
    put16(b, records[i].buttons);
    b.insert(b.end(), records[i].sticks, records[i].sticks + 4);
    b.push_back(records[i].press);
    b.push_back(0);
  }
  return write_bytes(path, b);
}

// A small valid replay: ten DualShock records, the identity, an anchor (or
// power-on with an empty card set), a name, the END marker and checkpoint;
// with `thumb_argb` non-zero, a 128 x 96 thumbnail of that colour.
inline Entry u32_entry(uint32_t tag, uint32_t v) {
  Entry e{tag, {}};
  put32(e.data, v);
  return e;
}
inline V3 replay_file(bool power_on, const std::string &name = "name", uint32_t thumb_argb = 0) {
  V3 v;
  v.record_size = 12;
  for (int i = 0; i < 10; ++i) v.ds.push_back(Ds{uint16_t(i < 5 ? 0xFFFF : 0xBFFF), {0x80, 0x80, 0x80, 0x80}, 0});
  v.entries = identity();
  if (power_on) {
    v.entries.push_back(u32_entry(REPLAY_TAG_POWER_ON, 0));
    v.entries.push_back(u32_entry(REPLAY_TAG_CARDS, 0));
  } else {
    v.entries.push_back(Entry{REPLAY_TAG_ANCHOR, {1, 2, 3, 4, 5}});
  }
  v.entries.push_back(text(REPLAY_TAG_NAME, name));
  if (thumb_argb) {
    Entry t{REPLAY_TAG_THUMBNAIL, {}};
    put16(t.data, 128);
    put16(t.data, 96);
    for (int i = 0; i < 128 * 96; ++i) put32(t.data, thumb_argb);
    v.entries.push_back(t);
  }
  v.entries.push_back(marker(10, REPLAY_MARKER_END));
  InputRouteCheckpoint c{};
  c.frame = 10;
  v.entries.push_back(checkpoint(c));
  return v;
}

}  // namespace kelvantor::test::route
