# Video telemetry: one writer, snapshot and statistics readers.
kelvantor_tsan_test(NAME frame_timing
  SOURCES
    ${CMAKE_SOURCE_DIR}/framegen/video_telemetry.cpp
    ${CMAKE_SOURCE_DIR}/framegen/frame_clock.cpp
    ${CMAKE_SOURCE_DIR}/host/host_wait.cpp
    ${CMAKE_SOURCE_DIR}/core/host_time.cpp
    ${CMAKE_SOURCE_DIR}/tests/framegen/video_telemetry_concurrency_test.cpp
  LIBS SDL3::SDL3)
