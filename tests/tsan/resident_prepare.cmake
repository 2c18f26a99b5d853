# Resident disc packs prepared on several threads at once while the main
# thread reads the status report: one lock serialises them.
kelvantor_tsan_test(NAME resident_prepare
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resident_prepare_tsan_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/cdrom/resident/fake_mod_services.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cdrom_mod_hooks.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/resident_pack.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/resident_prepare.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/resident_query.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_files.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cue_sheet.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
          ${CMAKE_SOURCE_DIR}/core/hash.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_disc_read.cpp
  LIBS kelvantor_chdr OpenSSL::Crypto
  DEFINITIONS KELVANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_include_directories(tsan_resident_prepare PRIVATE ${CMAKE_SOURCE_DIR}/tests/cdrom/resident)
add_dependencies(tsan_resident_prepare disc_res_a)
