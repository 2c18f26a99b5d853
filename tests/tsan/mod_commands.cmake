# Plugin commands registered on one thread while another runs them (the
# debug server's side): the commands lock guards the table, handlers run
# outside it.
kelvantor_tsan_test(NAME mod_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_commands_tsan_test.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_commands.cpp)
