#include "state/input_route.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/hash.h"
#include "core/le_bytes.h"
#include "state/state_util.h"

namespace {

InputRouteMarker s_markers[INPUT_ROUTE_MAX_MARKERS];

bool read_exact(std::FILE *file, void *out, size_t n) { return n == 0 || std::fread(out, 1, n, file) == n; }

bool at_clean_end(std::FILE *file) { return std::fgetc(file) == EOF && !std::ferror(file); }

// Reads `n` bytes and throws them away.
bool skip_bytes(std::FILE *file, uint64_t n) {
  uint8_t scratch[4096];
  while (n) {
    const size_t piece = n > sizeof scratch ? sizeof scratch : size_t(n);
    if (std::fread(scratch, 1, piece, file) != piece) return false;
    n -= piece;
  }
  return true;
}

bool all_zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

const char *read_v1_header(std::FILE *file, const char *magic, uint32_t version, uint32_t record_size,
                           const char *count_error, uint32_t *frames) {
  uint8_t h[24];
  if (!read_exact(file, h, sizeof h)) return "short header";
  if (std::memcmp(h, magic, 8) != 0 || le32(h + 8) != version || le32(h + 12) != record_size) return "header identity";
  const uint32_t count = le32(h + 16);
  if (count < 1 || count > INPUT_ROUTE_MAX_FRAMES_V1 || le32(h + 20) != 0) return count_error;
  *frames = count;
  return nullptr;
}

const char *read_two_port_records(std::FILE *file, uint32_t frame_count, InputRouteTwoPortRun *runs,
                                  uint32_t *step_count, uint32_t capacity) {
  uint32_t used = 0;
  for (uint32_t f = 1; f <= frame_count; ++f) {
    uint8_t r[12];
    if (!read_exact(file, r, sizeof r)) return "short two-port record";
    if (le32(r) != f) return "two-port record sequence";
    if (le_bytes::get16(r + 6) != 0 || le_bytes::get16(r + 10) != 0) return "two-port record reserved";
    const uint16_t p1 = le_bytes::get16(r + 4), p2 = le_bytes::get16(r + 8);
    if (used && runs[used - 1].port1 == p1 && runs[used - 1].port2 == p2) {
      ++runs[used - 1].count;
      continue;
    }
    if (used == capacity) return "step capacity";
    runs[used++] = InputRouteTwoPortRun{1, p1, p2};
  }
  *step_count = used;
  return nullptr;
}

struct Scratch {
  void operator()(InputRouteCheckpoint *p) const { std::free(p); }
};

struct Walk {
  std::FILE *file;
  InputRouteInfo info;
  InputRouteMarker *markers;
  InputRouteCheckpoint *checkpoints;
  std::unique_ptr<InputRouteCheckpoint, Scratch> scratch;
  bool have_ports = false, have_events = false, have_discs = false, have_capacity = false, have_digest = false;
  uint32_t identity_seen = 0;    // bit per identity entry
  ReplayInfo *replay = nullptr;  // set for the replay reader
  long start = 0;                // the route's first byte
  bool have_settings = false, have_digests = false, have_thumb = false, have_name = false, have_product = false;
};

// Printable text of `L` bytes (0x20..0x7E or "\n") into `out`.
const char *replay_text(Walk &w, uint32_t L, uint32_t max, char *out, const char *length_error, const char *short_error,
                        const char *byte_error) {
  if (L < 1 || L > max) return length_error;
  if (!read_exact(w.file, out, L)) return short_error;
  for (uint32_t i = 0; i < L; ++i) {
    const uint8_t c = uint8_t(out[i]);
    if (!((c >= 0x20 && c <= 0x7E) || c == '\n')) return byte_error;
  }
  out[L] = 0;
  return nullptr;
}

// The replay entries; `handled` is cleared for every other tag.
const char *handle_replay_entry(Walk &w, uint32_t tag, uint32_t L, bool *handled) {
  ReplayInfo &r = *w.replay;
  std::FILE *file = w.file;
  *handled = true;
  const int64_t here = int64_t(std::ftell(file)) - w.start;
  switch (tag) {
    case REPLAY_TAG_ANCHOR:
      if (r.anchor_present) return "duplicate replay anchor";
      if (L == 0) return "replay anchor length";
      if (!skip_bytes(file, L)) return "short replay anchor";
      r.anchor_present = 1;
      r.anchor_offset = here;
      r.anchor_length = L;
      return nullptr;
    case REPLAY_TAG_SETTINGS: {
      if (w.have_settings) return "duplicate replay settings";
      if (const char *e = replay_text(w, L, REPLAY_SETTINGS_MAX, r.settings, "replay settings length",
                                      "short replay settings", "replay settings byte"))
        return e;
      w.have_settings = true;
      r.settings_length = L;
      return nullptr;
    }
    case REPLAY_TAG_DIGESTS: {
      if (w.have_digests) return "duplicate replay digests";
      uint8_t c[4];
      if (L < 4 || !read_exact(file, c, 4)) return "replay digests length";
      const uint32_t n = le32(c);
      if (uint64_t(n) > uint64_t(w.info.frame_count) + 1 || uint64_t(L) != 20ull * n + 4)
        return "replay digests length";
      if (!skip_bytes(file, L - 4)) return "short replay digests";
      w.have_digests = true;
      r.digest_count = n;
      r.digests_length = L;
      r.digests_offset = here;
      return nullptr;
    }
    case REPLAY_TAG_POWER_ON: {
      if (r.power_on_present) return "duplicate replay power-on";
      uint8_t v[4];
      if (L != 4 || !read_exact(file, v, 4)) return "replay power-on length";
      if (le32(v)) return "replay power-on vblank";
      r.power_on_present = 1;
      return nullptr;
    }
    case REPLAY_TAG_CARDS: {
      if (r.cards_present) return "duplicate replay cards";
      uint8_t v[4];
      if (L < 4 || !read_exact(file, v, 4)) return "replay cards length";
      const uint32_t mask = le32(v);
      const uint32_t count = (mask & 1u) + ((mask >> 1) & 1u);
      if (mask > 3 || uint64_t(L) != 4ull + uint64_t(REPLAY_CARD_BYTES) * count) return "replay cards length";
      if (!skip_bytes(file, L - 4)) return "short replay cards";
      r.cards_present = 1;
      r.card_mask = mask;
      r.cards_offset = here + 4;
      return nullptr;
    }
    case REPLAY_TAG_THUMBNAIL: {
      if (w.have_thumb) return "duplicate replay thumbnail";
      uint8_t v[4];
      if (L < 4 || L > REPLAY_THUMB_MAX_BYTES || !read_exact(file, v, 4)) return "replay thumbnail length";
      const uint32_t width = le_bytes::get16(v), height = le_bytes::get16(v + 2);
      if (!width || !height || uint64_t(L) != 4ull + 4ull * width * height) return "replay thumbnail length";
      if (!skip_bytes(file, L - 4)) return "short replay thumbnail";
      w.have_thumb = true;
      r.thumb_width = width;
      r.thumb_height = height;
      r.thumb_offset = here + 4;
      return nullptr;
    }
    case REPLAY_TAG_NAME: {
      if (w.have_name) return "duplicate replay name";
      if (L < 1 || L > REPLAY_NAME_MAX || !read_exact(file, r.name, L)) return "replay name length";
      for (uint32_t i = 0; i < L; ++i)
        if (uint8_t(r.name[i]) < 0x20 || uint8_t(r.name[i]) == 0x7F) return "replay name byte";
      r.name[L] = 0;
      w.have_name = true;
      return nullptr;
    }
    case REPLAY_TAG_PRODUCT:
      if (w.have_product) return "duplicate replay product";
      if (L < 1 || L > REPLAY_PRODUCT_MAX) return "replay product length";
      if (const char *e = replay_text(w, L, REPLAY_PRODUCT_MAX, r.product, "replay product length",
                                      "replay product length", "replay product byte"))
        return e;
      w.have_product = true;
      return nullptr;
    default: *handled = false; return nullptr;
  }
}

// Handles one entry's payload of length L; the padding is read by the caller.
const char *handle_entry(Walk &w, uint32_t tag, uint32_t L) {
  InputRouteInfo &info = w.info;
  std::FILE *file = w.file;
  if (w.replay) {
    bool handled = false;
    const char *e = handle_replay_entry(w, tag, L, &handled);
    if (handled) return e;
  }
  switch (tag) {
    case INPUT_ROUTE_TAG_PORT_LAYOUT: {
      if (w.have_ports) return "duplicate port layout";
      uint8_t p[6];
      if ((L != 5 && L != 6) || !read_exact(file, p, L)) return "port layout length";
      const uint8_t count = p[0];
      if ((count != 1 && count != 2) || p[1] || p[2] || p[3] || L != uint32_t(count) + 4u) return "port layout";
      for (uint32_t i = 0; i < count; ++i)
        if (p[4 + i] > 2) return "port device";
      const uint8_t d1 = p[4], d2 = count == 2 ? p[5] : 0;
      if (info.record_size != 4u + 4u * d1 + 4u * d2) return "port record size";
      w.have_ports = true;
      info.port_count = count;
      info.port1_device = d1;
      info.port2_device = d2;
      return nullptr;
    }
    case INPUT_ROUTE_TAG_CONSOLE_EVENTS: {
      if (w.have_events) return "duplicate console events";
      uint8_t c[4];
      if (L < 4 || !read_exact(file, c, 4)) return "console events length";
      const uint32_t count = le32(c);
      if (count > INPUT_ROUTE_MAX_EVENTS || uint64_t(L) != 8ull * count + 4ull) return "console events length";
      uint32_t previous = 0;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[8];
        if (!read_exact(file, e, 8)) return "short console event";
        const uint32_t frame = le32(e);
        if (e[6] || e[7] || frame > info.frame_count || frame < previous) return "console event frame/reserved/order";
        const uint8_t kind = e[4], disc = e[5];
        if (kind < 1 || kind > 4) return "console event kind";
        if ((kind <= 2 && disc != 0) || (kind >= 3 && disc == 0)) return "console event disc";
        previous = frame;
        info.console_events[i] = InputRouteConsoleEvent{frame, kind, disc};
      }
      info.console_event_count = count;
      w.have_events = true;
      return nullptr;
    }
    case INPUT_ROUTE_TAG_DISC_SET: {
      if (w.have_discs) return "duplicate disc set";
      uint8_t c[4];
      if (L < 4 || !read_exact(file, c, 4)) return "disc set length";
      const uint32_t count = le32(c);
      if (count < 1 || count > INPUT_ROUTE_MAX_DISCS || uint64_t(L) != 36ull * count + 4ull) return "disc set length";
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t d[36];
        if (!read_exact(file, d, 36)) return "short disc set";
        if ((d[0] != 1 && d[0] != 2) || d[1] || d[2] || d[3]) return "disc set kind/reserved";
        info.discs[i].kind = d[0];
        std::memcpy(info.discs[i].digest, d + 4, 32);
      }
      info.disc_count = count;
      w.have_discs = true;
      return nullptr;
    }
    case INPUT_ROUTE_TAG_CAPACITY: {
      if (w.have_capacity) return "duplicate capacity admission";
      uint8_t c[8];
      if (L != 8 || !read_exact(file, c, 8) || le32(c) != 1 || le32(c + 4) != INPUT_ROUTE_MAX_FRAMES_V3)
        return "capacity admission";
      w.have_capacity = true;
      info.capacity_admitted = 1;
      return nullptr;
    }
    case INPUT_ROUTE_TAG_BUILD_PIN: {
      if (const char *e = input_route_v3_text(file, L, info.build_pin)) return e;
      w.identity_seen |= 1u;
      if (L != 40) return "pin length";
      for (uint32_t i = 0; i < 40; ++i) {
        const char ch = info.build_pin[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return "pin hex";
      }
      return nullptr;
    }
    case INPUT_ROUTE_TAG_DISC_SERIAL:
      if (const char *e = input_route_v3_text(file, L, info.disc_serial)) return e;
      w.identity_seen |= 2u;
      return nullptr;
    case INPUT_ROUTE_TAG_BIOS_NAME:
      if (const char *e = input_route_v3_text(file, L, info.bios_name)) return e;
      w.identity_seen |= 8u;
      return nullptr;
    case INPUT_ROUTE_TAG_BOOT_MODE: {
      if (const char *e = input_route_v3_text(file, L, info.boot_mode)) return e;
      w.identity_seen |= 16u;
      const char *m = info.boot_mode;
      if (std::strcmp(m, "lle") && std::strcmp(m, "hle") && std::strcmp(m, "hle-calls") && std::strcmp(m, "hle-boot"))
        return "boot mode";
      return nullptr;
    }
    case INPUT_ROUTE_TAG_DISC_DIGEST: {
      if (w.have_digest) return "duplicate identity tag";
      uint8_t d[36];
      if (L != 36 || !read_exact(file, d, 36)) return "disc digest length";
      if ((d[0] != 1 && d[0] != 2) || d[1] || d[2] || d[3]) return "disc digest kind";
      w.have_digest = true;
      w.identity_seen |= 4u;
      info.disc_digest_kind = d[0];
      std::memcpy(info.disc_digest, d + 4, 32);
      return nullptr;
    }
    case INPUT_ROUTE_TAG_MARKER: {
      uint8_t m[8];
      if (L != 8 || !read_exact(file, m, 8)) return "marker length";
      const uint32_t frame = le32(m);
      const uint8_t top_kind = w.replay ? REPLAY_MARKER_END : 2;
      if (m[4] < 1 || m[4] > top_kind || m[5] || m[6] || m[7]) return "marker kind";
      if (frame > info.frame_count) return "marker frame";
      if (info.marker_count && frame <= w.markers[info.marker_count - 1].frame) return "marker order";
      if (info.marker_count >= INPUT_ROUTE_MAX_MARKERS) return "marker capacity";
      w.markers[info.marker_count++] = InputRouteMarker{frame, m[4]};
      return nullptr;
    }
    case INPUT_ROUTE_TAG_CHECKPOINT: {
      if (info.checkpoint_count >= INPUT_ROUTE_MAX_CHECKPOINTS || !w.checkpoints) return "checkpoint capacity";
      if (L != INPUT_ROUTE_CHECKPOINT_BYTES) return "checkpoint length";
      if (!w.scratch) {
        w.scratch.reset(static_cast<InputRouteCheckpoint *>(std::malloc(sizeof(InputRouteCheckpoint))));
        if (!w.scratch) return "checkpoint memory";
      }
      uint8_t *raw = reinterpret_cast<uint8_t *>(w.scratch.get());
      if (!read_exact(file, raw, INPUT_ROUTE_CHECKPOINT_BYTES)) return "short checkpoint";
      InputRouteCheckpoint c{};
      c.frame = le32(raw);
      c.reserved = le32(raw + 4);
      c.cycle = le_bytes::get64(raw + 8);
      std::memcpy(c.ram_sha256, raw + 16, 32);
      for (uint32_t i = 0; i < INPUT_ROUTE_PAGES; ++i) c.page_hash[i] = le_bytes::get64(raw + 48 + 8 * i);
      if (c.reserved) return "checkpoint reserved";
      if (c.frame > info.frame_count) return "checkpoint frame";
      if (info.checkpoint_count && c.frame <= w.checkpoints[info.checkpoint_count - 1].frame) return "checkpoint order";
      w.checkpoints[info.checkpoint_count++] = c;
      return nullptr;
    }
    default: break;
  }
  if (tag & 0x80000000u) {
    const uint32_t bare = tag & 0x7FFFFFFFu;
    if (bare >= 0x100 && bare <= 0x1FF) return "unsupported identity/marker tag";
    if (!skip_bytes(file, L)) return "short extension payload";
    return nullptr;
  }
  return "unsupported mandatory extension tag";
}

}  // namespace

InputRouteMarker *input_route_marker_table() { return s_markers; }

const char *input_route_read_records_capacity(std::FILE *file, uint32_t frame_count, InputRouteRun *runs,
                                              uint32_t *step_count, uint32_t capacity) {
  uint32_t used = 0;
  for (uint32_t f = 1; f <= frame_count; ++f) {
    uint8_t r[8];
    if (!read_exact(file, r, sizeof r)) return "short record";
    if (le32(r) != f || r[6] || r[7]) return "record sequence/reserved";
    const uint16_t b = le_bytes::get16(r + 4);
    if (used && runs[used - 1].buttons == b) {
      ++runs[used - 1].count;
      continue;
    }
    if (used == capacity) return "step capacity";
    runs[used++] = InputRouteRun{1, b};
  }
  *step_count = used;
  return nullptr;
}

const char *input_dualshock_route_read_records_capacity(std::FILE *file, uint32_t frame_count,
                                                        InputRouteDualShockRun *runs, uint32_t *step_count,
                                                        uint32_t capacity) {
  uint32_t used = 0;
  for (uint32_t f = 1; f <= frame_count; ++f) {
    uint8_t r[12];
    if (!read_exact(file, r, sizeof r)) return "short record";
    if (le32(r) != f || r[10] > 1 || r[11]) return "record sequence/button/reserved";
    InputRouteDualShockRun run{1, le_bytes::get16(r + 4), {r[6], r[7], r[8], r[9]}, r[10]};
    if (used) {
      const InputRouteDualShockRun &last = runs[used - 1];
      if (last.buttons == run.buttons && std::memcmp(last.sticks, run.sticks, 4) == 0 &&
          last.analog_press == run.analog_press) {
        ++runs[used - 1].count;
        continue;
      }
    }
    if (used == capacity) return "step capacity";
    runs[used++] = run;
  }
  *step_count = used;
  return nullptr;
}

const char *input_route_read(std::FILE *file, InputRouteRun *runs, uint32_t *step_count, uint32_t *frame_count) {
  if (step_count) *step_count = 0;
  if (frame_count) *frame_count = 0;
  if (!file || !runs || !step_count || !frame_count) return "unseekable route";
  uint32_t frames = 0, steps = 0;
  if (const char *e = read_v1_header(file, "PSXRTI1\0", 1, 8, "frame count", &frames)) return e;
  if (const char *e = input_route_read_records_capacity(file, frames, runs, &steps, INPUT_ROUTE_STEP_CAPACITY))
    return e;
  if (!at_clean_end(file)) return "trailing bytes/read error";
  *step_count = steps;
  *frame_count = frames;
  return nullptr;
}

const char *input_dualshock_route_read(std::FILE *file, InputRouteDualShockRun *runs, uint32_t *step_count,
                                       uint32_t *frame_count) {
  if (step_count) *step_count = 0;
  if (frame_count) *frame_count = 0;
  if (!file || !runs || !step_count || !frame_count) return "unseekable route";
  uint32_t frames = 0, steps = 0;
  if (const char *e = read_v1_header(file, "PSXRTI2\0", 2, 12, "frame count/reserved", &frames)) return e;
  if (const char *e =
          input_dualshock_route_read_records_capacity(file, frames, runs, &steps, INPUT_ROUTE_STEP_CAPACITY))
    return e;
  if (!at_clean_end(file)) return "trailing bytes/read error";
  *step_count = steps;
  *frame_count = frames;
  return nullptr;
}

const char *input_route_v3_text(std::FILE *file, uint32_t length, char buffer[128]) {
  if (buffer[0]) return "duplicate identity tag";
  if (length < 1 || length > 127) return "identity text length";
  char text[128];
  if (!read_exact(file, text, length)) return "short identity text";
  for (uint32_t i = 0; i < length; ++i)
    if (uint8_t(text[i]) < 0x20 || uint8_t(text[i]) > 0x7E) return "identity text byte";
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return nullptr;
}

namespace {

const char *read_v3(std::FILE *file, InputRouteInfo *info, InputRouteRun *digital, InputRouteDualShockRun *dualshock,
                    InputRouteTwoPortRun *two_port, InputRouteMarker *markers, InputRouteCheckpoint *checkpoints,
                    ReplayInfo *replay) {
  if (info) std::memset(info, 0, sizeof *info);
  if (replay) std::memset(replay, 0, sizeof *replay);
  if (!file || !info || !markers) return "unseekable route";
  const long start = std::ftell(file);
  if (start < 0) return "unseekable route";
  uint8_t h[28];
  if (!read_exact(file, h, sizeof h)) return "short header";
  if (std::memcmp(h, "PSXRTI3\0", 8) != 0 || le32(h + 8) != 3) return "header identity";
  auto w = std::make_unique<Walk>();
  w->file = file;
  w->markers = markers;
  w->checkpoints = checkpoints;
  w->start = start;
  std::unique_ptr<ReplayInfo> replay_walk;
  if (replay) {
    replay_walk = std::make_unique<ReplayInfo>();
    std::memset(replay_walk.get(), 0, sizeof(ReplayInfo));
    w->replay = replay_walk.get();
  }
  InputRouteInfo &s = w->info;
  s.record_size = le32(h + 12);
  s.frame_count = le32(h + 16);
  const uint32_t flags = le32(h + 20), ext = le32(h + 24);
  if (s.frame_count < 1 || s.frame_count > INPUT_ROUTE_MAX_FRAMES_V3) return "frame count";
  if (flags) return "flags";
  if ((ext & 3u) || ext > INPUT_ROUTE_MAX_EXTENSION) return "extension size";

  if (std::fseek(file, 0, SEEK_END) != 0) return "unseekable route";
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, start + 28, SEEK_SET) != 0) return "unseekable route";
  const uint64_t expected = 28ull + ext + uint64_t(s.record_size) * s.frame_count;
  if (uint64_t(end - start) != expected) return "file size";

  uint64_t offset = 0;
  while (offset < ext) {
    const uint64_t r = ext - offset;
    uint8_t eh[8];
    if (r < 8 || !read_exact(file, eh, 8)) return "short extension entry";
    const uint32_t tag = le32(eh);
    const uint64_t L = le32(eh + 4);
    const uint64_t P = (L + 3u) & ~uint64_t(3);
    if (L > r - 8 || P > r - 8) return "extension length";
    if (const char *e = handle_entry(*w, tag, uint32_t(L))) return e;
    uint8_t pad[3] = {0, 0, 0};
    if (!read_exact(file, pad, size_t(P - L)) || !all_zero(pad, size_t(P - L))) return "extension padding";
    offset += 8 + P;
  }
  w->scratch.reset();

  if (s.frame_count > INPUT_ROUTE_MAX_FRAMES_V1 && !s.capacity_admitted) return "long route lacks capacity admission";
  bool two = false;
  if (!w->have_ports) {
    if (s.record_size != 8 && s.record_size != 12) return "record size";
  } else {
    const bool one = s.port_count == 1 && (s.port1_device == 1 || s.port1_device == 2);
    two = !replay && s.port_count == 2 && s.port1_device == 1 && s.port2_device == 1 && two_port;
    if (!one && !two) return "declared port layout not supported";
  }
  if (s.console_event_count && !w->have_discs) return "console events require disc set";
  for (uint32_t i = 0; i < s.console_event_count; ++i)
    if (s.console_events[i].disc > s.disc_count) return "console event disc index";
  if (w->identity_seen && w->identity_seen != 31u) return "partial identity";
  for (uint32_t i = 0; i < s.checkpoint_count; ++i) {
    bool found = false;
    for (uint32_t m = 0; m < s.marker_count && !found; ++m) found = markers[m].frame == checkpoints[i].frame;
    if (!found) return "checkpoint without marker";
  }

  const uint32_t capacity =
      s.capacity_admitted && !replay ? INPUT_ROUTE_STEP_CAPACITY_ADMITTED : INPUT_ROUTE_STEP_CAPACITY;
  uint32_t steps = 0;
  if (replay && s.record_size == 8) return "digital records not admitted";
  if (two) {
    if (const char *e = read_two_port_records(file, s.frame_count, two_port, &steps, capacity)) return e;
  } else if (s.record_size == 8) {
    if (!digital) return "digital records not admitted";
    if (const char *e = input_route_read_records_capacity(file, s.frame_count, digital, &steps, capacity)) return e;
  } else {
    if (!dualshock) return "DualShock records not admitted";
    if (const char *e = input_dualshock_route_read_records_capacity(file, s.frame_count, dualshock, &steps, capacity))
      return e;
  }
  if (!at_clean_end(file)) return "trailing bytes/read error";
  s.step_count = steps;
  s.identity_present = w->identity_seen == 31u ? 1 : 0;
  if (replay) {
    const ReplayInfo &r = *replay_walk;
    if (r.anchor_present && r.power_on_present) return "replay has an anchor and a power-on start";
    if (!r.anchor_present && !r.power_on_present) return "replay anchor missing";
    if (r.power_on_present && !r.cards_present) return "replay cards missing";
    if (!s.identity_present) return "replay identity missing";
    if (!s.marker_count || markers[s.marker_count - 1].kind != REPLAY_MARKER_END ||
        markers[s.marker_count - 1].frame != s.frame_count)
      return "replay END marker missing";
    if (!s.checkpoint_count || !checkpoints || checkpoints[s.checkpoint_count - 1].frame != s.frame_count)
      return "replay END checkpoint missing";
    *replay = r;
  }
  *info = s;
  return nullptr;
}

}  // namespace

const char *input_route_v3_read_markers(std::FILE *file, InputRouteInfo *info, InputRouteRun *digital,
                                        InputRouteDualShockRun *dualshock, InputRouteTwoPortRun *two_port,
                                        InputRouteMarker *markers, InputRouteCheckpoint *checkpoints) {
  return read_v3(file, info, digital, dualshock, two_port, markers, checkpoints, nullptr);
}

const char *input_route_v3_read_ex(std::FILE *file, InputRouteInfo *info, InputRouteDualShockRun *dualshock,
                                   InputRouteMarker *markers, InputRouteCheckpoint *checkpoints, ReplayInfo *replay) {
  if (!replay) {
    if (info) std::memset(info, 0, sizeof *info);
    return "unseekable route";
  }
  return read_v3(file, info, nullptr, dualshock, nullptr, markers, checkpoints, replay);
}

const char *input_route_v3_read_impl_capacity(std::FILE *file, InputRouteInfo *info, InputRouteRun *digital,
                                              InputRouteDualShockRun *dualshock, InputRouteTwoPortRun *two_port,
                                              InputRouteCheckpoint *checkpoints) {
  return input_route_v3_read_markers(file, info, digital, dualshock, two_port, s_markers, checkpoints);
}

bool input_route_v3_put_entry(std::FILE *file, uint32_t tag, const void *data, uint32_t length) {
  if (!file || (length && !data)) return false;
  const uint8_t header[8] = {uint8_t(tag),    uint8_t(tag >> 8),    uint8_t(tag >> 16),    uint8_t(tag >> 24),
                             uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  if (std::fwrite(header, 1, 8, file) != 8) return false;
  if (length && std::fwrite(data, 1, length, file) != length) return false;
  const size_t pad = (0u - length) & 3u;
  const uint8_t zeros[3] = {0, 0, 0};
  return pad == 0 || std::fwrite(zeros, 1, pad, file) == pad;
}

uint64_t input_route_page_hash(const uint8_t *page) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < 4096; ++i) {
    h ^= page[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

void input_route_checkpoint_compute(const uint8_t *ram, InputRouteCheckpoint *out) {
  psx_sha256_compute(ram, INPUT_ROUTE_RAM_BYTES, out->ram_sha256);
  for (uint32_t p = 0; p < INPUT_ROUTE_PAGES; ++p) out->page_hash[p] = input_route_page_hash(ram + size_t(p) * 4096);
}
