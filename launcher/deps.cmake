# The launcher's gamepads and binding stores use SDL's gamepad, key and
# scancode names.
find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
