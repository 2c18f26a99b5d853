# Mod package archives: a few small valid packages written at build time by a
# generator, mutated and installed into a temp mods folder.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
add_executable(mod_archive_seeds ${CMAKE_CURRENT_LIST_DIR}/mod_archive_seeds.cpp)
target_include_directories(mod_archive_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(mod_archive_seeds PRIVATE ZLIB::ZLIB)
set(_archive_seeds ${CMAKE_CURRENT_BINARY_DIR}/mod_archive_seed_files)
add_custom_command(OUTPUT ${_archive_seeds}/stored.zip
  COMMAND mod_archive_seeds ${_archive_seeds}
  DEPENDS mod_archive_seeds
  COMMENT "Writing the mod archive fuzz seeds"
  VERBATIM)
add_custom_target(mod_archive_seed_files DEPENDS ${_archive_seeds}/stored.zip)
kelvantor_fuzz_target(NAME mod_archive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/mod_archive_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_archive.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_store_scan.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_package_manager.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_manifest.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_versions.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_store_files.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${_archive_seeds} MUTATIONS 1500 DEPENDS mod_archive_seed_files)
