// Probes of the cycle-faithful mode's CPU step boundary and the TAS state
// capture. The traces are capture tools with fixed capacities: a missing
// capture folder, an overlong path, a file that already exists or cannot be
// opened, a capacity overflow or an overrun history ring stops the process
// (through the GPU service model's stop: message, cards flushed, status 2)
// rather than leave a partial trace behind.
#include "devices/source_boundary_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "core/state_hooks.h"

namespace {

constexpr uint32_t kGuestRamBytes = 2u * 1024u * 1024u;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPages = kGuestRamBytes / kPageBytes;
constexpr uint32_t kDefaultCapacity = 20000;
constexpr uint32_t kCapacityLimit = 1000000, kCapacityLimitWide = 4000000;
constexpr uint32_t kMaxSnapshotFrames = 64;
constexpr uint64_t kWindowSpan = 1000000, kWindowRows = 500000;
constexpr uint64_t kHistoryEvery = 4096;
constexpr uint32_t kCdRing = 65536;

[[noreturn]] void fail(const char *why) { source_gpu_service_stop(why); }

std::string capture_dir() {
  const char *d = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  return d ? d : "";
}

// A trace file of the capture folder, created anew with mode 0644.
std::FILE *create_trace(const char *name, const char *mode = "w") {
  const std::string dir = capture_dir();
  if (dir.empty()) fail("probe capture directory missing");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("probe capture directory missing");
  const std::string path = dir + "/" + name;
  if (path.size() >= 4096) fail("probe path too long");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  std::FILE *f = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (!f) {
    std::fprintf(stderr, "[source-probe] %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    fail("probe file cannot be created");
  }
  return f;
}

void flushed(std::FILE *f) {
  if (std::fflush(f) != 0 || std::ferror(f)) fail("probe stream error");
}

// Capacity value: decimal digits only, not 0, not above the allowed limit.
uint32_t capacity_of(const char *name) {
  const char *v = std::getenv(name);
  if (!v) return kDefaultCapacity;
  const uint32_t limit = env_flag_exactly_one("PSX_SOURCE_OBSERVER_CAPACITY_V1") ? kCapacityLimitWide : kCapacityLimit;
  if (!*v) return 0;
  uint64_t n = 0;
  for (const char *p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + uint64_t(*p - '0');
    if (n > limit) return 0;
  }
  return uint32_t(n);
}

// "a,b,c" of decimal numbers; false on a malformed list. `stop_at_bad` keeps
// the entries before the first malformed one instead.
bool parse_frames(const char *text, std::vector<uint32_t> *out, bool stop_at_bad) {
  out->clear();
  if (!text || !*text) return !stop_at_bad ? false : true;
  const char *p = text;
  for (;;) {
    uint64_t n = 0;
    const char *start = p;
    while (*p >= '0' && *p <= '9' && n <= 0xFFFFFFFFull) n = n * 10 + uint64_t(*p++ - '0');
    if (p == start || n > 0xFFFFFFFFull || (*p != ',' && *p != 0)) return stop_at_bad;
    out->push_back(uint32_t(n));
    if (!*p) return true;
    ++p;
  }
}

uint64_t ram_digest(const uint8_t *ram) {
  uint64_t h = 0xcbf29ce484222325ull;
  if (!ram) return 0;
  for (uint32_t i = 0; i < kGuestRamBytes; ++i) {
    h ^= ram[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex_of(const uint8_t *d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Puts a new file in place whole: written to "<path>.tmp" (exclusive, 0644),
// synced, then linked to its name, which fails when the name exists; the
// folder is synced so the name survives a crash.
bool write_new_file(const std::string &path, const void *data, size_t size) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) p += n, left -= size_t(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  if (!ok) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// --- State of the probes ---

struct CpuReturnProbe {
  int read = 0, on = 0;
  uint32_t capacity = 0;
  std::FILE *ret = nullptr, *ext = nullptr, *gpu = nullptr, *dma = nullptr, *pipe = nullptr, *mdec = nullptr;
};
struct RamProbe {
  int read = 0, on = 0;
  uint32_t capacity = 0;
  bool frames_ok = true;
  std::vector<uint32_t> frames;
  std::FILE *pages = nullptr;
};
struct HistoryProbe {
  int read = 0, on = 0;
  std::FILE *dma = nullptr, *cd = nullptr, *spu = nullptr;
  uint64_t dma_seen = 0, cd_seen = 0;
  uint64_t next_cycle = 0;
  uint32_t last_return = 0;
  // The last recorded read of each CD-ROM register under each index.
  bool read_valid[4][4] = {};
  uint32_t read_value[4][4] = {};
};
struct WindowProbe {
  int read = 0, on = 0, done = 0;
  uint64_t low = 0, high = 0, rows = 0;
  std::FILE *file = nullptr;
};
struct ESurvey {
  int read = 0, on = 0;
  uint64_t boundaries = 0, queue_nonzero = 0, words_nonzero = 0, words_total = 0, budget_nonzero = 0;
  uint64_t upload = 0, ll = 0, spu = 0, irq_slot = 0, defer = 0, pad_ack = 0, memcard = 0;
};
struct Tas {
  bool deferred = false;
  uint32_t deferred_frame = 0;
};

CpuReturnProbe s_cpu;
RamProbe s_ram;
HistoryProbe s_hist;
WindowProbe s_window;
ESurvey s_survey;
Tas s_tas;
bool s_survey_registered = false;

void close_file(std::FILE *&f) {
  if (f) std::fclose(f);
  f = nullptr;
}

// "low,high" of the boundary window; false when it is not set.
bool window_of(uint64_t *low, uint64_t *high) {
  const char *v = std::getenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  if (!v) return false;
  unsigned long long a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(v, "%llu,%llu%c", &a, &b, &tail) != 2 || a >= b || b - a > kWindowSpan)
    fail("invalid CPU boundary window");
  *low = a;
  *high = b;
  return true;
}

uint32_t shown_register(const CPUState *ctx, uint32_t r) {
  if (r && ctx->load_delay_reg == r) return ctx->load_delay_value;
  return ctx->gpr[r];
}

// --- CPU return probe ---

void cpu_return_probe(CPUState *ctx, uint32_t pc, uint64_t cycle, uint32_t f) {
  if (!s_cpu.read) {
    s_cpu.read = 1;
    s_cpu.on = env_flag_exactly_one("PSX_SOURCE_CPU_RETURN_PROBE");
    if (s_cpu.on) s_cpu.capacity = capacity_of("PSX_SOURCE_CPU_MAX_FRAMES");
  }
  if (!s_cpu.on) return;
  source_device_history_probe(f);
  if (!s_cpu.capacity) fail("invalid CPU return probe capacity");
  if (f > s_cpu.capacity) fail("CPU return probe capacity exceeded");
  if (!ctx) fail("CPU return probe has no CPU context");
  if (!s_cpu.ret) {
    s_cpu.ret = create_trace("cpu-return.tsv");
    s_cpu.ext = create_trace("cpu-extended.tsv");
    s_cpu.gpu = create_trace("gpu-clock.tsv");
    s_cpu.dma = create_trace("dma-boundary.tsv");
    s_cpu.pipe = create_trace("cpu-pipeline.tsv");
    std::fputs("frame\tpc\tcycle\tsr\tcause\tepc", s_cpu.ret);
    for (uint32_t r = 0; r < 32; ++r) std::fprintf(s_cpu.ret, "\tr%u", r);
    std::fputc('\n', s_cpu.ret);
    std::fputs("frame\thi\tlo\n", s_cpu.ext);
    std::fputs(
        "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\t"
        "scanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\t"
        "phase\tqueued\tdisplay_mode\tdma_direction\n",
        s_cpu.gpu);
    std::fputs("frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n",
               s_cpu.dma);
    std::fputs("frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n", s_cpu.pipe);
  }
  const unsigned long long cyc = cycle;
  std::fprintf(s_cpu.ext, "%u\t%08X\t%08X\n", f, ctx->hi, ctx->lo);
  flushed(s_cpu.ext);
  std::fprintf(s_cpu.pipe, "%u\t%u\t%u\t%u\t%u\t", f, ctx->last_load_reg, ctx->pending_load_delay,
               ctx->pending_load_reg, ctx->shadow_reg);
  for (uint32_t i = 0; i < 33; ++i) std::fprintf(s_cpu.pipe, "%02X", ctx->load_shadow[i]);
  std::fputc('\n', s_cpu.pipe);
  flushed(s_cpu.pipe);
  uint64_t low = 0, high = 0;
  if (window_of(&low, &high) && cycle >= low && cycle <= high) {
    if (!s_cpu.mdec) s_cpu.mdec = create_trace("mdec-boundary.bin", "wb");
    const uint32_t size = mdec_snapshot_bytes();
    std::vector<uint8_t> section(size);
    if (size) mdec_snapshot_write(section.data());
    const uint8_t head[8] = {uint8_t(f),    uint8_t(f >> 8),    uint8_t(f >> 16),    uint8_t(f >> 24),
                             uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    std::fwrite(head, 1, 8, s_cpu.mdec);
    if (size) std::fwrite(section.data(), 1, size, s_cpu.mdec);
    flushed(s_cpu.mdec);
  }
  DmaDebugState d{};
  dma_debug_get_state(&d);
  for (uint32_t c = 0; c < 7; ++c)
    std::fprintf(s_cpu.dma, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", f, cyc, d.dpcr, d.dicr, c,
                 d.ch[c].madr, d.ch[c].bcr, d.ch[c].chcr, d.ch[c].pending, d.ch[c].remaining, d.ch[c].credit_or_cycles);
  flushed(s_cpu.dma);
  SourceGpuClock k{};
  SourceGpuCommandState cmd{};
  source_gpu_runtime_copy_return(&k, &cmd);
  const RasterClock &r = k.raster;
  std::fprintf(s_cpu.gpu, "%u\t%llu\t%llu\t%llu\t%llu\t%llu", f, (unsigned long long)k.service_cycle,
               (unsigned long long)k.line_deadline, (unsigned long long)k.command_deadline,
               (unsigned long long)k.return_cycle, (unsigned long long)r.cycle);
  const uint32_t raster[14] = {
      r.fraction,     r.remaining,           r.line_phase,   r.scanline,  r.lines,     r.field,
      r.display_mode, r.vertical_start,      r.vertical_end, r.in_vblank, r.display_y, r.readout_counter,
      r.readout_line, r.readout_field_offset};
  for (uint32_t v : raster) std::fprintf(s_cpu.gpu, "\t%u", v);
  std::fprintf(s_cpu.gpu, "\t%d\t%u\t%u\t%u\t%u\n", cmd.budget, cmd.phase, cmd.fifo_count, cmd.display_mode,
               cmd.dma_direction);
  flushed(s_cpu.gpu);
  std::fprintf(s_cpu.ret, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", f, pc, cyc, ctx->cop0[12], ctx->cop0[13], ctx->cop0[14]);
  for (uint32_t i = 0; i < 32; ++i) std::fprintf(s_cpu.ret, "\t%08X", shown_register(ctx, i));
  std::fputc('\n', s_cpu.ret);
  flushed(s_cpu.ret);
}

// --- RAM page probe ---

void ram_page_probe(uint64_t cycle, uint32_t f) {
  if (!s_ram.read) {
    s_ram.read = 1;
    s_ram.on = env_flag_exactly_one("PSX_SOURCE_RAM_PAGE_PROBE");
    if (s_ram.on) {
      s_ram.capacity = capacity_of("PSX_SOURCE_RAM_MAX_FRAMES");
      const char *list = std::getenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
      if (list) {
        s_ram.frames_ok = parse_frames(list, &s_ram.frames, false) && s_ram.frames.size() <= kMaxSnapshotFrames;
        for (size_t i = 0; s_ram.frames_ok && i < s_ram.frames.size(); ++i) {
          const uint32_t n = s_ram.frames[i];
          if (n < 1 || n > s_ram.capacity) s_ram.frames_ok = false;
          for (size_t j = 0; j < i; ++j)
            if (s_ram.frames[j] == n) s_ram.frames_ok = false;
        }
      }
    }
  }
  if (!s_ram.on) return;
  if (!s_ram.capacity) fail("invalid RAM page probe capacity");
  if (!s_ram.frames_ok) fail("invalid RAM snapshot frame list");
  if (f > s_ram.capacity) fail("RAM page probe capacity exceeded");
  const uint8_t *ram = memory_get_ram_ptr();
  if (!ram) fail("RAM page probe has no RAM");
  if (!s_ram.pages) {
    s_ram.pages = create_trace("ram-pages.tsv");
    std::fputs("# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle", s_ram.pages);
    for (uint32_t p = 0; p < kPages; ++p) std::fprintf(s_ram.pages, "\t%06X", p * kPageBytes);
    std::fputc('\n', s_ram.pages);
  }
  std::fprintf(s_ram.pages, "%u\t%llu", f, (unsigned long long)cycle);
  for (uint32_t p = 0; p < kPages; ++p)
    std::fprintf(s_ram.pages, "\t%016llX", (unsigned long long)machine_state_page_hash(ram + size_t(p) * kPageBytes));
  std::fputc('\n', s_ram.pages);
  flushed(s_ram.pages);
  for (uint32_t n : s_ram.frames) {
    if (n != f) continue;
    char name[32];
    std::snprintf(name, sizeof name, "ram-frame-%06u.bin", f);
    std::FILE *dump = create_trace(name, "wb");
    const bool ok = std::fwrite(ram, 1, kGuestRamBytes, dump) == kGuestRamBytes && std::fflush(dump) == 0;
    std::fclose(dump);
    if (!ok) fail("probe stream error");
  }
}

// --- TAS state capture ---

void tas_capture(CPUState *ctx, uint64_t cycle, uint32_t f) {
  if (!ctx) return;
  std::vector<uint32_t> listed;
  parse_frames(std::getenv("PSX_TAS_SAVE_STATE_AT"), &listed, true);
  bool requested = s_tas.deferred;
  for (uint32_t n : listed) requested = requested || n == f;
  if (!requested) return;
  if (dirty_ram_checkpoint_pc(0) == 0) {
    if (!s_tas.deferred) s_tas.deferred_frame = f;
    s_tas.deferred = true;
    std::fprintf(stderr,
                 "[tas-stateio] return %u has no represented instruction continuation; capture deferred to the next "
                 "return\n",
                 f);
    return;
  }
  SourceTasRecord rec{};
  rec.frame = f;
  rec.requested_frame = s_tas.deferred ? s_tas.deferred_frame : f;
  s_tas.deferred = false;
  s_tas.deferred_frame = 0;
  std::string path;
  if (const char *p = std::getenv("PSX_TAS_SAVE_STATE_PATH"); p && *p) {
    path = p;
  } else if (const std::string dir = capture_dir(); !dir.empty()) {
    char name[64];
    std::snprintf(name, sizeof name, "/tas-state-%06u.pst", f);
    path = dir + name;
  } else {
    std::fprintf(stderr, "[tas-stateio] save refused: no state path or capture dir at return %u\n", f);
    return;
  }
  // A capture never replaces an earlier one: the state, its manifest and its
  // card copies must all be new.
  const std::string manifest = path + ".json";
  for (const std::string &p : {path, manifest, path + ".card1.mcd", path + ".card2.mcd"}) {
    if (exists(p)) {
      std::fprintf(stderr, "[tas-stateio] save refused: %s exists at return %u\n", p.c_str(), f);
      return;
    }
  }
  machine_state_get_integrity(&rec.bios_checksum, &rec.entry_pc);
  if (!machine_state_boot_state_save(ctx, rec.bios_checksum, rec.entry_pc, path.c_str())) {
    std::fprintf(stderr, "[tas-stateio] save failed at return %u\n", f);
    return;
  }
  // The state as it landed on disk.
  std::string state_sha;
  {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in) {
      PsxSha256Ctx h;
      psx_sha256_init(&h);
      std::vector<uint8_t> block(64 * 1024);
      size_t n = 0;
      while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
        psx_sha256_update(&h, block.data(), n);
        rec.state_bytes += n;
      }
      uint8_t d[32];
      psx_sha256_final(&h, d);
      if (!std::ferror(in)) state_sha = hex_of(d, 32);
      std::fclose(in);
    }
  }
  auto drop_state = [&] { ::unlink(path.c_str()); };
  if (state_sha.empty()) {
    std::fprintf(stderr, "[tas-stateio] save wrote no readable state at return %u\n", f);
    drop_state();
    return;
  }
  rec.input_consumed = debug_server_input_route_consumed();
  rec.cycle = cycle;
  rec.ram_digest = ram_digest(memory_get_ram_ptr());
  if (!machine_state_config_digest_hex(rec.config_digest)) rec.config_digest[0] = 0;
  if (!machine_state_exe_sha256(rec.exe_sha256)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the runtime binary\n");
    drop_state();
    return;
  }
  if (!machine_state_route_sha256(rec.route_sha256)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the input route\n");
    drop_state();
    return;
  }
  std::vector<std::string> written;
  auto undo = [&] {
    for (const std::string &w : written) ::unlink(w.c_str());
    drop_state();
  };
  for (int card = 1; card <= 2; ++card) {
    std::strcpy(rec.card_sha256[card - 1], "none");
    if (!memcard_is_present(card - 1)) continue;
    std::vector<uint8_t> image(131072);
    if (memcard_export_raw(card - 1, image.data()) != 0) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot capture card %d at return %u\n", card, f);
      undo();
      return;
    }
    const std::string card_path = path + ".card" + std::to_string(card) + ".mcd";
    if (!write_new_file(card_path, image.data(), image.size())) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot write card %d at return %u\n", card, f);
      undo();
      return;
    }
    written.push_back(card_path);
    uint8_t d[32];
    psx_sha256_compute(image.data(), image.size(), d);
    std::snprintf(rec.card_sha256[card - 1], 65, "%s", hex_of(d, 32).c_str());
  }
  rec.disc_number = machine_state_disc_scope();
  std::strcpy(rec.input_observer_sha256, "none");
  if (machine_state_observer_checkpoint_active()) {
    // No observer checkpoint can be written by this build.
    std::fprintf(stderr, "[tas-stateio] save refused: full actual input/audit checkpoint unavailable at return %u\n",
                 f);
    undo();
    return;
  }
  if (!source_tas_stateio_manifest_write(manifest.c_str(), &rec, path.c_str(), state_sha.c_str())) {
    std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", f);
    undo();
    return;
  }
  std::fprintf(stderr, "[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", f, (unsigned long long)cycle,
               (unsigned long long)rec.ram_digest, path.c_str());
}

// --- E-survey ---

void e_survey_count() {
  if (!s_survey.read) {
    s_survey.read = 1;
    s_survey.on = env_flag_exactly_one("PSX_E_SURVEY");
    if (s_survey.on && !s_survey_registered) {
      s_survey_registered = true;
      std::atexit(e_survey_report);
    }
  }
  if (!s_survey.on) return;
  SourceGpuCommandState cmd{};
  source_gpu_runtime_copy_return(nullptr, &cmd);
  ESurvey &e = s_survey;
  ++e.boundaries;
  if (cmd.fifo_count) ++e.queue_nonzero;
  for (uint32_t i = 0; i < cmd.fifo_count && i < 32; ++i) e.words_nonzero += cmd.fifo[i] ? 1 : 0;
  e.words_total += cmd.fifo_count;
  if (cmd.budget) ++e.budget_nonzero;
  int up = 0, ll = 0, spu = 0, pad = 0, card = 0;
  dma_source_dma_live(&up, &ll, &spu);
  e.upload += up ? 1 : 0;
  e.ll += ll ? 1 : 0;
  e.spu += spu ? 1 : 0;
  e.irq_slot += interrupts_source_irq_slot_live() ? 1 : 0;
  e.defer += psx_defer_switch_pending() ? 1 : 0;
  sio_source_fsm_live(&pad, &card);
  e.pad_ack += pad ? 1 : 0;
  e.memcard += card ? 1 : 0;
}

// --- Device histories ---

void open_history_traces() {
  if (s_hist.dma) return;
  s_hist.dma = create_trace("dma-history.tsv");
  s_hist.cd = create_trace("cd-history.tsv");
  s_hist.spu = create_trace("spu-boundary.tsv");
  std::fputs(
      "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\t"
      "dicr_after\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n",
      s_hist.dma);
  std::fputs(
      "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\t"
      "pending_delay\n",
      s_hist.cd);
  std::fputs("return\tctrl\tcapture_pos\tirq_flag\n", s_hist.spu);
}

void dma_history(uint32_t r) {
  const DmaTraceRecord *ring = nullptr;
  const uint64_t end = dma_debug_get_trace(&ring);
  if (end < s_hist.dma_seen || end - s_hist.dma_seen > kDmaTraceSize) fail("DMA history ring overrun");
  for (uint64_t s = s_hist.dma_seen; s < end; ++s) {
    const DmaTraceRecord &t = ring[s % kDmaTraceSize];
    if (t.seq != s) fail("DMA history sequence mismatch");
    std::fprintf(s_hist.dma, "%u\t%llu\t%llu\t%c\t%u\t%u", r, (unsigned long long)t.seq, (unsigned long long)t.cycle,
                 char(t.kind), t.channel, t.value);
    const uint32_t v[13] = {t.reg_address, t.reg_value,  t.reg_mask,     t.madr,        t.bcr,       t.chcr,    t.dpcr,
                            t.dicr_before, t.dicr_after, t.istat_before, t.istat_after, t.func_addr, t.store_pc};
    for (uint32_t x : v) std::fprintf(s_hist.dma, "\t%08X", x);
    std::fputc('\n', s_hist.dma);
  }
  s_hist.dma_seen = end;
  flushed(s_hist.dma);
}

void cd_history(uint32_t r) {
  const CdromTraceRecord *ring = nullptr;
  const uint64_t end = cdrom_debug_get_trace(&ring);
  if (end < s_hist.cd_seen) fail("CD-ROM history ring overrun");
  if (end - s_hist.cd_seen > kCdRing) {
    std::fprintf(s_hist.cd, "RING_OVERFLOW last=%llu end=%llu\n", (unsigned long long)s_hist.cd_seen,
                 (unsigned long long)end);
    std::fflush(s_hist.cd);
    fail("CD-ROM history ring overrun");
  }
  if (end > s_hist.cd_seen && !ring) fail("CD-ROM history ring missing");
  for (uint64_t s = s_hist.cd_seen; s < end; ++s) {
    const CdromTraceRecord &t = ring[s % kCdRing];
    if (t.seq != s) fail("CD-ROM history sequence mismatch");
    if (t.kind == 'W' && t.addr == 0x1F801800u) continue;
    if (t.kind == 'R') {
      const uint32_t index = t.index & 3u, reg = t.addr & 3u;
      if (s_hist.read_valid[index][reg] && s_hist.read_value[index][reg] == t.value) continue;
      s_hist.read_valid[index][reg] = true;
      s_hist.read_value[index][reg] = t.value;
    }
    std::fprintf(s_hist.cd, "%u\t%llu\t%llu\t%c\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%d\n", r,
                 (unsigned long long)t.seq, (unsigned long long)t.cycle, char(t.kind), t.addr, t.value, t.guest_ra,
                 t.i_stat, t.index, t.irq_enable, t.irq_flag, t.pending_cmd, t.pending_in);
  }
  s_hist.cd_seen = end;
  flushed(s_hist.cd);
}

bool history_on() {
  if (!s_hist.read) {
    s_hist.read = 1;
    s_hist.on = env_flag_exactly_one("PSX_SOURCE_DEVICE_HISTORY_PROBE");
  }
  return s_hist.on != 0;
}

// --- CPU boundary window ---

void window_probe(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  if (!s_window.read) {
    s_window.read = 1;
    s_window.on = window_of(&s_window.low, &s_window.high) ? 1 : 0;
  }
  if (!s_window.on || s_window.done || cycle < s_window.low) return;
  if (cycle > s_window.high) {
    close_file(s_window.file);
    s_window.done = 1;
    return;
  }
  if (!ctx) fail("CPU boundary probe has no CPU context");
  if (++s_window.rows > kWindowRows) fail("CPU boundary probe row limit exceeded");
  if (!s_window.file) {
    s_window.file = create_trace("cpu-boundary.tsv");
    std::fputs("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc", s_window.file);
    for (uint32_t r = 0; r < 32; ++r) std::fprintf(s_window.file, "\tr%u", r);
    std::fputs(
        "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\t"
        "interpreter_boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n",
        s_window.file);
  }
  std::FILE *f = s_window.file;
  std::fprintf(f, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc, (unsigned long long)cycle,
               g_psx_icache_tv[(pc >> 2) & 0x3FFu], int(g_psx_icache_active), ctx->cop0[12], ctx->cop0[13],
               ctx->cop0[14]);
  for (uint32_t r = 0; r < 32; ++r) std::fprintf(f, "\t%08X", shown_register(ctx, r));
  std::fprintf(f, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", ctx->last_load_reg,
               ctx->pending_load_delay, ctx->pending_load_reg, ctx->shadow_reg, uint32_t(g_dma_cpu_read_wait),
               int(g_precise_mode), int(g_dirty_interp_active), int(g_interp_boundary_in_progress), i_stat, i_mask,
               g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound, (unsigned long long)g_slice_probe_cycle,
               (unsigned long long)g_slice_irq_taken);
  flushed(f);
}

std::string json_escaped(const char *s) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", *p);
      out += u;
    } else {
      out += char(*p);
    }
  }
  return out;
}

}  // namespace

extern "C" {

void source_device_history_probe(uint32_t r) {
  if (!history_on()) return;
  open_history_traces();
  dma_history(r);
  cd_history(r);
  SpuGlobalState g{};
  spu_get_global_state(&g);
  std::fprintf(s_hist.spu, "%u\t%04X\t%u\t%u\n", r, g.ctrl, g.capture_pos, uint32_t(g.irq_flag));
  flushed(s_hist.spu);
}

void source_probes_return_point(CPUState *ctx, uint32_t pc, uint64_t cycle, uint32_t frame) {
  cpu_return_probe(ctx, pc, cycle, frame);
  if (s_cpu.on) s_hist.last_return = frame;
  ram_page_probe(cycle, frame);
  tas_capture(ctx, cycle, frame);
  e_survey_count();
}

void source_probes_boundary(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  if (history_on()) {
    if (cycle >= s_hist.next_cycle) {
      source_device_history_probe(s_hist.last_return + 1);
      s_hist.next_cycle = cycle + kHistoryEvery;
    }
  }
  window_probe(ctx, pc, cycle);
}

int source_tas_stateio_manifest_text(const SourceTasRecord *r, const char *state_path, const char *state_sha256,
                                     char *out, uint32_t capacity) {
  if (!r || !state_path || !state_sha256 || !out) return 0;
  const std::string path = json_escaped(state_path);
  const int n = std::snprintf(
      out, capacity,
      "{\n"
      "  \"schema\": \"psx-tas-stateio-v3\",\n"
      "  \"frame\": %u,\n"
      "  \"requested_frame\": %u,\n"
      "  \"input_consumed\": %u,\n"
      "  \"cycle\": %llu,\n"
      "  \"ram_digest\": \"%016llX\",\n"
      "  \"bios_checksum\": %u,\n"
      "  \"entry_pc\": %u,\n"
      "  \"state_path\": \"%s\",\n"
      "  \"state_sha256\": \"%s\",\n"
      "  \"state_bytes\": %llu,\n"
      "  \"config_digest\": \"%s\",\n"
      "  \"exe_sha256\": \"%s\",\n"
      "  \"route_sha256\": \"%s\",\n"
      "  \"compatibility\": \"psx-tas-v16-memory-control\",\n"
      "  \"card1_sha256\": \"%s\",\n"
      "  \"card2_sha256\": \"%s\",\n"
      "  \"input_observer_sha256\": \"%s\",\n"
      "  \"disc_number\": %d\n"
      "}\n",
      r->frame, r->requested_frame, r->input_consumed, (unsigned long long)r->cycle, (unsigned long long)r->ram_digest,
      r->bios_checksum, r->entry_pc, path.c_str(), state_sha256, (unsigned long long)r->state_bytes, r->config_digest,
      r->exe_sha256, r->route_sha256, r->card_sha256[0], r->card_sha256[1], r->input_observer_sha256, r->disc_number);
  return n > 0 && uint32_t(n) < capacity ? n : 0;
}

int source_tas_stateio_manifest_write(const char *path, const SourceTasRecord *record, const char *state_path,
                                      const char *state_sha256) {
  if (!path || !*path) return 0;
  std::vector<char> text(8192 + 6 * std::strlen(state_path ? state_path : ""));
  const int n = source_tas_stateio_manifest_text(record, state_path, state_sha256, text.data(), uint32_t(text.size()));
  return n > 0 && write_new_file(path, text.data(), size_t(n)) ? 1 : 0;
}

void e_survey_report(void) {
  const ESurvey &e = s_survey;
  uint32_t sizes[5] = {};
  sio_source_survey_sizes(sizes);
  std::fprintf(stderr,
               "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu "
               "budget_nonzero=%llu\n",
               (unsigned long long)e.boundaries, (unsigned long long)e.queue_nonzero,
               (unsigned long long)e.words_nonzero, (unsigned long long)e.words_total,
               (unsigned long long)e.budget_nonzero);
  std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n",
               (unsigned long long)e.upload, (unsigned long long)e.ll, (unsigned long long)e.spu,
               (unsigned long long)e.boundaries);
  std::fprintf(stderr,
               "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
               (unsigned long long)e.irq_slot, (unsigned long long)e.defer, (unsigned long long)e.boundaries);
  std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n",
               (unsigned long long)e.pad_ack, (unsigned long long)e.memcard, (unsigned long long)e.boundaries);
  std::fprintf(stderr, "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
               sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
}

void source_probes_reset_for_tests(void) {
  for (std::FILE **f : {&s_cpu.ret, &s_cpu.ext, &s_cpu.gpu, &s_cpu.dma, &s_cpu.pipe, &s_cpu.mdec, &s_ram.pages,
                        &s_hist.dma, &s_hist.cd, &s_hist.spu, &s_window.file})
    close_file(*f);
  s_cpu = CpuReturnProbe{};
  s_ram = RamProbe{};
  s_hist = HistoryProbe{};
  s_window = WindowProbe{};
  s_survey = ESurvey{};  // a registered exit report stays registered
  s_tas = Tas{};
}

}  // extern "C"
