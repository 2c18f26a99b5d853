target_sources(test_render_gl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gl_fixture.cpp)
