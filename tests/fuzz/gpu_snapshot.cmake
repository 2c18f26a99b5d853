# GPU snapshot sections, mutated from genuine GPU states. The section code is
# compiled into the target so that it runs instrumented.
kelvantor_fuzz_target(NAME gpu_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_snapshot_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/gpu/gpu_snapshot.cpp
          ${CMAKE_SOURCE_DIR}/gpu/gpu_queue.cpp
          ${CMAKE_SOURCE_DIR}/gpu/pst_cursor.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/gpu_snapshot_seeds
  MUTATIONS 4000)
