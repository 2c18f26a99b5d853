# The guest drawing program and its end-to-end test through the guest runner.
add_dependencies(test_gpu guest_gpu_draw)
target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_guest_draw_test.cpp)
# The faithful drawing path on a booted machine under the GPU service model.
add_dependencies(test_gpu guest_gpu_faithful_scene)
target_sources(test_gpu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/guest_program/gpu_faithful_guest_test.cpp)
