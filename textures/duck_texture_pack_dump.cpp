// Texture dumping of a DuckStation-layout pack: which texels of which source
// each draw sampled and with which palette (upload mode and page mode),
// periodic checkpoints, the reset, and the worker's PNG file writer, which
// publishes a complete file through an exclusive temporary file and a hard
// link and never overwrites one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "host/png_write.h"
#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace ducktex {

namespace {

constexpr uint64_t kObservationLimit = 8192;
constexpr const char* kPaletteBudgetText = "palette record budget exhausted";

// Temporary names differ between runs and between dumps of one run.
std::atomic<uint64_t> dump_sequence{
    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};

void copy_text(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

bool empty_rect(const Rect& r) { return r.width == 0 || r.height == 0; }

Rect bounding(const Rect& a, const Rect& b) {
  const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const uint32_t right = std::max(a.x + a.width, b.x + b.width);
  const uint32_t bottom = std::max(a.y + a.height, b.y + b.height);
  return Rect{x, y, right - x, bottom - y};
}

bool same_rect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

int checkpoint(DuckTexturePack& pack, char* errbuf, size_t errbuf_size) {
  bool ok = true;
  // Finalisation may queue jobs but never changes the list of sources.
  for (size_t i = 0; i < pack.sources.size(); ++i) {
    Source& source = *pack.sources[i];
    if (source.pending && !finalize_source(pack, source, true)) ok = false;
  }
  if (ok) return 1;
  copy_text(errbuf, errbuf_size, pack.error);
  return -1;
}

int dump_draw(DuckTexturePack& pack, const HdTextureDrawQuery& q, const Rect& qr, bool semi, char* errbuf,
              size_t errbuf_size) {
  {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    if (!pack.worker.error.empty()) {
      copy_text(errbuf, errbuf_size, pack.worker.error);
      return -1;
    }
  }
  for (const Upload& u : pack.uploads)
    if (intersects(u.rect, qr)) u.source->drawn = true;
  if (q.depth == 2 && !pack.config.DumpC16Textures) return 0;
  bool recorded = false;
  if (!pack.config.DumpTexturePages) {
    for (size_t i = 0; i < pack.uploads.size(); ++i) {
      const Rect r = pack.uploads[i].rect;
      const uint32_t x = std::max(r.x, qr.x), y = std::max(r.y, qr.y);
      const uint32_t right = std::min(r.x + r.width, qr.x + qr.width);
      const uint32_t bottom = std::min(r.y + r.height, qr.y + qr.height);
      if (right <= x || bottom <= y) continue;
      std::shared_ptr<Source> source = pack.uploads[i].source;
      if (record_usage(pack, *source, Rect{x, y, right - x, bottom - y}, q, semi)) recorded = true;
    }
  } else {
    const Rect page{q.page_x, q.page_y, q.depth == 0 ? 64u : q.depth == 1 ? 128u : 256u, 256};
    std::shared_ptr<Source> source;
    for (const PageSource& p : pack.page_sources) {
      if (p.format != q.depth || p.source->rect.x != page.x || p.source->rect.y != page.y) continue;
      if (q.depth < 2 && (p.clut_x != q.clut_x || p.clut_y != q.clut_y)) continue;
      source = p.source;
      break;
    }
    if (!source) {
      source = capture_source(pack, page, q.vram, 1);
      if (source) pack.page_sources.push_back(PageSource{source, q.depth, q.clut_x, q.clut_y});
    }
    if (source) recorded = record_usage(pack, *source, qr, q, semi);
  }
  if (!pack.error.empty()) {
    copy_text(errbuf, errbuf_size, pack.error);
    return -1;
  }
  if ((++pack.dump_draw_count & 0xFF) == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= pack.next_checkpoint) {
      if (checkpoint(pack, errbuf, errbuf_size) == -1) return -1;
      pack.next_checkpoint = now + std::chrono::seconds(1);
    }
  }
  return recorded ? 1 : 0;
}

}  // namespace

bool record_usage(DuckTexturePack& pack, Source& source, const Rect& rect, const HdTextureDrawQuery& query,
                  bool semi_transparent) {
  source.drawn = true;
  Observation o;
  o.rect = Rect{rect.x - source.rect.x, rect.y - source.rect.y, rect.width, rect.height};
  o.page_x = query.page_x;
  o.page_y = query.page_y;
  o.clut_x = query.clut_x;
  o.clut_y = query.clut_y;
  o.format = query.depth;
  o.semi_transparent = semi_transparent;
  if (query.depth < 2) {
    if (query.clut_x % 16 != 0 || query.clut_x >= kVramWidth || query.clut_y >= kVramHeight) return false;
    o.palette_count = static_cast<uint16_t>(std::min<uint32_t>(query.depth == 0 ? 16 : 256, kVramWidth - query.clut_x));
    const uint16_t* row = query.vram + size_t(query.clut_y) * kVramWidth + query.clut_x;
    std::copy(row, row + o.palette_count, o.palette.begin());
    o.palette_hash = duck_texture_hash_words_le(o.palette.data(), o.palette_count);
  }
  for (Observation& seen : source.observations) {
    if (seen.format != o.format || seen.palette_hash != o.palette_hash || seen.palette != o.palette) continue;
    if (o.format < 2 && (seen.clut_x != o.clut_x || seen.clut_y != o.clut_y)) continue;
    const Rect grown = empty_rect(seen.rect) ? o.rect : bounding(seen.rect, o.rect);
    const bool changed = !same_rect(grown, seen.rect) || (semi_transparent && !seen.semi_transparent);
    seen.rect = grown;
    seen.semi_transparent = seen.semi_transparent || semi_transparent;
    source.pending = source.pending || changed;
    return changed;
  }
  if (pack.pending_observations >= kObservationLimit) {
    // Oldest first; finalisation never changes the list of sources.
    for (size_t i = 0; i < pack.sources.size() && pack.pending_observations >= kObservationLimit; ++i) {
      Source& held = *pack.sources[i];
      if (held.observations.empty()) continue;
      if (!finalize_source(pack, held, false)) return false;
    }
    if (pack.pending_observations >= kObservationLimit) {
      pack.error = kPaletteBudgetText;
      return false;
    }
  }
  source.observations.push_back(o);
  ++pack.pending_observations;
  source.pending = true;
  return true;
}

std::string write_dump(const Dump& job) {
  if (!job.image) return "cannot write texture dump PNG";
  const fs::path& final_path = job.path;
  const std::string temp = final_path.string() + ".partial-" + std::to_string(++dump_sequence);
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) return "cannot create texture dump directory: " + ec.message();
  if (fs::exists(fs::symlink_status(final_path, ec))) return {};
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create temporary texture dump PNG";
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    return "cannot create temporary texture dump PNG";
  }
  bool written;
  {
    std::lock_guard<std::mutex> lock(png_writer_mutex);
    const Image& image = *job.image;
    written = image.rgba.size() == size_t(image.width) * image.height * 4 &&
              png_write_channels(file, image.rgba.data(), static_cast<int>(image.width),
                                 static_cast<int>(image.height), 4);
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return "cannot write texture dump PNG";
  }
  const bool linked = ::link(temp.c_str(), final_path.c_str()) == 0 || errno == EEXIST;
  ::unlink(temp.c_str());
  return linked ? std::string() : std::string("cannot publish texture dump PNG");
}

}  // namespace ducktex

extern "C" {

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* errbuf, size_t errbuf_size) {
  using namespace ducktex;
  if (pack == nullptr || query == nullptr) return -1;
  Rect qr;
  if (!query_rect(*query, qr)) return 0;
  try {
    return dump_draw(*pack, *query, qr, semi_transparent != 0, errbuf, errbuf_size);
  } catch (const std::exception& e) {
    copy_text(errbuf, errbuf_size, e.what());
  } catch (...) {
    copy_text(errbuf, errbuf_size, "texture dump allocation failed");
  }
  return -1;
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* errbuf, size_t errbuf_size) {
  using namespace ducktex;
  if (pack == nullptr) return -1;
  try {
    return checkpoint(*pack, errbuf, errbuf_size);
  } catch (const std::exception& e) {
    copy_text(errbuf, errbuf_size, e.what());
  } catch (...) {
    copy_text(errbuf, errbuf_size, "texture dump checkpoint allocation failed");
  }
  return -1;
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
  using namespace ducktex;
  if (pack == nullptr) return;
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  try {
    pack->dump_history = std::make_shared<DumpHistory>();
  } catch (...) {
    // Out of memory: the old history stays; its names are only skipped.
  }
  pack->error.clear();
  {
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
  }
  pack->worker.cv.notify_all();
}

}  // extern "C"
