// Start refusals: folder stripping, the JSON forms of the start-status record
// and the one-program-per-folder lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/start_status.h"
#include "app_fixture.h"
#include "debug/crash_trace.h"

namespace {

using kelvantor::apptest::TempTree;
namespace fs = std::filesystem;

std::string stripped(const char *text, size_t capacity = 1024) {
  std::string buf(capacity, '\x7f');
  psx_start_refusal_without_folders(buf.data(), capacity, text);
  return std::string(buf.c_str());
}

std::string refusal_json(size_t size = 4096) {
  std::string buf(size, '\x7f');
  const size_t n = psx_start_refusal_json(buf.data(), size);
  EXPECT_EQ(n, std::strlen(buf.c_str()));
  return std::string(buf.c_str());
}

class StartStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    start_status_reset_for_tests();
    command_line_reset_for_tests();
  }
  void TearDown() override { start_status_reset_for_tests(); }
};

TEST(FolderStripping, KeepsFileNamesOfEveryPathShape) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"Selected:\n/home/player/Games/disc.cue", "Selected:\ndisc.cue"},
      {"cannot open C:\\Games\\disc.bin: not found", "cannot open disc.bin: not found"},
      {"1/2 done", "1/2 done"},
      {"a/b and c/d", "a/b and c/d"},
      {"\\\\server\\share\\game.cue", "game.cue"},
      {"see /opt/kv/bios/x.bin now", "see x.bin now"},
      {"path=\"/var/lib/disc.cue\"", "path=\"disc.cue\""},
      {"(/a/b.bin)", "(b.bin)"},
      {"only /root", "only /root"},
      {"two // slashes/x", "two // slashes/x"},
      {"D:/games/x.iso", "x.iso"},
      {"xC:\\a\\b.bin", "xC:\\a\\b.bin"},
      {"line1\n\tfrom /mnt/cd/track.bin\nlast", "line1\n\tfrom track.bin\nlast"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(stripped(c.text), c.expected) << c.text;
}

TEST(FolderStripping, NullAndTinyDestinations) {
  psx_start_refusal_without_folders(nullptr, 10, "x");  // must not crash
  char one[1] = {'z'};
  psx_start_refusal_without_folders(one, 1, "abc");
  EXPECT_EQ(one[0], '\0');
  char untouched[4] = {'q', 'q', 'q', 'q'};
  psx_start_refusal_without_folders(untouched, 0, "abc");
  EXPECT_EQ(untouched[0], 'q');
  EXPECT_EQ(stripped(nullptr), "");
  EXPECT_EQ(stripped("abcdef", 4), "abc");
  EXPECT_EQ(stripped("ab\n/x/y/zz.cue", 5), "ab\nz");
}

TEST_F(StartStatus, RefusalJsonEscapesAndFirstRefusalWins) {
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);
  EXPECT_EQ(refusal_json(), "null");
  EXPECT_EQ(psx_start_refusal_set("", "t", "m"), 0);
  EXPECT_EQ(psx_start_refusal_set(nullptr, "t", "m"), 0);
  EXPECT_EQ(psx_start_refusal_set("no_disc", "Title \"q\"", "a\tb\r\nc\\d /home/p/x/y.cue \x01 \xff caf\xc3\xa9"), 1);
  EXPECT_EQ(psx_start_refusal_set("no_bios", "other", "other"), 0);
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
  EXPECT_EQ(refusal_json(),
            "{\"kind\": \"no_disc\", \"title\": \"Title \\\"q\\\"\", \"message\": \"a b\\nc\\\\d y.cue   \\u00ff "
            "caf\xc3\xa9\"}");
}

TEST_F(StartStatus, JsonKeepsOnlyWellFormedUtf8) {
  // Overlong, surrogate, above U+10FFFF, truncated and stray continuation bytes.
  psx_start_refusal_set("k", "", "\xe0\x80\x80|\xed\xa0\x80|\xf4\x90\x80\x80|\xc3|\x80|\xf0\x9f\x98\x80");
  EXPECT_EQ(refusal_json(),
            "{\"kind\": \"k\", \"title\": \"\", \"message\": \"\\u00e0\\u0080\\u0080|\\u00ed\\u00a0\\u0080|"
            "\\u00f4\\u0090\\u0080\\u0080|\\u00c3|\\u0080|\xf0\x9f\x98\x80\"}");
}

TEST_F(StartStatus, SmallBuffersFallBackToNullOrEmpty) {
  char buf[8];
  EXPECT_EQ(psx_start_refusal_json(nullptr, 10), 0u);
  EXPECT_EQ(psx_start_refusal_json(buf, 0), 0u);
  EXPECT_EQ(psx_start_refusal_json(buf, 4), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psx_start_refusal_json(buf, 5), 4u);
  EXPECT_STREQ(buf, "null");
  psx_start_refusal_set("no_disc", "No disc selected", "No disc image was selected.");
  const std::string full = refusal_json();
  EXPECT_EQ(refusal_json(full.size() + 1), full);
  EXPECT_EQ(refusal_json(full.size()), "null");  // one byte short of the terminator
  EXPECT_EQ(refusal_json(9), "null");
  EXPECT_EQ(refusal_json(4), "");
}

TEST_F(StartStatus, LauncherRowsAndReset) {
  std::string buf(512, '\0');
  EXPECT_EQ(psx_start_launcher_status_json(buf.data(), buf.size()), 4u);
  EXPECT_STREQ(buf.c_str(), "null");
  psx_start_note_launcher("disc", "verdict=ok /home/me/d/game.cue");
  psx_start_note_launcher("other", "ignored");
  psx_start_note_launcher(nullptr, "ignored");
  psx_start_launcher_status_json(buf.data(), buf.size());
  EXPECT_STREQ(buf.c_str(), "{\"bios\": \"\", \"disc\": \"verdict=ok game.cue\"}");
  psx_start_refusal_set("no_bios", "t", "m");
  psx_start_refusal_reset();
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);
  psx_start_launcher_status_json(buf.data(), buf.size());
  EXPECT_STREQ(buf.c_str(), "null");
  // After a reset a new refusal is recorded again.
  EXPECT_EQ(psx_start_refusal_set("mods", "t", "m"), 1);
}

TEST_F(StartStatus, TruncatesLongFieldsToTheirBuffers) {
  const std::string kind(100, 'k');
  const std::string title(300, 't');
  const std::string message(3000, 'm');
  psx_start_refusal_set(kind.c_str(), title.c_str(), message.c_str());
  EXPECT_EQ(std::string(psx_start_refusal_kind()), std::string(47, 'k'));
  EXPECT_EQ(refusal_json(), "{\"kind\": \"" + std::string(47, 'k') + "\", \"title\": \"" + std::string(95, 't') +
                                "\", \"message\": \"" + std::string(1023, 'm') + "\"}");
}

TEST_F(StartStatus, RefuseStartUsesThePlayerMessagePostedSinceTheStep) {
  uint32_t seq = player_message_seq();
  refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.", seq);
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
  EXPECT_NE(refusal_json().find("\"title\": \"No disc selected\""), std::string::npos);
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");

  start_status_reset_for_tests();
  seq = player_message_seq();
  player_message_post("Disc Image Not Found", "cannot open\n\nSelected path:\n/srv/games/a b/disc.cue");
  refuse_start("no_disc", "No disc selected", "generic", seq);
  EXPECT_EQ(refusal_json(), "{\"kind\": \"no_disc\", \"title\": \"Disc Image Not Found\", \"message\": "
                            "\"cannot open\\n\\nSelected path:\\ndisc.cue\"}");
}

// The lock stays held for the rest of the process once taken: every test
// starts and ends with this process holding none.
class ProgramLock : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    program_set_lock_forget_for_tests();
  }
  void TearDown() override {
    program_set_lock_forget_for_tests();
    TempTree::TearDown();
  }
};

TEST_F(ProgramLock, RefusesUnusableFolders) {
  EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
  EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
  EXPECT_EQ(psx_program_set_lock_acquire((root() / "missing" / "deeper").c_str()), -1);
}

// A child process tries the folder (given with and without a trailing
// slash) while this process holds it.
TEST_F(ProgramLock, SecondProcessOnTheSameFolderIsRefused) {
  const std::string folder = root().string();
  const auto child_try = [](const std::string &f) {
    const pid_t pid = fork();
    if (pid == 0) {
      program_set_lock_forget_for_tests();
      _exit(psx_program_set_lock_acquire(f.c_str()) + 10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status) - 10;
  };
  EXPECT_EQ(child_try(folder), 1);  // free before this process takes it
  ASSERT_EQ(psx_program_set_lock_acquire((folder + "/").c_str()), 1);
  EXPECT_TRUE(fs::exists(root() / ".program-set.lock"));
  EXPECT_EQ(child_try(folder), 0);
  EXPECT_EQ(child_try(folder + "/"), 0);
  EXPECT_EQ(psx_program_set_lock_acquire(folder.c_str()), 1);  // already held here
}

}  // namespace
