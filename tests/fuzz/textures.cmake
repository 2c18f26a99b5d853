# Replacement images and texture-pack text files from downloaded packs.
pkg_check_modules(KV_FUZZ_IMAGE REQUIRED IMPORTED_TARGET stb libwebp)
kelvantor_fuzz_target(NAME textures
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textures_fuzz.cpp ${CMAKE_SOURCE_DIR}/textures/texture_image.cpp ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
          ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_scan.cpp
          ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_tracking.cpp
          ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_match.cpp
          ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_decode.cpp
          ${CMAKE_SOURCE_DIR}/textures/texture_preload.cpp
          ${CMAKE_SOURCE_DIR}/core/hash.cpp ${CMAKE_SOURCE_DIR}/core/file_io.cpp ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS PkgConfig::KV_FUZZ_IMAGE OpenSSL::Crypto
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/textures_seeds
  MUTATIONS 3000)
