# The cover job: its detached worker and the launcher thread's start and poll
# meet only under the job's lock.
kelvantor_tsan_test(NAME launcher_cover
  SOURCES
    ${CMAKE_SOURCE_DIR}/launcher/launcher_cover.cpp
    ${CMAKE_SOURCE_DIR}/core/jpeg_guard.cpp
    ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launcher_cover_tsan_test.cpp)
target_include_directories(tsan_launcher_cover PRIVATE ${CMAKE_SOURCE_DIR}/tests/launcher)
