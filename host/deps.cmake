# The run command boots the demo title (tools/demo/title.cmake) on the
# bundled open BIOS.
if(NOT TARGET title_folder)
  include(${CMAKE_SOURCE_DIR}/tools/demo/title.cmake)
endif()
# SDL's performance counter drives the deadline wait.
find_package(SDL3 CONFIG REQUIRED)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3)
# stb_image decodes the window icon.
if(NOT TARGET PkgConfig::KV_STB)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KV_STB REQUIRED IMPORTED_TARGET stb)
endif()
target_link_libraries(kv_${name} ${_scope} PkgConfig::KV_STB)
