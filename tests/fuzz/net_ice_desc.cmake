# ICE descriptions and candidate lines from the peer (through the lobby):
# the reader and the writer of the adapter's texts.
kelvantor_fuzz_target(NAME net_ice_desc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_ice_desc_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/ice_desc.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_ice_desc_seeds
  MUTATIONS 20000)
