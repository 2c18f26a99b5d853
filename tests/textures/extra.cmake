# Image fixtures are encoded in memory with libpng and libwebp's mux library.
pkg_check_modules(KV_TEST_IMAGE REQUIRED IMPORTED_TARGET libpng libwebpmux libwebp zlib)
target_sources(test_textures PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/textures/image_fixtures.cpp)
target_link_libraries(test_textures PRIVATE PkgConfig::KV_TEST_IMAGE)
target_sources(test_textures PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/textures/duck_fixtures.cpp)

# Whole-machine runs of texture replacement: the sprite program (dumping
# here, replacement on screen in test_render_gl) and the ReadS movie stream
# with its data file (HD movie frames, test_render_gl).
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()
kelvantor_test_disc(hd_texture_sprites ARGS --volume-id HD_SPRITES --boot SPRITES.EXE
  --file SPRITES.EXE=${CMAKE_BINARY_DIR}/guest/hd_texture_sprites.exe
  DEPENDS ${CMAKE_BINARY_DIR}/guest/hd_texture_sprites.exe)
add_dependencies(disc_hd_texture_sprites guest_hd_texture_sprites)
kelvantor_test_disc(hd_movie_stream ARGS --volume-id HD_MOVIE --boot MOVIE.EXE
  --file MOVIE.EXE=${CMAKE_BINARY_DIR}/guest/hd_movie_stream.exe --gen-file MOVIE.STR=393216 --fill 64
  DEPENDS ${CMAKE_BINARY_DIR}/guest/hd_movie_stream.exe)
add_dependencies(disc_hd_movie_stream guest_hd_movie_stream)
add_dependencies(test_textures openbios_image disc_hd_texture_sprites)
