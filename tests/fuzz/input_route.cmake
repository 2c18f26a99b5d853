# Input route files (PSXRTI1, PSXRTI2, PSXRTI3), mutated from small genuine
# routes: identity, markers, a checkpoint, console events, two pads.
kelvantor_fuzz_target(NAME input_route
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_route_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/state/input_route.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/input_route_seeds
  MUTATIONS 4000)
