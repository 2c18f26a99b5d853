# The launcher's digests: the CRC table is built once, on first use, by
# whichever of several racing threads gets there first.
kelvantor_tsan_test(NAME launcher_digests
  SOURCES
    ${CMAKE_SOURCE_DIR}/launcher/launcher_digests.cpp
    ${CMAKE_SOURCE_DIR}/launcher/rom_patch.cpp
    ${CMAKE_SOURCE_DIR}/core/hash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launcher_digests_tsan_test.cpp
  LIBS OpenSSL::Crypto)
