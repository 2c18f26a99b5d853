# DuckStation-layout texture packs: replacement names, "config.yaml" and the
# VRAM tracking they drive.
pkg_check_modules(KV_FUZZ_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
kelvantor_fuzz_target(NAME duck_textures
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/duck_textures_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_names.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_scan.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_config.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_sources.cpp
          ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_tracking.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS PkgConfig::KV_FUZZ_XXHASH
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/duck_textures_seeds
  MUTATIONS 3000)
