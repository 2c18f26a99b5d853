# The lobby client's readers of the server's texts: message sequences
# through the message handler, the match settings and the mod package
# array, and the hand-off records of an outside front end. The record, the
# JSON reader and the room model are compiled into each target.
set(KELVANTOR_LOBBY_READER_SOURCES
  ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_json.cpp
  ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_caps.cpp
  ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_messages.cpp
  ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_room.cpp
  ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_state.cpp)
kelvantor_fuzz_target(NAME lobby_messages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lobby_messages_fuzz.cpp ${KELVANTOR_LOBBY_READER_SOURCES}
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lobby_messages_seeds MUTATIONS 6000)
kelvantor_fuzz_target(NAME lobby_caps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lobby_caps_fuzz.cpp ${KELVANTOR_LOBBY_READER_SOURCES}
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lobby_caps_seeds MUTATIONS 6000)
kelvantor_fuzz_target(NAME lobby_handoff
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lobby_handoff_fuzz.cpp ${KELVANTOR_LOBBY_READER_SOURCES}
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lobby_handoff_seeds MUTATIONS 4000)
