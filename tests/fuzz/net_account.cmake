# The account sign-in's readers: the server's answers (status, body, JSON
# members, the lobby URL) and the saved secret file.
kelvantor_fuzz_target(NAME net_account_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_account_answer_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/account_wire.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_account_answer_seeds
  MUTATIONS 20000)
kelvantor_fuzz_target(NAME net_account_secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_account_secret_fuzz.cpp
          ${KELVANTOR_ACCOUNT_SOURCES}
  LIBS OpenSSL::Crypto
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_account_secret_seeds
  MUTATIONS 2000)
