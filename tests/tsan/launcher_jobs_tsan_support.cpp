// The job tests keep their sidecars with the host, so the one player-file
// writer the medium code links against is never reached here; this build
// alone lacks the configuration library, and the writer refuses.
#include <filesystem>
#include <string>

namespace KelvantorV4 {
bool publish_player_file(const std::filesystem::path &, const std::string &) { return false; }
}  // namespace KelvantorV4
