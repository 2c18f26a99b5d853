# input.ini and keybinds.ini: the runtime's readers and the launcher's stores.
kelvantor_fuzz_target(NAME input_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_files_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/host/input_config.cpp
          ${CMAKE_SOURCE_DIR}/host/keybinds.cpp
          ${CMAKE_SOURCE_DIR}/launcher/pad_binds.cpp
          ${CMAKE_SOURCE_DIR}/launcher/psx_keybinds_store.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_ini.cpp
  LIBS kv_runtime SDL3::SDL3
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/input_files_seeds MUTATIONS 1500)
