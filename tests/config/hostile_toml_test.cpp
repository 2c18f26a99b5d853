// Broken and hostile TOML files fed to every TOML reader of the runtime: the
// game.toml loader, the mod manifest audit, the FOV settings reader and the
// shared file reader itself. Each must give its own error, crash nowhere and
// apply nothing. The table is the regression set of the inputs that once
// crashed, hung or fooled the TOML library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/toml_read.h"
#include "config_fixture.h"
#include "core/gte_projection.h"
#include "mods/mod_plugins.h"

namespace fs = std::filesystem;
using KelvantorV4::config_read::check_toml_bounds;
using KelvantorV4::config_read::kMaxTomlBytes;
using KelvantorV4::config_read::kMaxTomlDepth;
using KelvantorV4::config_read::kMaxTomlKeyParts;
using kelvantor::test::repeated;

namespace {

struct Hostile {
  const char* name;
  std::string bytes;
};

// Content that must be refused by every reader. Each row is valid enough at
// its start that a reader could have taken part of it.
std::vector<Hostile> hostile_contents() {
  const std::string head = "[game]\nname = \"x\"\n";
  return {
      {"unterminated literal string (3 bytes)", "a='"},
      {"unterminated literal string after a table", head + "exe = '"},
      {"literal string cut by a newline", "a = 'abc\nb = 1\n"},
      {"unterminated multi-line literal", head + "exe = '''abc"},
      {"unterminated basic string with escape", head + "exe = \"abc\\"},
      {"20 KB of nested arrays", "a = " + repeated("[", 20000) + repeated("]", 20000) + "\n"},
      {"nested inline tables", "a = " + repeated("{b=", 5000) + "1" + repeated("}", 5000) + "\n"},
      {"mixed nesting one past the bound",
       "a = " + repeated("[{b=", (kMaxTomlDepth + 2) / 2) + "1" + repeated("}]", (kMaxTomlDepth + 2) / 2) + "\n"},
      {"100,000 dotted key parts", "a" + repeated(".a", 100000) + " = 1\n"},
      {"dotted table header", "[a" + repeated(".a", 100000) + "]\n"},
      {"invalid UTF-8 in a string", head + "exe = \"\xff\xfe\x80\"\n"},
      {"invalid UTF-8 in a comment", head + "# \xc3\x28 broken\n"},
      {"NUL byte in a value", head + std::string("exe = \"a\0b\"\n", 13)},
      {"NUL byte between keys", head + std::string("\0exe = \"a\"\n", 11)},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + head},
      {"integer past 64 bits", head + "players = 999999999999999999999999999\n"},
      {"table defined twice", head + "[game]\nname = \"y\"\n"},
      {"bare carriage return", head + "exe = \"a\"\rb = 1\n"},
  };
}

class HostileToml : public kelvantor::test::ConfigProject {
 protected:
  void TearDown() override {
    KelvantorV4::mod_clear_plugins_for_tests();
    ConfigProject::TearDown();
  }
};

TEST_F(HostileToml, EveryReaderRefusesEveryHostileFile) {
  for (const Hostile& row : hostile_contents()) {
    SCOPED_TRACE(row.name);
    const fs::path file = write("game.toml", row.bytes);

    // The shared reader: its own error or the library's syntax error.
    EXPECT_THROW(KelvantorV4::config_read::parse_file(file), std::exception);

    // game.toml: the loader's error, no configuration.
    EXPECT_NE(error_of_existing(), "");

    // A mod manifest: one error line for it, no plugin id taken from it.
    const fs::path mod_root = root_ / "mods";
    fs::remove_all(mod_root);
    fs::create_directories(mod_root / "pack");
    std::ofstream(mod_root / "pack" / "manifest.toml", std::ios::binary)
        << row.bytes << "\n[[plugin]]\nid = \"taken.id\"\n";
    const auto audit = KelvantorV4::mod_audit_registered_plugins({mod_root.string()});
    EXPECT_EQ(audit.errors.size(), 1u);
    EXPECT_TRUE(audit.declared.empty());

    // The FOV settings: the faithful 1.0, whatever the file also holds.
    const fs::path settings = write("settings.toml", row.bytes + "\n[video]\nfov_scale = 2.0\n");
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(settings.string().c_str()), 1.0);
  }
}

TEST_F(HostileToml, TheSameReadersTakeAWellFormedFile) {
  // Guards the table above: the readers do read good files (with a BOM too).
  const std::string bom = "\xEF\xBB\xBF";
  const fs::path settings = write("settings.toml", bom + "[video]\nfov_scale = 2.0\n");
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(settings.string().c_str()), 2.0);

  const fs::path mod_root = root_ / "mods";
  fs::create_directories(mod_root / "pack");
  std::ofstream(mod_root / "pack" / "manifest.toml")
      << bom
      << "format_version = 5\nid = \"pack\"\nversion = \"1.0.0\"\nname = \"Pack\"\n[[target]]\ngame_id = \"*\"\n"
         "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"taken.id\"\n";
  const auto audit = KelvantorV4::mod_audit_registered_plugins({mod_root.string()});
  EXPECT_TRUE(audit.errors.empty());
  EXPECT_EQ(audit.declared, std::vector<std::string>{"taken.id"});

  const auto cfg = load(bom + kelvantor::test::kMinimalGame);
  EXPECT_EQ(cfg.name, "Test Title");
}

// Objects that are not regular files, in place of a TOML file: refused at
// once (a FIFO with no writer must not block the open).
TEST_F(HostileToml, NonRegularFilesAreRefusedWithoutBlocking) {
  const fs::path fifo = root_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root_ / "folder.toml");
  const fs::path sparse = root_ / "huge.toml";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kMaxTomlBytes) + 1), 0);
    ::close(fd);
  }
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {root_ / "folder.toml", "is a folder"},
      {"/dev/zero", "not a regular file"},
      {sparse, "larger than"},
      {root_ / "absent.toml", "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      KelvantorV4::config_read::parse_file(c.path);
      ADD_FAILURE() << "parsed";
    } catch (const KelvantorV4::config_read::read_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    // Every reader passes the refusal on as its own error.
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(c.path.c_str()), 1.0);
  }
  // The game.toml loader names the file and the reason on one line.
  const auto err = [&](const fs::path& p) {
    try {
      KelvantorV4::load_game_config(p);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(err(fifo), "cannot read " + fifo.string() + ": not a regular file");
  EXPECT_EQ(err(root_ / "folder.toml"), "cannot read " + (root_ / "folder.toml").string() + ": is a folder, not a file");
}

struct BoundCase {
  const char* name;
  std::string text;
  const char* problem;  // "" when the text keeps every bound
};

TEST(TomlBounds, DepthAndKeyPathAreCountedOutsideStringsAndComments) {
  const size_t d = kMaxTomlDepth;
  const size_t k = kMaxTomlKeyParts;
  const auto path = [](size_t parts) { return "p" + repeated(".p", parts - 1); };
  const BoundCase cases[] = {
      {"arrays at the depth bound", "a = " + repeated("[", d) + repeated("]", d), ""},
      {"arrays one past the bound", "a = " + repeated("[", d + 1) + repeated("]", d + 1), "nested deeper than 64"},
      {"depth is counted again after closing", repeated("a = " + repeated("[", d) + repeated("]", d) + "\n", 3), ""},
      {"array of tables header", "[[a.b]]\nx = 1\n", ""},
      {"key at the part bound", "a" + repeated(".a", k - 1) + " = 1", ""},
      {"key one part past the bound", "a" + repeated(".a", k) + " = 1", "key path longer than 64"},
      {"dots in values reset at each key", repeated("x = 1.5\n", 200) + repeated("y = [1.5, 2.5, 3.5]\n", 100), ""},
      {"brackets inside basic strings", "a = \"" + repeated("[{", 200) + "\"", ""},
      {"brackets inside literal strings", "a = '" + repeated("[", 200) + "'", ""},
      {"dots inside quoted keys", "\"" + repeated(".", 200) + "\" = 1", ""},
      {"brackets in a comment", "# " + repeated("[", 200) + "\na = 1", ""},
      {"brackets in multi-line strings", "a = \"\"\"\n" + repeated("[", 200) + "\n\"\"\"\nb = '''" + repeated("{", 200) + "'''",
       ""},
      {"escaped quote keeps the string open", "a = \"\\\"" + repeated("[", 200) + "\"", ""},
      {"the line of the breach is named", "a = 1\nb = 2\nc = " + repeated("[", d + 1), "line 3:"},
      // A multi-line string ends at the last of up to five quotes.
      {"four quotes end a multi-line basic string",
       "a = [\"\"\"x\"\"\"\", " + repeated("[", d - 1) + repeated("]", d - 1) + "]", ""},
      {"nesting after four quotes is counted", "a = [\"\"\"x\"\"\"\", " + repeated("[", d) + repeated("]", d) + "]",
       "nested deeper than 64"},
      {"nesting after five literal quotes is counted", "a = ['''x''''', " + repeated("[", d) + repeated("]", d) + "]",
       "nested deeper than 64"},
      {"a quote pair inside a multi-line string keeps it open",
       "a = \"\"\"\"\"" + repeated("[", 200) + "\"\"\"\nb = ''''" + repeated("{", 200) + "'''", ""},
      // Tables made by headers and dotted keys are nesting too.
      {"header and key parts at the bound", "[" + path(32) + "]\n" + path(33) + " = 1", ""},
      {"header and key parts one past the bound", "[" + path(32) + "]\n" + path(34) + " = 1",
       "nested deeper than 64"},
      {"an array-of-tables header counts its array", "[[" + path(k) + "]]", "nested deeper than 64"},
      {"a later header replaces the earlier one's depth",
       "[" + path(k) + "]\n[b]\nc = " + repeated("[", d - 1) + repeated("]", d - 1), ""},
      {"dotted keys in inline tables at the bound", "a = " + repeated("{b.b = ", d / 2) + "1" + repeated("}", d / 2), ""},
      {"dotted keys in inline tables one past the bound",
       "a = " + repeated("{b.b = ", d / 2) + "{b = 1}" + repeated("}", d / 2), "nested deeper than 64"},
      {"array elements sit at the array's depth",
       "a = [" + repeated("[1], ", 500) + repeated("[", d - 1) + repeated("]", d), ""},
      {"a key directly in an array", "a = [[3, {b = 1}, [c = 2]]]", "line 1: a key inside an array"},
      {"keys of inline tables in arrays", "a = [{b = 1}, [{c = [2], d = 3}]]", ""},
      {"closing an inline table's value returns to the table",
       "a = {b = " + repeated("[", d - 2) + repeated("]", d - 2) + ", c = " + repeated("[", d - 1) + repeated("]", d - 1) + "}",
       ""},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = check_toml_bounds(c.text);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
