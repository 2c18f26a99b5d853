include(TestDiscs)

# One data track content, written in several forms that must read the same.
set(_cd_content --volume-id KV_CDROM_TEST --gen-file MAIN.EXE=5000
  --gen-file DATA/STAGE.BIN=40960 --gen-file DATA/TINY.DAT=100 --fill 12)
# Data track with a POSTGAP, an audio track with INDEX 00 in its file and one
# with an inserted PREGAP (and a POSTGAP), in three files.
# Both are also converted into CHD images with every CD codec (NAME-CODEC.chd)
# and chdman's default mix (NAME.chd).
set(_cd_chd_codecs --chd --chd-codec none --chd-codec cdzl --chd-codec cdlz)
kelvantor_test_disc(cd_set ARGS ${_cd_content} --data-postgap 150
  --audio ramp=1000,sectors=40,index0=150
  --audio ramp=2000,sectors=30,pregap=150,postgap=75 ${_cd_chd_codecs} --chd-codec cdfl)
kelvantor_test_disc(cd_iso ARGS ${_cd_content} --mode cooked --no-cue)
kelvantor_test_disc(cd_rawbin ARGS ${_cd_content} --mode mode2 --no-cue)
kelvantor_test_disc(cd_mode1 ARGS ${_cd_content} --mode mode1 ${_cd_chd_codecs})
# Cooked track types in CHD images: MODE1/2048 and MODE2/2336 cue sheets.
kelvantor_test_disc(cd_chd_cooked ARGS ${_cd_content} --mode cooked --chd --chd-codec none)
kelvantor_test_disc(cd_chd_m2336 ARGS ${_cd_content} --mode mode2_2336 --chd-codec none)
# XA-ADPCM audio files in every coding (two unsupported ones), two
# interleaved channels whose last sector ends the file, and a file ended by a
# sector that is not real-time audio (submode 0x85).
kelvantor_test_disc(cd_xa ARGS --volume-id KV_XA_TEST --gen-file MAIN.EXE=4096
  --xa-file XA/S37.XA=sectors=3,coding=0x01,seed=11
  --xa-file XA/S18.XA=sectors=3,coding=0x05,seed=12
  --xa-file XA/M37.XA=sectors=3,coding=0x00,seed=13
  --xa-file XA/M18.XA=sectors=3,coding=0x04,seed=14
  --xa-file XA/BIT8.XA=sectors=2,coding=0x11,seed=15
  --xa-file XA/BIT3.XA=sectors=2,coding=0x09,seed=16
  --xa-file XA/MULTI.XA=sectors=16,channels=2,coding=0x01,seed=17,eof=0xE5
  --xa-file XA/EOF85.XA=sectors=3,coding=0x01,seed=18,eof=0x85
  --fill 40)
# Two discs of one layout whose marker file differs, for disc changes seen by
# a guest program.
kelvantor_test_disc(cd_swap1 ARGS --volume-id KV_SWAP_ONE --file MARKER.DAT=${CMAKE_SOURCE_DIR}/tests/guest/cdrom_read.c --fill 8)
kelvantor_test_disc(cd_swap2 ARGS --volume-id KV_SWAP_TWO --file MARKER.DAT=${CMAKE_SOURCE_DIR}/tests/guest/cdrom_xa.c --fill 8)
set(_cd_discs disc_cd_swap1 disc_cd_swap2 disc_cd_set disc_cd_iso disc_cd_rawbin disc_cd_mode1 disc_cd_xa disc_cd_chd_cooked disc_cd_chd_m2336)
add_dependencies(test_cdrom ${_cd_discs})

# The disc layer against a configurable fake of the mod runtime: built from
# the disc sources directly so the fake stands in for the real mod runtime.
set(_disc_layer_sources
  ${CMAKE_SOURCE_DIR}/cdrom/cue_sheet.cpp
  ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp)
file(GLOB _modhook_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cdrom/modhooks/*.cpp)
add_executable(test_cdrom_modhooks ${_modhook_sources} ${_disc_layer_sources}
  ${CMAKE_SOURCE_DIR}/cdrom/disc_access.cpp ${CMAKE_SOURCE_DIR}/cdrom/mounted_disc.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/cdrom_mod_hooks.cpp)
target_include_directories(test_cdrom_modhooks PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_cdrom_modhooks PRIVATE KELVANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_cdrom_modhooks PRIVATE GTest::gtest GTest::gtest_main kelvantor_chdr)
add_dependencies(test_cdrom_modhooks ${_cd_discs})
gtest_discover_tests(test_cdrom_modhooks PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)

# Resident disc packs prepared against a configurable fake of the mod
# runtime's services (fingerprint, disc-file lookups, counters) with the real
# disc-read session, built from the pack sources directly. Two images of one disc whose
# files lie at different LBAs; A.BIN and B.BIN hold identical bytes.
set(_res_files --file A.BIN=${CMAKE_SOURCE_DIR}/tests/guest/cdrom_read.c
  --file B.BIN=${CMAKE_SOURCE_DIR}/tests/guest/cdrom_read.c --gen-file C.DAT=5000 --fill 4)
kelvantor_test_disc(res_a ARGS --volume-id KV_RESIDENT ${_res_files})
kelvantor_test_disc(res_b ARGS --volume-id KV_RESIDENT --file 0PAD.BIN=${CMAKE_SOURCE_DIR}/tests/guest/cdrom_xa.c ${_res_files})
file(GLOB _resident_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cdrom/resident/*.cpp)
add_executable(test_cdrom_resident ${_resident_sources} ${_disc_layer_sources}
  ${CMAKE_SOURCE_DIR}/cdrom/cdrom_mod_hooks.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/iso_files.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/resident_pack.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/resident_prepare.cpp
  ${CMAKE_SOURCE_DIR}/cdrom/resident_query.cpp
  ${CMAKE_SOURCE_DIR}/core/hash.cpp
  ${CMAKE_SOURCE_DIR}/mods/mod_disc_read.cpp)
target_include_directories(test_cdrom_resident PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/cdrom)
target_compile_definitions(test_cdrom_resident PRIVATE KELVANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_cdrom_resident PRIVATE GTest::gtest GTest::gtest_main kelvantor_chdr OpenSSL::Crypto)
add_dependencies(test_cdrom_resident disc_res_a disc_res_b)
gtest_discover_tests(test_cdrom_resident PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)

# The cue parser and image reader are fuzzed in the fuzz target set
# (tests/fuzz/readers.cmake).

# The guest program that reads sectors through the controller.
add_dependencies(test_cdrom guest_cdrom_read guest_cdrom_xa guest_cdrom_disc_swap)

# The controller in a build whose netplay answers "active": the test links a
# stand-in for the runtime's netplay entry points.
file(GLOB _netplay_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cdrom/netplay/*.cpp)
add_executable(test_cdrom_netplay ${_netplay_sources})
kelvantor_test_build(test_cdrom_netplay)
target_include_directories(test_cdrom_netplay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cdrom)
target_link_libraries(test_cdrom_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_cdrom_netplay PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(test_cdrom_netplay ${_cd_discs})
gtest_discover_tests(test_cdrom_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)

# Disc identification: a root directory longer than one sector, a folder and
# an empty file; and a data track with one audio track, as separate track
# files and as an uncompressed CHD, for layout fingerprints.
set(_id_many)
foreach(_i RANGE 1 70)
  list(APPEND _id_many --gen-file LONG_FILE_NAME_${_i}.BIN=16)
endforeach()
kelvantor_test_disc(id_files ARGS --volume-id KV_FILES --boot SLUS_123.45 --gen-file SLUS_123.45=2048
  --gen-file DATA/BLOB.BIN=5000 --gen-file EMPTY.BIN=0 ${_id_many} --fill 4)
kelvantor_test_disc(id_layout ARGS --volume-id KV_LAYOUT --boot SLES_543.21 --gen-file SLES_543.21=2048 --fill 20
  --audio ramp=7,sectors=40 --chd-codec none)
add_dependencies(test_cdrom disc_id_files disc_id_layout)
