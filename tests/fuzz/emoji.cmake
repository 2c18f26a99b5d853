# Lobby names and chat lines from peers (the emoji scanner) and the flag sheet
# read from disk.
if(NOT TARGET PkgConfig::KV_FUZZ_STB)
  pkg_check_modules(KV_FUZZ_STB REQUIRED IMPORTED_TARGET stb)
endif()
kelvantor_fuzz_target(NAME emoji
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/emoji_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_emoji.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_image.cpp ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS PkgConfig::KV_FUZZ_STB
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/emoji_seeds)
