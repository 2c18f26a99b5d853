// Host files named by debug clients: every command that writes or reads one
// takes a name under the screenshot folder and refuses an absolute name, a
// ".." part, a symbolic link leading out and (for a write) a file this run
// did not write, leaving everything outside the folder untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug/client_files.h"
#include "debug_test_machine.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;

constexpr char kAbsolute[] = "path refused: absolute path (name one relative to the screenshot folder)";
constexpr char kDotDot[] = "path refused: \"..\" in the name";
constexpr char kExists[] = "path refused: the file exists and this run did not write it";
constexpr char kLinkName[] = "path refused: the name is a symbolic link";
constexpr char kNotRegular[] = "path refused: not a regular file";
constexpr char kDumpFolder[] = "dump folder refused: a relative folder under the screenshot folder, without ..";

std::string client_file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of this test under the screenshot folder, and one outside it that
// a link inside points to.
class ClientFiles : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    client_files_reset_for_tests();
    root_ = client_file_root();
    ASSERT_FALSE(root_.empty());
    const std::string tag = std::to_string(::getpid()) + "_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = "client_files_" + tag;
    outside_ = kelvantor::test::temp_path("client_files_outside_" + tag);
    fs::remove_all(root_ / dir_);
    fs::remove_all(outside_);
    fs::create_directories(root_ / dir_);
    fs::create_directories(outside_);
    fs::create_symlink(outside_, root_ / dir_ / "out");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_ / dir_, ec);
    fs::remove_all(outside_, ec);
    client_files_reset_for_tests();
    DebugMachine::TearDown();
  }
  static nlohmann::json ask(const std::string &cmd, const std::string &args) {
    return nlohmann::json::parse(run("{\"cmd\":\"" + cmd + "\",\"id\":7" + args + "}"));
  }
  bool outside_untouched() const { return fs::is_empty(outside_); }

  fs::path root_;
  std::string dir_;
  fs::path outside_;
};

// Every command that names a host file, with the argument that names it and
// what it does with the file.
struct FileCommand {
  const char *cmd;
  const char *key;
  std::string args;  // the other arguments the command needs first
  ClientFileUse use;
};

std::vector<FileCommand> file_commands() {
  using U = ClientFileUse;
  return {
      {"screenshot", "path", "", U::write},
      {"screenshot_file", "path", "", U::write},
      {"screenshot_hires", "path", "", U::write},
      {"screenshot_wide_hires", "path", "", U::write},
      {"dump_buffer", "path", "", U::write},
      {"present_shot", "path", "", U::write},
      {"wide_shot", "path", "", U::write},
      {"wide_full", "path", "", U::write},
      {"host_osd_shot", "path", "", U::write},
      {"present_image_ring_get", "path", ",\"frame\":0", U::write},
      {"display_ring_get", "path", ",\"frame\":0", U::write},
      {"display_ring_aux", "path", ",\"frame\":0", U::write},
      {"overlay_image", "path", ",\"panel\":\"save_states\"", U::write},
      {"dirty_insn_dump_file", "path", "", U::write},
      {"dirty_block_dump_file", "path", "", U::write},
      {"event_ring_dump", "path", "", U::write},
      {"gcp_ring", "path", "", U::write},
      {"overlay_fp_dump", "path", "", U::write},
      {"ws_census", "out", ",\"start\":0,\"end\":1", U::write},
      {"overlay_dump", "dir", "", U::folder},
      {"render_pass_dump", "path", ",\"count\":1", U::folder},
      {"stereo_dump", "path", ",\"count\":1", U::folder},
      {"post_shader", "path", "", U::read},
  };
}

TEST_F(ClientFiles, NamesOutsideTheFolderAreRefusedByEveryFileCommand) {
  for (const FileCommand &c : file_commands()) {
    const std::string what = std::string(c.cmd) + " ";
    const std::string leaf = std::string("f_") + c.cmd + ".out";
    auto arg = [&](const std::string &name) { return c.args + ",\"" + c.key + "\":\"" + name + "\""; };
    // The dump folders keep the renderer's own refusal for an absolute name
    // and "..".
    const bool dump = c.use == ClientFileUse::folder && std::string(c.cmd) != "overlay_dump";
    // A target the read rows would otherwise find.
    std::ofstream(outside_ / leaf) << "outside";

    const struct {
      const char *form;
      std::string name;
      std::string error;
    } rows[] = {
        {"absolute", (outside_ / ("abs_" + leaf)).string(), dump ? kDumpFolder : kAbsolute},
        {"dot-dot", "../" + dir_ + "_escape_" + leaf, dump ? kDumpFolder : kDotDot},
        {"dot-dot inside", dir_ + "/../../" + dir_ + "_escape_" + leaf, dump ? kDumpFolder : kDotDot},
        {"link folder out", dir_ + "/out/" + leaf, kClientFileLinkOut},
    };
    for (const auto &row : rows) {
      const nlohmann::json r = ask(c.cmd, arg(row.name));
      EXPECT_EQ(r["id"], 7) << what << row.form;
      EXPECT_EQ(r["ok"], false) << what << row.form;
      EXPECT_EQ(r.value("error", ""), row.error) << what << row.form;
    }
    EXPECT_FALSE(fs::exists(root_.parent_path() / (dir_ + "_escape_" + leaf))) << what;
    EXPECT_FALSE(fs::exists(outside_ / ("abs_" + leaf))) << what;
    EXPECT_EQ(client_file_text(outside_ / leaf), "outside") << what;
    fs::remove(outside_ / leaf);
    EXPECT_TRUE(outside_untouched()) << what;

    if (c.use == ClientFileUse::write) {
      // A file already there that this run did not write, and a name that is
      // a link to a file outside: both refused, neither changed.
      std::ofstream(root_ / dir_ / leaf) << "keep";
      std::ofstream(outside_ / "target") << "target";
      fs::create_symlink(outside_ / "target", root_ / dir_ / ("link_" + leaf));
      const nlohmann::json existing = ask(c.cmd, arg(dir_ + "/" + leaf));
      EXPECT_EQ(existing.value("error", ""), kExists) << what;
      const nlohmann::json link = ask(c.cmd, arg(dir_ + "/link_" + leaf));
      EXPECT_EQ(link.value("error", ""), kLinkName) << what;
      EXPECT_EQ(client_file_text(root_ / dir_ / leaf), "keep") << what;
      EXPECT_EQ(client_file_text(outside_ / "target"), "target") << what;
      EXPECT_TRUE(fs::is_symlink(root_ / dir_ / ("link_" + leaf))) << what;
      fs::remove(outside_ / "target");
    }
    if (c.use == ClientFileUse::read) {
      fs::create_directories(root_ / dir_ / "a_folder");
      EXPECT_EQ(ask(c.cmd, arg(dir_ + "/a_folder")).value("error", ""), kNotRegular) << what;
    }
  }
}

TEST_F(ClientFiles, AFileThisRunWroteMayBeReplacedAndNoOther) {
  const std::string name = dir_ + "/dirty.json";
  const nlohmann::json first = ask("dirty_insn_dump_file", ",\"path\":\"" + name + "\"");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["file"], name);
  const std::string text = client_file_text(root_ / name);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.substr(text.size() - 2), "]\n");
  // Written by this run: replaced.
  EXPECT_EQ(ask("dirty_insn_dump_file", ",\"path\":\"" + name + "\"")["ok"], true);
  // A run that did not write it refuses it.
  client_files_reset_for_tests();
  EXPECT_EQ(ask("dirty_insn_dump_file", ",\"path\":\"" + name + "\"").value("error", ""), kExists);
  // A file in a folder that is missing fails as the command's write fails,
  // and no folder is made; a dump folder is made.
  EXPECT_EQ(ask("event_ring_dump", ",\"path\":\"" + dir_ + "/a/b/c.json\"").value("error", ""),
            "event_ring file open failed");
  EXPECT_FALSE(fs::exists(root_ / dir_ / "a"));
  EXPECT_EQ(ask("overlay_dump", ",\"dir\":\"" + dir_ + "/d/e\"")["ok"], true);
  EXPECT_TRUE(fs::is_directory(root_ / dir_ / "d" / "e"));
}

TEST_F(ClientFiles, NamesResolveUnderTheFolderOrSayWhyNot) {
  fs::create_directories(root_ / dir_ / "real");
  fs::create_symlink("real", root_ / dir_ / "inner");  // stays inside: followed
  std::ofstream(root_ / dir_ / "real" / "shader.glsl") << "void main() {}";
  ASSERT_EQ(::mkfifo((root_ / dir_ / "fifo").c_str(), 0600), 0);
  const fs::path real = fs::canonical(root_ / dir_ / "real");
  const struct {
    std::string name;
    ClientFileUse use;
    std::string path;  // empty: refused with `why`
    std::string why;
  } rows[] = {
      {"", ClientFileUse::write, "", "path refused: empty name"},
      {std::string("a\0b", 3), ClientFileUse::write, "", "path refused: NUL byte in the name"},
      {"/etc/passwd", ClientFileUse::read, "", kAbsolute},
      {"..", ClientFileUse::folder, "", kDotDot},
      {dir_ + "/", ClientFileUse::write, "", "path refused: no file name"},
      {dir_ + "/.", ClientFileUse::write, "", "path refused: no file name"},
      {dir_ + "/inner/new.png", ClientFileUse::write, (real / "new.png").string(), ""},
      {dir_ + "/inner/shader.glsl", ClientFileUse::read, (real / "shader.glsl").string(), ""},
      {dir_ + "/./inner", ClientFileUse::folder, real.string(), ""},
      {dir_ + "/missing.glsl", ClientFileUse::read, "", "path refused: no such file"},
      {dir_ + "/fifo", ClientFileUse::read, "", kNotRegular},
      {dir_ + "/fifo", ClientFileUse::write, "", kNotRegular},
      {dir_ + "/real/shader.glsl/x", ClientFileUse::write, "", "path refused: a part of the name is not a folder"},
      {dir_ + "/out", ClientFileUse::folder, "", kClientFileLinkOut},
  };
  for (const auto &row : rows) {
    std::string why;
    EXPECT_EQ(client_file_resolve(row.name, row.use, why), row.path) << row.name;
    EXPECT_EQ(why, row.why) << row.name;
  }
  EXPECT_TRUE(outside_untouched());
}

}  // namespace
