find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# Translation tables are TOML files.
find_package(toml11 4.4 REQUIRED)
target_link_libraries(kv_${name} ${_scope} toml11::toml11)
# Dear ImGui (core and OpenGL3 renderer backend) as scripts/install-deps.sh
# builds it into /usr/local: 32-bit characters and test-engine item hooks,
# both fixed by the installed imconfig.h.
if(NOT TARGET kv_imgui)
  find_library(KELVANTOR_IMGUI_LIBRARY NAMES libimgui.a PATHS /usr/local/lib NO_DEFAULT_PATH REQUIRED)
  find_path(KELVANTOR_IMGUI_INCLUDE imgui.h PATHS /usr/local/include/imgui NO_DEFAULT_PATH REQUIRED)
  add_library(kv_imgui STATIC IMPORTED GLOBAL)
  set_target_properties(kv_imgui PROPERTIES
    IMPORTED_LOCATION ${KELVANTOR_IMGUI_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KELVANTOR_IMGUI_INCLUDE}
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endif()
target_link_libraries(kv_${name} ${_scope} kv_imgui)
