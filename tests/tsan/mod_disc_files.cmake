# Disc-file reads for mods on two threads at once, each in its own read
# session, over a replaced file of the virtual disc.
kelvantor_tsan_test(NAME mod_disc_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_disc_files_tsan_test.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_disc_files.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_virtual_disc.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_disc_read.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_runtime_state.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_resolution.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_package_manager.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_versions.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/sector_edc.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/iso_reader.cpp
          ${CMAKE_SOURCE_DIR}/cdrom/cue_sheet.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  LIBS kelvantor_chdr
  DEFINITIONS KELVANTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(tsan_mod_disc_files disc_machine_fileread)
