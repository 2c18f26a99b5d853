# The lobby driver: one lobby client in a process of its own, commands on
# standard input and JSON lines out, for the flow tests that run two or
# more of them against the stand-in lobby server.
add_executable(lobby_driver ${CMAKE_CURRENT_SOURCE_DIR}/lobby/lobby_driver.cpp)
target_include_directories(lobby_driver PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lobby_driver PRIVATE kv_runtime)
if(TARGET test_lobby)
  add_dependencies(test_lobby lobby_driver lobby_standin)
  target_compile_definitions(test_lobby PRIVATE KELVANTOR_LOBBY_DRIVER="$<TARGET_FILE:lobby_driver>")
endif()

# The LAN lobby driver: one LAN lobby (host, guest or browser) in a process
# of its own, for the rows that run between network namespaces.
add_executable(lan_driver ${CMAKE_CURRENT_SOURCE_DIR}/lobby/lan_driver.cpp)
target_include_directories(lan_driver PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lan_driver PRIVATE kv_runtime)
if(TARGET test_lobby)
  add_dependencies(test_lobby lan_driver)
  target_compile_definitions(test_lobby PRIVATE KELVANTOR_LAN_DRIVER="$<TARGET_FILE:lan_driver>")
  # Room chat passes the word filter, which reads its list beside the program.
  if(TARGET test_net_chat_words)
    add_dependencies(test_lobby test_net_chat_words)
  endif()
endif()
