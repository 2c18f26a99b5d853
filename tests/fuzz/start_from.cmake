# The START FROM catalogue's readers of save-state headers, their thumbnail
# headers and replay headers with their records (files from the save folder).
kelvantor_fuzz_target(NAME start_from
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_from_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_start_from_read.cpp
          ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/start_from_seeds)
