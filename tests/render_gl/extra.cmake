target_sources(test_render_gl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gl_fixture.cpp)

# Whole-machine runs with OpenGL: the scene disc of the app tests, and a disc
# whose program prints the CRC of all of VRAM, run by the real program.
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()
kelvantor_test_disc(gl_vram_crc ARGS --volume-id GL_TEST --boot CRC.EXE
  --file CRC.EXE=${CMAKE_BINARY_DIR}/guest/gl_vram_crc.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/gl_vram_crc.exe)
add_dependencies(disc_gl_vram_crc guest_gl_vram_crc)
kelvantor_test_disc(gl_present_scene ARGS --volume-id GL_PRESENT --boot SCENE.EXE
  --file SCENE.EXE=${CMAKE_BINARY_DIR}/guest/gl_present_scene.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/gl_present_scene.exe)
add_dependencies(disc_gl_present_scene guest_gl_present_scene)
add_dependencies(test_render_gl kelvantor disc_gl_vram_crc disc_machine_scene disc_gl_present_scene)

# The differential table and the present tests again with the render thread
# forced on ("gl_rt"): VRAM and screenshots must match the direct path.
add_test(NAME gl_rt_differential_and_present
  COMMAND test_render_gl --gtest_filter=GlDifferential.*:GlPresent.*
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(gl_rt_differential_and_present PROPERTIES TIMEOUT 300 LABELS "gl;gl_rt"
  ENVIRONMENT "KELVANTOR_TEST_GL_RENDER_THREAD=1;SDL_VIDEO_DRIVER=dummy;SDL_AUDIO_DRIVER=dummy")

# The widescreen scene disc of the app tests (native-wide end to end).
add_dependencies(test_render_gl disc_machine_widescreen guest_ws_wide_scene)

# Texture replacement on screen and HD movie frames: the discs of the
# texture tests (tests/textures/extra.cmake).
add_dependencies(test_render_gl disc_hd_texture_sprites disc_hd_movie_stream guest_hd_movie_stream)

# Frame generation end to end: the fg_yaw program (a camera turning in place
# over RTPT-drawn boxes) on the whole machine and in the real program.
kelvantor_test_disc(fg_yaw ARGS --volume-id FG_YAW --boot YAW.EXE
  --file YAW.EXE=${CMAKE_BINARY_DIR}/guest/fg_yaw.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/fg_yaw.exe)
add_dependencies(disc_fg_yaw guest_fg_yaw)
add_dependencies(test_render_gl disc_fg_yaw)
# Render passes on the whole machine with OpenGL: the pass_scene disc of the
# framegen tests.
add_dependencies(test_render_gl disc_pass_scene)
