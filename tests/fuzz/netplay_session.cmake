# What peers hand the session layer of a match: content-gate parts, wire
# input rows and the peers' frame-commit digests, over a session that never
# touches the network.
kelvantor_fuzz_target(NAME netplay_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netplay_session_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/netplay/netplay_pump.cpp
          ${CMAKE_SOURCE_DIR}/netplay/netplay_start.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/netplay_session_seeds
  MUTATIONS 20000)
