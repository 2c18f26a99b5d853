# The guest drawing program and its end-to-end test through the guest runner.
add_dependencies(test_gpu guest_gpu_draw)
target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_guest_draw_test.cpp)
# The faithful drawing path on a booted machine under the GPU service model.
add_dependencies(test_gpu guest_gpu_faithful_scene)
target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_faithful_guest_test.cpp)
# GPUSTAT read by guest programs, on the standard GPU and the service model.
add_dependencies(test_gpu guest_gpu_texture_disable guest_gpu_rect_flip guest_gpu_busy_poll)
target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_status_guest_test.cpp)
