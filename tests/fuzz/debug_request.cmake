# Debug server request lines: the parser and every argument reader.
kelvantor_fuzz_target(NAME debug_request
  SOURCES ${CMAKE_SOURCE_DIR}/debug/server_request.cpp ${CMAKE_CURRENT_LIST_DIR}/debug_request_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/debug_request_seeds)
