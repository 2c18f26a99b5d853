// The launcher's controller switch written back into game.toml as text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/game_config.h"
#include "config/game_toml_writeback.h"
#include "config/user_settings.h"
#include "config_fixture.h"

namespace {

using namespace KelvantorV4;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string minimal_without_final_line_feed() {
  std::string t = kelvantor::test::kMinimalGame;
  t.pop_back();
  return t;
}

struct WriteBackCase {
  const char* name;
  std::string before;
  std::string after;
  bool value;
};

class WriteBackProject : public kelvantor::test::ConfigProject {
 protected:
  void TearDown() override {
    user_settings_set_file_ops(nullptr);
    ConfigProject::TearDown();
  }
  // Names in the project folder other than the ones a test made.
  std::string listing() {
    std::string out;
    for (const auto& e : fs::directory_iterator(root_)) out += e.path().filename().string() + ";";
    return out;
  }
};

class ControllerWriteBack : public WriteBackProject, public ::testing::WithParamInterface<WriteBackCase> {};

const std::string kGame = kelvantor::test::kMinimalGame;

const WriteBackCase kWriteBackCases[] = {
    {"KeyReplaced", kGame + "\n[controller]\nmultitap = true\nmultitap_analog = false\nlock_mode = true\n",
     kGame + "\n[controller]\nmultitap = true\nmultitap_analog = true\nlock_mode = true\n", true},
    {"IndentedLineWithCommentReplacedWhole",
     kGame + "\n[controller]\n  \tmultitap_analog=true   # four analog pads\nmultitap = true\n",
     kGame + "\n[controller]\nmultitap_analog = false\nmultitap = true\n", false},
    {"CommentedKeyLeftAlone",
     kGame + "\n[controller]\n# multitap_analog = false\nmultitap = true\n\n[video]\noffer_vulkan = true\n",
     kGame + "\n[controller]\n# multitap_analog = false\nmultitap = true\nmultitap_analog = true\n\n[video]\n"
             "offer_vulkan = true\n",
     true},
    {"LongerKeyNotMatched", kGame + "\n[controller]\nmultitap_analog_hint = \"x\"\n\n",
     kGame + "\n[controller]\nmultitap_analog_hint = \"x\"\nmultitap_analog = false\n\n", false},
    {"EmptyTableBeforeAnotherTable", kGame + "\n[controller]\n[video]\noffer_vulkan = false\n",
     kGame + "\n[controller]\nmultitap_analog = true\n[video]\noffer_vulkan = false\n", true},
    {"NoTableNoFinalLineFeed", minimal_without_final_line_feed(),
     minimal_without_final_line_feed() + "\n\n[controller]\nmultitap_analog = true\n", true},
    {"CrlfInLfOut", crlf(kGame + "\n[controller]\nmultitap_analog = true # on\nmultitap = false\n"),
     kGame + "\n[controller]\nmultitap_analog = false\nmultitap = false\n", false},
    // The second line matches too, inside a multi-line text; only the first
    // changes.
    {"TwoMatchingLinesFirstOnly",
     kGame + "\n[controller]\nmultitap_analog = false\nnote = \"\"\"\nmultitap_analog = false\n\"\"\"\n",
     kGame + "\n[controller]\nmultitap_analog = true\nnote = \"\"\"\nmultitap_analog = false\n\"\"\"\n", true},
    {"DoubledAndBlankBracketsAreNotTheHeader",
     kGame + "\n[[controller]]\nx = 1\n[ controller ]\n",
     kGame + "\n[[controller]]\nx = 1\n[ controller ]\n\n[controller]\nmultitap_analog = true\n", true},
};

TEST_P(ControllerWriteBack, RewritesOneLine) {
  const WriteBackCase& c = GetParam();
  EXPECT_EQ(game_toml_with_controller_bool(c.before, "multitap_analog", c.value), c.after);
  const fs::path file = write("game.toml", c.before);
  ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", c.value));
  EXPECT_EQ(slurp(file), c.after);
  if (std::string(c.name) == "DoubledAndBlankBracketsAreNotTheHeader") return;  // not TOML the loader takes
  const GameConfig cfg = load_game_config(file);
  EXPECT_TRUE(cfg.runtime.has_multitap_analog);
  EXPECT_EQ(cfg.runtime.multitap_analog, c.value);
  EXPECT_EQ(listing(), ".gitignore;game.toml;") << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerWriteBack, ::testing::ValuesIn(kWriteBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ControllerWriteBackFile : public WriteBackProject {};

TEST_F(ControllerWriteBackFile, MissingFileIsCreatedWithTheTable) {
  const fs::path file = root_ / "game.toml";
  ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", false));
  EXPECT_EQ(slurp(file), "\n[controller]\nmultitap_analog = false\n");
}

TEST_F(ControllerWriteBackFile, EmptyOrNullKeyWritesNothing) {
  const fs::path file = write("game.toml", kGame);
  EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
  EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
  EXPECT_EQ(slurp(file), kGame);
  EXPECT_FALSE(upsert_game_toml_controller_bool(root_ / "absent.toml", "", true));
  EXPECT_FALSE(fs::exists(root_ / "absent.toml"));
}

TEST_F(ControllerWriteBackFile, FolderAtThePathIsLeftAlone) {
  fs::create_directories(root_ / "game.toml" / "inner");
  EXPECT_FALSE(upsert_game_toml_controller_bool(root_ / "game.toml", "multitap_analog", true));
  EXPECT_TRUE(fs::is_directory(root_ / "game.toml" / "inner"));
  EXPECT_EQ(listing(), ".gitignore;game.toml;");
}

TEST_F(ControllerWriteBackFile, DanglingLinkIsLeftAlone) {
  fs::create_symlink(root_ / "nowhere.toml", root_ / "game.toml");
  EXPECT_FALSE(upsert_game_toml_controller_bool(root_ / "game.toml", "multitap_analog", true));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "game.toml")));
  EXPECT_FALSE(fs::exists(root_ / "nowhere.toml"));
}

// Each injected failure leaves the old file byte-identical and no temporary
// file behind.
TEST_F(ControllerWriteBackFile, InjectedFailuresKeepTheOldFile) {
  const std::string before = kGame + "\n[controller]\nmultitap_analog = false\n";
  struct Failure {
    const char* name;
    void (*arm)(UserSettingsFileOps&);
  };
  const Failure failures[] = {
      {"read", [](UserSettingsFileOps& o) { o.read = [](int, void*, std::size_t) -> long { errno = EIO; return -1; }; }},
      {"open", [](UserSettingsFileOps& o) { o.open_exclusive = [](const char*) { errno = EACCES; return -1; }; }},
      {"write", [](UserSettingsFileOps& o) { o.write = [](int, const void*, std::size_t) -> long { errno = ENOSPC; return -1; }; }},
      {"short write", [](UserSettingsFileOps& o) { o.write = [](int, const void*, std::size_t) -> long { return 0; }; }},
      {"flush", [](UserSettingsFileOps& o) { o.flush = [](int) { errno = EIO; return -1; }; }},
      {"rename", [](UserSettingsFileOps& o) { o.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const fs::path file = write("game.toml", before);
    UserSettingsFileOps ops = user_settings_default_file_ops();
    f.arm(ops);
    user_settings_set_file_ops(&ops);
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
    user_settings_set_file_ops(nullptr);
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(listing(), ".gitignore;game.toml;");
  }
}

TEST_F(ControllerWriteBackFile, PermissionBitsSurvive) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
    const fs::path file = write("game.toml", kGame);
    fs::permissions(file, mode);
    ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode));
  }
}

TEST_F(ControllerWriteBackFile, LinkStaysALinkAndItsTargetIsRewritten) {
  const fs::path target = write("titles/real.toml", kGame + "\n[controller]\nmultitap_analog = false\n");
  const fs::path link = root_ / "game.toml";
  fs::create_symlink("titles/real.toml", link);
  ASSERT_TRUE(upsert_game_toml_controller_bool(link, "multitap_analog", true));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("titles/real.toml"));
  EXPECT_EQ(slurp(target), kGame + "\n[controller]\nmultitap_analog = true\n");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(target.parent_path())) entries += e.path() == target ? 0 : 1;
  EXPECT_EQ(entries, 0) << "no temporary file stays beside the target";
}

}  // namespace
