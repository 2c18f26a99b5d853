# The launcher's gamepads and binding stores use SDL's gamepad, key and
# scancode names.
find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# The launcher window draws with Dear ImGui: the imported kv_imgui that
# ui_ingame/deps.cmake defines (that folder is configured first). Its images
# come from a private stb_image build (launcher_image.cpp).
target_link_libraries(kv_${name} ${_scope} kv_imgui)
