# The launcher's mod commit: the worker, its progress reports under the lock,
# cancel and done flags, and the joins of the preparation record.
kelvantor_tsan_test(NAME launcher_mod_commit
  SOURCES
    ${CMAKE_SOURCE_DIR}/launcher/launcher_mod_commit.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_setup.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_media.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_model.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_profiles.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_settings_rows.cpp
    ${CMAKE_SOURCE_DIR}/launcher/launcher_digests.cpp
    ${CMAKE_SOURCE_DIR}/core/hash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launcher_jobs_tsan_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/launcher/launcher_mod_commit_test.cpp
  LIBS OpenSSL::Crypto)
