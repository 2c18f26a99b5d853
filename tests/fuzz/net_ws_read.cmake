# WebSocket frames from a lobby server: the frame reader over a socket pair
# (and the handshake's accept key over the same bytes).
kelvantor_fuzz_target(NAME net_ws_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_ws_read_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/websocket.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
          ${CMAKE_SOURCE_DIR}/core/hash.cpp
  LIBS OpenSSL::Crypto
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_ws_read_seeds
  MUTATIONS 20000)
