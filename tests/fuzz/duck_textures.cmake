# DuckStation-layout texture packs: replacement names, "config.yaml" and the
# VRAM tracking they drive (with the worker, dumping and matching they link).
pkg_check_modules(KV_FUZZ_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(KV_FUZZ_DUCK_IMAGE REQUIRED IMPORTED_TARGET stb libwebp)
kelvantor_fuzz_target(NAME duck_textures
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/duck_textures_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_names.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_scan.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_config.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_sources.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_tracking.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_worker.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_dump.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_match.cpp
          ${CMAKE_SOURCE_DIR}/textures/texture_image.cpp ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
          ${CMAKE_SOURCE_DIR}/textures/texture_preload.cpp
          ${CMAKE_SOURCE_DIR}/host/png_write.cpp
          ${CMAKE_SOURCE_DIR}/core/hash.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
          ${CMAKE_SOURCE_DIR}/core/file_io.cpp
  LIBS PkgConfig::KV_FUZZ_XXHASH PkgConfig::KV_FUZZ_DUCK_IMAGE OpenSSL::Crypto
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/duck_textures_seeds
  MUTATIONS 3000)
