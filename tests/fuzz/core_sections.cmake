# Mod-arena and interpreter-checkpoint snapshot sections, mutated from genuine
# ones. The section code is compiled into the target so that it runs
# instrumented.
kelvantor_fuzz_target(NAME core_sections
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_sections_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/core/mod_arena.cpp
          ${CMAKE_SOURCE_DIR}/core/precise_slice.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/core_sections_seeds
  MUTATIONS 3000)
