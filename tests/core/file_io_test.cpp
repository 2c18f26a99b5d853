// Whole-file reads and replacement (core/file_io.h): each kind of refusal is
// told apart and leaves the output untouched; a replacement leaves either the
// old file or the new one and never a temporary file beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "support/temp_path.h"

namespace file_io_test {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = kelvantor::test::temp_path("file_io_XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string put(const std::string &name, const std::string &bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names in the scratch folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FileIo, ReadTellsEachRefusalApartAndLeavesTheOutputUntouched) {
  const std::string ten = put("ten", "0123456789");
  const std::string empty = put("empty", "");
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(dir_ / "folder"));
  struct Case {
    const char *name;
    std::string path;
    uint64_t limit;
    FileRead want;
    std::string bytes;  // what a successful read returns
  };
  const Case cases[] = {
      {"whole file, no limit", ten, 0, FileRead::ok, "0123456789"},
      {"exactly at the limit", ten, 10, FileRead::ok, "0123456789"},
      {"one byte over the limit", ten, 9, FileRead::too_large, ""},
      {"empty file", empty, 0, FileRead::ok, ""},
      {"missing file", (dir_ / "absent").string(), 0, FileRead::missing, ""},
      {"missing folder", (dir_ / "absent" / "file").string(), 0, FileRead::missing, ""},
      {"path through a file", ten + "/file", 0, FileRead::missing, ""},
      {"folder", (dir_ / "folder").string(), 0, FileRead::failed, ""},
      {"fifo without a writer", fifo, 0, FileRead::failed, ""},
      {"empty path", "", 0, FileRead::failed, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "previous";
    std::vector<uint8_t> bytes = {0xAB};
    std::string why;
    EXPECT_EQ(file_read_whole(c.path, text, c.limit, &why), c.want);
    EXPECT_EQ(file_read_whole(c.path, bytes, c.limit), c.want);
    if (c.want == FileRead::ok) {
      EXPECT_EQ(text, c.bytes);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    } else {
      EXPECT_EQ(text, "previous");
      EXPECT_EQ(bytes, std::vector<uint8_t>{0xAB});
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(FileIo, ReplaceWritesANewFileAndOverwritesAnOldOneLeavingNoTemporary) {
  const fs::path dest = dir_ / "settings.ini";
  std::string error;
  ASSERT_TRUE(file_replace(dest, "first\n", &error)) << error;
  EXPECT_EQ(contents(dest), "first\n");
  ASSERT_TRUE(file_replace(dest, std::string("sec\0ond", 7), &error, {.sync = true})) << error;
  EXPECT_EQ(contents(dest), std::string("sec\0ond", 7));
  ASSERT_TRUE(file_replace(dest, "", &error)) << error;
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.ini"});
}

// The writer sees its temporary file beside the destination under the name
// the options give, while the destination still holds the old content.
TEST_F(FileIo, ReplaceWritesThroughTheNamedTemporaryInTheSameFolder) {
  const fs::path dest = put("card.mcd", "old");
  const std::string pid_temp = dest.string() + "." + std::to_string(static_cast<long long>(::getpid())) + ".tmp";
  struct Case {
    std::string_view suffix;
    std::string temp;
  };
  const Case cases[] = {{"", pid_temp}, {".tmp", dest.string() + ".tmp"}, {".part", dest.string() + ".part"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.temp);
    bool temp_seen = false;
    std::string old_seen;
    const bool ok = file_replace_with(dest,
                                      [&](std::FILE *f) {
                                        temp_seen = fs::exists(c.temp);
                                        old_seen = contents(dest);
                                        return std::fputs("new", f) >= 0;
                                      },
                                      nullptr, {.temp_suffix = c.suffix});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(temp_seen);
    EXPECT_EQ(old_seen, "old");
    EXPECT_EQ(contents(dest), "new");
    EXPECT_FALSE(fs::exists(c.temp));
    put("card.mcd", "old");
  }
}

// Each way a replacement can fail keeps what was at the destination and
// removes the temporary file.
TEST_F(FileIo, FailedReplaceKeepsTheOldDestinationAndRemovesTheTemporary) {
  const fs::path file = put("keep.txt", "kept");
  ASSERT_TRUE(fs::create_directory(dir_ / "folder"));
  ASSERT_TRUE(fs::create_directory(dir_ / "folder" / "inner"));
  struct Case {
    const char *name;
    fs::path dest;
    bool writer_ok;
    std::string error;  // empty: any message
  };
  const Case cases[] = {
      {"writer fails", file, false, "temporary write failed"},
      {"destination is a folder", dir_ / "folder", true, ""},
      {"folder does not exist", dir_ / "absent" / "x.txt", true, "temporary write failed"},
      {"no file name", dir_ / "folder" / "", true, "destination has no filename"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(file_replace_with(
        c.dest, [&](std::FILE *f) { return std::fputs("partial", f) >= 0 && c.writer_ok; }, &error));
    if (c.error.empty()) EXPECT_FALSE(error.empty());
    else EXPECT_EQ(error, c.error);
    EXPECT_EQ(contents(file), "kept");
    EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inner"));
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "keep.txt"}));
  }
}

TEST_F(FileIo, PrivateReplaceCreatesItsTemporaryWithTheModeWhateverTheUmask) {
  const fs::path dest = dir_ / "private";
  std::ofstream(dest) << "old";
  ::chmod(dest.c_str(), 0644);
  // A link planted at the temporary's name is replaced, never written through.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "victim";
  fs::create_symlink(victim, dir_ / "private.tmp");
  FileReplaceOptions options;
  options.mode = 0600;
  options.temp_suffix = ".tmp";
  const mode_t old_mask = ::umask(0);
  std::string error;
  const bool ok = file_replace(dest, "new", &error, options);
  ::umask(old_mask);
  ASSERT_TRUE(ok) << error;
  struct stat st;
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(dest), "new");
  EXPECT_EQ(contents(victim), "victim");
  EXPECT_EQ(names(), (std::vector<std::string>{"private", "victim"}));
}

}  // namespace
}  // namespace file_io_test
