// The game options file: [[option]] entries, their checks and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <toml.hpp>

#include "config/game_options.h"
#include "config_fixture.h"

namespace {

using namespace KelvantorV4;

GameOption option(const char* name, uint32_t addr, uint32_t size, uint32_t pc = 0, bool range = false,
                  int64_t min = 0, int64_t max = 0) {
  return GameOption{name, addr, size, pc, range, min, max};
}

enum class Fails { no, message, toml_type, toml_missing, toml_syntax };

struct OptionsCase {
  const char* name;
  std::optional<std::string> text;  // nullopt: no file
  GameOptions expected;
  Fails fails = Fails::no;
  std::string message = "";
};

const OptionsCase kOptionsCases[] = {
    {"NoFile", std::nullopt, {}},
    {"NoOptionTable", "title = \"x\"\n[other]\nvalue = 1\n", {}},
    {"ByteAndHalfword",
     "[[option]]\nname = \"volume\"\naddr = \"0x800A1234\"\nsize = 1\nextra = true\n"
     "[[option]]\nname = \"speed\"\naddr = \"800A1236\"\nsize = 2\ninit_store_pc = \"0x80012340\"\n",
     {option("volume", 0x800A1234, 1), option("speed", 0x800A1236, 2, 0x80012340)}},
    {"AddressAbove32BitsRefused", "[[option]]\nname = \"a\"\naddr = \"0x1800A1234\"\nsize = 1\n", {}, Fails::message,
     "config field 'game_options [[option]] 'a' addr' at line 3: expected hex string, got '0x1800A1234' (above 32 bits)"},
    {"SizeFour", "[[option]]\nname = \"wide\"\naddr = \"0x80000000\"\nsize = 4\n", {}, Fails::message,
     "game_options [[option]] 'wide' size must be 1 or 2: 4"},
    {"SizeZero", "[[option]]\nname = \"none\"\naddr = \"0x80000000\"\nsize = 0\n", {}, Fails::message,
     "game_options [[option]] 'none' size must be 1 or 2: 0"},
    {"AddrAsInteger", "[[option]]\nname = \"a\"\naddr = 2147483648\nsize = 1\n", {}, Fails::toml_type},
    {"MissingSize", "[[option]]\nname = \"a\"\naddr = \"0x80000000\"\n", {}, Fails::toml_missing},
    {"MissingName", "[[option]]\naddr = \"0x80000000\"\nsize = 1\n", {}, Fails::toml_missing},
    {"OptionNotAnArray", "option = 3\n", {}, Fails::toml_type},
    {"SyntaxError", "[[option]\nname = \"a\"\n", {}, Fails::toml_syntax},
    {"MinWithoutMax", "[[option]]\nname = \"m\"\naddr = \"0x80000010\"\nsize = 1\nmin = 5\n",
     {option("m", 0x80000010, 1)}},
    {"MaxWithoutMin", "[[option]]\nname = \"m\"\naddr = \"0x80000010\"\nsize = 1\nmax = 3\n",
     {option("m", 0x80000010, 1, 0, true, 0, 3)}},
    {"MaxMinusOneWithoutMin", "[[option]]\nname = \"m\"\naddr = \"0x80000010\"\nsize = 1\nmax = -1\n", {},
     Fails::message, "game_options 'm' max (-1) < min (0)"},
    {"MaxBelowMin", "[[option]]\nname = \"m\"\naddr = \"0x80000010\"\nsize = 2\nmin = -2\nmax = -7\n", {},
     Fails::message, "game_options 'm' max (-7) < min (-2)"},
    {"EqualBounds", "[[option]]\nname = \"m\"\naddr = \"0x80000010\"\nsize = 2\nmin = -4\nmax = -4\n",
     {option("m", 0x80000010, 2, 0, true, -4, -4)}},
    {"DuplicateNamesKeptInOrder",
     "[[option]]\nname = \"d\"\naddr = \"0x80000002\"\nsize = 1\n"
     "[[option]]\nname = \"d\"\naddr = \"0x80000001\"\nsize = 2\n",
     {option("d", 0x80000002, 1), option("d", 0x80000001, 2)}},
    {"BadAddrHex", "[[option]]\nname = \"q\"\naddr = \"zz\"\nsize = 1\n", {}, Fails::message,
     "config field 'game_options [[option]] 'q' addr' at line 3: expected hex string, got 'zz' (stoull)"},
    {"BadInitStorePcHex", "[[option]]\nname = \"q\"\naddr = \"0x80000000\"\nsize = 1\ninit_store_pc = \"pc\"\n", {},
     Fails::message, "config field 'game_options 'q' init_store_pc' at line 5: expected hex string, got 'pc' (stoull)"},
    // A bad entry after good ones discards the whole list.
    {"LaterBadEntryDiscardsAll",
     "[[option]]\nname = \"ok\"\naddr = \"0x80000000\"\nsize = 1\n"
     "[[option]]\nname = \"bad\"\naddr = \"0x80000000\"\nsize = 3\n",
     {}, Fails::message, "game_options [[option]] 'bad' size must be 1 or 2: 3"},
};

class GameOptionsFile : public kelvantor::test::ConfigProject, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(GameOptionsFile, Loads) {
  const OptionsCase& c = GetParam();
  const std::filesystem::path file = root_ / "game_options.toml";
  if (c.text) write("game_options.toml", *c.text);
  switch (c.fails) {
    case Fails::no:
      EXPECT_EQ(load_game_options(file), c.expected);
      break;
    case Fails::message:
      try {
        load_game_options(file);
        ADD_FAILURE() << "loaded";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      break;
    case Fails::toml_type:
      EXPECT_THROW(load_game_options(file), toml::type_error);
      break;
    case Fails::toml_missing:
      EXPECT_THROW(load_game_options(file), std::out_of_range);
      break;
    case Fails::toml_syntax:
      EXPECT_THROW(load_game_options(file), toml::syntax_error);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameOptionsFile, ::testing::ValuesIn(kOptionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameOptionsPath, EmptyPathGivesNoOptions) { EXPECT_TRUE(load_game_options({}).empty()); }

class GameOptionsFolder : public kelvantor::test::ConfigProject {};

TEST_F(GameOptionsFolder, FolderAtThePathIsAnError) {
  std::filesystem::create_directories(root_ / "game_options.toml");
  EXPECT_THROW(load_game_options(root_ / "game_options.toml"), std::runtime_error);
}

}  // namespace
