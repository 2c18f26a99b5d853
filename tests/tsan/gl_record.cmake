# The OpenGL renderer's command recording handed to the render thread: the
# command codec and the ring, built alone under ThreadSanitizer.
kelvantor_tsan_test(NAME gl_record
  SOURCES ${CMAKE_SOURCE_DIR}/gpu/render_thread.cpp
          ${CMAKE_SOURCE_DIR}/render_gl/gl_rt_codec.cpp
          ${CMAKE_SOURCE_DIR}/tests/tsan/gl_record_tsan_test.cpp)
