# Chat from other players and the word list a player may replace: the filter
# (which never grows a line), the word-list loader and the chat report built
# from message ids and notes.
foreach(_chat_target net_chat_filter net_chat_words net_chat_report)
  kelvantor_fuzz_target(NAME ${_chat_target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_chat_target}_fuzz.cpp
            ${CMAKE_SOURCE_DIR}/net/chat_filter.cpp
            ${CMAKE_SOURCE_DIR}/core/outside_file.cpp
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/${_chat_target}_seeds
    MUTATIONS 20000)
endforeach()
