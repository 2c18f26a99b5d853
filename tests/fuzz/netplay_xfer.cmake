# What a peer hands the coordinated save, load and memory-card transfer: the
# memory-card blob and a guest's own card, checked before anything is
# imported.
kelvantor_fuzz_target(NAME netplay_xfer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netplay_xfer_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/netplay/netplay_xfer.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/netplay_xfer_seeds
  MUTATIONS 20000)
