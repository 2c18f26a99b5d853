// Texture replacement front end: the session, the tracking hooks, draw
// acquisition with composition, diagnostics and save-state residency.
#include "textures/gpu_hd_textures.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/le_bytes.h"
#include "render_gl/gl_renderer.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_compose.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

struct GpuHdTextureLease {
  HdTexturePixels hd{};
  DuckTexturePixels duck{};
  std::shared_ptr<hdcompose::Composition> composition;
};

namespace {

constexpr uint64_t kNativeVramWords = 524288;
constexpr uint64_t kPreloadBudget = 536870912;
constexpr uint32_t kResidencyMagic = 0x52444850;  // "PHDR"
constexpr uint32_t kResidencyVersion = 2;

struct KnownUpload {
  uint16_t x, y, w, h;
  bool operator==(const KnownUpload&) const = default;
};

struct Session {
  std::string root;
  HdTexturePack* hd_pack = nullptr;
  DuckTexturePack* duck_pack = nullptr;
  bool replacements_enabled = false;
  bool dump_enabled = false;
  bool dump_failed = false;
  bool copy_pending = false;
  hdcompose::CompositionCache compositions;
  std::string error;
  std::deque<std::string> diagnostics;
  std::vector<KnownUpload> known_uploads;
  GpuHdTextureDiag counters{};

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    hd_texture_pack_destroy(hd_pack);
    duck_texture_pack_destroy(duck_pack);
  }
};

std::unique_ptr<Session> session;
uint64_t generation = 0;
uint16_t* native_vram = nullptr;
bool dumps_suppressed = false;
uint64_t composition_serial = 0;

// Ends the session at process exit, joining the readers' workers.
struct ExitHandler {
  ~ExitHandler() { session.reset(); }
} exit_handler;

void set_message(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
}

void clear_message(char* buf, size_t size) {
  if (buf && size) buf[0] = '\0';
}

void full_tracking_reset(Session& s) {
  gl_renderer_clear_hd_texture_cache();
  s.compositions.clear();
  s.copy_pending = false;
  hd_texture_pack_reset_tracking(s.hd_pack);
  duck_texture_pack_reset_tracking(s.duck_pack);
}

// Copies a w x h rectangle of VRAM (wrapping at its edges) into `out`.
bool read_rect(int x, int y, int w, int h, std::unique_ptr<uint16_t[]>& out) {
  out.reset(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
  if (!out) return false;
  for (int j = 0; j < h; ++j) {
    const uint16_t* row = native_vram + size_t((y + j) & 511) * 1024;
    for (int i = 0; i < w; ++i) out[size_t(j) * size_t(w) + size_t(i)] = row[(x + i) & 1023];
  }
  return true;
}

void note_known_upload(Session& s, KnownUpload k) {
  if (std::find(s.known_uploads.begin(), s.known_uploads.end(), k) == s.known_uploads.end())
    s.known_uploads.push_back(k);
  auto pixels = [&] {
    uint64_t n = 0;
    for (const KnownUpload& e : s.known_uploads) n += uint64_t(e.w) * e.h;
    return n;
  };
  while (s.known_uploads.size() >= 2 && (s.known_uploads.size() > 256 || pixels() > kNativeVramWords))
    s.known_uploads.erase(s.known_uploads.begin());
}

bool is_hash_list_root(const std::string& root) {
  std::error_code ec;
  const fs::path p(root);
  if (fs::exists(p / "Hashes.ini", ec)) return true;
  fs::path parent = p.parent_path();
  if (!p.has_filename()) parent = parent.parent_path();
  if (!parent.empty() && fs::exists(parent / "Hashes.ini", ec)) return true;
  const std::string last = p.has_filename() ? p.filename().string() : p.parent_path().filename().string();
  static const std::string suffix = "-texture-replacements";
  return last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
}

fs::path duck_root_of(const std::string& root) {
  fs::path p(root);
  if (!p.has_filename()) p = p.parent_path();
  if (p.filename() == "replacements") return p.parent_path().empty() ? fs::path(".") : p.parent_path();
  return p;
}

void preload(Session& s) {
  const auto start = std::chrono::steady_clock::now();
  DuckTexturePreloadStats ds{};
  HdTexturePreloadStats hs{};
  const int dr = duck_texture_pack_preload(s.duck_pack, kPreloadBudget, 4, &ds);
  int hr = 1;
  if (s.hd_pack) {
    const uint64_t left = ds.bytes >= kPreloadBudget ? 0 : kPreloadBudget - ds.bytes;
    hr = hd_texture_pack_preload(s.hd_pack, left, 4, &hs);
  }
  if (ds.total + hs.total <= 0 && dr >= 0 && hr >= 0) return;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const char* suffix = (dr < 0 || hr < 0) ? " (preload error)" : (dr == 1 && hr == 1 ? " (complete)" : " (partial)");
  std::printf(
      "kelvantor: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload cap, %d "
      "failed (%d worker errors); the rest decode on demand\n",
      ds.loaded + hs.loaded, ds.total + hs.total, double(ds.bytes + hs.bytes) / 1048576.0, ms, suffix,
      ds.over_cap + hs.over_cap, 512u, ds.failed + hs.failed, ds.worker_errors + hs.worker_errors);
  std::fflush(stdout);
}

void end_session() {
  gl_renderer_set_hd_texture_mode(0);
  gl_renderer_clear_hd_texture_cache();
  session.reset();
  ++generation;
}

int configure_steps(const char* root, int replacements, int dump, char* err, size_t err_size) {
  auto fresh = std::make_unique<Session>();
  fresh->root = root;
  fresh->replacements_enabled = replacements != 0;
  fresh->dump_enabled = dump != 0;
  fresh->compositions.serial = &composition_serial;

  if (is_hash_list_root(fresh->root)) {
    if (!hd_texture_pack_create(root, &fresh->hd_pack, err, err_size)) return 0;
  } else {
    char ignored[256];
    if (!hd_texture_pack_create(root, &fresh->hd_pack, ignored, sizeof ignored)) fresh->hd_pack = nullptr;
  }
  if (!fresh->hd_pack) {
    const fs::path base = duck_root_of(fresh->root);
    std::error_code ec;
    fs::create_directories(base / "replacements", ec);
    if (!ec) fs::create_directories(base / "dumps", ec);
    if (ec) {
      set_message(err, err_size, "%s", ec.message().c_str());
      return 0;
    }
  }
  if (!duck_texture_pack_create(root, &fresh->duck_pack, err, err_size)) return 0;
  if (fresh->replacements_enabled) preload(*fresh);

  // From here the old session and the renderer's cache change: the render
  // thread, which draws with them, finishes its frames first.
  gl_renderer_render_thread_sync("hd_configure");
  Session* old = session.get();
  if (old) {
    gl_renderer_clear_hd_texture_cache();
    char msg[256] = "";
    if (duck_texture_pack_flush_dumps(old->duck_pack, msg, sizeof msg) < 0) {
      old->error = msg;
      set_message(err, err_size, "%s", msg);
      return 0;
    }
    if ((old->replacements_enabled || old->dump_enabled) && old->root == fresh->root) {
      if (!duck_texture_pack_copy_tracking(fresh->duck_pack, old->duck_pack)) {
        set_message(err, err_size, "Could not preserve texture-upload tracking during reload.");
        return 0;
      }
      if (old->hd_pack && fresh->hd_pack) {
        uint8_t* blob = nullptr;
        size_t size = 0;
        if (!hd_texture_pack_tracking_state_save(old->hd_pack, &blob, &size)) {
          std::free(blob);
          set_message(err, err_size, "Could not save Beetle texture-upload tracking during reload.");
          return 0;
        }
        const int loaded = hd_texture_pack_tracking_state_load(fresh->hd_pack, blob, size);
        std::free(blob);
        if (!loaded) {
          set_message(err, err_size, "Could not restore Beetle texture-upload tracking during reload.");
          return 0;
        }
        fresh->known_uploads = old->known_uploads;
      }
    }
  }

  gl_renderer_set_hd_texture_mode(fresh->replacements_enabled ? 1 : (fresh->dump_enabled ? 1 : 0));
  gl_renderer_clear_hd_texture_cache();
  session = std::move(fresh);
  ++generation;

  Session& s = *session;
  DuckTexturePackInfo di{};
  duck_texture_pack_get_info(s.duck_pack, &di);
  uint64_t count = di.replacements, ambiguous = di.ambiguous;
  if (s.hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s.hd_pack, &hi);
    count = hi.replacements;
    ambiguous = hi.ambiguous_count;
  }
  std::printf("kelvantor: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s.root.c_str(),
              size_t(count), size_t(ambiguous), size_t(di.ignored));
  std::fflush(stdout);
  if (di.message && di.message[0]) std::fprintf(stderr, "kelvantor: texture pack: %s\n", di.message);
  return 1;
}

// Builds the query of a textured draw (checks of acquire steps 2 and 3).
bool build_query(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int* uv, uint32_t texture_window,
                 HdTextureDrawQuery& q) {
  if (!native_vram || !uv) return false;
  const int depth = (tpage >> 7) & 3;
  if (depth == 3) return false;
  if (!(0 <= uv[0] && uv[0] <= uv[2] && uv[2] <= 255 && 0 <= uv[1] && uv[1] <= uv[3] && uv[3] <= 255)) return false;
  const uint32_t mx = texture_window & 31, my = (texture_window >> 5) & 31;
  const uint32_t ox = (texture_window >> 10) & 31, oy = (texture_window >> 15) & 31;
  auto fold = [](int lo, int hi, uint32_t mask, uint32_t off, uint8_t& out_lo, uint8_t& out_hi) {
    if (mask == 0) {
      out_lo = uint8_t(lo);
      out_hi = uint8_t(hi);
      return;
    }
    int a = 255, b = 0;
    for (int c = lo; c <= hi; ++c) {
      const int f = int((uint32_t(c) & ~(mask * 8)) | ((off & mask) * 8));
      a = std::min(a, f);
      b = std::max(b, f);
    }
    out_lo = uint8_t(a);
    out_hi = uint8_t(b);
  };
  q = HdTextureDrawQuery{};
  q.page_x = uint16_t((tpage & 15) * 64);
  q.page_y = (tpage & 16) ? 256 : 0;
  q.depth = uint8_t(depth);
  fold(uv[0], uv[2], mx, ox, q.u_min, q.u_max);
  fold(uv[1], uv[3], my, oy, q.v_min, q.v_max);
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = native_vram;
  q.vram_words = kNativeVramWords;
  return true;
}

void dump_session_draw(Session& s, const HdTextureDrawQuery& q, int semi) {
  if (!s.dump_enabled || s.dump_failed || dumps_suppressed) return;
  char msg[256] = "";
  if (duck_texture_pack_dump_draw(s.duck_pack, &q, semi, msg, sizeof msg) < 0) {
    s.dump_failed = true;
    s.error = msg;
  }
}

struct DecodedParts {
  DuckTexturePixels px[64]{};
  ~DecodedParts() {
    for (DuckTexturePixels& p : px) duck_texture_pixels_release(&p);
  }
};

void release_lease(GpuHdTextureLease* lease) {
  if (!lease) return;
  hd_texture_pixels_release(&lease->hd);
  duck_texture_pixels_release(&lease->duck);
  delete lease;
}

bool acquire_hash_list(Session& s, const HdTextureDrawQuery& q, GpuHdTextureLease& lease, GpuHdTextureImage& out) {
  HdTextureMatch m{};
  if (hd_texture_pack_match(s.hd_pack, &q, &m) != 1) return false;
  ++s.counters.matched_draws;
  hd_texture_pack_request_decode(s.hd_pack, m.texture_hash, m.palette_key);
  if (hd_texture_pack_acquire_decoded(s.hd_pack, m.texture_hash, m.palette_key, &lease.hd) != 1) return false;
  const int t = 4 >> q.depth;
  out.pixels = lease.hd.rgba;
  out.width = lease.hd.width;
  out.height = lease.hd.height;
  out.stride = lease.hd.stride;
  out.span_u = int32_t(m.upload_width) * t;
  out.span_v = m.upload_height;
  out.origin_u = int32_t(q.u_min) - int32_t(q.u_min % t) - int32_t(m.origin_x) * t;
  out.origin_v = int32_t(q.v_min) - int32_t(m.origin_y);
  out.key = uint64_t(m.texture_hash) << 32 | m.palette_key;
  out.kind = m.palette_key == 0xFFFFFFFFu ? 5 : 1;
  return true;
}

bool acquire_duck(Session& s, const HdTextureDrawQuery& q, int semi, bool gl_entry, GpuHdTextureLease& lease,
                  GpuHdTextureImage& out) {
  DuckTextureMatch parts[64]{};
  size_t count = 0;
  if (duck_texture_pack_match_parts(s.duck_pack, &q, semi, parts, 64, &count) != 1 || count < 1) return false;
  ++s.counters.matched_draws;
  const DuckTextureMatch& p0 = parts[0];
  if (count == 1 && p0.u <= q.u_min && p0.v <= q.v_min && q.u_max < p0.u + p0.w && q.v_max < p0.v + p0.h) {
    int w = 0, h = 0;
    if (gl_entry && gl_renderer_hd_texture_cached(p0.entry, generation, &w, &h) && w > 0 && h > 0) {
      out.pixels = nullptr;
      out.width = uint32_t(w);
      out.height = uint32_t(h);
      out.stride = uint32_t(w) * 4;
    } else {
      duck_texture_pack_request_decode(s.duck_pack, p0.entry);
      if (duck_texture_pack_acquire_decoded(s.duck_pack, p0.entry, &lease.duck) != 1) return false;
      out.pixels = lease.duck.rgba;
      out.width = lease.duck.width;
      out.height = lease.duck.height;
      out.stride = lease.duck.stride;
    }
    out.origin_u = p0.origin_u;
    out.origin_v = p0.origin_v;
    out.span_u = p0.image_w;
    out.span_v = p0.image_h;
    out.key = p0.entry;
    out.kind = p0.key.st_flag ? 3 : 2;
    return true;
  }
  const std::vector<uint16_t> palette = hdcompose::draw_palette(q);
  const int linear = duck_texture_pack_linear_filter(s.duck_pack);
  const std::vector<uint64_t> keys = hdcompose::composition_signature(q, parts, count, palette, linear);
  const uint64_t all = count >= 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1);
  std::shared_ptr<hdcompose::Composition> c = hdcompose::find_composition(s.compositions, keys, all);
  if (!c) {
    DecodedParts decoded;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      duck_texture_pack_request_decode(s.duck_pack, parts[i].entry);
      if (duck_texture_pack_acquire_decoded(s.duck_pack, parts[i].entry, &decoded.px[i]) == 1) any = true;
      else decoded.px[i] = DuckTexturePixels{};
    }
    if (!any) return false;
    c = hdcompose::compose(s.compositions, q, parts, decoded.px, count, keys, palette, linear);
  }
  if (!c) return false;
  lease.composition = c;
  out.pixels = c->rgba.data();
  out.width = c->width;
  out.height = c->height;
  out.stride = c->width * 4;
  out.origin_u = q.u_min;
  out.origin_v = q.v_min;
  out.span_u = int32_t(q.u_max) - q.u_min + 1;
  out.span_v = int32_t(q.v_max) - q.v_min + 1;
  out.key = c->key;
  out.kind = 4;
  return true;
}

int acquire(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int* uv, uint32_t texture_window, int semi,
            GpuHdTextureImage* out, bool gl_entry) {
  if (!out) return 0;
  *out = GpuHdTextureImage{};
  if (!session) return 0;
  Session& s = *session;
  ++s.counters.draw_queries;
  HdTextureDrawQuery q{};
  if (!build_query(tpage, clut_x, clut_y, uv, texture_window, q)) return 0;
  dump_session_draw(s, q, semi);
  if (!s.replacements_enabled) return 0;
  GpuHdTextureLease* lease = new (std::nothrow) GpuHdTextureLease();
  if (!lease) return 0;
  bool ok = false;
  try {
    ok = s.hd_pack ? acquire_hash_list(s, q, *lease, *out) : acquire_duck(s, q, semi, gl_entry, *lease, *out);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    release_lease(lease);
    *out = GpuHdTextureImage{};
    return 0;
  }
  out->generation = generation;
  out->lease = lease;
  ++s.counters.ready_draws;
  return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size) {
  clear_message(err, err_size);
  if (!root || !root[0]) {
    if (!replacements && !dump) {
      end_session();
      return 1;
    }
    set_message(err, err_size, "Select an external texture-pack directory.");
    return 0;
  }
  try {
    return configure_steps(root, replacements, dump, err, err_size);
  } catch (const std::exception& e) {
    set_message(err, err_size, "%s", e.what());
    return 0;
  }
}

int gpu_hd_textures_reload(char* err, size_t err_size) {
  clear_message(err, err_size);
  if (!session) {
    set_message(err, err_size, "No texture-pack session is active.");
    return 0;
  }
  const std::string root = session->root;
  return gpu_hd_textures_configure(root.c_str(), session->replacements_enabled, session->dump_enabled, err, err_size);
}

void gpu_hd_textures_shutdown(void) { end_session(); }

void gpu_hd_textures_set_dump_enabled(int on) {
  const bool want = on != 0;
  if (!session || session->dump_enabled == want) return;
  gl_renderer_render_thread_sync("hd_set_dump");
  Session& s = *session;
  if (want) {
    if (!s.replacements_enabled) full_tracking_reset(s);
  } else {
    char msg[256] = "";
    if (duck_texture_pack_flush_dumps(s.duck_pack, msg, sizeof msg) < 0) {
      s.error = msg;
      s.dump_failed = true;
      return;
    }
  }
  gl_renderer_set_hd_texture_mode(want || s.replacements_enabled ? 1 : 0);
  s.dump_enabled = want;
  s.dump_failed = false;
}

int gpu_hd_textures_replacements_enabled(void) { return session && session->replacements_enabled ? 1 : 0; }
int gpu_hd_textures_dump_enabled(void) { return session && session->dump_enabled ? 1 : 0; }
int gpu_hd_textures_active(void) { return session && (session->replacements_enabled || session->dump_enabled) ? 1 : 0; }

void gpu_hd_textures_reset_tracking(void) {
  if (!session) return;
  gl_renderer_render_thread_sync("hd_reset_tracking");
  full_tracking_reset(*session);
}

void gpu_hd_textures_suppress_dumps(int on) { dumps_suppressed = on != 0; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
  native_vram = vram;
  if (session) full_tracking_reset(*session);
}

void gpu_hd_textures_bind_vram(uint16_t* vram) { native_vram = vram; }

uint64_t gpu_hd_textures_generation(void) { return generation; }

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
  if (h < 1 || h > 512 || w < 1 || w > 1024 || !session || !native_vram) return;
  Session& s = *session;
  if (w == 1024 && h == 512) {
    full_tracking_reset(s);
    return;
  }
  std::unique_ptr<uint16_t[]> words;
  if (!read_rect(x, y, w, h, words)) {
    full_tracking_reset(s);
    return;
  }
  const uint16_t ux = uint16_t(x & 1023), uy = uint16_t(y & 511);
  uint32_t crc = 0;
  hd_texture_pack_track_upload(s.hd_pack, ux, uy, uint16_t(w), uint16_t(h), words.get(), size_t(w) * size_t(h), &crc);
  duck_texture_pack_track_upload(s.duck_pack, ux, uy, uint16_t(w), uint16_t(h), native_vram, kNativeVramWords);
  if (s.hd_pack && hd_texture_pack_has_texture(s.hd_pack, crc))
    note_known_upload(s, KnownUpload{ux, uy, uint16_t(w), uint16_t(h)});
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
  if (w < 1 || h < 1 || !session) return;
  Session& s = *session;
  if (w > 1024 || h > 512) {
    full_tracking_reset(s);
    return;
  }
  const uint16_t ux = uint16_t(x & 1023), uy = uint16_t(y & 511);
  hd_texture_pack_invalidate(s.hd_pack, ux, uy, uint16_t(w), uint16_t(h));
  duck_texture_pack_invalidate(s.duck_pack, ux, uy, uint16_t(w), uint16_t(h));
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h, int) {
  if (!session || !native_vram) return;
  Session& s = *session;
  s.copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    full_tracking_reset(s);
    return;
  }
  const uint16_t ux = uint16_t(dx & 1023), uy = uint16_t(dy & 511);
  hd_texture_pack_invalidate(s.hd_pack, ux, uy, uint16_t(w), uint16_t(h));
  if (duck_texture_pack_begin_copy(s.duck_pack, uint16_t(sx & 1023), uint16_t(sy & 511), ux, uy, uint16_t(w),
                                   uint16_t(h), native_vram, kNativeVramWords) > 0)
    s.copy_pending = true;
  else duck_texture_pack_invalidate(s.duck_pack, ux, uy, uint16_t(w), uint16_t(h));
}

void gpu_hd_textures_end_copy(void) {
  if (!session || !session->copy_pending) return;
  Session& s = *session;
  s.copy_pending = false;
  if (duck_texture_pack_end_copy(s.duck_pack, native_vram, kNativeVramWords) < 0) full_tracking_reset(s);
}

void gpu_hd_textures_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4],
                                  uint32_t texture_window, int semi) {
  if (!session || !session->dump_enabled || session->dump_failed) return;
  Session& s = *session;
  HdTextureDrawQuery q{};
  if (!build_query(tpage, clut_x, clut_y, rect, texture_window, q)) return;
  ++s.counters.draw_queries;
  dump_session_draw(s, q, semi);
}

int gpu_hd_textures_acquire_gl_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int uv[4],
                                    uint32_t texture_window, int semi_transparent, GpuHdTextureImage* out) {
  return acquire(tpage, clut_x, clut_y, uv, texture_window, semi_transparent, out, true);
}

int gpu_hd_textures_acquire_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int uv[4],
                                 uint32_t texture_window, int semi_transparent, GpuHdTextureImage* out) {
  return acquire(tpage, clut_x, clut_y, uv, texture_window, semi_transparent, out, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (!image) return;
  release_lease(image->lease);
  *image = GpuHdTextureImage{};
}

void gpu_hd_textures_note_applied(void) {
  if (session) ++session->counters.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  if (!session) return;
  if (evicted) ++session->counters.gl_evictions;
  else ++session->counters.gl_uploads;
}

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  if (!out) return;
  *out = GpuHdTextureDiag{};
  if (!session) {
    out->root = "";
    out->diagnostic = "";
    return;
  }
  gl_renderer_render_thread_sync("hd_diag");
  Session& s = *session;
  *out = s.counters;
  out->composition_hits = s.compositions.hits;
  out->composition_builds = s.compositions.builds;
  out->composition_pixels = s.compositions.pixels;
  out->root = s.root.c_str();
  out->replacements = s.replacements_enabled ? 1 : 0;
  out->dump = s.dump_enabled && !s.dump_failed ? 1 : 0;
  out->active = s.replacements_enabled || s.dump_enabled ? 1 : 0;
  out->format = s.hd_pack ? 1 : 2;
  DuckTexturePackInfo di{};
  duck_texture_pack_get_info(s.duck_pack, &di);
  out->dumped_textures = di.dumps_queued;
  out->pending_dump_sources = di.pending_sources;
  out->decoded_images = di.decoded_count;
  out->decode_evictions = di.evictions;
  out->decoded_bytes = di.decoded_bytes;
  out->replacement_count = di.replacements;
  if (s.hd_pack) {
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(s.hd_pack, &hi);
    out->replacement_count = hi.replacements;
  }
  std::string text = di.message ? di.message : "";
  if (!s.error.empty()) text = text.empty() ? s.error : text + "; " + s.error;
  if (s.diagnostics.empty() || s.diagnostics.back() != text) s.diagnostics.push_back(text);
  out->diagnostic = s.diagnostics.back().c_str();
}

int gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t size) {
  clear_message(out, size);
  if (!session || x < 0 || y < 0) return 0;
  gl_renderer_render_thread_sync("hd_uploads_at");
  return hd_texture_pack_debug_uploads_at(session->hd_pack, uint32_t(x), uint32_t(y), out, size);
}

int gpu_hd_textures_residency_save(void** out_blob, size_t* out_size) {
  if (out_blob) *out_blob = nullptr;
  if (out_size) *out_size = 0;
  if (!out_blob || !out_size || !session || !session->hd_pack || !native_vram) return 0;
  gl_renderer_render_thread_sync("hd_residency_save");
  uint8_t* payload = nullptr;
  size_t payload_size = 0;
  if (!hd_texture_pack_tracking_state_save(session->hd_pack, &payload, &payload_size)) {
    std::free(payload);
    return 0;
  }
  uint8_t* blob = static_cast<uint8_t*>(std::malloc(16 + payload_size));
  if (!blob) {
    std::free(payload);
    return 0;
  }
  le_bytes::put32(blob, kResidencyMagic);
  le_bytes::put32(blob + 4, kResidencyVersion);
  le_bytes::put32(blob + 8, hd_texture_crc32_words_le(native_vram, kNativeVramWords));
  le_bytes::put32(blob + 12, hd_texture_pack_identity(session->hd_pack));
  if (payload_size) std::memcpy(blob + 16, payload, payload_size);
  std::free(payload);
  *out_blob = blob;
  *out_size = 16 + payload_size;
  return 1;
}

int gpu_hd_textures_residency_load(const void* blob, size_t size) {
  if (!blob || size < 16 || !session || !session->hd_pack || !native_vram) return 0;
  gl_renderer_render_thread_sync("hd_residency_load");
  const uint8_t* b = static_cast<const uint8_t*>(blob);
  if (le_bytes::get32(b) != kResidencyMagic || le_bytes::get32(b + 4) != kResidencyVersion) return 0;
  if (le_bytes::get32(b + 12) != hd_texture_pack_identity(session->hd_pack)) return 0;
  if (le_bytes::get32(b + 8) != hd_texture_crc32_words_le(native_vram, kNativeVramWords)) return 0;
  if (!hd_texture_pack_tracking_state_check(b + 16, size - 16)) return 0;
  return hd_texture_pack_tracking_state_load(session->hd_pack, b + 16, size - 16) ? 1 : 0;
}

void gpu_hd_textures_restage(void) {
  if (!session) return;
  Session& s = *session;
  full_tracking_reset(s);
  if (!s.hd_pack || !native_vram) return;
  for (const KnownUpload& k : s.known_uploads) {
    std::unique_ptr<uint16_t[]> words;
    if (!read_rect(k.x, k.y, k.w, k.h, words)) continue;
    const size_t n = size_t(k.w) * k.h;
    const uint32_t crc = hd_texture_crc32_words_le(words.get(), n);
    if (hd_texture_pack_has_texture(s.hd_pack, crc))
      hd_texture_pack_track_upload(s.hd_pack, k.x, k.y, k.w, k.h, words.get(), n, nullptr);
  }
}

}  // extern "C"
