// Frame history, fingerprints and the one-frame recorder. The frame hook
// counts every host frame; while the server listens with a CPU registered it
// also keeps a fixed record of machine state for each of the last 36,000
// frames, a fingerprint entry per frame, and, during one armed frame, the
// accesses its recorders note.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_util.h"
#include "debug/picture_rings.h"
#include "debug/server_commands.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

namespace {

constexpr uint64_t kHistoryFrames = 36000;
constexpr int kWindows = 4;
constexpr uint32_t kWindowBytes = 128;
constexpr uint32_t kFingerprints = 32768;
constexpr uint32_t kRecorderRecords = 400000;
constexpr uint64_t kFpReset = 0x14650FB0739D0383ull;

struct FrameRecord {
  uint32_t frame;
  int32_t verify;
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo, sr, cause, epc, i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h;
  uint8_t disp_disabled;
  uint16_t pad, sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  char last_func[32];
  uint32_t snap_addr[kWindows];
  uint8_t snap_bytes[kWindows][kWindowBytes];
};

// wr, pc, wc, ws, mmio, mc, sp, sc, qc.
constexpr uint64_t kFpResetValues[9] = {kFpReset, kFpReset, 0, 0, kFpReset, 0, kFpReset, 0, 0};
const char *const kFpNames[9] = {"wr", "pc", "wc", "ws", "mmio", "mc", "sp", "sc", "qc"};

struct Fingerprint {
  uint32_t frame;
  uint64_t acc[9];
  uint64_t cycle;
};

using RecorderRecord = DebugRecorderEntry;

std::unique_ptr<FrameRecord[], FreeDeleter> s_frame_history;
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[kWindows];
uint32_t s_snapshot_active[kWindows];

uint64_t s_fp[9] = {kFpReset, kFpReset, 0, 0, kFpReset, 0, kFpReset, 0, 0};
std::unique_ptr<Fingerprint[], FreeDeleter> s_fp_ring;
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
uint8_t s_fp_reset_on_load = 0;

std::unique_ptr<RecorderRecord[], FreeDeleter> s_rec_buf;
int64_t s_rec_frame = -1;
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;

template <typename T>
std::unique_ptr<T[], FreeDeleter> calloc_zeroed(size_t n) {
  return std::unique_ptr<T[], FreeDeleter>(static_cast<T *>(std::calloc(n, sizeof(T))));
}

// One guest byte without side effects: RAM, scratchpad and BIOS read as
// stored, anything else as 0.
uint8_t peek_byte(uint32_t addr) {
  uint32_t word = 0;
  if (!psx_peek_word(addr & ~3u, &word)) return 0;
  return static_cast<uint8_t>(word >> (8 * (addr & 3)));
}

uint64_t oldest_frame() { return s_history_count < kHistoryFrames ? 0 : s_history_count - kHistoryFrames; }

// The record of frame g when it is in the buffer and matches; else the
// refusal text.
const FrameRecord *find_frame(int64_t g, const char **error) {
  const uint64_t f = static_cast<uint64_t>(g) & 0x7FFFFFFFu;
  if (f < oldest_frame() || f >= s_history_count) {
    *error = "frame not in buffer";
    return nullptr;
  }
  const FrameRecord &r = s_frame_history[f % kHistoryFrames];
  if (r.frame != static_cast<uint32_t>(f)) {
    *error = "frame record mismatch";
    return nullptr;
  }
  return &r;
}

const FrameRecord *matching(uint64_t g) {
  if (!s_frame_history || g < oldest_frame() || g >= s_history_count) return nullptr;
  const FrameRecord &r = s_frame_history[g % kHistoryFrames];
  return r.frame == static_cast<uint32_t>(g) ? &r : nullptr;
}

void record_into(FrameRecord &r, uint64_t f, const CPUState &cpu) {
  r.frame = static_cast<uint32_t>(f);
  r.verify = -1;
  r.diff_count = 0;
  std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
  r.hi = cpu.hi;
  r.lo = cpu.lo;
  r.sr = cpu.cop0[12];
  r.cause = cpu.cop0[13];
  r.epc = cpu.cop0[14];
  r.i_stat = i_stat;
  r.i_mask = i_mask;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  r.disp_x = static_cast<uint16_t>(d.display_x);
  r.disp_y = static_cast<uint16_t>(d.display_y);
  r.disp_w = static_cast<uint16_t>(d.width);
  r.disp_h = static_cast<uint16_t>(d.height);
  r.disp_disabled = static_cast<uint8_t>(d.disabled);
  r.pad = sio_get_pad_buttons();
  r.sio_stat = sio_peek_stat();
  r.sio_ctrl = sio_peek_ctrl();
  r.dispatch_count = 0;
  r.total_dispatches = f;
  for (int k = 0; k < kWindows; ++k) {
    const uint32_t a = s_snapshot_addrs[k];
    r.snap_addr[k] = a;
    if (a && s_snapshot_active[k]) {
      for (uint32_t i = 0; i < kWindowBytes; ++i) r.snap_bytes[k][i] = peek_byte(a + i);
    } else {
      std::memset(r.snap_bytes[k], 0, kWindowBytes);
    }
  }
  std::memset(r.last_func, 0, sizeof r.last_func);
  std::strcpy(r.last_func, "(no tracking)");
}

// Reads a required frame number (>= 0).
bool frame_arg(const DebugRequest &req, const char *key, int64_t &out) {
  out = json_arg_int(req, key, -1);
  return out >= 0;
}

bool range_args(const DebugRequest &req, int64_t &start, int64_t &end) {
  if (!frame_arg(req, "start", start) || !frame_arg(req, "end", end)) {
    send_error(req.id, "missing start/end");
    return false;
  }
  if (end - start > 199) {
    send_error(req.id, "max 200 frames per request");
    return false;
  }
  return true;
}

// An optional hexadecimal text argument (with or without "0x").
bool hex_text_arg(const DebugRequest &req, const char *key, uint32_t &out) { return json_arg_hex(req, key, out); }

void send_built(const std::string &line) { debug_server_send_text(line.data(), line.size()); }

}  // namespace

void frame_history_start_env() {
  const char *v = std::getenv("PSX_RECORD_FRAME");
  if (v && *v) {
    s_rec_frame = std::strtoll(v, nullptr, 0);
    s_rec_count = 0;
    s_rec_overflow = 0;
  }
}

void frame_history_start_rings() {
  if (!s_frame_history) {
    s_frame_history = calloc_zeroed<FrameRecord>(kHistoryFrames);
    s_history_count = 0;
  }
  if (!s_fp_ring) s_fp_ring = calloc_zeroed<Fingerprint>(kFingerprints);
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

void frame_history_reset_for_tests() {
  s_frame_history.reset();
  s_fp_ring.reset();
  s_rec_buf.reset();
  s_history_count = 0;
  s_fp_head = 0;
  s_fp_total = 0;
  s_fp_reset_on_load = 0;
  std::memcpy(s_fp, kFpResetValues, sizeof s_fp);
  s_rec_frame = -1;
  s_rec_count = s_rec_overflow = 0;
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
  s_frame_count = 0;
  debug_server_set_fmv_quiet(0);
}

// A state load: a fingerprint reset asked with "reset_on_load" puts the
// accumulators back and empties the ring, once.
int frame_fingerprint_note_load() {
  if (!s_fp_reset_on_load) return 0;
  s_fp_reset_on_load = 0;
  std::memcpy(s_fp, kFpResetValues, sizeof s_fp);
  s_fp_head = 0;
  s_fp_total = 0;
  return 1;
}

void debug_frame_recorder_note(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra, uint64_t cycle) {
  if (s_rec_frame < 0 || s_frame_count != static_cast<uint64_t>(s_rec_frame)) return;
  if (s_rec_count >= kRecorderRecords) {
    ++s_rec_overflow;
    return;
  }
  if (!s_rec_buf) s_rec_buf = calloc_zeroed<RecorderRecord>(kRecorderRecords);
  if (!s_rec_buf) {
    ++s_rec_overflow;
    return;
  }
  s_rec_buf[s_rec_count++] = {kind, addr, val, pc, ra, cycle};
}

DebugFrameRecording debug_frame_recording() {
  return {s_rec_frame, s_rec_buf ? s_rec_count : 0, s_rec_overflow, s_rec_buf.get()};
}

extern "C" void debug_server_record_frame(void) {
  if (debug_server_fmv_quiet()) {
    ++s_frame_count;
    s_history_count = s_frame_count;
    return;
  }
  const CPUState *cpu = debug_server_cpu();
  if (!s_frame_history || !cpu) {
    // Counted even without a server: the counter is every Part's frame.
    ++s_frame_count;
    return;
  }
  const uint64_t f = s_frame_count;
  record_into(s_frame_history[f % kHistoryFrames], f, *cpu);
  disp_ring_capture(f);
  s_frame_count = f + 1;
  s_history_count = f + 1;
  if (s_fp_ring) {
    Fingerprint &e = s_fp_ring[s_fp_head];
    e.frame = static_cast<uint32_t>(f + 1);
    std::memcpy(e.acc, s_fp, sizeof s_fp);
    e.cycle = psx_get_cycle_count();
    s_fp_head = (s_fp_head + 1) % kFingerprints;
    ++s_fp_total;
  }
}

void handle_frame(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", req.id,
                        static_cast<unsigned long long>(s_frame_count));
}

void handle_history(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", req.id,
                        static_cast<unsigned long long>(s_history_count),
                        static_cast<unsigned long long>(oldest_frame()),
                        static_cast<unsigned long long>(s_history_count ? s_history_count - 1 : 0));
}

void handle_get_frame(const DebugRequest &req) {
  int64_t g;
  if (!frame_arg(req, "frame", g)) {
    send_error(req.id, "missing frame");
    return;
  }
  const char *error = "frame not in buffer";
  const FrameRecord *r = s_frame_history ? find_frame(g, &error) : nullptr;
  if (!r) {
    send_error(req.id, error);
    return;
  }
  char head[1024];
  std::snprintf(head, sizeof head,
                "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                "\"last_func\":\"%s\",\"gpr\":[",
                req.id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
                r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                static_cast<unsigned long long>(r->total_dispatches), json_escape(r->last_func).c_str());
  std::string line = head;
  for (int i = 0; i < 32; ++i) {
    char w[16];
    std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    line += w;
  }
  line += "]}";
  send_built(line);
}

namespace {

// frame_range and frame_timeseries: one entry per frame, or the absent form.
void frame_list(const DebugRequest &req, const char *member, bool series) {
  int64_t start, end;
  if (!range_args(req, start, end)) return;
  char buf[256];
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"%s\":[", req.id, member);
  std::string line = buf;
  for (int64_t g = start; g <= end; ++g) {
    if (g > start) line += ',';
    const FrameRecord *r = matching(static_cast<uint64_t>(g) & 0x7FFFFFFFu);
    if (!r) {
      if (series) {
        line += "null";
      } else {
        std::snprintf(buf, sizeof buf, "{\"frame\":%d,\"available\":false}", static_cast<int>(g));
        line += buf;
      }
      continue;
    }
    if (series)
      std::snprintf(buf, sizeof buf,
                    "{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                    "\"dc\":%u}",
                    r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
    else
      std::snprintf(buf, sizeof buf,
                    "{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", r->frame,
                    r->verify, r->sr, r->i_stat, r->pad);
    line += buf;
  }
  line += "]}";
  send_built(line);
}

}  // namespace

void handle_frame_range(const DebugRequest &req) { frame_list(req, "frames", false); }
void handle_frame_timeseries(const DebugRequest &req) { frame_list(req, "ts", true); }

void handle_first_failure(const DebugRequest &req) {
  for (uint64_t g = oldest_frame(); g < s_history_count; ++g) {
    const FrameRecord *r = matching(g);
    if (r && r->verify == 0) {
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", req.id, r->frame, r->diff_count);
      return;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", req.id);
}

void handle_read_frame_ram(const DebugRequest &req) {
  int64_t g;
  if (!frame_arg(req, "frame", g)) {
    send_error(req.id, "missing frame");
    return;
  }
  if (!s_frame_history) {
    send_error(req.id, "ring buffer not allocated");
    return;
  }
  uint32_t addr;
  if (!hex_text_arg(req, "addr", addr)) {
    send_error(req.id, "missing addr");
    return;
  }
  int64_t len = json_arg_int(req, "len", 1);
  if (len < 1) len = 1;
  if (len > kWindowBytes) len = kWindowBytes;
  const char *error = nullptr;
  const FrameRecord *r = find_frame(g, &error);
  if (!r) {
    send_error(req.id, error);
    return;
  }
  for (int k = 0; k < kWindows; ++k) {
    const uint64_t a = r->snap_addr[k];
    if (!a || addr < a || uint64_t(addr) + uint64_t(len) > a + kWindowBytes) continue;
    std::string hex;
    for (int64_t i = 0; i < len; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", r->snap_bytes[k][addr - a + static_cast<uint64_t>(i)]);
      hex += b;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", req.id,
                          static_cast<int>(g), addr, static_cast<int>(len), hex.c_str());
    return;
  }
  send_error(req.id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(const DebugRequest &req) {
  const int64_t slot = json_arg_int(req, "slot", -1);
  if (slot < 0 || slot > 3) {
    send_error(req.id, "invalid slot (0-3)");
    return;
  }
  uint32_t addr;
  if (!hex_text_arg(req, "addr", addr)) {
    send_error(req.id, "missing addr");
    return;
  }
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", req.id, static_cast<int>(slot),
                        addr);
}

void handle_get_snapshots(const DebugRequest &req) {
  std::string line = "{\"id\":" + std::to_string(req.id) + ",\"ok\":true,\"snapshots\":[";
  for (int k = 0; k < kWindows; ++k) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%u}", k ? "," : "", k,
                  s_snapshot_addrs[k], s_snapshot_active[k]);
    line += buf;
  }
  line += "]}";
  send_built(line);
}

void handle_frame_fingerprint(const DebugRequest &req) {
  if (json_arg_int(req, "reset_on_load", 0) != 0) {
    s_fp_reset_on_load = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", req.id);
    return;
  }
  int64_t count = json_arg_int(req, "count", 1024);
  if (count < 1) count = 1;
  if (count > kFingerprints) count = kFingerprints;
  const int64_t lo = json_arg_int(req, "frame_lo", -1);
  const int64_t hi = json_arg_int(req, "frame_hi", -1);
  const uint32_t available = s_fp_total < kFingerprints ? static_cast<uint32_t>(s_fp_total) : kFingerprints;
  const uint32_t oldest = s_fp_total < kFingerprints ? 0 : s_fp_head;
  std::string line;
  try {
    line.reserve(static_cast<size_t>(count) * 320 + 512);
  } catch (const std::bad_alloc &) {
    send_error(req.id, "oom");
    return;
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", req.id,
                static_cast<unsigned long long>(s_fp_total), available);
  line += buf;
  int64_t printed = 0;
  for (uint32_t i = 0; i < available && printed < count && s_fp_ring; ++i) {
    const Fingerprint &e = s_fp_ring[(oldest + i) % kFingerprints];
    if ((lo >= 0 && e.frame < lo) || (hi >= 0 && e.frame > hi)) continue;
    std::snprintf(buf, sizeof buf,
                  "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                  "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                  printed ? "," : "", e.frame, (unsigned long long)e.acc[0], (unsigned long long)e.acc[1],
                  (unsigned long long)e.acc[2], (unsigned long long)e.acc[3], (unsigned long long)e.acc[4],
                  (unsigned long long)e.acc[5], (unsigned long long)e.acc[6], (unsigned long long)e.acc[7],
                  (unsigned long long)e.acc[8], (unsigned long long)e.cycle);
    line += buf;
    ++printed;
  }
  line += "]}";
  send_built(line);
}

void handle_record_frame(const DebugRequest &req) {
  const int64_t frame = json_arg_int(req, "frame", -1);
  s_rec_count = 0;
  s_rec_overflow = 0;
  s_rec_frame = frame < 0 ? -1 : frame;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", req.id,
                        static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

namespace {

const char *access_kind_name(uint8_t kind) {
  static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? names[kind] : "?";
}

int64_t record_dump_count(const DebugRequest &req) {
  int64_t count = json_arg_int(req, "count", 1500);
  return count < 1 ? 1 : count > 4000 ? 4000 : count;
}

}  // namespace

void handle_record_frame_dump(const DebugRequest &req) {
  int64_t offset = json_arg_int(req, "offset", 0);
  if (offset < 0) offset = 0;
  const int64_t count = record_dump_count(req);
  const int64_t kind = json_arg_int(req, "kind", -1);
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,"
                "\"entries\":[",
                req.id, static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, static_cast<int>(offset));
  std::string line = buf;
  int64_t printed = 0;
  for (int64_t i = offset; i < s_rec_count && printed < count; ++i) {
    const RecorderRecord &r = s_rec_buf[i];
    if (kind >= 0 && r.kind != kind) continue;
    std::snprintf(buf, sizeof buf,
                  "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                  printed ? "," : "", static_cast<int>(i), access_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                  static_cast<unsigned long long>(r.cycle));
    line += buf;
    ++printed;
  }
  line += "]}";
  send_built(line);
}

void handle_record_reads_dump(const DebugRequest &req) {
  int64_t offset = json_arg_int(req, "offset", 0);
  if (offset < 0) offset = 0;
  const int64_t count = record_dump_count(req);
  char buf[256];
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                req.id, static_cast<long long>(s_rec_frame), s_rec_count, static_cast<int>(offset));
  std::string line = buf;
  int64_t seen = 0, printed = 0;
  for (uint32_t i = 0; i < s_rec_count && printed < count; ++i) {
    const RecorderRecord &r = s_rec_buf[i];
    if (r.kind != 3 || seen++ < offset) continue;
    std::snprintf(buf, sizeof buf, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  printed ? "," : "", i, r.addr, r.val, r.pc);
    line += buf;
    ++printed;
  }
  line += "]}";
  send_built(line);
}

void debug_server_freeze_dump_frame_history_emit(DebugFragmentSink sink, void *ctx, unsigned n) {
  if (!sink) return;
  if (!s_frame_history || s_history_count == 0 || n == 0) {
    sink("[]", 2, ctx);
    return;
  }
  uint64_t from = s_history_count > n ? s_history_count - n : 0;
  if (from < oldest_frame()) from = oldest_frame();
  sink("[", 1, ctx);
  bool first = true;
  char line[640];
  for (uint64_t g = from; g < s_history_count; ++g) {
    const FrameRecord *r = matching(g);
    if (!r) continue;
    const int len =
        std::snprintf(line, sizeof line,
                      "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                      "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                      "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                      first ? "" : ",", r->frame, r->verify, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->pad,
                      r->sio_stat, r->sio_ctrl, r->dispatch_count, static_cast<unsigned long long>(r->total_dispatches),
                      r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->last_func);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof line) continue;
    sink(line, static_cast<size_t>(len), ctx);
    first = false;
  }
  sink("]", 1, ctx);
}

extern "C" void debug_server_freeze_dump_frame_history_json(std::FILE *f, unsigned n) {
  if (!f) return;
  debug_server_freeze_dump_frame_history_emit(debug_fragment_sink_file, f, n);
}
