// Replay files, slots and sessions.
#include "state/replay_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/le_bytes.h"
#include "core/outside_file.h"
#include "state/input_route.h"
#include "state/input_route_session.h"

namespace {

// ---------------------------------------------------------------------------
// Small helpers

// Something (of any kind, even a FIFO or a dangling link) sits at `path`;
// nothing is opened.
bool file_exists(const char *path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

// Replays are opened like every outside file: a FIFO, a device or a folder
// in a replay's place is refused without blocking.
std::FILE *open_replay(const char *path, std::string *why = nullptr) {
  return KelvantorV4::open_outside_stream(path ? path : "", 0, why);
}

template <typename... A>
bool fmt_fits(char *out, size_t capacity, const char *format, A... args) {
  if (!out || !capacity) return false;
  const int n = std::snprintf(out, capacity, format, args...);
  return n >= 0 && size_t(n) < capacity;
}

// Reads `n` bytes at `offset` of a file.
bool read_at(const char *path, int64_t offset, void *out, size_t n) {
  std::FILE *f = open_replay(path);
  if (!f) return false;
  const bool ok = std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  std::fclose(f);
  return ok;
}

// The scratch tables a full read of a replay needs.
struct ReadTables {
  InputRouteInfo info;
  ReplayInfo replay;
  InputRouteMarker markers[INPUT_ROUTE_MAX_MARKERS];
  InputRouteCheckpoint checkpoints[INPUT_ROUTE_MAX_CHECKPOINTS];
  InputRouteDualShockRun runs[REPLAY_MAX_STEPS];
};

// Zeroed by calloc (the tables are large and a read fills little of them),
// so they are given back with free; null when memory is short.
struct FreeTables {
  void operator()(ReadTables *t) const { std::free(t); }
};
std::unique_ptr<ReadTables, FreeTables> new_tables() {
  return std::unique_ptr<ReadTables, FreeTables>(static_cast<ReadTables *>(std::calloc(1, sizeof(ReadTables))));
}

// Reads a replay file; null on success, else the problem.
const char *read_replay_file(const char *path, ReadTables &t) {
  std::FILE *f = open_replay(path);
  if (!f) return "cannot open the file";
  const char *e = input_route_v3_read_ex(f, &t.info, t.runs, t.markers, t.checkpoints, &t.replay);
  std::fclose(f);
  return e;
}

bool name_ok(const char *name, size_t n) {
  if (n < 1 || n > REPLAY_NAME_MAX) return false;
  for (size_t i = 0; i < n; ++i)
    if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) == 0x7F) return false;
  return true;
}

bool printable_text(const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (!((c >= 0x20 && c <= 0x7E) || c == '\n')) return false;
  }
  return true;
}

// Copies a whole file in 64 KiB pieces into an open descriptor.
bool copy_into(const char *from, int fd, int64_t skip = 0, int64_t limit = -1) {
  std::FILE *in = open_replay(from);
  if (!in) return false;
  bool ok = std::fseek(in, long(skip), SEEK_SET) == 0;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[65536]);
  if (!buf) ok = false;
  int64_t left = limit;
  while (ok && left != 0) {
    const size_t want = left < 0 || left > 65536 ? 65536 : size_t(left);
    const size_t got = std::fread(buf.get(), 1, want, in);
    if (got == 0) {
      ok = !std::ferror(in) && left < 0;
      break;
    }
    for (size_t done = 0; done < got;) {
      const ssize_t w = ::write(fd, buf.get() + done, got - done);
      if (w <= 0) {
        ok = false;
        break;
      }
      done += size_t(w);
    }
    if (left > 0) left -= int64_t(got);
  }
  std::fclose(in);
  return ok;
}

bool replay_write_all(int fd, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The recording

struct Sample {
  uint16_t buttons;
  uint8_t sticks[4];  // file order
};

struct Recording {
  char path[REPLAY_PATH_MAX];
  int slot;
  bool power_on;
  time_t start_time;
  uint32_t frames, steps;
  Sample *samples;  // REPLAY_MAX_FRAMES
  uint32_t last_frame;
  uint64_t cycle;
  uint8_t *ram;           // INPUT_ROUTE_RAM_BYTES
  ReplayDigest *digests;  // REPLAY_MAX_DIGESTS
  uint32_t digest_count;
  uint32_t *thumb;  // 128 x 96
  bool thumb_captured;
  uint8_t *anchor;
  size_t anchor_length;
  uint8_t *cards;  // 2 x 128 KiB
  uint32_t card_mask;
  char settings[REPLAY_SETTINGS_MAX + 1];
  char product[REPLAY_PRODUCT_MAX + 1];
  InputRouteInfo identity;
  bool stop;
};

Recording s_rec;

void release_recording() {
  std::free(s_rec.samples);
  std::free(s_rec.ram);
  std::free(s_rec.digests);
  std::free(s_rec.thumb);
  std::free(s_rec.anchor);
  std::free(s_rec.cards);
  std::memset(&s_rec, 0, sizeof s_rec);
  s_rec.slot = -1;
}

// The generated name: "<title> · m:ss · YYYY-MM-DD HH:MM", the title cut at
// a character start so the whole fits 96 bytes.
std::string compose_name() {
  const char *t = replay_host_game_title();
  std::string title = t && *t ? t : "Replay";
  int rate = replay_host_frame_rate();
  if (rate < 1) rate = 60;
  const uint32_t seconds = s_rec.frames / uint32_t(rate);
  char when[32] = "";
  struct tm tmv;
  if (localtime_r(&s_rec.start_time, &tmv)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tmv);
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, when);
  const size_t slen = std::strlen(suffix);
  if (title.size() + slen > REPLAY_NAME_MAX) {
    size_t keep = slen >= REPLAY_NAME_MAX ? 0 : REPLAY_NAME_MAX - slen;
    while (keep > 0 && (uint8_t(title[keep]) & 0xC0) == 0x80) --keep;
    title.resize(keep);
  }
  return title + suffix;
}

struct Writer {
  std::FILE *f;
  const char *error = nullptr;
  void entry(uint32_t tag, const void *data, uint32_t length, const char *what) {
    if (!error && !input_route_v3_put_entry(f, tag, data, length)) error = what;
  }
};

uint32_t padded(uint64_t n) { return uint32_t(8 + ((n + 3) & ~uint64_t(3))); }

// Writes the current recording to a new file and reads it back.
const char *write_recording(const char *path) {
  Recording &r = s_rec;
  auto checkpoint = std::unique_ptr<InputRouteCheckpoint, decltype(&std::free)>(
      static_cast<InputRouteCheckpoint *>(std::calloc(1, sizeof(InputRouteCheckpoint))), &std::free);
  if (!checkpoint || !r.ram) return "out of memory";
  checkpoint->frame = r.frames;
  checkpoint->cycle = r.cycle;
  input_route_checkpoint_compute(r.ram, checkpoint.get());
  std::unique_ptr<uint8_t[]> digests;
  const uint32_t digest_bytes = 4 + REPLAY_DIGEST_BYTES * r.digest_count;
  if (r.digest_count) {
    digests.reset(new (std::nothrow) uint8_t[digest_bytes]);
    if (!digests) return "out of memory";
    le_bytes::put32(digests.get(), r.digest_count);
    for (uint32_t i = 0; i < r.digest_count; ++i) {
      uint8_t *d = digests.get() + 4 + 20 * i;
      const ReplayDigest &g = r.digests[i];
      le_bytes::put32(d, g.frame);
      le_bytes::put32(d + 4, g.core);
      le_bytes::put32(d + 8, g.av);
      le_bytes::put32(d + 12, g.aux);
      le_bytes::put32(d + 16, g.ext);
    }
  }

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "the file already exists or cannot be created";
  std::FILE *f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(path);
    return "the file already exists or cannot be created";
  }
  auto fail = [&](const char *why) {
    if (f) std::fclose(f);
    f = nullptr;
    ::unlink(path);
    return why;
  };

  const std::string name = compose_name();
  const bool thumb = r.thumb_captured && r.thumb;
  const size_t product_len = r.power_on ? std::strlen(r.product) : 0;
  const size_t settings_len = std::strlen(r.settings);
  const uint32_t card_count = (r.card_mask & 1u) + ((r.card_mask >> 1) & 1u);

  if (r.frames < 1 || r.frames > REPLAY_MAX_FRAMES) return fail("frame count");
  if (!r.samples) return fail("record layout");
  if (r.anchor && r.power_on) return fail("replay anchor and power-on");
  if (r.card_mask > 3 || (card_count && !r.cards)) return fail("replay cards");
  if (product_len > REPLAY_PRODUCT_MAX) return fail("replay product length");
  if (!printable_text(r.product, product_len)) return fail("replay product byte");
  if (settings_len > REPLAY_SETTINGS_MAX) return fail("replay settings length");
  if (!name_ok(name.data(), name.size())) return fail("replay name");

  // The identity block, in file order.
  const InputRouteInfo &id = r.identity;
  uint8_t disc_digest[36] = {};
  disc_digest[0] = uint8_t(id.disc_digest_kind);
  std::memcpy(disc_digest + 4, id.disc_digest, 32);
  uint64_t ext = uint64_t(padded(std::strlen(id.build_pin))) + padded(std::strlen(id.disc_serial)) +
                 padded(std::strlen(id.bios_name)) + padded(std::strlen(id.boot_mode)) + padded(36);
  if (r.power_on) ext += padded(4) + padded(4 + uint64_t(REPLAY_CARD_BYTES) * card_count);
  else ext += padded(r.anchor_length);
  if (product_len) ext += padded(product_len);
  if (settings_len) ext += padded(settings_len);
  if (r.digest_count) ext += padded(digest_bytes);
  if (thumb) ext += padded(4 + 4ull * REPLAY_THUMB_W * REPLAY_THUMB_H);
  ext += padded(name.size()) + padded(8) + padded(INPUT_ROUTE_CHECKPOINT_BYTES);
  if (ext > INPUT_ROUTE_MAX_EXTENSION) return fail("extension size");

  uint8_t header[28] = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
  le_bytes::put32(header + 8, 3);
  le_bytes::put32(header + 12, 12);
  le_bytes::put32(header + 16, r.frames);
  le_bytes::put32(header + 20, 0);
  le_bytes::put32(header + 24, uint32_t(ext));
  if (std::fwrite(header, 1, 28, f) != 28) return fail("write header");

  Writer w{f};
  w.entry(INPUT_ROUTE_TAG_BUILD_PIN, id.build_pin, uint32_t(std::strlen(id.build_pin)), "write identity");
  w.entry(INPUT_ROUTE_TAG_DISC_SERIAL, id.disc_serial, uint32_t(std::strlen(id.disc_serial)), "write identity");
  w.entry(INPUT_ROUTE_TAG_BIOS_NAME, id.bios_name, uint32_t(std::strlen(id.bios_name)), "write identity");
  w.entry(INPUT_ROUTE_TAG_BOOT_MODE, id.boot_mode, uint32_t(std::strlen(id.boot_mode)), "write identity");
  w.entry(INPUT_ROUTE_TAG_DISC_DIGEST, disc_digest, 36, "write identity");
  if (r.power_on) {
    const uint8_t zero[4] = {};
    w.entry(REPLAY_TAG_POWER_ON, zero, 4, "write replay power-on");
    // Mask, then the present images, card 1 first.
    const uint32_t len = 4 + REPLAY_CARD_BYTES * card_count;
    if (!w.error) {
      uint8_t h[12];
      le_bytes::put32(h, REPLAY_TAG_CARDS);
      le_bytes::put32(h + 4, len);
      le_bytes::put32(h + 8, r.card_mask);
      bool ok = std::fwrite(h, 1, 12, f) == 12;
      for (int c = 0; c < 2 && ok; ++c)
        if (r.card_mask & (1u << c))
          ok = std::fwrite(r.cards + size_t(c) * REPLAY_CARD_BYTES, 1, REPLAY_CARD_BYTES, f) == REPLAY_CARD_BYTES;
      if (!ok) w.error = "write replay cards";
    }
  } else {
    w.entry(REPLAY_TAG_ANCHOR, r.anchor, uint32_t(r.anchor_length), "write replay anchor");
  }
  if (product_len) w.entry(REPLAY_TAG_PRODUCT, r.product, uint32_t(product_len), "write replay product");
  if (settings_len) w.entry(REPLAY_TAG_SETTINGS, r.settings, uint32_t(settings_len), "write replay settings");
  if (r.digest_count) w.entry(REPLAY_TAG_DIGESTS, digests.get(), digest_bytes, "write replay digests");
  if (thumb) {
    std::unique_ptr<uint8_t[]> t(new (std::nothrow) uint8_t[4 + 4 * REPLAY_THUMB_W * REPLAY_THUMB_H]);
    if (!t) return fail("out of memory");
    t[0] = uint8_t(REPLAY_THUMB_W);
    t[1] = uint8_t(REPLAY_THUMB_W >> 8);
    t[2] = uint8_t(REPLAY_THUMB_H);
    t[3] = uint8_t(REPLAY_THUMB_H >> 8);
    for (int i = 0; i < REPLAY_THUMB_W * REPLAY_THUMB_H; ++i) le_bytes::put32(t.get() + 4 + 4 * i, r.thumb[i]);
    w.entry(REPLAY_TAG_THUMBNAIL, t.get(), 4 + 4 * REPLAY_THUMB_W * REPLAY_THUMB_H, "write replay thumbnail");
  }
  w.entry(REPLAY_TAG_NAME, name.data(), uint32_t(name.size()), "write replay name");
  uint8_t marker[8] = {};
  le_bytes::put32(marker, r.frames);
  marker[4] = REPLAY_MARKER_END;
  w.entry(INPUT_ROUTE_TAG_MARKER, marker, 8, "write marker");
  {
    std::unique_ptr<uint8_t[]> c(new (std::nothrow) uint8_t[INPUT_ROUTE_CHECKPOINT_BYTES]);
    if (!c) return fail("out of memory");
    le_bytes::put32(c.get(), checkpoint->frame);
    le_bytes::put32(c.get() + 4, 0);
    le_bytes::put64(c.get() + 8, checkpoint->cycle);
    std::memcpy(c.get() + 16, checkpoint->ram_sha256, 32);
    for (uint32_t i = 0; i < INPUT_ROUTE_PAGES; ++i) le_bytes::put64(c.get() + 48 + 8 * i, checkpoint->page_hash[i]);
    w.entry(INPUT_ROUTE_TAG_CHECKPOINT, c.get(), INPUT_ROUTE_CHECKPOINT_BYTES, "write checkpoint");
  }
  if (w.error) return fail(w.error);
  for (uint32_t i = 0; i < r.frames; ++i) {
    uint8_t rec[12] = {};
    le_bytes::put32(rec, i + 1);
    rec[4] = uint8_t(r.samples[i].buttons);
    rec[5] = uint8_t(r.samples[i].buttons >> 8);
    std::memcpy(rec + 6, r.samples[i].sticks, 4);
    if (std::fwrite(rec, 1, 12, f) != 12) return fail("write record");
  }
  if (std::fflush(f) != 0 || std::ferror(f)) return fail("write error");
  const int closed = std::fclose(f);
  f = nullptr;
  if (closed != 0) return fail("close error");

  auto t = new_tables();
  if (!t) return fail("cannot reopen the replay");
  if (const char *e = read_replay_file(path, *t))
    return fail(std::strcmp(e, "cannot open the file") == 0 ? "cannot reopen the replay" : e);
  const ReplayInfo &ri = t->replay;
  if (t->info.frame_count != r.frames || ri.anchor_length != (r.power_on ? 0 : r.anchor_length) ||
      ri.digest_count != r.digest_count || ri.power_on_present != (r.power_on ? 1u : 0u) ||
      ri.card_mask != (r.power_on ? r.card_mask : 0))
    return fail("the replay does not read back identically");
  return nullptr;
}

bool read_slot_replay(int slot, ReadTables &t, char *path, size_t capacity) {
  if (!replay_session_slot_path(slot, path, capacity)) return false;
  return read_replay_file(path, t) == nullptr;
}

// ---------------------------------------------------------------------------
// The session

struct Playback {
  char path[REPLAY_PATH_MAX];
  bool power_on;
  InputRouteDualShockRun *runs;
  uint32_t run_count;
  uint32_t step, left;
  uint32_t total, played;
  ReplayDigest *digests;
  uint32_t digest_count, next_digest, checked;
  InputRouteCheckpoint end;
  bool diverged;
  uint32_t diverge_frame, diverge_mask;
  bool takeover_armed;
  bool end_reached;
  uint64_t end_cycle, recorded_cycle;
  uint32_t differing_pages;
  bool settings_switched, cards_installed;
  // For the verdict.
  char recorded_pin[128], player_pin[128];
  char recorded_exe[65], player_exe[65];
  char recorded_platform[24], player_platform[24];
  char recorded_codegen[16], player_codegen[16];
  bool cross_platform;
};

int s_state = REPLAY_IDLE;
int s_last_result = REPLAY_RESULT_INCOMPLETE;
Playback s_play;
char s_verdict_path[REPLAY_PATH_MAX];

void osd(int ms, const char *format, ...) __attribute__((format(printf, 2, 3)));
void osd(int ms, const char *format, ...) {
  char text[1400];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  replay_host_osd(text, ms);
}

void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

void release_playback() {
  std::free(s_play.runs);
  std::free(s_play.digests);
  s_play.runs = nullptr;
  s_play.digests = nullptr;
}

// The verdict file, replaced through a temporary file and a rename so a
// harness never reads half of one.
void write_verdict(int result, const char *reason) {
  if (!s_verdict_path[0]) return;
  static const char *const kResults[] = {"incomplete", "in_sync", "diverged", "stopped_by_input", "failed"};
  const Playback &p = s_play;
  std::string j = "{\n";
  auto member = [&](const char *key, const std::string &value, bool last = false) {
    j += "  \"";
    j += key;
    j += "\": ";
    j += value;
    j += last ? "\n" : ",\n";
  };
  auto str = [](const char *s) { return "\"" + input_route_json_escape(s) + "\""; };
  member("schema", str("kelvantor-replay-verdict/1"));
  member("result", str(kResults[result >= 0 && result <= 4 ? result : 0]));
  member("frames_played", std::to_string(p.played));
  member("frames_total", std::to_string(p.total));
  char parts[32];
  member("first_divergence_frame", p.diverged ? std::to_string(p.diverge_frame) : "null");
  member("divergence_parts", p.diverged ? str(replay_digest_parts_text(p.diverge_mask, parts)) : "null");
  member("digests_checked", std::to_string(p.checked));
  if (p.end_reached) {
    member("end_cycle", std::to_string(p.end_cycle));
    member("recorded_end_cycle", std::to_string(p.recorded_cycle));
    member("differing_ram_pages", std::to_string(p.differing_pages));
  }
  member("recorded_build", str(p.recorded_pin));
  member("player_build", str(p.player_pin));
  member("recorded_exe_sha256", str(p.recorded_exe));
  member("player_exe_sha256", str(p.player_exe));
  member("recorded_platform", str(p.recorded_platform));
  member("player_platform", str(p.player_platform));
  member("recorded_codegen", str(p.recorded_codegen));
  member("player_codegen", str(p.player_codegen));
  member("cross_platform", p.cross_platform ? "true" : "false");
  member("power_on", p.power_on ? "true" : "false");
  member("replay", str(p.path));
  member("reason", str(reason ? reason : ""), true);
  j += "}\n";

  file_replace(s_verdict_path, j, nullptr, {.temp_suffix = ".tmp", .sync = true});
}

// Every end of a playback: the verdict, the player's settings and cards
// back, the playback released, idle.
void close_playback(int result, const char *reason) {
  write_verdict(result, reason);
  if (s_play.settings_switched) replay_host_settings_restore();
  if (s_play.cards_installed) replay_host_cards_restore();
  s_play.settings_switched = s_play.cards_installed = false;
  release_playback();
  s_state = REPLAY_IDLE;
  s_last_result = result;
}

void end_playback(int result, const char *text) {
  close_playback(result, text);
  osd(2400, "%s", text);
}

// A failed start: notice, log line, result 4 and a verdict with the reason.
int refuse_play(const char *reason) {
  osd(2600, "Replay not played: %s", reason);
  std::fprintf(stderr, "replay: %s\n", reason);
  std::fflush(stderr);
  s_last_result = REPLAY_RESULT_FAILED;
  write_verdict(REPLAY_RESULT_FAILED, reason);
  return 0;
}

int begin_recording(const char *path, int slot, bool power_on) {
  if (s_state != REPLAY_IDLE) return 0;
  auto refuse = [](const char *reason) {
    osd(2200, "Replay not recorded: %s", reason);
    return 0;
  };
  if (power_on && !replay_host_at_power_on()) return refuse("a replay from power-on must start at boot");
  char reason[256] = "";
  if (!replay_host_can_record(reason, sizeof reason)) return refuse(reason);
  release_recording();
  char error[256] = "";
  if (!replay_host_identity(&s_rec.identity, error, sizeof error)) {
    release_recording();
    return refuse(error);
  }
  s_rec.samples = static_cast<Sample *>(std::malloc(sizeof(Sample) * REPLAY_MAX_FRAMES));
  s_rec.ram = static_cast<uint8_t *>(std::malloc(INPUT_ROUTE_RAM_BYTES));
  s_rec.digests = static_cast<ReplayDigest *>(std::malloc(sizeof(ReplayDigest) * REPLAY_MAX_DIGESTS));
  s_rec.thumb = static_cast<uint32_t *>(std::malloc(4u * REPLAY_THUMB_W * REPLAY_THUMB_H));
  if (power_on) s_rec.cards = static_cast<uint8_t *>(std::calloc(2, REPLAY_CARD_BYTES));
  if (!s_rec.samples || !s_rec.ram || !s_rec.digests || !s_rec.thumb || (power_on && !s_rec.cards)) {
    release_recording();
    return refuse("out of memory");
  }
  std::memset(s_rec.ram, 0, INPUT_ROUTE_RAM_BYTES);
  if (power_on) {
    if (!replay_host_cards_capture(s_rec.cards, &s_rec.card_mask)) {
      release_recording();
      return refuse("the memory cards cannot be read");
    }
    replay_host_settings_capture(s_rec.settings, sizeof s_rec.settings);
    std::snprintf(s_rec.path, sizeof s_rec.path, "%s", path);
    s_rec.slot = slot;
    s_last_result = REPLAY_RESULT_INCOMPLETE;
    replay_host_product(s_rec.product, sizeof s_rec.product);
    replay_host_power_on_begin();
    s_rec.power_on = true;
    s_state = REPLAY_RECORDING;
    s_rec.start_time = std::time(nullptr);
    osd(1600, "Recording replay from power-on");
    line("replay_recording: path=%s power_on=1 cards=%u\n", s_rec.path, s_rec.card_mask);
    return 1;
  }
  if (!replay_host_request_anchor()) {
    release_recording();
    return refuse("save states are busy or not available");
  }
  replay_host_settings_capture(s_rec.settings, sizeof s_rec.settings);
  std::snprintf(s_rec.path, sizeof s_rec.path, "%s", path);
  s_rec.slot = slot;
  s_last_result = REPLAY_RESULT_INCOMPLETE;
  s_state = REPLAY_WAIT_ANCHOR;
  return 1;
}

void finish_recording() {
  s_state = REPLAY_IDLE;
  if (!s_rec.frames) {
    osd(2000, "Replay not saved: nothing was recorded");
    release_recording();
    return;
  }
  if (const char *e = write_recording(s_rec.path)) {
    osd(2200, "Replay not saved: %s", e);
    std::fprintf(stderr, "replay: %s (%s)\n", e, s_rec.path);
    std::fflush(stderr);
    release_recording();
    return;
  }
  if (s_rec.power_on) {
    char partial[REPLAY_PATH_MAX];
    if (replay_session_partial_path(s_rec.path, partial, sizeof partial)) std::remove(partial);
  }
  line("replay_recorded: path=%s frames=%u steps=%u\n", s_rec.path, s_rec.frames, s_rec.steps);
  if (s_rec.slot >= 0) {
    osd(2200, "Replay saved: slot %d", s_rec.slot + 1);
  } else {
    const char *base = std::strrchr(s_rec.path, '/');
    base = base ? base + 1 : s_rec.path;
    size_t n = std::strlen(base);
    const size_t ext = std::strlen(".psxrpl");
    if (n > ext && std::strcmp(base + n - ext, ".psxrpl") == 0) n -= ext;
    osd(2200, "Replay saved: %.*s", int(n), base);
  }
  release_recording();
}

// The partial copy of a power-on recording: written beside, then renamed.
void write_partial() {
  char partial[REPLAY_PATH_MAX];
  if (!replay_session_partial_path(s_rec.path, partial, sizeof partial)) return;
  std::string tmp = std::string(partial) + ".tmp";
  std::remove(tmp.c_str());
  if (const char *e = write_recording(tmp.c_str())) {
    std::printf("replay: partial copy not written: %s (%s)\n", e, partial);
    std::fflush(stdout);
    std::remove(tmp.c_str());
    return;
  }
  std::remove(partial);
  if (std::rename(tmp.c_str(), partial) != 0) {
    std::printf("replay: partial copy not written: %s (%s)\n", "rename failed", partial);
    std::fflush(stdout);
    std::remove(tmp.c_str());
    return;
  }
  line("replay_partial: path=%s frames=%u\n", partial, s_rec.frames);
}

int record_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t *buttons_out, uint8_t sticks_out[4]) {
  const uint32_t k = s_rec.frames;
  s_rec.last_frame = k;
  s_rec.cycle = replay_host_cycle();
  if (const uint8_t *ram = replay_host_ram()) std::memcpy(s_rec.ram, ram, INPUT_ROUTE_RAM_BYTES);
  if (k % REPLAY_DIGEST_INTERVAL == 0 && s_rec.digest_count < REPLAY_MAX_DIGESTS) {
    uint32_t d[4];
    if (replay_host_state_digest(d)) s_rec.digests[s_rec.digest_count++] = ReplayDigest{k, d[0], d[1], d[2], d[3]};
  }
  if (s_rec.stop) {
    finish_recording();
    return 0;
  }
  if (s_rec.power_on && k > 0 && k % REPLAY_PARTIAL_INTERVAL == 0) write_partial();
  Sample s{buttons, {sticks[1], sticks[0], sticks[3], sticks[2]}};
  const bool new_step =
      k == 0 || s.buttons != s_rec.samples[k - 1].buttons || std::memcmp(s.sticks, s_rec.samples[k - 1].sticks, 4) != 0;
  if (k >= REPLAY_MAX_FRAMES || (new_step && s_rec.steps >= REPLAY_MAX_STEPS)) {
    osd(2200, "Replay stopped: length limit reached");
    finish_recording();
    return 0;
  }
  s_rec.samples[k] = s;
  if (new_step) ++s_rec.steps;
  ++s_rec.frames;
  *buttons_out = buttons;
  std::memcpy(sticks_out, sticks, 4);
  return 1;
}

int play_boundary(uint16_t host_buttons, const uint8_t host_sticks[4], uint16_t *buttons_out, uint8_t sticks_out[4]) {
  Playback &p = s_play;
  if (p.next_digest < p.digest_count && p.digests[p.next_digest].frame == p.played) {
    const ReplayDigest &want = p.digests[p.next_digest++];
    uint32_t d[4];
    if (replay_host_state_digest(d)) {
      ++p.checked;
      const uint32_t rec[4] = {want.core, want.av, want.aux, want.ext};
      uint32_t mask = 0;
      for (int i = 0; i < 4; ++i)
        if (d[i] != rec[i]) mask |= 1u << i;
      if (mask && !p.diverged) {
        p.diverged = true;
        p.diverge_frame = want.frame;
        p.diverge_mask = mask;
        char parts[32];
        line("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n", want.frame,
             replay_digest_parts_text(mask, parts), d[0], rec[0], d[1], rec[1], d[2], rec[2], d[3], rec[3]);
      }
    }
  }
  if (p.played < p.total) {
    bool released = host_buttons == 0xFFFF;
    for (int i = 0; i < 4 && released; ++i) released = host_sticks[i] >= 0x50 && host_sticks[i] <= 0xB0;
    if (released) {
      p.takeover_armed = true;
    } else if (p.takeover_armed) {
      end_playback(REPLAY_RESULT_STOPPED, "Playback stopped: you have control");
      return 0;
    }
    const InputRouteDualShockRun &run = p.runs[p.step];
    *buttons_out = run.buttons;
    sticks_out[0] = run.sticks[1];
    sticks_out[1] = run.sticks[0];
    sticks_out[2] = run.sticks[3];
    sticks_out[3] = run.sticks[2];
    ++p.played;
    if (p.left > 0) --p.left;
    if (p.left == 0 && p.step + 1 < p.run_count) p.left = p.runs[++p.step].count;
    return 1;
  }
  // The end: the checkpoint against this machine.
  const uint8_t *ram = replay_host_ram();
  auto now = std::unique_ptr<InputRouteCheckpoint, decltype(&std::free)>(
      static_cast<InputRouteCheckpoint *>(std::calloc(1, sizeof(InputRouteCheckpoint))), &std::free);
  if (now && ram) input_route_checkpoint_compute(ram, now.get());
  p.end_cycle = replay_host_cycle();
  p.recorded_cycle = p.end.cycle;
  p.differing_pages = 0;
  if (now && ram) {
    for (uint32_t i = 0; i < INPUT_ROUTE_PAGES; ++i)
      if (now->page_hash[i] != p.end.page_hash[i]) ++p.differing_pages;
  } else {
    p.differing_pages = INPUT_ROUTE_PAGES;
  }
  p.end_reached = true;
  const bool same =
      now && ram && std::memcmp(now->ram_sha256, p.end.ram_sha256, 32) == 0 && p.end_cycle == p.recorded_cycle;
  const bool in_sync = same && (!p.diverged || (p.diverge_mask & ~2u) == 0);
  char parts[32];
  line(
      "replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
      "first_divergence=%d divergence_parts=%s\n",
      p.played, in_sync ? "in_sync" : "out_of_sync", (unsigned long long)p.end_cycle,
      (unsigned long long)p.recorded_cycle, p.differing_pages, p.checked, p.diverged ? int(p.diverge_frame) : -1,
      replay_digest_parts_text(p.diverged ? p.diverge_mask : 0, parts));
  if (in_sync) {
    end_playback(REPLAY_RESULT_IN_SYNC, "Replay finished (in sync)");
  } else {
    char text[128];
    std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", p.differing_pages,
                  (long long)(p.end_cycle - p.recorded_cycle));
    end_playback(REPLAY_RESULT_DIVERGED, text);
  }
  return 0;
}

// The value of `key` in a key=value text: the rest of the first line that
// starts with "key=", cut to `capacity`.
void product_value(const char *text, const char *key, char *out, size_t capacity) {
  out[0] = 0;
  const size_t klen = std::strlen(key);
  for (const char *p = text; p && *p;) {
    const char *eol = std::strchr(p, '\n');
    const size_t n = eol ? size_t(eol - p) : std::strlen(p);
    if (n > klen && std::strncmp(p, key, klen) == 0 && p[klen] == '=') {
      size_t v = n - klen - 1;
      if (v >= capacity) v = capacity - 1;
      std::memcpy(out, p + klen + 1, v);
      out[v] = 0;
      return;
    }
    p = eol ? eol + 1 : nullptr;
  }
}

bool equal_fold(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if ((uint8_t(*a) | 0x20) != (uint8_t(*b) | 0x20)) return false;
  return *a == *b;
}

}  // namespace

const char *replay_digest_parts_text(uint32_t mask, char out[32]) {
  static const char *const kNames[] = {"core", "av", "aux", "ext"};
  out[0] = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(mask & (1u << i))) continue;
    if (out[0]) std::strncat(out, ",", 31 - std::strlen(out));
    std::strncat(out, kNames[i], 31 - std::strlen(out));
  }
  if (!out[0]) std::snprintf(out, 32, "none");
  return out;
}

extern "C" {

// --- Slots and files ---

int replay_session_slot_path(int slot, char *buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  if (slot < 0 || slot >= REPLAY_SLOT_COUNT || !buffer || !capacity) return 0;
  char folder[REPLAY_PATH_MAX], stem[256];
  if (!replay_host_slot_base(folder, sizeof folder, stem, sizeof stem)) return 0;
  char path[REPLAY_PATH_MAX];
  if (!fmt_fits(path, sizeof path, "%s/%s_slot%02d.psxrpl", folder, stem, slot + 1)) return 0;
  if (!fmt_fits(buffer, capacity, "%s", path)) {
    buffer[0] = 0;
    return 0;
  }
  return 1;
}

int replay_session_slot_exists(int slot) {
  char path[REPLAY_PATH_MAX];
  if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
  return file_exists(path) ? 1 : 0;
}

int replay_session_next_free_slot(void) {
  for (int slot = 0; slot < REPLAY_SLOT_COUNT; ++slot) {
    char path[REPLAY_PATH_MAX];
    if (!replay_session_slot_path(slot, path, sizeof path) || !file_exists(path)) return slot;
  }
  return -1;
}

int replay_session_delete_slot(int slot) {
  char path[REPLAY_PATH_MAX];
  if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
  return std::remove(path) == 0 ? 1 : 0;
}

int replay_session_slot_info(int slot, char *name, size_t capacity, uint32_t *thumb) {
  if (name && capacity) name[0] = 0;
  auto t = new_tables();
  char path[REPLAY_PATH_MAX];
  if (!t || !read_slot_replay(slot, *t, path, sizeof path)) return 0;
  if (name && capacity) std::snprintf(name, capacity, "%s", t->replay.name);
  if (thumb && t->replay.thumb_width == REPLAY_THUMB_W && t->replay.thumb_height == REPLAY_THUMB_H) {
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[4 * REPLAY_THUMB_W * REPLAY_THUMB_H]);
    if (raw && read_at(path, t->replay.thumb_offset, raw.get(), 4 * REPLAY_THUMB_W * REPLAY_THUMB_H))
      for (int i = 0; i < REPLAY_THUMB_W * REPLAY_THUMB_H; ++i) thumb[i] = le_bytes::get32(raw.get() + 4 * i);
  }
  return 1;
}

int replay_session_rename_slot(int slot, const char *name) {
  if (s_state != REPLAY_IDLE || !name) return 0;
  const size_t nlen = std::strlen(name);
  if (!name_ok(name, nlen)) return 0;
  auto t = new_tables();
  char path[REPLAY_PATH_MAX];
  if (!t || !read_slot_replay(slot, *t, path, sizeof path)) return 0;
  const std::string tmp = std::string(path) + ".rename";
  std::remove(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  auto fail = [&]() {
    ::close(fd);
    std::remove(tmp.c_str());
    return 0;
  };
  std::FILE *in = open_replay(path);
  if (!in) return fail();
  uint8_t header[28];
  bool ok = std::fread(header, 1, 28, in) == 28;
  const uint32_t ext = ok ? le_bytes::get32(header + 24) : 0;
  // The extension block without its name entries.
  std::string kept;
  uint32_t offset = 0;
  while (ok && offset + 8 <= ext) {
    uint8_t eh[8];
    if (std::fread(eh, 1, 8, in) != 8) {
      ok = false;
      break;
    }
    const uint32_t tag = le_bytes::get32(eh), len = le_bytes::get32(eh + 4);
    const uint64_t pad = (uint64_t(len) + 3) & ~uint64_t(3);
    if (pad > ext - offset - 8) {
      ok = false;
      break;
    }
    std::string payload(size_t(pad), '\0');
    if (pad && std::fread(payload.data(), 1, size_t(pad), in) != pad) {
      ok = false;
      break;
    }
    if (tag != REPLAY_TAG_NAME) {
      kept.append(reinterpret_cast<const char *>(eh), 8);
      kept += payload;
    }
    offset += uint32_t(8 + pad);
  }
  std::fclose(in);
  if (!ok || offset != ext) return fail();
  uint8_t nh[8];
  le_bytes::put32(nh, REPLAY_TAG_NAME);
  le_bytes::put32(nh + 4, uint32_t(nlen));
  kept.append(reinterpret_cast<const char *>(nh), 8);
  kept.append(name, nlen);
  kept.append((0u - nlen) & 3u, '\0');
  if (kept.size() > INPUT_ROUTE_MAX_EXTENSION) return fail();
  le_bytes::put32(header + 24, uint32_t(kept.size()));
  if (!replay_write_all(fd, header, 28) || !replay_write_all(fd, kept.data(), kept.size()) ||
      !copy_into(path, fd, 28 + int64_t(ext)))
    return fail();
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  auto check = new_tables();
  if (!check || read_replay_file(tmp.c_str(), *check) || std::strcmp(check->replay.name, name) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  if (std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  return 1;
}

int replay_session_export_slot(int slot, char *exported, size_t capacity) {
  if (exported && capacity) exported[0] = 0;
  auto t = new_tables();
  char path[REPLAY_PATH_MAX];
  if (!t || !read_slot_replay(slot, *t, path, sizeof path)) return 0;
  // A file name from the replay's name.
  std::string base;
  const char *n = t->replay.name;
  for (size_t i = 0; n[i] && base.size() < 96;) {
    const uint8_t c = uint8_t(n[i]);
    if (c == 0xC2 && uint8_t(n[i + 1]) == 0xB7) {
      base += '-';
      i += 2;
    } else if (c >= 0x80) {
      base += '_';
      ++i;
      while ((uint8_t(n[i]) & 0xC0) == 0x80) ++i;
    } else if (c < 0x20 || std::strchr("<>:\"/\\|?*", char(c))) {
      base += '_';
      ++i;
    } else {
      base += char(c);
      ++i;
    }
  }
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  // A name of only dots and spaces would give a hidden ".psxrpl": the unnamed
  // form is used instead.
  const char *folder = replay_host_export_dir();
  if (!folder || !*folder) return 0;
  {
    std::string mk;
    for (const char *p = folder; *p; ++p) {
      mk += *p;
      if (*p == '/' && mk.size() > 1) ::mkdir(mk.c_str(), 0755);
    }
    ::mkdir(folder, 0755);
  }
  char when[32] = "";
  const time_t now = std::time(nullptr);
  struct tm tmv;
  if (localtime_r(&now, &tmv)) std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tmv);
  const char *serial = replay_host_disc_serial();
  for (int attempt = 0; attempt <= 99; ++attempt) {
    char target[REPLAY_PATH_MAX];
    bool fits;
    if (!base.empty())
      fits = attempt ? fmt_fits(target, sizeof target, "%s/%s-%d.psxrpl", folder, base.c_str(), attempt)
                     : fmt_fits(target, sizeof target, "%s/%s.psxrpl", folder, base.c_str());
    else
      fits = attempt ? fmt_fits(target, sizeof target, "%s/%s-%s-%d.psxrpl", folder, serial, when, attempt)
                     : fmt_fits(target, sizeof target, "%s/%s-%s.psxrpl", folder, serial, when);
    if (!fits) return 0;
    const int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    const bool ok = copy_into(path, fd) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
      std::remove(target);
      return 0;
    }
    if (exported && capacity) std::snprintf(exported, capacity, "%s", target);
    return 1;
  }
  return 0;
}

int replay_session_boot_path(const char *folder, const char *name_source, time_t when, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (!folder || !*folder || !out || !capacity) return 0;
  std::string stem;
  bool gap = false;
  for (const char *p = name_source ? name_source : ""; *p && stem.size() < 48; ++p) {
    const char c = *p;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      (c == '.' && !stem.empty());
    if (keep) {
      if (gap && !stem.empty() && stem.size() < 47) stem += '_';
      gap = false;
      stem += c;
    } else {
      gap = true;
    }
  }
  while (!stem.empty() && (stem.back() == '_' || stem.back() == '.')) stem.pop_back();
  if (stem.empty()) stem = "replay";
  char stamp[32] = "";
  struct tm tmv;
  if (!gmtime_r(&when, &tmv)) return 0;
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tmv);
  for (int n = 1; n <= 99; ++n) {
    char suffix[8] = "";
    if (n > 1) std::snprintf(suffix, sizeof suffix, "-%d", n);
    char candidate[REPLAY_PATH_MAX];
    if (!fmt_fits(candidate, sizeof candidate, "%s/%s-boot-%s%s.psxrpl", folder, stem.c_str(), stamp, suffix) ||
        std::strlen(candidate) >= capacity)
      return 0;
    char partial[REPLAY_PATH_MAX];
    if (!replay_session_partial_path(candidate, partial, sizeof partial)) return 0;
    if (file_exists(candidate) || file_exists(partial)) continue;
    std::snprintf(out, capacity, "%s", candidate);
    return 1;
  }
  return 0;
}

int replay_session_partial_path(const char *path, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (!path || !*path || !out || !capacity) return 0;
  size_t n = std::strlen(path);
  const size_t ext = std::strlen(".psxrpl");
  if (n >= ext && std::strcmp(path + n - ext, ".psxrpl") == 0) n -= ext;
  if (!fmt_fits(out, capacity, "%.*s.partial.psxrpl", int(n), path)) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// --- Control ---

int replay_session_record_to(const char *path) {
  if (!path || !*path || std::strlen(path) >= REPLAY_PATH_MAX || file_exists(path)) return 0;
  return begin_recording(path, -1, false);
}

int replay_session_record_power_on(const char *path) {
  if (!path || !*path || std::strlen(path) >= REPLAY_PATH_MAX || file_exists(path)) return 0;
  return begin_recording(path, -1, true);
}

int replay_session_toggle_record(void) {
  if (s_state == REPLAY_WAIT_ANCHOR || s_state == REPLAY_RECORDING) {
    s_rec.stop = true;
    return 1;
  }
  if (s_state == REPLAY_WAIT_LOAD || s_state == REPLAY_PLAYING) {
    osd(1800, "Replay playing: take over to record");
    return 0;
  }
  const int slot = replay_session_next_free_slot();
  if (slot < 0) {
    osd(2200, "No free replay slots");
    return 0;
  }
  char path[REPLAY_PATH_MAX];
  if (!replay_session_slot_path(slot, path, sizeof path)) {
    osd(2200, "Replay not recorded: save states are not available");
    return 0;
  }
  return begin_recording(path, slot, false);
}

int replay_session_play_file(const char *path) {
  if (s_state != REPLAY_IDLE) return refuse_play("a replay is already recording or playing");
  Playback &p = s_play;
  release_playback();
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.path, sizeof p.path, "%s", path ? path : "");
  std::string why = "no file named";
  std::FILE *probe = path && *path ? open_replay(path, &why) : nullptr;
  if (!probe) {
    std::fprintf(stderr, "replay: cannot read '%s': %s\n", path ? path : "", why.c_str());
    return refuse_play("cannot open the file");
  }
  std::fclose(probe);
  auto t = new_tables();
  if (!t) return refuse_play("out of memory");
  if (const char *e = read_replay_file(path, *t)) return refuse_play(e);
  const ReplayInfo &ri = t->replay;
  p.power_on = ri.power_on_present != 0;
  p.total = t->info.frame_count;

  std::unique_ptr<uint8_t, decltype(&std::free)> cards(nullptr, &std::free), anchor(nullptr, &std::free);
  if (p.power_on) {
    if (!replay_host_at_power_on()) return refuse_play("it starts at power-on: play it from startup (--replay FILE)");
    cards.reset(static_cast<uint8_t *>(std::calloc(2, REPLAY_CARD_BYTES)));
    if (!cards) return refuse_play("out of memory");
    int64_t at = ri.cards_offset;
    for (int c = 0; c < 2; ++c) {
      if (!(ri.card_mask & (1u << c))) continue;
      if (!read_at(path, at, cards.get() + size_t(c) * REPLAY_CARD_BYTES, REPLAY_CARD_BYTES))
        return refuse_play("cannot read the memory cards");
      at += REPLAY_CARD_BYTES;
    }
  } else {
    anchor.reset(static_cast<uint8_t *>(std::malloc(ri.anchor_length)));
    if (!anchor) return refuse_play("out of memory");
    if (!read_at(path, ri.anchor_offset, anchor.get(), ri.anchor_length)) return refuse_play("cannot read the anchor");
  }
  ReplayDigest *digests = nullptr;
  if (ri.digest_count) {
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[size_t(ri.digest_count) * 20]);
    digests = static_cast<ReplayDigest *>(std::malloc(sizeof(ReplayDigest) * ri.digest_count));
    if (!raw || !digests) {
      std::free(digests);
      return refuse_play("out of memory");
    }
    if (!read_at(path, ri.digests_offset + 4, raw.get(), size_t(ri.digest_count) * 20)) {
      std::free(digests);
      return refuse_play("cannot read the state digests");
    }
    for (uint32_t i = 0; i < ri.digest_count; ++i) {
      const uint8_t *d = raw.get() + 20 * i;
      digests[i] = ReplayDigest{le_bytes::get32(d), le_bytes::get32(d + 4), le_bytes::get32(d + 8),
                                le_bytes::get32(d + 12), le_bytes::get32(d + 16)};
      if (digests[i].frame > p.total || (i && digests[i].frame <= digests[i - 1].frame)) {
        std::free(digests);
        return refuse_play("state digest order");
      }
    }
  }
  std::unique_ptr<ReplayDigest, decltype(&std::free)> digest_owner(digests, &std::free);

  InputRouteInfo host{};
  char error[256] = "";
  if (!replay_host_identity(&host, error, sizeof error)) return refuse_play(error);
  const InputRouteInfo &rec = t->info;
  if (std::strcmp(host.disc_serial, rec.disc_serial) != 0 || host.disc_digest_kind != rec.disc_digest_kind ||
      std::memcmp(host.disc_digest, rec.disc_digest, 32) != 0)
    return refuse_play("it was recorded on a different game or disc image");
  char product[REPLAY_PRODUCT_MAX + 1] = "";
  replay_host_product(product, sizeof product);
  char rec_bios[16], host_bios[16];
  product_value(ri.product, "exe_sha256", p.recorded_exe, sizeof p.recorded_exe);
  product_value(product, "exe_sha256", p.player_exe, sizeof p.player_exe);
  product_value(ri.product, "bios_crc32", rec_bios, sizeof rec_bios);
  product_value(product, "bios_crc32", host_bios, sizeof host_bios);
  product_value(ri.product, "platform", p.recorded_platform, sizeof p.recorded_platform);
  product_value(product, "platform", p.player_platform, sizeof p.player_platform);
  product_value(ri.product, "codegen", p.recorded_codegen, sizeof p.recorded_codegen);
  product_value(product, "codegen", p.player_codegen, sizeof p.player_codegen);
  const bool bios_same =
      rec_bios[0] && host_bios[0] ? equal_fold(rec_bios, host_bios) : equal_fold(rec.bios_name, host.bios_name);
  if (!bios_same) return refuse_play("it was recorded with a different BIOS");
  if (std::strcmp(rec.boot_mode, host.boot_mode) != 0) return refuse_play("it was recorded with a different boot mode");
  std::snprintf(p.recorded_pin, sizeof p.recorded_pin, "%s", rec.build_pin);
  std::snprintf(p.player_pin, sizeof p.player_pin, "%s", host.build_pin);
  const bool pins_equal = std::strcmp(rec.build_pin, host.build_pin) == 0;
  const bool other_build =
      !pins_equal || (p.recorded_exe[0] && p.player_exe[0] && std::strcmp(p.recorded_exe, p.player_exe) != 0);
  p.cross_platform = pins_equal && p.recorded_platform[0] && p.player_platform[0] &&
                     std::strcmp(p.recorded_platform, p.player_platform) != 0;

  char differences[512] = "";
  replay_host_settings_apply(ri.settings, differences, sizeof differences);
  p.settings_switched = true;
  if (p.power_on) {
    if (!replay_host_cards_install(cards.get(), ri.card_mask)) {
      end_playback(REPLAY_RESULT_FAILED, "Replay not played: its memory cards cannot be inserted");
      return 0;
    }
    p.cards_installed = true;
    replay_host_power_on_begin();
  } else if (!replay_host_load_anchor(anchor.get(), ri.anchor_length)) {
    end_playback(REPLAY_RESULT_FAILED, "Replay not played: the anchor state cannot be loaded");
    return 0;
  }

  p.end = t->checkpoints[t->info.checkpoint_count - 1];
  p.runs = static_cast<InputRouteDualShockRun *>(std::malloc(sizeof(InputRouteDualShockRun) * t->info.step_count));
  if (!p.runs) {
    end_playback(REPLAY_RESULT_FAILED, "Replay not played: out of memory");
    return 0;
  }
  std::memcpy(p.runs, t->runs, sizeof(InputRouteDualShockRun) * t->info.step_count);
  p.run_count = t->info.step_count;
  p.digests = digest_owner.release();
  p.digest_count = ri.digest_count;
  p.next_digest = 0;
  p.played = 0;
  p.step = 0;
  p.left = p.runs[0].count;
  p.takeover_armed = false;
  p.diverged = false;
  p.checked = 0;
  s_last_result = REPLAY_RESULT_INCOMPLETE;
  s_state = p.power_on ? REPLAY_PLAYING : REPLAY_WAIT_LOAD;

  if (p.cross_platform) {
    osd(2600, "Replay from the same build on another platform (%s)", p.recorded_platform);
    std::fprintf(stderr, "replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n",
                 p.recorded_pin, p.recorded_platform, p.recorded_exe[0] ? p.recorded_exe : "?", p.player_platform,
                 p.player_exe[0] ? p.player_exe : "?");
  } else if (other_build) {
    osd(2600, "Replay from a different build: it may go out of sync");
    std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.recorded_pin,
                 p.recorded_exe[0] ? p.recorded_exe : "?", p.player_pin, p.player_exe[0] ? p.player_exe : "?");
  } else if (differences[0]) {
    osd(2600, "Replay may go out of sync: different %s", differences);
  } else {
    osd(1200, "Replay playing");
  }
  std::fflush(stderr);
  line("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", p.path, p.total,
       other_build ? 1 : 0, p.power_on ? 1 : 0, p.cross_platform ? 1 : 0);
  return 1;
}

int replay_session_play_slot(int slot) {
  char path[REPLAY_PATH_MAX];
  if (!replay_session_slot_path(slot, path, sizeof path) || !file_exists(path)) {
    if (s_state == REPLAY_IDLE) {
      release_playback();
      std::memset(&s_play, 0, sizeof s_play);
    }
    return refuse_play("that slot is empty");
  }
  return replay_session_play_file(path);
}

int replay_session_boundary(uint16_t host_buttons, const uint8_t host_sticks[4], uint16_t *buttons_out,
                            uint8_t sticks_out[4]) {
  static const uint8_t kCentre[4] = {0x80, 0x80, 0x80, 0x80};
  if (!host_sticks) host_sticks = kCentre;
  uint16_t b = 0xFFFF;
  uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
  if (!buttons_out) buttons_out = &b;
  if (!sticks_out) sticks_out = s;
  switch (s_state) {
    case REPLAY_WAIT_ANCHOR: {
      uint8_t *snapshot = nullptr;
      size_t length = 0;
      const int r = replay_host_take_anchor(&snapshot, &length);
      if (r == 0) return 0;
      if (r < 0 || !snapshot || length < 1 || length > REPLAY_ANCHOR_MAX) {
        std::free(snapshot);
        release_recording();
        s_state = REPLAY_IDLE;
        osd(2400, "Replay not recorded: the anchor state could not be saved");
        return 0;
      }
      if (s_rec.stop) {
        std::free(snapshot);
        release_recording();
        s_state = REPLAY_IDLE;
        osd(1200, "Replay cancelled");
        return 0;
      }
      s_rec.anchor = snapshot;
      s_rec.anchor_length = length;
      s_rec.frames = s_rec.steps = 0;
      s_rec.thumb_captured = replay_host_thumb(s_rec.thumb) != 0;
      s_rec.start_time = std::time(nullptr);
      osd(1200, "Recording replay");
      line("replay_recording: path=%s\n", s_rec.path);
      s_state = REPLAY_RECORDING;
      return record_boundary(host_buttons, host_sticks, buttons_out, sticks_out);
    }
    case REPLAY_RECORDING: return record_boundary(host_buttons, host_sticks, buttons_out, sticks_out);
    case REPLAY_WAIT_LOAD: {
      const int r = replay_host_take_load_result();
      if (r == 0) return 0;
      if (r < 0) {
        end_playback(REPLAY_RESULT_FAILED, "Replay not played: its anchor state does not load in this build");
        return 0;
      }
      s_state = REPLAY_PLAYING;
      return play_boundary(host_buttons, host_sticks, buttons_out, sticks_out);
    }
    case REPLAY_PLAYING: return play_boundary(host_buttons, host_sticks, buttons_out, sticks_out);
    default: return 0;
  }
}

void replay_session_shutdown(void) {
  switch (s_state) {
    case REPLAY_WAIT_ANCHOR:
      release_recording();
      s_state = REPLAY_IDLE;
      break;
    case REPLAY_RECORDING: finish_recording(); break;
    case REPLAY_WAIT_LOAD:
    case REPLAY_PLAYING: close_playback(REPLAY_RESULT_INCOMPLETE, ""); break;
    default: break;
  }
}

void replay_session_set_verdict_path(const char *path) {
  s_verdict_path[0] = 0;
  if (path && *path && std::strlen(path) < sizeof s_verdict_path)
    std::snprintf(s_verdict_path, sizeof s_verdict_path, "%s", path);
}

// --- Queries ---

int replay_session_state(void) { return s_state; }
int replay_session_last_result(void) { return s_last_result; }
int replay_session_owns_p1(void) { return s_state == REPLAY_RECORDING || s_state == REPLAY_PLAYING; }
int replay_session_rec_visible(uint64_t host_ms) {
  return (s_state == REPLAY_WAIT_ANCHOR || s_state == REPLAY_RECORDING) && host_ms % 1000 < 500;
}
int replay_session_first_divergence(uint32_t *frame, uint32_t *parts) {
  if (!s_play.diverged) return 0;
  if (frame) *frame = s_play.diverge_frame;
  if (parts) *parts = s_play.diverge_mask;
  return 1;
}
uint32_t replay_session_digests_checked(void) { return s_play.checked; }

}  // extern "C"
