# The mod store's selection file: a few written files, mutated and loaded,
# saved and loaded again.
kelvantor_fuzz_target(NAME mod_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/mod_state_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_state_file.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_package_manager.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_versions.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_store_files.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/mod_state_seeds MUTATIONS 3000)
