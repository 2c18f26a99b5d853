# settings.toml and game_options.toml through the one bounded TOML reader.
kelvantor_fuzz_target(NAME settings_toml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_toml_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/config/user_settings.cpp
          ${CMAKE_SOURCE_DIR}/config/game_options.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/settings_toml_seeds MUTATIONS 1500)
