# The lobby's connect worker: the owner thread starts, polls, cancels and
# collects workers while they resolve, connect and send the upgrade request
# to a loopback listener.
kelvantor_tsan_test(NAME lobby_connect
  SOURCES
    ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_connect_worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lobby_connect_tsan_test.cpp)
