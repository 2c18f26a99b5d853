# Whole-machine snapshots and the CD-ROM section, mutated from genuine
# snapshots that the target takes of a busy machine at start-up.
kelvantor_fuzz_target(NAME boot_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_state_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/state/boot_state.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cdrom_snapshot.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/boot_state_seeds
  MUTATIONS 600)
