// What the launcher's binding operations of the different consoles share.
#pragma once

#include <string>

namespace launcher_pads {

// An empty shown pad name, or SDL's placeholder "Gamepad".
bool empty_or_gamepad(const char *s);
// "Controller" with the GUID (its last 8 characters when longer).
std::string fallback_name(const char *guid);

}  // namespace launcher_pads
