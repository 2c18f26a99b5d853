# The demo title's movie: appended to KV_TITLE_DISC_ARGS / KV_TITLE_ASSET_DEPENDS.
# DATA/INTRO.MOV is drawn and encoded by kv_make_movie (tools/mdec) at build
# time: 60 frames of 160x112 (one second, about 240 KiB), shown at twice the
# size by the game's player (game/movie.c).
include(${CMAKE_SOURCE_DIR}/tools/mdec/mdec.cmake)
set(_kv_movie ${CMAKE_BINARY_DIR}/title_work/assets/INTRO.MOV)
add_custom_command(
  OUTPUT ${_kv_movie}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/title_work/assets
  COMMAND kv_make_movie --out ${_kv_movie} --frames 60 --width 160 --height 112 --quant 16 --hold 1
  DEPENDS kv_make_movie
  COMMENT "Drawing and encoding the demo title's intro movie"
  VERBATIM)
list(APPEND KV_TITLE_DISC_ARGS --file DATA/INTRO.MOV=${_kv_movie})
list(APPEND KV_TITLE_ASSET_DEPENDS ${_kv_movie})
