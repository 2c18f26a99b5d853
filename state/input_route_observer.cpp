#include "state/input_route_observer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "core/process.h"
#include "debug/crash_trace.h"
#include "debug/event_ring.h"
#include "debug/server_commands.h"
#include "debug/watched_writes.h"
#include "devices/dma.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "host/png_write.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"
#include "state/disc_digest.h"
#include "state/input_route_session.h"
#include "state/state_util.h"

namespace {

// A SHA-256 stream whose digest can be read on a copy while it goes on.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  ~Stream() { EVP_MD_CTX_free(ctx_); }
  void start() {
    if (!ctx_) ctx_ = EVP_MD_CTX_new();
    if (ctx_) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  }
  void add(const void *data, size_t n) {
    if (ctx_ && n) EVP_DigestUpdate(ctx_, data, n);
  }
  std::string hex() const {
    uint8_t d[32] = {};
    unsigned int len = 0;
    if (ctx_) {
      EVP_MD_CTX *copy = EVP_MD_CTX_new();
      if (copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1) EVP_DigestFinal_ex(copy, d, &len);
      EVP_MD_CTX_free(copy);
    }
    char h[65];
    digest_hex(d, 32, h);
    return h;
  }

 private:
  EVP_MD_CTX *ctx_ = nullptr;
};

constexpr uint16_t kNeutral = 0xFFFF;

struct Observer {
  bool active = false, set_up = false;
  bool dualshock = false, two = false, full_audit = false, terminal_switch = false, port2_neutral = false;
  bool octo_axis = false;
  std::string dir, profile;
  uint32_t total = 0, delivered = 0, resumed = 0, every = 300, tail = 0;
  bool resumed_set = false;
  bool pending1 = false, pending2 = false;
  uint16_t pending_word = kNeutral, pending_word2 = kNeutral;
  uint8_t pending_rec[7] = {};
  Stream supplied, applied, expected, p2_supplied, p2_applied, in_route, tail_stream, rows;
  bool source_waiting = false;
  uint32_t source_frame = 0;
  uint32_t rows_written = 0, in_route_count = 0, tail_count = 0;
  bool have_start = false;
  uint64_t start_rt = 0, first_rt = 0, last_rt = 0;
  uint8_t last1[7] = {}, last2[7] = {};
  int guest_analog_mode = 0;
  std::FILE *checkpoints = nullptr, *rows_file = nullptr, *ram_u16 = nullptr;
  std::FILE *cpu_file = nullptr, *video_file = nullptr, *sio_file = nullptr;
  bool cpu_trace = false, video_trace = false, sio_trace = false;
  uint32_t sio_next = 0;  // the next SIO byte sequence to write
  std::vector<uint32_t> watch;
  bool first_non_neutral = false;
  uint32_t terminal = 0;
};
Observer *s_obs = nullptr;

Observer &obs() {
  if (!s_obs) s_obs = new Observer();
  return *s_obs;
}

[[noreturn]] void fail(const char *why) {
  std::fprintf(stderr, "input route observation failed: %s\n", why);
  std::fflush(stderr);
  psx_process_session_exit(3, "input_route_observation_failed");
}

// Whole decimal lo..hi with nothing behind it.
bool parse_decimal(const char *text, uint32_t lo, uint32_t hi, uint32_t *out) {
  if (!text || !*text || std::strlen(text) > 9) return false;
  uint32_t v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + uint32_t(*p - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_watch(const char *text, std::vector<uint32_t> *out) {
  out->clear();
  if (!text) return true;
  const uint32_t ram = memory_get_ram_bytes() ? memory_get_ram_bytes() : 2097152u;
  const char *p = text;
  while (true) {
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || end == p || v % 2 || v > ram - 2) return false;
    for (uint32_t w : *out)
      if (w == v) return false;
    if (out->size() == 32) return false;
    out->push_back(uint32_t(v));
    if (*end == 0) return true;
    if (*end != ',' || end[1] == 0) return false;
    p = end + 1;
  }
}

void put_u16(Stream &s, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  s.add(b, 2);
}

void record_of(uint16_t buttons, const uint8_t axes[4], uint8_t mode, uint8_t out[7]) {
  out[0] = uint8_t(buttons);
  out[1] = uint8_t(buttons >> 8);
  std::memcpy(out + 2, axes, 4);
  out[6] = mode;
}

bool neutral_record(const uint8_t r[7]) {
  return r[0] == 0xFF && r[1] == 0xFF && r[2] == 0x80 && r[3] == 0x80 && r[4] == 0x80 && r[5] == 0x80 && r[6] == 0;
}

std::FILE *open_output(const char *name) {
  Observer &o = obs();
  const std::string path = o.dir + "/" + name;
  if (path.size() >= 4096) fail("output path too long");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE *file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    fail("cannot create new output");
  }
  return file;
}

const char *applied_key() { return obs().dualshock ? "applied_controller_sha256" : "applied_words_sha256"; }
const char *supplied_key() { return obs().dualshock ? "supplied_controller_sha256" : "supplied_words_sha256"; }

std::string closing_members() {
  Observer &o = obs();
  std::string s;
  char buf[512];
  if (o.full_audit) {
    std::snprintf(buf, sizeof buf,
                  ",\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\",\"full_applied_input_sha256\":\"%s\","
                  "\"full_applied_original_frames\":%u,\"tail_applied_input_sha256\":\"%s\",\"tail_applied_frames\":%u,"
                  "\"runtime_boundary_rows_sha256\":\"%s\",\"runtime_boundary_rows\":%u,",
                  o.in_route.hex().c_str(), o.in_route_count, o.tail_stream.hex().c_str(), o.tail_count,
                  o.rows.hex().c_str(), o.rows_written);
    s += buf;
    std::snprintf(buf, sizeof buf,
                  "\"first_delivery_end_runtime_frame\":%llu,\"last_delivery_end_runtime_frame\":%llu,"
                  "\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0",
                  static_cast<unsigned long long>(o.first_rt), static_cast<unsigned long long>(o.last_rt));
    s += buf;
  }
  if (o.dualshock) {
    if (o.port2_neutral) s += ",\"port2_controller\":\"dualshock-neutral\"";
    std::snprintf(buf, sizeof buf,
                  ",\"controller_profile\":\"%s\",\"expected_protocol_sha256\":\"%s\",\"original_controller_sha256\":"
                  "\"%s\",\"guest_analog_mode\":%d",
                  o.profile.c_str(), o.expected.hex().c_str(), o.supplied.hex().c_str(), o.guest_analog_mode);
    s += buf;
  }
  if (o.two) {
    std::snprintf(buf, sizeof buf,
                  ",\"port_layout\":\"two-digital\",\"applied_port2_words_sha256\":\"%s\","
                  "\"supplied_port2_words_sha256\":\"%s\"",
                  o.p2_applied.hex().c_str(), o.p2_supplied.hex().c_str());
    s += buf;
  }
  if (o.resumed_set) {
    std::snprintf(buf, sizeof buf, ",\"resumed_inputs\":%u", o.resumed);
    s += buf;
  }
  return s;
}

void write_cards() {
  const char *c1 = std::getenv("PSX_INPUT_ROUTE_CARD1_SHA256");
  const char *c2 = std::getenv("PSX_INPUT_ROUTE_CARD2_SHA256");
  const char *given[2] = {c1, c2};
  bool present[2] = {false, false};
  std::string digest[2];
  for (int slot = 0; slot < 2; ++slot) {
    if (given[slot]) {
      std::string g = given[slot];
      bool ok = g.size() == 64;
      for (char c : g) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      if (!ok) fail("invalid initial card identity");
    }
  }
  for (int slot = 0; slot < 2; ++slot) {
    present[slot] = memcard_is_present(slot) != 0;
    if (present[slot] != (given[slot] != nullptr)) fail("initial card presence differs");
    if (!present[slot]) continue;
    Stream s;
    s.start();
    std::vector<uint8_t> piece(4096);
    for (uint32_t off = 0; off < 131072; off += 4096) {
      if (memcard_debug_read_buffer(slot, off, 4096, piece.data()) != 4096) fail("short initial card buffer read");
      s.add(piece.data(), 4096);
    }
    digest[slot] = s.hex();
    if (digest[slot] != given[slot]) fail("loaded initial card bytes differ");
  }
  std::FILE *f = open_output("initial-cards.json");
  std::string body = std::string("{\"card1_present\":") + (present[0] ? "true" : "false") +
                     ",\"card2_present\":" + (present[1] ? "true" : "false") +
                     ",\"card1_sha256\":" + (present[0] ? "\"" + digest[0] + "\"" : std::string("null"));
  if (present[1]) body += ",\"card2_sha256\":\"" + digest[1] + "\"";
  body += ",\"bytes\":" + std::to_string(131072u * (unsigned(present[0]) + unsigned(present[1]))) + "}\n";
  const bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  if (std::fclose(f) != 0 || !ok) fail("initial card observation write");
}

bool common_init(uint32_t total) {
  Observer &o = obs();
  // Settings first: an invalid one refuses the set-up.
  if (!parse_watch(std::getenv("PSX_INPUT_ROUTE_WATCH_U16"), &o.watch)) return false;
  if (const char *v = std::getenv("PSX_INPUT_ROUTE_CAPTURE_EVERY"); v && !parse_decimal(v, 1, 10000, &o.every))
    return false;
  if (const char *v = std::getenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL"); v && !parse_decimal(v, 0, 60000, &o.tail))
    return false;
  if (const char *v = std::getenv("PSX_SOURCE_TERMINAL_RETURN")) {
    if (std::strcmp(v, "1") != 0) return false;
    o.terminal_switch = true;
  }
  o.cpu_trace = env_is("PSX_INPUT_ROUTE_CPU_STATE", "1");
  o.video_trace = env_is("PSX_INPUT_ROUTE_VIDEO_STATE", "1");
  o.sio_trace = env_is("PSX_INPUT_ROUTE_TRACE", "1");
  if (o.dualshock || std::getenv("PSX_INPUT_ROUTE_CARD1_SHA256") || std::getenv("PSX_INPUT_ROUTE_CARD2_SHA256"))
    write_cards();
  o.total = total;
  o.supplied.start();
  o.applied.start();
  o.delivered = 0;
  o.checkpoints = open_output("checkpoints.jsonl");
  if (o.cpu_trace) o.cpu_file = open_output("cpu-state.jsonl");
  if (o.video_trace) o.video_file = open_output("video-state.jsonl");
  if (!o.watch.empty()) o.ram_u16 = open_output("ram-u16.jsonl");
  if (o.sio_trace) {
    o.sio_file = open_output("sio-bytes.jsonl");
    o.sio_next = sio_get_seq();
  }
  o.active = true;
  return true;
}

// Shared front of the three set-ups: false for a second set-up, a total of
// 0 or an empty folder name; true with nothing to do when the folder is not
// named.
int begin_init(uint32_t total) {
  Observer &o = obs();
  if (o.set_up || total == 0) return 0;
  const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir) return 2;
  if (!*dir) return 0;
  o.set_up = true;
  o.dir = dir;
  o.octo_axis = env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte");
  return 1;
}

void write_checkpoint(uint32_t b, uint64_t runtime_frame) {
  Observer &o = obs();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (!info.disabled && !info.depth24) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  uint8_t ram_digest[32];
  const uint8_t *ram = memory_get_ram_ptr();
  const uint32_t ram_bytes = memory_get_ram_bytes();
  psx_sha256_compute(ram, ram_bytes, ram_digest);
  char ram_hex[65];
  digest_hex(ram_digest, 32, ram_hex);
  int w = info.width, h = info.height;
  if (w < 1 || w > 640) w = 1;
  if (h < 1 || h > 512) h = 1;
  if (info.disabled) w = h = 1;
  std::vector<uint8_t> rgb;
  try {
    rgb.assign(size_t(w) * size_t(h) * 3, 0);
  } catch (...) {
    fail("screenshot allocation");
  }
  if (!info.disabled)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
      }
  const std::string png = png_encode_rgb24(rgb.data(), w, h, size_t(w) * 3);
  if (png.empty()) fail("screenshot allocation");
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06u.png", b);
  std::FILE *f = open_output(name);
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  if (std::fclose(f) != 0 || !ok) fail("screenshot write");

  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"ram_bytes\":%u,"
                "\"ram_sha256\":\"%s\",\"%s\":\"%s\",\"%s\":\"%s\",\"sio_samples\":%u,\"input_frames\":%u,"
                "\"neutral_tail_ticks\":%u,\"width\":%d,\"height\":%d,\"display_disabled\":%s",
                b, static_cast<unsigned long long>(runtime_frame), ram_bytes, ram_hex, applied_key(),
                o.applied.hex().c_str(), supplied_key(), o.supplied.hex().c_str(), o.delivered,
                b < o.total ? b : o.total, b > o.total ? b - o.total : 0u, w, h, info.disabled ? "true" : "false");
  const std::string line = buf + closing_members() + "}\n";
  if (std::fwrite(line.data(), 1, line.size(), o.checkpoints) != line.size()) fail("checkpoint write");
  if (std::fflush(o.checkpoints) != 0) fail("checkpoint flush");
}

void write_row(uint32_t b, uint64_t runtime_frame) {
  Observer &o = obs();
  uint8_t row[32] = {};
  row[0] = uint8_t(b);
  row[1] = uint8_t(b >> 8);
  row[2] = uint8_t(b >> 16);
  row[3] = uint8_t(b >> 24);
  for (int i = 0; i < 8; ++i) row[4 + i] = uint8_t(runtime_frame >> (8 * i));
  row[12] = 1;
  row[13] = 2;
  row[14] = o.port2_neutral ? 2 : 0;
  std::memcpy(row + 16, o.last1, 7);
  if (o.port2_neutral) std::memcpy(row + 23, o.last2, 7);
  if (std::fwrite(row, 1, 32, o.rows_file) != 32) fail("full audit row write");
  o.rows.add(row, 32);
  ++o.rows_written;
  if ((o.rows_written % 60 == 0 || b == o.total || b == o.total + o.tail) && std::fflush(o.rows_file) != 0)
    fail("full audit row flush");
}

void write_ram_watch(uint32_t b, uint64_t runtime_frame) {
  Observer &o = obs();
  char buf[256];
  const CPUState *cpu = debug_server_cpu();
  std::snprintf(buf, sizeof buf,
                "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":%u,\"cpu_pc\":%u,\"cpu_ra\":%u,\"ram_u16\":{", b,
                static_cast<unsigned long long>(runtime_frame), b, cpu ? cpu->pc : 0u, cpu ? cpu->gpr[31] : 0u);
  std::string line = buf;
  const uint8_t *ram = memory_get_ram_ptr();
  for (size_t i = 0; i < o.watch.size(); ++i) {
    const uint32_t off = o.watch[i];
    const unsigned v = ram ? unsigned(ram[off] | ram[off + 1] << 8) : 0u;
    std::snprintf(buf, sizeof buf, "%s\"%06X\":%u", i ? "," : "", off, v);
    line += buf;
  }
  line += "}}\n";
  if (std::fwrite(line.data(), 1, line.size(), o.ram_u16) != line.size() || std::fflush(o.ram_u16) != 0)
    fail("RAM watch write");
}

void put_line(std::FILE *f, const std::string &line, const char *why) {
  if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fflush(f) != 0) fail(why);
}

void write_video_state(uint32_t b, uint64_t runtime_frame) {
  uint32_t video[5] = {}, field[3] = {};
  gpu_observer_video_state(video);
  interrupts_observer_field_state(field);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":%u,\"cycle\":%llu,\"display_mode\":%u,"
                "\"vertical_start\":%u,\"vertical_end\":%u,\"gpu_field\":%u,\"lcf\":%u,\"cycles_since_vblank\":%u,"
                "\"next_period\":%u,\"profile_field\":%u}\n",
                b, static_cast<unsigned long long>(runtime_frame), b,
                static_cast<unsigned long long>(psx_get_cycle_count()), video[0], video[1], video[2], video[3],
                video[4], field[0], field[1], field[2]);
  put_line(obs().video_file, buf, "video state write");
}

void write_cpu_state(uint32_t b, uint64_t runtime_frame) {
  const CPUState *cpu = debug_server_cpu();
  if (!cpu) fail("CPU state unavailable");
  uint16_t values[3], targets[3];
  uint32_t modes[3], phases[3], fractions[3];
  timers_get_snapshot(values, modes, targets, phases, fractions);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":%u,\"pc\":%u,\"ra\":%u,\"sr\":%u,\"cause\":%u,"
                "\"epc\":%u,\"i_stat\":%u,\"i_mask\":%u,\"timers\":[",
                b, static_cast<unsigned long long>(runtime_frame), b, cpu->pc, cpu->gpr[31], cpu->cop0[12],
                cpu->cop0[13], cpu->cop0[14], i_stat, i_mask);
  std::string line = buf;
  for (int i = 0; i < 3; ++i) {
    std::snprintf(buf, sizeof buf,
                  "%s{\"channel\":%d,\"counter\":%u,\"mode\":%u,\"target\":%u,\"irq_line\":%d,\"fraction\":%u}",
                  i ? "," : "", i, unsigned(values[i]), modes[i], unsigned(targets[i]), int(phases[i]), fractions[i]);
    line += buf;
  }
  line += "]}\n";
  put_line(obs().cpu_file, line, "CPU state write");
}

// Every SIO byte exchanged since the last boundary, oldest first.
void write_sio_bytes(uint32_t b) {
  Observer &o = obs();
  const SioTraceRecord *ring = nullptr;
  uint32_t index = 0;
  const uint32_t now = sio_get_trace(&ring, &index);
  const uint32_t fresh = now - o.sio_next;
  if (fresh == 0) return;
  if (fresh > SIO_TRACE_CAP) fail("SIO trace overwritten");
  if (!ring) fail("SIO trace sequence mismatch");
  std::string lines;
  char buf[256];
  for (uint32_t k = 0; k < fresh; ++k) {
    const uint32_t seq = o.sio_next + k;
    const SioTraceRecord &r = ring[(index + SIO_TRACE_CAP - (fresh - k)) % SIO_TRACE_CAP];
    if (r.seq != seq) fail("SIO trace sequence mismatch");
    std::snprintf(buf, sizeof buf,
                  "{\"boundary\":%u,\"seq\":%u,\"tx\":%u,\"rx\":%u,\"ctrl\":%u,\"dev_pre\":%u,\"dev_post\":%u}\n", b,
                  seq, unsigned(r.sent), unsigned(r.reply), unsigned(r.ctrl), unsigned(r.dev_before),
                  unsigned(r.dev_after));
    lines += buf;
  }
  if (std::fwrite(lines.data(), 1, lines.size(), o.sio_file) != lines.size()) fail("SIO trace write");
  if (std::fflush(o.sio_file) != 0) fail("SIO trace flush");
  o.sio_next = now;
}

// The oldest sequence of a ring of `slots` holding `total` records.
uint64_t ring_first(uint64_t total, uint64_t slots) { return total > slots ? total - slots : 0; }

void close_history(std::FILE *f, const std::string &text, const char *why) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) fail(why);
}

int32_t play_i32(const CdromCommandRecord &r, int at) {
  int32_t v;
  std::memcpy(&v, r.play_debug + at * 4, 4);
  return v;
}

// One history file from a ring of `slots` records (record s in slot s modulo
// the size): the newest `slots` records, each of which must carry its own
// sequence; `line` appends a record's line to the text.
template <typename Record, typename LineFn>
void export_ring(const char *name, const Record *ring, uint64_t total, uint64_t slots, const char *mismatch,
                 const char *write_error, LineFn line) {
  std::FILE *f = open_output(name);
  std::string text;
  for (uint64_t s = ring_first(total, slots); ring && s < total; ++s) {
    const Record &r = ring[s % slots];
    if (r.seq != s) fail(mismatch);
    line(r, text);
  }
  close_history(f, text, write_error);
}

void command_line(const CdromCommandRecord &r, std::string &text) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":%u,\"cmd\":%u,\"mode\":%u,\"pc\":%u,"
                "\"func\":%u,\"stat\":%u,\"reading\":%u,\"read_msf\":[%u,%u,%u],\"params\":[",
                static_cast<unsigned long long>(r.seq), r.frame, static_cast<unsigned long long>(r.cycle),
                unsigned(r.kind), unsigned(r.cmd), unsigned(r.mode), r.last_store_pc, r.func, unsigned(r.status),
                unsigned(r.reading), unsigned(r.read_m), unsigned(r.read_s), unsigned(r.read_f));
  text += buf;
  const unsigned n = r.param_count < 16 ? r.param_count : 16;
  for (unsigned i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(r.params[i]);
  text += "]";
  if (r.source_clock) {
    std::snprintf(buf, sizeof buf, ",\"source_clock\":true,\"random_cursor\":%u,\"random_calls\":%u", r.tape_cursor,
                  r.tape_draws);
    text += buf;
  }
  // A Play of the CD-DA comparison model carries its play record (new seek
  // set); the drive-head members stay empty without a head model.
  if (r.cmd == 0x03 && play_i32(r, 9) == 1) {
    const int32_t delay = play_i32(r, 6);
    std::snprintf(buf, sizeof buf,
                  ",\"source_cdda_play\":{\"cycle\":%llu,\"new_seek\":1,\"requested_track\":%d,\"motor\":%d,"
                  "\"paused\":%d,\"mode\":%d,\"was_playing\":%d,\"was_seeking\":%d,\"setloc_pending\":%d,"
                  "\"head_valid\":0,\"head_lba\":0,\"head_target_lba\":0,\"head_due_cycle\":0,\"origin_lba\":%d,"
                  "\"target_lba\":%d,\"lower_bound_cycles\":%d,\"jitter_cycles\":%u,\"delay_cycles\":%u,"
                  "\"computed_due_cycle\":%llu,\"random_cursor_before\":%u,\"random_cursor_after\":%u,"
                  "\"random_calls_before\":%u,\"random_calls_after\":%u}",
                  static_cast<unsigned long long>(r.cycle), play_i32(r, 8), play_i32(r, 7), play_i32(r, 10),
                  play_i32(r, 11), play_i32(r, 12), play_i32(r, 13), play_i32(r, 14), play_i32(r, 0), play_i32(r, 1),
                  play_i32(r, 4), uint32_t(play_i32(r, 5)), uint32_t(delay),
                  static_cast<unsigned long long>(r.cycle + uint64_t(uint32_t(delay))), uint32_t(play_i32(r, 15)),
                  uint32_t(play_i32(r, 16)), uint32_t(play_i32(r, 17)), uint32_t(play_i32(r, 18)));
    text += buf;
  }
  text += "}\n";
}

void sector_line(const CdromSectorRecord &r, std::string &text) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"size\":%d,\"mode\":%u,\"data_delivered\":%u}\n",
                static_cast<unsigned long long>(r.seq), uint32_t(r.frame), r.lba, r.length, unsigned(r.mode),
                unsigned(r.delivered_as_data));
  text += buf;
}

void dma_line(const CdromDmaHistoryRecord &r, std::string &text) {
  char buf[384];
  std::snprintf(buf, sizeof buf,
                "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"address\":%u,\"requested_words\":%u,"
                "\"moved_words\":%u,\"lba\":%d,\"sector_offset\":%d,\"completed\":%u,\"pc\":%u}\n",
                static_cast<unsigned long long>(r.seq), r.frame_start, r.frame_end, r.start_address, r.word_count,
                r.words_moved, int32_t(r.cd_start_words[0]), int32_t(r.cd_start_words[1]),
                unsigned(!r.empty && r.words_moved >= r.word_count), r.store_pc);
  text += buf;
}

void register_line(const CdromTraceRecord &r, std::string &text) {
  // Left out: 'D' records, and reads of the registers at offset 2 (data
  // bytes, one record per byte).
  if (r.kind == 68 || (r.kind == 82 && (r.addr & 3u) == 2u)) return;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":%u,\"addr\":%u,\"val\":%u,\"pc\":%u,"
                "\"guest_ra\":%u,\"index\":%u,\"istat\":%u,\"irq_enable\":%u,\"irq_flag\":%u,"
                "\"response_read\":%u,\"response_count\":%u,\"sector_available\":%u,\"sector_pos\":%d}\n",
                static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.frame,
                unsigned(r.kind), r.addr, r.value, r.last_store_pc, r.guest_ra, unsigned(r.index), r.i_stat,
                unsigned(r.irq_enable), unsigned(r.irq_flag), unsigned(r.response_read), unsigned(r.response_count),
                unsigned(r.fifo_holding), r.fifo_pos);
  text += buf;
}

void export_cd_bursts() {
  std::vector<CdromBurst> bursts(kCdromBurstSlots);
  const int n = cdrom_get_bursts(bursts.data(), int(bursts.size()));
  std::FILE *f = open_output("cd-bursts.jsonl");
  std::string text;
  char buf[160];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "{\"start_frame\":%u,\"end_frame\":%u,\"sectors\":%u,\"divisor\":%u}\n",
                  bursts[size_t(i)].first_frame, bursts[size_t(i)].last_frame, bursts[size_t(i)].sectors,
                  uint32_t(bursts[size_t(i)].divisor));
    text += buf;
  }
  close_history(f, text, "CD burst metadata write");
}

void export_cd_timing() {
  const uint64_t total = cdrom_timing_total();
  std::FILE *f = open_output("cd-timing.jsonl");
  std::string text;
  char buf[384];
  for (uint64_t s = ring_first(total, kCdromTimingSlots); s < total; ++s) {
    CdromTimingRecord r{};
    if (!cdrom_timing_record(s, &r) || r.seq != s) fail("CD timing history sequence mismatch");
    std::snprintf(buf, sizeof buf,
                  "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"due_cycle\":%llu,\"buffer_cycle\":%llu,"
                  "\"irq_arm_cycle\":%llu,\"intc_cycle\":%llu,\"flags\":%u}\n",
                  static_cast<unsigned long long>(r.seq), r.frame, r.lba, static_cast<unsigned long long>(r.scheduled),
                  static_cast<unsigned long long>(r.actual), static_cast<unsigned long long>(r.int1_set),
                  static_cast<unsigned long long>(r.int1_raised), unsigned(r.flags));
    text += buf;
  }
  close_history(f, text, "CD timing metadata write");
}

void export_histories() {
  const CdromCommandRecord *commands = nullptr;
  uint64_t total = cdrom_debug_get_command_history(&commands);
  export_ring("cd-commands.jsonl", commands, total, kCdromHistorySlots, "CD command history sequence mismatch",
              "CD command metadata write", command_line);
  const CdromSectorRecord *sectors = nullptr;
  total = cdrom_debug_get_sector_history(&sectors);
  export_ring("cd-sectors.jsonl", sectors, total, kCdromHistorySlots, "CD sector history sequence mismatch",
              "CD sector metadata write", sector_line);
  export_cd_bursts();
  const CdromDmaHistoryRecord *dma = nullptr;
  total = dma_debug_get_cdrom_history(&dma);
  export_ring("cd-dma.jsonl", dma, total, kCdromDmaHistorySize, "CD DMA history sequence mismatch",
              "CD DMA metadata write", dma_line);
  export_cd_timing();
  std::FILE *events = open_output("device-events.json");
  const int n = event_ring_dump_stream(events);
  if (std::fclose(events) != 0 || n < 0) fail("device event metadata write");
  const CdromTraceRecord *registers = nullptr;
  total = cdrom_debug_get_trace(&registers);
  export_ring("cd-registers.jsonl", registers, total, kCdromTraceSlots, "CD register history sequence mismatch",
              "CD register metadata write", register_line);
}

void finish(uint32_t b) {
  Observer &o = obs();
  if (!o.watch.empty()) {
    std::FILE *writes = open_output("ram-writes.jsonl");
    const int n = debug_server_dump_watched_writes(writes, o.watch.data(), int(o.watch.size()));
    if (std::fclose(writes) != 0 || n < 0) fail("RAM write metadata export");
  }
  if (o.ram_u16 && std::fclose(o.ram_u16) != 0) fail("RAM watch close");
  o.ram_u16 = nullptr;
  if (o.cpu_file && std::fclose(o.cpu_file) != 0) fail("CPU state close");
  o.cpu_file = nullptr;
  if (o.video_file && std::fclose(o.video_file) != 0) fail("video state close");
  o.video_file = nullptr;
  if (o.sio_file) {
    export_histories();
    if (std::fclose(o.sio_file) != 0) fail("SIO trace close");
    o.sio_file = nullptr;
  }
  if (o.rows_file && std::fclose(o.rows_file) != 0) fail("full audit close");
  o.rows_file = nullptr;
  if (std::fclose(o.checkpoints) != 0) fail("checkpoint close");
  o.checkpoints = nullptr;
  std::FILE *f = open_output("complete.json");
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"frame\":%u,\"input_frames\":%u,\"neutral_tail_ticks\":%u,\"stop_reason\":"
                "\"declared_observation_end_before_next_sample\",\"%s\":\"%s\",\"game_outcome\":\"unclassified\"",
                b, o.total, o.tail, applied_key(), o.applied.hex().c_str());
  const std::string line = buf + closing_members() + "}\n";
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  if (!ok) fail("completion write");
  if (std::fclose(f) != 0) fail("completion close");
  std::printf("input_route_complete: frames=%u words_sha256=%s\n", b, o.applied.hex().c_str());
  std::fflush(stdout);
  psx_slice_diag_write(o.dir.c_str());
  if (!o.terminal_switch) psx_process_session_exit(0, "input_route_capture_complete");
  // Complete: the terminal frame is kept and nothing more is observed.
  o.terminal = b;
  o.active = false;
}

}  // namespace

uint8_t input_route_axis_scale(uint8_t v) {
  if (env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte")) return v;
  return uint8_t((uint32_t(v) * 65280u + 32767u) / 65535u);
}

bool input_route_observer_active() { return s_obs && s_obs->active; }

bool input_route_observer_init(uint32_t total) {
  const int r = begin_init(total);
  if (r != 1) return r == 2;
  return common_init(total);
}

bool input_route_observer_dualshock_init(uint32_t total) {
  const int r = begin_init(total);
  if (r != 1) return r == 2;
  Observer &o = obs();
  o.dualshock = true;
  o.port2_neutral = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
  o.full_audit = env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1");
  const char *mode = std::getenv("PSX_INPUT_ROUTE_MODE_MODEL");
  if (mode && std::strcmp(mode, "octoshock-2.4.2") == 0) o.profile = "octoshock-2.4.2-dualshock-mode";
  else if (mode && std::strcmp(mode, "nymashock-1.29.0") == 0) o.profile = "nymashock-1.29.0-dualshock-mode";
  else if (o.octo_axis) o.profile = "octoshock-byte-dualshock-neutral-analog";
  else o.profile = "nymashock-2.9.1-dualshock-neutral-analog";
  o.expected.start();
  if (o.full_audit) {
    o.in_route.start();
    o.tail_stream.start();
    o.rows.start();
    const uint8_t tagbytes[8] = {2, 0, 0, 0, uint8_t(o.port2_neutral ? 2 : 0), 0, 0, 0};
    o.in_route.add("TAS_SOURCE_CONTROLLER_V1", sizeof("TAS_SOURCE_CONTROLLER_V1"));
    o.in_route.add(tagbytes, 8);
    o.tail_stream.add("TAS_TAIL_CONTROLLER_V1", sizeof("TAS_TAIL_CONTROLLER_V1"));
    o.tail_stream.add(tagbytes, 8);
  }
  if (!common_init(total)) return false;
  if (o.full_audit) o.rows_file = open_output("applied-input-boundaries.bin");
  return true;
}

bool input_route_observer_two_digital_init(uint32_t total) {
  const int r = begin_init(total);
  if (r != 1) return r == 2;
  Observer &o = obs();
  o.two = true;
  o.p2_supplied.start();
  o.p2_applied.start();
  return common_init(total);
}

void input_route_observer_input(uint16_t word) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (o.dualshock) fail("digital input used for DualShock route");
  if (o.pending1) fail("previous input was not delivered to SIO");
  if (o.delivered < o.total) put_u16(o.supplied, word);
  else if (word != kNeutral) fail("post-input sample was not neutral");
  o.pending1 = true;
  o.pending_word = word;
}

void input_route_observer_port2_input(uint16_t word) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (!o.two) fail("P2 input used without a two-pad route");
  if (o.pending2) fail("previous P2 input was not delivered to SIO");
  if (o.delivered < o.total) put_u16(o.p2_supplied, word);
  else if (word != kNeutral) fail("post-input P2 sample was not neutral");
  o.pending2 = true;
  o.pending_word2 = word;
}

void input_route_observer_dualshock_input(uint16_t buttons, const uint8_t axes[4], uint8_t mode_button) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (!o.dualshock || o.pending1) fail("invalid DualShock sample sequence");
  uint8_t rec[7];
  record_of(buttons, axes, mode_button, rec);
  const bool within = o.delivered < o.total;
  if (within) o.supplied.add(rec, 7);
  else if (!neutral_record(rec)) fail("post-input DualShock sample was not neutral");
  if (!o.octo_axis)
    for (int i = 2; i < 6; ++i) rec[i] = uint8_t((uint32_t(rec[i]) * 65280u + 32767u) / 65535u);
  if (within) o.expected.add(rec, 7);
  std::memcpy(o.pending_rec, rec, 7);
  o.pending1 = true;
}

void input_route_observer_source_frame(uint32_t n) {
  if (!input_route_observer_active() || !obs().full_audit) return;
  Observer &o = obs();
  if (n != o.delivered + 1 || o.source_waiting) fail("full audit missing/duplicate/out-of-order source frame");
  o.source_waiting = true;
  o.source_frame = n;
}

void input_route_observer_applied(uint16_t buttons, int connected, int analog) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (o.dualshock) fail("digital observation used for DualShock route");
  if (!o.pending1 || !connected || analog || buttons != o.pending_word) fail("SIO delivery differs from digital route");
  if (o.delivered < o.total) put_u16(o.applied, buttons);
  o.pending1 = false;
  ++o.delivered;
  if (buttons != kNeutral && !o.first_non_neutral) {
    o.first_non_neutral = true;
    std::printf("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=%d\n", o.delivered, buttons,
                connected, 0);
    std::fflush(stdout);
  }
}

void input_route_observer_port2_applied(uint16_t word, int connected, int analog) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (!o.two) fail("P2 observation used without a two-pad route");
  if (!o.pending2 || !connected || analog || word != o.pending_word2) fail("SIO delivery differs from P2 route");
  if (o.delivered < o.total) put_u16(o.p2_applied, word);
  o.pending2 = false;
}

void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t axes[4], int port_layout_ok,
                                            int config_capable, int analog_mode) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  uint8_t p2[7] = {};
  if (o.port2_neutral) {
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    record_of(sio_get_pad_buttons_slot(1), sticks, uint8_t(sio_get_pad_mode_button(1)), p2);
    if (sio_get_multitap() || !sio_get_pad_connected(0) || !sio_get_pad_connected(1) ||
        !sio_get_pad_config_capable(1) || !neutral_record(p2))
      fail("declared neutral port 2 delivery differs");
  }
  const uint8_t file_order[4] = {axes[1], axes[0], axes[3], axes[2]};
  uint8_t rec[7];
  record_of(buttons, file_order, uint8_t(sio_get_pad_mode_button(0)), rec);
  if ((analog_mode != 0 && analog_mode != 1) || !port_layout_ok || !config_capable || !o.pending1 ||
      std::memcmp(rec, o.pending_rec, 7) != 0)
    fail("SIO delivery differs from complete DualShock route");
  const bool within = o.delivered < o.total;
  if (within) o.applied.add(rec, 7);
  if (o.full_audit) {
    if (!o.source_waiting || o.source_frame != o.delivered + 1) fail("full audit input has no exact source frame");
    Stream &s = within ? o.in_route : o.tail_stream;
    const uint8_t f[5] = {uint8_t(o.source_frame), uint8_t(o.source_frame >> 8), uint8_t(o.source_frame >> 16),
                          uint8_t(o.source_frame >> 24), 1};
    s.add(f, 5);
    s.add(rec, 7);
    if (o.port2_neutral) {
      const uint8_t two = 2;
      s.add(&two, 1);
      s.add(p2, 7);
    }
    std::memcpy(o.last1, rec, 7);
    std::memcpy(o.last2, p2, 7);
    if (within) ++o.in_route_count;
    else ++o.tail_count;
    o.source_waiting = false;
  }
  o.guest_analog_mode = analog_mode;
  o.pending1 = false;
  ++o.delivered;
}

void input_route_observer_boundary(uint32_t b, uint64_t runtime_frame) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (o.pending1 || o.pending2 || b != o.delivered) fail("boundary does not follow exact SIO delivery count");
  if (o.full_audit) {
    if (o.source_waiting) fail("full audit requested frame was never applied");
    if (b == 0) {
      if (o.have_start || o.rows_written) fail("full audit boundary rewound or duplicated");
      o.have_start = true;
      o.start_rt = runtime_frame;
    } else {
      if (b != o.rows_written + 1 || b != o.in_route_count + o.tail_count)
        fail("full audit missing/duplicate/out-of-order boundary");
      if (runtime_frame != o.start_rt + b) fail("full audit application is early or late from the boot boundary");
      if (o.rows_written && runtime_frame != o.last_rt + 1) fail("full audit runtime boundary shifted");
      if (!o.rows_written) o.first_rt = runtime_frame;
      o.last_rt = runtime_frame;
      write_row(b, runtime_frame);
    }
  }
  if (o.video_file) write_video_state(b, runtime_frame);
  if (o.cpu_file) write_cpu_state(b, runtime_frame);
  if (o.sio_file) write_sio_bytes(b);
  if (o.ram_u16) write_ram_watch(b, runtime_frame);
  const uint32_t end = o.total + o.tail;
  const uint32_t period = b > o.total && o.every > 59 ? 60 : o.every;
  if (b == o.total || b == end || b % period == 0) write_checkpoint(b, runtime_frame);
  if (b == o.total) {
    std::FILE *f = open_output("input-end.json");
    char buf[256];
    std::snprintf(buf, sizeof buf, "{\"frame\":%u,\"%s\":\"%s\",\"neutral_tail_ticks_planned\":%u", b, applied_key(),
                  o.applied.hex().c_str(), o.tail);
    const std::string line = buf + closing_members() + "}\n";
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) fail("input end write");
    if (std::fclose(f) != 0) fail("input end close");
  }
  if (b == end) finish(b);
}

void input_route_observer_set_end(uint32_t n) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (n == 0 || n != o.delivered || o.pending1 || o.pending2) fail("invalid dynamic input end");
  o.total = n;
}

void input_route_observer_resume(uint32_t n) {
  if (!input_route_observer_active()) return;
  Observer &o = obs();
  if (o.full_audit) fail("full audit resume requires its verified actual observer checkpoint");
  if (uint64_t(n) >= uint64_t(o.total) + o.tail) fail("resume is past the observation interval");
  o.delivered = o.resumed = n;
  o.resumed_set = true;
  o.pending1 = o.pending2 = false;
}

uint32_t input_route_observer_terminal_frame() { return s_obs ? s_obs->terminal : 0; }

std::FILE *input_route_observer_output(const char *name) {
  if (!input_route_observer_active() || !name) return nullptr;
  return open_output(name);
}

int input_route_observer_checkpoint_active() { return 0; }
int input_route_observer_checkpoint_save() { return 0; }
int input_route_observer_checkpoint_prepare() { return 0; }

void release_capture_at_exit() {
  if (!input_route_session_inside_observer()) return;
  const char *complete = input_route_session_complete_path();
  const bool done = complete && *complete && ::access(complete, F_OK) == 0;
  psx_crash_trace_set_exit_origin(done ? "input_route_capture_complete" : "input_route_capture_failed");
}

void input_route_observer_reset_for_tests() {
  if (!s_obs) return;
  for (std::FILE *f :
       {s_obs->checkpoints, s_obs->rows_file, s_obs->ram_u16, s_obs->cpu_file, s_obs->video_file, s_obs->sio_file})
    if (f) std::fclose(f);
  delete s_obs;
  s_obs = nullptr;
}
