# State formats of the cycle-faithful GPU service model and the faithful
# path's texture caches, mutated from genuine states. The readers are
# compiled into the target so that they run instrumented.
kelvantor_fuzz_target(NAME source_gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_gpu_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/devices/source_gpu_runtime.cpp
          ${CMAKE_SOURCE_DIR}/gpu/sw_source.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/source_gpu_seeds
  MUTATIONS 4000)
