# The mod snapshot section ("MSNP") as a stored save state hands it back:
# genuine sections of a small registry, mutated, validated and read. The
# registry code is compiled into the target so that it runs instrumented.
kelvantor_fuzz_target(NAME mod_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/mod_snapshot_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_snapshot.cpp
          ${CMAKE_SOURCE_DIR}/gpu/pst_cursor.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/mod_snapshot_seeds
  MUTATIONS 4000)
