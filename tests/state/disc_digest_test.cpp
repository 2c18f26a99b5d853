// Disc digests on real files, every digest cross-checked with sha256sum
// (cue digests composed from sha256sum's answers as the format says), the
// digest cache file (appended lines, the last match counts, a touched file
// gets a new line, no cache writes nothing), the spot digest, a cancel from a
// second thread, and the holder's roster and BIOS name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/disc_digest.h"
#include "support/child_process.h"

namespace disc_digest_test {

namespace fs = std::filesystem;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

class DiscDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_disc_digest_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    disc_digest_cache_set_path("");
    disc_digest_cache_cancel(0);
  }
  void TearDown() override {
    disc_digest_cache_set_path("");
    fs::remove_all(dir_);
  }
  std::string put(const std::string &name, const std::string &bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // sha256sum's answer for a file.
  std::string sha256sum(const std::string &path) {
    ChildOptions o;
    o.stdout_path = dir_ / "sum.out";
    ChildProcess child({"/usr/bin/sha256sum", "-b", path}, o);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(60)), 0);
    std::ifstream in(o.stdout_path);
    std::string hex;
    in >> hex;
    return hex;
  }
  std::string sha256_of_text(const std::string &text) { return sha256sum(put("composed.txt", text)); }
  static std::string hex(const uint8_t d[32]) {
    char h[65];
    digest_hex(d, 32, h);
    return h;
  }
  fs::path dir_;
};

TEST_F(DiscDigest, CueSheetsAndImageFilesAgainstSha256sum) {
  const std::string track1 = put("Track 1.bin", std::string(5000, 'a'));
  const std::string track2 = put("t2.bin", std::string(70000, 'b'));
  struct Case {
    const char *name;
    std::string cue;               // empty: hash track1 as an image file
    std::vector<std::string> tracks;  // expected tracks, in order
    const char *error;
  };
  const std::vector<Case> cases = {
      {"plain", "FILE \"Track 1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n", {track1}, nullptr},
      {"lower case", "file \"Track 1.bin\" binary\n", {track1}, nullptr},
      {"two tracks and a BOM", "\xEF\xBB\xBF  FILE \"Track 1.bin\" BINARY\nFILE \"t2.bin\" BINARY  \n",
       {track1, track2}, nullptr},
      {"FILENAME is another word", "FILENAME x\nFILE \"t2.bin\" BINARY\n", {track2}, nullptr},
      {"FILE followed by a colon", "FILE:\"t2.bin\" BINARY\n", {}, "cue FILE line is not a quoted BINARY track"},
      {"WAVE track", "FILE \"t2.bin\" WAVE\n", {}, "cue FILE line is not a quoted BINARY track"},
      {"unquoted name", "FILE t2.bin BINARY\n", {}, "cue FILE line is not a quoted BINARY track"},
      {"something behind BINARY", "FILE \"t2.bin\" BINARY x\n", {}, "cue FILE line is not a quoted BINARY track"},
      {"no FILE line", "REM nothing\nTRACK 01 AUDIO\n", {}, "cue sheet has no tracks"},
      {"missing track", "FILE \"gone.bin\" BINARY\n", {}, "cannot read a cue track"},
      {"track path too long", "FILE \"" + std::string(4095, 'n') + "\" BINARY\n", {}, "cue track path too long"},
      {"image file", "", {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.cue.empty() ? track1 : put("disc.CUE", c.cue);
    uint32_t kind = 0;
    uint8_t digest[32] = {};
    const char *error = disc_digest_path(path.c_str(), &kind, digest, 0);
    if (c.error) {
      EXPECT_STREQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, nullptr);
    if (c.cue.empty()) {
      EXPECT_EQ(kind, DISC_DIGEST_FILE);
      EXPECT_EQ(hex(digest), sha256sum(track1));
      continue;
    }
    EXPECT_EQ(kind, DISC_DIGEST_CUE);
    std::string text = sha256sum(path);
    for (const std::string &t : c.tracks) text += "\n" + sha256sum(t);
    EXPECT_EQ(hex(digest), sha256_of_text(text));
    // The cache-backed hasher gives the same digest.
    disc_digest_cache_set_path((dir_ / "cache.tsv").c_str());
    uint8_t cached[32] = {};
    ASSERT_EQ(disc_digest_path(path.c_str(), &kind, cached, 1), nullptr);
    EXPECT_EQ(hex(cached), hex(digest));
    disc_digest_cache_set_path("");
  }
  uint32_t kind = 0;
  uint8_t digest[32];
  EXPECT_STREQ(disc_digest_path("", &kind, digest, 0), "no disc is mounted");
  EXPECT_STREQ(disc_digest_path((dir_ / "none.bin").c_str(), &kind, digest, 1), "cannot read the disc image");
  const std::string big_cue = put("big.cue", std::string(1048577, ' '));
  EXPECT_STREQ(disc_digest_path(big_cue.c_str(), &kind, digest, 0), "cannot read the cue sheet");
}

std::vector<std::string> lines_of(const fs::path &p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(DiscDigest, TheCacheFileIsAppendedAndItsLastMatchingLineCounts) {
  const std::string image = put("game.bin", std::string(200000, 'g'));
  const fs::path cache = dir_ / "disc_digests.tsv";
  uint8_t d[32];
  // No cache path: the full hasher, nothing written.
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
  EXPECT_EQ(hex(d), sha256sum(image));
  EXPECT_FALSE(fs::exists(cache));

  disc_digest_cache_set_path(cache.c_str());
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
  std::vector<std::string> lines = lines_of(cache);
  ASSERT_EQ(lines.size(), 1u);
  const std::string full = sha256sum(image);
  EXPECT_NE(lines[0].find("\t" + full + "\t" + image), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("200000\t", 0), 0u) << lines[0];

  // A later line for the same file wins (and proves the cache is read).
  const std::string fake(64, 'c');
  std::string forged = lines[0];
  forged.replace(forged.find(full), 64, fake);
  {
    std::ofstream out(cache, std::ios::app);
    out << "garbage line\n" << forged << "\r\n";
  }
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
  EXPECT_EQ(hex(d), fake);
  EXPECT_EQ(lines_of(cache).size(), 3u);

  // Touching the file: no line matches, a new one is appended and used.
  fs::last_write_time(image, fs::last_write_time(image) + std::chrono::hours(1));
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
  EXPECT_EQ(hex(d), full);
  lines = lines_of(cache);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find(full), std::string::npos);
}

TEST_F(DiscDigest, SpotDigestCoversTheFirstAndLast64KiB) {
  const fs::path cache = dir_ / "c.tsv";
  disc_digest_cache_set_path(cache.c_str());
  std::string big(65537, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  struct Case {
    const char *name;
    std::string bytes, spot_source;
  };
  const Case cases[] = {{"10 bytes", "0123456789", "0123456789"},
                        {"65,537 bytes", big, big.substr(0, 65536) + big.substr(1, 65536)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(cache);
    const std::string path = put("spot.bin", c.bytes);
    uint8_t d[32];
    ASSERT_EQ(disc_digest_cache_sha256(path.c_str(), d), 1);
    const std::vector<std::string> lines = lines_of(cache);
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream fields(lines[0]);
    std::string size, mtime, spot;
    std::getline(fields, size, '\t');
    std::getline(fields, mtime, '\t');
    std::getline(fields, spot, '\t');
    EXPECT_EQ(spot, sha256_of_text(c.spot_source).substr(0, 16));
  }
}

TEST_F(DiscDigest, ACancelFromAnotherThreadStopsWithinOnePiece) {
  const fs::path sparse = dir_ / "sparse.bin";
  {
    std::ofstream(sparse, std::ios::binary);
  }
  fs::resize_file(sparse, uint64_t(8) << 30);  // 8 GiB of holes
  std::atomic<int> result{-1};
  const uint64_t before = disc_digest_pieces_read();
  std::thread hasher([&] {
    uint8_t d[32];
    result = disc_digest_full_sha256(sparse.c_str(), d);
  });
  while (disc_digest_pieces_read() < before + 2) std::this_thread::yield();
  disc_digest_cache_cancel(1);
  const uint64_t at_cancel = disc_digest_pieces_read();
  hasher.join();
  disc_digest_cache_cancel(0);
  EXPECT_EQ(result.load(), 0);
  EXPECT_LE(disc_digest_pieces_read(), at_cancel + 1);
  EXPECT_LT(disc_digest_pieces_read() - before, uint64_t(8) << 10);
  uint32_t kind = 0;
  uint8_t d[32];
  disc_digest_cache_cancel(1);
  EXPECT_STREQ(disc_digest_path(put("small.bin", "abc").c_str(), &kind, d, 0), "cannot read the disc image");
  EXPECT_EQ(disc_digest_cache_cancel(0), 0);
}

TEST_F(DiscDigest, HolderRosterAndBiosName) {
  const std::string a = put("a.bin", "A"), b = put("b.bin", "B");
  const char *two[] = {a.c_str(), b.c_str()};
  ASSERT_EQ(input_route_session_set_disc_roster(two, 2), 1);
  EXPECT_EQ(input_route_roster_count(), 2);
  EXPECT_STREQ(input_route_roster_path(2), b.c_str());
  EXPECT_EQ(input_route_roster_path(3), nullptr);
  const char *nine[9] = {};
  for (auto &p : nine) p = a.c_str();
  EXPECT_EQ(input_route_session_set_disc_roster(nine, 9), 0);
  EXPECT_EQ(input_route_roster_count(), 0);
  const char *empty[] = {a.c_str(), ""};
  EXPECT_EQ(input_route_session_set_disc_roster(empty, 2), 0);
  const std::string long_path(4096, 'p');
  const char *too_long[] = {long_path.c_str()};
  EXPECT_EQ(input_route_session_set_disc_roster(too_long, 1), 0);
  EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 0), 1);

  const struct {
    const char *bios, *name;
  } names[] = {{"/bios/dir\\scph1001.v2.bin", "scph1001.v2"}, {"/x/.hidden", ".hidden"}, {"plain", "plain"}};
  for (const auto &n : names) {
    input_route_session_set_product("SLUS_000.01", a.c_str(), n.bios);
    EXPECT_STREQ(input_route_identity_bios_name(), n.name);
  }
  uint32_t kind = 0;
  uint8_t d[32];
  ASSERT_EQ(input_route_identity_full_digest(&kind, d), nullptr);
  EXPECT_EQ(hex(d), sha256sum(a));
  // Setting the disc drops the cached digest.
  input_route_session_set_disc("SLUS_000.02", b.c_str());
  ASSERT_EQ(input_route_identity_full_digest(&kind, d), nullptr);
  EXPECT_EQ(hex(d), sha256sum(b));
  EXPECT_TRUE(word_ci("file \"x\"", "FILE"));
  EXPECT_FALSE(word_ci("FIL", "FILE"));
}

}  // namespace disc_digest_test
