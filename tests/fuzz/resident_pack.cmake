# Resident pack cache files: edits to the header, tables and data of a valid
# pack; each result either loads or is refused and rebuilt.
kelvantor_fuzz_target(NAME resident_pack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/resident_pack_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/resident_pack.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/resident_pack_seeds
  MUTATIONS 3000)
