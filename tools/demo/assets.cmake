# The demo title's generated assets and the files they add to its disc.
#   KV_TITLE_DISC_ARGS      extra mkdisc.py arguments (--file DATA/...=..., --audio ...)
#   KV_TITLE_ASSET_DEPENDS  the generated files those arguments name
# Levels, the instrument bank and the CD audio track come from
# tools/demo/assets/make_assets.py into ${CMAKE_BINARY_DIR}/title_work/assets.
set(KV_TITLE_DISC_ARGS)
set(KV_TITLE_ASSET_DEPENDS)
set(_kv_assets_dir ${CMAKE_BINARY_DIR}/title_work/assets)
set(_kv_assets_tool ${CMAKE_CURRENT_LIST_DIR}/assets/make_assets.py)

foreach(_kv_level 1 2)
  set(_kv_file ${_kv_assets_dir}/LEVEL${_kv_level}.BIN)
  add_custom_command(
    OUTPUT ${_kv_file}
    COMMAND ${Python3_EXECUTABLE} ${_kv_assets_tool} level ${_kv_level} ${_kv_file}
    DEPENDS ${_kv_assets_tool}
    COMMENT "Generating the demo title's level ${_kv_level}"
    VERBATIM)
  list(APPEND KV_TITLE_DISC_ARGS --file DATA/LEVEL${_kv_level}.BIN=${_kv_file})
  list(APPEND KV_TITLE_ASSET_DEPENDS ${_kv_file})
endforeach()

set(_kv_file ${_kv_assets_dir}/SOUND.VB)
add_custom_command(
  OUTPUT ${_kv_file}
  COMMAND ${Python3_EXECUTABLE} ${_kv_assets_tool} sounds ${_kv_file}
  DEPENDS ${_kv_assets_tool}
  COMMENT "Generating the demo title's instruments"
  VERBATIM)
list(APPEND KV_TITLE_DISC_ARGS --file DATA/SOUND.VB=${_kv_file})
list(APPEND KV_TITLE_ASSET_DEPENDS ${_kv_file})

# Track 2: the title screen's CD audio.
set(_kv_file ${_kv_assets_dir}/TITLE_CDDA.PCM)
add_custom_command(
  OUTPUT ${_kv_file}
  COMMAND ${Python3_EXECUTABLE} ${_kv_assets_tool} cdda ${_kv_file} --seconds 4
  DEPENDS ${_kv_assets_tool}
  COMMENT "Generating the demo title's CD audio track"
  VERBATIM)
list(APPEND KV_TITLE_DISC_ARGS --audio pcm=${_kv_file})
list(APPEND KV_TITLE_ASSET_DEPENDS ${_kv_file})

include(${CMAKE_CURRENT_LIST_DIR}/assets_movie.cmake)
