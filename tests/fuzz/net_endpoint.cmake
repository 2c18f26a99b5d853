# Endpoint texts: the host and port parser and the port rewrite of the
# sockets layer.
kelvantor_fuzz_target(NAME net_endpoint
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_endpoint_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_endpoint_seeds
  MUTATIONS 20000)
