# Path pings over a completed ICE path, from the peer: the exact reader of
# "TNETHP1" datagrams and the round-trip sample.
kelvantor_fuzz_target(NAME net_host_ping
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_host_ping_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/path_ping.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_host_ping_seeds
  MUTATIONS 20000)
