# The texture-pack decode workers, leases and the preload pool, with the
# decode cache tests (held worker, destroy during a decode, pool sizes) and,
# for the DuckStation layout, the decode-and-dump worker tests (held worker,
# dumps before decodes, slow writer), and the HD movie frame workers
# (lookups while six workers decode, shutdown joining them, restart).
pkg_check_modules(KV_TSAN_IMAGE REQUIRED IMPORTED_TARGET stb libwebp libwebpmux libpng zlib libxxhash)
kelvantor_tsan_test(NAME textures
  SOURCES
    ${CMAKE_SOURCE_DIR}/textures/texture_image.cpp ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
    ${CMAKE_SOURCE_DIR}/textures/texture_preload.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_scan.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_tracking.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_match.cpp
    ${CMAKE_SOURCE_DIR}/textures/hd_texture_pack_decode.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_names.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_config.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_scan.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_sources.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_tracking.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_worker.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_dump.cpp
    ${CMAKE_SOURCE_DIR}/textures/duck_texture_pack_match.cpp
    ${CMAKE_SOURCE_DIR}/textures/gpu_fmv_hd.cpp
    ${CMAKE_SOURCE_DIR}/host/png_write.cpp
    ${CMAKE_SOURCE_DIR}/core/hash.cpp
    ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
    ${CMAKE_SOURCE_DIR}/core/file_io.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/image_fixtures.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/duck_fixtures.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/hd_texture_decode_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/duck_texture_worker_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/textures/gpu_fmv_hd_test.cpp
  LIBS PkgConfig::KV_TSAN_IMAGE OpenSSL::Crypto)
