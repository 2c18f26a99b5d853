#include "mods/mod_lobby_view.h"

#include <atomic>

namespace KelvantorV4 {
namespace {
std::atomic<bool> g_lobby_view{false};
}
void mod_runtime_set_netplay_lobby_view(bool open) { g_lobby_view.store(open); }
bool mod_runtime_netplay_lobby_view() { return g_lobby_view.load(); }
}  // namespace KelvantorV4
