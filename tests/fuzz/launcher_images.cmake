# The launcher's image decoder (box art, pads, icons, flags chosen by players
# or shipped beside the program).
if(NOT TARGET PkgConfig::KV_FUZZ_STB)
  pkg_check_modules(KV_FUZZ_STB REQUIRED IMPORTED_TARGET stb)
endif()
kelvantor_fuzz_target(NAME launcher_images
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_images_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_image.cpp ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS PkgConfig::KV_FUZZ_STB
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/launcher_images_seeds)
