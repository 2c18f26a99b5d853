// Opening a DuckStation-layout pack: the root and its "replacements" folder,
// the bounded walk, entries and lookup indexes, load notes, and the small
// operations around the pack's life (flush, info, configuration).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace ducktex {

namespace {

constexpr size_t kNotesRoom = 2047;

struct ScanLimits {
  uint64_t visits = kScanVisitLimit;
  uint64_t files = kScanFileLimit;
  uint64_t entries = kScanEntryLimit;
};
ScanLimits g_limits;

void error_text(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_prefix(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && std::string_view(name).substr(0, prefix.size()) == prefix;
}

uint64_t page_group_key(const DuckTextureKey& k) {
  return (uint64_t(k.offset_x) << 48) | (uint64_t(k.offset_y) << 32) | (uint64_t(k.width) << 16) | k.height;
}

// Collects the candidate files under the replacement folder; throws the
// creation failures of the walk.
std::vector<fs::path> walk(DuckTexturePack& pack) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::file_status status = fs::status(pack.replacements_dir, ec);
  if (status.type() == fs::file_type::not_found) return candidates;
  if (ec) throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
  if (!fs::is_directory(status)) return candidates;
  uint64_t visited = 0;
  fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    if (visited >= g_limits.visits) throw std::runtime_error("texture replacement directory scan limit exceeded");
    ++visited;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (it.depth() >= kScanDepthLimit) {
      note(pack, "replacement nesting exceeds 16 levels");
      if (entry.is_directory(type_ec)) it.disable_recursion_pending();
    }
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!has_prefix(name, "texupload-") && !has_prefix(name, "texpage-") && !has_prefix(name, "vram-write-"))
      continue;
    if (!image_extension(name)) {
      note(pack, "unsupported replacement image format");
      continue;
    }
    if (candidates.size() >= g_limits.files)
      throw std::runtime_error("texture replacement file limit (262144) exceeded");
    candidates.push_back(entry.path());
  }
  if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
  return candidates;
}

// Steps after the argument check; throws on every failure that ends creation.
std::unique_ptr<DuckTexturePack> open_pack(const char* root_arg) {
  auto pack = std::make_unique<DuckTexturePack>();
  fs::path path;
  {
    std::error_code ec;
    path = fs::absolute(fs::path(root_arg), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    path = path.lexically_normal();
    const fs::file_status status = fs::status(path, ec);
    if (status.type() != fs::file_type::not_found && (ec || !fs::is_directory(status)))
      throw std::runtime_error("texture pack root is not a directory");
  }
  if (equals_nocase(path.filename().string(), "replacements")) {
    pack->replacements_dir = path;
    pack->root = path.parent_path().string();
  } else {
    pack->root = path.string();
    pack->replacements_dir = path / "replacements";
  }
  pack->dumps_dir = fs::path(pack->root) / "dumps";

  std::vector<fs::path> candidates = walk(*pack);
  std::sort(candidates.begin(), candidates.end());
  for (const fs::path& file : candidates) {
    DuckTextureKey key{};
    if (!duck_texture_parse_name(file.filename().c_str(), &key)) {
      note(*pack, "invalid or unsupported replacement filename");
      continue;
    }
    add_entry(*pack, key, file.string());
  }
  read_config(*pack);
  return pack;
}

// Finalises every source and waits for the worker; an empty text on success.
std::string flush(DuckTexturePack& pack) {
  bool all_finalized = true;
  for (const auto& source : pack.sources)
    if (!finalize_source(pack, *source, false)) all_finalized = false;
  Worker& w = pack.worker;
  std::unique_lock<std::mutex> lock(w.mutex);
  const auto drained = [&w] { return w.dump_queue.empty() && !w.writing; };
  if (w.thread.joinable()) w.cv.wait(lock, drained);
  if (!w.error.empty()) return w.error;
  // Without a running writer nobody can empty the queue: say so rather than
  // wait for ever or report the jobs as written.
  if (!drained()) return "texture dump worker is not running";
  if (!all_finalized) return pack.error.empty() ? "texture dump could not be finalized" : pack.error;
  return {};
}

}  // namespace

DuckTexturePackConfig default_config() {
  DuckTexturePackConfig c{};
  c.DumpTextureWidthThreshold = 16;
  c.DumpTextureHeightThreshold = 16;
  c.DumpVRAMWriteWidthThreshold = 128;
  c.DumpVRAMWriteHeightThreshold = 128;
  c.DumpVRAMWriteForceAlphaChannel = 1;
  c.ReducePaletteRange = 1;
  return c;
}

void DumpHistory::add(const std::string& text) {
  if (names.count(text) != 0) return;
  if (names.size() >= kDumpHistoryLimit && !order.empty()) {
    names.erase(order.front());
    order.pop_front();
  }
  order.push_back(text);
  names.insert(text);
}

void note(DuckTexturePack& pack, std::string_view text) {
  ++pack.notes_count;
  if (pack.notes.size() > kNotesRoom) return;
  if (!pack.notes.empty()) pack.notes += "; ";
  pack.notes += text;
}

void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::string& path) {
  const std::string name = stem(key);
  if (auto found = pack.entry_by_name.find(name); found != pack.entry_by_name.end()) {
    Entry& existing = pack.entries[found->second];
    if (!existing.ambiguous) {
      existing.ambiguous = true;
      ++pack.ambiguous_count;
    }
    return;
  }
  if (pack.entries.size() >= g_limits.entries)
    throw std::runtime_error("texture replacement entry limit (262144) exceeded");
  const uint32_t index = static_cast<uint32_t>(pack.entries.size());
  pack.entry_by_name.emplace(name, index);
  const uint8_t format = key.palette_format < 3 ? key.palette_format : 2;
  if (key.kind == 1) {
    auto [group, created] = pack.page_groups[format].try_emplace(page_group_key(key));
    if (created) group->second.rect = Rect{key.offset_x, key.offset_y, key.width, key.height};
    group->second.by_hash[key.texture_hash].push_back(index);
  } else {
    pack.upload_index[format][key.texture_hash].push_back(index);
  }
  pack.entries.push_back(Entry{key, path, false});
}

void set_scan_limits_for_test(uint64_t visits, uint64_t files, uint64_t entries) {
  g_limits.visits = visits != 0 ? visits : kScanVisitLimit;
  g_limits.files = files != 0 ? files : kScanFileLimit;
  g_limits.entries = entries != 0 ? entries : kScanEntryLimit;
}

std::vector<Dump> take_queued_dumps_for_test(DuckTexturePack& pack) {
  std::vector<Dump> jobs;
  {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    for (Dump& job : pack.worker.dump_queue) {
      const uint64_t bytes = job.image ? job.image->rgba.size() : 0;
      pack.worker.dump_bytes -= std::min(pack.worker.dump_bytes, bytes);
      jobs.push_back(std::move(job));
    }
    pack.worker.dump_queue.clear();
  }
  pack.worker.cv.notify_all();
  return jobs;
}

void set_worker_error_for_test(DuckTexturePack& pack, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    pack.worker.error = text;
  }
  pack.worker.cv.notify_all();
}

}  // namespace ducktex

DuckTexturePack::~DuckTexturePack() {
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.stop = true;
  }
  worker.cv.notify_all();
  if (worker.thread.joinable()) worker.thread.join();
}

extern "C" {

int duck_texture_pack_create(const char* root, DuckTexturePack** out_pack, char* error, size_t error_size) {
  if (out_pack != nullptr) *out_pack = nullptr;
  if (out_pack == nullptr || root == nullptr || root[0] == 0) {
    ducktex::error_text(error, error_size, "texture pack root is unset");
    return 0;
  }
  try {
    std::unique_ptr<DuckTexturePack> pack = ducktex::open_pack(root);
    *out_pack = pack.release();
    return 1;
  } catch (const std::bad_alloc&) {
    ducktex::error_text(error, error_size, "texture pack allocation failed");
  } catch (const std::exception& e) {
    ducktex::error_text(error, error_size, e.what());
  } catch (...) {
    ducktex::error_text(error, error_size, "texture pack allocation failed");
  }
  return 0;
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size) {
  if (pack == nullptr) return -1;
  try {
    const std::string why = ducktex::flush(*pack);
    if (why.empty()) return 1;
    ducktex::error_text(error, error_size, why);
  } catch (const std::bad_alloc&) {
    ducktex::error_text(error, error_size, "texture dump finalization allocation failed");
  } catch (const std::exception& e) {
    ducktex::error_text(error, error_size, e.what());
  } catch (...) {
    ducktex::error_text(error, error_size, "texture dump finalization allocation failed");
  }
  return -1;
}

void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info) {
  if (info == nullptr) return;
  *info = DuckTexturePackInfo{};
  if (pack == nullptr) return;
  try {
    pack->message = pack->notes;
    if (!pack->error.empty()) pack->message += "; " + pack->error;
    {
      std::lock_guard<std::mutex> lock(pack->worker.mutex);
      info->decoded_count = pack->worker.decoded_count;
      info->evictions = pack->worker.evictions;
      info->decoded_bytes = pack->worker.decoded_bytes;
      if (!pack->worker.error.empty()) pack->message += "; " + pack->worker.error;
    }
  } catch (...) {
    // Out of memory while composing: the notes alone are still a true status.
    pack->message = pack->notes;
  }
  info->root = pack->root.c_str();
  info->message = pack->message.c_str();
  info->replacements = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  info->ignored = pack->notes_count;
  info->dumps_queued = pack->dumps_queued;
  info->source_bytes = pack->source_bytes;
  for (const auto& source : pack->sources) {
    if (source->owner != pack || !source->pending || source->observations.empty()) continue;
    ++info->pending_sources;
    info->pending_source_observations += source->observations.size();
  }
}

void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config) {
  if (config == nullptr) return;
  *config = pack != nullptr ? pack->config : DuckTexturePackConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
  return pack != nullptr && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}

uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack != nullptr ? pack->revision : 0; }

}  // extern "C"
