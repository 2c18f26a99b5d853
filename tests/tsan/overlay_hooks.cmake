# The host's overlay draw and HUD hooks: presents on one thread while the
# main thread installs and removes callbacks and frees their contexts.
kelvantor_tsan_test(NAME overlay_hooks
  SOURCES ${CMAKE_SOURCE_DIR}/host/host_hud.cpp ${CMAKE_CURRENT_SOURCE_DIR}/overlay_hooks_tsan_test.cpp)
