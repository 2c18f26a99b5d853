// Shared by the state tests that start the real program: where the build put
// it, what one run left behind, and the title file of the state_churn disc.
#pragma once

#include <filesystem>
#include <string>

namespace kelvantor::test::state {

inline const std::filesystem::path kBuild = KELVANTOR_BINARY_DIR;

struct ProgramRun {
  int status;
  std::string out, err;
};

// game.toml for the state_churn disc (its EXE and where it loads).
inline std::string game_toml() {
  return "[game]\nname = \"State Churn\"\nexe = \"CHURN.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n";
}

}  // namespace kelvantor::test::state
