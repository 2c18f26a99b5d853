// The disc roster relocation file: a valid file relocates the roster; every
// broken rule rejects the whole file and leaves the roster as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/disc_relocation.h"

namespace {

namespace fs = std::filesystem;
namespace rel = psx_tas_disc_relocation;

const std::string kState(64, 'a'), kRoute = std::string(63, '0') + "f";
const std::string kDisc1 = std::string(64, '1'), kDisc2 = std::string(64, '2');

class Relocation : public ::testing::Test {
 protected:
  void SetUp() override {
    file = fs::temp_directory_path() / ("kv_reloc_" + std::to_string(::getpid()) + ".txt");
    digests = {{"/new/disc1.cue", {kDisc1, 1}}, {"/new/disc2.cue", {kDisc2, 1}}, {"/new/track.bin", {kDisc2, 2}}};
  }
  void TearDown() override { fs::remove(file); }

  static std::string valid_text() {
    return "PSX-ROSTER-RELOCATION-1\n" + kState + "\n" + kRoute + "\n2\n1\t" + kDisc1 +
           "\t/old/disc1.cue\t/new/disc1.cue\n2\t" + kDisc2 + "\t/old/./disc2.cue\t/new/disc2.cue";
  }
  bool load(const std::string &text, std::vector<std::string> *out, const std::string &mounted = "/new/disc1.cue",
            std::vector<std::string> roster = {"/old/disc1.cue", "/old/disc2.cue"}) {
    std::ofstream(file, std::ios::binary) << text;
    auto fn = [this](const std::string &path, std::string *digest, int *kind) {
      const auto it = digests.find(path);
      if (it == digests.end()) return false;
      *digest = it->second.first;
      *kind = it->second.second;
      return true;
    };
    return rel::load(file.string(), kState, kRoute, roster, mounted, fn, out);
  }
  static std::string replace(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }

  fs::path file;
  std::map<std::string, std::pair<std::string, int>> digests;
};

TEST_F(Relocation, AValidFileReplacesTheRoster) {
  for (const std::string &text : {valid_text(), valid_text() + "\n"}) {
    std::vector<std::string> out;
    ASSERT_TRUE(load(text, &out));
    EXPECT_EQ(out, (std::vector<std::string>{"/new/disc1.cue", "/new/disc2.cue"}));
  }
  // The mounted path is compared lexically normalised.
  std::vector<std::string> out;
  EXPECT_TRUE(load(valid_text(), &out, "/new/../new/disc1.cue"));
}

TEST_F(Relocation, EveryBrokenRuleRejectsTheWholeFile) {
  const std::string v = valid_text();
  const std::string line2 = "2\t" + kDisc2 + "\t/old/./disc2.cue\t/new/disc2.cue";
  struct Case {
    const char *name;
    std::string text;
    std::string mounted = "/new/disc1.cue";
  };
  const Case cases[] = {
      {"fifth field", v + "\tmore"},
      {"trailing extra line", v + "\n\n"},
      {"trailing text line", v + "\nextra"},
      {"relative relocated path", replace(v, "\t/new/disc2.cue", "\tnew/disc2.cue")},
      {"count with a leading zero", replace(v, "\n2\n1\t", "\n02\n1\t")},
      {"carriage-return line ends", replace(v, "RELOCATION-1\n", "RELOCATION-1\r\n")},
      {"wrong magic", replace(v, "RELOCATION-1", "RELOCATION-2")},
      {"other state digest", replace(v, kState, std::string(64, 'b'))},
      {"upper-case image digest", replace(v, kDisc1, std::string(64, 'A'))},
      {"image digest mismatch", replace(v, "\t" + kDisc1, "\t" + kDisc2)},
      {"digest of a partial image", replace(replace(v, "/new/disc2.cue", "/new/track.bin"), kDisc2, kDisc2)},
      {"unreadable image", replace(v, "/new/disc2.cue", "/gone/disc2.cue")},
      {"position out of order", replace(v, "\n2\t" + kDisc2, "\n3\t" + kDisc2)},
      {"roster path differs", replace(v, "/old/./disc2.cue", "/old/disc3.cue")},
      {"relocated twice", replace(replace(v, "/new/disc2.cue", "/new/disc1.cue"), kDisc2 + "\t", kDisc1 + "\t")},
      {"mounted disc is not the first", v, "/new/disc2.cue"},
      {"missing disc line", v.substr(0, v.size() - line2.size() - 1)},
      {"NUL in a line", replace(v, "/old/disc1.cue", std::string("/old/disc1.cue\0", 15))},
      {"oversized file", v + "\n" + std::string(67200, 'x')},
  };
  for (const Case &c : cases) {
    std::vector<std::string> out = {"untouched"};
    EXPECT_FALSE(load(c.text, &out, c.mounted)) << c.name;
    EXPECT_EQ(out, std::vector<std::string>{"untouched"}) << c.name;
  }
}

TEST_F(Relocation, CallerInputsAreCheckedFirst) {
  std::vector<std::string> out;
  EXPECT_FALSE(load(valid_text(), &out, ""));                                 // no mounted disc
  EXPECT_FALSE(load(valid_text(), &out, "/new/disc1.cue", {}));               // empty roster
  EXPECT_FALSE(load(valid_text(), &out, "/new/disc1.cue", std::vector<std::string>(9, "/old/disc1.cue")));
  EXPECT_FALSE(rel::load(file.string(), "short", kRoute, {"/old/disc1.cue"}, "/new/disc1.cue",
                         [](const std::string &, std::string *, int *) { return true; }, &out));
  EXPECT_FALSE(rel::load((file.string() + ".missing"), kState, kRoute, {"/old/disc1.cue"}, "/new/disc1.cue",
                         [](const std::string &, std::string *, int *) { return true; }, &out));
}

TEST(RelocationHex, SixtyFourLowerCaseDigits) {
  EXPECT_TRUE(rel::hex64(std::string(64, 'f')));
  EXPECT_TRUE(rel::hex64(std::string(32, '0') + std::string(32, '9')));
  EXPECT_FALSE(rel::hex64(std::string(63, 'a')));
  EXPECT_FALSE(rel::hex64(std::string(65, 'a')));
  EXPECT_FALSE(rel::hex64(std::string(63, 'a') + "A"));
  EXPECT_FALSE(rel::hex64(std::string(63, 'a') + "g"));
}

}  // namespace
