# The chat filter from two threads at once: both race the first load of the
# word list beside the program (a neutral list copied there), then filter the
# same lines with per-call scratch space.
kelvantor_tsan_test(NAME chat_filter
  SOURCES
    ${CMAKE_SOURCE_DIR}/net/chat_filter.cpp
    ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chat_filter_tsan_test.cpp)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/chat_filter_words.txt
          ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/chat_filter_words.txt VERBATIM)
add_custom_target(tsan_chat_filter_words DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt)
add_dependencies(tsan_chat_filter tsan_chat_filter_words)
