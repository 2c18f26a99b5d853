// HD movie frames: recognise the displayed 24-bit movie picture among the
// frames of an HD movie pack and present the matching HD frame.
#include "textures/gpu_fmv_hd.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <emmintrin.h>
#include <stb/stb_image.h>

#include "core/env.h"
#include "core/file_io.h"
#include "core/jpeg_guard.h"
#include "core/le_bytes.h"

namespace {

constexpr size_t kMaxFile = 67108864;
constexpr int kMaxMovies = 16;
constexpr int kRingSlots = 32;
constexpr int kWorkers = 6;
constexpr uint64_t kDecodeBudget = 268435456;
constexpr int kPrefetch = 28;
constexpr uint32_t kTimelineMax = 0x40000000;
constexpr int kDys[7] = {0, -8, 8, -16, 16, -4, 4};

struct Movie {
  std::string dir;
  uint8_t header[64] = {};
  uint32_t frame_count = 0, sig_w = 0, sig_h = 0, hd_per_frame = 1, fps_num = 0, fps_den = 1;
  uint32_t active_w = 0, active_h = 0, ref_w = 0, ref_h = 0;
  int32_t x_off = 0, y_off = 0, lba_first = 0, lba_last = 0;
  std::vector<uint8_t> signatures;
  std::vector<uint32_t> timeline;  // empty for "FMVHD002"
  int32_t stored_dy = 0;
  bool has_timeline = false;
};

struct Slot {
  int32_t movie = -1;
  int32_t frame = -1;
  int state = 0;  // 0 empty, 1 requested, 2 ready, 3 failed, 4 decoding
  uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  uint64_t last_use = 0;
  uint64_t bytes = 0;
};

enum { kEmpty = 0, kRequested = 1, kReady = 2, kFailed = 3, kDecoding = 4 };

bool s_init = false;
bool s_enabled = false;
std::vector<Movie> s_movies;
size_t s_movie_bytes = 0;
Slot s_ring[kRingSlots];
uint64_t s_decoded_bytes = 0;
uint64_t s_budget = kDecodeBudget;
uint64_t s_clock = 0;
// The HD frames the last lookup wanted: movie, lowest and highest index
// (the fallback window behind it up to the prefetch ahead).
int32_t s_want_movie = -1;
int64_t s_want_lo = 0, s_want_hi = -1;
std::mutex* s_mutex = nullptr;
std::condition_variable* s_cv = nullptr;
std::vector<std::thread> s_workers;
bool s_stop = false;

uint8_t* s_shown = nullptr;
size_t s_shown_cap = 0;
int32_t s_shown_w = 0, s_shown_h = 0, s_shown_movie = -1, s_shown_frame = -1;
uint64_t s_shown_serial = 0;

int32_t s_cur_movie = -1, s_cur_src = -1;
uint64_t s_cur_since = 0;
bool s_have_timeline = false;
FmvHdFrameKey s_last_timeline{};

uint64_t s_queries = 0, s_hd_frames = 0, s_misses = 0;
int32_t s_dbg_src_w = 0, s_dbg_src_h = 0, s_dbg_frame = -1;
uint32_t s_dbg_best = UINT32_MAX;

// Reads a whole file of at most `limit` bytes; false when it is missing,
// unreadable or larger.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
  return limit > 0 && file_read_whole(path, out, limit) == FileRead::ok;
}

std::string pack_dir() {
  const char* env = std::getenv("PSX_FMV_HD_DIR");
  if (env && env[0]) {
    if (std::strcmp(env, "0") == 0 || std::strlen(env) > 1023) return {};
    return env;
  }
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string base;
  if (n > 0) {
    exe[n] = '\0';
    base.assign(exe);
    base.erase(base.find_last_of('/') + 1);
  }
  const std::string dir = base + "fmv_hd";
  return dir.size() > 1023 ? std::string() : dir;
}

bool load_movie(const std::string& path, Movie& m) {
  std::vector<uint8_t> data;
  if (!read_file(path + "/index.bin", kMaxFile, data) || data.size() < 56) return false;
  const bool v3 = std::memcmp(data.data(), "FMVHD003", 8) == 0;
  const bool v2 = std::memcmp(data.data(), "FMVHD002", 8) == 0 && env_flag_exactly_one("PSX_FMV_HD_LEGACY");
  if (!v3 && !v2) return false;
  const size_t header = v3 ? 64 : 56;
  if (data.size() < header) return false;
  std::memcpy(m.header, data.data(), std::min<size_t>(64, data.size()));
  const uint8_t* h = data.data();
  m.frame_count = le_bytes::get32(h + 8);
  m.sig_w = le_bytes::get32(h + 12);
  m.sig_h = le_bytes::get32(h + 16);
  m.hd_per_frame = le_bytes::get32(h + 20);
  m.fps_num = le_bytes::get32(h + 24);
  m.fps_den = le_bytes::get32(h + 28);
  m.active_w = le_bytes::get32(h + 32);
  m.active_h = le_bytes::get32(h + 36);
  m.ref_w = le_bytes::get32(h + 40);
  m.ref_h = le_bytes::get32(h + 44);
  m.x_off = int32_t(le_bytes::get32(h + 48));
  m.y_off = int32_t(le_bytes::get32(h + 52));
  if (m.frame_count < 1 || m.sig_w < 1 || m.sig_w > 64 || m.sig_h < 1 || m.sig_h > 64) return false;
  if (m.hd_per_frame < 1 || m.hd_per_frame > 1073741823u) return false;
  if (uint64_t(m.frame_count) * m.hd_per_frame > 2147483615u) return false;
  if (m.active_w > 8192 || m.active_h > 8192 || m.ref_w > 8192 || m.ref_h > 8192) return false;
  if (m.x_off < -1 || m.x_off > 8192 || m.y_off < -1 || m.y_off > 8192) return false;
  if (v3) {
    m.lba_first = int32_t(le_bytes::get32(h + 56));
    m.lba_last = int32_t(le_bytes::get32(h + 60));
    if (m.lba_first < 0 || m.lba_last < m.lba_first) return false;
  }
  const uint64_t sig_bytes = uint64_t(m.frame_count) * m.sig_w * m.sig_h;
  const uint64_t tl_bytes = v3 ? uint64_t(m.frame_count) * 4 : 0;
  const uint64_t need = sig_bytes + tl_bytes;
  if (need > kMaxFile - header || header + need > data.size()) return false;
  if (s_movie_bytes + need > kMaxFile) return false;
  m.signatures.assign(data.begin() + std::ptrdiff_t(header), data.begin() + std::ptrdiff_t(header + sig_bytes));
  if (v3) {
    m.timeline.resize(m.frame_count);
    const uint8_t* t = data.data() + header + sig_bytes;
    for (uint32_t i = 0; i < m.frame_count; ++i) {
      m.timeline[i] = le_bytes::get32(t + size_t(i) * 4);
      if (m.timeline[i] > kTimelineMax) return false;
      if (i > 0 && m.timeline[i] <= m.timeline[i - 1]) return false;
    }
  }
  m.has_timeline = v3;
  m.dir = path;
  s_movie_bytes += need;
  return true;
}

void load_list(const std::string& dir, const std::vector<uint8_t>& list) {
  size_t i = 0;
  while (i < list.size()) {
    size_t j = i;
    while (j < list.size() && list[j] != '\r' && list[j] != '\n') ++j;
    const std::string line(list.begin() + std::ptrdiff_t(i), list.begin() + std::ptrdiff_t(j));
    while (j < list.size() && (list[j] == '\r' || list[j] == '\n')) ++j;
    i = j;
    if (line.empty() || line[0] == '#' || line.find_first_of("/\\:") != std::string::npos || line == "." ||
        line == "..")
      continue;
    if (int(s_movies.size()) >= kMaxMovies) break;
    const std::string path = dir + "/" + line;
    if (path.size() >= 1024) continue;
    Movie m;
    if (load_movie(path, m)) s_movies.push_back(std::move(m));
  }
}

void reset_slot(Slot& s) {
  std::free(s.pixels);
  s.pixels = nullptr;
  s_decoded_bytes -= s.bytes;
  s.bytes = 0;
  s.width = s.height = 0;
}

// Frees ready frames the lookup no longer wants (another movie, or outside
// its window) and frames it wants later than the job's, least recently used
// first, until `bytes` fit the budget.
void make_fmv_room(uint64_t bytes, const Slot* job) {
  while (s_decoded_bytes + bytes > s_budget) {
    Slot* victim = nullptr;
    for (Slot& s : s_ring) {
      if (&s == job || s.state != kReady) continue;
      const bool wanted = s.movie == s_want_movie && s.frame >= s_want_lo && s.frame <= s_want_hi;
      const bool later = s.movie == job->movie && s.frame > job->frame;
      if (wanted && !later) continue;
      if (!victim || s.last_use < victim->last_use) victim = &s;
    }
    if (!victim) return;
    reset_slot(*victim);
    victim->movie = victim->frame = -1;
    victim->state = kEmpty;
    victim->last_use = 0;
  }
}

void fmv_worker_main() {
  std::unique_lock<std::mutex> lock(*s_mutex);
  for (;;) {
    Slot* job = nullptr;
    while (!s_stop) {
      for (Slot& s : s_ring)
        if (s.state == kRequested) {
          job = &s;
          break;
        }
      if (job) break;
      s_cv->wait(lock);
    }
    if (s_stop) return;
    job->state = kDecoding;
    const int32_t movie = job->movie, frame = job->frame;
    const std::string dir = s_movies[size_t(movie)].dir;
    lock.unlock();

    char name[1200];
    std::vector<uint8_t> data;
    std::snprintf(name, sizeof name, "%s/frames/%06d.jpg", dir.c_str(), frame);
    bool have = read_file(name, kMaxFile, data);
    if (!have) {
      std::snprintf(name, sizeof name, "%s/frames/%06d.png", dir.c_str(), frame);
      have = read_file(name, kMaxFile, data);
    }
    int w = 0, h = 0, comp = 0;
    if (have && data.size() <= size_t(INT_MAX) &&
        (!KelvantorV4::jpeg_huffman_tables_sound(data.data(), data.size()) ||
         !stbi_info_from_memory(data.data(), int(data.size()), &w, &h, &comp)))
      have = false;
    if (have && (w < 1 || w > 8192 || h < 1 || h > 8192)) have = false;

    lock.lock();
    const bool same = job->movie == movie && job->frame == frame && job->state == kDecoding;
    uint64_t bytes = have ? uint64_t(w) * uint64_t(h) * 4 : 0;
    if (have && !s_stop && same) make_fmv_room(bytes, job);
    if (have && (s_stop || s_decoded_bytes + bytes > s_budget)) {
      // Gave up on the frame: the slot becomes reusable, and a later
      // prefetch asks for the frame again.
      if (same) {
        job->movie = job->frame = -1;
        job->state = kEmpty;
        job->last_use = 0;
      }
      if (s_stop) return;
      continue;
    }
    s_decoded_bytes += bytes;
    lock.unlock();
    uint8_t* px = nullptr;
    if (have) {
      int dw = 0, dh = 0, dc = 0;
      px = stbi_load_from_memory(data.data(), int(data.size()), &dw, &dh, &dc, 4);
      if (px && (dw != w || dh != h)) {
        stbi_image_free(px);
        px = nullptr;
      }
    }
    lock.lock();
    if (s_stop || !(job->movie == movie && job->frame == frame && job->state == kDecoding)) {
      if (px) stbi_image_free(px);
      s_decoded_bytes -= bytes;
      if (s_stop) return;
      continue;
    }
    if (px) {
      job->pixels = px;
      job->width = w;
      job->height = h;
      job->bytes = bytes;
      job->state = kReady;
    } else {
      s_decoded_bytes -= bytes;
      job->state = kFailed;
    }
  }
}

void forget_match() {
  s_cur_movie = s_cur_src = -1;
  s_shown_movie = s_shown_frame = -1;
  s_cur_since = 0;
}

void shutdown_all() {
  s_enabled = false;
  if (s_mutex) {
    {
      std::lock_guard<std::mutex> g(*s_mutex);
      s_stop = true;
    }
    s_cv->notify_all();
  }
  for (std::thread& t : s_workers)
    if (t.joinable()) t.join();
  s_workers.clear();
  for (Slot& s : s_ring) {
    std::free(s.pixels);
    s = Slot{};
  }
  s_decoded_bytes = 0;
  s_want_movie = -1;
  s_want_lo = 0;
  s_want_hi = -1;
  s_movies.clear();
  s_movie_bytes = 0;
  std::free(s_shown);
  s_shown = nullptr;
  s_shown_cap = 0;
  s_shown_w = s_shown_h = 0;
  s_shown_serial = 0;
  s_clock = 0;
  forget_match();
  s_have_timeline = false;
  s_last_timeline = FmvHdFrameKey{};
  delete s_cv;
  delete s_mutex;
  s_cv = nullptr;
  s_mutex = nullptr;
  s_stop = false;
  s_init = false;
}

void initialise() {
  s_init = true;
  const std::string dir = pack_dir();
  if (dir.empty()) return;
  std::vector<uint8_t> list;
  if (!read_file(dir + "/liste.txt", kMaxFile, list)) return;
  load_list(dir, list);
  if (s_movies.empty()) return;
  try {
    s_mutex = new std::mutex();
    s_cv = new std::condition_variable();
    for (Slot& s : s_ring) s = Slot{};
    for (int i = 0; i < kWorkers; ++i) {
      s_workers.emplace_back(fmv_worker_main);
      pthread_setname_np(s_workers.back().native_handle(), "psx-fmv-hd");
    }
  } catch (...) {
    shutdown_all();
    s_init = true;  // stays off without retrying
    return;
  }
  s_enabled = true;
}

Slot* slot_for(int32_t movie, int32_t frame, bool create) {
  for (Slot& s : s_ring)
    if (s.movie == movie && s.frame == frame) {
      s.last_use = ++s_clock;
      return &s;
    }
  if (!create) return nullptr;
  Slot* victim = nullptr;
  for (Slot& s : s_ring) {
    if (s.state == kRequested || s.state == kDecoding) continue;
    if (!victim || s.last_use < victim->last_use) victim = &s;
  }
  if (!victim) return nullptr;
  reset_slot(*victim);
  victim->movie = movie;
  victim->frame = frame;
  victim->state = kRequested;
  victim->last_use = ++s_clock;
  s_cv->notify_one();
  return victim;
}

struct Geometry {
  int x0, y0, pw, ph;
};

bool geometry(const Movie& m, int W, int H, int dy, Geometry& g) {
  const int64_t rw = m.ref_w ? m.ref_w : W, rh = m.ref_h ? m.ref_h : H;
  int64_t pw = int64_t(m.active_w) * W / rw;
  if (!(pw > 0 && pw < W)) pw = W;
  int64_t ph = int64_t(m.active_h) * H / rh;
  if (!(ph > 0 && ph < H)) ph = H;
  int64_t x0 = m.x_off < 0 ? (W - pw) / 2 : int64_t(m.x_off) * W / rw;
  if (x0 + pw > W) x0 = W - pw;
  const int64_t top = (m.y_off < 0 ? (rh - int64_t(m.active_h)) / 2 : int64_t(m.y_off)) + dy;
  const int64_t y0 = top * H / rh;
  if (y0 < 0 || y0 + ph > H) return false;
  g = Geometry{int(x0), int(y0), int(pw), int(ph)};
  return true;
}

void picture_signature(const uint32_t* px, int width, const Movie& m, const Geometry& g, std::vector<uint8_t>& sig) {
  sig.assign(size_t(m.sig_w) * m.sig_h, 0);
  for (uint32_t cy = 0; cy < m.sig_h; ++cy) {
    const int r0 = g.y0 + int(int64_t(g.ph) * cy / m.sig_h), r1 = g.y0 + int(int64_t(g.ph) * (cy + 1) / m.sig_h);
    for (uint32_t cx = 0; cx < m.sig_w; ++cx) {
      const int c0 = g.x0 + int(int64_t(g.pw) * cx / m.sig_w), c1 = g.x0 + int(int64_t(g.pw) * (cx + 1) / m.sig_w);
      if (r1 <= r0 || c1 <= c0) continue;
      uint64_t sum = 0;
      for (int y = r0; y < r1; ++y) {
        const uint32_t* row = px + size_t(y) * size_t(width);
        for (int x = c0; x < c1; ++x) {
          const uint32_t p = row[x];
          sum += (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8;
        }
      }
      sig[size_t(cy) * m.sig_w + cx] = uint8_t(sum / (uint64_t(r1 - r0) * uint64_t(c1 - c0)));
    }
  }
}

// Sum of absolute differences of two byte rows.
uint64_t sad(const uint8_t* a, const uint8_t* b, size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  uint64_t sum = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  for (; i < n; ++i) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

struct MovieBest {
  uint32_t dist = UINT32_MAX;
  int32_t frame = -1;
  int32_t dy = 0;
};

MovieBest search_movie(const uint32_t* px, int width, int W, int H, const Movie& m, int first, int last, const int* dys,
                       int ndys, int32_t delivered_lba) {
  MovieBest best;
  std::vector<uint8_t> sig;
  const size_t cells = size_t(m.sig_w) * m.sig_h;
  for (int k = 0; k < ndys; ++k) {
    if (k == 1 && best.dist > 27) break;
    if (k >= 1 && best.dist < 5) break;
    const int dy = dys[k];
    Geometry g{};
    if (!geometry(m, W, H, dy, g)) continue;
    picture_signature(px, width, m, g, sig);
    for (int i = first; i <= last; ++i) {
      if (m.has_timeline) {
        if (int64_t(m.timeline[size_t(i)]) > delivered_lba) continue;
        if (i + 1 < int(m.frame_count) && int64_t(m.timeline[size_t(i) + 1]) <= delivered_lba) continue;
      }
      const uint32_t dist = uint32_t(sad(sig.data(), m.signatures.data() + size_t(i) * cells, cells) / cells);
      if (dist < best.dist) best = MovieBest{dist, i, dy};
    }
  }
  return best;
}

}  // namespace

extern "C" {

int gpu_fmv_hd_lookup(const uint32_t* argb, int w, int h, int visible_w, const FmvHdFrameKey* key, FmvHdFrame* out) {
  if (!s_init) initialise();
  if (!out || !argb || w < 1 || w > 16384 || h < 1 || h > 16384 || !s_enabled) return 0;
  const FmvHdFrameKey tl = key ? *key : FmvHdFrameKey{};
  const bool had_prev = s_have_timeline;
  const FmvHdFrameKey prev = s_last_timeline;
  if (had_prev && (tl.timeline_epoch != prev.timeline_epoch || tl.stream_generation != prev.stream_generation ||
                   tl.guest_cycles < prev.guest_cycles || tl.frame_count < prev.frame_count))
    forget_match();
  s_have_timeline = true;
  s_last_timeline = tl;
  ++s_queries;
  s_dbg_src_w = w;
  s_dbg_src_h = h;
  s_dbg_best = UINT32_MAX;
  s_dbg_frame = -1;

  const int W = (visible_w > 0 && visible_w < w) ? visible_w : w, H = h;
  int winner = -1;
  MovieBest win;
  for (int pass = 0; pass < 2 && winner < 0; ++pass) {
    const bool local = pass == 0;
    if (local && (s_cur_movie < 0 || s_cur_src < 0)) continue;
    const uint32_t threshold = local ? 14 : 9;
    for (int mi = 0; mi < int(s_movies.size()); ++mi) {
      if (local && mi != s_cur_movie) continue;
      Movie& m = s_movies[size_t(mi)];
      if (m.has_timeline && !(m.lba_first <= tl.stream_start_lba && tl.stream_start_lba <= m.lba_last)) continue;
      int first = 0, last = int(m.frame_count) - 1;
      int dys[7];
      int ndys = 0;
      if (local) {
        first = std::max(s_cur_src, 3) - 3;
        last = std::min(s_cur_src + 16, int(m.frame_count) - 1);
        dys[ndys++] = m.stored_dy;
      } else {
        for (int d : kDys) dys[ndys++] = m.stored_dy + d;
      }
      const MovieBest b = search_movie(argb, w, W, H, m, first, last, dys, ndys, tl.delivered_lba);
      if (b.dist < s_dbg_best) {
        s_dbg_best = b.dist;
        s_dbg_frame = b.frame;
      }
      if (b.frame >= 0 && b.dist <= threshold && (winner < 0 || b.dist < win.dist)) {
        winner = mi;
        win = b;
        m.stored_dy = b.dy;
      }
    }
  }
  if (winner < 0) {
    ++s_misses;
    forget_match();
    return 0;
  }
  if (winner != s_cur_movie || win.frame != s_cur_src || !had_prev || tl.mdec_decode_count != prev.mdec_decode_count) {
    s_cur_movie = winner;
    s_cur_src = win.frame;
    s_cur_since = tl.guest_cycles;
    s_shown_movie = s_shown_frame = -1;
  }
  const Movie& m = s_movies[size_t(winner)];
  const int64_t S = m.hd_per_frame;
  int64_t sub = 0;
  if (S >= 2 && m.fps_num != 0) {
    const double t =
        double(tl.guest_cycles - s_cur_since) / 33868800.0 * m.fps_num / std::max<uint32_t>(m.fps_den, 1) * double(S);
    sub = t >= double(S) ? S - 1 : (t > 0 ? int64_t(t) : 0);
  }
  const int64_t index = int64_t(win.frame) * S + sub;
  const int64_t total = int64_t(m.frame_count) * S;

  std::lock_guard<std::mutex> g(*s_mutex);
  s_want_movie = winner;
  s_want_lo = index - 2 * S;
  s_want_hi = index + kPrefetch - 1;
  for (int64_t i = index; i < index + kPrefetch && i < total; ++i) slot_for(winner, int32_t(i), true);
  Slot* ready = nullptr;
  for (int64_t i = index; i >= 0 && i >= index - 2 * S; --i) {
    Slot* s = slot_for(winner, int32_t(i), false);
    if (s && s->state == kReady) {
      ready = s;
      break;
    }
  }
  if (!ready || !ready->pixels) return 0;
  if (!(ready->movie == s_shown_movie && ready->frame == s_shown_frame && s_shown)) {
    const size_t bytes = size_t(ready->width) * size_t(ready->height) * 4;
    if (bytes > s_shown_cap) {
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_shown, bytes));
      if (!grown) return 0;
      s_shown = grown;
      s_shown_cap = bytes;
    }
    std::memcpy(s_shown, ready->pixels, bytes);
    s_shown_w = ready->width;
    s_shown_h = ready->height;
    s_shown_movie = ready->movie;
    s_shown_frame = ready->frame;
    ++s_shown_serial;
  }
  out->rgba = s_shown;
  out->width = s_shown_w;
  out->height = s_shown_h;
  out->serial = s_shown_serial;
  ++s_hd_frames;
  return 1;
}

void gpu_fmv_hd_reset_tracking(void) { forget_match(); }

void gpu_fmv_hd_shutdown(void) { shutdown_all(); }

void gpu_fmv_hd_set_decode_budget_for_test(uint64_t bytes) {
  if (s_mutex) {
    std::lock_guard<std::mutex> g(*s_mutex);
    s_budget = bytes ? bytes : kDecodeBudget;
  } else {
    s_budget = bytes ? bytes : kDecodeBudget;
  }
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = s_hd_frames;
  if (queries) *queries = s_queries;
  if (misses) *misses = s_misses;
}

int gpu_fmv_hd_debug_json(char* buf, int size) {
  const int32_t dy =
      s_cur_movie >= 0 && s_cur_movie < int(s_movies.size()) ? s_movies[size_t(s_cur_movie)].stored_dy : 0;
  const FmvHdFrameKey& t = s_last_timeline;
  char tmp[1];
  return std::snprintf(
      buf && size > 0 ? buf : tmp, buf && size > 0 ? size_t(size) : 0,
      "\"init\":%d,\"enabled\":%d,\"movies\":%zu,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
      "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
      "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
      "\"decode_serial\":%u",
      s_init ? 1 : 0, s_enabled ? 1 : 0, s_movies.size(), (unsigned long long)s_queries,
      (unsigned long long)s_hd_frames, (unsigned long long)s_misses, s_dbg_src_w, s_dbg_src_h, s_dbg_best, s_dbg_frame,
      s_cur_src, dy, (unsigned long long)t.guest_cycles, (unsigned long long)t.timeline_epoch,
      (unsigned long long)t.stream_generation, t.stream_start_lba, t.delivered_lba, uint32_t(t.mdec_decode_count));
}

}  // extern "C"
