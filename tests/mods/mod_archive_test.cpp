// Installing packages from ZIP archives that Python's zipfile wrote: a valid
// archive lands byte for byte; one table of malformed and hostile archives,
// each refused with its exact message and leaving the whole temp tree as it
// was; raw DEFLATE streams from Python's zlib at every level and strategy
// inflate byte-identically.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"
#include "mods/mod_archive.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_store_files.h"
#include "zip_fixture.h"

namespace fs = std::filesystem;
using KelvantorV4::ModPackageManager;
using KelvantorV4::ModPackageOrigin;
using namespace kelvantor::modtest;

namespace {

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char(rng() & 0xFF);
  return s;
}

// Half random, half runs over a small alphabet: literals, short and long
// matches all occur.
std::string mixed_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s = random_bytes(n / 2, seed);
  while (s.size() < n) {
    const char c = "abcd"[rng() % 4];
    s.append(std::min<size_t>(n - s.size(), 1 + rng() % 40), c);
  }
  return s;
}

std::string overlay_bytes() { return mixed_bytes(3000, 7); }

std::string sample_manifest(const std::string &version = "1.0.0", const std::string &channel = "stable") {
  return "format_version = 6\nid = \"kv.sample\"\nversion = \"" + version +
         "\"\nname = \"Sample\"\n[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'b') +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
         "channel = \"" + channel + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
         "file = \"data/overlay.bin\"\nsha256 = \"" + KelvantorV4::mod_store::fingerprint_text(overlay_bytes()) +
         "\"\n";
}

// Every object below `dir` with its kind and, for files, its bytes' CRC.
std::map<std::string, std::string> tree(const fs::path &dir, const fs::path &skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == skip) continue;
    const fs::file_status st = it->symlink_status();
    std::string what = std::to_string(int(st.type()));
    if (fs::is_regular_file(st)) what += ":" + std::to_string(zlib_crc(slurp_file(it->path())));
    out[fs::relative(it->path(), dir).string()] = what;
  }
  return out;
}

class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kv_zip_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(work());
    fs::create_directories(mods());
    spit_file(work() / "overlay.bin", overlay_bytes());
    spit_file(work() / "big.bin", mixed_bytes(200000, 3));
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path work() const { return base_ / "work"; }
  fs::path mods() const { return base_ / "mods"; }
  fs::path staging_root() const { return mods() / ".staging"; }
  fs::path staging_of(const std::string &bytes) const {
    return staging_root() / ("install-" + std::to_string(zlib_crc(bytes)));
  }
  // A valid package: manifest first, a deflated and a stored file, a folder.
  std::vector<ZipItem> sample(const std::string &manifest = sample_manifest()) const {
    return {{"manifest.toml", manifest},
            {"data/overlay.bin", "", work() / "overlay.bin", 0, true},
            {"data/big.bin", "", work() / "big.bin", 0, true, 9},
            {"docs/", ""},
            {"readme.txt", "read me"}};
  }

  fs::path base_;
};

TEST_F(Archive, ValidArchiveLandsByteForByte) {
  std::vector<ZipItem> items = sample();
  items.push_back({"docs/../notes.txt", "normalised"});
  items.push_back({"docs\\guide.txt", "backslash"});
  items.push_back({"docs/", ""});  // a repeated folder entry is fine
  make_zip(work() / "a.zip", items);
  ModPackageManager m(mods());
  std::string id, version, error;
  ASSERT_TRUE(m.install_archive(work() / "a.zip", &id, &version, &error)) << error;
  EXPECT_EQ(id, "kv.sample");
  EXPECT_EQ(version, "1.0.0");
  const fs::path target = mods() / "installed/kv.sample/1.0.0";
  EXPECT_EQ(slurp_file(target / "manifest.toml"), sample_manifest());
  EXPECT_EQ(slurp_file(target / "data/overlay.bin"), overlay_bytes());
  EXPECT_EQ(slurp_file(target / "data/big.bin"), mixed_bytes(200000, 3));
  EXPECT_EQ(slurp_file(target / "readme.txt"), "read me");
  EXPECT_EQ(slurp_file(target / "notes.txt"), "normalised");
  EXPECT_EQ(slurp_file(target / "docs/guide.txt"), "backslash");
  EXPECT_TRUE(fs::is_directory(target / "docs"));
  ASSERT_EQ(m.packages.count("kv.sample"), 1u);
  const KelvantorV4::ModPackage &p = m.packages["kv.sample"]["1.0.0"];
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_EQ(p.root, target);
  // The overlay's file is found in the published folder, not in the staging
  // folder the manifest was read from.
  ASSERT_EQ(p.overlays.size(), 1u);
  EXPECT_EQ(p.overlays[0].file, target / "data/overlay.bin");
  EXPECT_TRUE(fs::is_regular_file(p.overlays[0].file));
  EXPECT_TRUE(fs::is_directory(staging_root()));
  EXPECT_TRUE(fs::is_empty(staging_root()));
  // A scan afterwards finds the same package where it was published.
  ModPackageManager again(mods());
  ASSERT_TRUE(again.scan(nullptr));
  EXPECT_EQ(again.packages["kv.sample"]["1.0.0"].root, target);

  // The same archive again: refused, nothing changes on disk.
  const auto before = tree(base_, {});
  EXPECT_FALSE(m.install_archive(work() / "a.zip", &id, &version, &error));
  EXPECT_EQ(error, "package version is already installed");
  EXPECT_EQ(tree(base_, {}), before);
}

TEST_F(Archive, LongestCommentAndMostEntriesAreRead) {
  make_zip(work() / "comment.zip", sample(), 65535);
  std::vector<ZipItem> many = {{"manifest.toml", sample_manifest("2.0.0")},
                               {"data/overlay.bin", "", work() / "overlay.bin"}};
  for (int i = 0; many.size() < 4096; ++i) many.push_back({"f/" + std::to_string(i), std::to_string(i)});
  make_zip(work() / "many.zip", many);
  ModPackageManager m(mods());
  std::string error;
  EXPECT_TRUE(m.install_archive(work() / "comment.zip", nullptr, nullptr, &error)) << error;
  EXPECT_TRUE(m.install_archive(work() / "many.zip", nullptr, nullptr, &error)) << error;
  EXPECT_EQ(slurp_file(mods() / "installed/kv.sample/2.0.0/f/4093"), "4093");
  EXPECT_EQ(m.packages["kv.sample"].size(), 2u);
}

TEST_F(Archive, BundledVersionCanStillBeInstalled) {
  fs::create_directories(mods() / "bundled/kv.sample/1.0.0");
  spit_file(mods() / "bundled/kv.sample/1.0.0/manifest.toml", sample_manifest());
  fs::create_directories(mods() / "bundled/kv.sample/1.0.0/data");
  spit_file(mods() / "bundled/kv.sample/1.0.0/data/overlay.bin", overlay_bytes());
  make_zip(work() / "a.zip", sample());
  ModPackageManager m(mods());
  ASSERT_TRUE(m.scan(nullptr));
  ASSERT_EQ(m.packages["kv.sample"]["1.0.0"].origin, ModPackageOrigin::bundled);
  std::string error;
  ASSERT_TRUE(m.install_archive(work() / "a.zip", nullptr, nullptr, &error)) << error;
  EXPECT_EQ(m.packages["kv.sample"]["1.0.0"].origin, ModPackageOrigin::installed);
}

// Bits of a raw DEFLATE stream, least significant first; Huffman codes go
// most significant bit first.
struct BitWriter {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = 0; i < bits; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out += char(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u, 1);
  }
  std::string done() {
    if (n) out += char(acc);
    return out;
  }
};

// One dynamic block holding "A": literal/length code lengths 'A' = len_a and
// end-of-block = len_end, one distance code of length 1. With lengths 2 and
// 1 the literal/length code is incomplete (RFC 1951 decoders may take it;
// zlib refuses it); with 1 and 1 it is complete.
std::string dynamic_block_a(int len_a, int len_end) {
  BitWriter w;
  w.put(1, 1);   // final
  w.put(2, 2);   // dynamic Huffman
  w.put(0, 5);   // 257 literal/length codes
  w.put(0, 5);   // 1 distance code
  w.put(14, 4);  // 18 code-length codes
  // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18, 0, 2 and 1 get 2.
  const int lengths[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (int l : lengths) w.put(uint32_t(l), 3);
  // Canonical codes of the code-length code: 0=00 1=01 2=10 18=11.
  const auto length_code = [&](int len) { w.code(uint32_t(len), 2); };
  const auto zeros = [&](int count) {
    w.code(3, 2);
    w.put(uint32_t(count - 11), 7);
  };
  zeros(65);  // 0..64
  length_code(len_a);
  zeros(138);  // 66..203
  zeros(52);   // 204..255
  length_code(len_end);
  length_code(1);  // distance 0
  if (len_a == 2) {
    w.code(2, 2);  // 'A' = 10
    w.code(0, 1);  // end = 0
  } else {
    w.code(0, 1);  // 'A' = 0
    w.code(1, 1);  // end = 1
  }
  return w.done();
}

// The archive of a stored entry turned into a deflated one holding "A".
void make_deflated_a(std::string &b) {
  const ZipLayout z = zip_layout(b);
  for (size_t i = 0; i < z.central.size(); ++i) {
    const size_t name_at = z.central[i] + 46;
    if (b.compare(name_at, 5, "a.txt") != 0) continue;
    put16(b, z.central[i] + 10, 8);
    put32(b, z.central[i] + 16, zlib_crc("A"));
    put32(b, z.central[i] + 24, 1);
    put16(b, z.local[i] + 8, 8);
    put32(b, z.local[i] + 14, zlib_crc("A"));
    put32(b, z.local[i] + 22, 1);
  }
}

TEST_F(Archive, CompleteHandMadeCodeInflates) {
  spit_file(work() / "complete.bin", dynamic_block_a(1, 1));
  std::vector<ZipItem> items = sample();
  items.push_back({"a.txt", "", work() / "complete.bin"});
  std::string b = make_zip(work() / "a.zip", items);
  make_deflated_a(b);
  spit_file(work() / "a.zip", b);
  ModPackageManager m(mods());
  std::string error;
  ASSERT_TRUE(m.install_archive(work() / "a.zip", nullptr, nullptr, &error)) << error;
  EXPECT_EQ(slurp_file(mods() / "installed/kv.sample/1.0.0/a.txt"), "A");
}

struct HostileRow {
  std::string what;
  std::vector<ZipItem> items;
  std::function<void(std::string &bytes)> patch;  // null: as Python wrote it
  // The message; "<staging>" and "<archive>" stand for those paths.
  std::string message;
  // Computes the message from the unpatched archive instead.
  std::function<std::string(const std::string &original)> message_of{};
  enum class Kind { file, fifo, folder, leftover_staging } kind = Kind::file;
};

size_t central_of(const std::string &b, const std::string &name) {
  const ZipLayout z = zip_layout(b);
  for (size_t i = 0; i < z.central.size(); ++i)
    if (b.compare(z.central[i] + 46, get16(b, z.central[i] + 28), name) == 0) return z.central[i];
  throw std::runtime_error("no entry " + name);
}
size_t local_of(const std::string &b, const std::string &name) { return get32(b, central_of(b, name) + 42); }

// Replaces every occurrence of `from` by `to` (same length) in names.
std::function<void(std::string &)> rename_bytes(const std::string &from, const std::string &to) {
  return [from, to](std::string &b) {
    for (size_t at; (at = b.find(from)) != std::string::npos;) b.replace(at, from.size(), to);
  };
}

// The archive cut inside its central directory at eighth k, with an end
// record that names the shorter directory.
std::function<void(std::string &)> cut_directory(int k) {
  return [k](std::string &b) {
    const ZipLayout z = zip_layout(b);
    const size_t cut = z.directory + (z.end - z.directory) * size_t(k) / 8;
    std::string end = b.substr(z.end);
    put32(end, 12, uint32_t(cut - z.directory));
    b = b.substr(0, cut) + end;
  };
}
std::string cut_message(const std::string &b, int k) {
  const ZipLayout z = zip_layout(b);
  const size_t cut = z.directory + (z.end - z.directory) * size_t(k) / 8;
  for (size_t h : z.central) {
    if (h + 46 > cut) return "ZIP entry record is invalid";
    if (h + 46 + get16(b, h + 28) + get16(b, h + 30) + get16(b, h + 32) > cut) return "ZIP entry name is truncated";
  }
  return "cut past the directory";
}

std::vector<HostileRow> hostile_rows(const std::vector<ZipItem> &base, const fs::path &work) {
  using Kind = HostileRow::Kind;
  const auto with = [&](std::vector<ZipItem> extra) {
    std::vector<ZipItem> items = base;
    items.insert(items.end(), extra.begin(), extra.end());
    return items;
  };
  const auto unsafe = [&](const std::string &name, const std::string &shown) {
    return HostileRow{"unsafe name " + shown, with({{name, "x"}}), nullptr, "unsafe ZIP path: " + shown, nullptr};
  };
  std::vector<HostileRow> rows = {
      {"only a top-level folder holds the manifest",
       {{"pkg/manifest.toml", sample_manifest()}, {"pkg/data.bin", "x"}},
       nullptr,
       "archive root does not contain manifest.toml"},
      {"no entries at all", {}, nullptr, "archive root does not contain manifest.toml"},
      {"a manifest folder entry only", {{"manifest.toml/", ""}, {"a.txt", "x"}}, nullptr,
       "archive root does not contain manifest.toml"},
      {"the end record hidden behind 65,536 bytes", base, [](std::string &b) { b += std::string(65536, 'z'); },
       "ZIP end record is missing"},
      {"fewer than 22 bytes", base, [](std::string &b) { b.resize(21); }, "not a ZIP archive"},
      unsafe("../x", "../x"),
      unsafe("..\\evil.txt", "../evil.txt"),
      unsafe("/x", "/x"),
      unsafe("C:/x", "C:/x"),
      unsafe("a/../../x", "a/../../x"),
      unsafe("a//", "a//"),
      unsafe("a\x01" "b", "a\\x01b"),
      unsafe("tab\there", "tab\\x09here"),
      {"a NUL byte in a name", with({{"nul@name", "x"}}), rename_bytes("nul@name", std::string("nul\0name", 8)),
       "unsafe ZIP path: nul\\x00name"},
      unsafe(std::string(513, 'n'), std::string(513, 'n')),
      {"a symbolic link entry", with({{"link", "/etc/passwd", {}, 0, false, -1, int64_t(0120777) << 16}}), nullptr,
       "ZIP entry is a symbolic link: link"},
      {"the same name twice", with({{"a.txt", "1"}, {"a.txt", "2"}}), nullptr, "duplicate ZIP entry name: a.txt"},
      {"the manifest under a second spelling", with({{"./manifest.toml", sample_manifest("9.0.0")}}), nullptr,
       "duplicate ZIP entry name: ./manifest.toml"},
      {"a file and a folder of one name", with({{"docs", "file"}}), nullptr, "duplicate ZIP entry name: docs"},
      {"a file where a folder is needed", with({{"x", "file"}, {"x/y", "below a file"}}), nullptr,
       "cannot create archive parent directory: Not a directory"},
      {"a manifest version that climbs out", {{"manifest.toml", sample_manifest("1.0.0-x/../../escape")}},
       nullptr, "<staging>/manifest.toml: invalid semantic version"},
      {"a manifest that does not validate", {{"manifest.toml", "format_version = 12\nid = \"kv.sample\"\nversion = \"1.0.0\"\nname = \"S\"\n"}},
       nullptr, "<staging>/manifest.toml: unsupported format_version"},
      {"developer-channel features only", {{"manifest.toml", sample_manifest("1.0.0", "developer")},
                                           {"data/overlay.bin", "", work / "overlay.bin"}},
       nullptr,
       "this package contains only developer-channel features, which are not available in this build"},
      {"4,097 entries",
       [&] {
         std::vector<ZipItem> v = {{"manifest.toml", sample_manifest()}};
         while (v.size() < 4097) v.push_back({"f/" + std::to_string(v.size()), ""});
         return v;
       }(),
       nullptr, "ZIP central directory is invalid"},
      {"declared sizes past 256 MiB in total", with({{"z1.bin", "1"}, {"z2.bin", "2"}}),
       [](std::string &b) {
         put32(b, central_of(b, "z1.bin") + 24, 0x08000000);
         put32(b, central_of(b, "z2.bin") + 24, 0x08000000);
       },
       "expanded archive exceeds the size limit"},
      {"10 MB of zeros declared as 1 KiB", with({{"zeros.bin", "", {}, 10000000, true}}),
       [](std::string &b) { put32(b, central_of(b, "zeros.bin") + 24, 1024); }, "cannot inflate ZIP entry: zeros.bin"},
      {"a deflated entry declared one byte longer", base,
       [](std::string &b) {
         const size_t c = central_of(b, "data/big.bin");
         put32(b, c + 24, get32(b, c + 24) + 1);
       },
       "cannot inflate ZIP entry: data/big.bin"},
      {"a deflated entry cut short", base,
       [](std::string &b) {
         const size_t c = central_of(b, "data/big.bin");
         put32(b, c + 20, get32(b, c + 20) / 2);
       },
       "cannot inflate ZIP entry: data/big.bin"},
      {"an incomplete literal/length code (zlib refuses it)", with({{"a.txt", "", work / "incomplete.bin"}}),
       make_deflated_a, "cannot inflate ZIP entry: a.txt"},
      {"a stored entry with differing sizes", base,
       [](std::string &b) { put32(b, central_of(b, "readme.txt") + 24, 8); }, "stored ZIP entry has inconsistent size"},
      {"a flipped byte in stored data", base,
       [](std::string &b) {
         const size_t l = local_of(b, "readme.txt");
         b[l + 30 + get16(b, l + 26) + get16(b, l + 28)] ^= 0x20;
       },
       "ZIP entry checksum failed: readme.txt"},
      {"an encrypted entry", base, [](std::string &b) { put16(b, central_of(b, "readme.txt") + 8, 1); },
       "encrypted ZIP entries are not supported"},
      {"an unknown method", base, [](std::string &b) { put16(b, central_of(b, "readme.txt") + 10, 12); },
       "ZIP compression method is not supported"},
      {"a local header past the end", base,
       [](std::string &b) { put32(b, central_of(b, "readme.txt") + 42, uint32_t(b.size())); },
       "ZIP local entry is invalid"},
      {"a local header without its signature", base,
       [](std::string &b) { b[local_of(b, "readme.txt")] = 'Q'; }, "ZIP local entry is invalid"},
      {"a payload past the end", base,
       [](std::string &b) {
         const size_t c = central_of(b, "data/big.bin");
         put32(b, c + 20, uint32_t(b.size()));
       },
       "ZIP entry payload is invalid"},
      {"a central directory past the end", base,
       [](std::string &b) { put32(b, b.size() - 22 + 16, uint32_t(b.size())); }, "ZIP central directory is invalid"},
      {"an entry count past the directory", base,
       [](std::string &b) { put16(b, b.size() - 22 + 10, get16(b, b.size() - 22 + 10) + 1); },
       "ZIP entry record is invalid"},
      {"a staging folder left by a crash", base, nullptr,
       "install staging path already exists; remove <staging>", nullptr, Kind::leftover_staging},
      {"an archive path that is a FIFO", {}, nullptr, "cannot open <archive>", nullptr, Kind::fifo},
      {"an archive path that is a folder", {}, nullptr, "cannot open <archive>", nullptr, Kind::folder},
  };
  for (int k = 0; k < 8; ++k)
    rows.push_back({"the central directory cut at eighth " + std::to_string(k), base, cut_directory(k), "",
                    [k](const std::string &b) { return cut_message(b, k); }});
  return rows;
}

TEST_F(Archive, HostileAndMalformedArchivesChangeNothing) {
  spit_file(work() / "incomplete.bin", dynamic_block_a(2, 1));
  const std::vector<HostileRow> rows = hostile_rows(sample(), work());
  nlohmann::json jobs = nlohmann::json::array();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind == HostileRow::Kind::file || rows[i].kind == HostileRow::Kind::leftover_staging)
      jobs.push_back(zip_job(work() / ("row" + std::to_string(i) + ".zip"), rows[i].items));
  run_zip_jobs(jobs, work());

  // A store that already holds one package.
  fs::create_directories(mods() / "installed/kv.other/1.0.0");
  spit_file(mods() / "installed/kv.other/1.0.0/manifest.toml",
            "format_version = 1\nid = \"kv.other\"\nversion = \"1.0.0\"\nname = \"Other\"\n[[target]]\n"
            "game_id = \"*\"\n");
  ModPackageManager m(mods());
  ASSERT_TRUE(m.scan(nullptr));
  ASSERT_EQ(m.packages.size(), 1u);

  const fs::path archive = base_ / "in" / "archive.zip";
  for (size_t i = 0; i < rows.size(); ++i) {
    const HostileRow &row = rows[i];
    SCOPED_TRACE(row.what);
    fs::remove_all(archive.parent_path());
    fs::create_directories(archive.parent_path());
    std::string bytes;
    std::string message = row.message;
    if (row.kind == HostileRow::Kind::fifo) {
      ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0);
    } else if (row.kind == HostileRow::Kind::folder) {
      fs::create_directories(archive);
    } else {
      const std::string original = slurp_file(work() / ("row" + std::to_string(i) + ".zip"));
      bytes = original;
      if (row.patch) row.patch(bytes);
      if (row.message_of) message = row.message_of(original);
      spit_file(archive, bytes);
    }
    if (row.kind == HostileRow::Kind::leftover_staging) {
      fs::create_directories(staging_of(bytes));
      spit_file(staging_of(bytes) / "half.bin", "left over");
    }
    for (const auto &[key, value] : {std::pair<std::string, std::string>{"<staging>", staging_of(bytes).string()},
                                     {"<archive>", archive.string()}})
      for (size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, key.size(), value);

    const auto before = tree(base_, staging_root());
    std::string id = "id", version = "version", error;
    EXPECT_FALSE(m.install_archive(archive, &id, &version, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(id, "id");
    EXPECT_EQ(version, "version");
    EXPECT_EQ(tree(base_, staging_root()), before);
    EXPECT_EQ(m.packages.size(), 1u);
    EXPECT_EQ(m.packages.count("kv.other"), 1u);
    if (row.kind == HostileRow::Kind::leftover_staging) {
      EXPECT_EQ(slurp_file(staging_of(bytes) / "half.bin"), "left over");
      fs::remove_all(staging_of(bytes));
    }
    if (fs::exists(staging_root())) {
      EXPECT_TRUE(fs::is_empty(staging_root()));
    }
  }
}

TEST_F(Archive, PublishingNeverReplacesAFolderMadeMeanwhile) {
  make_zip(work() / "a.zip", sample());
  // An empty version folder is already "installed": the rename would
  // otherwise replace it.
  fs::create_directories(mods() / "installed/kv.sample/1.0.0");
  ModPackageManager m(mods());
  std::string error;
  EXPECT_FALSE(m.install_archive(work() / "a.zip", nullptr, nullptr, &error));
  EXPECT_EQ(error, "package version is already installed");
  EXPECT_TRUE(fs::is_empty(mods() / "installed/kv.sample/1.0.0"));
  EXPECT_TRUE(fs::is_empty(staging_root()));
}

TEST_F(Archive, StagingRootThatIsALinkIsRefused) {
  make_zip(work() / "a.zip", sample());
  fs::create_directories(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", staging_root());
  ModPackageManager m(mods());
  std::string error;
  EXPECT_FALSE(m.install_archive(work() / "a.zip", nullptr, nullptr, &error));
  EXPECT_EQ(error, "cannot create install staging root: Not a directory");
  EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(mods() / "installed"));
}

// The launcher's mod page installs through the runtime's store, which the
// runtime points at the mods folder and scans at start.
TEST_F(Archive, LauncherInstallsIntoTheRuntimeStore) {
  const TarvicLauncherCModProvider *p = KelvantorV4::mod_runtime_launcher_provider();
  ASSERT_NE(p->install, nullptr);
  make_zip(work() / "a.zip", sample());
  const std::string archive = (work() / "a.zip").string();
  // Before start-up named a mods folder nothing is written anywhere.
  EXPECT_EQ(p->install(p->context, archive.c_str()), 0);
  EXPECT_STREQ(p->error(p->context), "mods are not available");
  EXPECT_FALSE(fs::exists(".staging"));

  fs::create_directories(mods() / "installed/kv.other/1.0");
  spit_file(mods() / "installed/kv.other/1.0/manifest.toml", sample_manifest());
  std::string error;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(KelvantorV4::mod_runtime_initialize(mods().string(), "SLUS-00001", 0, "", error));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const fs::path other = mods() / "installed/kv.other/1.0";
  EXPECT_EQ(printed, "kelvantor: mod manifest ignored: " + (other / "manifest.toml").string() + ": cannot open " +
                         (other / "data/overlay.bin").string() + "\n");
  EXPECT_TRUE(KelvantorV4::mod_runtime_store().packages.empty());

  EXPECT_EQ(p->install(p->context, archive.c_str()), 1);
  EXPECT_EQ(KelvantorV4::mod_runtime_store().packages.count("kv.sample"), 1u);
  EXPECT_TRUE(fs::is_regular_file(mods() / "installed/kv.sample/1.0.0/data/big.bin"));
  EXPECT_EQ(p->install(p->context, archive.c_str()), 0);
  EXPECT_STREQ(p->error(p->context), "package version is already installed");
}

// Python's raw zlib at every level and with every strategy; each stream
// inflates to the original bytes, and to nothing else: one byte less
// expected is refused.
TEST_F(Archive, PythonRawDeflateStreamsInflateByteIdentically) {
  const std::vector<size_t> sizes = {1, 4097, 300001, 4u << 20};
  struct Stream {
    size_t size;
    std::string how;
  };
  std::vector<Stream> streams;
  nlohmann::json jobs = nlohmann::json::array();
  for (size_t s : sizes) {
    const fs::path in = work() / ("in" + std::to_string(s));
    spit_file(in, mixed_bytes(s, uint32_t(s)));
    const auto add = [&](int level, const std::string &strategy) {
      const std::string how = std::to_string(level) + strategy;
      jobs.push_back({{"deflate", (work() / ("out" + std::to_string(s) + how)).string()},
                      {"file", in.string()},
                      {"level", level},
                      {"strategy", strategy}});
      streams.push_back({s, how});
    };
    for (int level = 0; level <= 9; ++level) add(level, "default");
    for (const char *strategy : {"filtered", "huffman", "rle", "fixed"}) add(6, strategy);
  }
  run_zip_jobs(jobs, work());
  for (const Stream &st : streams) {
    SCOPED_TRACE(std::to_string(st.size) + " bytes, " + st.how);
    const std::string original = mixed_bytes(st.size, uint32_t(st.size));
    const std::string packed = slurp_file(work() / ("out" + std::to_string(st.size) + st.how));
    const auto *data = reinterpret_cast<const uint8_t *>(packed.data());
    std::string out;
    size_t chunks = 0;
    const bool ok = KelvantorV4::mod_archive::inflate_raw(data, packed.size(), original.size(),
                                                          [&](const uint8_t *p, size_t n) {
                                                            EXPECT_LE(n, 256u * 1024u);
                                                            out.append(reinterpret_cast<const char *>(p), n);
                                                            ++chunks;
                                                            return true;
                                                          });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out == original);
    EXPECT_GE(chunks, 1u);
    EXPECT_FALSE(KelvantorV4::mod_archive::inflate_raw(data, packed.size(), original.size() - 1,
                                                       [](const uint8_t *, size_t) { return true; }));
    EXPECT_FALSE(KelvantorV4::mod_archive::inflate_raw(data, packed.size(), original.size() + 1,
                                                       [](const uint8_t *, size_t) { return true; }));
  }
}

}  // namespace
