// Nesting hidden in every form a TOML file can hold it, fed to every TOML
// reader of the runtime. The TOML library parses arrays and inline tables by
// recursion and builds one table per header or key part, so each of these
// small files once ran the stack out. Each reader must refuse the file with
// one line naming it, the line of the breach and the bound, apply nothing
// from it and leave the player's file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/bios_profile.h"
#include "config/game_options.h"
#include "config/toml_read.h"
#include "config/user_settings.h"
#include "config_fixture.h"
#include "core/gte_projection.h"
#include "mods/mod_package_manager.h"
#include "ui_ingame/text_xlate_tables.h"

namespace fs = std::filesystem;
using kelvantor::test::repeated;

namespace {

// `n` parts joined by dots, `key.key.key`.
std::string nest_path(const char* key, size_t n) {
  std::string out = key;
  for (size_t i = 1; i < n; ++i) out += std::string(".") + key;
  return out;
}

struct NestingForm {
  const char* name;
  std::string text;
  int line;            // the line the reader names
  const char* reason;  // the bound it names
};

constexpr const char* kTooDeep = "nested deeper than 64 levels";
constexpr const char* kKeyTooLong = "a key path longer than 64 parts";
constexpr const char* kKeyInArray = "a key inside an array";

// Two harmless lines first, so that the named line is the breach's own.
std::vector<NestingForm> nesting_forms() {
  const std::string lead = "# a player's file\ntitle = \"x\"\n";
  const size_t deep = 100000;
  return {
      {"arrays 20,000 deep", lead + "a = " + repeated("[", 20000) + repeated("]", 20000) + "\n", 3, kTooDeep},
      {"arrays 100,000 deep", lead + "a = " + repeated("[", deep) + repeated("]", deep) + "\n", 3, kTooDeep},
      {"inline tables", lead + "a = " + repeated("{b = ", deep) + "1" + repeated("}", deep) + "\n", 3, kTooDeep},
      {"a dotted key of 100,000 parts", lead + nest_path("a", deep) + " = 1\n", 3, kKeyTooLong},
      {"a table header of 100,000 parts", lead + "[" + nest_path("a", deep) + "]\n", 3, kKeyTooLong},
      // Each part within its own bound; together deeper than the bound.
      {"a header, a dotted key and an inline table together",
       lead + "[" + nest_path("h", 40) + "]\n" + nest_path("k", 20) + " = {" + nest_path("i", 10) + " = 1}\n", 4,
       kTooDeep},
      {"dotted keys in nested inline tables",
       lead + "a = " + repeated("{" + nest_path("b", 40) + " = ", 40) + "1" + repeated("}", 40) + "\n", 3,
       kTooDeep},
      // A multi-line string may end in up to five quotes: the two before the
      // closing three are text, and what follows is outside the string.
      {"after a multi-line basic string ended by four quotes",
       lead + "a = [\"\"\"x\"\"\"\", " + repeated("[", deep) + repeated("]", deep) + "]\n", 3, kTooDeep},
      {"after a multi-line literal string ended by four quotes",
       lead + "a = ['''x'''', " + repeated("[", deep) + repeated("]", deep) + "]\n", 3, kTooDeep},
      {"after a multi-line string across lines",
       lead + "a = [\"\"\"\n]]]] ''' \"\"\n]\"\"\"\", " + repeated("[{b = ", deep) + "\n", 5, kTooDeep},
      // Not deep at all: the library's recovery from a key in an array
      // scans the line again from its start and recurses without end.
      {"a key inside an array after brackets", lead + "a=[[3{[=\n", 3, kKeyInArray},
      {"arrays and inline tables mixed",
       lead + "a = " + repeated("[{b.c = [", deep / 3) + "1" + repeated("]}]", deep / 3) + "\n", 3, kTooDeep},
  };
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message a reader gives: names the file, the line and the bound, on one
// line.
void expect_named(const std::string& message, const fs::path& file, const NestingForm& row) {
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  EXPECT_NE(message.find("line " + std::to_string(row.line) + ": " + row.reason), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

template <class Call>
std::string thrown_by(Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class TomlNesting : public kelvantor::test::ConfigProject {};

TEST_F(TomlNesting, EveryReaderRefusesEveryFormByLineAndBound) {
  for (const NestingForm& row : nesting_forms()) {
    SCOPED_TRACE(row.name);

    // The shared reader, as every other reader meets the file.
    const fs::path plain = write("plain.toml", row.text);
    expect_named(thrown_by([&] { KelvantorV4::config_read::parse_file(plain); }), plain, row);

    // game.toml: the loader's error, no configuration.
    const fs::path game = write("game.toml", row.text);
    expect_named(thrown_by([&] { KelvantorV4::load_game_config(game); }), game, row);

    // A BIOS profile.
    const fs::path bios = write("bios.toml", row.text);
    expect_named(thrown_by([&] { KelvantorV4::load_bios_config(bios); }), bios, row);

    // game_options.toml: no option of the file is used.
    const fs::path options = write("game_options.toml", row.text + "\n[[option]]\nname = \"o\"\n");
    expect_named(thrown_by([&] { KelvantorV4::load_game_options(options); }), options, row);

    // settings.toml: the defaults, marked unreadable, and never written over.
    const std::string settings_text = row.text + "\n[video]\nfov_scale = 2.0\n";
    const fs::path settings = write("settings.toml", settings_text);
    const KelvantorV4::UserSettings loaded = KelvantorV4::load_user_settings(settings);
    EXPECT_TRUE(loaded.syntax_error);
    EXPECT_FALSE(KelvantorV4::save_user_settings(settings, loaded));
    EXPECT_FALSE(KelvantorV4::update_user_settings(settings, [](KelvantorV4::UserSettings&) {}));
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(settings.c_str()), 1.0);
    EXPECT_EQ(file_text(settings), settings_text);

    // A translation folder: nothing of the tables is taken.
    fs::remove_all(root_ / "xlate");
    const fs::path table = write("xlate/10_menu.toml", row.text);
    text_xlate::Tables tables;
    expect_named(thrown_by([&] { text_xlate::load_folder(root_ / "xlate", "en", tables); }), table, row);
    EXPECT_EQ(tables.files, 0u);
    EXPECT_TRUE(tables.table.empty());

    // A mod manifest.
    const fs::path manifest = write("pack/manifest.toml", row.text);
    KelvantorV4::ModPackage package;
    std::string manifest_error;
    EXPECT_FALSE(KelvantorV4::ModPackageManager::read_manifest(manifest, package, &manifest_error));
    expect_named(manifest_error, manifest, row);

    // The mods state.toml: refused, and a save does not replace it.
    const std::string state_text = "format_version = 2\n" + row.text;
    const fs::path state = write("mods/state.toml", state_text);
    KelvantorV4::ModPackageManager store(root_ / "mods");
    std::string state_error;
    EXPECT_FALSE(store.load_state(&state_error));
    EXPECT_NE(state_error.find(state.string()), std::string::npos) << state_error;
    EXPECT_NE(state_error.find(row.reason), std::string::npos) << state_error;
    EXPECT_TRUE(store.selections.empty());
    EXPECT_FALSE(store.save_state(&state_error));
    EXPECT_EQ(file_text(state), state_text);
  }
}

// A syntax error ends the parse. The library's own recovery scans on past an
// error with rules of its own and, on these few bytes, loops or recurses
// without end; the reader stops at the first error and names it.
TEST_F(TomlNesting, ASyntaxErrorEndsTheParseAtTheFirstError) {
  struct Row {
    const char* name;
    std::string text;
    const char* error;  // what the library's message says
  };
  const Row rows[] = {
      {"a comment after an error in nested arrays", "a=[[3{#\n", "expected value-separator"},
      {"a key after an error in nested arrays", "a=[[3{]]]\"\n[=\n", "expected value-separator"},
      {"a comment after an error in an inline table", "a = [{b = 1 2 # c\n}]\n", "closing `}`"},
      {"two errors on two lines", "a = [1 2]\nb = [3 4]\n", "expected value-separator"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = write("broken.toml", row.text);
    try {
      KelvantorV4::config_read::parse_file(file);
      ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error& e) {
      EXPECT_EQ(e.errors().size(), 1u) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    const fs::path game = write("game.toml", row.text);
    EXPECT_NE(thrown_by([&] { KelvantorV4::load_game_config(game); }), "");
  }
}

// The same readers take the files of the table with the nesting cut to the
// bound: the refusals above come from the nesting alone.
TEST_F(TomlNesting, TheSameFormsWithinTheBoundAreRead) {
  const size_t d = KelvantorV4::config_read::kMaxTomlDepth;
  const std::string within[] = {
      "a = " + repeated("[", d) + repeated("]", d) + "\n",
      "a = " + repeated("{b = ", d) + "1" + repeated("}", d) + "\n",
      "[" + nest_path("h", 40) + "]\n" + nest_path("k", 20) + " = {" + nest_path("i", 4) + " = 1}\n",
      "a = [\"\"\"x\"\"\"\", " + repeated("[", d - 1) + repeated("]", d - 1) + "]\n",
      "a = ['''x''''', " + repeated("[", d - 1) + repeated("]", d - 1) + "]\n",
  };
  for (const std::string& text : within) {
    SCOPED_TRACE(text.substr(0, 60));
    const fs::path settings = write("settings.toml", text + "\n[video]\nfov_scale = 2.0\n");
    EXPECT_FALSE(KelvantorV4::load_user_settings(settings).syntax_error);
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(settings.c_str()), 2.0);
    const fs::path options = write("game_options.toml", text);
    EXPECT_EQ(thrown_by([&] { KelvantorV4::load_game_options(options); }), "");
  }
}

}  // namespace
