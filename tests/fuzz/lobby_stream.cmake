# The lobby connection's reader of the server's bytes: the upgrade response
# and the frames behind it as one stream, arriving in pieces of varying
# size. The connection and its neighbours are compiled into the target.
kelvantor_fuzz_target(NAME lobby_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lobby_stream_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_conn.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_connect_worker.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_json_write.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_state.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lobby_stream_seeds MUTATIONS 6000)
