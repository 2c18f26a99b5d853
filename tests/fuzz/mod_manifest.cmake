# Mod manifests: the two base manifests of the reader's tests and every row
# of its mutation table, written at build time by a small generator.
find_package(OpenSSL REQUIRED)
add_executable(mod_manifest_seeds ${CMAKE_CURRENT_LIST_DIR}/mod_manifest_seeds.cpp)
target_include_directories(mod_manifest_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(mod_manifest_seeds PRIVATE OpenSSL::Crypto)
set(_mod_seeds ${CMAKE_CURRENT_BINARY_DIR}/mod_manifest_seed_files)
add_custom_command(OUTPUT ${_mod_seeds}/seed_0.toml
  COMMAND mod_manifest_seeds ${_mod_seeds}
  DEPENDS mod_manifest_seeds ${CMAKE_SOURCE_DIR}/tests/mods/manifest_cases.h
  COMMENT "Writing the mod manifest fuzz seeds"
  VERBATIM)
add_custom_target(mod_manifest_seed_files DEPENDS ${_mod_seeds}/seed_0.toml)
kelvantor_fuzz_target(NAME mod_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/mod_manifest_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_manifest.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_versions.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_store_files.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${_mod_seeds} MUTATIONS 1500 DEPENDS mod_manifest_seed_files)
