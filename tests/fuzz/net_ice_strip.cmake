# ICE descriptions and candidate lines from the peer (through the lobby):
# the forced-relay stripping, the candidate and pair types and the public
# address test of remote candidates.
kelvantor_fuzz_target(NAME net_ice_strip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_ice_strip_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/ice_strip.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_ice_strip_seeds
  MUTATIONS 20000)
