# CHD disc images: mutated copies of small CHDs (chdman's default mix and an
# uncompressed one) mounted by the disc image reader and read through.
include(TestDiscs)
kelvantor_test_disc(fuzz_chd_seed ARGS --volume-id KV_FUZZ --gen-file MAIN.EXE=3000 --fill 40
  --data-postgap 3 --audio ramp=5,sectors=6,index0=2 --audio ramp=9,sectors=4,pregap=3 --chd --chd-codec none)
kelvantor_fuzz_target(NAME cdrom_chd
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdrom_chd_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cue_sheet.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp
  LIBS kelvantor_chdr
  SEEDS ${CMAKE_BINARY_DIR}/discs/fuzz_chd_seed
  MUTATIONS 1500
  DEPENDS disc_fuzz_chd_seed)
