// The texture-pack installation check: one table of chosen folders built in
// a temporary tree, each with its result, resolved path and status line;
// after every row the tree (names, sizes, modification times) is unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "textures/gpu_hd_textures.h"

namespace fs = std::filesystem;
using texfix::Bytes;

namespace {

const std::string kGame = "ABCD-12345";
const std::string kNoTarget = "Not installed - Incompatible or unidentified pack: no target for ABCD-12345. Select a "
                              "matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";

// A C16 upload replacement name covering w x h texels.
std::string replacement_name(uint64_t hash, uint16_t w = 64, uint16_t h = 64) {
  DuckTextureKey k{};
  k.kind = 0;
  k.palette_format = 2;
  k.texture_hash = hash;
  k.source_width = w;
  k.source_height = h;
  k.width = w;
  k.height = h;
  char name[192];
  duck_texture_format_name(&k, name, sizeof name);
  return name;
}

void put(const fs::path& path, const Bytes& bytes) { ducktest::write_file(path, std::string(bytes.begin(), bytes.end())); }

Bytes png(uint32_t w, uint32_t h) { return texfix::png_rgba(w, h, texfix::pattern_rgba(w, h)); }

// A pack folder with one valid image (64 x 64 texels replaced 4x).
void make_pack(const fs::path& dir, uint64_t hash = 1) {
  put(dir / "replacements" / (replacement_name(hash) + ".png"), png(256, 256));
}

using Tree = std::map<std::string, std::tuple<char, uintmax_t, int64_t, int64_t>>;

Tree snapshot(const fs::path& base) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const char type = S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
    tree[it->path().string()] = {type, S_ISREG(st.st_mode) ? uintmax_t(st.st_size) : 0, int64_t(st.st_mtim.tv_sec),
                                 int64_t(st.st_mtim.tv_nsec)};
  }
  return tree;
}

struct Outcome {
  int result = -7;
  std::string path;
  std::string message;
};

Outcome check(const std::string& folder, const char* game = kGame.c_str(), size_t path_size = 4096,
              size_t message_size = 1024) {
  std::vector<char> path(path_size + 1, 'x'), message(message_size + 1, 'x');
  path.back() = 0;
  message.back() = 0;
  Outcome o;
  o.result = gpu_hd_textures_validate_install(folder.empty() ? nullptr : folder.c_str(), game, path.data(), path_size,
                                              message.data(), message_size);
  o.path = path.data();
  o.message = message.data();
  return o;
}

class PackInstall : public ::testing::Test {
 protected:
  ducktest::TempDir temp;
  fs::path base = temp.path();
  fs::path at(const std::string& relative) const { return base / relative; }
};

TEST_F(PackInstall, Table) {
  const std::string image = replacement_name(1) + ".png";
  // Direct packs, named by the game or declaring it.
  make_pack(at("direct/ABCD-12345"));
  make_pack(at("folded/abcd_123.45"));
  make_pack(at("declared/any-name"));
  ducktest::write_file(at("declared/any-name/texture-pack.toml"), "game_ids = [\"XXXX-1\", \"abcd12345\"]\n");
  make_pack(at("undeclared/ABCD-12345"));
  ducktest::write_file(at("undeclared/ABCD-12345/texture-pack.toml"), "game_ids = [\"WXYZ-99999\"]\n");
  make_pack(at("badtoml/ABCD-12345"));
  ducktest::write_file(at("badtoml/ABCD-12345/texture-pack.toml"), "game_ids = [\"ABCD-12345\"\n");
  make_pack(at("wrongtype/ABCD-12345"));
  ducktest::write_file(at("wrongtype/ABCD-12345/texture-pack.toml"), "game_ids = \"ABCD-12345\"\n");
  // Parents holding packs.
  make_pack(at("two-games/ABCD-12345"), 2);
  make_pack(at("two-games/WXYZ-99999"), 3);
  make_pack(at("two-matching/ABCD12345"));
  make_pack(at("two-matching/abcd-12345"));
  make_pack(at("deep4/a/b/c/ABCD-12345"));
  make_pack(at("deep5/a/b/c/d/ABCD-12345"));
  make_pack(at("hidden/x/replacements/ABCD-12345"));  // never looked for inside "replacements"
  // Images that fail.
  make_pack(at("scale-bad/ABCD-12345"));
  put(at("scale-bad/ABCD-12345/replacements/" + replacement_name(9) + ".png"), png(256, 128));
  put(at("scale-ok/ABCD-12345/replacements/" + replacement_name(9) + ".png"), png(128, 128));
  ducktest::write_file(at("text-only/ABCD-12345/replacements/readme.txt"), "hello");
  make_pack(at("linked/ABCD-12345"));
  fs::create_directories(at("linked/ABCD-12345/replacements/deeper"));
  fs::create_symlink(at("linked/ABCD-12345/replacements/" + image),
                     at("linked/ABCD-12345/replacements/deeper/" + replacement_name(5) + ".png"));
  make_pack(at("corrupt/ABCD-12345"));
  Bytes broken = png(64, 64);
  broken.resize(broken.size() / 2);
  put(at("corrupt/ABCD-12345/replacements/" + replacement_name(6) + ".png"), broken);
  put(at("empty-image/ABCD-12345/replacements/" + replacement_name(7) + ".png"), Bytes{});
  put(at("huge-image/ABCD-12345/replacements/" + replacement_name(8) + ".png"), png(64, 64));
  fs::resize_file(at("huge-image/ABCD-12345/replacements/" + replacement_name(8) + ".png"), 67108865);
  make_pack(at("badname/ABCD-12345"));
  put(at("badname/ABCD-12345/replacements/photo.png"), png(4, 4));
  make_pack(at("ambiguous/ABCD-12345/replacements/a"));
  make_pack(at("ambiguous/ABCD-12345/replacements/b"));
  fs::rename(at("ambiguous/ABCD-12345/replacements/a/replacements"), at("ambiguous/ABCD-12345/replacements/one"));
  fs::rename(at("ambiguous/ABCD-12345/replacements/b/replacements"), at("ambiguous/ABCD-12345/replacements/two"));
  make_pack(at("aliased/ABCD-12345"));
  ducktest::write_file(at("aliased/ABCD-12345/config.yaml"), "Aliases:\n  " + replacement_name(4) + ": " + image + "\n");
  make_pack(at("noted/ABCD-12345"));
  ducktest::write_file(at("noted/ABCD-12345/config.yaml"), "NoSuchOption: 1\n");
  make_pack(at("crowded/ABCD-12345"));
  for (int i = 0; i < 4097; ++i) ducktest::write_file(at("crowded/files/" + std::to_string(i)), "");
  ducktest::write_file(at("notadir"), "file");

  const std::string installed = "Installed - 1 validated images; target ABCD-12345. Asset coverage depends on the pack.";
  struct Row {
    std::string folder;
    int result;
    std::string message;
    std::string path;  // resolved pack, relative to the base
  };
  const Row rows[] = {
      {"", 0, "No texture pack installed", ""},
      {at("missing").string(), 0, "No texture pack installed - selected folder is missing.", ""},
      {at("notadir").string(), 0, "No texture pack installed - selected folder is missing.", ""},
      {at("direct/ABCD-12345").string(), 1, installed, "direct/ABCD-12345"},
      {at("direct/ABCD-12345/replacements").string(), 1, installed, "direct/ABCD-12345"},
      {at("direct/ABCD-12345/replacements/").string(), 1, installed, "direct/ABCD-12345"},
      {at("direct").string(), 1, installed, "direct/ABCD-12345"},
      {at("folded").string(), 1, installed, "folded/abcd_123.45"},
      {at("declared").string(), 1, installed, "declared/any-name"},
      {at("undeclared").string(), 0, kNoTarget, ""},
      {at("two-games").string(), 1, installed, "two-games/ABCD-12345"},
      {at("two-matching").string(), 0, "Not installed - Several compatible packs found; select the desired pack folder.",
       ""},
      {at("deep4").string(), 1, installed, "deep4/a/b/c/ABCD-12345"},
      {at("deep5").string(), 0, kNoTarget, ""},
      {at("hidden").string(), 0, kNoTarget, ""},
      {at("scale-bad/ABCD-12345").string(), 0,
       "Not installed - Replacement image has an incompatible scale: " + replacement_name(9) + ".png", ""},
      {at("scale-ok").string(), 1, installed, "scale-ok/ABCD-12345"},
      {at("text-only").string(), 0, "No texture pack installed", ""},
      {at("linked").string(), 0, "Not installed - Linked replacement files are not supported.", ""},
      {at("empty-image").string(), 0, "Not installed - Replacement image exceeds installer limits.", ""},
      {at("huge-image").string(), 0, "Not installed - Replacement image exceeds installer limits.", ""},
      {at("badname").string(), 0, "Not installed - Invalid replacement filename: photo.png", ""},
      {at("ambiguous").string(), 0, "Not installed - Ambiguous replacement names.", ""},
      {at("aliased").string(), 0, "Not installed - Incomplete or aliased pack: replacement/image counts differ.", ""},
      {at("noted").string(), 0, "Not installed - unsupported config.yaml option: NoSuchOption", ""},
      {at("crowded").string(), 0, "Not installed - Folder scan limit reached; select the pack folder itself.", ""},
      {at("crowded/ABCD-12345").string(), 1, installed, "crowded/ABCD-12345"},
  };
  const Tree before = snapshot(base);
  for (const Row& row : rows) {
    const Outcome o = check(row.folder);
    EXPECT_EQ(o.result, row.result) << row.folder;
    EXPECT_EQ(o.message, row.message) << row.folder;
    EXPECT_EQ(o.path, row.path.empty() ? "" : at(row.path).string()) << row.folder;
    ASSERT_EQ(snapshot(base), before) << "the check changed the tree: " << row.folder;
  }

  // Texts the decoder and the TOML reader give, after the fixed prefix.
  const Outcome corrupt = check(at("corrupt").string());
  EXPECT_EQ(corrupt.result, 0);
  EXPECT_EQ(corrupt.message.rfind("Not installed - Invalid image " + replacement_name(6) + ".png: ", 0), 0u)
      << corrupt.message;
  EXPECT_GT(corrupt.message.size(), ("Not installed - Invalid image " + replacement_name(6) + ".png: ").size());
  for (const char* folder : {"badtoml", "wrongtype"}) {
    const Outcome o = check(at(folder).string());
    EXPECT_EQ(o.result, 0) << folder;
    EXPECT_EQ(o.message.rfind("Not installed - ", 0), 0u) << o.message;
    EXPECT_GT(o.message.size(), 16u);
    EXPECT_EQ(o.message.find('\n'), std::string::npos) << o.message;
  }
  ASSERT_EQ(snapshot(base), before);
}

TEST_F(PackInstall, BuffersAndGameIds) {
  make_pack(at("ABCD-12345"));
  const std::string pack = at("ABCD-12345").string();
  // A path buffer too small for the path.
  Outcome o = check(pack, kGame.c_str(), 8);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.path, "");
  EXPECT_EQ(o.message, "Not installed - Selected path is too long.");
  o = check(pack, kGame.c_str(), pack.size() + 1);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.path, pack);
  // The message is cut to its buffer.
  o = check(pack, kGame.c_str(), 4096, 10);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.message, "Installed");
  // Without buffers only the result comes back.
  EXPECT_EQ(gpu_hd_textures_validate_install(pack.c_str(), kGame.c_str(), nullptr, 0, nullptr, 0), 0);
  char message[1024];
  EXPECT_EQ(gpu_hd_textures_validate_install(pack.c_str(), "abcd12345", nullptr, 0, message, sizeof message), 0);
  // The game ID is shown as passed; a null ID matches nothing named.
  o = check(pack, "abcd_12345");
  EXPECT_EQ(o.result, 1);
  EXPECT_NE(o.message.find("target abcd_12345."), std::string::npos);
  o = check(pack, nullptr);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.message.rfind("Not installed - Incompatible or unidentified pack: no target for . ", 0), 0u);
  // Relative folders resolve to absolute pack paths.
  const fs::path cwd = fs::current_path();
  fs::current_path(base);
  o = check("ABCD-12345");
  fs::current_path(cwd);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.path, pack);
}

}  // namespace
