// Overlay capture: the table of CD-ROM DMA blocks, the capture file built
// from the interpreter's execution evidence, its history folder, the durable
// history with its addendum, and the preserve writer that keeps the evidence
// of an overlay that DMA is about to overwrite.
#include "modules/overlay_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/host_time.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "core/text.h"
#include "core/trace_hooks.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_loader.h"

namespace {

constexpr size_t kPathMax = 768;  // capture path: up to 767 bytes
constexpr uint32_t kTableRows = 4096;
constexpr uint32_t kQueueCap = 64;
constexpr uint32_t kEvidenceWords = PSX_EVIDENCE_WORDS;
constexpr uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr size_t kCopyPiece = 64 * 1024;

struct CaptureBlock {
  uint32_t address;
  uint32_t length;
  std::vector<uint8_t> bytes;
};

std::vector<CaptureBlock> &table() {
  static std::vector<CaptureBlock> rows;
  return rows;
}

// --- Paths, commit and sequence -------------------------------------------
std::mutex s_path_lock;  // guards s_capture_path against concurrent readers
std::string s_capture_path = "overlay_captures.json";
std::mutex s_commit_lock;
uint64_t s_latest_committed = 0;
std::atomic<uint64_t> s_sequence{0};

bool s_enabled = false;
bool s_active = false;

// --- History --------------------------------------------------------------
std::mutex s_history_lock;
struct HistoryState {
  bool enabled = false;
  std::string persist_dir;
  std::string game_id;
  std::string session_id;
  std::string addendum;
  uint32_t sequence = 0;
  uint64_t last_signature = 0;
  bool written = false;
} s_history;

// --- Preserve queue -------------------------------------------------------
std::mutex s_queue_lock;
std::condition_variable s_queue_cond;
CaptureSnapshot *s_queue_head = nullptr;
CaptureSnapshot *s_queue_tail = nullptr;
bool s_queue_stop = false;
bool s_writer_hold = false;
// Never destroyed: a thread still running when the process exits (a start
// refused before shutdown) must not end it through std::terminate.
std::thread &s_writer = *new std::thread;
struct QueueCounters {
  uint32_t queued = 0, held = 0, most = 0, committed_at_cap = 0, failed_at_cap = 0, writer_failed = 0, dropped = 0,
           given_up = 0;
} s_counters;
bool s_loss_printed = false;
bool s_giveup_printed = false;

std::string capture_path() {
  std::lock_guard<std::mutex> g(s_path_lock);
  return s_capture_path;
}

std::string failure(const char *what) {
  const int e = errno;
  return overlay_fmt("%s: errno %d (%s)", what, e, std::strerror(e));
}

bool bit(const uint32_t *bits, uint32_t index) { return bits && ((bits[index >> 5] >> (index & 31)) & 1u); }

void pc_list(std::string &out, const uint32_t *bits, uint32_t first_word, uint32_t end_word, uint32_t tag,
             const uint32_t *also) {
  out += '[';
  bool first = true;
  for (uint32_t w = first_word; w < end_word; ++w) {
    if (!bit(bits, w) || (also && !bit(also, w))) continue;
    if (!first) out += ", ";
    first = false;
    char item[16];
    std::snprintf(item, sizeof item, "\"0x%08X\"", (w * 4u) | tag);
    out += item;
  }
  out += ']';
}

// Executed-page bitmap of [first, end) from an executed-word bitmap.
void executed_pages(const uint32_t *exec, uint32_t ram_size, uint32_t first, uint32_t end, bool widen, uint32_t *pages,
                    uint32_t page_words) {
  std::memset(pages, 0, page_words * sizeof(uint32_t));
  const uint32_t limit = end < ram_size ? end : ram_size;
  if (first >= limit || !exec) return;
  const uint32_t page_count = ram_size / 4096u;
  uint32_t last = (limit - 1) / 4096u;
  if (widen && last + 1 < page_count) ++last;
  uint32_t lo = first / 4096u;
  if (widen && first > 4095u) --lo;
  for (uint32_t p = lo; p <= last && p < page_words * 32u; ++p) {
    bool any = false;
    for (uint32_t i = 0; i < 32 && !any; ++i) any = exec[p * 32u + i] != 0;
    if (any) pages[p >> 5] |= 1u << (p & 31);
  }
}

uint32_t page_words_for(uint32_t ram_size) { return ram_size >> 17; }

void close_quietly(FILE *f) {
  if (f) std::fclose(f);
}

// Copies src to dst through tmp (64 KiB pieces, flush, fsync, close, rename).
// On failure the temporary file is removed and *what names the step.
bool copy_file_through(const std::string &src, const std::string &tmp, const std::string &dst, std::string *why) {
  FILE *in = std::fopen(src.c_str(), "rb");
  if (!in) {
    *why = failure("open the snapshot to copy it");
    return false;
  }
  FILE *out = std::fopen(tmp.c_str(), "wb");
  if (!out) {
    *why = failure("create the history temp file");
    close_quietly(in);
    return false;
  }
  std::vector<uint8_t> piece(kCopyPiece);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), in);
    if (n > 0 && std::fwrite(piece.data(), 1, n, out) != n) {
      *why = failure("write the history temp file");
      ok = false;
      break;
    }
    if (n < piece.size()) {
      if (std::ferror(in)) {
        *why = failure("read the snapshot to copy it");
        ok = false;
      }
      break;
    }
  }
  close_quietly(in);
  if (ok && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) {
    *why = failure("flush the history temp file");
    ok = false;
  }
  if (std::fclose(out) != 0 && ok) {
    *why = failure("close the history temp file");
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), dst.c_str()) != 0) {
    *why = failure("rename the history temp file into place");
    ok = false;
  }
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// 1 = same bytes, 0 = different, -1 = cannot compare.
int same_content(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = std::fopen(b.c_str(), "rb");
  int result = (fa && fb) ? 1 : -1;
  if (result == 1) {
    std::vector<uint8_t> pa(kCopyPiece), pb(kCopyPiece);
    for (;;) {
      const size_t na = std::fread(pa.data(), 1, pa.size(), fa);
      const size_t nb = std::fread(pb.data(), 1, pb.size(), fb);
      if (std::ferror(fa) || std::ferror(fb)) {
        result = -1;
        break;
      }
      if (na != nb || std::memcmp(pa.data(), pb.data(), na) != 0) {
        result = 0;
        break;
      }
      if (na < pa.size()) break;
    }
  }
  close_quietly(fa);
  close_quietly(fb);
  return result;
}

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string json_escape_path(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += overlay_fmt("\\u%04X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The file's JSON with every whitespace character outside strings dropped.
bool minify_file(const std::string &path, std::string &out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool in_string = false, escaped = false;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (in_string) {
      out += static_cast<char>(c);
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += '"';
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      out += static_cast<char>(c);
    }
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool append_addendum(const std::string &addendum, const std::string &line) {
  bool ok = true;
  bool need_newline = false;
  if (FILE *r = std::fopen(addendum.c_str(), "rb")) {
    if (std::fseek(r, -1, SEEK_END) == 0) need_newline = std::fgetc(r) != '\n';
    std::fclose(r);
  }
  FILE *f = std::fopen(addendum.c_str(), "ab");
  if (!f) ok = false;
  if (ok && need_newline && std::fputc('\n', f) == EOF) ok = false;
  if (ok && std::fwrite(line.data(), 1, line.size(), f) != line.size()) ok = false;
  if (ok && std::fputs("}\n", f) == EOF) ok = false;
  if (ok && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) ok = false;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "kelvantor: failed to append overlay capture history %s\n", addendum.c_str());
  return ok;
}

// The durable history after a commit of history_file with this signature.
void durable_history(const std::string &history_file, uint64_t signature, const char *reason) {
  std::lock_guard<std::mutex> g(s_history_lock);
  HistoryState &h = s_history;
  if (!h.enabled) return;
  if (h.written && h.last_signature == signature) return;
  ++h.sequence;
  const std::string head = overlay_fmt(
      "\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\"", h.game_id.c_str(),
      h.session_id.c_str(), h.sequence, reason, static_cast<unsigned long long>(signature));
  auto append_v1 = [&]() {
    std::string captures;
    if (!minify_file(history_file, captures)) {
      std::fprintf(stderr, "kelvantor: failed to append overlay capture history %s\n", h.addendum.c_str());
      return false;
    }
    return append_addendum(
        h.addendum, "{\"schema\":\"kelvantor overlay capture addendum v1\"," + head + ",\"captures\":" + captures);
  };
  if (!h.persist_dir.empty()) {
    const std::string immutable =
        overlay_fmt("%s/%s_%s_%04u_%016llX.json", h.persist_dir.c_str(), h.game_id.c_str(), h.session_id.c_str(),
                    h.sequence, static_cast<unsigned long long>(signature));
    const std::string tmp = overlay_fmt("%s.tmp-p%d", immutable.c_str(), static_cast<int>(getpid()));
    std::string why;
    if (copy_file_through(history_file, tmp, immutable, &why)) {
      if (append_addendum(h.addendum, "{\"schema\":\"kelvantor overlay capture addendum v2\"," + head +
                                          ",\"snapshot\":\"" + json_escape_path(immutable) + "\"")) {
        h.last_signature = signature;
        h.written = true;
      }
    } else {
      std::fprintf(stderr, "kelvantor: failed to persist overlay capture snapshot %s\n", immutable.c_str());
      append_v1();
    }
    return;
  }
  if (append_v1()) {
    h.last_signature = signature;
    h.written = true;
  }
}

void preserve_write_thread_main();

bool start_writer() {
  std::lock_guard<std::mutex> g(s_queue_lock);
  if (s_writer.joinable()) return true;
  s_queue_stop = false;
  try {
    s_writer = std::thread(preserve_write_thread_main);
  } catch (...) {
    return false;
  }
  return true;
}

void preserve_write_thread_main() {
  uint32_t consecutive = 0;
  for (;;) {
    CaptureSnapshot *snap = nullptr;
    bool stop = false;
    {
      std::unique_lock<std::mutex> g(s_queue_lock);
      s_queue_cond.wait(g, [] { return (s_queue_head && !s_writer_hold) || s_queue_stop; });
      if (!s_queue_head) return;  // stop set and nothing left
      snap = s_queue_head;
      s_queue_head = snap->next;
      if (!s_queue_head) s_queue_tail = nullptr;
      snap->next = nullptr;
      stop = s_queue_stop;
    }
    const uint64_t sig = write_and_commit_snapshot(capture_snapshot_view(*snap), "preserve-outgoing", snap->sequence);
    if (sig != 0) {
      capture_snapshot_free(snap);
      std::lock_guard<std::mutex> g(s_queue_lock);
      if (s_counters.held) --s_counters.held;
      consecutive = 0;
      continue;
    }
    ++snap->failed_attempts;
    ++consecutive;
    bool give_up;
    {
      std::lock_guard<std::mutex> g(s_queue_lock);
      ++s_counters.writer_failed;
      stop = s_queue_stop;
      give_up = stop && (snap->failed_attempts >= 5 || consecutive >= 5);
      if (give_up) {
        ++s_counters.given_up;
        if (s_counters.held) --s_counters.held;
      } else {
        if (s_queue_tail) s_queue_tail->next = snap;
        else s_queue_head = snap;
        s_queue_tail = snap;
      }
    }
    if (give_up) {
      if (!s_giveup_printed) {
        s_giveup_printed = true;
        std::fprintf(stderr,
                     "kelvantor: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                     "(further ones are counted, not printed)\n");
      }
      capture_snapshot_free(snap);
      continue;
    }
    const uint32_t a = snap->failed_attempts;
    std::this_thread::sleep_for(std::chrono::milliseconds(a >= 4 ? 1000 : a * 100));
  }
}

uint64_t write_current(const char *reason, uint32_t first, uint32_t end, bool widen) {
  if (!s_active) return 0;
  psx_interp_evidence_alloc();
  const uint32_t ram_size = memory_get_ram_bytes();
  const uint8_t *ram = memory_get_ram_ptr();
  if (!ram || !ram_size) return 0;
  const uint32_t words = page_words_for(ram_size);
  std::vector<uint32_t> pages;
  try {
    pages.resize(words ? words : 1);
  } catch (...) {
    return 0;
  }
  executed_pages(g_dirty_ram_exec_pc_bitmap, ram_size, first, end, widen, pages.data(), words);
  const CaptureView view{
      ram,
      ram_size,
      g_dirty_ram_exec_pc_bitmap,
      g_dirty_ram_dispatch_pc_bitmap,
      {g_dirty_ram_dispatch_seg_bitmap[0], g_dirty_ram_dispatch_seg_bitmap[1], g_dirty_ram_dispatch_seg_bitmap[2]},
      pages.data(),
      words,
      g_overlay_region_floor};
  return write_and_commit_snapshot(view, reason, overlay_capture_next_sequence());
}

void count_loss() {
  bool print = false;
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    ++s_counters.dropped;
    print = !s_loss_printed;
    s_loss_printed = true;
  }
  if (print)
    std::fprintf(stderr,
                 "kelvantor: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                 "losses are counted, not printed)\n");
}

}  // namespace

// --- Shared with automatic capture -----------------------------------------

std::string overlay_fmt(const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(out.data(), out.size(), format, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

uint64_t overlay_steady_ms(void) { return psx_host_mono_ms(); }

uint64_t overlay_capture_fnv64(uint64_t hash, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string overlay_capture_clean_game_id(const char *id) {
  std::string out;
  for (const char *p = id ? id : ""; *p && out.size() < 63; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out.empty() ? "UNKNOWN" : out;
}

std::string overlay_capture_render(const CaptureView &v) {
  std::string out;
  overlay_capture_render_into(v, out);
  return out;
}

void overlay_capture_render_into(const CaptureView &v, std::string &out) {
  out.assign("[\n");
  const uint32_t page_count = v.ram_size / 4096u;
  const uint32_t b1 = page_count < 16 ? page_count : 16;
  uint32_t b2 = v.floor / 4096u;
  if (b2 < b1) b2 = b1;
  if (b2 > page_count) b2 = page_count;
  const uint32_t bounds[4] = {0, b1, b2, page_count};
  bool first_record = true;
  for (int window = 0; window < 3; ++window) {
    uint32_t p = bounds[window];
    const uint32_t end = bounds[window + 1];
    while (p < end) {
      if (!bit(v.pages, p)) {
        ++p;
        continue;
      }
      const uint32_t run_start = p;
      while (p < end && bit(v.pages, p)) ++p;
      const uint32_t off = run_start * 4096u;
      const uint32_t len = (p - run_start) * 4096u;
      const uint32_t w0 = off / 4u, w1 = (off + len) / 4u;
      bool evidence = false;
      for (uint32_t w = w0; w < w1 && !evidence; ++w) evidence = bit(v.exec_pc, w) || bit(v.dispatch_pc, w);
      if (!evidence) continue;
      const uint32_t guard = (off + len + 4u <= v.ram_size) ? 4u : 0u;
      if (!first_record) out += ",\n";
      first_record = false;
      out += "  {\n    \"schema\": \"kelvantor overlay capture v3\",\n";
      out += overlay_fmt("    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (off & g_psx_ram_mask & 0x7FF000u));
      out += overlay_fmt("    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"", len + guard, guard);
      text_base64_append(out, v.ram + off, len + guard);
      out += "\",\n    \"executed_pcs\": ";
      pc_list(out, v.exec_pc, w0, w1, 0x80000000u, nullptr);
      out += ",\n    \"dispatch_entry_pcs\": ";
      pc_list(out, v.dispatch_pc, w0, w1, 0x80000000u, nullptr);
      out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
      pc_list(out, v.dispatch_pc, w0, w1, 0u, v.seg[0]);
      out += ", \"kseg0\": ";
      pc_list(out, v.dispatch_pc, w0, w1, 0x80000000u, v.seg[1]);
      out += ", \"kseg1\": ";
      pc_list(out, v.dispatch_pc, w0, w1, 0xA0000000u, v.seg[2]);
      out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
      pc_list(out, v.dispatch_pc, w0, w1, 0x80000000u, nullptr);
      out += "\n  }";
    }
  }
  out += "\n]\n";
}

namespace {

// Mappings of freed snapshots that covered few pages, kept for the next
// snapshot: a fresh mapping costs a page fault for every page first touched.
// The pages a snapshot copied are zeroed again before its mapping is kept.
constexpr uint32_t kSpareMappings = kQueueCap + 8;
constexpr uint32_t kSparePagesMax = 16;
std::mutex s_spare_lock;
std::vector<std::pair<void *, size_t>> &spare_mappings() {
  static std::vector<std::pair<void *, size_t>> *spares = new std::vector<std::pair<void *, size_t>>;
  return *spares;
}

bool recycle_mapping(CaptureSnapshot *s) {
  const uint32_t page_count = s->ram_size / 4096u;
  uint32_t covered = 0;
  for (uint32_t i = 0; i < s->page_words; ++i) covered += static_cast<uint32_t>(__builtin_popcount(s->pages[i]));
  if (covered > kSparePagesMax) return false;
  {
    std::lock_guard<std::mutex> g(s_spare_lock);
    if (spare_mappings().size() >= kSpareMappings) return false;
  }
  for (uint32_t p = 0; p < page_count && p < s->page_words * 32u; ++p) {
    if (!bit(s->pages, p)) continue;
    const uint32_t off = p * 4096u;
    std::memset(s->ram + off, 0, off + 4096u + 4u <= s->ram_size ? 4096u + 4u : s->ram_size - off);
    const uint32_t w = p * 32u;
    if (w + 32u > kEvidenceWords) continue;
    std::memset(s->exec_pc + w, 0, 32u * 4u);
    std::memset(s->dispatch_pc + w, 0, 32u * 4u);
    for (int i = 0; i < 3; ++i) std::memset(s->dispatch_seg + i * kEvidenceWords + w, 0, 32u * 4u);
  }
  std::memset(s->pages, 0, s->page_words * sizeof(uint32_t));
  std::lock_guard<std::mutex> g(s_spare_lock);
  try {
    spare_mappings().emplace_back(s->block, s->block_size);
  } catch (...) {
    return false;
  }
  return true;
}

void *take_mapping(size_t size) {
  {
    std::lock_guard<std::mutex> g(s_spare_lock);
    std::vector<std::pair<void *, size_t>> &spares = spare_mappings();
    for (size_t i = spares.size(); i-- > 0;) {
      if (spares[i].second != size) continue;
      void *block = spares[i].first;
      spares.erase(spares.begin() + static_cast<long>(i));
      return block;
    }
  }
  void *block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Small pages: a huge page would be zeroed whole on the first touch.
  ::madvise(block, size, MADV_NOHUGEPAGE);
  return block;
}

}  // namespace

void capture_snapshot_free(CaptureSnapshot *s) {
  if (!s) return;
  if (s->block) {
    if (!recycle_mapping(s)) ::munmap(s->block, s->block_size);
  } else {
    std::free(s->ram);
    std::free(s->dispatch_pc);
    std::free(s->dispatch_seg);
    std::free(s->exec_pc);
    std::free(s->pages);
  }
  delete s;
}

// A snapshot's five buffers live in one anonymous mapping (fresh or a kept
// one, zeroed where it was used): pages of it that are never written read as
// zero and cost no memory, so only the executed
// pages the record covers are copied (their RAM, the word after each of them
// as a possible guard, and their words of the four evidence bitmaps). The
// capture file is made only from those pages, so it is the same as from a
// copy of everything.
CaptureSnapshot *capture_snapshot_create(uint32_t first, uint32_t end) {
  psx_interp_evidence_alloc();
  const uint32_t ram_size = memory_get_ram_bytes();
  const uint8_t *ram = memory_get_ram_ptr();
  if (!ram || !ram_size || !g_dirty_ram_exec_pc_bitmap) return nullptr;
  CaptureSnapshot *s = new (std::nothrow) CaptureSnapshot();
  if (!s) return nullptr;
  const size_t plane = kEvidenceWords * sizeof(uint32_t);
  const size_t host_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto rounded = [host_page](size_t n) { return (n + host_page - 1) / host_page * host_page; };
  s->ram_size = ram_size;
  s->page_words = page_words_for(ram_size);
  const size_t ram_part = rounded(ram_size), plane_part = rounded(plane);
  const size_t pages_part = rounded((s->page_words ? s->page_words : 1) * sizeof(uint32_t));
  s->block_size = ram_part + 5 * plane_part + pages_part;
  void *block = take_mapping(s->block_size);
  if (!block) {
    delete s;
    return nullptr;
  }
  uint8_t *at = static_cast<uint8_t *>(block);
  s->block = block;
  s->ram = at;
  s->dispatch_pc = reinterpret_cast<uint32_t *>(at + ram_part);
  s->dispatch_seg = reinterpret_cast<uint32_t *>(at + ram_part + plane_part);
  s->exec_pc = reinterpret_cast<uint32_t *>(at + ram_part + 4 * plane_part);
  s->pages = reinterpret_cast<uint32_t *>(at + ram_part + 5 * plane_part);
  executed_pages(g_dirty_ram_exec_pc_bitmap, ram_size, first, end, true, s->pages, s->page_words);
  const uint32_t page_count = ram_size / 4096u;
  for (uint32_t p = 0; p < page_count && p < s->page_words * 32u; ++p) {
    if (!bit(s->pages, p)) continue;
    const uint32_t off = p * 4096u;
    const uint32_t bytes = off + 4096u + 4u <= ram_size ? 4096u + 4u : ram_size - off;
    std::memcpy(s->ram + off, ram + off, bytes);
    const uint32_t w = p * 32u;
    if (w + 32u > kEvidenceWords) continue;
    std::memcpy(s->exec_pc + w, g_dirty_ram_exec_pc_bitmap + w, 32u * 4u);
    if (g_dirty_ram_dispatch_pc_bitmap) std::memcpy(s->dispatch_pc + w, g_dirty_ram_dispatch_pc_bitmap + w, 32u * 4u);
    for (int i = 0; i < 3; ++i)
      if (g_dirty_ram_dispatch_seg_bitmap[i])
        std::memcpy(s->dispatch_seg + i * kEvidenceWords + w, g_dirty_ram_dispatch_seg_bitmap[i] + w, 32u * 4u);
  }
  s->sequence = overlay_capture_next_sequence();
  return s;
}

CaptureView capture_snapshot_view(const CaptureSnapshot &s) {
  return CaptureView{s.ram,
                     s.ram_size,
                     s.exec_pc,
                     s.dispatch_pc,
                     {s.dispatch_seg, s.dispatch_seg + kEvidenceWords, s.dispatch_seg + 2 * kEvidenceWords},
                     s.pages,
                     s.page_words,
                     g_overlay_region_floor};
}

uint64_t overlay_capture_next_sequence(void) { return s_sequence.fetch_add(1) + 1; }

void dirty_ram_dispatch_evidence_clear(uint32_t first_word, uint32_t count) {
  if (first_word >= kEvidenceWords) return;
  if (count > kEvidenceWords - first_word) count = kEvidenceWords - first_word;
  if (g_dirty_ram_dispatch_pc_bitmap) std::memset(g_dirty_ram_dispatch_pc_bitmap + first_word, 0, count * 4u);
  for (uint32_t *plane : g_dirty_ram_dispatch_seg_bitmap)
    if (plane) std::memset(plane + first_word, 0, count * 4u);
}

uint64_t write_and_commit_snapshot(const CaptureView &view, const char *reason, uint64_t sequence) {
  if (!reason) reason = "snapshot";
  const std::string path = capture_path();
  const unsigned long pid = static_cast<unsigned long>(getpid());
  const std::string tmp = overlay_fmt("%s.%lu.%llu.tmp", path.c_str(), pid, static_cast<unsigned long long>(sequence));
  // 1. The capture file under its temporary name.
  {
    // Each writing thread keeps its text buffer: a fresh one of a few MiB
    // would be mapped and faulted in again on every commit.
    thread_local std::string text;
    overlay_capture_render_into(view, text);
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f);
    const bool flushed = written && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!written || !flushed || !closed) return 0;
  }
  // 2. Its signature, from the bytes on disk.
  uint64_t signature = kFnvStart;
  {
    FILE *f = std::fopen(tmp.c_str(), "rb");
    bool ok = f != nullptr;
    if (ok) {
      std::vector<uint8_t> piece(kCopyPiece);
      size_t n;
      while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0)
        signature = overlay_capture_fnv64(signature, piece.data(), n);
      ok = !std::ferror(f);
      std::fclose(f);
    }
    if (!ok || signature == 0) {
      std::remove(tmp.c_str());
      return 0;
    }
  }
  // 3./4. History folder, then the latest file, under the commit lock.
  bool history_ok = false;
  std::string history_file;
  {
    std::lock_guard<std::mutex> g(s_commit_lock);
    const std::string folder = path + ".d";
    ::mkdir(folder.c_str(), 0755);
    std::string why = "no free history name";
    const unsigned long long sig = static_cast<unsigned long long>(signature);
    for (uint32_t n = 0; n < 10000 && !history_ok; ++n) {
      const std::string name = n == 0 ? overlay_fmt("%s/%016llX.json", folder.c_str(), sig)
                                      : overlay_fmt("%s/%016llX-%u.json", folder.c_str(), sig, n);
      struct stat st;
      if (::stat(name.c_str(), &st) == 0) {
        if (same_content(name, tmp) == 1) {
          history_ok = true;
          history_file = name;
        }
        continue;
      }
      history_file = name;
      const std::string htmp =
          overlay_fmt("%s.%lu.%llu.tmp", name.c_str(), pid, static_cast<unsigned long long>(sequence));
      history_ok = copy_file_through(tmp, htmp, name, &why);
      if (!history_ok) {
        std::fprintf(stderr, "kelvantor: ERROR: additive capture history write failed: %s [%s]\n", name.c_str(),
                     why.c_str());
        break;
      }
    }
    if (sequence < s_latest_committed) {
      std::remove(tmp.c_str());
    } else if (std::rename(tmp.c_str(), path.c_str()) != 0) {
      const std::string w = failure("replace the latest file");
      std::remove(tmp.c_str());
      std::fprintf(stderr, "kelvantor: ERROR: latest capture write failed: %s [%s]\n", path.c_str(), w.c_str());
    } else {
      s_latest_committed = sequence;
    }
  }
  if (!history_ok) return 0;
  durable_history(history_file, signature, reason);
  return signature;
}

int preserve_snapshot_enqueue_owned(CaptureSnapshot *snapshot) {
  if (!snapshot || !start_writer()) return 0;
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    snapshot->next = nullptr;
    if (s_queue_tail) s_queue_tail->next = snapshot;
    else s_queue_head = snapshot;
    s_queue_tail = snapshot;
    ++s_counters.queued;
    ++s_counters.held;
    if (s_counters.held > s_counters.most) s_counters.most = s_counters.held;
  }
  s_queue_cond.notify_one();
  return 1;
}

void overlay_capture_reset_for_tests(void) {
  {
    std::unique_lock<std::mutex> g(s_queue_lock);
    s_queue_stop = true;
    s_writer_hold = false;
  }
  s_queue_cond.notify_all();
  if (s_writer.joinable()) s_writer.join();
  while (s_queue_head) {
    CaptureSnapshot *n = s_queue_head->next;
    capture_snapshot_free(s_queue_head);
    s_queue_head = n;
  }
  s_queue_tail = nullptr;
  s_queue_stop = false;
  s_counters = QueueCounters{};
  s_loss_printed = s_giveup_printed = false;
  table().clear();
  {
    std::lock_guard<std::mutex> g(s_path_lock);
    s_capture_path = "overlay_captures.json";
  }
  s_latest_committed = 0;
  s_enabled = s_active = false;
  std::lock_guard<std::mutex> g(s_history_lock);
  s_history = HistoryState{};
}

void overlay_capture_hold_writer_for_tests(int hold) {
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    s_writer_hold = hold != 0;
  }
  s_queue_cond.notify_all();
}

void overlay_capture_set_active_for_tests(int active) { s_active = active != 0; }

// --- Exported ---------------------------------------------------------------

extern "C" {

int overlay_capture_set_path(const char *path) {
  if (!path || !*path) path = "overlay_captures.json";
  const size_t len = std::strlen(path);
  if (len >= kPathMax) {
    std::fprintf(stderr, "kelvantor: overlay capture path is too long (%zu bytes)\n", len);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(s_path_lock);
    s_capture_path = path;
  }
  start_writer();
  return 1;
}

int overlay_capture_init(const char *dir) {
  std::string path = std::string(dir ? dir : ".") + "/overlay_captures.json";
  if (path.size() > kPathMax - 1) path.resize(kPathMax - 1);
  {
    std::lock_guard<std::mutex> g(s_path_lock);
    s_capture_path = path;
  }
  return start_writer() ? 1 : 0;
}

int overlay_capture_set_out_dir(const char *dir) { return overlay_capture_init(dir); }

void overlay_capture_set_enabled(int enabled) { s_enabled = enabled != 0; }

int overlay_capture_is_active(void) { return s_active ? 1 : 0; }

void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id) {
  std::string addendum;
  std::string persist;
  {
    std::lock_guard<std::mutex> g(s_history_lock);
    HistoryState &h = s_history;
    h.enabled = enabled != 0;
    h.persist_dir.clear();
    h.sequence = 0;
    h.last_signature = 0;
    h.written = false;
    h.game_id = overlay_capture_clean_game_id(game_id);
    if (persist_dir && *persist_dir) h.persist_dir = std::string(persist_dir).substr(0, 599);
    std::string folder = folder_of(capture_path());
    if (folder.size() > 511) folder.resize(511);
    h.addendum = folder + "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    h.session_id = overlay_fmt("%s-p%d", stamp, static_cast<int>(getpid())).substr(0, 63);
    addendum = h.addendum;
    persist = h.persist_dir;
  }
  if (enabled)
    std::printf("kelvantor: durable overlay capture history enabled (%s%s%s)\n", addendum.c_str(),
                persist.empty() ? "" : "; immutable dir=", persist.c_str());
}

void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t *bytes) {
  if (len == 0 || !s_enabled || !bytes) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    s_active = true;
  }
  const uint64_t span = host_span_begin();
  std::vector<CaptureBlock> &rows = table();
  CaptureBlock *row = nullptr;
  for (CaptureBlock &r : rows)
    if (r.address == addr) row = &r;
  if (row) {
    if (!(row->length == len && std::memcmp(row->bytes.data(), bytes, len) == 0)) {
      try {
        std::vector<uint8_t> copy(bytes, bytes + len);
        row->bytes.swap(copy);
        row->length = len;
        overlay_loader_check_cache();
      } catch (...) {}
    }
  } else if (rows.size() < kTableRows) {
    try {
      rows.push_back(CaptureBlock{addr, len, std::vector<uint8_t>(bytes, bytes + len)});
      overlay_loader_check_cache();
    } catch (...) {}
  }
  host_span_end(7, span, addr);
}

void overlay_capture_before_dma(uint32_t addr, uint32_t len) {
  if (len == 0 || !s_enabled || !s_active) return;
  const uint64_t span = host_span_begin();
  const uint32_t ram_size = memory_get_ram_bytes();
  const uint32_t off = addr & g_psx_ram_mask & 0x7FFFFFu;
  if (off >= ram_size || !g_dirty_ram_exec_pc_bitmap) {
    host_span_end(8, span, addr);
    return;
  }
  uint32_t end = off + len;
  if (end < off || end > ram_size) end = ram_size;
  const uint32_t win_lo = addr & g_psx_ram_mask & 0x7FF000u;
  const uint32_t win_hi = ((end - 1) & ~0xFFFu) + 0x1000u;
  bool found = false;
  for (uint32_t i = win_lo / 128u; i < win_hi / 128u && !found; ++i) found = g_dirty_ram_exec_pc_bitmap[i] != 0;
  if (found) {
    uint32_t held;
    {
      std::lock_guard<std::mutex> g(s_queue_lock);
      held = s_counters.held;
    }
    if (held >= kQueueCap) {
      const uint64_t sig = write_current("preserve-sync-fallback", win_lo, win_hi, true);
      {
        std::lock_guard<std::mutex> g(s_queue_lock);
        if (sig) ++s_counters.committed_at_cap;
        else ++s_counters.failed_at_cap;
      }
      if (!sig) count_loss();
    } else {
      CaptureSnapshot *snap = start_writer() ? capture_snapshot_create(win_lo, win_hi) : nullptr;
      if (!snap || !preserve_snapshot_enqueue_owned(snap)) {
        capture_snapshot_free(snap);
        if (!write_current("preserve-sync-fallback", win_lo, win_hi, true)) count_loss();
      }
    }
  }
  // The evidence of the window goes, preserved or not.
  const uint32_t w0 = win_lo / 128u, w1 = win_hi / 128u;
  std::memset(g_dirty_ram_exec_pc_bitmap + w0, 0, (w1 - w0) * 4u);
  dirty_ram_dispatch_evidence_clear(w0, w1 - w0);
  for (uint32_t p = off / 4096u; p <= (end - 1) / 4096u; ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
  host_span_end(8, span, addr);
}

uint64_t overlay_capture_write_json(void) {
  return write_current("shutdown-or-manual", 0, memory_get_ram_bytes(), true);
}

int overlay_capture_count(void) { return static_cast<int>(table().size()); }

uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
  std::vector<uint8_t> buf;
  try {
    buf.assign(size, 0);
  } catch (...) {
    return 0;
  }
  for (const CaptureBlock &r : table()) {
    if (r.address < addr || r.address - addr >= size) continue;
    const uint32_t at = r.address - addr;
    const uint32_t n = r.length < size - at ? r.length : size - at;
    std::memcpy(buf.data() + at, r.bytes.data(), n);
  }
  return crc32_compute(buf.data(), size);
}

int overlay_capture_queue_report_json(char *buf, int size) {
  if (!buf || size <= 0) return -1;
  QueueCounters c;
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    c = s_counters;
  }
  const int n = std::snprintf(buf, static_cast<size_t>(size),
                              "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                              "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": %u, "
                              "\"dropped\": %u, \"given_up_at_quit\": %u}",
                              kQueueCap, c.queued, c.held, c.most, c.committed_at_cap, c.failed_at_cap, c.writer_failed,
                              c.dropped, c.given_up);
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

void overlay_capture_wait_pending(void) {
  int written = 0;
  if (CaptureSnapshot *job = overlay_autocapture_take_job(&written)) {
    if (written) {
      capture_snapshot_free(job);
    } else if (!preserve_snapshot_enqueue_owned(job)) {
      std::fprintf(stderr, "kelvantor: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      capture_snapshot_free(job);
    }
  }
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    s_queue_stop = true;
    s_writer_hold = false;
  }
  s_queue_cond.notify_all();
  if (s_writer.joinable()) s_writer.join();
  QueueCounters c;
  {
    std::lock_guard<std::mutex> g(s_queue_lock);
    c = s_counters;
    s_queue_stop = false;
  }
  if (c.queued || c.committed_at_cap || c.dropped)
    std::printf(
        "kelvantor: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
        "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not "
        "be written\n",
        c.queued, c.most, kQueueCap, c.committed_at_cap, c.dropped, c.given_up);
  overlay_capture_write_json();
}

}  // extern "C"
