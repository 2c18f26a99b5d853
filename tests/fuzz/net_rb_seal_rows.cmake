# Peers' sealed rows: decoded RB_SEAL_ROWS datagrams merged into a sealed
# rollback episode, which must keep its invariants.
kelvantor_fuzz_target(NAME net_rb_seal_rows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_rb_seal_rows_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/rb_episode.cpp
          ${CMAKE_SOURCE_DIR}/net/input_hist.cpp
          ${CMAKE_SOURCE_DIR}/net/proto.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_rb_seal_rows_seeds
  MUTATIONS 20000)
