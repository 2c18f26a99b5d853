# The launcher's preparation jobs: the worker, the progress callback and the
# poll's hand-over under their lock, with the job tests' fake callbacks.
kelvantor_tsan_test(NAME launcher_jobs
  SOURCES
    ${CMAKE_SOURCE_DIR}/launcher/launcher_setup.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_media.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_model.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_profiles.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_settings_rows.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_digests.cpp
    ${CMAKE_SOURCE_DIR}/core/hash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launcher_jobs_tsan_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/launcher/launcher_setup_test.cpp
  LIBS OpenSSL::Crypto)
target_include_directories(tsan_launcher_jobs PRIVATE ${CMAKE_SOURCE_DIR}/tests/launcher)
