# Path pings of the ICE round-trip probe, from the peer over the ICE path:
# the probe's reader of "TNETIR2" datagrams, its answers and samples.
kelvantor_fuzz_target(NAME net_ice_rtt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_ice_rtt_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/ice_rtt.cpp
          ${CMAKE_SOURCE_DIR}/net/path_ping.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_ice_rtt_seeds
  MUTATIONS 20000)
