# The guest drawing program; its end-to-end test needs the guest runner of
# the interpreter tests and joins test_gpu once that runner is present.
add_dependencies(test_gpu guest_gpu_draw)
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/support/guest_runner.h)
  target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_guest_draw_test.cpp)
endif()
