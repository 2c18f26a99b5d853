// The manifest reader: two base manifests read into records compared field by
// field, one mutation table over every rule, LUI/ORI guards assembled from
// real instructions, and files that are not what they claim.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "manifest_cases.h"
#include "mods/mod_package_manager.h"
#include "mods_test_util.h"
#include "package_dump.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackage;
using KelvantorV4::ModPackageManager;
using namespace kelvantor::modtest;

namespace {

// SHA-256 text computed apart from the runtime's own routine.
std::string openssl_sha256(const std::string &bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return bytes_text(std::vector<uint8_t>(d, d + n));
}

class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kv_mods_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const PackageFile &f : package_files()) write(f.name, f.bytes);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const std::string &name, const std::string &bytes) {
    const fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  // Reads `text` as root_/manifest.toml; the error text, empty on success.
  std::string read(const std::string &text, ModPackage *out = nullptr) {
    const fs::path p = write("manifest.toml", text);
    ModPackage pkg;
    std::string error;
    const bool ok = ModPackageManager::read_manifest(p, pkg, &error);
    if (out) *out = pkg;
    if (ok) EXPECT_EQ(error, "");
    else EXPECT_NE(error, "");
    return ok ? std::string() : error;
  }
  std::string path() const { return (root_ / "manifest.toml").string(); }

  fs::path root_;
};

KelvantorV4::ModFeature feature(std::string id, std::string name) {
  KelvantorV4::ModFeature f;
  f.id = std::move(id);
  f.name = std::move(name);
  return f;
}

KelvantorV4::ModOption integer(std::string feature, std::string id, std::string label, int64_t min, int64_t max,
                               int64_t step, std::string def) {
  KelvantorV4::ModOption o;
  o.feature = std::move(feature);
  o.id = std::move(id);
  o.label = std::move(label);
  o.type = KelvantorV4::ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.step = step;
  o.default_value = std::move(def);
  return o;
}

KelvantorV4::ModOption boolean(std::string feature, std::string id, std::string label, std::string def) {
  KelvantorV4::ModOption o;
  o.feature = std::move(feature);
  o.id = std::move(id);
  o.label = std::move(label);
  o.default_value = std::move(def);
  return o;
}

TEST_F(Manifest, TheLegacyBaseReadsIntoItsRecord) {
  using namespace KelvantorV4;
  ModPackage got;
  ASSERT_EQ(read(legacy_manifest(), &got), "");

  ModPackage want;
  want.format_version = 5;
  want.id = "kv.legacy-fix";
  want.version = "2.0.1";
  want.name = "Legacy Fix";
  want.author = "Old Author";
  want.description = "Old style.";
  want.source_url = "https://example.org/old";
  want.source_name = "Project page";
  want.root = root_;
  want.targets = {{"*", "", ""}};
  want.dependencies = {{"kv.base", "*"}};
  want.conflicts = {"kv.other"};
  ModFeature legacy = feature("legacy", "Legacy Fix");
  legacy.author = "Old Author";
  legacy.description = "Old style.";
  legacy.legacy = true;
  want.features = {legacy};
  want.options = {integer("legacy", "speed", "Speed", 1, 4, 1, "2"), boolean("legacy", "fast", "Fast", "false"),
                  integer("legacy", "lo", "Low", 0, 10, 1, "1"), integer("legacy", "hi", "High", 0, 10, 1, "5")};
  ModConstraint k;
  k.feature = "legacy";
  k.options = {"lo", "hi"};
  want.constraints = {k};
  ModResource bgm;
  bgm.feature = "legacy";
  bgm.id = "bgm";
  bgm.label = "Music";
  bgm.format = "folder";
  bgm.default_path = "music";
  want.resources = {bgm};
  ModPatch p0;
  p0.feature = "legacy";
  p0.address = 0x80011000;
  p0.expected = {0x01};
  p0.replace = {0x02};
  p0.conditions = {{"fast", "true"}};
  p0.when_option = "fast";
  p0.when_value = "true";
  ModPatch p1;
  p1.feature = "legacy";
  p1.target = ModPatchTarget::disc_raw;
  p1.expected = {0, 0};
  p1.replace_from_option = "speed";
  p1.replace_from_encoding = ModValueEncoding::u16le;
  p1.order = 1;
  want.patches = {p0, p1};
  ModDerivedDisc d;
  d.patch = root_ / "patches/disc.vcdiff";
  d.patch_sha256 = hex64('1');
  d.output_size = 123456;
  d.output_sha256 = hex64('2');
  d.when_option = "fast";
  d.when_value = "false";
  d.conditions = {{"fast", "false"}};
  want.derived_discs = {d};
  EXPECT_EQ(dump(got), dump(want));

  // Copies are deep and compare equal through every nested record.
  ModPackage copy = got;
  EXPECT_EQ(dump(copy), dump(got));
  copy.patches[0].conditions["fast"] = "false";
  EXPECT_EQ(got.patches[0].conditions.at("fast"), "true");
}

TEST_F(Manifest, TheFeatureBaseReadsEveryKeyUpToFormat11) {
  using namespace KelvantorV4;
  const std::string payload_sha = openssl_sha256(overlay_payload());
  ModPackage got;
  ASSERT_EQ(read(feature_manifest(payload_sha), &got), "");

  ModPackage want;
  want.format_version = 11;
  want.id = "kv.widescreen-pack";
  want.version = "1.2.0-rc.1";
  want.name = "Widescreen Pack";
  want.author = "Kel Team";
  want.author_links = {{"Home", "https://example.org"}, {"Mirror", "http://mirror.example.org"}};
  want.description = "Wider views.";
  want.license = "MIT";
  want.source_name = "Repo";
  want.source_url = "https://example.org/repo";
  want.resolver = "builtin:kv.wide";
  want.prepare = "kv.media-prep";
  want.save_compatibility = "isolated";
  want.channel = ModChannel::experimental;
  want.root = root_;
  want.targets = {{"SLUS-00001", hex64('a'), hex64('b')}, {"SLES-00002", "", hex64('c')}};
  want.dependencies = {{"kv.base", ">=1.0.0"}, {"kv.fonts", "*"}};
  want.conflicts = {"kv.old-wide", "kv.other"};

  ModFeature wide = feature("wide", "Wide view");
  wide.author = "A. Author";
  wide.description = "Renders more of the scene.";
  wide.group = "Video";
  wide.default_enabled = true;
  wide.quick = true;
  wide.vsync_off = true;
  ModFeature hud = feature("hud", "HUD");
  hud.channel = ModChannel::experimental;
  ModFeature net = feature("net.view", "Net view");
  net.channel = ModChannel::developer;
  net.hidden = true;
  net.host_only = true;
  want.features = {wide, hud, net};

  ModOption ratio;
  ratio.feature = "wide";
  ratio.id = "ratio";
  ratio.label = "Ratio";
  ratio.description = "Aspect ratio";
  ratio.group = "Shape";
  ratio.type = ModOptionType::choice;
  ratio.default_value = "16:9";
  ratio.choices = {{"16:9", "16 by 9"}, {"21:9", "21 by 9"}};
  ModOption width = integer("wide", "width", "Width", 320, 640, 32, "416");
  width.disabled_by = "stretch-hud";
  want.options = {ratio,
                  boolean("wide", "stretch-hud", "Stretch HUD", "true"),
                  width,
                  integer("wide", "margin", "Margin", 0, 16, 1, "4"),
                  integer("wide", "zoom", "Zoom", 0, 100000, 1, "4096"),
                  boolean("hud", "visible", "Visible", "false")};

  ModResource donor;
  donor.feature = "wide";
  donor.conditions = {{"ratio", "16:9"}};
  donor.id = "donor";
  donor.label = "Donor disc";
  donor.description = "The other disc";
  donor.file_patterns = "*.bin";
  donor.file_description = "Disc images";
  donor.texture_game_id = "SLUS-00001";
  donor.required = true;
  donor.size = 4096;
  donor.sha256 = hex64('d');
  ModResource art;
  art.feature = "wide";
  art.conditions = {{"stretch-hud", "true"}};
  art.id = "art";
  art.label = "Art folder";
  art.format = "directory";
  art.default_path = "art/wide";
  ModResource input;
  input.feature = "hud";
  input.id = "input";
  input.label = "Input";
  input.shared_source = "kv.src";
  input.input_only = true;
  input.hidden = true;
  want.resources = {donor, art, input};

  ModConstraint order;
  order.feature = "wide";
  order.options = {"margin", "width"};
  ModConstraint needs;
  needs.feature = "wide";
  needs.kind = ModConstraintKind::requires_feature;
  needs.requires_feature = "hud";
  needs.requires_option = "visible";
  needs.requires_value = "false";
  want.constraints = {order, needs};
  want.requirements = {{"wide", "kv.base", "^1.0.0", "core", {{"ratio", "21:9"}, {"width", "448"}}},
                       {"hud", "kv.fonts", "*", "glyphs", {}}};

  ModPatch p0;
  p0.feature = "wide";
  p0.address = 0x80010000;
  p0.expected = {0x00, 0x11, 0x22, 0x33};
  p0.replace = {0xAA, 0xBB, 0xCC, 0xDD};
  p0.order = 7;
  p0.conditions = {{"ratio", "16:9"}};
  p0.when_option = "ratio";
  p0.when_value = "16:9";
  p0.has_when_integer = true;
  p0.when_integer_option = "width";
  p0.when_integer_op = ModIntegerPredicateOp::ge;
  p0.when_integer_value = 352;
  ModPatch p1;
  p1.feature = "wide";
  p1.target = ModPatchTarget::disc_user;
  p1.address = 4096;
  p1.expected = {0, 0, 0, 0};
  p1.replace_from_option = "width";
  p1.replace_from_encoding = ModValueEncoding::u16le;
  p1.replace_from_offset = 2;
  p1.omit_when_default = true;
  p1.order = 1;
  ModPatch p2;
  p2.feature = "wide";
  p2.address = 0x80020000;
  p2.expected = {0x00, 0x00, 0x01, 0x3c, 0x00, 0x00, 0x21, 0x34};
  p2.replace_from_option = "zoom";
  p2.replace_from_encoding = ModValueEncoding::mips_lui_ori_u32;
  p2.order = 2;
  ModPatch p3;
  p3.feature = "wide";
  p3.address = 0x80030000;
  p3.expected = {0x00, 0x00, 0x01, 0x3c, 0x00, 0x00, 0x21, 0x34, 0x01, 0x02, 0x03, 0x04};
  p3.fields = {{0, {}, "zoom", ModValueEncoding::mips_lui_ori_u32, 0},
               {2, {0xAB, 0xCD}, "", ModValueEncoding::u8, 0},
               {8, {}, "margin", ModValueEncoding::u8, 1},
               {9, {0xEE}, "", ModValueEncoding::u8, 0}};
  p3.order = 3;
  ModPatch p4;
  p4.feature = "hud";
  p4.target = ModPatchTarget::disc_raw;
  p4.address = 2349;
  p4.expected = {1, 2, 3};
  p4.replace = {4, 5, 6};
  p4.conditions = {{"visible", "true"}};
  p4.when_option = "visible";
  p4.when_value = "true";
  p4.order = 4;
  want.patches = {p0, p1, p2, p3, p4};

  ModOverlay o0;
  o0.feature = "wide";
  o0.target = ModPatchTarget::disc_user;
  o0.offset = 100000;
  o0.file = root_ / "data/overlay.bin";
  o0.sha256 = payload_sha;
  o0.expected_sha256 = hex64('e');
  o0.size = 3000;
  o0.conditions = {{"ratio", "16:9"}};
  o0.has_when_feature = true;
  o0.when_package = "kv.base";
  o0.when_feature = "core";
  o0.when_enabled = false;
  o0.order = 3;
  ModOverlay o1;
  o1.feature = "wide";
  o1.resource = "donor";
  o1.resource_offset = 1024;
  o1.size = 3072;
  o1.sha256 = hex64('f');
  o1.expected_sha256 = hex64('0');
  o1.order = 1;
  want.overlays = {o0, o1};

  ModPlugin hook;
  hook.feature = "wide";
  hook.id = "kv.wide-hook";
  hook.conditions = {{"stretch-hud", "true"}};
  hook.order = 5;
  hook.netplay_local_view = true;
  ModPlugin cam;
  cam.feature = "net.view";
  cam.id = "kv.host-cam";
  cam.order = 1;
  cam.netplay_host_only = true;
  ModPlugin plain;
  plain.feature = "hud";
  plain.id = "kv.hud";
  plain.order = 2;
  want.plugins = {hook, cam, plain};
  EXPECT_EQ(dump(got), dump(want));
}

// Each row changes one thing of a base manifest and expects exactly
// "<path>: <message>" (texts of the TOML reader: the path prefix only).
TEST_F(Manifest, EveryMutationGivesItsMessage) {
  const auto rows = manifest_cases(openssl_sha256(overlay_payload()));
  ASSERT_GT(rows.size(), 150u);
  for (const ManifestCase &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.text.rfind("# anchor", 0), std::string::npos) << row.text;
    const std::string error = read(row.text);
    if (row.message.empty() && !row.library) {
      EXPECT_EQ(error, "");
    } else if (row.library) {
      EXPECT_EQ(error.rfind(path() + ": ", 0), 0u) << error;
      EXPECT_GT(error.size(), path().size() + 2);
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    } else {
      std::string message = row.message;
      const size_t at = message.find("{root}");
      if (at != std::string::npos) message.replace(at, 6, root_.string());
      EXPECT_EQ(error, path() + ": " + message);
    }
  }
}

TEST_F(Manifest, AFailedReadLeavesWhatItHadFilled) {
  ModPackage pkg;
  pkg.description = "stale";
  const std::string error =
      read(edit(feature_manifest(openssl_sha256(overlay_payload())), "name = \"HUD\"", "name = \"\""), &pkg);
  EXPECT_EQ(error, path() + ": feature name is empty");
  EXPECT_EQ(pkg.id, "kv.widescreen-pack");
  EXPECT_EQ(pkg.features.size(), 1u);
  EXPECT_TRUE(pkg.options.empty());
  // A syntax error stops before the record is reset.
  ModPackage untouched;
  untouched.id = "kept";
  const fs::path p = write("manifest.toml", "id = = 1\n");
  std::string e2;
  EXPECT_FALSE(ModPackageManager::read_manifest(p, untouched, &e2));
  EXPECT_EQ(untouched.id, "kept");
  EXPECT_EQ(e2.rfind(p.string() + ": ", 0), 0u);
  EXPECT_FALSE(ModPackageManager::read_manifest(p, untouched, nullptr));
}

TEST_F(Manifest, AnOverlayFileChangedAfterItsDigestIsRefused) {
  const std::string sha = openssl_sha256(overlay_payload());
  ASSERT_EQ(read(feature_manifest(sha)), "");
  std::string changed = overlay_payload();
  changed[1500] ^= 0x01;
  write("data/overlay.bin", changed);
  EXPECT_EQ(read(feature_manifest(sha)), path() + ": overlay payload checksum failed");
}

// An overlay payload above 256 MiB (sparse, nothing read) and one that is a
// FIFO: refused at once with the store reader's texts.
TEST_F(Manifest, OverlayPayloadsThatAreTooLargeOrNotFiles) {
  const std::string sha = openssl_sha256(overlay_payload());
  fs::remove(root_ / "data/overlay.bin");
  {
    std::ofstream(root_ / "data/overlay.bin");
    fs::resize_file(root_ / "data/overlay.bin", 300ull << 20);
  }
  EXPECT_EQ(read(feature_manifest(sha)), path() + ": archive is too large");
  fs::remove(root_ / "data/overlay.bin");
  ASSERT_EQ(::mkfifo((root_ / "data/overlay.bin").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(feature_manifest(sha)), path() + ": cannot open " + (root_ / "data/overlay.bin").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Whatever bytes are named "manifest.toml": false and one line that starts
// with the path, never an exception.
TEST_F(Manifest, HostileFilesGiveOneLineWithThePath) {
  const std::string cases[] = {
      std::string("format_version = 1\0id = \"x\"\n", 27),
      "\xEF\xBB\xBF\xEF\xBB\xBF format_version = 1\n",
      "name = \"\xff\xfe\"\n",
      "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n",
      "[[target]]\ngame_id = 3\n",
      "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"n\"\ntarget = \"x\"\n",
      "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"n\"\n[[target]]\ngame_id = \"g\"\n"
      "[[option]]\nid = \"o\"\nlabel = \"l\"\ntype = \"choice\"\ndefault = \"x\"\nchoice = 5\n",
      "format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"n\"\nfeature = [1, 2]\n[[target]]\ngame_id = \"g\"\n",
  };
  for (const std::string &text : cases) {
    const std::string error = read(text);
    EXPECT_EQ(error.rfind(path() + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // A folder and a FIFO named manifest.toml.
  fs::create_directories(root_ / "dir/manifest.toml");
  ASSERT_EQ(::mkfifo((root_ / "fifo.toml").c_str(), 0600), 0);
  for (const fs::path &p : {root_ / "dir/manifest.toml", root_ / "fifo.toml", root_ / "absent/manifest.toml"}) {
    ModPackage pkg;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(p, pkg, &error));
    EXPECT_EQ(error.rfind(p.string() + ": ", 0), 0u) << error;
  }
}

// Guards assembled from real instructions by the MIPS cross assembler.
TEST_F(Manifest, LuiOriGuardsFromRealInstructions) {
  const std::string asm_dir = KELVANTOR_MODS_ASM_DIR;
  struct Pair {
    const char *file;
    const char *message;
  };
  const Pair pairs[] = {
      {"lui_ori_linked.bin", ""},
      {"lui_ori_other_target.bin", "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
      {"lui_zero.bin", "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
  };
  for (const Pair &pair : pairs) {
    SCOPED_TRACE(pair.file);
    const std::string bytes = slurp(fs::path(asm_dir) / pair.file);
    ASSERT_EQ(bytes.size(), 8u);
    const std::string hex = bytes_text(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string patch = "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                              "expected = \"" + hex + "\"\n";
    const std::string replace_from = patch + "replace_from = { option = \"level\", encoding = \"mips_lui_ori_u32\" }\n";
    const std::string sparse = patch + "fields = [{ offset = 0, option = \"level\", encoding = \"mips_lui_ori_u32\" }]\n";
    const std::string e1 = read(gate_manifest(3, "", "", replace_from));
    const std::string e2 = read(gate_manifest(4, "", "", sparse));
    if (*pair.message == 0) {
      EXPECT_EQ(e1, "");
      EXPECT_EQ(e2, "");
    } else {
      EXPECT_EQ(e1, path() + ": " + pair.message);
      EXPECT_EQ(e2, path() + ": sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
  }
}

}  // namespace
