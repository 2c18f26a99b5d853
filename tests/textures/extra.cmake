# Image fixtures are encoded in memory with libpng and libwebp's mux library.
pkg_check_modules(KV_TEST_IMAGE REQUIRED IMPORTED_TARGET libpng libwebpmux libwebp zlib)
target_sources(test_textures PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/textures/image_fixtures.cpp)
target_link_libraries(test_textures PRIVATE PkgConfig::KV_TEST_IMAGE)
target_sources(test_textures PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/textures/duck_fixtures.cpp)
