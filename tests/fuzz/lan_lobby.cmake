# The LAN lobby's readers of what other machines and other processes send:
# every YARV datagram through the host's and the remote guest's dispatch,
# the UPDATE, beacon and JOIN tail readers, and the room state file.
kelvantor_fuzz_target(NAME lan_lobby
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_lobby_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/lobby/lan_lobby_state.cpp
          ${CMAKE_SOURCE_DIR}/lobby/lan_lobby_wire.cpp
          ${CMAKE_SOURCE_DIR}/lobby/lan_lobby_room.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lan_lobby_seeds MUTATIONS 6000)
