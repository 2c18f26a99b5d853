# The project's MDEC encoder and the movie tool built on it:
#   kv_mdec_encoder  the encoder and the intro movie's pictures (the MDEC
#                    tests link it through the test support library)
#   kv_make_movie    writes a movie file (tools/mdec/movie_file.h), in
#                    ${CMAKE_BINARY_DIR}/tools
if(NOT TARGET kv_mdec_encoder)
  set(_kv_mdec ${CMAKE_SOURCE_DIR}/tools/mdec)
  add_library(kv_mdec_encoder STATIC ${_kv_mdec}/mdec_encoder.cpp ${_kv_mdec}/movie_frames.cpp)
  target_include_directories(kv_mdec_encoder PUBLIC ${CMAKE_SOURCE_DIR})
  # Only the few core files the tool needs (CRC-32, whole-file replacement),
  # not the runtime's core library.
  find_package(OpenSSL REQUIRED)
  add_executable(kv_make_movie ${_kv_mdec}/make_movie.cpp ${_kv_mdec}/movie_file.cpp
                 ${CMAKE_SOURCE_DIR}/core/hash.cpp ${CMAKE_SOURCE_DIR}/core/file_io.cpp
                 ${CMAKE_SOURCE_DIR}/core/outside_file.cpp)
  target_link_libraries(kv_make_movie PRIVATE kv_mdec_encoder OpenSSL::Crypto)
  set_target_properties(kv_make_movie PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()
