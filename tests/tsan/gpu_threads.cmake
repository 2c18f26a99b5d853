# The render thread's command ring and the present thread, with their tests,
# built alone under ThreadSanitizer.
kelvantor_tsan_test(NAME gpu_threads
  SOURCES ${CMAKE_SOURCE_DIR}/gpu/render_thread.cpp
          ${CMAKE_SOURCE_DIR}/gpu/present_thread.cpp
          ${CMAKE_SOURCE_DIR}/tests/gpu/render_thread_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/gpu/present_thread_test.cpp)
