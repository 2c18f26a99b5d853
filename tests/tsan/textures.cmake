# The texture-pack decode worker, leases and the preload pool, with the
# decode cache tests (held worker, destroy during a decode, pool sizes).
pkg_check_modules(KV_TSAN_IMAGE REQUIRED IMPORTED_TARGET stb libwebp libwebpmux libpng zlib)
kelvantor_tsan_test(NAME textures
  SOURCES
    ${CMAKE_SOURCE_DIR}/textures/texture_image.cpp
    ${CMAKE_SOURCE_DIR}/textures/texture_preload.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_scan.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_tracking.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_match.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_decode.cpp
    ${CMAKE_SOURCE_DIR}/core/hash.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/image_fixtures.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/hd_texture_decode_test.cpp
  LIBS PkgConfig::KV_TSAN_IMAGE OpenSSL::Crypto)
