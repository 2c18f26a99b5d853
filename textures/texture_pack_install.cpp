// The texture-pack installation check: finds the DuckStation-layout pack for
// a game in a chosen folder (the folder itself or one below it), opens it,
// and decodes every replacement image once to prove that it loads and fits
// its name. It only reads: nothing on disk changes, whatever it meets.
//
// It decodes every image on the caller's thread, so a launcher calls it off
// its UI thread.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/toml_read.h"
#include "core/outside_file.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/texture_image.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kWalkLimit = 4096;
constexpr int kCandidateDepth = 3;
constexpr uint64_t kImageFileLimit = 67108864;
constexpr uint64_t kImageTotalLimit = 4294967296ull;
constexpr uint64_t kImageCountLimit = 65536;

// A check that ends with a "Not installed - " line.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

bool real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

// Whether `dir` holds a pack for the game; a "texture-pack.toml" that cannot
// be read or lacks a string list `game_ids` throws.
bool pack_for_game(const fs::path& dir, const std::string& game) {
  if (!real_directory(dir / "replacements")) return false;
  const std::string wanted = normalised(game);
  const fs::path manifest = dir / "texture-pack.toml";
  std::error_code ec;
  if (fs::symlink_status(manifest, ec).type() == fs::file_type::regular) {
    const toml::value root = KelvantorV4::config_read::parse_file(manifest);
    const auto ids = toml::find<std::vector<std::string>>(root, "game_ids");
    for (const std::string& id : ids)
      if (normalised(id) == wanted) return true;
    return false;
  }
  return normalised(dir.filename().string()) == wanted;
}

std::vector<fs::path> candidates(const fs::path& folder, const std::string& game) {
  if (pack_for_game(folder, game)) return {folder};
  std::vector<fs::path> found;
  uint64_t visited = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) throw std::runtime_error(ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (++visited > kWalkLimit) throw Refusal("Folder scan limit reached; select the pack folder itself.");
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (it.depth() > kCandidateDepth || name == "replacements" || name == "dumps") {
      it.disable_recursion_pending();
      continue;
    }
    if (pack_for_game(entry.path(), game)) found.push_back(entry.path());
  }
  if (ec) throw std::runtime_error(ec.message());
  return found;
}

bool image_file(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Decodes every image under the pack's "replacements"; the image count.
uint64_t check_images(const fs::path& pack_dir) {
  uint64_t images = 0, total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(pack_dir / "replacements", fs::directory_options::none, ec);
  if (ec) throw std::runtime_error(ec.message());
  std::vector<uint8_t> bytes;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) throw std::runtime_error(type_ec.message());
    if (status.type() == fs::file_type::symlink) throw Refusal("Linked replacement files are not supported.");
    if (status.type() != fs::file_type::regular || !image_file(entry.path())) continue;
    const std::string name = entry.path().filename().string();
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) throw Refusal("Invalid replacement filename: " + name);
    const uint64_t size = entry.file_size(type_ec);
    if (type_ec) throw std::runtime_error(type_ec.message());
    total += size;
    if (size < 1 || size > kImageFileLimit || total > kImageTotalLimit || ++images > kImageCountLimit)
      throw Refusal("Replacement image exceeds installer limits.");
    std::string why;
    if (!KelvantorV4::read_outside_file(entry.path().string(), kImageFileLimit, bytes, &why))
      throw Refusal("Invalid image " + name + ": " + why);
    DecodedTextureImage image;
    if (!texture_image_decode(bytes.data(), bytes.size(), kImageFileLimit, image, why))
      throw Refusal("Invalid image " + name + ": " + why);
    const uint32_t kw = key.width, kh = key.height;
    if (kw == 0 || kh == 0 || image.width % kw != 0 || image.height % kh != 0 ||
        image.width / kw != image.height / kh)
      throw Refusal("Replacement image has an incompatible scale: " + name);
  }
  if (ec) throw std::runtime_error(ec.message());
  return images;
}

struct PackHandle {
  DuckTexturePack* pack = nullptr;
  ~PackHandle() { duck_texture_pack_destroy(pack); }
};

// The status line and result of a check whose folder exists.
int check(const fs::path& chosen, const std::string& game, std::string& path_out, std::string& message) {
  fs::path folder = chosen.lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  if (folder.filename() == "replacements") folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  const std::vector<fs::path> found = candidates(folder, game);
  if (found.empty())
    throw Refusal("Incompatible or unidentified pack: no target for " + game +
                  ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  if (found.size() > 1) throw Refusal("Several compatible packs found; select the desired pack folder.");
  const fs::path& pack_dir = found.front();

  PackHandle handle;
  char error[1024] = "";
  if (!duck_texture_pack_create(pack_dir.c_str(), &handle.pack, error, sizeof error)) throw Refusal(error);
  DuckTexturePackInfo info{};
  duck_texture_pack_get_info(handle.pack, &info);
  const std::string reader_message = info.message != nullptr ? info.message : "";
  if (info.ambiguous != 0 || !reader_message.empty())
    throw Refusal(reader_message.empty() ? "Ambiguous replacement names." : reader_message);

  const uint64_t images = check_images(pack_dir);
  if (images == 0) {
    message = "No texture pack installed";
    return 0;
  }
  if (images != info.replacements) throw Refusal("Incomplete or aliased pack: replacement/image counts differ.");
  path_out = fs::absolute(pack_dir).lexically_normal().string();
  message = "Installed - " + std::to_string(images) + " validated images; target " + game +
            ". Asset coverage depends on the pack.";
  return 1;
}

// One line of an exception's text: library errors may span several.
std::string first_line(const char* text) {
  std::string_view t(text != nullptr ? text : "");
  while (!t.empty() && (t.front() == '\n' || t.front() == '\r' || t.front() == ' ')) t.remove_prefix(1);
  return std::string(t.substr(0, t.find_first_of("\r\n")));
}

void copy_out(char* buffer, size_t size, const std::string& text) {
  if (buffer != nullptr && size != 0) std::snprintf(buffer, size, "%s", text.c_str());
}

}  // namespace

extern "C" {

int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* out_path, size_t out_path_size,
                                     char* out_message, size_t out_message_size) {
  if (out_path != nullptr && out_path_size != 0) out_path[0] = 0;
  if (folder == nullptr || folder[0] == 0) {
    copy_out(out_message, out_message_size, "No texture pack installed");
    return 0;
  }
  std::string message;
  int result = 0;
  try {
    const std::string game = game_id != nullptr ? game_id : "";
    std::error_code ec;
    if (!fs::is_directory(fs::path(folder), ec)) {
      copy_out(out_message, out_message_size, "No texture pack installed - selected folder is missing.");
      return 0;
    }
    std::string path;
    result = check(fs::path(folder), game, path, message);
    if (result == 1) {
      if (out_path == nullptr || path.size() + 1 > out_path_size) throw Refusal("Selected path is too long.");
      std::memcpy(out_path, path.c_str(), path.size() + 1);
    }
  } catch (const std::exception& e) {
    result = 0;
    try {
      message = "Not installed - " + first_line(e.what());
    } catch (...) {
      message.clear();
    }
    if (message.empty()) {
      copy_out(out_message, out_message_size, "Not installed - allocation failed");
      return 0;
    }
  } catch (...) {
    copy_out(out_message, out_message_size, "Not installed - allocation failed");
    return 0;
  }
  copy_out(out_message, out_message_size, message);
  return result;
}

}  // extern "C"
