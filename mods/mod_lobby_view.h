// Whether a launcher lobby view is open: the mod runtime shows the netplay
// view of the mod selection while it is.
#pragma once

namespace KelvantorV4 {
void mod_runtime_set_netplay_lobby_view(bool open);
bool mod_runtime_netplay_lobby_view();
}  // namespace KelvantorV4
