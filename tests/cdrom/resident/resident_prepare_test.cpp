// Preparing resident disc packs against generated discs and a fake of the
// mod runtime's services: deduplication, derived blobs, the cache file (read
// back by an independent parser), its verify/reject/rebuild rules, the cache
// folder, strict mode, invalid requests and the status report.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cdrom/iso_reader.h"
#include "cdrom/resident_pack.h"
#include "fake_mod_services.h"
#include "resident_pack_parse.h"
#include "tools/disc_fixture.h"

namespace fs = std::filesystem;
using namespace KelvantorV4::resident;
using namespace resident_test;

namespace {

std::string hex(const uint8_t *d, size_t n) {
  static const char *k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {k[d[i] >> 4], k[d[i] & 15]};
  return s;
}

// A file's sectors and their SHA-256 read straight from the image.
struct DiscFile {
  uint32_t lba = 0, size = 0;
  std::vector<uint8_t> bytes;
  std::string sha;
};
DiscFile disc_file(const std::string &image, const std::string &path) {
  PS1::ISOReader r;
  DiscFile f;
  EXPECT_TRUE(r.Open(image));
  PS1::ISOFileEntry e;
  EXPECT_TRUE(r.FindFile(path, &e)) << path;
  f.lba = e.lba;
  f.size = e.size;
  f.bytes.resize((e.size + 2047) / 2048 * 2048);
  for (size_t i = 0; i * 2048 < f.bytes.size(); ++i) EXPECT_TRUE(r.ReadSector(e.lba + uint32_t(i), &f.bytes[i * 2048]));
  uint8_t d[32];
  SHA256(f.bytes.data(), f.bytes.size(), d);
  f.sha = hex(d, 32);
  return f;
}

// Environment variables set for one test and put back after it.
class EnvGuard {
 public:
  void set(const char *name, const char *value) {
    if (!saved_.count(name)) {
      const char *old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto &[name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr uint8_t kDerivedKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Derive callbacks. On file 0 the standard one emits one new blob and one
// copy of the file's own bytes.
enum class Derive { standard, fail_silent, fail_with_text, other_file };
int derive_cb(PSXResidentSink *sink, uint32_t file, const uint8_t *data, uint32_t length, uint32_t, void *user) {
  const Derive how = *static_cast<Derive *>(user);
  if (file != 0) return 1;
  switch (how) {
    case Derive::standard: {
      static const uint8_t fresh[40] = "derived bytes of the first file";
      return psx_resident_emit(sink, 0, 7, kDerivedKey, fresh, sizeof fresh) &&
             psx_resident_emit(sink, 0, 8, nullptr, data, length);
    }
    case Derive::fail_silent:
      return 0;
    case Derive::fail_with_text:
      sink->error = "decoder refused the file";
      return 0;
    case Derive::other_file:
      return psx_resident_emit(sink, 1, 1, nullptr, data, 16);
  }
  return 0;
}

class ResidentPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_mods::reset();
    reset_records_for_tests();
    reset_resident_file_ops();
    fake_mods::set_fingerprint("plan:fixture-1");
    image_a_ = kelvantor::test::disc_image("res_a");
    image_b_ = kelvantor::test::disc_image("res_b");
    fake_mods::set_image(image_a_);
    dir_ = fs::path(::testing::TempDir()) / ("resident_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_.set("PSX_RESIDENT_CACHE", dir_.c_str());
    a_ = disc_file(image_a_, "A.BIN");
    c_ = disc_file(image_a_, "C.DAT");
    files_[0] = {"A.BIN", 0, sha_a_.assign(a_.sha).c_str()};
    files_[1] = {"B.BIN", 0, nullptr};
    files_[2] = {"C.DAT", c_.size, sha_c_.assign(c_.sha).c_str()};
    spec_ = {};
    spec_.record_size = sizeof(PSXResidentSpec);
    spec_.title = "Fixture Title";
    spec_.format = "stream_v1";
    spec_.files = files_;
    spec_.file_count = 3;
    spec_.derive = derive_cb;
    spec_.user = &derive_;
  }
  void TearDown() override {
    reset_resident_file_ops();
    reset_records_for_tests();
    fs::remove_all(dir_);
  }

  // The key of the current request computed here from its definition.
  std::string key_hex(const std::string &fingerprint) const {
    std::string text;
    auto add = [&](const std::string &t) { text += t, text += '\0'; };
    add("PSXRES01");
    add(fingerprint);
    add(spec_.title);
    add(spec_.format);
    add(std::to_string(spec_.strict) + "/" + std::to_string(spec_.max_file_size));
    for (uint32_t i = 0; i < spec_.file_count; ++i) {
      add(files_[i].path);
      add(std::to_string(files_[i].expected_size));
      add(files_[i].expected_sha256 ? files_[i].expected_sha256 : "");
    }
    uint8_t d[32];
    SHA256(reinterpret_cast<const uint8_t *>(text.data()), text.size(), d);
    return hex(d, 32);
  }
  fs::path expected_path() const {
    return dir_ / spec_.title / (std::string(spec_.format) + "-" + key_hex("plan:fixture-1").substr(0, 32) + ".pack");
  }
  nlohmann::json status() const {
    std::vector<char> buf(1 << 16);
    EXPECT_EQ(psx_resident_status_json(buf.data(), buf.size()), 1);
    return nlohmann::json::parse(buf.data());
  }
  nlohmann::json record() const {
    const nlohmann::json all = status();
    for (const auto &r : all)
      if (r["title"] == spec_.title && r["format"] == spec_.format) return r;
    ADD_FAILURE() << "no record";
    return {};
  }
  std::vector<std::string> folder_entries(const fs::path &folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs each row against the request as it stands, then puts it back.
  template <typename Row, size_t N, typename Check>
  void for_each_row(Row (&rows)[N], Check check) {
    for (Row &row : rows) {
      SCOPED_TRACE(row.name);
      const PSXResidentSpec saved_spec = spec_;
      const PSXResidentFileSpec saved_files[3] = {files_[0], files_[1], files_[2]};
      row.setup();
      check(row);
      spec_ = saved_spec;
      std::copy(saved_files, saved_files + 3, files_);
      derive_ = Derive::standard;
    }
  }

  EnvGuard env_;
  fs::path dir_;
  std::string image_a_, image_b_;
  DiscFile a_, c_;
  std::string sha_a_, sha_c_;
  PSXResidentFileSpec files_[3] = {};
  PSXResidentSpec spec_{};
  Derive derive_ = Derive::standard;
};

TEST_F(ResidentPrepare, BuildsOneBlobPerContentAndWritesACacheFileThatParsesIndependently) {
  PSXResidentPack *pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(fake_mods::file_reads(), 3) << "each disc file read once";
  EXPECT_EQ(fake_mods::session_readers(), 1) << "one session reader for the whole preparation";

  ASSERT_EQ(psx_resident_file_count(pack), 3u);
  EXPECT_EQ(pack->files[0].blob, pack->files[1].blob) << "identical files share a blob";
  EXPECT_EQ(pack->blobs.size(), 3u);
  uint32_t size = 0, data_length = 0;
  const uint8_t *c = psx_resident_file(pack, 2, &size, &data_length);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(data_length, 6144u);
  EXPECT_EQ(0, std::memcmp(c, c_.bytes.data(), 6144));
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u) << "no expected hash: not known as stock";
  EXPECT_EQ(psx_resident_file_stock(pack, 2), 1u);
  EXPECT_EQ(psx_resident_modified_files(pack), 1u);
  EXPECT_EQ(psx_resident_file_lba(pack, 0), a_.lba);

  // Derived getters: the new blob with its key, the copy sharing the file's blob.
  ASSERT_EQ(psx_resident_derived_count(pack), 2u);
  uint32_t file = 9, kind = 0, dsize = 0;
  uint8_t key[16] = {};
  const uint8_t *d0 = psx_resident_derived(pack, 0, &file, &kind, key, &dsize);
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(kind, 7u);
  EXPECT_EQ(0, std::memcmp(key, kDerivedKey, 16));
  EXPECT_EQ(dsize, 40u);
  EXPECT_STREQ(reinterpret_cast<const char *>(d0), "derived bytes of the first file");
  const uint8_t *d1 = psx_resident_derived(pack, 1, &file, &kind, key, &dsize);
  EXPECT_EQ(d1, psx_resident_file(pack, 0, nullptr, nullptr)) << "a copy of a file is stored once";
  EXPECT_EQ(kind, 8u);
  EXPECT_EQ(key[0], 0) << "no key given: zeros";
  EXPECT_EQ(psx_resident_derived(pack, 2, nullptr, nullptr, nullptr, nullptr), nullptr);

  // LBA lookups at the edges of the short file.
  const uint32_t c_lba = psx_resident_file_lba(pack, 2);
  uint32_t found = 9;
  EXPECT_EQ(psx_resident_find_lba(pack, c_lba + 2, 2048, &found), c + 4096) << "last sector, past the end";
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(psx_resident_find_lba(pack, c_lba + 3, 2048, nullptr), nullptr) << "one sector more";
  const uint32_t a_sectors = pack->files[0].data_length / 2048;
  EXPECT_EQ(psx_resident_find_lba(pack, a_.lba + a_sectors - 1, 4096, nullptr), nullptr) << "into the next file";
  EXPECT_EQ(psx_resident_find_lba(pack, a_.lba - 1, 2048, nullptr), nullptr) << "below the first file";

  const nlohmann::json r = record();
  EXPECT_EQ(r["state"], "prepared");
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["path"], expected_path().string());
  EXPECT_EQ(r["files"], 3);
  EXPECT_EQ(r["modified"], 1);
  EXPECT_EQ(r["derived"], 2);
  EXPECT_EQ(r["blobs"], 3);
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 1);
  EXPECT_EQ(fake_mods::counters().size(), 1u);

  // The file, parsed without the runtime's loader.
  ASSERT_TRUE(fs::exists(expected_path()));
  uint8_t want_key[32];
  const std::string kh = key_hex("plan:fixture-1");
  for (int i = 0; i < 32; ++i) want_key[i] = uint8_t(std::stoi(kh.substr(2 * i, 2), nullptr, 16));
  ParsedPack parsed;
  const std::vector<uint8_t> bytes = read_all(expected_path());
  ASSERT_NO_FATAL_FAILURE(parse_independently(bytes, want_key, parsed));
  EXPECT_EQ(parsed.files, 3u);
  EXPECT_EQ(parsed.derived, 2u);
  EXPECT_EQ(parsed.blobs, 3u);
  EXPECT_EQ(r["bytes"], le64(bytes, 56));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.file_table[i][0], pack->files[i].lba);
    EXPECT_EQ(parsed.file_table[i][1], pack->files[i].size);
    EXPECT_EQ(parsed.file_table[i][2], pack->files[i].data_length);
    EXPECT_EQ(parsed.file_table[i][3], pack->files[i].stock);
    EXPECT_EQ(parsed.file_table[i][4], pack->files[i].blob);
  }
  EXPECT_EQ(parsed.derived_table[0], (std::array<uint32_t, 3>{0, 7, 1}));
  EXPECT_EQ(parsed.derived_table[1], (std::array<uint32_t, 3>{0, 8, pack->files[0].blob}));
  EXPECT_EQ(folder_entries(expected_path().parent_path()).size(), 1u) << "no temporary file left";
}

TEST_F(ResidentPrepare, ASecondPreparationVerifiesTheCacheAndTouchesIt) {
  PSXResidentPack *first = psx_resident_prepare(&spec_);
  ASSERT_NE(first, nullptr);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(expected_path(), old_time);
  const std::vector<uint8_t> c_first(first->files[2].data_length);

  PSXResidentPack *second = psx_resident_prepare(&spec_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(record()["state"], "verified");
  EXPECT_EQ(fake_mods::counter("resident.verified"), 1);
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 1);
  EXPECT_EQ(fake_mods::file_reads(), 3) << "nothing read from the disc again";
  EXPECT_GT(fs::last_write_time(expected_path()), old_time + std::chrono::hours(4));
  EXPECT_FALSE(second->built_in_memory);
  ASSERT_EQ(psx_resident_file_count(second), 3u);
  EXPECT_EQ(0, std::memcmp(psx_resident_file(second, 2, nullptr, nullptr), c_.bytes.data(), c_.bytes.size()));
  EXPECT_EQ(psx_resident_derived_count(second), 2u);
  EXPECT_EQ(psx_resident_modified_files(second), 1u);
  EXPECT_EQ(psx_resident_find_lba(second, c_.lba, 2048, nullptr), psx_resident_file(second, 2, nullptr, nullptr));
  EXPECT_EQ(status().size(), 1u) << "one record per title and format";
}

TEST_F(ResidentPrepare, ADamagedOrForeignCacheIsRejectedAndRebuiltUnderTheSameName) {
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  std::vector<uint8_t> bytes = read_all(expected_path());
  bytes[bytes.size() - 100] ^= 0x01;  // one data byte
  write_all(expected_path(), bytes);

  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_EQ(fake_mods::counter("resident.cache_rejected"), 1);
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 2);
  EXPECT_EQ(record()["state"], "prepared");
  EXPECT_EQ(read_all(expected_path())[bytes.size() - 100], uint8_t(bytes[bytes.size() - 100] ^ 0x01)) << "rewritten";
  EXPECT_EQ(folder_entries(expected_path().parent_path()).size(), 1u);

  // Another image of the disc: the same key, but the file lies elsewhere.
  fake_mods::set_image(image_b_);
  PSXResidentPack *pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(fake_mods::counter("resident.cache_rejected"), 2);
  EXPECT_EQ(fake_mods::counter("resident.verified"), 0);
  EXPECT_EQ(record()["state"], "prepared");
  EXPECT_EQ(psx_resident_file_lba(pack, 0), disc_file(image_b_, "A.BIN").lba);
  EXPECT_NE(psx_resident_file_lba(pack, 0), a_.lba);
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_EQ(record()["state"], "verified") << "the rebuilt file fits the new image";
}

TEST_F(ResidentPrepare, KeepOneDeletesTheTwoOldestPacksOfTheFormat) {
  const fs::path folder = expected_path().parent_path();
  fs::create_directories(folder);
  const auto now = fs::file_time_type::clock::now();
  const char *older[] = {"stream_v1-old1.pack", "stream_v1-old2.pack", "stream_v1-old3.pack"};
  for (int i = 0; i < 3; ++i) {
    write_all(folder / older[i], {1, 2, 3});
    fs::last_write_time(folder / older[i], now - std::chrono::hours(3 - i));  // old3 newest
  }
  write_all(folder / "other-old.pack", {1});
  spec_.keep = 1;
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  std::vector<std::string> want = {"other-old.pack", "stream_v1-old3.pack", expected_path().filename().string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(folder_entries(folder), want) << "the current pack and the newest older one of the format stay";
}

TEST_F(ResidentPrepare, TheCacheFolderFollowsTheEnvironment) {
  const fs::path xdg = dir_ / "xdg";
  const fs::path home = dir_ / "home";
  const std::string name = expected_path().filename().string();
  struct Row {
    const char *cache;
    const char *xdg_value;
    const char *home_value;
    std::string path;  // empty: no folder, memory only
  } rows[] = {
      {nullptr, xdg.c_str(), home.c_str(), (xdg / spec_.title / "seamless" / name).string()},
      {"", nullptr, home.c_str(), (home / ".cache" / spec_.title / "seamless" / name).string()},
      {nullptr, "", home.c_str(), ""},
      {nullptr, nullptr, nullptr, ""},
  };
  int failed_writes = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    env_.set("PSX_RESIDENT_CACHE", row.cache);
    env_.set("XDG_CACHE_HOME", row.xdg_value);
    env_.set("HOME", row.home_value);
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    const nlohmann::json r = record();
    if (row.path.empty()) {
      ++failed_writes;
      EXPECT_EQ(r["state"], "prepared (memory only: no cache directory)");
      EXPECT_EQ(r["path"], "");
    } else {
      EXPECT_EQ(r["state"], "prepared");
      EXPECT_EQ(r["path"], row.path);
      EXPECT_TRUE(fs::exists(row.path));
    }
    EXPECT_EQ(fake_mods::counter("resident.cache_write_failed"), failed_writes);
  }
}

TEST_F(ResidentPrepare, WithoutAModPlanNothingIsCachedButTheFilesAreRead) {
  fake_mods::set_fingerprint("");
  PSXResidentPack *pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(record()["state"], "prepared (uncached: no mod plan)");
  EXPECT_EQ(record()["path"], "");
  EXPECT_EQ(fake_mods::file_reads(), 3);
  EXPECT_TRUE(folder_entries(dir_).empty()) << "no folder created";
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 1);
  EXPECT_EQ(fake_mods::counter("resident.cache_write_failed"), 0);
}

size_t failing_write(const void *, size_t, size_t, FILE *) { return 0; }

TEST_F(ResidentPrepare, AWriteFailureKeepsThePackInMemoryAndLeavesNoTemporaryFile) {
  ResidentFileOps ops;
  ops.write = failing_write;
  set_resident_file_ops(ops);
  PSXResidentPack *pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(psx_resident_file_count(pack), 3u);
  const std::string temp = expected_path().string() + "." + std::to_string(getpid()) + ".tmp";
  EXPECT_EQ(record()["state"], "prepared (memory only: cannot write " + temp + ")");
  EXPECT_TRUE(folder_entries(expected_path().parent_path()).empty());
  EXPECT_EQ(fake_mods::counter("resident.cache_write_failed"), 1);
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 1);
}

TEST_F(ResidentPrepare, StrictModeAndFailingStepsEndInTheFailedState) {
  fake_mods::set_fingerprint("");  // every preparation builds
  std::string upper = sha_a_;
  for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  files_[0].expected_sha256 = upper.c_str();
  PSXResidentPack *pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr) << "not strict: an upper-case hash only marks the file modified";
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 0u);
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);

  struct Row {
    const char *name;
    std::function<void()> setup;
    std::string error;
  } rows[] = {
      {"strict upper-case hash", [&] { spec_.strict = 1; }, "A.BIN: differs from the original disc"},
      {"strict wrong size", [&] { spec_.strict = 1, files_[0].expected_sha256 = sha_a_.c_str(),
                                  files_[0].expected_size = a_.size + 1; },
       "A.BIN: differs from the original disc"},
      {"derive fails", [&] { derive_ = Derive::fail_silent; }, "A.BIN: derive failed"},
      {"derive fails with text", [&] { derive_ = Derive::fail_with_text; }, "decoder refused the file"},
      {"derive names another file", [&] { derive_ = Derive::other_file; }, "A.BIN: derived blob names another file"},
      {"missing file", [&] { files_[1].path = "NOPE.BIN"; }, "not found on the disc"},
      {"too large", [&] { spec_.max_file_size = 4000; }, "unsupported size 5000"},
  };
  int failures = 0;
  for_each_row(rows, [&](const Row &row) {
    EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
    ++failures;
    const nlohmann::json r = record();
    EXPECT_EQ(r["state"], "failed");
    EXPECT_EQ(r["error"], row.error);
    EXPECT_EQ(r["files"], 0) << "no pack kept";
    EXPECT_EQ(fake_mods::counter("resident.prepare_failed"), failures);
  });
  EXPECT_EQ(fake_mods::counter("resident.prepared"), 1);
  EXPECT_EQ(fake_mods::counter("resident.invalid_spec"), 0);
}

TEST_F(ResidentPrepare, InvalidRequestsAnswerNullAndChangeNoRecord) {
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  const std::string before = status().dump();
  const std::string short_hash(63, 'a');
  struct Row {
    const char *name;
    std::function<void()> setup;
  } rows[] = {
      {"record size 71", [&] { spec_.record_size = 71; }},
      {"title with /", [&] { spec_.title = "a/b"; }},
      {"title with :", [&] { spec_.title = "a:b"; }},
      {"title with .", [&] { spec_.title = ".."; }},
      {"empty title", [&] { spec_.title = ""; }},
      {"bad format character", [&] { spec_.format = "stream v1"; }},
      {"format with /", [&] { spec_.format = "x/y"; }},
      {"63-character hash", [&] { files_[2].expected_sha256 = short_hash.c_str(); }},
      {"zero files", [&] { spec_.file_count = 0; }},
      {"null files", [&] { spec_.files = nullptr; }},
      {"empty path", [&] { files_[1].path = ""; }},
      {"strict 2", [&] { spec_.strict = 2; }},
  };
  int refused = 0;
  for_each_row(rows, [&](const Row &) {
    EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(fake_mods::counter("resident.invalid_spec"), ++refused);
    EXPECT_EQ(status().dump(), before);
  });
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  EXPECT_EQ(fake_mods::counter("resident.invalid_spec"), refused + 1);
  EXPECT_EQ(fake_mods::file_reads(), 3) << "nothing read for a refused request";
}

TEST_F(ResidentPrepare, ADifferentExpectedSizeGivesAnotherPackFile) {
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  const std::string first = record()["path"];
  files_[1].expected_size = 2139;
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  const std::string second = record()["path"];
  EXPECT_NE(first, second);
  EXPECT_EQ(second, expected_path().string());
  EXPECT_EQ(fake_mods::counter("resident.cache_rejected"), 0);
}

TEST_F(ResidentPrepare, TheStatusReportEscapesTitlesAndNeedsRoomForItsTerminator) {
  fake_mods::set_fingerprint("");
  char empty[4];
  ASSERT_EQ(psx_resident_status_json(empty, sizeof empty), 1);
  EXPECT_STREQ(empty, "[]");
  EXPECT_EQ(psx_resident_status_json(empty, 2), 0);
  EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);

  const std::string title = "say \"hi\"\x01\x1f end";
  spec_.title = title.c_str();
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  std::vector<char> buf(1 << 16);
  ASSERT_EQ(psx_resident_status_json(buf.data(), buf.size()), 1);
  const std::string text = buf.data();
  EXPECT_NE(text.find(R"("title":"say \"hi\"\u0001\u001f end")"), std::string::npos) << text;
  const nlohmann::json all = nlohmann::json::parse(text);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["title"], title);
  EXPECT_EQ(all[0]["format"], "stream_v1");
  EXPECT_TRUE(all[0]["ms"].is_number());
  std::vector<char> exact(text.size() + 1);
  EXPECT_EQ(psx_resident_status_json(exact.data(), exact.size()), 1);
  std::vector<char> short_by_one(text.size());
  EXPECT_EQ(psx_resident_status_json(short_by_one.data(), short_by_one.size()), 0);
}

}  // namespace
