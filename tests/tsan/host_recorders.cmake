# Host spans and frame stamps written from several threads while a reader
# lists them, and latency marks stamped from a presenting thread.
kelvantor_tsan_test(NAME host_recorders
  SOURCES
    ${CMAKE_SOURCE_DIR}/debug/host_span.cpp
    ${CMAKE_SOURCE_DIR}/debug/latency_ring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_recorders_tsan_test.cpp
  LIBS SDL3::SDL3)
