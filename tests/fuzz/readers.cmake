# One target per reader of outside input. The reader's own sources are built
# into the target, so they carry the sanitizers; what they call comes from
# the runtime libraries.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
include(TestDiscs)
find_package(fmt REQUIRED)

# Cue sheets and disc images (the disc layer alone, as the controller mounts it).
kelvantor_fuzz_target(NAME disc
  SOURCES ${_fuzz_dir}/targets/disc_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cue_sheet.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp
  LIBS kelvantor_chdr
  SEEDS ${_fuzz_dir}/seeds/disc MUTATIONS 1500)

# ISO 9660 lookups of the launch checks: the volume descriptor, the root
# folder and one level below it, SYSTEM.CNF, the boot serial, identification
# and the TOC fingerprint.
kelvantor_test_disc(fuzz_iso ARGS --volume-id KV_FUZZ --mode cooked --no-cue --boot SLUS_000.01
  --gen-file SLUS_000.01=2100 --gen-file DATA/A.BIN=100)
kelvantor_fuzz_target(NAME iso9660
  SOURCES ${_fuzz_dir}/targets/iso9660_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/disc_launch.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/disc_identity.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/disc_roster.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_files.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_BINARY_DIR}/discs/fuzz_iso MUTATIONS 600 DEPENDS disc_fuzz_iso)

# PS-X EXE images.
kelvantor_fuzz_target(NAME exe
  SOURCES ${_fuzz_dir}/targets/exe_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/core/ps1_exe.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS fmt::fmt
  SEEDS ${_fuzz_dir}/seeds/exe MUTATIONS 3000)

# game.toml through the one bounded TOML reader.
kelvantor_fuzz_target(NAME game_toml
  SOURCES ${_fuzz_dir}/targets/game_toml_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/config/game_config.cpp
          ${CMAKE_SOURCE_DIR}/config/runtime_config.cpp
          ${CMAKE_SOURCE_DIR}/config/toml_read.cpp
  LIBS kv_runtime
  SEEDS ${_fuzz_dir}/seeds/game_toml MUTATIONS 1500)

# Memory-card files.
kelvantor_fuzz_target(NAME card
  SOURCES ${_fuzz_dir}/targets/card_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/devices/memcard.cpp
  LIBS kv_runtime
  SEEDS ${_fuzz_dir}/seeds/card MUTATIONS 400)

# Every snapshot section reader (valid sections come from the writers).
kelvantor_fuzz_target(NAME sections
  SOURCES ${_fuzz_dir}/targets/sections_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/core/icache.cpp
          ${CMAKE_SOURCE_DIR}/core/mmio.cpp
          ${CMAKE_SOURCE_DIR}/devices/dma_snapshot.cpp
          ${CMAKE_SOURCE_DIR}/devices/mdec.cpp
          ${CMAKE_SOURCE_DIR}/devices/sio_snapshot.cpp
          ${CMAKE_SOURCE_DIR}/devices/spu_cd.cpp
          ${CMAKE_SOURCE_DIR}/devices/spu_snapshot.cpp
  LIBS kv_runtime
  MUTATIONS 6000)
