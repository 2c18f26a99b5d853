# The debug server's hand-over between its I/O thread and the emulation
# thread: the transport and request parser alone, with a fake command
# dispatch.
kelvantor_tsan_test(NAME debug_server
  SOURCES ${CMAKE_SOURCE_DIR}/debug/server_transport.cpp ${CMAKE_SOURCE_DIR}/debug/server_request.cpp ${CMAKE_SOURCE_DIR}/core/host_time.cpp
          ${CMAKE_CURRENT_LIST_DIR}/debug_server_tsan_test.cpp)
