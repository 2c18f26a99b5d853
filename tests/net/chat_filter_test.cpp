#include "net/chat_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The neutral list of these tests: an ordinary word, one that matches
// anywhere, an accented one, a Cyrillic one, a short one (no separators
// between its letters) and one with a doubled letter.
const char kChatTestWords[] = "badword\n~xyz\ncrème\nплохой\ncat\nboo\n";

int chat_use_test_words() { return tnet_chat_filter_use_words_for_test(kChatTestWords, sizeof kChatTestWords - 1); }

std::string chat_filtered(const std::string &text, int *matches) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  *matches = tnet_chat_filter_apply(buf.data(), buf.size());
  return std::string(buf.data());
}

fs::path chat_temp_dir(const char *leaf) {
  const char *tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / (std::string(leaf) + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void chat_write(const fs::path &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// ---- the filter ----

TEST(ChatFilter, MasksListedWordsAsTheRulesSay) {
  ASSERT_EQ(chat_use_test_words(), 6);
  ASSERT_EQ(tnet_chat_filter_enabled(), 1);
  struct Case {
    const char *name;
    std::string text;
    std::string want;
    int matches;
  };
  const std::string over_long = "badword" + std::string(1018, ' ');  // 1025 characters
  const std::string at_limit = "badword" + std::string(1017, ' ');   // 1024
  const Case cases[] = {
      {"plain", "a badword here", "a ******* here", 1},
      {"capitals", "BADWORD", "*******", 1},
      {"accents shrink to one byte each", "BÀDWÖRD!", "*******!", 1},
      {"fullwidth letters", "\xEF\xBD\x82\xEF\xBD\x81\xEF\xBD\x84\xEF\xBD\x97\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x84",
       "*******", 1},
      {"look-alike digits", "b4dw0rd", "*******", 1},
      {"listed accented word, written plain", "CREME brulee", "***** brulee", 1},
      {"listed Cyrillic word in capitals", "это ПЛОХОЙ", "это ******", 1},
      {"separators inside a long word", "b.a.d w-o_r'd!", "*************!", 1},
      {"no separators inside a short word", "c.a.t", "c.a.t", 0},
      {"stretched last letter", "badwordddd ok", "********** ok", 1},
      {"doubled letter needs both", "bo boooo", "bo *****", 1},
      {"inside a longer word", "abadword badwords", "abadword badwords", 0},
      {"a capital before counts as a boundary", "Xbadword", "X*******", 1},
      {"anywhere word inside others", "abcxyzdef XYZ", "abc***def ***", 2},
      {"two matches", "cat and badword", "*** and *******", 2},
      {"nothing listed", "hello there", "hello there", 0},
      {"1024 characters", at_limit, "*******" + std::string(1017, ' '), 1},
      {"1025 characters are left alone", over_long, over_long, 0},
      {"stray byte before a word", "\xFF badword", "? *******", 1},
      {"stray byte alone is rewritten", "\xFFhello", "?hello", 0},
      {"stray byte cannot hide a word", "bad\xC3word", "bad?word", 0},
      {"overlong form is a stray byte", "\xC1\x81 cat", "?? ***", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int matches = -1;
    EXPECT_EQ(chat_filtered(c.text, &matches), c.want);
    EXPECT_EQ(matches, c.matches);
  }
}

TEST(ChatFilter, BufferEdgesAndCopy) {
  ASSERT_EQ(chat_use_test_words(), 6);
  EXPECT_EQ(tnet_chat_filter_apply(nullptr, 10), 0);
  char empty[4] = "";
  EXPECT_EQ(tnet_chat_filter_apply(empty, sizeof empty), 0);
  char one[1] = {'x'};
  EXPECT_EQ(tnet_chat_filter_apply(one, 0), 0);
  EXPECT_EQ(one[0], 'x');
  // No NUL within the buffer: the whole buffer is the text, and the masked
  // text keeps room for the NUL by dropping its last character.
  char exact[7];
  std::memcpy(exact, "badword", 7);
  EXPECT_EQ(tnet_chat_filter_apply(exact, sizeof exact), 1);
  EXPECT_STREQ(exact, "******");

  char dst[9];
  EXPECT_EQ(tnet_chat_filter_copy("badword and more", dst, sizeof dst), 1);
  EXPECT_STREQ(dst, "******* ");
  EXPECT_EQ(tnet_chat_filter_copy(nullptr, dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(tnet_chat_filter_copy("x", nullptr, 4), 0);
  EXPECT_EQ(tnet_chat_filter_copy("x", dst, 0), 0);
  // A cut never splits a character: "é" needs two bytes and only one fits.
  char small[4];
  EXPECT_EQ(tnet_chat_filter_copy("ab\xC3\xA9", small, sizeof small), 0);
  EXPECT_STREQ(small, "ab");
}

TEST(ChatFilter, SwitchedOffOrWithoutWordsChangesNothing) {
  ASSERT_EQ(tnet_chat_filter_use_words_for_test("", 0), 0);
  EXPECT_EQ(tnet_chat_filter_enabled(), 0);
  int matches = -1;
  EXPECT_EQ(chat_filtered("badword \xFF", &matches), "badword \xFF");
  EXPECT_EQ(matches, 0);
}

// Run by CTest once per value of TNET_CHAT_FILTER, each in its own process
// (tests/net/extra.cmake); KV_CHAT_FILTER_EXPECT is 1 when the filter must
// stay on. Without it (no switch in the environment) the filter is on.
TEST(ChatFilterSwitchEnv, FollowsTheProcessEnvironment) {
  const char *want = std::getenv("KV_CHAT_FILTER_EXPECT");
  const bool on = want ? std::atoi(want) != 0 : true;
  ASSERT_EQ(chat_use_test_words(), 6);
  EXPECT_EQ(tnet_chat_filter_enabled(), on ? 1 : 0);
  EXPECT_EQ(tnet_chat_filter_word_count(), 6);
  int matches = -1;
  EXPECT_EQ(chat_filtered("a badword", &matches), on ? "a *******" : "a badword");
  EXPECT_EQ(matches, on ? 1 : 0);
}

// ---- the word file ----

TEST(ChatWords, ShippedFileLoadsBesideTheProgramAndInTheSource) {
  const int shipped = tnet_chat_filter_use_file_for_test(KELVANTOR_SOURCE_DIR "/net/chat_words.txt");
  ASSERT_GT(shipped, 20);
  EXPECT_LE(shipped, 1024);
  EXPECT_EQ(tnet_chat_filter_enabled(), 1);
  int matches = -1;
  EXPECT_EQ(chat_filtered("what the FUCK", &matches), "what the ****");
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(chat_filtered("Scheiße und KURWA", &matches), "******* und *****");
  EXPECT_EQ(matches, 2);
  // The build puts the same file beside the test programs.
  EXPECT_EQ(tnet_chat_filter_reload_for_test(), shipped);
}

TEST(ChatWords, ReplacedMissingEmptyAndMalformedFiles) {
  const fs::path dir = chat_temp_dir("kv-chat-words");
  const fs::path file = dir / "chat_words.txt";

  chat_write(file, "badword\n");
  EXPECT_EQ(tnet_chat_filter_use_file_for_test(file.c_str()), 1);
  int matches = -1;
  EXPECT_EQ(chat_filtered("fuck badword", &matches), "fuck *******");

  EXPECT_EQ(tnet_chat_filter_use_file_for_test((dir / "missing.txt").c_str()), -1);
  EXPECT_EQ(tnet_chat_filter_enabled(), 0);
  EXPECT_EQ(chat_filtered("badword", &matches), "badword");
  EXPECT_EQ(matches, 0);

  chat_write(file, "");
  EXPECT_EQ(tnet_chat_filter_use_file_for_test(file.c_str()), 0);
  EXPECT_EQ(tnet_chat_filter_enabled(), 0);

  // The words that parse: spaces and CR dropped, a lone "~" and a line of
  // stray bytes are no words, stray bytes inside a word are skipped, letters
  // past the 32nd are ignored, an editor's byte-order mark is not a letter.
  chat_write(file, "\xEF\xBB\xBF" "b a d\r\n~\n\xFF\xFE\n\xFFgo\xFEod\n" + std::string(40, 'q') + "\n\n");
  EXPECT_EQ(tnet_chat_filter_use_file_for_test(file.c_str()), 3);
  EXPECT_EQ(chat_filtered("bad good", &matches), "*** ****");
  EXPECT_EQ(matches, 2);

  std::string many;
  for (int i = 0; i < 1100; ++i) many += "w" + std::to_string(i) + "\n";
  chat_write(file, many);
  EXPECT_EQ(tnet_chat_filter_use_file_for_test(file.c_str()), 1024);

  // Far larger than any list: refused whole, the filter stays off.
  chat_write(file, std::string(300 * 1024, 'a'));
  EXPECT_EQ(tnet_chat_filter_use_file_for_test(file.c_str()), -1);
  EXPECT_EQ(tnet_chat_filter_enabled(), 0);
  fs::remove_all(dir);
}

// ---- the chat report ----

nlohmann::json chat_report_json(const char *out, size_t len) {
  EXPECT_EQ(std::strlen(out), len);
  return nlohmann::json::parse(std::string(out, len));  // throws (fails the test) on bad JSON
}

TEST(ChatReport, BuildsJsonThatParsesBackToItsValues) {
  const TNetChatReportContext ctx{"Demo \"Game\"", "1.0\\2", "psx", "lobby.example:8765", "room\t7", "lobby"};
  const char *ids[] = {"m1", nullptr, "", "m\n4"};
  char out[2048];
  const size_t len = tnet_chat_report_build(out, sizeof out, ids, 4, "spam", "line one\nline\x01two", &ctx);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(std::string(out, len).rfind(R"({"op":"chat_report","v":1,"reason":"spam",)", 0), 0u);
  const nlohmann::json j = chat_report_json(out, len);
  EXPECT_EQ(j["op"], "chat_report");
  EXPECT_EQ(j["v"], 1);
  EXPECT_EQ(j["note"], "line one\nline\x01two");
  EXPECT_EQ(j["game"], "Demo \"Game\"");
  EXPECT_EQ(j["game_version"], "1.0\\2");
  EXPECT_EQ(j["platform"], "psx");
  EXPECT_EQ(j["server"], "lobby.example:8765");
  EXPECT_EQ(j["lobby"], "room\t7");
  EXPECT_EQ(j["scope"], "lobby");
  EXPECT_EQ(j["mids"], nlohmann::json::array({"m1", "m\n4"}));
  std::vector<std::string> order;
  for (auto it = j.begin(); it != j.end(); ++it) order.push_back(it.key());
  // nlohmann sorts keys; the text's own order is checked on the raw text.
  const std::string text(out, len);
  size_t at = 0;
  for (const char *key : {"\"reason\"", "\"note\"", "\"game\"", "\"game_version\"", "\"platform\"", "\"server\"",
                          "\"lobby\"", "\"scope\"", "\"mids\""}) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(order.size(), 11u);
}

TEST(ChatReport, DefaultsCutsAndInvalidText) {
  std::vector<const char *> ids;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("id" + std::to_string(i));
  for (const std::string &n : names) ids.push_back(n.c_str());
  const std::string long_id(200, 'i');
  ids[1] = long_id.c_str();
  // 600 bytes: "a" then two-byte letters, so byte 500 falls inside a letter.
  std::string note = "a";
  while (note.size() < 600) note += "\xC3\xA9";
  std::string big_game(1022, 'g');
  big_game += '"';  // its escape would be the 1024th and 1025th characters
  const TNetChatReportContext ctx{big_game.c_str(), "bad \xFF\xC3 utf", nullptr, nullptr, nullptr, nullptr};
  std::vector<char> out(8192);
  const size_t len = tnet_chat_report_build(out.data(), out.size(), ids.data(), 20, nullptr, note.c_str(), &ctx);
  ASSERT_GT(len, 0u);
  const nlohmann::json j = chat_report_json(out.data(), len);
  EXPECT_EQ(j["reason"], "other");
  EXPECT_EQ(j["note"].get<std::string>(), note.substr(0, 499));
  EXPECT_EQ(j["game"].get<std::string>(), std::string(1022, 'g'));
  EXPECT_EQ(j["game_version"], "bad \xEF\xBF\xBD\xEF\xBF\xBD utf");
  EXPECT_EQ(j["platform"], "");
  EXPECT_EQ(j["scope"], "");
  ASSERT_EQ(j["mids"].size(), 16u);
  EXPECT_EQ(j["mids"][1].get<std::string>(), std::string(95, 'i'));
  EXPECT_EQ(j["mids"][15], "id15");

  // A null context reads as all empty; an empty reason is "other".
  const char *one[] = {"x"};
  char small[256];
  const size_t n = tnet_chat_report_build(small, sizeof small, one, 1, "", nullptr, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(small, n),
            R"({"op":"chat_report","v":1,"reason":"other","note":"","game":"","game_version":"","platform":"",)"
            R"("server":"","lobby":"","scope":"","mids":["x"]})");
}

TEST(ChatReport, RefusalsAnswerZeroAndLeaveAnEmptyText) {
  const char *ids[] = {"m1"};
  const char *unusable[] = {nullptr, ""};
  struct Case {
    const char *name;
    size_t size;
    const char *const *ids;
    int count;
  };
  const Case cases[] = {
      {"no ids counted", 256, ids, 0},
      {"negative count", 256, ids, -1},
      {"null id array", 256, nullptr, 1},
      {"buffer under 64 bytes", 63, ids, 1},
      {"no usable id", 256, unusable, 2},
      {"text longer than the buffer", 100, ids, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[256];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(tnet_chat_report_build(out, c.size, c.ids, c.count, "spam", "a note", nullptr), 0u);
    EXPECT_EQ(out[0], '\0');
  }
  EXPECT_EQ(tnet_chat_report_build(nullptr, 256, ids, 1, "spam", "", nullptr), 0u);
  // The same report fits once the buffer holds its text and NUL.
  char out[256];
  const size_t len = tnet_chat_report_build(out, sizeof out, ids, 1, "spam", "a note", nullptr);
  ASSERT_GT(len, 100u);
  EXPECT_EQ(tnet_chat_report_build(out, len, ids, 1, "spam", "a note", nullptr), 0u);
  EXPECT_EQ(tnet_chat_report_build(out, len + 1, ids, 1, "spam", "a note", nullptr), len);
}

}  // namespace
