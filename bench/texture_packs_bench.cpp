// Texture packs. Hash-list: worker decode throughput, parallel preload, draw
// matching over many tracked uploads, and a no-op invalidate. DuckStation
// layout: opening, invalidation and capture; the match cache, fresh matches
// over 200 page groups, the dump writer, worker decodes of WebP beside PNG,
// and the installation check of 1,000 images. Front end: a decoded
// single-image acquire, a composition-cache hit, the 64x64 upload hook with
// both readers; HD movie lookups (local and global passes).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_impl.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_compose.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static std::atomic<uint64_t> g_allocs{0};
void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

void write_pngs(const fs::path& dir, int count, int side) {
  fs::create_directories(dir);
  std::vector<uint8_t> rgba(size_t(side) * side * 4);
  for (int k = 0; k < count; ++k) {
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 2654435761u >> 13) + k * 7 + i / 4096);
    std::vector<uint8_t> png;
    stbi_write_png_to_func(append, &png, side, side, 4, rgba.data(), side * 4);
    char name[32];
    std::snprintf(name, sizeof name, "%x-0.png", k + 1);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
}

HdTexturePack* open(const fs::path& dir) {
  HdTexturePack* pack = nullptr;
  char error[256];
  if (!hd_texture_pack_create(dir.c_str(), &pack, error, sizeof error)) {
    std::fprintf(stderr, "pack: %s\n", error);
    std::exit(1);
  }
  return pack;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void worker_throughput(const fs::path& base, int side, int count) {
  const fs::path dir = base / ("worker" + std::to_string(side));
  write_pngs(dir, count, side);
  HdTexturePack* pack = open(dir);
  hd_texture_pack_set_decode_budget(pack, uint64_t(1) << 40);
  const auto start = Clock::now();
  int ready = 0;
  std::vector<bool> done(count, false);
  while (ready < count) {
    for (int k = 0; k < count; ++k) {
      if (done[k]) continue;
      const int r = hd_texture_pack_request_decode(pack, k + 1, 0);
      if (r != 0) {
        done[k] = true;
        ++ready;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double s = seconds_since(start);
  std::printf("worker decode %dx%d: %.1f MB/s of RGBA out (target >= 60)\n", side, side,
              double(count) * side * side * 4 / 1e6 / s);
  hd_texture_pack_destroy(pack);
}

double preload_seconds(const fs::path& dir, uint32_t threads) {
  HdTexturePack* pack = open(dir);
  const auto start = Clock::now();
  HdTexturePreloadStats stats{};
  hd_texture_pack_preload(pack, uint64_t(1) << 40, threads, &stats);
  const double s = seconds_since(start);
  hd_texture_pack_destroy(pack);
  return s;
}

// DuckStation-layout packs: opening 10,000 named files, a no-op invalidate
// and capturing a 256 x 256 upload.
void duck_figures(const fs::path& base) {
  const fs::path rep = base / "duck" / "replacements";
  fs::create_directories(rep);
  const int files = 10000;
  for (int k = 0; k < files; ++k) {
    char name[128];
    std::snprintf(name, sizeof name, "texupload-P4-%016llX-00000000000000AA-64x256-0-0-256x256-P0-15.png",
                  static_cast<unsigned long long>(k + 1));
    std::ofstream(rep / name);
  }
  DuckTexturePack* pack = nullptr;
  char error[256];
  auto start = Clock::now();
  if (!duck_texture_pack_create((base / "duck").c_str(), &pack, error, sizeof error)) {
    std::fprintf(stderr, "duck pack: %s\n", error);
    std::exit(1);
  }
  std::printf("duck pack open, %d files: %.3f s (target <= 1 s)\n", files, seconds_since(start));

  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 11);
  for (int k = 0; k < 500; ++k)
    duck_texture_pack_track_upload(pack, uint16_t((k % 60) * 16), uint16_t((k / 60) * 16), 16, 16, vram.data(),
                                   vram.size());
  const uint64_t allocs = g_allocs.load();
  const int calls = 1000000;
  start = Clock::now();
  for (int i = 0; i < calls; ++i) duck_texture_pack_invalidate(pack, 0, 500, 16, 8);
  std::printf("duck no-op invalidate with 500 uploads: %.1f ns per call, %llu allocations (targets <= 1000 ns, 0)\n",
              seconds_since(start) * 1e9 / calls, static_cast<unsigned long long>(g_allocs.load() - allocs));

  const int captures = 2000;
  start = Clock::now();
  for (int i = 0; i < captures; ++i)
    duck_texture_pack_track_upload(pack, 512, 256, 256, 256, vram.data(), vram.size());
  std::printf("duck 256x256 upload capture and hash: %.1f us per upload (target <= 50 us)\n",
              seconds_since(start) * 1e6 / captures);
  duck_texture_pack_destroy(pack);
}


std::string c16_name(uint64_t hash, int x, int y, int w, int h, bool page) {
  DuckTextureKey k{};
  k.kind = page ? 1 : 0;
  k.palette_format = 2;
  k.texture_hash = hash;
  k.source_width = uint16_t(page ? 256 : w);
  k.source_height = uint16_t(page ? 256 : h);
  k.offset_x = uint16_t(x);
  k.offset_y = uint16_t(y);
  k.width = uint16_t(w);
  k.height = uint16_t(h);
  char name[192];
  duck_texture_format_name(&k, name, sizeof name);
  return name;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> rgba_pattern(int side, int k) {
  std::vector<uint8_t> rgba(size_t(side) * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 2654435761u >> 13) + k * 7 + i / 4096);
  return rgba;
}

DuckTexturePack* open_duck(const fs::path& dir) {
  DuckTexturePack* pack = nullptr;
  char error[256];
  if (!duck_texture_pack_create(dir.c_str(), &pack, error, sizeof error)) {
    std::fprintf(stderr, "duck pack: %s\n", error);
    std::exit(1);
  }
  return pack;
}

void duck_match_figures(const fs::path& base) {
  const fs::path dir = base / "duck_match";
  fs::create_directories(dir / "replacements");
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 9);
  // 200 page groups of 16 x 16 texels over one 15-bit page, none matching.
  for (int k = 0; k < 200; ++k)
    std::ofstream(dir / "replacements" / (c16_name(k + 1, (k % 16) * 16, (k / 16) * 16, 16, 16, true) + ".png"));
  DuckTexturePack* pack = open_duck(dir);
  HdTextureDrawQuery q{};
  q.page_x = 256;
  q.depth = 2;
  q.u_max = 255;
  q.v_max = 255;
  q.vram = vram.data();
  q.vram_words = vram.size();
  DuckTextureMatch parts[64];
  size_t count = 0;
  duck_texture_pack_match_parts(pack, &q, 0, parts, 64, &count);
  const int hits = 1000000;
  auto start = Clock::now();
  int zero = 0;
  for (int i = 0; i < hits; ++i) zero += duck_texture_pack_match_parts(pack, &q, 0, parts, 64, &count) == 0;
  std::printf("duck match-cache hit: %.1f ns per call (%d answered; target <= 1000 ns)\n",
              seconds_since(start) * 1e9 / hits, zero);
  const int fresh = 20000;
  start = Clock::now();
  for (int i = 0; i < fresh; ++i) {
    pack->match_cache.clear();
    duck_texture_pack_match_parts(pack, &q, 0, parts, 64, &count);
  }
  std::printf("duck fresh match over 200 page groups, rectangle hashes cached: %.2f us per call (target <= 100 us)\n",
              seconds_since(start) * 1e6 / fresh);
  start = Clock::now();
  for (int i = 0; i < fresh; ++i) {
    pack->match_cache.clear();
    pack->rect_hashes.clear();
    duck_texture_pack_match_parts(pack, &q, 0, parts, 64, &count);
  }
  std::printf("duck fresh match over 200 page groups, hashing all: %.2f us per call (target <= 100 us)\n",
              seconds_since(start) * 1e6 / fresh);
  duck_texture_pack_destroy(pack);
}

void duck_dump_figures(const fs::path& base) {
  const fs::path dir = base / "duck_dumps";
  fs::create_directories(dir);
  const int files = 200;
  auto image = std::make_shared<ducktex::Image>();
  image->width = image->height = 256;
  image->rgba = rgba_pattern(256, 1);
  const auto start = Clock::now();
  for (int k = 0; k < files; ++k) {
    const std::string why = ducktex::write_dump(ducktex::Dump{dir / (std::to_string(k) + ".png"), image});
    if (!why.empty()) {
      std::fprintf(stderr, "dump: %s\n", why.c_str());
      std::exit(1);
    }
  }
  std::printf("duck dump writer, 256x256 RGBA: %.1f MB/s of raw RGBA (target >= 100)\n",
              double(files) * 256 * 256 * 4 / 1e6 / seconds_since(start));
}

void duck_decode_figures(const fs::path& base) {
  const int count = 64, side = 256;
  for (const char* format : {"png", "webp"}) {
    const fs::path dir = base / (std::string("duck_decode_") + format);
    fs::create_directories(dir / "replacements");
    for (int k = 0; k < count; ++k) {
      const std::vector<uint8_t> rgba = rgba_pattern(side, k);
      std::vector<uint8_t> bytes;
      if (format[0] == 'p') {
        stbi_write_png_to_func(append, &bytes, side, side, 4, rgba.data(), side * 4);
      } else {
        uint8_t* out = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &out);
        bytes.assign(out, out + size);
        WebPFree(out);
      }
      write_bytes(dir / "replacements" / (c16_name(k + 1, 0, 0, side, side, false) + "." + format), bytes);
    }
    DuckTexturePack* pack = open_duck(dir);
    duck_texture_pack_set_decode_budget(pack, uint64_t(1) << 40);
    std::vector<bool> done(count, false);
    int ready = 0;
    const auto start = Clock::now();
    while (ready < count) {
      for (int k = 0; k < count; ++k)
        if (!done[k] && duck_texture_pack_request_decode(pack, k + 1) != 0) {
          done[k] = true;
          ++ready;
        }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::printf("duck worker decode %s %dx%d: %.1f MB/s of RGBA out (recorded)\n", format, side, side,
                double(count) * side * side * 4 / 1e6 / seconds_since(start));
    duck_texture_pack_destroy(pack);
  }
}

void install_check_figures(const fs::path& base) {
  const fs::path pack = base / "install" / "ABCD-12345";
  fs::create_directories(pack / "replacements");
  std::vector<uint8_t> png;
  const std::vector<uint8_t> rgba = rgba_pattern(256, 3);
  stbi_write_png_to_func(append, &png, 256, 256, 4, rgba.data(), 256 * 4);
  for (int k = 0; k < 1000; ++k)
    write_bytes(pack / "replacements" / (c16_name(k + 1, 0, 0, 256, 256, false) + ".png"), png);
  char path[4096], message[1024];
  const auto start = Clock::now();
  const int ok = gpu_hd_textures_validate_install((base / "install").c_str(), "ABCD-12345", path, sizeof path,
                                                  message, sizeof message);
  std::printf("installation check of 1,000 PNGs of 256x256: %.2f s, result %d (target <= 10 s): %s\n",
              seconds_since(start), ok, message);
}

}  // namespace

// A draw of page x `page_x` (y 0) over `vram`, palette at (0, 480).
HdTextureDrawQuery draw_over(const std::vector<uint16_t>& vram, uint16_t page_x, uint8_t depth, uint8_t u0, uint8_t u1,
                             uint8_t v0, uint8_t v1) {
  HdTextureDrawQuery q{};
  q.page_x = page_x;
  q.depth = depth;
  q.u_min = u0;
  q.u_max = u1;
  q.v_min = v0;
  q.v_max = v1;
  q.clut_y = 480;
  q.vram = vram.data();
  q.vram_words = vram.size();
  return q;
}

void front_end_figures(const fs::path& base) {
  // A 4-bit 64x64 texture (16 x 64 words) at page x 320 with a 256x256
  // replacement in a hash-list pack.
  std::vector<uint16_t> vram(1024 * 512, 0);
  std::vector<uint16_t> tex(16 * 64);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 77 + 5);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 16; ++x) vram[size_t(y) * 1024 + 320 + x] = tex[size_t(y) * 16 + x];
  const fs::path dir = base / "front";
  fs::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "%08x-index.png", hd_texture_crc32_words_le(tex.data(), tex.size()));
  std::vector<uint8_t> px(256 * 256 * 4, 200);
  stbi_write_png((dir / name).c_str(), 256, 256, 4, px.data(), 256 * 4);
  gpu_hd_textures_set_vram(vram.data());
  char err[256] = "";
  if (!gpu_hd_textures_configure(dir.c_str(), 1, 0, err, sizeof err)) {
    std::printf("front end: configure failed: %s\n", err);
    return;
  }
  gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
  const int uv[4] = {0, 0, 63, 63};
  GpuHdTextureImage img{};
  int ok = 0;
  const int n = 200000;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    ok += gpu_hd_textures_acquire_draw(5, 0, 480, uv, 0, 0, &img);
    gpu_hd_textures_release_image(&img);
  }
  std::printf("front end acquire of a decoded single image: %.2f us per draw, %d ready (target <= 2 us)\n",
              seconds_since(start) * 1e6 / n, ok);
  start = Clock::now();
  const int uploads = 100000;
  for (int i = 0; i < uploads; ++i) gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
  std::printf("front end 64x64 upload hook, both readers: %.2f us per upload (target <= 10 us)\n",
              seconds_since(start) * 1e6 / uploads);
  gpu_hd_textures_configure("", 0, 0, nullptr, 0);
  gpu_hd_textures_set_vram(nullptr);

  // A composition hit: signature of a two-part 64x64 draw and the cache scan.
  const HdTextureDrawQuery q = draw_over(vram, 320, 0, 0, 63, 0, 63);
  DuckTextureMatch parts[2]{};
  for (int i = 0; i < 2; ++i) {
    parts[i].entry = uint64_t(i + 1);
    parts[i].origin_u = parts[i].u = 32 * i;
    parts[i].image_w = parts[i].w = 32;
    parts[i].image_h = parts[i].h = 64;
  }
  std::vector<uint8_t> part_px(64 * 128 * 4, 255);
  const DuckTexturePixels decoded[2] = {{part_px.data(), 64, 128, 256, nullptr}, {part_px.data(), 64, 128, 256, nullptr}};
  hdcompose::CompositionCache cache;
  const std::vector<uint16_t> palette = hdcompose::draw_palette(q);
  hdcompose::compose(cache, q, parts, decoded, 2, hdcompose::composition_signature(q, parts, 2, palette, 0), palette, 0);
  int hits = 0;
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::vector<uint16_t> pal = hdcompose::draw_palette(q);
    hits += hdcompose::find_composition(cache, hdcompose::composition_signature(q, parts, 2, pal, 0), 3) != nullptr;
  }
  std::printf("composition hit (palette, signature, cache scan): %.2f us per draw, %d hits (target <= 5 us)\n",
              seconds_since(start) * 1e6 / n, hits);
}

// Three movies of 2,000 frames with 64x64 signatures (no frame files) in the
// legacy index form, whose frames are not narrowed by a timeline: the
// global pass over all of them, and the local pass of a followed match.
void fmv_figures(const fs::path& base) {
  const fs::path dir = base / "fmv";
  std::string list;
  constexpr int kFrames = 2000, kSig = 64;
  for (int m = 0; m < 3; ++m) {
    const std::string movie = "m" + std::to_string(m);
    list += movie + "\n";
    fs::create_directories(dir / movie);
    std::vector<uint8_t> idx = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
    const uint32_t head[12] = {kFrames, kSig, kSig, 1, 15, 1, 0, 0, 0, 0, 0, 0};
    for (uint32_t v : head)
      for (int k = 0; k < 4; ++k) idx.push_back(uint8_t(v >> (8 * k)));
    for (int f = 0; f < kFrames; ++f)
      for (int c = 0; c < kSig * kSig; ++c) idx.push_back(uint8_t((f * 31 + c * 7 + m * 101) & 255));
    std::ofstream(dir / movie / "index.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), std::streamsize(idx.size()));
  }
  std::ofstream(dir / "liste.txt") << list;
  setenv("PSX_FMV_HD_DIR", dir.c_str(), 1);
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  gpu_fmv_hd_shutdown();
  // A 256x256 picture: 4x4-pixel cells of one level each.
  std::vector<uint32_t> pic(256 * 256);
  auto paint = [&](int f) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint32_t v = uint32_t((f * 31 + ((y / 4) * kSig + x / 4) * 7) & 255);
        pic[size_t(y) * 256 + x] = v << 16 | v << 8 | v;
      }
  };
  FmvHdFrameKey key{};
  key.stream_start_lba = 100;
  FmvHdFrame out{};
  // Global pass: a picture of no frame, so every lookup searches afresh.
  std::vector<uint32_t> grey(256 * 256, 0x808080);
  const int global_n = 20;
  auto start = Clock::now();
  for (int i = 0; i < global_n; ++i) {
    key.guest_cycles = uint64_t(i) * 1000;
    gpu_fmv_hd_lookup(grey.data(), 256, 256, 0, &key, &out);
  }
  std::printf("HD movie global pass, 3 movies x 2,000 frames: %.2f ms per lookup (target <= 30 ms)\n",
              seconds_since(start) * 1e3 / global_n);
  // Local pass: follow frame 10 of movie 0.
  paint(10);
  const int local_n = 2000;
  start = Clock::now();
  for (int i = 0; i < local_n; ++i) {
    key.guest_cycles = 1000000 + uint64_t(i) * 1000;
    gpu_fmv_hd_lookup(pic.data(), 256, 256, 0, &key, &out);
  }
  std::printf("HD movie local pass, 64x64 signature: %.3f ms per lookup (target <= 0.5 ms)\n",
              seconds_since(start) * 1e3 / local_n);
  gpu_fmv_hd_shutdown();
  unsetenv("PSX_FMV_HD_DIR");
  unsetenv("PSX_FMV_HD_LEGACY");
}

int main() {
  char tmpl[] = "/tmp/kv_texbench_XXXXXX";
  const fs::path base = mkdtemp(tmpl);
  worker_throughput(base, 256, 64);
  worker_throughput(base, 1024, 8);

  write_pngs(base / "preload", 200, 256);
  const double one = preload_seconds(base / "preload", 1);
  const double four = preload_seconds(base / "preload", 4);
  std::printf("preload 200 x 256x256: limit 1 %.3f s, limit 4 %.3f s, speed-up %.2fx (target >= 1.6)\n", one, four,
              one / four);

  // 500 tracked uploads of 16x16 spread over VRAM, each with an entry.
  const fs::path match_dir = base / "match";
  fs::create_directories(match_dir);
  std::vector<std::vector<uint16_t>> ups(500, std::vector<uint16_t>(256));
  for (int k = 0; k < 500; ++k) {
    for (int i = 0; i < 256; ++i) ups[k][i] = uint16_t(k * 1000 + i);
    char name[32];
    std::snprintf(name, sizeof name, "%08x-00000000.png", hd_texture_crc32_words_le(ups[k].data(), 256));
    std::ofstream(match_dir / name) << "x";
  }
  HdTexturePack* pack = open(match_dir);
  for (int k = 0; k < 500; ++k)
    hd_texture_pack_track_upload(pack, (k % 60) * 16, (k / 60) * 16, 16, 16, ups[k].data(), 256, nullptr);
  std::vector<uint16_t> vram(1024 * 512, 0);
  const HdTextureDrawQuery q = draw_over(vram, 64, 2, 0, 15, 16, 31);
  HdTextureMatch m{};
  const int iterations = 20000;
  int hits = 0;
  auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) hits += hd_texture_pack_match(pack, &q, &m) == 1;
  std::printf("match with 500 uploads: %.2f us per call, %d hits (target <= 20 us)\n",
              seconds_since(start) * 1e6 / iterations, hits);

  // An invalidate below everything tracked touches nothing.
  const uint64_t allocs = g_allocs.load();
  start = Clock::now();
  const int calls = 1000000;
  for (int i = 0; i < calls; ++i) hd_texture_pack_invalidate(pack, 0, 500, 16, 8);
  std::printf("no-op invalidate: %.1f ns per call, %llu allocations (targets <= 100 ns, 0)\n",
              seconds_since(start) * 1e9 / calls, static_cast<unsigned long long>(g_allocs.load() - allocs));
  hd_texture_pack_destroy(pack);
  duck_figures(base);
  duck_match_figures(base);
  duck_dump_figures(base);
  duck_decode_figures(base);
  install_check_figures(base);
  front_end_figures(base);
  fmv_figures(base);
  fs::remove_all(base);
  return 0;
}
