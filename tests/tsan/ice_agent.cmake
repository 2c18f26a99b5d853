# The ICE agent's queues filled by the adapter's callbacks on a second thread
# while the owner polls, receives and reads the counters, built alone under
# ThreadSanitizer over the scripted adapter.
kelvantor_tsan_test(NAME ice_agent
  SOURCES ${CMAKE_SOURCE_DIR}/net/ice_agent.cpp ${CMAKE_SOURCE_DIR}/net/ice_strip.cpp ${CMAKE_SOURCE_DIR}/net/os.cpp
          ${CMAKE_SOURCE_DIR}/tests/net/ice_scripted/scripted_adapter.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ice_agent_tsan_test.cpp)
target_include_directories(tsan_ice_agent PRIVATE ${CMAKE_SOURCE_DIR}/tests/net/ice_scripted)
