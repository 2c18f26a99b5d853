# The TOML nesting bound: every form of nesting a TOML file can hold (arrays,
# inline tables, dotted keys, table headers, and all of them after strings
# whose quotes could mislead a scan), checked against the depth of what the
# TOML library then builds.
kelvantor_fuzz_target(NAME toml_nesting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toml_nesting_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/toml_nesting_seeds MUTATIONS 4000)
