# The host key map reader ("config.ini" is written by the launcher and by
# hand), compiled in so it runs instrumented.
kelvantor_fuzz_target(NAME host_keymap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_keymap_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/host_keymap.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS SDL3::SDL3
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/host_keymap_seeds)
# The runtime menu model, catalogue and software renderer under the
# sanitizers, including creations whose allocations fail one by one (leaks
# are reported by LeakSanitizer).
kelvantor_fuzz_target(NAME runtime_menu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_menu_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/runtime_ui.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/runtime_ui_standard.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/runtime_ui_render.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/launcher_theme.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/runtime_menu_seeds)
# The translation table loader through the one bounded TOML reader.
kelvantor_fuzz_target(NAME xlate_tables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xlate_tables_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/ui_ingame/text_xlate_tables.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/xlate_tables_seeds MUTATIONS 1500)
