// Regional disc profiles: one installation holding several builds of the
// program, each for one regional pressing. The catalogue regional-launch.toml
// beside the executables maps each disc image (boot serial, size, SHA-256)
// to the backend executable that serves it; europe-selection.toml remembers
// the last choice. An installation without a catalogue is not regional.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvantorV4::regional {

struct Profile {
  std::string id;      // boot serial, compared byte for byte
  std::string sha256;  // 64 lower-case hexadecimal digits of the data image
  int64_t size = 0;    // the data image's size in bytes; never 0
  std::filesystem::path backend;  // canonical
};

extern std::filesystem::path root;
extern std::filesystem::path self;
extern std::vector<Profile> profiles;
extern std::string selected_disc;
extern bool disc_selection_locked;
extern const Profile *pending;
extern std::string pending_disc;
extern std::vector<std::string> launch_flags;

// Process entry's first step: a negative result lets start-up go on; zero or
// more is the exit status.
int startup(int argc, char **argv);
// Reads the catalogue found from the executable's folder (four folders at
// most); throws std::runtime_error on a bad one.
void load(const char *argv0);
// The first profile the disc matches (with its backend present when asked).
const Profile *identify(const std::string &disc, bool require_backend);
// Remembers the choice in europe-selection.toml; throws on failure.
void remember(const Profile &profile, const std::string &disc);
// A disc picked in the launcher: 0 this backend (or not regional), 1 another
// backend's disc (recorded as pending), -1 no match or an error.
int picked(const std::string &disc);
// root / relative, canonical; throws unless it stays inside root.
std::filesystem::path inside(const std::filesystem::path &relative);
// Test support: back to the not-regional state.
void reset_for_tests();

}  // namespace KelvantorV4::regional
