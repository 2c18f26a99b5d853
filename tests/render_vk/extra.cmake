target_sources(test_render_vk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vk_fixture.cpp)
