// Card files the player cannot or should not have replaced: objects that are
// not regular files, read-only cards, cards reached through a symbolic link,
// and saves that fail. A failed save is told on the host once per run of
// failures and never loses or replaces the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;
using sio_test::file_bytes;
using sio_test::formatted;
using sio_test::write_file;

namespace {

using CardSaves = sio_test::CardDirTest;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CardSaves, NonRegularCardFilesLeaveTheSlotEmptyWithoutBlocking) {
  const fs::path fifo = fs::path(dir_) / "fifo.mcd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = fs::path(dir_) / "folder.mcd";
  fs::create_directories(folder);
  for (const fs::path& p : {fifo, folder, fs::path("/dev/zero")}) {
    SCOPED_TRACE(p.string());
    const std::string path = p.string();
    MemcardConfig cfg = {{{path.c_str(), 1}, {nullptr, 0}}};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.c_str(), &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_NE(err.find(path + " cannot be opened"), std::string::npos) << err;
    EXPECT_NE(err.find("slot left empty"), std::string::npos) << err;
    // Nothing was put in its place.
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    MemcardSummary summary;
    memcard_summary_path(path.c_str(), &summary);
    EXPECT_EQ(summary.exists, 0);
  }
}

TEST_F(CardSaves, ReadOnlyCardIsNeverReplacedAndTheFailureIsToldOnce) {
  const std::vector<uint8_t> original = formatted();
  write_file(card(1), original);
  ASSERT_EQ(::chmod(card(1).c_str(), 0444), 0);
  memcard_init(dir_.c_str());
  ASSERT_EQ(memcard_is_present(0), 1);

  const std::vector<uint8_t> data(128, 0x5A);
  testing::internal::CaptureStderr();
  ASSERT_EQ(memcard_write_sector(0, 64, data.data()), 0);
  EXPECT_NE(memcard_flush(0), 0);
  ASSERT_EQ(memcard_write_sector(0, 65, data.data()), 0);
  EXPECT_NE(memcard_flush(0), 0);
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(failed, "memory card 1 could not be saved to " + card(1).string() + " (the card file is read-only)"),
            1u)
      << failed;
  EXPECT_EQ(file_bytes(card(1)), original);
  struct stat st;
  ASSERT_EQ(::stat(card(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));

  // Writable again: the kept progress is saved, the mode stays the player's.
  ASSERT_EQ(::chmod(card(1).c_str(), 0640), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(0), 0);
  const std::string saved = testing::internal::GetCapturedStderr();
  EXPECT_NE(saved.find("memory card 1 saved to " + card(1).string() + " again"), std::string::npos) << saved;
  const std::vector<uint8_t> now = file_bytes(card(1));
  ASSERT_EQ(now.size(), original.size());
  EXPECT_EQ(std::vector<uint8_t>(now.begin() + 64 * 128, now.begin() + 66 * 128), std::vector<uint8_t>(256, 0x5A));
  ASSERT_EQ(::stat(card(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(CardSaves, SymlinkedCardIsSavedInItsTargetsFolder) {
  const fs::path saves = fs::path(dir_) / "saves";
  fs::create_directories(saves);
  write_file(saves / "real.mcd", formatted());
  fs::create_directories(fs::path(dir_) / "cards");
  const fs::path link = fs::path(dir_) / "cards" / "card1.mcd";
  fs::create_symlink(saves / "real.mcd", link);
  memcard_init((fs::path(dir_) / "cards").c_str());
  ASSERT_EQ(memcard_is_present(0), 1);

  const std::vector<uint8_t> data(128, 0x77);
  ASSERT_EQ(memcard_write_sector(0, 100, data.data()), 0);
  ASSERT_EQ(memcard_flush(0), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), saves / "real.mcd");
  const std::vector<uint8_t> target = file_bytes(saves / "real.mcd");
  ASSERT_EQ(target.size(), size_t(MEMCARD_IMAGE_BYTES));
  EXPECT_EQ(std::vector<uint8_t>(target.begin() + 100 * 128, target.begin() + 101 * 128), data);
  // No temporary is left anywhere.
  EXPECT_EQ(names_in(saves), std::vector<std::string>{"real.mcd"});
  EXPECT_EQ(names_in(fs::path(dir_) / "cards"), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

// Each way a save can fail, injected through the file-operation seam: one
// host line per run of failures, the card file untouched, no temporary left.
TEST_F(CardSaves, EveryFailedSaveStepIsToldOncePerEpisode) {
  struct Step {
    const char* name;
    void (*inject)(MemcardFileOps&);
    const char* reason;
  };
  const Step steps[] = {
      {"create", [](MemcardFileOps& o) { o.open_exclusive = [](const char*) { errno = ENOSPC; return -1; }; },
       "cannot create a file beside it"},
      {"write", [](MemcardFileOps& o) { o.write = [](const void*, size_t, FILE*) -> size_t { errno = ENOSPC; return 0; }; },
       "cannot write"},
      {"sync", [](MemcardFileOps& o) { o.sync = [](FILE*) { errno = EIO; return -1; }; }, "cannot flush to disk"},
      {"rename", [](MemcardFileOps& o) { o.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; },
       "cannot replace the card file"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> original = formatted();
    write_file(card(1), original);
    memcard_set_file_ops(nullptr);
    memcard_init(dir_.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    MemcardFileOps ops = memcard_default_file_ops();
    s.inject(ops);
    memcard_set_file_ops(&ops);
    const std::vector<uint8_t> data(128, 0x33);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(memcard_write_sector(0, 70 + i, data.data()), 0);
      EXPECT_NE(memcard_flush(0), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "memory card 1 could not be saved"), 1u) << err;
    EXPECT_NE(err.find(s.reason), std::string::npos) << err;
    EXPECT_EQ(file_bytes(card(1)), original);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
    memcard_set_file_ops(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("saved to"), std::string::npos);
  }
}

}  // namespace
