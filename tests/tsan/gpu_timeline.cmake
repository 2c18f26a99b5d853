# GPU timeline notes from the emulation thread and a presenting thread while
# a reader lists the ring.
kelvantor_tsan_test(NAME gpu_timeline
  SOURCES ${CMAKE_SOURCE_DIR}/debug/gpu_timeline.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_timeline_tsan_test.cpp)
