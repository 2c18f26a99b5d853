# The account sign-in's worker thread writes the record while another thread
# polls its state and texts, against the stand-in lobby server.
kelvantor_tsan_test(NAME account
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_tsan_test.cpp
          ${KELVANTOR_ACCOUNT_SOURCES}
          ${CMAKE_SOURCE_DIR}/tests/support/child_process.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/lobby_standin_run.cpp
  LIBS OpenSSL::Crypto
  DEFINITIONS KELVANTOR_LOBBY_STANDIN="$<TARGET_FILE:lobby_standin>")
add_dependencies(tsan_account lobby_standin)
