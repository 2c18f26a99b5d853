# The load blob a guest receives from the host during a match, mutated from
# genuine snapshots of a busy machine: staged only after the snapshot check,
# applied by the save-state service.
kelvantor_fuzz_target(NAME netplay_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netplay_load_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/netplay/netplay_xfer.cpp
          ${CMAKE_SOURCE_DIR}/state/boot_state.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/netplay_load_seeds
  MUTATIONS 400)
